#include "gpu/3d/exponential_attenuation/fd_kernels.h"

#include "gpu/common/fd_stencil.h"
#include "gpu/common/float_ops.h"

namespace {

// Dx, Dy, Dz: velocity-side derivatives of p (level 0).
// r = (dT / rho[I]) / fma(p[I], 1/K[I], 1)
// u[I1] = fma(r, -Dx, u[I]) * a_exp[I], and likewise v with Dy, w with Dz.
template <typename Radius>
__device__ __forceinline__ void fd_u_cell(Cell3d cell, Radius stencil_radius, const float* __restrict__ rho,
                                          const float* __restrict__ K, const float* __restrict__ dmap,
                                          const int* __restrict__ dcmap, const float* __restrict__ a_exp,
                                          const float* __restrict__ p, float* __restrict__ u, float* __restrict__ v,
                                          float* __restrict__ w, int gpu_domain_local_nx, int nY, int nZ, float dX,
                                          float dT, int ndmap, int x_offset) {
    const SlabCell3d at = locate_cell_3d(cell, x_offset, gpu_domain_local_nx, nY, nZ, dcmap);
    const int I = at.I;
    const int I1 = at.I1;
    const float Dx = velocity_side_derivative_3d(p, I, at.s_x, at.s_y, at.s_z, dmap, ndmap, at.col, stencil_radius, dX);
    const float Dy = velocity_side_derivative_3d(p, I, at.s_y, at.s_x, at.s_z, dmap, ndmap, at.col, stencil_radius, dX);
    const float Dz = velocity_side_derivative_3d(p, I, at.s_z, at.s_x, at.s_y, dmap, ndmap, at.col, stencil_radius, dX);
    const float r = velocity_factor(dT, rho[I], p[I], K[I]);
    // The damping scales the rounded update: two roundings, never one fused.
    const float damping = a_exp[I];
    u[I1] = mul_rn(fma_rn(r, -Dx, u[I]), damping);
    v[I1] = mul_rn(fma_rn(r, -Dy, v[I]), damping);
    w[I1] = mul_rn(fma_rn(r, -Dz, w[I]), damping);
}

// Dx from u, Dy from v, Dz from w: pressure-side derivatives (level 1).
// S = (Dx + Dy) + Dz
// g = fma((1 - 2 beta[I]) * (1/K[I]), p[I], 1)
// p[I1] = fma(-((K[I] * dT) * S), g, p[I]) * a_exp[I]
template <typename Radius>
__device__ __forceinline__ void fd_p_cell(Cell3d cell, Radius stencil_radius, const float* __restrict__ K,
                                          const float* __restrict__ beta, const float* __restrict__ dmap,
                                          const int* __restrict__ dcmap, const float* __restrict__ a_exp,
                                          float* __restrict__ p, const float* __restrict__ u,
                                          const float* __restrict__ v, const float* __restrict__ w,
                                          int gpu_domain_local_nx, int nY, int nZ, float dX, float dT, int ndmap,
                                          int x_offset) {
    const SlabCell3d at = locate_cell_3d(cell, x_offset, gpu_domain_local_nx, nY, nZ, dcmap);
    const int I = at.I;
    const int I1 = at.I1;
    const float Dx = pressure_side_derivative_3d(u, I1, at.s_x, at.s_y, at.s_z, dmap, ndmap, at.col, stencil_radius, dX);
    const float Dy = pressure_side_derivative_3d(v, I1, at.s_y, at.s_x, at.s_z, dmap, ndmap, at.col, stencil_radius, dX);
    const float Dz = pressure_side_derivative_3d(w, I1, at.s_z, at.s_x, at.s_y, dmap, ndmap, at.col, stencil_radius, dX);
    const float S = add_rn(add_rn(Dx, Dy), Dz);
    const float K_cell = K[I];
    const float p_old = p[I];
    const float g = nonlinear_factor(beta[I], K_cell, p_old);
    p[I1] = mul_rn(fma_rn(-mul_rn(mul_rn(K_cell, dT), S), g, p_old), a_exp[I]);
}

}  // namespace

__global__ void fd_u(const float* __restrict__ rho, const float* __restrict__ K, const float* __restrict__ dmap,
                     const int* __restrict__ dcmap, const float* __restrict__ a_exp, const float* __restrict__ p,
                     float* __restrict__ u, float* __restrict__ v, float* __restrict__ w, int stencil_radius,
                     int gpu_domain_local_nx, int nX, int nY, int nZ, float dX, float dT, int ndmap, int x_begin,
                     int x_end, int x_offset) {
    (void)nX;
    for_each_cell_3d(CellRange3d{x_begin, x_end, stencil_radius, nY, nZ}, [&](Cell3d cell, auto radius) {
        fd_u_cell(cell, radius, rho, K, dmap, dcmap, a_exp, p, u, v, w, gpu_domain_local_nx, nY, nZ, dX, dT, ndmap,
                  x_offset);
    });
}

__global__ void fd_p(const float* __restrict__ K, const float* __restrict__ beta, const float* __restrict__ dmap,
                     const int* __restrict__ dcmap, const float* __restrict__ a_exp, float* __restrict__ p,
                     const float* __restrict__ u, const float* __restrict__ v, const float* __restrict__ w,
                     int stencil_radius, int gpu_domain_local_nx, int nX, int nY, int nZ, float dX, float dT,
                     int ndmap, int x_begin, int x_end, int x_offset) {
    (void)nX;
    for_each_cell_3d(CellRange3d{x_begin, x_end, stencil_radius, nY, nZ}, [&](Cell3d cell, auto radius) {
        fd_p_cell(cell, radius, K, beta, dmap, dcmap, a_exp, p, u, v, w, gpu_domain_local_nx, nY, nZ, dX, dT, ndmap,
                  x_offset);
    });
}
