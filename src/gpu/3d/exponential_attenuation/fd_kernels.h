// Update kernels of the 3D exponential-attenuation program: one time step of velocity (`fd_u`)
// and pressure (`fd_p`) over one X region of one GPU's slab, every new value multiplied by its
// cell's damping factor a_exp. Launched with cell_grid_3d(x_end - x_begin, nY, nZ) and
// cell_block() (any grid covers the region: see for_each_cell_3d); each cell's work writes level 1
// of that cell only.
#pragma once

#include "gpu/common/cuda_platform.h"

// Reads p, u, v, w at level 0; writes level 1 of u, v, w.
__global__ void fd_u(const float* __restrict__ rho, const float* __restrict__ K, const float* __restrict__ dmap,
                     const int* __restrict__ dcmap, const float* __restrict__ a_exp, const float* __restrict__ p,
                     float* __restrict__ u, float* __restrict__ v, float* __restrict__ w, int stencil_radius,
                     int gpu_domain_local_nx, int nX, int nY, int nZ, float dX, float dT, int ndmap, int x_begin,
                     int x_end, int x_offset);

// Reads u, v, w at level 1 and p at level 0; writes level 1 of p.
__global__ void fd_p(const float* __restrict__ K, const float* __restrict__ beta, const float* __restrict__ dmap,
                     const int* __restrict__ dcmap, const float* __restrict__ a_exp, float* __restrict__ p,
                     const float* __restrict__ u, const float* __restrict__ v, const float* __restrict__ w,
                     int stencil_radius, int gpu_domain_local_nx, int nX, int nY, int nZ, float dX, float dT,
                     int ndmap, int x_begin, int x_end, int x_offset);
