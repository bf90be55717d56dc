#include "gpu/common/source_injection.h"

#include <cstdio>

#include "gpu/common/cuda_check.h"
#include "gpu/common/launch_check.h"
#include "gpu/common/source_kernels.h"
#include "gpu/common/stream_set.h"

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

// One kind's launch over one region of one GPU.
struct SourceLaunch {
    dim3 grid;
    dim3 block;
    cudaStream_t stream;
    float* field;
    const int* coords;
    const float* signal;
    int n;
    int x_begin;
    int x_end;
    int gpu_domain_start;
    int gpu_domain_local_nx;
};

void launch_source_3d(SourceAction action, const SourceStep& step, int t, const SourceLaunch& l) {
    const int nY = step.grid.nY;
    const int nZ = step.grid.nZ;
    if (action == source_zeroing) {
        launch_kernel(inject_source_zero, l.grid, l.block, l.stream, l.field, l.coords, l.n, nY, nZ, l.x_begin,
                      l.x_end, l.gpu_domain_start, l.gpu_domain_local_nx);
    } else if (step.icmat_memory_saving) {
        launch_kernel(action == source_setting ? inject_source_slice : inject_source_additive_slice, l.grid, l.block,
                      l.stream, l.field, l.coords, l.signal, l.n, nY, nZ, l.x_begin, l.x_end, l.gpu_domain_start,
                      l.gpu_domain_local_nx, halo_width);
    } else {
        launch_kernel(action == source_setting ? inject_source : inject_source_additive, l.grid, l.block, l.stream,
                      l.field, l.coords, l.signal, l.n, t, nY, nZ, step.nTic, l.x_begin, l.x_end,
                      l.gpu_domain_start, l.gpu_domain_local_nx, halo_width);
    }
}

void launch_source_2d(SourceAction action, const SourceStep& step, int t, const SourceLaunch& l) {
    const int nY = step.grid.nY;
    if (action == source_zeroing) {
        launch_kernel(kernels_2d::inject_source_zero, l.grid, l.block, l.stream, l.field, l.coords, l.n, nY,
                      l.x_begin, l.x_end, l.gpu_domain_start, l.gpu_domain_local_nx);
    } else if (step.icmat_memory_saving) {
        launch_kernel(action == source_setting ? kernels_2d::inject_source_slice
                                               : kernels_2d::inject_source_additive_slice,
                      l.grid, l.block, l.stream, l.field, l.coords, l.signal, l.n, nY, l.x_begin, l.x_end,
                      l.gpu_domain_start, l.gpu_domain_local_nx, halo_width);
    } else {
        launch_kernel(action == source_setting ? kernels_2d::inject_source : kernels_2d::inject_source_additive,
                      l.grid, l.block, l.stream, l.field, l.coords, l.signal, l.n, t, nY, step.nTic, l.x_begin,
                      l.x_end, l.gpu_domain_start, l.gpu_domain_local_nx, halo_width);
    }
}

void launch_source(const SourceKind& kind, const SourceStep& step, int gpu_id, int t, const Region& region) {
    const SlabDecomposition& d = *step.decomposition;
    const SourceLaunch launch = {dim3((kind.count + source_block - 1) / source_block),
                                 dim3(source_block),
                                 region.stream,
                                 kind.field[gpu_id],
                                 kind.coords[gpu_id],
                                 kind.signal[gpu_id],
                                 kind.count,
                                 region.x_begin,
                                 region.x_end,
                                 d.gpu_domain_start[gpu_id],
                                 d.gpu_domain_local_nx[gpu_id]};
    if (step.grid.dimensions == 2)
        launch_source_2d(kind.action, step, t, launch);
    else
        launch_source_3d(kind.action, step, t, launch);
}

const char* source_kernel_name(SourceAction action, const SourceStep& step) {
    if (action == source_zeroing)
        return "inject_source_zero";
    if (action == source_setting)
        return step.icmat_memory_saving ? "inject_source_slice" : "inject_source";
    return step.icmat_memory_saving ? "inject_source_additive_slice" : "inject_source_additive";
}

}  // namespace

void fill_source_slice(const SourceKind& kind, int t) {
    for (int i = 0; i < kind.count; ++i)
        kind.slice_host[i] = kind.host_signal[i][t];
}

bool inject_source_kind(const SourceKind& kind, const SourceStep& step, int gpu_id, int t) {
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
    // The kinds that query after every launch print the error in the console log's own words; a
    // failed launch ends the run all the same, for every kind.
    cudaError_t launch_error = cudaSuccess;
    for (int r = 0; r < region_count; ++r) {
        launch_source(kind, step, gpu_id, t, regions[r]);
        if (kind.query_last_error) {
            const cudaError_t error = cudaGetLastError();
            if (error != cudaSuccess) {
                std::printf("CUDA error: %s\n", cudaGetErrorString(error));
                launch_error = error;
            }
        }
    }
    if (launch_error == cudaSuccess)
        launch_error = cudaGetLastError();
    return report_launch_error(launch_error, source_kernel_name(kind.action, step), gpu_id);
}

bool run_source_phase(const SourceKind* kinds, int kind_count, const SourceStep& step, int t) {
    if (step.icmat_memory_saving && t < step.nTic)
        for (int k = 0; k < kind_count; ++k)
            if (kinds[k].action != source_zeroing && kinds[k].count > 0)
                fill_source_slice(kinds[k], t);
    const int ngpu = step.decomposition->ngpu;
    for (int gpu_id = 0; gpu_id < ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        for (int k = 0; k < kind_count; ++k)
            if (!inject_source_kind(kinds[k], step, gpu_id, t))
                return false;
    }
    // A source near a body/halo boundary is read by the update of the other region, which runs
    // on the other stream: the whole source phase completes before any update starts.
    return wait_for_role(step.streams->body_stream, ngpu) && wait_for_role(step.streams->halo_stream, ngpu);
}
