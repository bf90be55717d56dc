#include "gpu/3d/exponential_attenuation/fd_kernels.h"

#include "gpu/common/fd_stencil.h"
#include "gpu/common/float_ops.h"

namespace {

// Dx, Dy, Dz: velocity-side derivatives of p (level 0).
// r = (dT / rho[I]) / fma(p[I], 1/K[I], 1)
// u[I1] = fma(r, -Dx, u[I]) * a_exp[I], and likewise v with Dy, w with Dz.
__device__ __forceinline__ void update_velocity_cell(Cell3d cell, const float* rho, const float* K, const float* dmap,
                                                     const int* dcmap, const float* a_exp, const float* p, float* u,
                                                     float* v, float* w, int stencil_radius, int gpu_domain_local_nx,
                                                     int nY, int nZ, float dX, float dT, int ndmap, int x_begin,
                                                     int x_end, int x_offset) {
    if (!is_active_cell_3d(cell, x_begin, x_end, stencil_radius, nY, nZ))
        return;
    const SlabCell3d at = locate_cell_3d(cell, x_offset, gpu_domain_local_nx, nY, nZ, dcmap);
    const int I = at.I;
    const int I1 = at.I1;
    const float Dx = velocity_side_derivative_3d(p, I, at.s_x, at.s_y, at.s_z, dmap, ndmap, at.col, stencil_radius, dX);
    const float Dy = velocity_side_derivative_3d(p, I, at.s_y, at.s_x, at.s_z, dmap, ndmap, at.col, stencil_radius, dX);
    const float Dz = velocity_side_derivative_3d(p, I, at.s_z, at.s_x, at.s_y, dmap, ndmap, at.col, stencil_radius, dX);
    const float r = velocity_factor(dT, rho[I], p[I], K[I]);
    const float damping = a_exp[I];
    u[I1] = mul_rn(fma_rn(r, -Dx, u[I]), damping);
    v[I1] = mul_rn(fma_rn(r, -Dy, v[I]), damping);
    w[I1] = mul_rn(fma_rn(r, -Dz, w[I]), damping);
}

// Dx from u, Dy from v, Dz from w: pressure-side derivatives (level 1).
// S = (Dx + Dy) + Dz
// g = fma((1 - 2 beta[I]) * (1/K[I]), p[I], 1)
// p[I1] = fma(-((K[I] * dT) * S), g, p[I]) * a_exp[I]
__device__ __forceinline__ void update_pressure_cell(Cell3d cell, const float* K, const float* beta,
                                                     const float* dmap, const int* dcmap, const float* a_exp, float* p,
                                                     const float* u, const float* v, const float* w,
                                                     int stencil_radius, int gpu_domain_local_nx, int nY, int nZ,
                                                     float dX, float dT, int ndmap, int x_begin, int x_end,
                                                     int x_offset) {
    if (!is_active_cell_3d(cell, x_begin, x_end, stencil_radius, nY, nZ))
        return;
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

__global__ void fd_u(const float* rho, const float* K, const float* dmap, const int* dcmap, const float* a_exp,
                     const float* p, float* u, float* v, float* w, int stencil_radius, int gpu_domain_local_nx,
                     int nX, int nY, int nZ, float dX, float dT, int ndmap, int x_begin, int x_end, int x_offset) {
    (void)nX;
    update_velocity_cell(thread_cell_3d(), rho, K, dmap, dcmap, a_exp, p, u, v, w, stencil_radius,
                         gpu_domain_local_nx, nY, nZ, dX, dT, ndmap, x_begin, x_end, x_offset);
}

__global__ void fd_p(const float* K, const float* beta, const float* dmap, const int* dcmap, const float* a_exp,
                     float* p, const float* u, const float* v, const float* w, int stencil_radius,
                     int gpu_domain_local_nx, int nX, int nY, int nZ, float dX, float dT, int ndmap, int x_begin,
                     int x_end, int x_offset) {
    (void)nX;
    update_pressure_cell(thread_cell_3d(), K, beta, dmap, dcmap, a_exp, p, u, v, w, stencil_radius,
                         gpu_domain_local_nx, nY, nZ, dX, dT, ndmap, x_begin, x_end, x_offset);
}
