// velmora_2d_exponential_attenuation_multi_gpu: nonlinear acoustic waves in a 2D medium with
// per-cell exponential attenuation, split along X over every visible GPU. Reads its inputs from
// the working directory and writes the pressure at the receivers, or on the sparse output grid,
// to "genout.dat", one frame every modT steps.
#include <cstdio>
#include <cstdlib>

#include "gpu/2d/exponential_attenuation/exponential_run_2d.h"
#include "gpu/common/cuda_check.h"
#include "gpu/common/gpu_set_up.h"
#include "gpu/common/progress_display.h"
#include "gpu/common/run_parameters.h"
#include "gpu/common/stop_signals.h"

namespace {

bool read_inputs(ExponentialRun2d* run) {
    ExponentialParameters2d& q = run->parameters;
    if (!read_exponential_parameters_2d(&q, &run->sparse_grid) || !count_gpus(&run->ngpu))
        return false;
    run->icmat_memory_saving = icmat_memory_saving_from_environment();
    if (!check_decomposition_fits(q.nX, run->ngpu, q.nY))
        return false;
    compute_slab_decomposition(q.nX, run->ngpu, &run->decomposition);
    return read_exponential_tables_2d(q, run->icmat_memory_saving, &run->tables);
}

bool set_up_arrays(void* program, int gpu_id, cudaStream_t body_stream) {
    ExponentialRun2d* run = static_cast<ExponentialRun2d*>(program);
    return set_up_exponential_arrays_2d(gpu_id, run->parameters, run->tables, run->icmat_memory_saving,
                                        run->decomposition, body_stream, &run->arrays);
}

// A GPU pair without peer access is skipped: the halo copies go through the host then.
bool set_up_every_gpu(ExponentialRun2d* run) {
    return set_up_gpus(run->ngpu, output_stream_greatest, peer_access_where_offered, set_up_arrays, run,
                       &run->streams);
}

bool set_up_output(ExponentialRun2d* run) {
    const ExponentialParameters2d& q = run->parameters;
    if (!allocate_genout_frame(&run->genout_frame, q.frame_size))
        return false;
    if (q.sparse_mode)
        return set_up_sparse_frames(run->decomposition, &run->sparse_grid, &run->sparse_frames);
    std::uint64_t estimate_bytes[max_gpus];
    for (int gpu_id = 0; gpu_id < run->ngpu; ++gpu_id)
        estimate_bytes[gpu_id] = exponential_estimate_bytes_2d(gpu_id, q, run->icmat_memory_saving, run->decomposition);
    return set_up_receivers(run->tables.outc, q.ncoordsout, grid_shape_2d(q.nY), run->decomposition, estimate_bytes,
                            exponential_estimate_labels, &run->receivers);
}

bool release_gpus(ExponentialRun2d* run) {
    for (int gpu_id = 0; gpu_id < run->ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        if (!release_exponential_arrays_2d(gpu_id, run->parameters, &run->arrays))
            return false;
        const bool output_released = run->parameters.sparse_mode ? release_sparse_frame(gpu_id, &run->sparse_frames)
                                                                 : release_receivers(gpu_id, &run->receivers);
        if (!output_released || !destroy_stream_set(gpu_id, &run->streams))
            return false;
    }
    return true;
}

// Frames handed over before a failure are still written: the writer is always shut down.
bool finish_run(ExponentialRun2d* run, bool completed) {
    if (completed)
        std::printf("\nDone.\n");
    std::fflush(stdout);
    const bool frame_released = release_genout_frame(run->genout_frame);
    const bool written = stop_float_writer(&run->writer, run->writer_thread);
    std::free(run->tables.icmat_slice_host);
    std::free(run->tables.icmat_add_slice_host);
    std::free(run->tables.icmat_u_slice_host);
    std::free(run->tables.icmat_w_slice_host);
    return completed && frame_released && written && release_gpus(run);
}

}  // namespace

int main() {
    ExponentialRun2d run{};
    if (!read_inputs(&run) || !set_up_every_gpu(&run))
        return EXIT_FAILURE;
    if (!start_float_writer(&run.writer, &run.writer_thread, static_cast<std::uint64_t>(run.parameters.frame_size),
                            "genout.dat"))
        return EXIT_FAILURE;
    install_stop_signal_handlers();
    print_progress_header();
    const bool completed = set_up_output(&run) && run_exponential_time_loop_2d(&run);
    return run_exit_status(finish_run(&run, completed));
}
