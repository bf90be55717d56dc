// The 2D fd_u and fd_p against an oracle written here from the update formulas, cell by cell on
// (plane, y) with std::fma and plain float operations (this file is built with -ffp-contract=off,
// so a * b + c stays two roundings). Every array, both levels, is compared bit for bit, so a cell
// written that should not be, or a value off by one ulp, fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu_cuda/options.h"
#include "gpu/2d/multiple_relaxation/fd_kernels.h"
#include "gpu/common/cuda_platform.h"
#include "test_support/oracle_slab.h"

namespace {

constexpr int taps = oracle_taps;

enum Map { rho, K, beta, kappax, kappau, apmlx1, bpmlx1, apmlx2, bpmlx2, apmlu1, bpmlu1, apmlu2, bpmlu2, map_count };

enum State { p, u, w, psi_grad1_x, psi_grad1_y, psi_grad2_x, psi_grad2_y, psi_div1_x, psi_div1_y, psi_div2_x,
             psi_div2_y, state_count };

using Geometry = SlabGeometry;
using Slab = OracleSlab<map_count, state_count>;

Slab random_slab(const Geometry& g, unsigned seed) {
    return random_oracle_slab<map_count, state_count>(g, seed, g.ndmap, [](int m, std::mt19937& rng) {
        const bool divides = m == rho || m == K || m == kappax || m == kappau;
        return divides ? divisor_value(rng) : mixed_value(rng);
    });
}

Slab oracle_fd_u(const Slab& in) {
    Slab out = in;
    const Geometry& g = in.g;
    const int psi1[2] = {psi_grad1_x, psi_grad1_y};
    const int psi2[2] = {psi_grad2_x, psi_grad2_y};
    const int velocity[2] = {u, w};
    for_each_active_cell_2d(g, [&](int plane, int y, int I, int I1) {
        const float D[2] = {oracle_derivative(in, in.state[p], false, 0, plane, y),
                            oracle_derivative(in, in.state[p], false, 1, plane, y)};
        for (int axis = 0; axis < 2; ++axis) {
            out.state[psi1[axis]][I1] =
                std::fma(in.state[psi1[axis]][I], in.maps[bpmlx1][I], in.maps[apmlx1][I] * D[axis]);
            out.state[psi2[axis]][I1] =
                std::fma(in.state[psi2[axis]][I], in.maps[bpmlx2][I], in.maps[apmlx2][I] * D[axis]);
        }
        const float r = (g.dT / in.maps[rho][I]) / std::fma(in.state[p][I], 1.0f / in.maps[K][I], 1.0f);
        for (int axis = 0; axis < 2; ++axis) {
            const float sum = (out.state[psi1[axis]][I1] + D[axis] / in.maps[kappax][I]) + out.state[psi2[axis]][I1];
            out.state[velocity[axis]][I1] = std::fma(sum, -r, in.state[velocity[axis]][I]);
        }
    });
    return out;
}

Slab oracle_fd_p(const Slab& in) {
    Slab out = in;
    const Geometry& g = in.g;
    const int psi1[2] = {psi_div1_x, psi_div1_y};
    const int psi2[2] = {psi_div2_x, psi_div2_y};
    for_each_active_cell_2d(g, [&](int plane, int y, int I, int I1) {
        const float D[2] = {oracle_derivative(in, in.state[u], true, 0, plane, y),
                            oracle_derivative(in, in.state[w], true, 1, plane, y)};
        for (int axis = 0; axis < 2; ++axis) {
            out.state[psi1[axis]][I1] =
                std::fma(in.state[psi1[axis]][I], in.maps[bpmlu1][I], in.maps[apmlu1][I] * D[axis]);
            out.state[psi2[axis]][I1] =
                std::fma(in.state[psi2[axis]][I], in.maps[bpmlu2][I], in.maps[apmlu2][I] * D[axis]);
        }
        const float kappa = in.maps[kappau][I];
        float S = D[0] / kappa + D[1] / kappa;
        S = S + out.state[psi_div1_x][I1];
        S = S + out.state[psi_div2_x][I1];
        S = S + out.state[psi_div1_y][I1];
        S = S + out.state[psi_div2_y][I1];
        const float two_beta = in.maps[beta][I] + in.maps[beta][I];
        const float g_factor = std::fma((1.0f - two_beta) * (1.0f / in.maps[K][I]), in.state[p][I], 1.0f);
        out.state[p][I1] = std::fma(-(S * (in.maps[K][I] * g.dT)), g_factor, in.state[p][I]);
    });
    return out;
}

enum Kernel { velocity_update, pressure_update };

// Runs one kernel over the slab's region with the given launch shape; returns every array.
Slab run_kernel(Kernel kernel, const Slab& in, dim3 grid, dim3 block) {
    Slab out = in;
    auto d = upload_slab(in);
    float* const* maps = d.maps;
    float* const* state = d.state;
    float* dmap = d.dmap;
    int* dcmap = d.dcmap;
    const Geometry& g = in.g;
    if (kernel == velocity_update) {
        launch_kernel(fd_u, grid, block, cudaStream_t{}, maps[rho], maps[K], dmap, dcmap, maps[kappax], maps[apmlx1],
                      maps[bpmlx1], maps[apmlx2], maps[bpmlx2], state[p], state[u], state[w], state[psi_grad1_x],
                      state[psi_grad1_y], state[psi_grad2_x], state[psi_grad2_y], taps, g.local_nx, g.nX, g.nY, g.dX,
                      g.dT, g.ndmap, g.x_begin, g.x_end, g.x_offset);
    } else {
        launch_kernel(fd_p, grid, block, cudaStream_t{}, maps[K], maps[beta], dmap, dcmap, maps[kappau], maps[apmlu1],
                      maps[bpmlu1], maps[apmlu2], maps[bpmlu2], state[p], state[u], state[w], state[psi_div1_x],
                      state[psi_div1_y], state[psi_div2_x], state[psi_div2_y], taps, g.local_nx, g.nX, g.nY, g.dX,
                      g.dT, g.ndmap, g.x_begin, g.x_end, g.x_offset);
    }
    download_and_release(out, d);
    return out;
}

const char* const state_names[state_count] = {"p",          "u",          "w",          "psi_grad1_x",
                                              "psi_grad1_y", "psi_grad2_x", "psi_grad2_y", "psi_div1_x",
                                              "psi_div1_y",  "psi_div2_x",  "psi_div2_y"};

const char* const map_names[map_count] = {"rho",    "K",      "beta",   "kappax", "kappau", "apmlx1", "bpmlx1",
                                          "apmlx2", "bpmlx2", "apmlu1", "bpmlu1", "apmlu2", "bpmlu2"};

void expect_same_bits(const Slab& expected, const Slab& actual) {
    ::expect_same_bits(expected, actual, map_names, state_names);
}

// A GPU domain of 30 planes; the region [50, 58) is local planes 8 .. 15 (x_offset 8), 8 planes
// from the domain's low end and 14 from its high end.
Geometry region_geometry(int nY) {
    return Geometry{30, 100, nY, 50, 58, 8, 3, 0.375f, 0.00125f};
}

struct OracleCase {
    const char* name;
    int nY;
    bool program_shape;  // cell_grid_2d and cell_block, as the program launches; else a tiny strided grid
    bool shuffle_blocks;
};

void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.name; }

