// The per-cell work of the 3D relaxation program's update kernels: fd_u_cell and fd_p_cell
// advance one active cell (for_each_cell_3d hands them out). fd_kernels.cu wraps each in its
// kernel; the CPU benchmark holds the kernels against a plain loop over the same functions.
#pragma once

#include "gpu/common/cuda_platform.h"
#include "gpu/common/fd_stencil.h"
#include "gpu/common/float_ops.h"

// Dx, Dy, Dz: velocity-side derivatives of p (level 0).
// psi_grad1_d[I1] = fma(psi_grad1_d[I], bpmlx1[I], apmlx1[I] * Dd)
// psi_grad2_d[I1] = fma(psi_grad2_d[I], bpmlx2[I], apmlx2[I] * Dd)    for d = x, y, z in this order
// r = (dT / rho[I]) / fma(p[I], 1/K[I], 1)
// u[I1] = fma((psi_grad1_x[I1] + Dx / kappax[I]) + psi_grad2_x[I1], -r, u[I]), and likewise v, w.
template <typename Radius>
__device__ __forceinline__ void fd_u_cell(Cell3d cell, Radius stencil_radius, const float* __restrict__ rho,
                                          const float* __restrict__ K, const float* __restrict__ dmap,
                                          const int* __restrict__ dcmap, const float* __restrict__ kappax,
                                          const float* __restrict__ apmlx1, const float* __restrict__ bpmlx1,
                                          const float* __restrict__ apmlx2, const float* __restrict__ bpmlx2,
                                          const float* __restrict__ p, float* __restrict__ u, float* __restrict__ v,
                                          float* __restrict__ w, float* __restrict__ psi_grad1_x,
                                          float* __restrict__ psi_grad1_y, float* __restrict__ psi_grad1_z,
                                          float* __restrict__ psi_grad2_x, float* __restrict__ psi_grad2_y,
                                          float* __restrict__ psi_grad2_z, int gpu_domain_local_nx, int nY, int nZ,
                                          float dX, float dT, int ndmap, int x_offset) {
    const SlabCell3d at = locate_cell_3d(cell, x_offset, gpu_domain_local_nx, nY, nZ, dcmap);
    const int I = at.I;
    const int I1 = at.I1;

    const float Dx = velocity_side_derivative_3d(p, I, at.s_x, at.s_y, at.s_z, dmap, ndmap, at.col, stencil_radius, dX);
    const float Dy = velocity_side_derivative_3d(p, I, at.s_y, at.s_x, at.s_z, dmap, ndmap, at.col, stencil_radius, dX);
    const float Dz = velocity_side_derivative_3d(p, I, at.s_z, at.s_x, at.s_y, dmap, ndmap, at.col, stencil_radius, dX);

    const RelaxationFactors factors = relaxation_factors(apmlx1, bpmlx1, apmlx2, bpmlx2, I);
    const MemoryVariables psi_x = advance_memory_variables(psi_grad1_x, psi_grad2_x, I, I1, factors, Dx);
    const MemoryVariables psi_y = advance_memory_variables(psi_grad1_y, psi_grad2_y, I, I1, factors, Dy);
    const MemoryVariables psi_z = advance_memory_variables(psi_grad1_z, psi_grad2_z, I, I1, factors, Dz);

    const float r = velocity_factor(dT, rho[I], p[I], K[I]);
    const float minus_r = -r;
    const float kappa = kappax[I];
    u[I1] = fma_rn(add_rn(add_rn(psi_x.mechanism_1, div_rn(Dx, kappa)), psi_x.mechanism_2), minus_r, u[I]);
    v[I1] = fma_rn(add_rn(add_rn(psi_y.mechanism_1, div_rn(Dy, kappa)), psi_y.mechanism_2), minus_r, v[I]);
    w[I1] = fma_rn(add_rn(add_rn(psi_z.mechanism_1, div_rn(Dz, kappa)), psi_z.mechanism_2), minus_r, w[I]);
}

