// The one place that tells the two backends apart: the CUDA runtime under nvcc, our CPU
// stand-in otherwise. Kernels are launched only through launch_kernel.
//
// An update kernel is written as one per-cell device function, which holds the formulas, and a
// __global__ kernel that only hands its cells to it through for_each_cell_3d (2D:
// for_each_cell_2d). The per-cell function takes the stencil radius as a type, so that the 8 of
// every launch is a compile-time constant and the tap loop unrolls:
//
//     template <typename Radius>
//     __device__ __forceinline__ void fd_u_cell(Cell3d cell, Radius stencil_radius, const float* __restrict__ rho,
//                                               ...);
//
//     __global__ void fd_u(const float* __restrict__ rho, ..., int stencil_radius, ..., int x_begin, int x_end, ...) {
//         for_each_cell_3d(CellRange3d{x_begin, x_end, stencil_radius, nY, nZ},
//                          [&](Cell3d cell, auto radius) { fd_u_cell(cell, radius, rho, ...); });
//     }
//
// and launched, with one call in the host code for either backend, as
//
//     launch_kernel(fd_u, cell_grid_3d(x_end - x_begin, nY, nZ), cell_block(), stream, rho, ...);
//
// (2D: CellRange2d{x_begin, x_end, stencil_radius, nY}, Cell2d, cell_grid_2d(x_end - x_begin, nY);
// a flat array: for_each_index(n, [&](int i) { ... }) on any 1-D grid, index_grid(n), index_block()).
// The cell function sees only active cells: x counts planes from the region's first plane,
// 0 <= x < x_end - x_begin, and y (3D: y and z) lies stencil_radius or more inside both faces.
// The for_each call is the kernel's whole body: on the CPU it covers the block at its first
// thread, and the launcher runs none of the block's other threads.
//
// On a GPU a thread takes the cells of its grid position: the fastest array axis (z in 3D, y in
// 2D) runs along threadIdx.x, so the 32 threads of a warp read 32 consecutive floats of each
// operand, one or two memory transactions instead of 32 scattered ones. The positions stride by
// the grid's extent on every axis, so any grid covers the whole region and cell_grid_* can keep
// every grid dimension within the launch limits however long an axis is. Every position and step
// comes from first_position and next_position, in 64 bits, on both backends. On the CPU the
// launcher calls the kernel once per block, and the block's cells run as rows of z (2D: y)
// innermost under `omp simd`, the per-cell function inlined into the loop: vector instructions of
// the same rounding as the scalar ones, so both backends give the same bits.
#pragma once

#ifdef __CUDACC__
#include <cuda_runtime.h>
#else
#include "cpu_cuda/launch.h"
#include "cpu_cuda/runtime.h"
#endif

template <typename... Params, typename... Args>
inline void launch_kernel(void (*kernel)(Params...), dim3 grid, dim3 block, cudaStream_t stream, Args... args) {
#ifdef __CUDACC__
    kernel<<<grid, block, 0, stream>>>(args...);
#else
    cpu_cuda::launch(kernel, grid, block, stream, args...);
#endif
}

struct Cell3d {
    int x;  // planes from the launched region's first plane
    int y;
    int z;
};

struct Cell2d {
    int x;  // planes from the launched region's first plane
    int y;
};

// The cells an update kernel advances: planes x_begin .. x_end - 1 (global), and the rows and
// columns that lie stencil_radius or more inside both faces.
struct CellRange3d {
    int x_begin;
    int x_end;
    int stencil_radius;
    int nY;
    int nZ;
};

struct CellRange2d {
    int x_begin;
    int x_end;
    int stencil_radius;
    int nY;
};

// A stencil radius known at compile time; converts to int wherever the radius is used.
template <int radius>
struct FixedRadius {
    __host__ __device__ constexpr operator int() const { return radius; }
};

// The radius that every launch passes (halo_width): for_each_cell_* hands it over as a constant.
constexpr int compiled_stencil_radius = 8;

// On a GPU 32 cells along the fastest axis (one warp) by 4 rows: 128 threads. On the CPU a block
// is one loop over contiguous cells, and a long row keeps the loop's set-up rare.
inline dim3 cell_block() {
#ifdef __CUDACC__
    return dim3(32, 4, 1);
#else
    return dim3(1024, 1, 1);
#endif
}

// A flat launch (for_each_index): on a GPU 32 threads a block, as the time-level copies are
// launched; on the CPU one loop of 1024 values a call.
inline dim3 index_block() {
#ifdef __CUDACC__
    return dim3(32);
#else
    return dim3(1024);
#endif
}

// The most blocks a grid may have along X, and along Y or Z, as every GPU accepts.
constexpr unsigned int grid_x_limit = 2147483647u;
constexpr unsigned int grid_yz_limit = 65535u;

