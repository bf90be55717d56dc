// The operands of the update kernels' oracle tests, 2D and 3D: a GPU domain of local_nx planes
// of nY (x nZ) cells with its per-cell maps, two-level state arrays, dmap and dcmap, random values that
// exercise every rounding, the staggered derivative evaluated cell by cell with std::fma (the
// tests are built with -ffp-contract=off, so a * b + c stays two roundings), the round trip
// through the emulated GPU and the bit-for-bit comparison of every array.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gpu/common/cuda_platform.h"
#include "test_support/device_vectors.h"
#include "test_support/random_floats.h"

constexpr int oracle_taps = 8;  // the stencil radius every caller passes

// A GPU domain of local_nx planes; the launched region [x_begin, x_end) starts at local plane
// x_offset. A 2D slab has nZ = 1.
struct SlabGeometry {
    int local_nx;
    int nX;
    int nY;
    int x_begin;   // global
    int x_end;
    int x_offset;  // local plane of x_begin
    int ndmap;
    float dX;
    float dT;
    int nZ = 1;
};

template <int MapCount, int StateCount>
struct OracleSlab {
    SlabGeometry g;
    std::vector<float> maps[MapCount];     // [local_nx][nY][nZ]
    std::vector<float> state[StateCount];  // two levels of [local_nx][nY][nZ]
    std::vector<float> dmap;               // [9][2][ndmap]
    std::vector<int> dcmap;                // [local_nx][nY][nZ]
};

inline int cells(const SlabGeometry& g) { return g.local_nx * g.nY * g.nZ; }

inline int at(const SlabGeometry& g, int level, int plane, int y, int z = 0) {
    return ((level * g.local_nx + plane) * g.nY + y) * g.nZ + z;
}

template <typename Slab>
float& dmap_entry(Slab& slab, int j, int k, int col) {
    return slab.dmap[(2 * j + k) * slab.g.ndmap + col];
}
template <typename Slab>
float dmap_entry(const Slab& slab, int j, int k, int col) {
    return slab.dmap[(2 * j + k) * slab.g.ndmap + col];
}

// Map m's values come from map_value(m, rng); the state arrays and dmap get mixed values; dcmap
// names columns 0 .. dcmap_columns - 1.
template <int MapCount, int StateCount, typename MapValue>
OracleSlab<MapCount, StateCount> random_oracle_slab(const SlabGeometry& g, unsigned seed, int dcmap_columns,
                                                         MapValue map_value) {
    std::mt19937 rng(seed);
    OracleSlab<MapCount, StateCount> slab;
    slab.g = g;
    for (int m = 0; m < MapCount; ++m) {
        slab.maps[m].resize(cells(g));
        for (float& value : slab.maps[m]) {
            value = map_value(m, rng);
        }
    }
    for (int s = 0; s < StateCount; ++s) {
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
        col = static_cast<int>(rng() % dcmap_columns);
    }
    return slab;
}

inline bool is_active(const SlabGeometry& g, int plane, int y) {
    return plane >= g.x_offset && plane < g.x_offset + (g.x_end - g.x_begin) && y >= oracle_taps &&
           y < g.nY - oracle_taps;
}

inline bool is_active(const SlabGeometry& g, int plane, int y, int z) {
    return is_active(g, plane, y) && z >= oracle_taps && z < g.nZ - oracle_taps;
}

// Calls update(plane, y, I, I1) for every cell a 2D launch over the slab's region updates, I and
// I1 its positions at level 0 and level 1.
template <typename Update>
void for_each_active_cell_2d(const SlabGeometry& g, Update update) {
    for (int plane = 0; plane < g.local_nx; ++plane) {
        for (int y = 0; y < g.nY; ++y) {
            if (is_active(g, plane, y)) {
                update(plane, y, at(g, 0, plane, y), at(g, 1, plane, y));
            }
        }
    }
}

