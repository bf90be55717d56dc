// Update kernels of the 2D relaxation program: one time step of velocity (`fd_u`) and pressure
// (`fd_p`) over one X region of one GPU's slab, with two relaxation mechanisms carried by memory
// variables. Launched on a 2-D grid covering x_end - x_begin threads along X and nY along Y; each
// active thread writes level 1 of its own cell only. Slab [gpu_domain_local_nx][nY], Y fastest.
#pragma once

#include "gpu/common/cuda_platform.h"

// Reads p, u, w and psi_grad* at level 0; writes level 1 of u, w and of psi_grad*.
__global__ void fd_u(const float* rho, const float* K, const float* dmap, const int* dcmap, const float* kappax,
                     const float* apmlx1, const float* bpmlx1, const float* apmlx2, const float* bpmlx2,
                     const float* p, float* u, float* w, float* psi_grad1_x, float* psi_grad1_y, float* psi_grad2_x,
                     float* psi_grad2_y, int stencil_radius, int gpu_domain_local_nx, int nX, int nY, float dX,
                     float dT, int ndmap, int x_begin, int x_end, int x_offset);

// Reads u, w at level 1 and p, psi_div* at level 0; writes level 1 of p and of psi_div*.
__global__ void fd_p(const float* K, const float* beta, const float* dmap, const int* dcmap, const float* kappau,
                     const float* apmlu1, const float* bpmlu1, const float* apmlu2, const float* bpmlu2, float* p,
                     const float* u, const float* w, float* psi_div1_x, float* psi_div1_y, float* psi_div2_x,
                     float* psi_div2_y, int stencil_radius, int gpu_domain_local_nx, int nX, int nY, float dX,
                     float dT, int ndmap, int x_begin, int x_end, int x_offset);
