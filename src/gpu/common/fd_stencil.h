// Device functions that the update kernels of all four programs share: where a cell lies in a
// slab and its two time levels, which coefficient column it uses, and the staggered derivative
// with its cross term. Which cells a kernel visits, and in which order, is for_each_cell_3d's and
// for_each_cell_2d's business (cuda_platform.h). Every rounding is spelled out through
// the float helpers, so `fd_u` and `fd_p` of each program differ only where the physics does.
//
// Slab of one GPU: [gpu_domain_local_nx][nY][nZ] in 3D, [gpu_domain_local_nx][nY] in 2D, the last
// index fastest; plane 0 is the GPU domain's first global plane. Strides s_x = nY * nZ, s_y = nZ,
// s_z = 1 (2D: s_x = nY, s_y = 1). A two-level array holds level 0 at I and level 1 at
// I1 = I + gpu_domain_local_nx * s_x. Every index is int32: a two-level array stays below 2^31.
//
// dmap: float [9][2][ndmap]; entry (j, k, col) at (2j + k) * ndmap + col. Tap j of a cell's
// column is entry (j, 0, col), its cross coefficient entry (1, 1, col).
#pragma once

#include "gpu/common/cuda_platform.h"
#include "gpu/common/float_ops.h"

// I = (plane * nY + y) * nZ + z
__device__ __forceinline__ int level0_index_3d(int plane, int y, int z, int nY, int nZ) {
    return (plane * nY + y) * nZ + z;
}

// I1 = ((plane + gpu_domain_local_nx) * nY + y) * nZ + z
__device__ __forceinline__ int level1_index_3d(int plane, int y, int z, int gpu_domain_local_nx, int nY, int nZ) {
    return ((plane + gpu_domain_local_nx) * nY + y) * nZ + z;
}

// I = plane * nY + y
__device__ __forceinline__ int level0_index_2d(int plane, int y, int nY) {
    return plane * nY + y;
}

// I1 = (plane + gpu_domain_local_nx) * nY + y
__device__ __forceinline__ int level1_index_2d(int plane, int y, int gpu_domain_local_nx, int nY) {
    return (plane + gpu_domain_local_nx) * nY + y;
}

// Where an active cell lies: its level-0 and level-1 indices, its dmap column and the strides.
struct SlabCell3d {
    int I;
    int I1;
    int col;
    int s_x;
    int s_y;
    int s_z;
};

struct SlabCell2d {
    int I;
    int I1;
    int col;
    int s_x;
    int s_y;
};

// plane = x + x_offset; col = dcmap[I]
__device__ __forceinline__ SlabCell3d locate_cell_3d(Cell3d cell, int x_offset, int gpu_domain_local_nx, int nY,
                                                     int nZ, const int* __restrict__ dcmap) {
    const int plane = cell.x + x_offset;
    SlabCell3d at;
    at.I = level0_index_3d(plane, cell.y, cell.z, nY, nZ);
    at.I1 = level1_index_3d(plane, cell.y, cell.z, gpu_domain_local_nx, nY, nZ);
    at.col = dcmap[at.I];
    at.s_x = nY * nZ;
    at.s_y = nZ;
    at.s_z = 1;
    return at;
}

__device__ __forceinline__ SlabCell2d locate_cell_2d(Cell2d cell, int x_offset, int gpu_domain_local_nx, int nY,
                                                     const int* __restrict__ dcmap) {
    const int plane = cell.x + x_offset;
    SlabCell2d at;
    at.I = level0_index_2d(plane, cell.y, nY);
    at.I1 = level1_index_2d(plane, cell.y, gpu_domain_local_nx, nY);
    at.col = dcmap[at.I];
    at.s_x = nY;
    at.s_y = 1;
    return at;
}

// c_j = dmap[(2j) * ndmap + col]
__device__ __forceinline__ float tap_coefficient(const float* __restrict__ dmap, int ndmap, int col, int j) {
    return dmap[(2 * j) * ndmap + col];
}