// Calls update(plane, y, z, I, I1) for every cell a 3D launch over the slab's region updates.
template <typename Update>
void for_each_active_cell_3d(const SlabGeometry& g, Update update) {
    for (int plane = 0; plane < g.local_nx; ++plane) {
        for (int y = 0; y < g.nY; ++y) {
            for (int z = 0; z < g.nZ; ++z) {
                if (is_active(g, plane, y, z)) {
                    update(plane, y, z, at(g, 0, plane, y, z), at(g, 1, plane, y, z));
                }
            }
        }
    }
}

// Sets to NaN what no update reads: the entries (0, k) and (j >= 2, 1) of every column, and the
// last column whole (the slab's dcmap names it nowhere).
template <typename Slab>
void poison_unread_coefficients(Slab& slab) {
    const float nan = std::nanf("");
    const int unused_col = slab.g.ndmap - 1;
    for (int col = 0; col < slab.g.ndmap; ++col) {
        dmap_entry(slab, 0, 0, col) = nan;
        dmap_entry(slab, 0, 1, col) = nan;
        for (int j = 2; j <= oracle_taps; ++j) {
            dmap_entry(slab, j, 1, col) = nan;
        }
    }
    for (int j = 0; j <= oracle_taps; ++j) {
        dmap_entry(slab, j, 0, unused_col) = nan;
        dmap_entry(slab, j, 1, unused_col) = nan;
    }
}

// The 2D staggered derivative of f at (plane, y) along X (axis 0) or Y (axis 1). The velocity side
// takes level 0 and the pairs (c + j e, c - (j-1) e), its cross pairs (c + e + t, c + t) for
// t = +e', -e'; the pressure side takes level 1 and the pairs shifted one step back along e.
template <typename Slab>
float oracle_derivative(const Slab& slab, const std::vector<float>& f, bool pressure_side, int axis, int plane,
                        int y) {
    const SlabGeometry& g = slab.g;
    const int level = pressure_side ? 1 : 0;
    const int ex = axis == 0 ? 1 : 0, ey = axis == 1 ? 1 : 0;
    const int tx = 1 - ex, ty = 1 - ey;
    auto value = [&](int steps, int transverse) {
        return f[at(g, level, plane + steps * ex + transverse * tx, y + steps * ey + transverse * ty)];
    };
    const int col = slab.dcmap[at(g, 0, plane, y)];
    const int upper = pressure_side ? -1 : 0;
    float acc = 0.0f;
    for (int j = 1; j <= oracle_taps; ++j) {
        acc = std::fma(value(upper + j, 0) - value(upper - (j - 1), 0), dmap_entry(slab, j, 0, col), acc);
    }
    float cross = value(upper + 1, 1) - value(upper, 1);
    cross = cross + value(upper + 1, -1);
    cross = cross - value(upper, -1);
    return std::fma(cross, dmap_entry(slab, 1, 1, col), acc) / g.dX;
}

struct SlabOffset {
    int x, y, z;
};

inline SlabOffset axis_unit(int axis) { return SlabOffset{axis == 0, axis == 1, axis == 2}; }

// The transverse unit offsets of an axis: the other two axes in X, Y, Z order, each + then -.
inline std::vector<SlabOffset> transverse(int axis) {
    std::vector<SlabOffset> offsets;
    for (int other = 0; other < 3; ++other) {
        if (other != axis) {
            const SlabOffset e = axis_unit(other);
            offsets.push_back(e);
            offsets.push_back(SlabOffset{-e.x, -e.y, -e.z});
        }
    }
    return offsets;
}

