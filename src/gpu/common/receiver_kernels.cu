#include "gpu/common/receiver_kernels.h"

namespace {

__device__ __forceinline__ int thread_index() {
    return static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
}

}  // namespace

// plane = xr + offset; valid when output_domain_start <= x < output_domain_end,
// 0 <= plane < gpu_domain_local_nx, margin <= y < nY - margin and margin <= z < nZ - margin.
// k = ((plane + gpu_domain_local_nx) * nY + y) * nZ + z; receiver_values[i] = p[k]; receiver_index[i] = k
__global__ void compute_genout_frame_multi(int* receiver_index, float* receiver_values, const float* p,
                                           const int* receiver_list, int n, int gpu_domain_local_nx, int nY, int nZ,
                                           int output_domain_start, int output_domain_end, int margin, int offset) {
    const int i = thread_index();
    if (i >= n) {
        return;
    }
    const int xr = receiver_list[4 * i];
    const int y = receiver_list[4 * i + 1];
    const int z = receiver_list[4 * i + 2];
    const int x = receiver_list[4 * i + 3];
    const int plane = xr + offset;
    const bool valid = x >= output_domain_start && x < output_domain_end && plane >= 0 &&
                       plane < gpu_domain_local_nx && y >= margin && y < nY - margin && z >= margin &&
                       z < nZ - margin;
    if (!valid) {
        receiver_values[i] = 0.0f;
        receiver_index[i] = invalid_receiver_index;
        return;
    }
    const int k = ((plane + gpu_domain_local_nx) * nY + y) * nZ + z;
    receiver_values[i] = p[k];
    receiver_index[i] = k;
}

namespace kernels_2d {

// plane = xr + offset; valid when output_domain_start <= x < output_domain_end,
// 0 <= plane < gpu_domain_local_nx and margin <= y < nY - margin.
// k = (plane + gpu_domain_local_nx) * nY + y; receiver_values[i] = p[k]; receiver_index[i] = k
__global__ void compute_genout_frame_multi(int* receiver_index, float* receiver_values, const float* p,
                                           const int* receiver_list, int n, int gpu_domain_local_nx, int nY,
                                           int output_domain_start, int output_domain_end, int margin, int offset) {
    const int i = thread_index();
    if (i >= n) {
        return;
    }
    const int xr = receiver_list[3 * i];
    const int y = receiver_list[3 * i + 1];
    const int x = receiver_list[3 * i + 2];
    const int plane = xr + offset;
    const bool valid = x >= output_domain_start && x < output_domain_end && plane >= 0 &&
                       plane < gpu_domain_local_nx && y >= margin && y < nY - margin;
    if (!valid) {
        receiver_values[i] = 0.0f;
        receiver_index[i] = invalid_receiver_index;
        return;
    }
    const int k = (plane + gpu_domain_local_nx) * nY + y;
    receiver_values[i] = p[k];
    receiver_index[i] = k;
}

}  // namespace kernels_2d

__global__ void extract_pressure_values(const int* receiver_index, float* receiver_values, const float* p, int n) {
    const int i = thread_index();
    if (i >= n) {
        return;
    }
    const int k = receiver_index[i];
    receiver_values[i] = k == invalid_receiver_index ? 0.0f : p[k];
}

__global__ void proceed_time(float* __restrict__ dst, const float* __restrict__ src, int n) {
    for_each_index(n, [&](int i) { dst[i] = src[i]; });
}
