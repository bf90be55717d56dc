#include "gpu/common/sparse_kernels.h"

__global__ void extract_sparse_frame_3d(float* sparse_frame_local, const float* p, int nx, int ny, int nz,
                                        int x_first, int x_step, int y_step, int z_step, int y_first, int z_first,
                                        int x_level, int nY, int nZ) {
    const long long a_stride = grid_stride(gridDim.z, blockDim.z);
    const long long b_stride = grid_stride(gridDim.y, blockDim.y);
    const long long c_stride = grid_stride(gridDim.x, blockDim.x);
    for (int a = first_position(blockIdx.z, blockDim.z, threadIdx.z, nx); a < nx; a = next_position(a, a_stride, nx)) {
        for (int b = first_position(blockIdx.y, blockDim.y, threadIdx.y, ny); b < ny;
             b = next_position(b, b_stride, ny)) {
            for (int c = first_position(blockIdx.x, blockDim.x, threadIdx.x, nz); c < nz;
                 c = next_position(c, c_stride, nz)) {
                extract_sparse_point_3d(sparse_frame_local, p, a, b, c, ny, nz, x_first, x_step, y_step, z_step,
                                        y_first, z_first, x_level, nY, nZ);
            }
        }
    }
}

__global__ void extract_sparse_frame_2d(float* sparse_frame_local, const float* p, int nx, int ny, int x_first,
                                        int x_step, int y_step, int y_first, int x_level, int nY) {
    const long long a_stride = grid_stride(gridDim.x, blockDim.x);
    const long long b_stride = grid_stride(gridDim.y, blockDim.y);
    for (int a = first_position(blockIdx.x, blockDim.x, threadIdx.x, nx); a < nx; a = next_position(a, a_stride, nx)) {
        for (int b = first_position(blockIdx.y, blockDim.y, threadIdx.y, ny); b < ny;
             b = next_position(b, b_stride, ny)) {
            extract_sparse_point_2d(sparse_frame_local, p, a, b, ny, x_first, x_step, y_step, y_first, x_level, nY);
        }
    }
}