// The staggered derivative of field f at (plane, y, z) along axis. The velocity side pairs
// (c + j e, c - (j-1) e) at level 0 with cross pair (c + e + t, c + t); the pressure side pairs
// (c + (j-1) e, c - j e) at level 1 with cross pair (c + t, c - e + t).
template <typename Slab>
float oracle_derivative(const Slab& slab, const std::vector<float>& f, bool pressure_side, int axis, int plane, int y,
                        int z) {
    const SlabGeometry& g = slab.g;
    const int level = pressure_side ? 1 : 0;
    const SlabOffset e = axis_unit(axis);
    auto value = [&](int steps_along, SlabOffset t) {
        return f[at(g, level, plane + steps_along * e.x + t.x, y + steps_along * e.y + t.y,
                    z + steps_along * e.z + t.z)];
    };
    const int col = slab.dcmap[at(g, 0, plane, y, z)];
    const SlabOffset none{0, 0, 0};
    const int upper = pressure_side ? -1 : 0;  // the pair is (upper + j, upper - (j - 1)) steps along e
    float acc = 0.0f;
    for (int j = 1; j <= oracle_taps; ++j) {
        acc = std::fma(value(upper + j, none) - value(upper - (j - 1), none), dmap_entry(slab, j, 0, col), acc);
    }
    const std::vector<SlabOffset> ts = transverse(axis);
    float cross = value(upper + 1, ts[0]) - value(upper, ts[0]);
    for (std::size_t k = 1; k < ts.size(); ++k) {
        cross = cross + value(upper + 1, ts[k]);
        cross = cross - value(upper, ts[k]);
    }
    return std::fma(cross, dmap_entry(slab, 1, 1, col), acc) / g.dX;
}

// A slab's arrays on the current emulated GPU.
template <int MapCount, int StateCount>
struct DeviceSlab {
    float* maps[MapCount];
    float* state[StateCount];
    float* dmap;
    int* dcmap;
};

template <int MapCount, int StateCount>
DeviceSlab<MapCount, StateCount> upload_slab(const OracleSlab<MapCount, StateCount>& slab) {
    DeviceSlab<MapCount, StateCount> d;
    for (int m = 0; m < MapCount; ++m) d.maps[m] = upload(slab.maps[m]);
    for (int s = 0; s < StateCount; ++s) d.state[s] = upload(slab.state[s]);
    d.dmap = upload(slab.dmap);
    d.dcmap = upload(slab.dcmap);
    return d;
}

// Waits for the launch, then replaces every host array by its device copy and frees the copies.
template <int MapCount, int StateCount>
void download_and_release(OracleSlab<MapCount, StateCount>& slab, DeviceSlab<MapCount, StateCount>& d) {
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cudaDeviceSynchronize();
    for (int m = 0; m < MapCount; ++m) {
        slab.maps[m] = download(d.maps[m], slab.maps[m].size());
        cudaFree(d.maps[m]);
    }
    for (int s = 0; s < StateCount; ++s) {
        slab.state[s] = download(d.state[s], slab.state[s].size());
        cudaFree(d.state[s]);
    }
    slab.dmap = download(d.dmap, slab.dmap.size());
    cudaFree(d.dmap);
    slab.dcmap = download(d.dcmap, slab.dcmap.size());
    cudaFree(d.dcmap);
}

// Bitwise equality of every array; reports the first differing cell of each array.
template <int MapCount, int StateCount>
void expect_same_bits(const OracleSlab<MapCount, StateCount>& expected, const OracleSlab<MapCount, StateCount>& actual,
                      const char* const (&map_names)[MapCount], const char* const (&state_names)[StateCount]) {
    const SlabGeometry& g = expected.g;
    auto compare = [&](const std::vector<float>& e, const std::vector<float>& a, const std::string& name) {
        ASSERT_EQ(e.size(), a.size()) << name;
        for (std::size_t i = 0; i < e.size(); ++i) {
            if (std::memcmp(&e[i], &a[i], sizeof(float)) != 0) {
                const int local = static_cast<int>(i) % cells(g);
                ADD_FAILURE() << name << " level " << i / cells(g) << " plane " << local / (g.nY * g.nZ) << " y "
                              << local / g.nZ % g.nY << " z " << local % g.nZ << ": expected " << e[i] << " got "
                              << a[i];
                return;
            }
        }
    };
    for (int m = 0; m < MapCount; ++m) compare(expected.maps[m], actual.maps[m], map_names[m]);
    for (int s = 0; s < StateCount; ++s) compare(expected.state[s], actual.state[s], state_names[s]);
    compare(expected.dmap, actual.dmap, "dmap");
    EXPECT_EQ(expected.dcmap, actual.dcmap);
}
