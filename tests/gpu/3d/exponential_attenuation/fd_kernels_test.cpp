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
#include "test_support/oracle_slab.h"

namespace {

constexpr int taps = oracle_taps;

enum Map { rho, K, beta, a_exp, map_count };
enum Field { p, u, v, w, field_count };
const char* const field_names[field_count] = {"p", "u", "v", "w"};

using Slab = OracleSlab<map_count, field_count>;

// A GPU domain of 30 planes from global plane 42, nY x nZ cells per plane; the launched region is
// global [50, 58), local planes 8 .. 15.
Slab random_slab(int nY, int nZ, unsigned seed) {
    const SlabGeometry g{30, 100, nY, 50, 58, 8, 3, 0.375f, 0.00125f, nZ};
    return random_oracle_slab<map_count, field_count>(g, seed, g.ndmap, [](int m, std::mt19937& rng) {
        return m == rho || m == K ? divisor_value(rng) : mixed_value(rng);
    });
}

Slab evaluate_fd_u(const Slab& in) {
    Slab out = in;
    for_each_active_cell_3d(in.g, [&](int plane, int y, int z, int I, int I1) {
        const float r = (in.g.dT / in.maps[rho][I]) / std::fma(in.state[p][I], 1.0f / in.maps[K][I], 1.0f);
        for (int axis = 0; axis < 3; ++axis) {
            const float D = oracle_derivative(in, in.state[p], false, axis, plane, y, z);
            const int f = u + axis;
            out.state[f][I1] = std::fma(r, -D, in.state[f][I]) * in.maps[a_exp][I];
        }
    });
    return out;
}

Slab evaluate_fd_p(const Slab& in) {
    Slab out = in;
    for_each_active_cell_3d(in.g, [&](int plane, int y, int z, int I, int I1) {
        const float S = (oracle_derivative(in, in.state[u], true, 0, plane, y, z) +
                         oracle_derivative(in, in.state[v], true, 1, plane, y, z)) +
                        oracle_derivative(in, in.state[w], true, 2, plane, y, z);
        const float k = in.maps[K][I];
        const float g = std::fma((1.0f - (in.maps[beta][I] + in.maps[beta][I])) * (1.0f / k), in.state[p][I], 1.0f);
        out.state[p][I1] = std::fma(-((k * in.g.dT) * S), g, in.state[p][I]) * in.maps[a_exp][I];
    });
    return out;
}

enum Kernel { velocity_update, pressure_update };

// The launch covers one block more than the region on every axis: the extra threads must do nothing.
Slab run_kernel(Kernel kernel, const Slab& in, dim3 block) {
    Slab out = in;
    auto d = upload_slab(in);
    const SlabGeometry& g = in.g;
    const dim3 grid((g.x_end - g.x_begin + block.x - 1) / block.x + 1, (g.nY + block.y - 1) / block.y + 1,
                    (g.nZ + block.z - 1) / block.z + 1);
    if (kernel == velocity_update)
        launch_kernel(fd_u, grid, block, cudaStream_t{}, d.maps[rho], d.maps[K], d.dmap, d.dcmap, d.maps[a_exp],
                      d.state[p], d.state[u], d.state[v], d.state[w], taps, g.local_nx, g.nX, g.nY, g.nZ, g.dX, g.dT,
                      g.ndmap, g.x_begin, g.x_end, g.x_offset);
    else
        launch_kernel(fd_p, grid, block, cudaStream_t{}, d.maps[K], d.maps[beta], d.dmap, d.dcmap, d.maps[a_exp],
                      d.state[p], d.state[u], d.state[v], d.state[w], taps, g.local_nx, g.nX, g.nY, g.nZ, g.dX, g.dT,
                      g.ndmap, g.x_begin, g.x_end, g.x_offset);
    download_and_release(out, d);
    return out;
}

const char* const map_names[map_count] = {"rho", "K", "beta", "a_exp"};

void expect_same_bits(const Slab& expected, const Slab& actual) {
    ::expect_same_bits(expected, actual, map_names, field_names);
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
    const int plane = in.g.x_offset + 2;
    const int I = at(in.g, 0, plane, 9, 9);
    const int I1 = at(in.g, 1, plane, 9, 9);
    const int J = at(in.g, 0, plane + 1, 8, 9);
    const int J1 = at(in.g, 1, plane + 1, 8, 9);
    in.maps[a_exp][I] = 1.0f;
    in.maps[a_exp][J] = 0.0f;
    in.state[p][I] = 0.0f;
    const Slab after_u = run_kernel(velocity_update, in, dim3(8, 8, 8));
    const float Dx = oracle_derivative(in, in.state[p], false, 0, plane, 9, 9);
    EXPECT_EQ(after_u.state[u][I1], std::fma(in.g.dT / in.maps[rho][I], -Dx, in.state[u][I]));
    for (int f = u; f <= w; ++f)
        EXPECT_EQ(after_u.state[f][J1], 0.0f) << field_names[f];
    const Slab after_p = run_kernel(pressure_update, in, dim3(8, 8, 8));
    EXPECT_EQ(after_p.state[p][J1], 0.0f);
    EXPECT_EQ(after_p.state[p][I1], evaluate_fd_p(in).state[p][I1]);
}

}  // namespace