// Dx from u, Dy from v, Dz from w: pressure-side derivatives (level 1).
// psi_div1_d[I1] = fma(psi_div1_d[I], bpmlu1[I], apmlu1[I] * Dd)
// psi_div2_d[I1] = fma(psi_div2_d[I], bpmlu2[I], apmlu2[I] * Dd)      for d = x, y, z in this order
// S = (((((((Dx / kappau[I] + Dy / kappau[I]) + Dz / kappau[I]) + psi_div1_x[I1]) + psi_div2_x[I1])
//       + psi_div1_y[I1]) + psi_div2_y[I1]) + psi_div1_z[I1]) + psi_div2_z[I1]
// g = fma((1 - 2 beta[I]) * (1/K[I]), p[I], 1)
// p[I1] = fma(-(S * (K[I] * dT)), g, p[I])
template <typename Radius>
__device__ __forceinline__ void fd_p_cell(Cell3d cell, Radius stencil_radius, const float* __restrict__ K,
                                          const float* __restrict__ beta, const float* __restrict__ dmap,
                                          const int* __restrict__ dcmap, const float* __restrict__ kappau,
                                          const float* __restrict__ apmlu1, const float* __restrict__ bpmlu1,
                                          const float* __restrict__ apmlu2, const float* __restrict__ bpmlu2,
                                          float* __restrict__ p, const float* __restrict__ u,
                                          const float* __restrict__ v, const float* __restrict__ w,
                                          float* __restrict__ psi_div1_x, float* __restrict__ psi_div1_y,
                                          float* __restrict__ psi_div1_z, float* __restrict__ psi_div2_x,
                                          float* __restrict__ psi_div2_y, float* __restrict__ psi_div2_z,
                                          int gpu_domain_local_nx, int nY, int nZ, float dX, float dT, int ndmap,
                                          int x_offset) {
    const SlabCell3d at = locate_cell_3d(cell, x_offset, gpu_domain_local_nx, nY, nZ, dcmap);
    const int I = at.I;
    const int I1 = at.I1;

    const float Dx =
        pressure_side_derivative_3d(u, I1, at.s_x, at.s_y, at.s_z, dmap, ndmap, at.col, stencil_radius, dX);
    const float Dy =
        pressure_side_derivative_3d(v, I1, at.s_y, at.s_x, at.s_z, dmap, ndmap, at.col, stencil_radius, dX);
    const float Dz =
        pressure_side_derivative_3d(w, I1, at.s_z, at.s_x, at.s_y, dmap, ndmap, at.col, stencil_radius, dX);

    const RelaxationFactors factors = relaxation_factors(apmlu1, bpmlu1, apmlu2, bpmlu2, I);
    const MemoryVariables psi_x = advance_memory_variables(psi_div1_x, psi_div2_x, I, I1, factors, Dx);
    const MemoryVariables psi_y = advance_memory_variables(psi_div1_y, psi_div2_y, I, I1, factors, Dy);
    const MemoryVariables psi_z = advance_memory_variables(psi_div1_z, psi_div2_z, I, I1, factors, Dz);

    const float kappa = kappau[I];
    float S = add_rn(div_rn(Dx, kappa), div_rn(Dy, kappa));
    S = add_rn(S, div_rn(Dz, kappa));
    S = add_rn(S, psi_x.mechanism_1);
    S = add_rn(S, psi_x.mechanism_2);
    S = add_rn(S, psi_y.mechanism_1);
    S = add_rn(S, psi_y.mechanism_2);
    S = add_rn(S, psi_z.mechanism_1);
    S = add_rn(S, psi_z.mechanism_2);

    const float K_cell = K[I];
    const float p_old = p[I];
    const float g = nonlinear_factor(beta[I], K_cell, p_old);
    p[I1] = fma_rn(-mul_rn(S, mul_rn(K_cell, dT)), g, p_old);
}
