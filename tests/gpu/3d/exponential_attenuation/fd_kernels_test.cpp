// fd_u and fd_p of the exponential-attenuation program against an evaluation of their formulas
// written here cell by cell on (plane, y, z) with std::fma and plain float operations (built with
// -ffp-contract=off, so a * b + c stays two roundings). Every array, both levels, is compared bit
// for bit: a cell written that should not be, or a value one ulp off, fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu_cuda/options.h"
#include "gpu/3d/exponential_attenuation/fd_kernels.h"
#include "gpu/common/cuda_platform.h"
#include "test_support/device_vectors.h"
#include "test_support/random_floats.h"

namespace {

constexpr int taps = 8;

enum Map { rho, K, beta, a_exp, map_count };
enum Field { p, u, v, w, field_count };
const char* const field_names[field_count] = {"p", "u", "v", "w"};

// A GPU domain of 30 planes from global plane 42, nY x nZ cells per plane; the launched region is
// global [50, 58), local planes 8 .. 15.
struct Slab {
    int local_nx = 30, nX = 100, nY = 0, nZ = 0;
    int x_begin = 50, x_end = 58, x_offset = 8;
    int ndmap = 3;
    float dX = 0.375f, dT = 0.00125f;
    std::vector<float> maps[map_count];      // [local_nx][nY][nZ]
    std::vector<float> fields[field_count];  // [2][local_nx][nY][nZ]
    std::vector<float> dmap;                 // [9][2][ndmap]
    std::vector<int> dcmap;                  // [local_nx][nY][nZ]

