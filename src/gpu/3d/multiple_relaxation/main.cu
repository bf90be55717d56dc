// velmora_3d_2_relax_multi_gpu: nonlinear acoustic waves in a 3D medium with two relaxation
// mechanisms, split along X over every visible GPU. Reads its inputs from the working directory
// and writes the pressure at the receivers to "genout.dat", one frame every modT steps.
#include <cstdio>
#include <cstdlib>

#include "gpu/3d/multiple_relaxation/relaxation_run_3d.h"
#include "gpu/common/cuda_check.h"
#include "gpu/common/progress_display.h"
#include "gpu/common/run_parameters.h"

namespace {

bool read_inputs(RelaxationRun3d* run) {
    RelaxationParameters3d& q = run->parameters;
    if (!read_relaxation_parameters_3d(&q) || !count_gpus(&run->ngpu))
        return false;
    run->icmat_memory_saving = icmat_memory_saving_from_environment();
    if (!check_decomposition_fits(q.nX, run->ngpu, static_cast<long long>(q.nY) * q.nZ))
        return false;
    compute_slab_decomposition(q.nX, run->ngpu, &run->decomposition);
    return read_relaxation_tables_3d(q, run->icmat_memory_saving, &run->tables);
}

// Every GPU's set-up is queued on its body_stream without waiting, so the uploads overlap; the
// final waits make it complete before the writer starts and the first kernel runs.
bool set_up_gpus(RelaxationRun3d* run) {
    StreamPriorities priorities;
    if (!query_stream_priorities(&priorities))
        return false;
    for (int gpu_id = 0; gpu_id < run->ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        if (!create_stream_set(gpu_id, priorities, &run->streams) ||
            !enable_peer_access(gpu_id, run->ngpu, true) ||
            !set_up_relaxation_arrays_3d(gpu_id, run->parameters, run->tables, run->icmat_memory_saving,
                                         run->decomposition, run->streams.body_stream[gpu_id], &run->arrays))
            return false;
    }
    for (int gpu_id = 0; gpu_id < run->ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        CUDA_CHECK(gpu_id, cudaStreamSynchronize(run->streams.body_stream[gpu_id]));
        CUDA_CHECK(gpu_id, cudaStreamSynchronize(run->streams.halo_stream[gpu_id]));
    }
    return true;
}

bool set_up_output(RelaxationRun3d* run) {
    std::uint64_t estimate_bytes[max_gpus];
    for (int gpu_id = 0; gpu_id < run->ngpu; ++gpu_id)
        estimate_bytes[gpu_id] =
            relaxation_estimate_bytes_3d(gpu_id, run->parameters, run->icmat_memory_saving, run->decomposition);
    const RelaxationParameters3d& q = run->parameters;
    return allocate_genout_frame(&run->genout_frame, q.ncoordsout) &&
           set_up_receivers(run->tables.outc, q.ncoordsout, grid_shape_3d(q.nY, q.nZ), run->decomposition,
                            estimate_bytes, &run->receivers);
}

bool release_gpus(RelaxationRun3d* run) {
    for (int gpu_id = 0; gpu_id < run->ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        if (!release_relaxation_arrays_3d(gpu_id, run->parameters, &run->arrays) ||
            !release_receivers(gpu_id, &run->receivers) || !destroy_stream_set(gpu_id, &run->streams))
            return false;
    }
    return true;
}

// Frames handed over before a failure are still written: the writer is always shut down.
bool finish_run(RelaxationRun3d* run, bool completed) {
    if (completed)
        std::printf("\nDone.\n");
    std::fflush(stdout);
    const bool frame_released = release_genout_frame(run->genout_frame);
    const bool written = stop_float_writer(&run->writer, run->writer_thread);
    std::free(run->tables.icmat_slice_host);
    std::free(run->tables.icmat_add_slice_host);
    return completed && frame_released && written && release_gpus(run);
}

}  // namespace

int main() {
    RelaxationRun3d run{};
    if (!read_inputs(&run) || !set_up_gpus(&run))
        return EXIT_FAILURE;
    if (!start_float_writer(&run.writer, &run.writer_thread, static_cast<std::uint64_t>(run.parameters.ncoordsout),
                            "genout.dat"))
        return EXIT_FAILURE;
    print_progress_header();
    const bool completed = set_up_output(&run) && run_relaxation_time_loop_3d(&run);
    return finish_run(&run, completed) ? EXIT_SUCCESS : EXIT_FAILURE;
}
