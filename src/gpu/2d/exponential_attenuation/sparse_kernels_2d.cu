#include "gpu/2d/exponential_attenuation/sparse_kernels_2d.h"

#include <cstdint>

namespace {

__device__ __forceinline__ void extract_sparse_point_2d(int a, int b, float* sparse_frame_local, const float* p, int ny,
                                                        int x_first, int x_step, int y_step, int y_first, int x_level,
                                                        int nY) {
    const int source = (a * x_step + x_first + x_level) * nY + b * y_step + y_first;
    sparse_frame_local[static_cast<std::int64_t>(a) * ny + b] = p[static_cast<std::int64_t>(source)];
}

}  // namespace

__global__ void extract_sparse_frame_2d(float* sparse_frame_local, const float* p, int nx, int ny, int x_first,
                                        int x_step, int y_step, int y_first, int x_level, int nY) {
    const int a = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int b = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    if (b >= ny || a >= nx)
        return;
    extract_sparse_point_2d(a, b, sparse_frame_local, p, ny, x_first, x_step, y_step, y_first, x_level, nY);
}