// cc = dmap[3 * ndmap + col]
__device__ __forceinline__ float cross_coefficient(const float* __restrict__ dmap, int ndmap, int col) {
    return dmap[3 * ndmap + col];
}

// Velocity side, f at level 0: acc = fma(f[I + j*s] - f[I - (j-1)*s], c_j, acc), j = 1 .. M in
// this order, starting from acc = 0.
template <typename Radius>
__device__ __forceinline__ float velocity_side_taps(const float* __restrict__ f, int I, int s,
                                                    const float* __restrict__ dmap, int ndmap, int col,
                                                    Radius stencil_radius) {
    float acc = 0.0f;
    for (int j = 1; j <= stencil_radius; ++j) {
        acc = fma_rn(sub_rn(f[I + j * s], f[I - (j - 1) * s]), tap_coefficient(dmap, ndmap, col, j), acc);
    }
    return acc;
}

// Pressure side, f at level 1: acc = fma(f[I1 + (j-1)*s] - f[I1 - j*s], c_j, acc), j = 1 .. M in
// this order, starting from acc = 0.
template <typename Radius>
__device__ __forceinline__ float pressure_side_taps(const float* __restrict__ f, int I1, int s,
                                                    const float* __restrict__ dmap, int ndmap, int col,
                                                    Radius stencil_radius) {
    float acc = 0.0f;
    for (int j = 1; j <= stencil_radius; ++j) {
        acc = fma_rn(sub_rn(f[I1 + (j - 1) * s], f[I1 - j * s]), tap_coefficient(dmap, ndmap, col, j), acc);
    }
    return acc;
}

// The first tap's pair (a, b) taken on the unit-offset lines across the axis, strictly left to
// right: ((a_t1 - b_t1) + a_t2) - b_t2 over t1 = +t, t2 = -t, with a_t = f[a + t], b_t = f[b + t].
__device__ __forceinline__ float cross_term_2d(const float* __restrict__ f, int a, int b, int t) {
    float cross = sub_rn(f[a + t], f[b + t]);
    cross = add_rn(cross, f[a - t]);
    cross = sub_rn(cross, f[b - t]);
    return cross;
}

// As cross_term_2d over t1 = +t, t2 = -t, t3 = +t', t4 = -t':
// ((((((a_t1 - b_t1) + a_t2) - b_t2) + a_t3) - b_t3) + a_t4) - b_t4.
__device__ __forceinline__ float cross_term_3d(const float* __restrict__ f, int a, int b, int t, int t_prime) {
    float cross = cross_term_2d(f, a, b, t);
    cross = add_rn(cross, f[a + t_prime]);
    cross = sub_rn(cross, f[b + t_prime]);
    cross = add_rn(cross, f[a - t_prime]);
    cross = sub_rn(cross, f[b - t_prime]);
    return cross;
}

// Pressure-to-velocity derivative along the axis of stride s, the transverse axes of strides t and
// t_prime taken in X, Y, Z order: D = fma(cross, cc, acc) / dX with the pair (I + s, I).
template <typename Radius>
__device__ __forceinline__ float velocity_side_derivative_3d(const float* __restrict__ f, int I, int s, int t,
                                                             int t_prime, const float* __restrict__ dmap, int ndmap,
                                                             int col, Radius stencil_radius, float dX) {
    const float acc = velocity_side_taps(f, I, s, dmap, ndmap, col, stencil_radius);
    const float cross = cross_term_3d(f, I + s, I, t, t_prime);
    return div_rn(fma_rn(cross, cross_coefficient(dmap, ndmap, col), acc), dX);
}

// Velocity-to-pressure derivative: D = fma(cross, cc, acc) / dX with the pair (I1, I1 - s).
template <typename Radius>
__device__ __forceinline__ float pressure_side_derivative_3d(const float* __restrict__ f, int I1, int s, int t,
                                                             int t_prime, const float* __restrict__ dmap, int ndmap,
                                                             int col, Radius stencil_radius, float dX) {
    const float acc = pressure_side_taps(f, I1, s, dmap, ndmap, col, stencil_radius);
    const float cross = cross_term_3d(f, I1, I1 - s, t, t_prime);
    return div_rn(fma_rn(cross, cross_coefficient(dmap, ndmap, col), acc), dX);
}