    int cells() const { return local_nx * nY * nZ; }
    int index(int level, int plane, int y, int z) const { return ((level * local_nx + plane) * nY + y) * nZ + z; }
    float coefficient(int j, int k, int col) const { return dmap[(2 * j + k) * ndmap + col]; }
    bool active(int plane, int y, int z) const {
        return plane >= x_offset && plane < x_offset + (x_end - x_begin) && y >= taps && y < nY - taps &&
               z >= taps && z < nZ - taps;
    }
};

Slab random_slab(int nY, int nZ, unsigned seed) {
    std::mt19937 rng(seed);
    Slab slab;
    slab.nY = nY;
    slab.nZ = nZ;
    for (int m = 0; m < map_count; ++m) {
        slab.maps[m].resize(slab.cells());
        for (float& value : slab.maps[m])
            value = m == rho || m == K ? divisor_value(rng) : mixed_value(rng);
    }
    for (std::vector<float>& field : slab.fields) {
        field.resize(2 * slab.cells());
        for (float& value : field)
            value = mixed_value(rng);
    }
    slab.dmap.resize(18 * slab.ndmap);
    for (float& value : slab.dmap)
        value = mixed_value(rng);
    slab.dcmap.resize(slab.cells());
    for (int& col : slab.dcmap)
        col = static_cast<int>(rng() % slab.ndmap);
    return slab;
}

// The staggered derivative of f along axis (0, 1, 2 = X, Y, Z) at (plane, y, z): eight taps of
// pairs j steps apart, then the cross term over the four unit offsets across the axis (the other
// axes in X, Y, Z order, + then -). The velocity side reads level 0 with the pairs
// (c + j, c - (j - 1)); the pressure side reads level 1 with (c + (j - 1), c - j).
float derivative(const Slab& s, const std::vector<float>& f, bool pressure_side, int axis, int plane, int y, int z) {
    const int level = pressure_side ? 1 : 0;
    const int shift = pressure_side ? -1 : 0;
    auto at = [&](int along, int across_axis, int across) {
        int q[3] = {plane, y, z};
        q[axis] += along;
        if (across_axis >= 0)
            q[across_axis] += across;
        return f[s.index(level, q[0], q[1], q[2])];
    };
    const int col = s.dcmap[s.index(0, plane, y, z)];
    float acc = 0.0f;
    for (int j = 1; j <= taps; ++j)
        acc = std::fma(at(shift + j, -1, 0) - at(shift - (j - 1), -1, 0), s.coefficient(j, 0, col), acc);
    float cross = 0.0f;
    bool first = true;
    for (int other = 0; other < 3; ++other) {
        if (other == axis)
            continue;
        for (int sign : {1, -1}) {
            cross = first ? at(shift + 1, other, sign) : cross + at(shift + 1, other, sign);
            cross = cross - at(shift, other, sign);
            first = false;
        }
    }
    return std::fma(cross, s.coefficient(1, 1, col), acc) / s.dX;
}

Slab evaluate_fd_u(const Slab& in) {
    Slab out = in;
    for (int plane = 0; plane < in.local_nx; ++plane)
        for (int y = 0; y < in.nY; ++y)
            for (int z = 0; z < in.nZ; ++z) {
                if (!in.active(plane, y, z))
                    continue;
                const int I = in.index(0, plane, y, z);
                const int I1 = in.index(1, plane, y, z);
                const float r =
                    (in.dT / in.maps[rho][I]) / std::fma(in.fields[p][I], 1.0f / in.maps[K][I], 1.0f);
                for (int axis = 0; axis < 3; ++axis) {
                    const float D = derivative(in, in.fields[p], false, axis, plane, y, z);
                    const int f = u + axis;
                    out.fields[f][I1] = std::fma(r, -D, in.fields[f][I]) * in.maps[a_exp][I];
                }
            }
    return out;
}

Slab evaluate_fd_p(const Slab& in) {
    Slab out = in;
    for (int plane = 0; plane < in.local_nx; ++plane)
        for (int y = 0; y < in.nY; ++y)
            for (int z = 0; z < in.nZ; ++z) {
                if (!in.active(plane, y, z))
                    continue;
                const int I = in.index(0, plane, y, z);
                const int I1 = in.index(1, plane, y, z);
                const float S = (derivative(in, in.fields[u], true, 0, plane, y, z) +
                                 derivative(in, in.fields[v], true, 1, plane, y, z)) +
                                derivative(in, in.fields[w], true, 2, plane, y, z);
                const float k = in.maps[K][I];
                const float g = std::fma((1.0f - (in.maps[beta][I] + in.maps[beta][I])) * (1.0f / k), in.fields[p][I],
                                         1.0f);
                out.fields[p][I1] = std::fma(-((k * in.dT) * S), g, in.fields[p][I]) * in.maps[a_exp][I];
            }
    return out;
}

enum Kernel { velocity_update, pressure_update };

// The launch covers one block more than the region on every axis: the extra threads must do nothing.
Slab run_kernel(Kernel kernel, const Slab& in, dim3 block) {
    float* maps[map_count];
    float* fields[field_count];
    for (int m = 0; m < map_count; ++m)
        maps[m] = upload(in.maps[m]);
    for (int f = 0; f < field_count; ++f)
        fields[f] = upload(in.fields[f]);
    float* dmap = upload(in.dmap);
    int* dcmap = upload(in.dcmap);
    const dim3 grid((in.x_end - in.x_begin + block.x - 1) / block.x + 1, (in.nY + block.y - 1) / block.y + 1,
                    (in.nZ + block.z - 1) / block.z + 1);
    if (kernel == velocity_update)
        launch_kernel(fd_u, grid, block, cudaStream_t{}, maps[rho], maps[K], dmap, dcmap, maps[a_exp], fields[p],
                      fields[u], fields[v], fields[w], taps, in.local_nx, in.nX, in.nY, in.nZ, in.dX, in.dT, in.ndmap,
                      in.x_begin, in.x_end, in.x_offset);
    else
        launch_kernel(fd_p, grid, block, cudaStream_t{}, maps[K], maps[beta], dmap, dcmap, maps[a_exp], fields[p],
                      fields[u], fields[v], fields[w], taps, in.local_nx, in.nX, in.nY, in.nZ, in.dX, in.dT, in.ndmap,
                      in.x_begin, in.x_end, in.x_offset);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cudaDeviceSynchronize();
    Slab out = in;
    for (int m = 0; m < map_count; ++m) {
        out.maps[m] = download(maps[m], in.maps[m].size());
        cudaFree(maps[m]);
    }
    for (int f = 0; f < field_count; ++f) {
        out.fields[f] = download(fields[f], in.fields[f].size());
        cudaFree(fields[f]);
    }
    cudaFree(dmap);
    cudaFree(dcmap);
    return out;
}

void expect_same_bits(const Slab& expected, const Slab& actual) {
    for (int f = 0; f < field_count; ++f) {
        const std::vector<float>& e = expected.fields[f];
        const std::vector<float>& a = actual.fields[f];
        for (std::size_t i = 0; i < e.size(); ++i) {
            if (std::memcmp(&e[i], &a[i], sizeof(float)) != 0) {
                ADD_FAILURE() << field_names[f] << " element " << i << ": expected " << e[i] << " got " << a[i];
                break;
            }
        }
    }
    for (int m = 0; m < map_count; ++m)
        EXPECT_TRUE(std::memcmp(expected.maps[m].data(), actual.maps[m].data(), 4 * expected.maps[m].size()) == 0);
}

struct LaunchCase {
    const char* name;
    int nY;
    int nZ;
    dim3 block;
    bool shuffle_blocks;
};

TEST(ExponentialFdKernels, BothKernelsMatchTheirFormulasBitForBit) {
    const LaunchCase cases[] = {
        {"blocks of 8 x 8 x 8", 21, 19, dim3(8, 8, 8), false},
        {"odd blocks, shuffled", 22, 20, dim3(3, 5, 2), true},
        {"one-thread blocks", 18, 17, dim3(1, 1, 1), true},
        {"no active row (nY = 16)", 16, 20, dim3(4, 4, 4), false},
        {"no active column (nZ = 16)", 20, 16, dim3(4, 4, 4), false},
    };
    for (const LaunchCase& c : cases) {
        SCOPED_TRACE(c.name);
        cpu_cuda::Options options;
        options.shuffle_blocks = c.shuffle_blocks;
        cpu_cuda::reset(options);
        const Slab in = random_slab(c.nY, c.nZ, 1234u + c.nY * 31u + c.nZ);
        {
            SCOPED_TRACE("fd_u");
            expect_same_bits(evaluate_fd_u(in), run_kernel(velocity_update, in, c.block));
        }
        {
            SCOPED_TRACE("fd_p");
            expect_same_bits(evaluate_fd_p(in), run_kernel(pressure_update, in, c.block));
        }
    }
    cpu_cuda::reset(cpu_cuda::Options{});
}

// The damping factor enters as one rounded product after the update: 1 gives the undamped update,
// 0 gives 0 for any finite update, and p = 0 reduces r to dT / rho.
TEST(ExponentialFdKernels, DampingFactorOneZeroAndAtRest) {
    cpu_cuda::reset(cpu_cuda::Options{});
    Slab in = random_slab(18, 18, 77u);
    const int plane = in.x_offset + 2;
    const int I = in.index(0, plane, 9, 9);
    const int I1 = in.index(1, plane, 9, 9);
    const int J = in.index(0, plane + 1, 8, 9);
    const int J1 = in.index(1, plane + 1, 8, 9);
    in.maps[a_exp][I] = 1.0f;
    in.maps[a_exp][J] = 0.0f;
    in.fields[p][I] = 0.0f;
    const Slab after_u = run_kernel(velocity_update, in, dim3(8, 8, 8));
    const float Dx = derivative(in, in.fields[p], false, 0, plane, 9, 9);
    EXPECT_EQ(after_u.fields[u][I1], std::fma(in.dT / in.maps[rho][I], -Dx, in.fields[u][I]));
    for (int f = u; f <= w; ++f)
        EXPECT_EQ(after_u.fields[f][J1], 0.0f) << field_names[f];
    const Slab after_p = run_kernel(pressure_update, in, dim3(8, 8, 8));
    EXPECT_EQ(after_p.fields[p][J1], 0.0f);
    EXPECT_EQ(after_p.fields[p][I1], evaluate_fd_p(in).fields[p][I1]);
}

}  // namespace
