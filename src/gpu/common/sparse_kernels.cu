#include "gpu/common/sparse_kernels.h"

__global__ void extract_sparse_frame_3d(float* sparse_frame_local, const float* p, int nx, int ny, int nz,
                                        int x_first, int x_step, int y_step, int z_step, int y_first, int z_first,
                                        int x_level, int nY, int nZ) {
    const int a = static_cast<int>(blockIdx.z);
    const int b = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (a >= nx || b >= ny || c >= nz) {
        return;
    }
    extract_sparse_point_3d(sparse_frame_local, p, a, b, c, ny, nz, x_first, x_step, y_step, z_step, y_first, z_first,
                            x_level, nY, nZ);
}

__global__ void extract_sparse_frame_2d(float* sparse_frame_local, const float* p, int nx, int ny, int x_first,
                                        int x_step, int y_step, int y_first, int x_level, int nY) {
    const int a = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int b = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    if (b >= ny || a >= nx) {
        return;
    }
    extract_sparse_point_2d(sparse_frame_local, p, a, b, ny, x_first, x_step, y_step, y_first, x_level, nY);
}
