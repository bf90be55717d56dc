// Source injection into time level 0 of a two-level field: one thread per listed point, and a
// point is applied only by the launch whose X region [x_begin, x_end) holds its global plane.
// coords: int32 (x, y, z) per point in 3D, (x, y) in 2D, x global. signal: float [n][nTic],
// source-major. values: float [n], this step's sample of each point. Launched 1-D.
// The 2D kernels carry the same names in namespace kernels_2d: the cell of a point is
// (x - gpu_domain_start) * nY + y there, and they take no nZ.
#pragma once

#include "gpu/common/cuda_platform.h"

// field[cell] = signal[i * nTic + t]
__global__ void inject_source(float* field, const int* coords, const float* signal, int n, int t, int nY, int nZ,
                              int nTic, int x_begin, int x_end, int gpu_domain_start, int gpu_domain_local_nx,
                              int halo_width);

// field[cell] = field[cell] + signal[i * nTic + t]
__global__ void inject_source_additive(float* field, const int* coords, const float* signal, int n, int t, int nY,
                                       int nZ, int nTic, int x_begin, int x_end, int gpu_domain_start,
                                       int gpu_domain_local_nx, int halo_width);

// field[cell] = values[i]
__global__ void inject_source_slice(float* field, const int* coords, const float* values, int n, int nY, int nZ,
                                    int x_begin, int x_end, int gpu_domain_start, int gpu_domain_local_nx,
                                    int halo_width);

// field[cell] = field[cell] + values[i]
__global__ void inject_source_additive_slice(float* field, const int* coords, const float* values, int n, int nY,
                                             int nZ, int x_begin, int x_end, int gpu_domain_start,
                                             int gpu_domain_local_nx, int halo_width);

// field[cell] = 0
__global__ void inject_source_zero(float* field, const int* coords, int n, int nY, int nZ, int x_begin, int x_end,
                                   int gpu_domain_start, int gpu_domain_local_nx);

// i * nTic + t in 64 bits: a signal table may hold 2^31 samples and more.
__host__ __device__ __forceinline__ long long signal_sample_index(int i, int nTic, int t) {
    return static_cast<long long>(i) * nTic + t;
}

namespace kernels_2d {

// field[cell] = signal[i * nTic + t]
__global__ void inject_source(float* field, const int* coords, const float* signal, int n, int t, int nY, int nTic,
                              int x_begin, int x_end, int gpu_domain_start, int gpu_domain_local_nx, int halo_width);

// field[cell] = field[cell] + signal[i * nTic + t]
__global__ void inject_source_additive(float* field, const int* coords, const float* signal, int n, int t, int nY,
                                       int nTic, int x_begin, int x_end, int gpu_domain_start,
                                       int gpu_domain_local_nx, int halo_width);

// field[cell] = values[i]
__global__ void inject_source_slice(float* field, const int* coords, const float* values, int n, int nY, int x_begin,
                                    int x_end, int gpu_domain_start, int gpu_domain_local_nx, int halo_width);

// field[cell] = field[cell] + values[i]
__global__ void inject_source_additive_slice(float* field, const int* coords, const float* values, int n, int nY,
                                             int x_begin, int x_end, int gpu_domain_start, int gpu_domain_local_nx,
                                             int halo_width);

// field[cell] = 0
__global__ void inject_source_zero(float* field, const int* coords, int n, int nY, int x_begin, int x_end,
                                   int gpu_domain_start, int gpu_domain_local_nx);

}  // namespace kernels_2d