class FdKernels2dOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(FdKernels2dOracle, BothKernelsMatchTheOracleBitForBit) {
    const OracleCase& c = GetParam();
    cpu_cuda::Options options;
    options.shuffle_blocks = c.shuffle_blocks;
    cpu_cuda::reset(options);
    const Slab in = random_slab(region_geometry(c.nY), 20261217u + c.nY);
    const int region_nx = in.g.x_end - in.g.x_begin;
    const dim3 grid = c.program_shape ? cell_grid_2d(region_nx, c.nY) : dim3(2, 3);
    const dim3 block = c.program_shape ? cell_block() : dim3(3, 2);
    {
        SCOPED_TRACE("fd_u");
        expect_same_bits(oracle_fd_u(in), run_kernel(velocity_update, in, grid, block));
    }
    {
        SCOPED_TRACE("fd_p");
        expect_same_bits(oracle_fd_p(in), run_kernel(pressure_update, in, grid, block));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Regions, FdKernels2dOracle,
    ::testing::Values(OracleCase{"program_shape", 37, true, false},
                      OracleCase{"strided_small_grid_shuffled", 29, false, true},
                      // nY <= 16: no row lies 8 from both faces, so nothing may be written.
                      OracleCase{"no_active_row", 16, true, false}),
    [](const ::testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.name); });

// Closed forms at one cell, with nothing shared with the kernels: a column with only c_1 gives the
// two-point difference divided by dX on both axes (dY plays no part), zero apml and bpml maps give
// zero memory variables, p = 0 gives r = dT / rho, beta = 0.5 gives g = 1 at any pressure.
TEST(FdKernels2d, ReduceToTheirClosedFormsOnASimpleColumn) {
    cpu_cuda::reset(cpu_cuda::Options{});
    Slab in = random_slab(region_geometry(20), 99u);
    const Geometry& g = in.g;
    for (float& value : in.dmap) value = 0.0f;
    const float c1 = 1.125f;
    for (int col = 0; col < g.ndmap; ++col) dmap_entry(in, 1, 0, col) = c1;
    for (int m : {apmlx1, bpmlx1, apmlx2, bpmlx2, apmlu1, bpmlu1, apmlu2, bpmlu2}) {
        for (float& value : in.maps[m]) value = 0.0f;
    }
    for (float& value : in.maps[beta]) value = 0.5f;
    const int plane = g.x_offset + 3;
    const int I = at(g, 0, plane, 9);
    const int I1 = at(g, 1, plane, 9);
    in.state[p][I] = 0.0f;
    const dim3 grid = cell_grid_2d(g.x_end - g.x_begin, g.nY);

    const Slab after_u = run_kernel(velocity_update, in, grid, cell_block());
    const float* p0 = in.state[p].data();
    const float r = g.dT / in.maps[rho][I];
    const float Dx = (p0[I + g.nY] * c1) / g.dX;
    const float Dy = (p0[I + 1] * c1) / g.dX;
    EXPECT_EQ(after_u.state[u][I1], std::fma(Dx / in.maps[kappax][I], -r, in.state[u][I]));
    EXPECT_EQ(after_u.state[w][I1], std::fma(Dy / in.maps[kappax][I], -r, in.state[w][I]));
    for (int s : {psi_grad1_x, psi_grad1_y, psi_grad2_x, psi_grad2_y}) {
        EXPECT_EQ(after_u.state[s][I1], 0.0f) << state_names[s];
    }

    in.state[p][I] = 3.5f;
    const Slab after_p = run_kernel(pressure_update, in, grid, cell_block());
    const float kappa = in.maps[kappau][I];
    const float Dxp = ((in.state[u][I1] - in.state[u][I1 - g.nY]) * c1) / g.dX;
    const float Dyp = ((in.state[w][I1] - in.state[w][I1 - 1]) * c1) / g.dX;
    EXPECT_EQ(after_p.state[p][I1], 3.5f - (Dxp / kappa + Dyp / kappa) * (in.maps[K][I] * g.dT));
}

}  // namespace