// Blocks to cover n cells, n_per_block per block, at most limit (the positions then stride).
inline unsigned int blocks_covering(int n, unsigned int n_per_block, unsigned int limit) {
    const unsigned long long blocks = (static_cast<unsigned long long>(n) + n_per_block - 1) / n_per_block;
    return static_cast<unsigned int>(blocks < limit ? blocks : limit);
}

inline dim3 cell_grid_3d(int region_nx, int nY, int nZ) {
    const dim3 block = cell_block();
    return dim3(blocks_covering(nZ, block.x, grid_x_limit), blocks_covering(nY, block.y, grid_yz_limit),
                blocks_covering(region_nx, block.z, grid_yz_limit));
}

inline dim3 index_grid(int n) {
    return dim3(blocks_covering(n, index_block().x, grid_x_limit));
}

inline dim3 cell_grid_2d(int region_nx, int nY) {
    const dim3 block = cell_block();
    return dim3(blocks_covering(nY, block.x, grid_x_limit), blocks_covering(region_nx, block.y, grid_yz_limit));
}

// A loop over positions 0 .. end - 1 along one grid axis starts at first_position and steps by
// grid_stride through next_position until it reaches end. Both are formed in 64 bits and clamp at
// end: in 32 bits the last threads' step past an array of more than 2^30 values wraps to a
// negative position, which still compares below end, and an oversized grid's block * block_size
// wraps back to the first positions.

// block_index * block_size + thread_index, or end when that lies at or past end.
__host__ __device__ __forceinline__ int first_position(unsigned int block_index, unsigned int block_size,
                                                       unsigned int thread_index, int end) {
    const long long position = static_cast<long long>(block_index) * block_size + thread_index;
    return position < end ? static_cast<int>(position) : end;
}

// Every thread of the axis: grid_size * block_size.
__host__ __device__ __forceinline__ long long grid_stride(unsigned int grid_size, unsigned int block_size) {
    return static_cast<long long>(grid_size) * block_size;
}

// position + stride, or end when that lies at or past end.
__host__ __device__ __forceinline__ int next_position(int position, long long stride, int end) {
    const long long next = position + stride;
    return next < end ? static_cast<int>(next) : end;
}

#ifdef __CUDACC__

template <typename IndexWork>
__device__ __forceinline__ void for_each_index(int n, IndexWork work) {
    const long long stride = grid_stride(gridDim.x, blockDim.x);
    for (int i = first_position(blockIdx.x, blockDim.x, threadIdx.x, n); i < n; i = next_position(i, stride, n)) {
        work(i);
    }
}

template <typename Radius, typename CellWork>
__device__ __forceinline__ void cover_cells_3d(CellRange3d range, Radius stencil_radius, CellWork& work) {
    const int region_nx = range.x_end - range.x_begin;
    const int m = stencil_radius;
    const int y_end = range.nY - m;
    const int z_end = range.nZ - m;
    const long long x_stride = grid_stride(gridDim.z, blockDim.z);
    const long long y_stride = grid_stride(gridDim.y, blockDim.y);
    const long long z_stride = grid_stride(gridDim.x, blockDim.x);
    for (int x = first_position(blockIdx.z, blockDim.z, threadIdx.z, region_nx); x < region_nx;
         x = next_position(x, x_stride, region_nx)) {
        for (int y = first_position(blockIdx.y, blockDim.y, threadIdx.y, y_end); y < y_end;
             y = next_position(y, y_stride, y_end)) {
            for (int z = first_position(blockIdx.x, blockDim.x, threadIdx.x, z_end); z < z_end;
                 z = next_position(z, z_stride, z_end)) {
                if (y >= m && z >= m) {
                    work(Cell3d{x, y, z}, stencil_radius);
                }
            }
        }
    }
}

template <typename Radius, typename CellWork>
__device__ __forceinline__ void cover_cells_2d(CellRange2d range, Radius stencil_radius, CellWork& work) {
    if (blockIdx.z != 0 || threadIdx.z != 0) {
        return;  // a third grid axis would only repeat the cells
    }
    const int region_nx = range.x_end - range.x_begin;
    const int m = stencil_radius;
    const int y_end = range.nY - m;
    const long long x_stride = grid_stride(gridDim.y, blockDim.y);
    const long long y_stride = grid_stride(gridDim.x, blockDim.x);
    for (int x = first_position(blockIdx.y, blockDim.y, threadIdx.y, region_nx); x < region_nx;
         x = next_position(x, x_stride, region_nx)) {
        for (int y = first_position(blockIdx.x, blockDim.x, threadIdx.x, y_end); y < y_end;
             y = next_position(y, y_stride, y_end)) {
            if (y >= m) {
                work(Cell2d{x, y}, stencil_radius);
            }
        }
    }
}

#else

