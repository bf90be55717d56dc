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
#include "test_support/device_vectors.h"
#include "test_support/random_floats.h"

namespace {

constexpr int taps = 8;  // the stencil radius every caller passes

// Per-cell maps, one level.
enum Map { rho, K, beta, kappax, kappau, apmlx1, bpmlx1, apmlx2, bpmlx2, apmlu1, bpmlu1, apmlu2, bpmlu2, map_count };

// Two-level state arrays.
enum State {
    p, u, v, w,
    psi_grad1_x, psi_grad1_y, psi_grad1_z, psi_grad2_x, psi_grad2_y, psi_grad2_z,
    psi_div1_x, psi_div1_y, psi_div1_z, psi_div2_x, psi_div2_y, psi_div2_z,
    state_count
};

struct Geometry {
    int local_nx;  // planes of the GPU domain
    int nX;
    int nY;
    int nZ;
    int x_begin;   // global
    int x_end;
    int x_offset;  // local plane of x_begin
    int ndmap;
    float dX;
    float dT;
};

struct Slab {
    Geometry g;
    std::vector<float> maps[map_count];     // [local_nx][nY][nZ]
    std::vector<float> state[state_count];  // two levels of [local_nx][nY][nZ]
    std::vector<float> dmap;                // [9][2][ndmap]
    std::vector<int> dcmap;                 // [local_nx][nY][nZ]
};

int cells(const Geometry& g) { return g.local_nx * g.nY * g.nZ; }

int at(const Geometry& g, int level, int plane, int y, int z) {
    return ((level * g.local_nx + plane) * g.nY + y) * g.nZ + z;
}

float& dmap_entry(Slab& slab, int j, int k, int col) { return slab.dmap[(2 * j + k) * slab.g.ndmap + col]; }
float dmap_entry(const Slab& slab, int j, int k, int col) { return slab.dmap[(2 * j + k) * slab.g.ndmap + col]; }

// dcmap uses columns 0 .. ndmap - 2 only: the last column is named by no cell.
Slab random_slab(const Geometry& g, unsigned seed) {
    std::mt19937 rng(seed);
    Slab slab;
    slab.g = g;
    for (int m = 0; m < map_count; ++m) {
        const bool divides = m == rho || m == K || m == kappax || m == kappau;
        slab.maps[m].resize(cells(g));
        for (float& value : slab.maps[m]) {
            value = divides ? divisor_value(rng) : mixed_value(rng);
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

bool is_active(const Geometry& g, int plane, int y, int z) {
    return plane >= g.x_offset && plane < g.x_offset + (g.x_end - g.x_begin) && y >= taps && y < g.nY - taps &&
           z >= taps && z < g.nZ - taps;
}

struct Offset {
    int x, y, z;
};

Offset axis_unit(int axis) { return Offset{axis == 0, axis == 1, axis == 2}; }

// The transverse unit offsets of an axis: the other two axes in X, Y, Z order, each + then -.
std::vector<Offset> transverse(int axis) {
    std::vector<Offset> offsets;
    for (int other = 0; other < 3; ++other) {
        if (other != axis) {
            const Offset e = axis_unit(other);
            offsets.push_back(e);
            offsets.push_back(Offset{-e.x, -e.y, -e.z});
        }
    }
    return offsets;
}

// The staggered derivative of field f at (plane, y, z) along axis. The velocity side pairs
// (c + j e, c - (j-1) e) at level 0 with cross pair (c + e + t, c + t); the pressure side pairs
// (c + (j-1) e, c - j e) at level 1 with cross pair (c + t, c - e + t).
float oracle_derivative(const Slab& slab, const std::vector<float>& f, bool pressure_side, int axis, int plane, int y,
                        int z) {
    const Geometry& g = slab.g;
    const int level = pressure_side ? 1 : 0;
    const Offset e = axis_unit(axis);
    auto value = [&](int steps_along, Offset t) {
        return f[at(g, level, plane + steps_along * e.x + t.x, y + steps_along * e.y + t.y,
                    z + steps_along * e.z + t.z)];
    };
    const int col = slab.dcmap[at(g, 0, plane, y, z)];
    const Offset none{0, 0, 0};
    const int upper = pressure_side ? -1 : 0;  // the pair is (upper + j, upper - (j - 1)) steps along e
    float acc = 0.0f;
    for (int j = 1; j <= taps; ++j) {
        acc = std::fma(value(upper + j, none) - value(upper - (j - 1), none), dmap_entry(slab, j, 0, col), acc);
    }
    const std::vector<Offset> ts = transverse(axis);
    float cross = value(upper + 1, ts[0]) - value(upper, ts[0]);
    for (std::size_t k = 1; k < ts.size(); ++k) {
        cross = cross + value(upper + 1, ts[k]);
        cross = cross - value(upper, ts[k]);
    }
    return std::fma(cross, dmap_entry(slab, 1, 1, col), acc) / g.dX;
}

Slab oracle_fd_u(const Slab& in) {
    Slab out = in;
    const Geometry& g = in.g;
    const int psi1[3] = {psi_grad1_x, psi_grad1_y, psi_grad1_z};
    const int psi2[3] = {psi_grad2_x, psi_grad2_y, psi_grad2_z};
    const int velocity[3] = {u, v, w};
    for (int plane = 0; plane < g.local_nx; ++plane) {
        for (int y = 0; y < g.nY; ++y) {
            for (int z = 0; z < g.nZ; ++z) {
                if (!is_active(g, plane, y, z)) {
                    continue;
                }
                const int I = at(g, 0, plane, y, z);
                const int I1 = at(g, 1, plane, y, z);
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
            }
        }
    }
    return out;
}

Slab oracle_fd_p(const Slab& in) {
    Slab out = in;
    const Geometry& g = in.g;
    const int psi1[3] = {psi_div1_x, psi_div1_y, psi_div1_z};
    const int psi2[3] = {psi_div2_x, psi_div2_y, psi_div2_z};
    const int velocity[3] = {u, v, w};
    for (int plane = 0; plane < g.local_nx; ++plane) {
        for (int y = 0; y < g.nY; ++y) {
            for (int z = 0; z < g.nZ; ++z) {
                if (!is_active(g, plane, y, z)) {
                    continue;
                }
                const int I = at(g, 0, plane, y, z);
                const int I1 = at(g, 1, plane, y, z);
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
            }
        }
    }
    return out;
}

// Device copies of a slab on the current emulated device.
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

// A grid one block wider than needed on every axis: the extra threads must do nothing.
dim3 oversized_grid(const Geometry& g, dim3 block) {
    const int region_nx = g.x_end - g.x_begin;
    return dim3((region_nx + block.x - 1) / block.x + 1, (g.nY + block.y - 1) / block.y + 1,
                (g.nZ + block.z - 1) / block.z + 1);
}

enum Kernel { velocity_update, pressure_update };

Slab run_kernel(Kernel kernel, const Slab& in, dim3 block) {
    Slab out = in;
    DeviceSlab d = upload_slab(in);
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
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cudaDeviceSynchronize();
    download_and_release(out, d);
    return out;
}

const char* const map_names[map_count] = {"rho",    "K",      "beta",   "kappax", "kappau", "apmlx1", "bpmlx1",
                                          "apmlx2", "bpmlx2", "apmlu1", "bpmlu1", "apmlu2", "bpmlu2"};
const char* const state_names[state_count] = {
    "p",           "u",           "v",          "w",          "psi_grad1_x", "psi_grad1_y",
    "psi_grad1_z", "psi_grad2_x", "psi_grad2_y", "psi_grad2_z", "psi_div1_x",  "psi_div1_y",
    "psi_div1_z",  "psi_div2_x",  "psi_div2_y", "psi_div2_z"};

// Bitwise equality of every array; reports the first differing cell of each array.
void expect_same_bits(const Slab& expected, const Slab& actual) {
    const Geometry& g = expected.g;
    auto compare = [&](const std::vector<float>& e, const std::vector<float>& a, const std::string& name) {
        for (std::size_t i = 0; i < e.size(); ++i) {
            if (std::memcmp(&e[i], &a[i], sizeof(float)) != 0) {
                const int level_cells = cells(g);
                const int local = static_cast<int>(i) % level_cells;
                ADD_FAILURE() << name << " level " << i / level_cells << " plane " << local / (g.nY * g.nZ) << " y "
                              << local / g.nZ % g.nY << " z " << local % g.nZ << ": expected " << e[i] << " got "
                              << a[i];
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
// 8 .. 15, so x_offset is 8 and the region sits 8 planes from the domain's low end and 14 from its
// high end.
Geometry region_geometry(int nY, int nZ) {
    return Geometry{30, 100, nY, nZ, 50, 58, 8, 4, 0.375f, 0.00125f};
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
