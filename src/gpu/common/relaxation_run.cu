#include "gpu/common/relaxation_run.h"

#include <cstdio>
#include <cstdlib>

#include "gpu/common/cuda_check.h"
#include "gpu/common/gpu_set_up.h"
#include "gpu/common/output_file.h"
#include "gpu/common/run_parameters.h"
#include "gpu/common/stop_signals.h"

namespace {

const char* const done_message = "\nDone.\n";

bool release_gpus(RelaxationRun* run) {
    for (int gpu_id = 0; gpu_id < run->ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        if (!release_relaxation_arrays(gpu_id, run->parameters, &run->arrays) ||
            !release_receivers(gpu_id, &run->receivers) || !destroy_stream_set(gpu_id, &run->streams))
            return false;
    }
    return true;
}

// Pressure sources, additive sources, zero points, all on p, in injection order.
int relaxation_source_kinds(const RelaxationRun& run, bool query_last_error, SourceKind kinds[3]) {
    const RelaxationParameters& q = run.parameters;
    const RelaxationDeviceArrays& a = run.arrays;
    kinds[0] = {source_setting, query_last_error, q.ncoords, {}, {}, {}, run.tables.icmat,
                run.tables.icmat_slice_host};
    kinds[1] = {source_additive, false, q.ncoords_add, {}, {}, {}, run.tables.icmat_add,
                run.tables.icmat_add_slice_host};
    kinds[2] = {source_zeroing, query_last_error, q.ncoordszero, {}, {}, {}, nullptr, nullptr};
    for (int gpu_id = 0; gpu_id < run.ngpu; ++gpu_id) {
        for (int k = 0; k < 3; ++k)
            kinds[k].field[gpu_id] = a.p[gpu_id];
        kinds[0].coords[gpu_id] = a.icc[gpu_id];
        kinds[0].signal[gpu_id] = a.icmat[gpu_id];
        kinds[1].coords[gpu_id] = a.icc_add[gpu_id];
        kinds[1].signal[gpu_id] = a.icmat_add[gpu_id];
        kinds[2].coords[gpu_id] = a.icczero[gpu_id];
    }
    return 3;
}

}  // namespace

GridShape relaxation_grid(const RelaxationRun& run) {
    const RelaxationParameters& q = run.parameters;
    return q.dimensions == 2 ? grid_shape_2d(q.nY) : grid_shape_3d(q.nY, q.nZ);
}

bool read_relaxation_inputs(int dimensions, RelaxationRun* run) {
    RelaxationParameters& q = run->parameters;
    return check_output_file() && read_relaxation_parameters(dimensions, &q) &&
           split_grid_over_gpus(q.nX, static_cast<long long>(q.nY) * q.nZ, &run->ngpu, &run->icmat_memory_saving,
                                &run->decomposition) &&
           read_relaxation_tables(q, run->icmat_memory_saving, &run->tables) &&
           !stop_requested_during(phase_reading_inputs);
}

namespace {

bool set_up_arrays(void* program, int gpu_id, cudaStream_t body_stream) {
    RelaxationRun* run = static_cast<RelaxationRun*>(program);
    return set_up_relaxation_arrays(gpu_id, run->parameters, run->tables, run->icmat_memory_saving,
                                    run->decomposition, body_stream, &run->arrays);
}

}  // namespace

bool set_up_relaxation_gpus(RelaxationRun* run) {
    return set_up_gpus(run->ngpu, output_stream_greatest, peer_access_required, set_up_arrays, run, &run->streams);
}

bool start_relaxation_writer(RelaxationRun* run) {
    return start_output_writer(&run->writer, &run->writer_thread,
                               static_cast<std::uint64_t>(run->parameters.ncoordsout));
}

bool set_up_relaxation_output(RelaxationRun* run) {
    std::uint64_t estimate_bytes[max_gpus];
    for (int gpu_id = 0; gpu_id < run->ngpu; ++gpu_id)
        estimate_bytes[gpu_id] =
            relaxation_estimate_bytes(gpu_id, run->parameters, run->icmat_memory_saving, run->decomposition);
    const RelaxationParameters& q = run->parameters;
    return allocate_genout_frame(&run->genout_frame, q.ncoordsout) &&
           set_up_receivers(run->tables.outc, q.ncoordsout, relaxation_grid(*run), run->decomposition,
                            estimate_bytes, relaxation_estimate_labels, &run->receivers);
}

bool finish_relaxation_run(RelaxationRun* run, bool completed) {
    if (completed)
        std::printf("%s", done_message);
    std::fflush(stdout);
    const bool frame_released = release_genout_frame(run->genout_frame);
    const bool written = stop_float_writer(&run->writer, run->writer_thread, completed);
    std::free(run->tables.icmat_slice_host);
    std::free(run->tables.icmat_add_slice_host);
    return completed && frame_released && written && release_gpus(run);
}

bool run_relaxation_time_loop(RelaxationRun* run, const RelaxationSchedule& schedule) {
    const RelaxationParameters& q = run->parameters;
    SourceKind kinds[3];
    const int kind_count = relaxation_source_kinds(*run, schedule.query_last_error, kinds);
    const GridShape grid = relaxation_grid(*run);
    const OutputStep output = {&run->decomposition, &run->streams, &run->receivers, run->arrays.p, grid,
                               q.nT,           run->genout_frame, q.ncoordsout,     &run->writer};
    const TimeLoop loop = {{&run->decomposition, &run->streams, grid},
                           q.nT,
                           q.modT,
                           kinds,
                           kind_count,
                           {&run->decomposition, &run->streams, grid, q.nTic, run->icmat_memory_saving},
                           schedule.launch_update,
                           run,
                           schedule.velocity_exchanged,
                           schedule.velocity_exchanged_count,
                           schedule.pressure_exchanged,
                           schedule.pressure_exchanged_count,
                           schedule.level_copies,
                           schedule.level_copy_count,
                           run_receiver_output_step,
                           &output};
    return run_time_loop(loop);
}
