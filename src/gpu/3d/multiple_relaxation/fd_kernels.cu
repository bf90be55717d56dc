#include "gpu/3d/multiple_relaxation/fd_kernels.h"

#include "gpu/3d/multiple_relaxation/fd_cells.h"

__global__ void fd_u(const float* __restrict__ rho, const float* __restrict__ K, const float* __restrict__ dmap,
                     const int* __restrict__ dcmap, const float* __restrict__ kappax,
                     const float* __restrict__ apmlx1, const float* __restrict__ bpmlx1,
                     const float* __restrict__ apmlx2, const float* __restrict__ bpmlx2, const float* __restrict__ p,
                     float* __restrict__ u, float* __restrict__ v, float* __restrict__ w,
                     float* __restrict__ psi_grad1_x, float* __restrict__ psi_grad1_y, float* __restrict__ psi_grad1_z,
                     float* __restrict__ psi_grad2_x, float* __restrict__ psi_grad2_y, float* __restrict__ psi_grad2_z,
                     int stencil_radius, int gpu_domain_local_nx, int nX, int nY, int nZ, float dX, float dT,
                     int ndmap, int x_begin, int x_end, int x_offset) {
    (void)nX;
    for_each_cell_3d(CellRange3d{x_begin, x_end, stencil_radius, nY, nZ}, [&](Cell3d cell, auto radius) {
        fd_u_cell(cell, radius, rho, K, dmap, dcmap, kappax, apmlx1, bpmlx1, apmlx2, bpmlx2, p, u, v, w, psi_grad1_x,
                  psi_grad1_y, psi_grad1_z, psi_grad2_x, psi_grad2_y, psi_grad2_z, gpu_domain_local_nx, nY, nZ, dX, dT,
                  ndmap, x_offset);
    });
}

__global__ void fd_p(const float* __restrict__ K, const float* __restrict__ beta, const float* __restrict__ dmap,
                     const int* __restrict__ dcmap, const float* __restrict__ kappau,
                     const float* __restrict__ apmlu1, const float* __restrict__ bpmlu1,
                     const float* __restrict__ apmlu2, const float* __restrict__ bpmlu2, float* __restrict__ p,
                     const float* __restrict__ u, const float* __restrict__ v, const float* __restrict__ w,
                     float* __restrict__ psi_div1_x, float* __restrict__ psi_div1_y, float* __restrict__ psi_div1_z,
                     float* __restrict__ psi_div2_x, float* __restrict__ psi_div2_y, float* __restrict__ psi_div2_z,
                     int stencil_radius, int gpu_domain_local_nx, int nX, int nY, int nZ, float dX, float dT,
                     int ndmap, int x_begin, int x_end, int x_offset) {
    (void)nX;
    for_each_cell_3d(CellRange3d{x_begin, x_end, stencil_radius, nY, nZ}, [&](Cell3d cell, auto radius) {
        fd_p_cell(cell, radius, K, beta, dmap, dcmap, kappau, apmlu1, bpmlu1, apmlu2, bpmlu2, p, u, v, w, psi_div1_x,
                  psi_div1_y, psi_div1_z, psi_div2_x, psi_div2_y, psi_div2_z, gpu_domain_local_nx, nY, nZ, dX, dT,
                  ndmap, x_offset);
    });
}
