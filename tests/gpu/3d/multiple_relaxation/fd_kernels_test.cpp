// fd_u and fd_p against an oracle that evaluates the update formulas cell by cell on (plane, y, z)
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
#include "gpu/3d/multiple_relaxation/fd_kernels.h"
#include "gpu/common/cuda_platform.h"
#include "test_support/oracle_slab.h"

namespace {

constexpr int taps = oracle_taps;

// Per-cell maps, one level.
enum Map { rho, K, beta, kappax, kappau, apmlx1, bpmlx1, apmlx2, bpmlx2, apmlu1, bpmlu1, apmlu2, bpmlu2, map_count };

// Two-level state arrays.
enum State {
    p, u, v, w,
    psi_grad1_x, psi_grad1_y, psi_grad1_z, psi_grad2_x, psi_grad2_y, psi_grad2_z,
    psi_div1_x, psi_div1_y, psi_div1_z, psi_div2_x, psi_div2_y, psi_div2_z,
    state_count
};

using Geometry = SlabGeometry;
using Slab = OracleSlab<map_count, state_count>;

// dcmap uses columns 0 .. ndmap - 2 only: the last column is named by no cell.
Slab random_slab(const Geometry& g, unsigned seed) {
    return random_oracle_slab<map_count, state_count>(g, seed, g.ndmap - 1, [](int m, std::mt19937& rng) {
        const bool divides = m == rho || m == K || m == kappax || m == kappau;
        return divides ? divisor_value(rng) : mixed_value(rng);
    });
}

Slab oracle_fd_u(const Slab& in) {
    Slab out = in;
    const Geometry& g = in.g;
    const int psi1[3] = {psi_grad1_x, psi_grad1_y, psi_grad1_z};
    const int psi2[3] = {psi_grad2_x, psi_grad2_y, psi_grad2_z};
    const int velocity[3] = {u, v, w};
    for_each_active_cell_3d(g, [&](int plane, int y, int z, int I, int I1) {
        float D[3];
        for (int axis = 0; axis < 3; ++axis) {
            D[axis] = oracle_derivative(in, in.state[p], false, axis, plane, y, z);
        }
        for (int axis = 0; axis < 3; ++axis) {
            out.state[psi1[axis]][I1] =
                std::fma(in.state[psi1[axis]][I], in.maps[bpmlx1][I], in.maps[apmlx1][I] * D[axis]);
            out.state[psi2[axis]][I1] =
                std::fma(in.state[psi2[axis]][I], in.maps[bpmlx2][I], in.maps[apmlx2][I] * D[axis]);
        }
        const float r = (g.dT / in.maps[rho][I]) / std::fma(in.state[p][I], 1.0f / in.maps[K][I], 1.0f);
        for (int axis = 0; axis < 3; ++axis) {
            const float sum =
                (out.state[psi1[axis]][I1] + D[axis] / in.maps[kappax][I]) + out.state[psi2[axis]][I1];
            out.state[velocity[axis]][I1] = std::fma(sum, -r, in.state[velocity[axis]][I]);
        }
    });
    return out;
}

Slab oracle_fd_p(const Slab& in) {
    Slab out = in;
    const Geometry& g = in.g;
    const int psi1[3] = {psi_div1_x, psi_div1_y, psi_div1_z};
    const int psi2[3] = {psi_div2_x, psi_div2_y, psi_div2_z};
    const int velocity[3] = {u, v, w};
    for_each_active_cell_3d(g, [&](int plane, int y, int z, int I, int I1) {
        float D[3];
        for (int axis = 0; axis < 3; ++axis) {
            D[axis] = oracle_derivative(in, in.state[velocity[axis]], true, axis, plane, y, z);
        }
        for (int axis = 0; axis < 3; ++axis) {
            out.state[psi1[axis]][I1] =
                std::fma(in.state[psi1[axis]][I], in.maps[bpmlu1][I], in.maps[apmlu1][I] * D[axis]);
            out.state[psi2[axis]][I1] =
                std::fma(in.state[psi2[axis]][I], in.maps[bpmlu2][I], in.maps[apmlu2][I] * D[axis]);
        }
        const float kappa = in.maps[kappau][I];
        float S = D[0] / kappa + D[1] / kappa;
        S = S + D[2] / kappa;
        for (int axis = 0; axis < 3; ++axis) {
            S = S + out.state[psi1[axis]][I1];
            S = S + out.state[psi2[axis]][I1];
        }
        const float two_beta = in.maps[beta][I] + in.maps[beta][I];
        const float g_factor = std::fma((1.0f - two_beta) * (1.0f / in.maps[K][I]), in.state[p][I], 1.0f);
        out.state[p][I1] = std::fma(-(S * (in.maps[K][I] * g.dT)), g_factor, in.state[p][I]);
    });
    return out;
}

// A grid one block wider than needed on every axis: the extra threads must do nothing.
dim3 oversized_grid(const Geometry& g, dim3 block) {
    const int region_nx = g.x_end - g.x_begin;
    return dim3((region_nx + block.x - 1) / block.x + 1, (g.nY + block.y - 1) / block.y + 1,
                (g.nZ + block.z - 1) / block.z + 1);
}

enum Kernel { velocity_update, pressure_update };

Slab run_kernel(Kernel kernel, const Slab& in, dim3 block) {
    Slab out = in;
    auto d = upload_slab(in);
    const Geometry& g = in.g;
    const dim3 grid = oversized_grid(g, block);
    if (kernel == velocity_update) {
        launch_kernel(fd_u, grid, block, cudaStream_t{}, d.maps[rho], d.maps[K], d.dmap, d.dcmap, d.maps[kappax],
                      d.maps[apmlx1], d.maps[bpmlx1], d.maps[apmlx2], d.maps[bpmlx2], d.state[p], d.state[u],
                      d.state[v], d.state[w], d.state[psi_grad1_x], d.state[psi_grad1_y], d.state[psi_grad1_z],
                      d.state[psi_grad2_x], d.state[psi_grad2_y], d.state[psi_grad2_z], taps, g.local_nx, g.nX, g.nY,
                      g.nZ, g.dX, g.dT, g.ndmap, g.x_begin, g.x_end, g.x_offset);
    } else {
        launch_kernel(fd_p, grid, block, cudaStream_t{}, d.maps[K], d.maps[beta], d.dmap, d.dcmap, d.maps[kappau],
                      d.maps[apmlu1], d.maps[bpmlu1], d.maps[apmlu2], d.maps[bpmlu2], d.state[p], d.state[u],
                      d.state[v], d.state[w], d.state[psi_div1_x], d.state[psi_div1_y], d.state[psi_div1_z],
                      d.state[psi_div2_x], d.state[psi_div2_y], d.state[psi_div2_z], taps, g.local_nx, g.nX, g.nY,
                      g.nZ, g.dX, g.dT, g.ndmap, g.x_begin, g.x_end, g.x_offset);
    }
    download_and_release(out, d);
    return out;
}

const char* const map_names[map_count] = {"rho",    "K",      "beta",   "kappax", "kappau", "apmlx1", "bpmlx1",
                                          "apmlx2", "bpmlx2", "apmlu1", "bpmlu1", "apmlu2", "bpmlu2"};
const char* const state_names[state_count] = {
    "p",           "u",           "v",          "w",          "psi_grad1_x", "psi_grad1_y",
    "psi_grad1_z", "psi_grad2_x", "psi_grad2_y", "psi_grad2_z", "psi_div1_x",  "psi_div1_y",
    "psi_div1_z",  "psi_div2_x",  "psi_div2_y", "psi_div2_z"};

void expect_same_bits(const Slab& expected, const Slab& actual) {
    ::expect_same_bits(expected, actual, map_names, state_names);
}

// A GPU domain of 30 planes starting at global plane 42; the region [50, 58) is local planes
// 8 .. 15, so x_offset is 8 and the region sits 8 planes from the domain's low end and 14 from its
// high end.
Geometry region_geometry(int nY, int nZ) {
    return Geometry{30, 100, nY, 50, 58, 8, 4, 0.375f, 0.00125f, nZ};
}

struct OracleCase {
    const char* name;
    int nY;
    int nZ;
    dim3 block;
    bool shuffle_blocks;
};

void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.name; }

class FdKernelsOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(FdKernelsOracle, BothKernelsMatchTheOracleBitForBit) {
    const OracleCase& c = GetParam();
    cpu_cuda::Options options;
    options.shuffle_blocks = c.shuffle_blocks;
    cpu_cuda::reset(options);
    const Slab in = random_slab(region_geometry(c.nY, c.nZ), 20240611u + c.nY * 31u + c.nZ);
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
    Regions, FdKernelsOracle,
    ::testing::Values(OracleCase{"cubic_blocks", 21, 19, dim3(8, 8, 8), false},
                      OracleCase{"odd_blocks_shuffled", 22, 20, dim3(3, 5, 2), true},
                      OracleCase{"one_thread_blocks", 18, 17, dim3(1, 1, 1), true},
                      // nY <= 16: no row lies 8 from both faces, so nothing may be written.
                      OracleCase{"no_active_row", 16, 20, dim3(4, 4, 4), false},
                      OracleCase{"no_active_column", 20, 16, dim3(4, 4, 4), false}),
    [](const ::testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.name); });

// Entries (0, k), (j >= 2, 1) and the column no cell names are never read, and nX plays no part:
// setting them to NaN and changing nX leaves both kernels' results as they were.
TEST(FdKernels, UnreadCoefficientsAndNxChangeNothing) {
    cpu_cuda::reset(cpu_cuda::Options{});
    const Slab in = random_slab(region_geometry(20, 19), 7u);
    Slab poisoned = in;
    poison_unread_coefficients(poisoned);
    poisoned.g.nX = 7;
    for (Kernel kernel : {velocity_update, pressure_update}) {
        Slab expected = run_kernel(kernel, in, dim3(4, 4, 4));
        expected.dmap = poisoned.dmap;
        expect_same_bits(expected, run_kernel(kernel, poisoned, dim3(4, 4, 4)));
    }
}

