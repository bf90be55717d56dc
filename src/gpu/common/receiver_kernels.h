// Receiver sampling at the output steps and the end-of-step time-level copy. Launched 1-D, one
// thread per receiver or per copied value.
//
// receiver_list: int32 rows (x - output_domain_start, y, z, x) per receiver the GPU keeps; in 2D
//   rows (x - output_domain_start, y, x).
// receiver_index: int32 per receiver, the level-1 index of its cell in p, or
//   invalid_receiver_index for a receiver found invalid at the first output step.
// receiver_values: float per receiver, the samples of the current output step.
#pragma once

#include "gpu/common/cuda_platform.h"

// Never a cell index: marks a receiver that reads 0 at every output step.
constexpr int invalid_receiver_index = -1;

// First output step: decides each receiver's validity once, records its level-1 index and samples
// level 1 of p there (0 for an invalid receiver).
__global__ void compute_genout_frame_multi(int* receiver_index, float* receiver_values, const float* p,
                                           const int* receiver_list, int n, int gpu_domain_local_nx, int nY, int nZ,
                                           int output_domain_start, int output_domain_end, int margin, int offset);

namespace kernels_2d {

// The 2D form, over rows (xr, y, x): valid when output_domain_start <= x < output_domain_end,
// 0 <= plane < gpu_domain_local_nx and margin <= y < nY - margin; k = (plane + gpu_domain_local_nx) * nY + y.
__global__ void compute_genout_frame_multi(int* receiver_index, float* receiver_values, const float* p,
                                           const int* receiver_list, int n, int gpu_domain_local_nx, int nY,
                                           int output_domain_start, int output_domain_end, int margin, int offset);

}  // namespace kernels_2d

// Every later output step, 2D and 3D: receiver_values[i] = p[receiver_index[i]], 0 for an invalid receiver.
__global__ void extract_pressure_values(const int* receiver_index, float* receiver_values, const float* p, int n);

// dst[i] = src[i]; called with (base, base + level_size, level_size) to copy level 1 over level 0.
__global__ void proceed_time(float* __restrict__ dst, const float* __restrict__ src, int n);
