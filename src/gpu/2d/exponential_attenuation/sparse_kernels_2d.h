// Gathering one GPU's share of the 2D sparse output grid from level 1 of its pressure array.
// Launched on a 2-D grid of (8, 32) blocks, threadIdx.x along X.
#pragma once

#include "gpu/common/cuda_platform.h"

// sparse_frame_local[a * ny + b] = p[(a * x_step + x_first + x_level) * nY + b * y_step + y_first]
// for 0 <= a < nx, 0 <= b < ny; x_level = gpu_domain_local_nx puts the read in level 1.
__global__ void extract_sparse_frame_2d(float* sparse_frame_local, const float* p, int nx, int ny, int x_first,
                                        int x_step, int y_step, int y_first, int x_level, int nY);
