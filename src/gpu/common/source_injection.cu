#include "gpu/common/source_injection.h"

#include <cstdio>

#include "gpu/common/cuda_check.h"
#include "gpu/common/source_kernels.h"

namespace {

constexpr int source_block = 256;

struct Region {
    int x_begin;
    int x_end;
    cudaStream_t stream;
};

// The X ranges a GPU injects into, in launch order. Besides the regions the GPU updates, it
// also injects into the ghost planes it holds: its neighbour injects the same samples into the
// same cells of its halo region, so every GPU's velocity update reads the same level-0
// pressure and the result does not depend on the number of GPUs.
int source_regions(const SlabDecomposition& d, const StreamSet& streams, int gpu_id, Region regions[5]) {
    int count = 0;
    cudaStream_t halo = streams.halo_stream[gpu_id];
    const int left = left_halo_region_of(d, gpu_id);
    const int right = right_halo_region_of(d, gpu_id);
    if (left >= 0)
        regions[count++] = {d.halo_start[left], d.halo_end[left], halo};
    if (right >= 0)
        regions[count++] = {d.halo_start[right], d.halo_end[right], halo};
    if (left >= 0)
        regions[count++] = {d.gpu_domain_start[gpu_id], d.output_domain_start[gpu_id], halo};
    if (right >= 0)
        regions[count++] = {d.output_domain_end[gpu_id], d.gpu_domain_end[gpu_id], halo};
    regions[count++] = {d.body_start[gpu_id], d.body_end[gpu_id], streams.body_stream[gpu_id]};
    return count;
}

void launch_source(const SourceKind3d& kind, const SourceStep3d& step, int gpu_id, int t, const Region& region) {
    const SlabDecomposition& d = *step.decomposition;
    const dim3 grid((kind.count + source_block - 1) / source_block);
    const dim3 block(source_block);
    float* field = kind.field[gpu_id];
    const int* coords = kind.coords[gpu_id];
    const float* signal = kind.signal[gpu_id];
    const int start = d.gpu_domain_start[gpu_id];
    const int local_nx = d.gpu_domain_local_nx[gpu_id];
    if (kind.action == source_zeroing) {
        launch_kernel(inject_source_zero, grid, block, region.stream, field, coords, kind.count, step.nY, step.nZ,
                      region.x_begin, region.x_end, start, local_nx);
    } else if (step.icmat_memory_saving) {
        launch_kernel(kind.action == source_setting ? inject_source_slice : inject_source_additive_slice, grid, block,
                      region.stream, field, coords, signal, kind.count, step.nY, step.nZ, region.x_begin, region.x_end,
                      start, local_nx, halo_width);
    } else {
        launch_kernel(kind.action == source_setting ? inject_source : inject_source_additive, grid, block,
                      region.stream, field, coords, signal, kind.count, t, step.nY, step.nZ, step.nTic,
                      region.x_begin, region.x_end, start, local_nx, halo_width);
    }
    if (kind.query_last_error) {
        const cudaError_t error = cudaGetLastError();
        if (error != cudaSuccess)
            std::printf("CUDA error: %s\n", cudaGetErrorString(error));
    }
}

}  // namespace

void fill_source_slice(const SourceKind3d& kind, int t) {
    for (int i = 0; i < kind.count; ++i)
        kind.slice_host[i] = kind.host_signal[i][t];
}

bool inject_source_kind(const SourceKind3d& kind, const SourceStep3d& step, int gpu_id, int t) {
    if (kind.count <= 0)
        return true;
    const bool has_signal = kind.action != source_zeroing;
    if (has_signal && t >= step.nTic)
        return true;
    if (has_signal && step.icmat_memory_saving) {
        cudaStream_t body = step.streams->body_stream[gpu_id];
        CUDA_CHECK(gpu_id, cudaMemcpyAsync(kind.signal[gpu_id], kind.slice_host, sizeof(float) * kind.count,
                                           cudaMemcpyHostToDevice, body));
        CUDA_CHECK(gpu_id, cudaStreamSynchronize(body));
    }
    Region regions[5];
    const int region_count = source_regions(*step.decomposition, *step.streams, gpu_id, regions);
    for (int r = 0; r < region_count; ++r)
        launch_source(kind, step, gpu_id, t, regions[r]);
    return true;
}
