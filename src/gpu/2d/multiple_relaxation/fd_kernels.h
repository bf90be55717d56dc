// Update kernels of the 2D relaxation program: one time step of velocity (`fd_u`) and pressure
// (`fd_p`) over one X region of one GPU's slab, with two relaxation mechanisms carried by memory
// variables. Launched with cell_grid_2d(x_end - x_begin, nY) and cell_block() (any grid covers
// the region: see for_each_cell_2d); each cell's work writes level 1 of that cell only. Slab
// [gpu_domain_local_nx][nY], Y fastest.
#pragma once

#include "gpu/common/cuda_platform.h"

// Reads p, u, w and psi_grad* at level 0; writes level 1 of u, w and of psi_grad*.
__global__ void fd_u(const float* __restrict__ rho, const float* __restrict__ K, const float* __restrict__ dmap,
                     const int* __restrict__ dcmap, const float* __restrict__ kappax,
                     const float* __restrict__ apmlx1, const float* __restrict__ bpmlx1,
                     const float* __restrict__ apmlx2, const float* __restrict__ bpmlx2, const float* __restrict__ p,
                     float* __restrict__ u, float* __restrict__ w, float* __restrict__ psi_grad1_x,
                     float* __restrict__ psi_grad1_y, float* __restrict__ psi_grad2_x, float* __restrict__ psi_grad2_y,
                     int stencil_radius, int gpu_domain_local_nx, int nX, int nY, float dX, float dT, int ndmap,
                     int x_begin, int x_end, int x_offset);

// Reads u, w at level 1 and p, psi_div* at level 0; writes level 1 of p and of psi_div*.
__global__ void fd_p(const float* __restrict__ K, const float* __restrict__ beta, const float* __restrict__ dmap,
                     const int* __restrict__ dcmap, const float* __restrict__ kappau,
                     const float* __restrict__ apmlu1, const float* __restrict__ bpmlu1,
                     const float* __restrict__ apmlu2, const float* __restrict__ bpmlu2, float* __restrict__ p,
                     const float* __restrict__ u, const float* __restrict__ w, float* __restrict__ psi_div1_x,
                     float* __restrict__ psi_div1_y, float* __restrict__ psi_div2_x, float* __restrict__ psi_div2_y,
                     int stencil_radius, int gpu_domain_local_nx, int nX, int nY, float dX, float dT, int ndmap,
                     int x_begin, int x_end, int x_offset);
