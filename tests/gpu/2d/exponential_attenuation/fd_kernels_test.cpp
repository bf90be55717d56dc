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
#include "test_support/oracle_slab.h"

namespace {

constexpr int taps = oracle_taps;

enum Map { rho, K, beta, a_exp, map_count };
enum State { p, u, w, state_count };

using Geometry = SlabGeometry;
using Slab = OracleSlab<map_count, state_count>;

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
    return random_oracle_slab<map_count, state_count>(g, seed, g.ndmap - 1, [](int m, std::mt19937& rng) {
        return m == a_exp ? damping_value(rng) : (m == rho || m == K) ? divisor_value(rng) : mixed_value(rng);
    });
}

Slab oracle_fd_u(const Slab& in) {
    Slab out = in;
    const Geometry& g = in.g;
    for_each_active_cell_2d(g, [&](int plane, int y, int I, int I1) {
        const float Dx = oracle_derivative(in, in.state[p], false, 0, plane, y);
        const float Dy = oracle_derivative(in, in.state[p], false, 1, plane, y);
        const float r = (g.dT / in.maps[rho][I]) / std::fma(in.state[p][I], 1.0f / in.maps[K][I], 1.0f);
        out.state[u][I1] = std::fma(r, -Dx, in.state[u][I]) * in.maps[a_exp][I];
        out.state[w][I1] = std::fma(r, -Dy, in.state[w][I]) * in.maps[a_exp][I];
    });
    return out;
}

Slab oracle_fd_p(const Slab& in) {
    Slab out = in;
    const Geometry& g = in.g;
    for_each_active_cell_2d(g, [&](int plane, int y, int I, int I1) {
        const float Dx = oracle_derivative(in, in.state[u], true, 0, plane, y);
        const float Dy = oracle_derivative(in, in.state[w], true, 1, plane, y);
        const float two_beta = 2.0f * in.maps[beta][I];
        const float g_factor = std::fma((1.0f - two_beta) * (1.0f / in.maps[K][I]), in.state[p][I], 1.0f);
        const float updated = std::fma(-((in.maps[K][I] * g.dT) * (Dx + Dy)), g_factor, in.state[p][I]);
        out.state[p][I1] = updated * in.maps[a_exp][I];
    });
    return out;
}

enum Kernel { velocity_update, pressure_update };

// A grid one block wider than needed on both axes: the extra threads must do nothing.
Slab run_kernel(Kernel kernel, const Slab& in, dim3 block) {
    Slab out = in;
    auto d = upload_slab(in);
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
    download_and_release(out, d);
    return out;
}

const char* const map_names[map_count] = {"rho", "K", "beta", "a_exp"};
const char* const state_names[state_count] = {"p", "u", "w"};

void expect_same_bits(const Slab& expected, const Slab& actual) {
    ::expect_same_bits(expected, actual, map_names, state_names);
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
    poison_unread_coefficients(poisoned);
    poisoned.g.nX = 7;
    for (Kernel kernel : {velocity_update, pressure_update}) {
        Slab expected = run_kernel(kernel, in, dim3(4, 4));
        expected.dmap = poisoned.dmap;
        expect_same_bits(expected, run_kernel(kernel, poisoned, dim3(4, 4)));
    }
}

}  // namespace
