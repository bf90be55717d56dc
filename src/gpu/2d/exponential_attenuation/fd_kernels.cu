#include "gpu/2d/exponential_attenuation/fd_kernels.h"

#include "gpu/common/fd_stencil.h"
#include "gpu/common/float_ops.h"

namespace {

// Dx, Dy: velocity-side derivatives of p (level 0).
// r = (dT / rho[I]) / fma(p[I], 1/K[I], 1)
// u[I1] = fma(r, -Dx, u[I]);  w[I1] = fma(r, -Dy, w[I])
// u[I1] = u[I1] * a_exp[I];   w[I1] = w[I1] * a_exp[I]
__device__ __forceinline__ void update_velocity_cell(SlabCell2d at, const float* rho, const float* K,
                                                     const float* dmap, const float* a_exp, const float* p, float* u,
                                                     float* w, int stencil_radius, float dX, float dT, int ndmap) {
    const int I = at.I;
    const int I1 = at.I1;
    const float Dx = velocity_side_derivative_2d(p, I, at.s_x, at.s_y, dmap, ndmap, at.col, stencil_radius, dX);
    const float Dy = velocity_side_derivative_2d(p, I, at.s_y, at.s_x, dmap, ndmap, at.col, stencil_radius, dX);
    const float r = velocity_factor(dT, rho[I], p[I], K[I]);
    u[I1] = fma_rn(r, -Dx, u[I]);
    w[I1] = fma_rn(r, -Dy, w[I]);
    // The damping scales the stored, already rounded update: two roundings, never one fused.
    const float damping = a_exp[I];
    u[I1] = mul_rn(u[I1], damping);
    w[I1] = mul_rn(w[I1], damping);
}

// Dx from u, Dy from w: pressure-side derivatives (level 1).
// g = fma((1 - 2 beta[I]) * (1/K[I]), p[I], 1)
// p[I1] = fma(-((K[I] * dT) * (Dx + Dy)), g, p[I]) * a_exp[I]
__device__ __forceinline__ void update_pressure_cell(SlabCell2d at, const float* K, const float* beta,
                                                     const float* dmap, const float* a_exp, float* p, const float* u,
                                                     const float* w, int stencil_radius, float dX, float dT,
                                                     int ndmap) {
    const int I = at.I;
    const int I1 = at.I1;
    const float Dx = pressure_side_derivative_2d(u, I1, at.s_x, at.s_y, dmap, ndmap, at.col, stencil_radius, dX);
    const float Dy = pressure_side_derivative_2d(w, I1, at.s_y, at.s_x, dmap, ndmap, at.col, stencil_radius, dX);
    const float K_cell = K[I];
    const float p_old = p[I];
    const float g = nonlinear_factor(beta[I], K_cell, p_old);
    p[I1] = fma_rn(-mul_rn(mul_rn(K_cell, dT), add_rn(Dx, Dy)), g, p_old);
    p[I1] = mul_rn(p[I1], a_exp[I]);
}

}  // namespace

__global__ void fd_u(const float* rho, const float* K, const float* dmap, const int* dcmap, const float* a_exp,
                     const float* p, float* u, float* w, int stencil_radius, int gpu_domain_local_nx, int nX, int nY,
                     float dX, float dT, int ndmap, int x_begin, int x_end, int x_offset) {
    (void)nX;
    const Cell2d cell = thread_cell_2d();
    if (!is_active_cell_2d(cell, x_begin, x_end, stencil_radius, nY))
        return;
    update_velocity_cell(locate_cell_2d(cell, x_offset, gpu_domain_local_nx, nY, dcmap), rho, K, dmap, a_exp, p, u, w,
                         stencil_radius, dX, dT, ndmap);
}

__global__ void fd_p(const float* K, const float* beta, const float* dmap, const int* dcmap, const float* a_exp,
                     float* p, const float* u, const float* w, int stencil_radius, int gpu_domain_local_nx, int nX,
                     int nY, float dX, float dT, int ndmap, int x_begin, int x_end, int x_offset) {
    (void)nX;
    const Cell2d cell = thread_cell_2d();
    if (!is_active_cell_2d(cell, x_begin, x_end, stencil_radius, nY))
        return;
    update_pressure_cell(locate_cell_2d(cell, x_offset, gpu_domain_local_nx, nY, dcmap), K, beta, dmap, a_exp, p, u, w,
                         stencil_radius, dX, dT, ndmap);
}