// The closed forms that the formulas reduce to, checked at one cell with nothing shared with the
// kernels: a column with only c_1 gives the two-point difference, zero apml and bpml maps give
// zero memory variables, p = 0 gives r = dT / rho, beta = 0.5 gives g = 1 at any pressure.
TEST(FdKernels, ReduceToTheirClosedFormsOnASimpleColumn) {
    cpu_cuda::reset(cpu_cuda::Options{});
    Slab in = random_slab(region_geometry(18, 18), 99u);
    const Geometry& g = in.g;
    for (float& value : in.dmap) value = 0.0f;
    const float c1 = 1.125f;
    dmap_entry(in, 1, 0, 0) = c1;
    for (int& col : in.dcmap) col = 0;
    for (int m : {apmlx1, bpmlx1, apmlx2, bpmlx2, apmlu1, bpmlu1, apmlu2, bpmlu2}) {
        for (float& value : in.maps[m]) value = 0.0f;
    }
    for (float& value : in.maps[beta]) value = 0.5f;
    const int plane = g.x_offset + 3;
    const int I = at(g, 0, plane, 8, 9);
    const int I1 = at(g, 1, plane, 8, 9);
    const int sx = g.nY * g.nZ;
    const int sy = g.nZ;
    in.state[p][I] = 0.0f;

    const Slab after_u = run_kernel(velocity_update, in, dim3(8, 8, 8));
    const float* p0 = in.state[p].data();
    const float r = g.dT / in.maps[rho][I];
    const float Dx = (p0[I + sx] * c1) / g.dX;
    const float Dy = (p0[I + sy] * c1) / g.dX;
    const float Dz = (p0[I + 1] * c1) / g.dX;
    EXPECT_EQ(after_u.state[u][I1], std::fma(Dx / in.maps[kappax][I], -r, in.state[u][I]));
    EXPECT_EQ(after_u.state[v][I1], std::fma(Dy / in.maps[kappax][I], -r, in.state[v][I]));
    EXPECT_EQ(after_u.state[w][I1], std::fma(Dz / in.maps[kappax][I], -r, in.state[w][I]));
    for (int s = psi_grad1_x; s <= psi_grad2_z; ++s) {
        EXPECT_EQ(after_u.state[s][I1], 0.0f) << state_names[s];
    }

    // beta = 0.5: g = 1, so p[I1] = p[I] - S * (K dT) in one rounding, whatever p[I] holds.
    in.state[p][I] = 3.5f;
    const Slab after_p = run_kernel(pressure_update, in, dim3(8, 8, 8));
    const float kappa = in.maps[kappau][I];
    const float Dxp = ((in.state[u][I1] - in.state[u][I1 - sx]) * c1) / g.dX;
    const float Dyp = ((in.state[v][I1] - in.state[v][I1 - sy]) * c1) / g.dX;
    const float Dzp = ((in.state[w][I1] - in.state[w][I1 - 1]) * c1) / g.dX;
    const float S = (Dxp / kappa + Dyp / kappa) + Dzp / kappa;
    EXPECT_EQ(after_p.state[p][I1], 3.5f - S * (in.maps[K][I] * g.dT));
}

// The memory variables are advanced before the field and the field uses the new ones: with
// apml = 0 and bpml = 2 they double, and u takes the doubled values.
TEST(FdKernels, VelocityUsesTheNewMemoryVariables) {
    cpu_cuda::reset(cpu_cuda::Options{});
    Slab in = random_slab(region_geometry(18, 18), 5u);
    const Geometry& g = in.g;
    for (int m : {apmlx1, apmlx2}) {
        for (float& value : in.maps[m]) value = 0.0f;
    }
    for (int m : {bpmlx1, bpmlx2}) {
        for (float& value : in.maps[m]) value = 2.0f;
    }
    const int plane = g.x_offset;
    const int I = at(g, 0, plane, 9, 8);
    const int I1 = at(g, 1, plane, 9, 8);
    in.state[psi_grad1_x][I] = 1024.0f;
    in.state[psi_grad2_x][I] = -4096.0f;
    const Slab out = run_kernel(velocity_update, in, dim3(8, 8, 8));
    EXPECT_EQ(out.state[psi_grad1_x][I1], 2048.0f);
    EXPECT_EQ(out.state[psi_grad2_x][I1], -8192.0f);
    const float Dx = oracle_derivative(in, in.state[p], false, 0, plane, 9, 8);
    const float r = (g.dT / in.maps[rho][I]) / std::fma(in.state[p][I], 1.0f / in.maps[K][I], 1.0f);
    EXPECT_EQ(out.state[u][I1], std::fma((2048.0f + Dx / in.maps[kappax][I]) - 8192.0f, -r, in.state[u][I]));
}

}  // namespace
