#include "gpu/common/halo_exchange.h"

#include <cstdio>

namespace {

const char* const copy_failed_message = "Error: the halo copy from GPU %d to GPU %d failed: %s\n";

bool copy_succeeded(cudaError_t result, int from, int to) {
    if (result == cudaSuccess)
        return true;
    std::fflush(stdout);
    std::fprintf(stderr, copy_failed_message, from, to, cudaGetErrorString(result));
    return false;
}

float* level1_plane(float* array, int gpu_domain_local_nx, int local_plane, int plane_size) {
    return array + (gpu_domain_local_nx + local_plane) * plane_size;
}

}  // namespace

// For i = 0 .. ngpu - 1, on streams[i]:
//   i > 0:        GPU i planes [h, 2h)         -> GPU i - 1 planes [L(i-1) - h, L(i-1))
//   i < ngpu - 1: GPU i planes [L(i) - 2h, L(i) - h) -> GPU i + 1 planes [0, h)
// So the copies go 0->1, 1->0, 1->2, 2->1, ..., each GPU sending left before right.
bool exchange_halos_async(float* const arrays[], const int gpu_domain_local_nx[], const cudaStream_t streams[],
                          int ngpu, int plane_size, int halo_width) {
    const int bytes = halo_width * plane_size * static_cast<int>(sizeof(float));
    for (int i = 0; i < ngpu; ++i) {
        const int local_nx = gpu_domain_local_nx[i];
        if (i > 0) {
            const int left_nx = gpu_domain_local_nx[i - 1];
            const cudaError_t result =
                cudaMemcpyPeerAsync(level1_plane(arrays[i - 1], left_nx, left_nx - halo_width, plane_size), i - 1,
                                    level1_plane(arrays[i], local_nx, halo_width, plane_size), i, bytes, streams[i]);
            if (!copy_succeeded(result, i, i - 1))
                return false;
        }
        if (i < ngpu - 1) {
            const int right_nx = gpu_domain_local_nx[i + 1];
            const cudaError_t result =
                cudaMemcpyPeerAsync(level1_plane(arrays[i + 1], right_nx, 0, plane_size), i + 1,
                                    level1_plane(arrays[i], local_nx, local_nx - 2 * halo_width, plane_size), i,
                                    bytes, streams[i]);
            if (!copy_succeeded(result, i, i + 1))
                return false;
        }
    }
    return true;
}

bool exchange_halos_async(float* const arrays[], const int gpu_domain_local_nx[], const cudaStream_t streams[],
                          int ngpu, int nY, int nZ, int halo_width) {
    return exchange_halos_async(arrays, gpu_domain_local_nx, streams, ngpu, nY * nZ, halo_width);
}
