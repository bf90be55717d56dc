// Update kernels of the 3D exponential-attenuation program: one time step of velocity (`fd_u`)
// and pressure (`fd_p`) over one X region of one GPU's slab, every new value multiplied by its
// cell's damping factor a_exp. Launched on a 3-D grid covering x_end - x_begin threads along X,
// nY along Y and nZ along Z; each active thread writes level 1 of its own cell only.
#pragma once

#include "gpu/common/cuda_platform.h"

// Reads p, u, v, w at level 0; writes level 1 of u, v, w.
__global__ void fd_u(const float* rho, const float* K, const float* dmap, const int* dcmap, const float* a_exp,
                     const float* p, float* u, float* v, float* w, int stencil_radius, int gpu_domain_local_nx,
                     int nX, int nY, int nZ, float dX, float dT, int ndmap, int x_begin, int x_end, int x_offset);

// Reads u, v, w at level 1 and p at level 0; writes level 1 of p.
__global__ void fd_p(const float* K, const float* beta, const float* dmap, const int* dcmap, const float* a_exp,
                     float* p, const float* u, const float* v, const float* w, int stencil_radius,
                     int gpu_domain_local_nx, int nX, int nY, int nZ, float dX, float dT, int ndmap, int x_begin,
                     int x_end, int x_offset);