template <typename Radius>
__device__ __forceinline__ float velocity_side_derivative_2d(const float* __restrict__ f, int I, int s, int t,
                                                             const float* __restrict__ dmap, int ndmap, int col,
                                                             Radius stencil_radius, float dX) {
    const float acc = velocity_side_taps(f, I, s, dmap, ndmap, col, stencil_radius);
    const float cross = cross_term_2d(f, I + s, I, t);
    return div_rn(fma_rn(cross, cross_coefficient(dmap, ndmap, col), acc), dX);
}

template <typename Radius>
__device__ __forceinline__ float pressure_side_derivative_2d(const float* __restrict__ f, int I1, int s, int t,
                                                             const float* __restrict__ dmap, int ndmap, int col,
                                                             Radius stencil_radius, float dX) {
    const float acc = pressure_side_taps(f, I1, s, dmap, ndmap, col, stencil_radius);
    const float cross = cross_term_2d(f, I1, I1 - s, t);
    return div_rn(fma_rn(cross, cross_coefficient(dmap, ndmap, col), acc), dX);
}

// r = (dT / rho) / fma(p, 1/K, 1), with the pressure p of level 0.
__device__ __forceinline__ float velocity_factor(float dT, float rho, float p, float K) {
    return div_rn(div_rn(dT, rho), fma_rn(p, rcp_rn(K), 1.0f));
}

// g = fma((1 - 2 beta) * (1/K), p, 1), with 2 beta formed exactly as beta + beta and the pressure p
// of level 0.
__device__ __forceinline__ float nonlinear_factor(float beta, float K, float p) {
    return fma_rn(mul_rn(sub_rn(1.0f, add_rn(beta, beta)), rcp_rn(K)), p, 1.0f);
}

// psi_new = fma(psi_old, bpml, apml * D): the product with the derivative is rounded first, the one
// with the previous value is the fused one.
__device__ __forceinline__ float advance_memory_variable(float psi_old, float bpml, float apml, float D) {
    return fma_rn(psi_old, bpml, mul_rn(apml, D));
}

// A cell's factors of the two relaxation mechanisms (apml and bpml of mechanism 1, then 2).
struct RelaxationFactors {
    float apml_1;
    float bpml_1;
    float apml_2;
    float bpml_2;
};

__device__ __forceinline__ RelaxationFactors relaxation_factors(const float* __restrict__ apml_1,
                                                                const float* __restrict__ bpml_1,
                                                                const float* __restrict__ apml_2,
                                                                const float* __restrict__ bpml_2, int I) {
    RelaxationFactors factors;
    factors.apml_1 = apml_1[I];
    factors.bpml_1 = bpml_1[I];
    factors.apml_2 = apml_2[I];
    factors.bpml_2 = bpml_2[I];
    return factors;
}

// The new memory variables of one axis, each from its own level-0 value.
struct MemoryVariables {
    float mechanism_1;
    float mechanism_2;
};

// psi_k[I1] = fma(psi_k[I], bpml_k, apml_k * D) for mechanism 1, then 2; the new values are
// returned for the field update, which adds them.
__device__ __forceinline__ MemoryVariables advance_memory_variables(float* __restrict__ psi_1,
                                                                    float* __restrict__ psi_2, int I, int I1,
                                                                    RelaxationFactors factors, float D) {
    MemoryVariables next;
    next.mechanism_1 = advance_memory_variable(psi_1[I], factors.bpml_1, factors.apml_1, D);
    next.mechanism_2 = advance_memory_variable(psi_2[I], factors.bpml_2, factors.apml_2, D);
    psi_1[I1] = next.mechanism_1;
    psi_2[I1] = next.mechanism_2;
    return next;
}