// Calls work(i) for 0 <= i < n, i at the positions of the current block's threads.
template <typename IndexWork>
__attribute__((flatten)) inline void for_each_index(int n, IndexWork work) {
    const long long stride = grid_stride(gridDim.x, blockDim.x);
    for (int first = first_position(blockIdx.x, blockDim.x, 0, n); first < n; first = next_position(first, stride, n)) {
        const int last = next_position(first, blockDim.x, n);
#pragma omp simd
        for (int i = first; i < last; ++i) {
            work(i);
        }
    }
    cpu_cuda::block_covered() = true;
}

// The cells of the current block, rows of z innermost. flatten inlines the per-cell function into
// the loop, which is what lets the loop vectorise.
template <typename Radius, typename CellWork>
__attribute__((flatten)) inline void cover_cells_3d(CellRange3d range, Radius stencil_radius, CellWork& work) {
    const int region_nx = range.x_end - range.x_begin;
    const int m = stencil_radius;
    const int y_end = range.nY - m;
    const int z_end = range.nZ - m;
    const int x_start = first_position(blockIdx.z, blockDim.z, 0, region_nx);
    const int y_start = first_position(blockIdx.y, blockDim.y, 0, y_end);
    const int z_start = first_position(blockIdx.x, blockDim.x, 0, z_end);
    const long long x_stride = grid_stride(gridDim.z, blockDim.z);
    const long long y_stride = grid_stride(gridDim.y, blockDim.y);
    const long long z_stride = grid_stride(gridDim.x, blockDim.x);
    for (int x0 = x_start; x0 < region_nx; x0 = next_position(x0, x_stride, region_nx)) {
        const int x_last = next_position(x0, blockDim.z, region_nx);
        for (int x = x0; x < x_last; ++x) {
            for (int y0 = y_start; y0 < y_end; y0 = next_position(y0, y_stride, y_end)) {
                const int y_first = y0 > m ? y0 : m;
                const int y_last = next_position(y0, blockDim.y, y_end);
                for (int y = y_first; y < y_last; ++y) {
                    for (int z0 = z_start; z0 < z_end; z0 = next_position(z0, z_stride, z_end)) {
                        const int z_first = z0 > m ? z0 : m;
                        const int z_last = next_position(z0, blockDim.x, z_end);
#pragma omp simd
                        for (int z = z_first; z < z_last; ++z) {
                            work(Cell3d{x, y, z}, stencil_radius);
                        }
                    }
                }
            }
        }
    }
    cpu_cuda::block_covered() = true;
}

template <typename Radius, typename CellWork>
__attribute__((flatten)) inline void cover_cells_2d(CellRange2d range, Radius stencil_radius, CellWork& work) {
    cpu_cuda::block_covered() = true;
    if (blockIdx.z != 0) {
        return;  // a third grid axis would only repeat the cells
    }
    const int region_nx = range.x_end - range.x_begin;
    const int m = stencil_radius;
    const int y_end = range.nY - m;
    const int x_start = first_position(blockIdx.y, blockDim.y, 0, region_nx);
    const int y_start = first_position(blockIdx.x, blockDim.x, 0, y_end);
    const long long x_stride = grid_stride(gridDim.y, blockDim.y);
    const long long y_stride = grid_stride(gridDim.x, blockDim.x);
    for (int x0 = x_start; x0 < region_nx; x0 = next_position(x0, x_stride, region_nx)) {
        const int x_last = next_position(x0, blockDim.y, region_nx);
        for (int x = x0; x < x_last; ++x) {
            for (int y0 = y_start; y0 < y_end; y0 = next_position(y0, y_stride, y_end)) {
                const int y_first = y0 > m ? y0 : m;
                const int y_last = next_position(y0, blockDim.x, y_end);
#pragma omp simd
                for (int y = y_first; y < y_last; ++y) {
                    work(Cell2d{x, y}, stencil_radius);
                }
            }
        }
    }
}

#endif

// Calls work(cell, radius) for every cell of the range that this thread (on the CPU: this block)
// covers; radius is FixedRadius<8> when the range's radius is 8, else the int itself.
template <typename CellWork>
__device__ __forceinline__ void for_each_cell_3d(CellRange3d range, CellWork work) {
    if (range.stencil_radius == compiled_stencil_radius) {
        cover_cells_3d(range, FixedRadius<compiled_stencil_radius>{}, work);
    } else {
        cover_cells_3d(range, range.stencil_radius, work);
    }
}

template <typename CellWork>
__device__ __forceinline__ void for_each_cell_2d(CellRange2d range, CellWork work) {
    if (range.stencil_radius == compiled_stencil_radius) {
        cover_cells_2d(range, FixedRadius<compiled_stencil_radius>{}, work);
    } else {
        cover_cells_2d(range, range.stencil_radius, work);
    }
}
