#include "gpu/common/time_step_schedule.h"

#include "gpu/common/cuda_check.h"
#include "gpu/common/halo_exchange.h"
#include "gpu/common/launch_check.h"
#include "gpu/common/progress_display.h"
#include "gpu/common/receiver_kernels.h"
#include "gpu/common/stop_signals.h"

namespace {

// With nX = 16 x ngpu a body has no planes; a launch of 0 blocks would be a configuration error.
bool launch_region(const StepLayout& layout, RegionUpdateLaunch launch, const void* program, UpdateKernel kernel,
                   int gpu_id, int x_begin, int x_end, cudaStream_t stream) {
    if (x_begin >= x_end)
        return true;
    const GridShape& shape = layout.grid;
    UpdateRegion r;
    r.grid = shape.dimensions == 3 ? cell_grid_3d(x_end - x_begin, shape.nY, shape.nZ)
                                   : cell_grid_2d(x_end - x_begin, shape.nY);
    r.block = cell_block();
    r.x_begin = x_begin;
    r.x_end = x_end;
    r.gpu_domain_local_nx = layout.decomposition->gpu_domain_local_nx[gpu_id];
    r.x_offset = x_begin - layout.decomposition->gpu_domain_start[gpu_id];
    launch(program, kernel, gpu_id, r, stream);
    return kernel_launches_succeeded(kernel == velocity_update ? "fd_u" : "fd_p", gpu_id);
}

}  // namespace

// The halo regions first, on the greatest-priority halo_stream, so their planes can be
// exchanged while the bodies are still being updated.
bool launch_update_phase(const StepLayout& layout, UpdateKernel kernel, RegionUpdateLaunch launch,
                         const void* program) {
    const SlabDecomposition& d = *layout.decomposition;
    const StreamSet& s = *layout.streams;
    if (d.ngpu > 1) {
        for (int gpu_id = 0; gpu_id < d.ngpu; ++gpu_id) {
            CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
            const int left = left_halo_region_of(d, gpu_id);
            const int right = right_halo_region_of(d, gpu_id);
            const int halos[2] = {kernel == velocity_update ? left : right, kernel == velocity_update ? right : left};
            for (const int k : halos) {
                if (k < 0)
                    continue;
                if (!launch_region(layout, launch, program, kernel, gpu_id, d.halo_start[k], d.halo_end[k],
                                   s.halo_stream[gpu_id]))
                    return false;
            }
        }
    }
    for (int gpu_id = 0; gpu_id < d.ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        if (!launch_region(layout, launch, program, kernel, gpu_id, d.body_start[gpu_id], d.body_end[gpu_id],
                           s.body_stream[gpu_id]))
            return false;
    }
    return true;
}

// Sends the level-1 halo planes of the arrays an update has just written, once every GPU's
// halo regions are final; the bodies may still be updating. Then every working stream drains
// before the next phase reads the received planes.
bool exchange_and_wait(const StepLayout& layout, const ArrayOnStream* arrays, int count) {
    const SlabDecomposition& d = *layout.decomposition;
    if (d.ngpu > 1) {
        if (!wait_for_role(layout.streams->halo_stream, d.ngpu))
            return false;
        for (int i = 0; i < count; ++i)
            if (!exchange_halos_async(arrays[i].table, d.gpu_domain_local_nx, arrays[i].stream, d.ngpu,
                                      plane_cells(layout.grid), halo_width))
                return false;
    }
    return wait_for_working_streams(*layout.streams, d.ngpu);
}

bool advance_time_levels(const StepLayout& layout, const ArrayOnStream* arrays, int count) {
    const SlabDecomposition& d = *layout.decomposition;
    for (int gpu_id = 0; gpu_id < d.ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        const int level_size = d.gpu_domain_local_nx[gpu_id] * plane_cells(layout.grid);
        for (int i = 0; i < count; ++i) {
            float* level_0 = arrays[i].table[gpu_id];
            launch_kernel(proceed_time, index_grid(level_size), index_block(), arrays[i].stream[gpu_id], level_0,
                          level_0 + level_size, level_size);
        }
        if (!kernel_launches_succeeded("proceed_time", gpu_id))
            return false;
    }
    return true;
}

bool run_time_loop(const TimeLoop& loop) {
    // A run without steps asks too: the writer has opened "genout.dat", and a frameless run that
    // completed would empty an earlier file the stop must leave as it was.
    if (loop.nT <= 0)
        return !stop_requested_before_step(0, loop.nT);
    const StepLayout& layout = loop.layout;
    for (int t = 0; t < loop.nT; ++t) {
        if (stop_requested_before_step(t, loop.nT))
            return false;
        print_progress(t, loop.nT);
        if (!run_source_phase(loop.kinds, loop.kind_count, loop.sources, t) ||
            !launch_update_phase(layout, velocity_update, loop.launch_update, loop.program) ||
            !exchange_and_wait(layout, loop.velocity_exchanged, loop.velocity_exchanged_count) ||
            !launch_update_phase(layout, pressure_update, loop.launch_update, loop.program) ||
            !exchange_and_wait(layout, loop.pressure_exchanged, loop.pressure_exchanged_count))
            return false;
        if (t % loop.modT == 0 && !loop.output_step(loop.output, t))
            return false;
        if (!advance_time_levels(layout, loop.level_copies, loop.level_copy_count) ||
            !synchronize_gpus(layout.decomposition->ngpu))
            return false;
    }
    return true;
}
