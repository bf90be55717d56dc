#include "gpu/common/source_kernels.h"

#include "gpu/common/float_ops.h"

namespace {

// The point of this thread, or -1 when there is none or its plane lies outside the region.
// coordinates: 3 per point in 3D, 2 in 2D; x comes first.
__device__ __forceinline__ int point_in_region(const int* coords, int coordinates, int n, int x_begin, int x_end) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) {
        return -1;
    }
    const int x = coords[coordinates * i];
    if (x < x_begin || x >= x_end) {
        return -1;
    }
    return i;
}

// cell = ((x - gpu_domain_start) * nY + y) * nZ + z, at level 0
__device__ __forceinline__ int point_cell(const int* coords, int i, int nY, int nZ, int gpu_domain_start) {
    return ((coords[3 * i] - gpu_domain_start) * nY + coords[3 * i + 1]) * nZ + coords[3 * i + 2];
}

// cell = (x - gpu_domain_start) * nY + y, at level 0
__device__ __forceinline__ int point_cell_2d(const int* coords, int i, int nY, int gpu_domain_start) {
    return (coords[2 * i] - gpu_domain_start) * nY + coords[2 * i + 1];
}

}  // namespace

__global__ void inject_source(float* field, const int* coords, const float* signal, int n, int t, int nY, int nZ,
                              int nTic, int x_begin, int x_end, int gpu_domain_start, int gpu_domain_local_nx,
                              int halo_width) {
    (void)gpu_domain_local_nx;
    (void)halo_width;
    const int i = point_in_region(coords, 3, n, x_begin, x_end);
    if (i < 0) {
        return;
    }
    field[point_cell(coords, i, nY, nZ, gpu_domain_start)] = signal[signal_sample_index(i, nTic, t)];
}

// Two points on one cell add both samples: the addition is atomic.
__global__ void inject_source_additive(float* field, const int* coords, const float* signal, int n, int t, int nY,
                                       int nZ, int nTic, int x_begin, int x_end, int gpu_domain_start,
                                       int gpu_domain_local_nx, int halo_width) {
    (void)gpu_domain_local_nx;
    (void)halo_width;
    const int i = point_in_region(coords, 3, n, x_begin, x_end);
    if (i < 0) {
        return;
    }
    atomic_add_rn(&field[point_cell(coords, i, nY, nZ, gpu_domain_start)], signal[signal_sample_index(i, nTic, t)]);
}

__global__ void inject_source_slice(float* field, const int* coords, const float* values, int n, int nY, int nZ,
                                    int x_begin, int x_end, int gpu_domain_start, int gpu_domain_local_nx,
                                    int halo_width) {
    (void)gpu_domain_local_nx;
    (void)halo_width;
    const int i = point_in_region(coords, 3, n, x_begin, x_end);
    if (i < 0) {
        return;
    }
    field[point_cell(coords, i, nY, nZ, gpu_domain_start)] = values[i];
}

// Two points on one cell add both samples: the addition is atomic.
__global__ void inject_source_additive_slice(float* field, const int* coords, const float* values, int n, int nY,
                                             int nZ, int x_begin, int x_end, int gpu_domain_start,
                                             int gpu_domain_local_nx, int halo_width) {
    (void)gpu_domain_local_nx;
    (void)halo_width;
    const int i = point_in_region(coords, 3, n, x_begin, x_end);
    if (i < 0) {
        return;
    }
    atomic_add_rn(&field[point_cell(coords, i, nY, nZ, gpu_domain_start)], values[i]);
}

__global__ void inject_source_zero(float* field, const int* coords, int n, int nY, int nZ, int x_begin, int x_end,
                                   int gpu_domain_start, int gpu_domain_local_nx) {
    (void)gpu_domain_local_nx;
    const int i = point_in_region(coords, 3, n, x_begin, x_end);
    if (i < 0) {
        return;
    }
    field[point_cell(coords, i, nY, nZ, gpu_domain_start)] = 0.0f;
}

namespace kernels_2d {

__global__ void inject_source(float* field, const int* coords, const float* signal, int n, int t, int nY, int nTic,
                              int x_begin, int x_end, int gpu_domain_start, int gpu_domain_local_nx, int halo_width) {
    (void)gpu_domain_local_nx;
    (void)halo_width;
    const int i = point_in_region(coords, 2, n, x_begin, x_end);
    if (i < 0) {
        return;
    }
    field[point_cell_2d(coords, i, nY, gpu_domain_start)] = signal[signal_sample_index(i, nTic, t)];
}

// Two points on one cell add both samples: the addition is atomic.
__global__ void inject_source_additive(float* field, const int* coords, const float* signal, int n, int t, int nY,
                                       int nTic, int x_begin, int x_end, int gpu_domain_start,
                                       int gpu_domain_local_nx, int halo_width) {
    (void)gpu_domain_local_nx;
    (void)halo_width;
    const int i = point_in_region(coords, 2, n, x_begin, x_end);
    if (i < 0) {
        return;
    }
    atomic_add_rn(&field[point_cell_2d(coords, i, nY, gpu_domain_start)], signal[signal_sample_index(i, nTic, t)]);
}

__global__ void inject_source_slice(float* field, const int* coords, const float* values, int n, int nY, int x_begin,
                                    int x_end, int gpu_domain_start, int gpu_domain_local_nx, int halo_width) {
    (void)gpu_domain_local_nx;
    (void)halo_width;
    const int i = point_in_region(coords, 2, n, x_begin, x_end);
    if (i < 0) {
        return;
    }
    field[point_cell_2d(coords, i, nY, gpu_domain_start)] = values[i];
}

// Two points on one cell add both samples: the addition is atomic.
__global__ void inject_source_additive_slice(float* field, const int* coords, const float* values, int n, int nY,
                                             int x_begin, int x_end, int gpu_domain_start, int gpu_domain_local_nx,
                                             int halo_width) {
    (void)gpu_domain_local_nx;
    (void)halo_width;
    const int i = point_in_region(coords, 2, n, x_begin, x_end);
    if (i < 0) {
        return;
    }
    atomic_add_rn(&field[point_cell_2d(coords, i, nY, gpu_domain_start)], values[i]);
}

__global__ void inject_source_zero(float* field, const int* coords, int n, int nY, int x_begin, int x_end,
                                   int gpu_domain_start, int gpu_domain_local_nx) {
    (void)gpu_domain_local_nx;
    const int i = point_in_region(coords, 2, n, x_begin, x_end);
    if (i < 0) {
        return;
    }
    field[point_cell_2d(coords, i, nY, gpu_domain_start)] = 0.0f;
}

}  // namespace kernels_2d
