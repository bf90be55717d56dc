// Gathering one GPU's share of a sparse output frame from level 1 of its pressure slab.
// 3D: blocks of (32, 8, 1): Z, the fastest axis of p and of the frame, runs along threadIdx.x, so a
// warp reads 32 sparse Z positions of one Y row and writes 32 consecutive frame values; Y along
// threadIdx.y, X along the grid's z.
// 2D: blocks of (8, 32), threadIdx.x along X.
// A thread's positions stride by the grid's extent on every axis, so any grid gathers the whole
// share; sparse_gather_grid_* covers it with one thread per point as far as the launch limits allow.
#pragma once

#include "gpu/common/cuda_platform.h"

inline dim3 sparse_gather_block_3d() {
    return dim3(32, 8, 1);
}

// The share of nx x ny x nz points: ((nz + 31) / 32, (ny + 7) / 8, nx) blocks, with grid y and z
// clamped to 65535.
inline dim3 sparse_gather_grid_3d(int nx, int ny, int nz) {
    const dim3 block = sparse_gather_block_3d();
    return dim3(blocks_covering(nz, block.x, grid_x_limit), blocks_covering(ny, block.y, grid_yz_limit),
                blocks_covering(nx, block.z, grid_yz_limit));
}

inline dim3 sparse_gather_block_2d() {
    return dim3(8, 32);
}

// The share of nx x ny points: ((nx + 7) / 8, (ny + 31) / 32) blocks, grid y clamped to 65535.
inline dim3 sparse_gather_grid_2d(int nx, int ny) {
    const dim3 block = sparse_gather_block_2d();
    return dim3(blocks_covering(nx, block.x, grid_x_limit), blocks_covering(ny, block.y, grid_yz_limit));
}

// a: the GPU's sparse X index, b: sparse Y index, c: sparse Z index.
// sparse_frame_local[(a * ny + b) * nz + c] =
//     p[((a * x_step + x_first + x_level) * nY + b * y_step + y_first) * nZ + c * z_step + z_first]
__device__ __forceinline__ void extract_sparse_point_3d(float* sparse_frame_local, const float* p, int a, int b,
                                                        int c, int ny, int nz, int x_first, int x_step, int y_step,
                                                        int z_step, int y_first, int z_first, int x_level, int nY,
                                                        int nZ) {
    const int source = ((a * x_step + x_first + x_level) * nY + b * y_step + y_first) * nZ + c * z_step + z_first;
    const int target = (a * ny + b) * nz + c;
    sparse_frame_local[static_cast<long long>(target)] = p[static_cast<long long>(source)];
}

// x_level = gpu_domain_local_nx puts the read in level 1; x_first is the first sparse plane of
// the GPU domain, y_first = z_first = sparse_body_start.
__global__ void extract_sparse_frame_3d(float* sparse_frame_local, const float* p, int nx, int ny, int nz,
                                        int x_first, int x_step, int y_step, int z_step, int y_first, int z_first,
                                        int x_level, int nY, int nZ);

// a: the GPU's sparse X index, b: sparse Y index.
// sparse_frame_local[a * ny + b] = p[(a * x_step + x_first + x_level) * nY + b * y_step + y_first]
__device__ __forceinline__ void extract_sparse_point_2d(float* sparse_frame_local, const float* p, int a, int b,
                                                        int ny, int x_first, int x_step, int y_step, int y_first,
                                                        int x_level, int nY) {
    const int source = (a * x_step + x_first + x_level) * nY + b * y_step + y_first;
    const int target = a * ny + b;
    sparse_frame_local[static_cast<long long>(target)] = p[static_cast<long long>(source)];
}

// x_level = gpu_domain_local_nx puts the read in level 1; x_first is the first sparse plane of
// the GPU domain, y_first = sparse_body_start.
__global__ void extract_sparse_frame_2d(float* sparse_frame_local, const float* p, int nx, int ny, int x_first,
                                        int x_step, int y_step, int y_first, int x_level, int nY);
