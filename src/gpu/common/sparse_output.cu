#include "gpu/common/sparse_output.h"

#include <cstdint>

#include "gpu/common/cuda_check.h"
#include "gpu/common/device_arrays.h"
#include "gpu/common/frame_handover.h"
#include "gpu/common/launch_check.h"
#include "gpu/common/sparse_kernels.h"

namespace {

void launch_extraction(const SparseOutputStep& output, int gpu_id) {
    const SparseGrid& grid = *output.grid;
    const SlabDecomposition& d = *output.decomposition;
    const int nx = grid.nXsparse_local[gpu_id];
    if (grid.dimensions == 2) {
        launch_kernel(extract_sparse_frame_2d, sparse_gather_grid_2d(nx, grid.count[1]), sparse_gather_block_2d(),
                      output.streams->output_stream[gpu_id], output.frames->sparse_frame_local[gpu_id],
                      output.p[gpu_id], nx, grid.count[1], grid.first_ix_local[gpu_id], grid.step[0], grid.step[1],
                      grid.body_start, d.gpu_domain_local_nx[gpu_id], output.nY);
        return;
    }
    launch_kernel(extract_sparse_frame_3d, sparse_gather_grid_3d(nx, grid.count[1], grid.count[2]),
                  sparse_gather_block_3d(), output.streams->output_stream[gpu_id],
                  output.frames->sparse_frame_local[gpu_id], output.p[gpu_id], nx, grid.count[1], grid.count[2],
                  grid.first_ix_local[gpu_id], grid.step[0], grid.step[1], grid.step[2], grid.body_start,
                  grid.body_start, d.gpu_domain_local_nx[gpu_id], output.nY, output.nZ);
}

}  // namespace

bool set_up_sparse_frames(const SlabDecomposition& decomposition, SparseGrid* grid, SparseFrames* frames) {
    compute_sparse_grid_share(decomposition, grid);
    for (int gpu_id = 0; gpu_id < decomposition.ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        print_sparse_grid_share(*grid, gpu_id);
        frames->sparse_frame_local[gpu_id] = nullptr;
        const std::uint64_t floats =
            static_cast<std::uint64_t>(grid->nXsparse_local[gpu_id]) * static_cast<std::uint64_t>(grid->plane_points);
        if (floats > 0)
            if (!allocate_plain_device_array(&frames->sparse_frame_local[gpu_id], static_cast<std::int64_t>(floats),
                                             "sparse_frame_local", gpu_id))
                return false;
    }
    return true;
}

bool run_sparse_output_step(const void* output_step, int t) {
    const SparseOutputStep& output = *static_cast<const SparseOutputStep*>(output_step);
    const SlabDecomposition& d = *output.decomposition;
    const SparseGrid& grid = *output.grid;
    const StreamSet& streams = *output.streams;
    for (int gpu_id = 0; gpu_id < d.ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        if (grid.nXsparse_local[gpu_id] == 0)
            continue;
        launch_extraction(output, gpu_id);
        if (!kernel_launches_succeeded(grid.dimensions == 2 ? "extract_sparse_frame_2d" : "extract_sparse_frame_3d",
                                       gpu_id))
            return false;
    }
    for (int gpu_id = 0; gpu_id < d.ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        const std::uint64_t floats = static_cast<std::uint64_t>(grid.nXsparse_local[gpu_id]) * grid.plane_points;
        if (floats == 0)
            continue;
        CUDA_CHECK(gpu_id, cudaMemcpyAsync(output.genout_frame + grid.frame_position[gpu_id],
                                           output.frames->sparse_frame_local[gpu_id], floats * sizeof(float),
                                           cudaMemcpyDeviceToHost, streams.output_stream[gpu_id]));
    }
    return hand_over_frame(streams, d.ngpu, output.writer, output.genout_frame,
                           static_cast<std::uint64_t>(grid.frame_size), t, output.nT);
}

bool release_sparse_frame(int gpu_id, SparseFrames* frames) {
    CUDA_CHECK(gpu_id, cudaFree(frames->sparse_frame_local[gpu_id]));
    frames->sparse_frame_local[gpu_id] = nullptr;
    return true;
}
