// fd_u and fd_p against an oracle that evaluates the update formulas cell by cell on (plane, y)
// coordinates with std::fma and plain float operations (this file is built with
// -ffp-contract=off, so a * b + c stays two roundings). Every array, both levels, is compared bit
// for bit, so a cell written that should not be, or a value off by one ulp, fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu_cuda/options.h"
#include "gpu/2d/exponential_attenuation/fd_kernels.h"
#include "gpu/common/cuda_platform.h"
#include "test_support/device_vectors.h"
#include "test_support/random_floats.h"

namespace {

constexpr int taps = 8;  // the stencil radius every caller passes

enum Map { rho, K, beta, a_exp, map_count };
enum State { p, u, w, state_count };

struct Geometry {
    int local_nx;  // planes of the GPU domain
    int nX;
    int nY;
    int x_begin;   // global
    int x_end;
    int x_offset;  // local plane of x_begin
    int ndmap;
    float dX;
    float dT;
};

struct Slab {
    Geometry g;
    std::vector<float> maps[map_count];     // [local_nx][nY]
    std::vector<float> state[state_count];  // two levels of [local_nx][nY]
    std::vector<float> dmap;                // [9][2][ndmap]
    std::vector<int> dcmap;                 // [local_nx][nY]
};

int cells(const Geometry& g) { return g.local_nx * g.nY; }

int at(const Geometry& g, int level, int plane, int y) { return (level * g.local_nx + plane) * g.nY + y; }

float& dmap_entry(Slab& slab, int j, int k, int col) { return slab.dmap[(2 * j + k) * slab.g.ndmap + col]; }
float dmap_entry(const Slab& slab, int j, int k, int col) { return slab.dmap[(2 * j + k) * slab.g.ndmap + col]; }

// Damping factors in (0, 1], with exact 0 and 1 among them.
float damping_value(std::mt19937& rng) {
    const int kind = static_cast<int>(rng() % 8);
    if (kind == 0) {
        return 0.0f;
    }
    if (kind == 1) {
        return 1.0f;
    }
    return 1.0f - static_cast<float>(rng() % (1u << 20)) / static_cast<float>(1u << 22);
}

// dcmap uses columns 0 .. ndmap - 2 only: the last column is named by no cell.
Slab random_slab(const Geometry& g, unsigned seed) {
    std::mt19937 rng(seed);
    Slab slab;
    slab.g = g;
    for (int m = 0; m < map_count; ++m) {
        slab.maps[m].resize(cells(g));
        for (float& value : slab.maps[m]) {
            value = m == a_exp ? damping_value(rng) : (m == rho || m == K) ? divisor_value(rng) : mixed_value(rng);
        }
    }
    for (int s = 0; s < state_count; ++s) {
        slab.state[s].resize(2 * cells(g));
        for (float& value : slab.state[s]) {
            value = mixed_value(rng);
        }
    }
    slab.dmap.resize(9 * 2 * g.ndmap);
    for (float& value : slab.dmap) {
        value = mixed_value(rng);
    }
    slab.dcmap.resize(cells(g));
    for (int& col : slab.dcmap) {
        col = static_cast<int>(rng() % (g.ndmap - 1));
    }
    return slab;
}

bool is_active(const Geometry& g, int plane, int y) {
    return plane >= g.x_offset && plane < g.x_offset + (g.x_end - g.x_begin) && y >= taps && y < g.nY - taps;
}

// The staggered derivative of field f at (plane, y) along axis 0 (X) or 1 (Y). The velocity side
// pairs (c + j e, c - (j-1) e) at level 0 with cross pair (c + e + t, c + t) over t = +t0, -t0;
// the pressure side pairs (c + (j-1) e, c - j e) at level 1 with cross pair (c + t, c - e + t).
float oracle_derivative(const Slab& slab, const std::vector<float>& f, bool pressure_side, int axis, int plane,
                        int y) {
    const Geometry& g = slab.g;
    const int level = pressure_side ? 1 : 0;
    const int ex = axis == 0 ? 1 : 0;
    const int ey = 1 - ex;
    auto value = [&](int steps_along, int tx, int ty) {
        return f[at(g, level, plane + steps_along * ex + tx, y + steps_along * ey + ty)];
    };
    const int col = slab.dcmap[at(g, 0, plane, y)];
    const int upper = pressure_side ? -1 : 0;
    float acc = 0.0f;
    for (int j = 1; j <= taps; ++j) {
        acc = std::fma(value(upper + j, 0, 0) - value(upper - (j - 1), 0, 0), dmap_entry(slab, j, 0, col), acc);
    }
    float cross = value(upper + 1, ey, ex) - value(upper, ey, ex);
    cross = cross + value(upper + 1, -ey, -ex);
    cross = cross - value(upper, -ey, -ex);
    return std::fma(cross, dmap_entry(slab, 1, 1, col), acc) / g.dX;
}

Slab oracle_fd_u(const Slab& in) {
    Slab out = in;
    const Geometry& g = in.g;
    for (int plane = 0; plane < g.local_nx; ++plane) {
        for (int y = 0; y < g.nY; ++y) {
            if (!is_active(g, plane, y)) {
                continue;
            }
            const int I = at(g, 0, plane, y);
            const int I1 = at(g, 1, plane, y);
            const float Dx = oracle_derivative(in, in.state[p], false, 0, plane, y);
            const float Dy = oracle_derivative(in, in.state[p], false, 1, plane, y);
            const float r = (g.dT / in.maps[rho][I]) / std::fma(in.state[p][I], 1.0f / in.maps[K][I], 1.0f);
            out.state[u][I1] = std::fma(r, -Dx, in.state[u][I]) * in.maps[a_exp][I];
            out.state[w][I1] = std::fma(r, -Dy, in.state[w][I]) * in.maps[a_exp][I];
        }
    }
    return out;
}

Slab oracle_fd_p(const Slab& in) {
    Slab out = in;
    const Geometry& g = in.g;
    for (int plane = 0; plane < g.local_nx; ++plane) {
        for (int y = 0; y < g.nY; ++y) {
            if (!is_active(g, plane, y)) {
                continue;
            }
            const int I = at(g, 0, plane, y);
            const int I1 = at(g, 1, plane, y);
            const float Dx = oracle_derivative(in, in.state[u], true, 0, plane, y);
            const float Dy = oracle_derivative(in, in.state[w], true, 1, plane, y);
            const float two_beta = 2.0f * in.maps[beta][I];
            const float g_factor = std::fma((1.0f - two_beta) * (1.0f / in.maps[K][I]), in.state[p][I], 1.0f);
            const float updated = std::fma(-((in.maps[K][I] * g.dT) * (Dx + Dy)), g_factor, in.state[p][I]);
            out.state[p][I1] = updated * in.maps[a_exp][I];
        }
    }
    return out;
}

struct DeviceSlab {
    float* maps[map_count];
    float* state[state_count];
    float* dmap;
    int* dcmap;
};

DeviceSlab upload_slab(const Slab& slab) {
    DeviceSlab d;
    for (int m = 0; m < map_count; ++m) d.maps[m] = upload(slab.maps[m]);
    for (int s = 0; s < state_count; ++s) d.state[s] = upload(slab.state[s]);
    d.dmap = upload(slab.dmap);
    d.dcmap = upload(slab.dcmap);
    return d;
}

void download_and_release(Slab& slab, DeviceSlab& d) {
    for (int m = 0; m < map_count; ++m) {
        slab.maps[m] = download(d.maps[m], slab.maps[m].size());
        cudaFree(d.maps[m]);
    }
    for (int s = 0; s < state_count; ++s) {
        slab.state[s] = download(d.state[s], slab.state[s].size());
        cudaFree(d.state[s]);
    }
    slab.dmap = download(d.dmap, slab.dmap.size());
    cudaFree(d.dmap);
    slab.dcmap = download(d.dcmap, slab.dcmap.size());
    cudaFree(d.dcmap);
}

enum Kernel { velocity_update, pressure_update };

// A grid one block wider than needed on both axes: the extra threads must do nothing.
Slab run_kernel(Kernel kernel, const Slab& in, dim3 block) {
    Slab out = in;
    DeviceSlab d = upload_slab(in);
    const Geometry& g = in.g;
    const dim3 grid((g.x_end - g.x_begin + block.x - 1) / block.x + 1, (g.nY + block.y - 1) / block.y + 1);
    if (kernel == velocity_update) {
        launch_kernel(fd_u, grid, block, cudaStream_t{}, d.maps[rho], d.maps[K], d.dmap, d.dcmap, d.maps[a_exp],
                      d.state[p], d.state[u], d.state[w], taps, g.local_nx, g.nX, g.nY, g.dX, g.dT, g.ndmap,
                      g.x_begin, g.x_end, g.x_offset);
    } else {
        launch_kernel(fd_p, grid, block, cudaStream_t{}, d.maps[K], d.maps[beta], d.dmap, d.dcmap, d.maps[a_exp],
                      d.state[p], d.state[u], d.state[w], taps, g.local_nx, g.nX, g.nY, g.dX, g.dT, g.ndmap,
                      g.x_begin, g.x_end, g.x_offset);
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cudaDeviceSynchronize();
    download_and_release(out, d);
    return out;
}

const char* const map_names[map_count] = {"rho", "K", "beta", "a_exp"};
const char* const state_names[state_count] = {"p", "u", "w"};

// Bitwise equality of every array; reports the first differing cell of each array.
void expect_same_bits(const Slab& expected, const Slab& actual) {
    const Geometry& g = expected.g;
    auto compare = [&](const std::vector<float>& e, const std::vector<float>& a, const std::string& name) {
        for (std::size_t i = 0; i < e.size(); ++i) {
            if (std::memcmp(&e[i], &a[i], sizeof(float)) != 0) {
                const int local = static_cast<int>(i) % cells(g);
                ADD_FAILURE() << name << " level " << i / cells(g) << " plane " << local / g.nY << " y "
                              << local % g.nY << ": expected " << e[i] << " got " << a[i];
                return;
            }
        }
    };
    for (int m = 0; m < map_count; ++m) compare(expected.maps[m], actual.maps[m], map_names[m]);
    for (int s = 0; s < state_count; ++s) compare(expected.state[s], actual.state[s], state_names[s]);
    compare(expected.dmap, actual.dmap, "dmap");
    EXPECT_EQ(expected.dcmap, actual.dcmap);
}

// A GPU domain of 30 planes starting at global plane 42; the region [50, 58) is local planes
// 8 .. 15, so x_offset is 8.
Geometry region_geometry(int nY) { return Geometry{30, 100, nY, 50, 58, 8, 4, 0.375f, 0.00125f}; }

struct OracleCase {
    const char* name;
    int nY;
    dim3 block;
    bool shuffle_blocks;
};

void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.name; }

class ExpFdKernelsOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(ExpFdKernelsOracle, BothKernelsMatchTheOracleBitForBit) {
    const OracleCase& c = GetParam();
    cpu_cuda::Options options;
    options.shuffle_blocks = c.shuffle_blocks;
    cpu_cuda::reset(options);
    const Slab in = random_slab(region_geometry(c.nY), 20261217u + c.nY * 31u);
    {
        SCOPED_TRACE("fd_u");
        expect_same_bits(oracle_fd_u(in), run_kernel(velocity_update, in, c.block));
    }
    {
        SCOPED_TRACE("fd_p");
        expect_same_bits(oracle_fd_p(in), run_kernel(pressure_update, in, c.block));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Regions, ExpFdKernelsOracle,
    ::testing::Values(OracleCase{"square_blocks", 37, dim3(16, 16), false},
                      OracleCase{"odd_blocks_shuffled", 30, dim3(3, 5), true},
                      OracleCase{"one_thread_blocks", 19, dim3(1, 1), true},
                      // nY <= 16: no row lies 8 from both faces, so nothing may be written.
                      OracleCase{"no_active_row", 16, dim3(4, 4), false}),
    [](const ::testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.name); });

// The damping multiplies the stored update, two roundings in all: the new u is the float product
// of a_exp and the rounded undamped value. a_exp = 0 zeroes the new u, w and p; a_exp = 1 leaves
// the undamped scheme.
TEST(ExpFdKernels, DampingScalesTheRoundedUpdate) {
    cpu_cuda::reset(cpu_cuda::Options{});
    Slab in = random_slab(region_geometry(20), 3u);
    const Geometry& g = in.g;
    const int plane = g.x_offset + 2;
    const int I = at(g, 0, plane, 10);
    const int I1 = at(g, 1, plane, 10);
    const float factor = 1.0f - std::ldexp(1.0f, -12);
    for (const float damping : {factor, 0.0f, 1.0f}) {
        for (float& value : in.maps[a_exp]) value = damping;
        const Slab after_u = run_kernel(velocity_update, in, dim3(16, 16));
        const float Dx = oracle_derivative(in, in.state[p], false, 0, plane, 10);
        const float r = (g.dT / in.maps[rho][I]) / std::fma(in.state[p][I], 1.0f / in.maps[K][I], 1.0f);
        const float undamped = std::fma(r, -Dx, in.state[u][I]);
        EXPECT_EQ(after_u.state[u][I1], undamped * damping) << damping;
        if (damping == 0.0f) {
            EXPECT_EQ(after_u.state[w][I1], 0.0f);
        }
        const Slab after_p = run_kernel(pressure_update, after_u, dim3(16, 16));
        if (damping == 0.0f) {
            EXPECT_EQ(after_p.state[p][I1], 0.0f);
        }
    }
}

// Entries (0, k), (j >= 2, 1) and the column no cell names are never read, and nX plays no part:
// setting them to NaN and changing nX leaves both kernels' results as they were.
TEST(ExpFdKernels, UnreadCoefficientsAndNxChangeNothing) {
    cpu_cuda::reset(cpu_cuda::Options{});
    const Slab in = random_slab(region_geometry(21), 7u);
    Slab poisoned = in;
    const float nan = std::nanf("");
    const int unused_col = in.g.ndmap - 1;
    for (int col = 0; col < in.g.ndmap; ++col) {
        dmap_entry(poisoned, 0, 0, col) = nan;
        dmap_entry(poisoned, 0, 1, col) = nan;
        for (int j = 2; j <= taps; ++j) {
            dmap_entry(poisoned, j, 1, col) = nan;
        }
    }
    for (int j = 0; j <= taps; ++j) {
        dmap_entry(poisoned, j, 0, unused_col) = nan;
        dmap_entry(poisoned, j, 1, unused_col) = nan;
    }
    poisoned.g.nX = 7;
    for (Kernel kernel : {velocity_update, pressure_update}) {
        Slab expected = run_kernel(kernel, in, dim3(4, 4));
        expected.dmap = poisoned.dmap;
        expect_same_bits(expected, run_kernel(kernel, poisoned, dim3(4, 4)));
    }
}

}  // namespace
