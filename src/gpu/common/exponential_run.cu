#include "gpu/common/exponential_run.h"

#include <cstdio>
#include <cstdlib>

#include "gpu/common/cuda_check.h"
#include "gpu/common/output_file.h"
#include "gpu/common/run_parameters.h"
#include "gpu/common/source_injection.h"
#include "gpu/common/stop_signals.h"

namespace {

const char* const done_message = "\nDone.\n";

GridShape exponential_grid(const ExponentialParameters& q) {
    return q.dimensions == 2 ? grid_shape_2d(q.nY) : grid_shape_3d(q.nY, q.nZ);
}

bool set_up_arrays(void* program, int gpu_id, cudaStream_t body_stream) {
    ExponentialRun* run = static_cast<ExponentialRun*>(program);
    return set_up_exponential_arrays(gpu_id, run->parameters, run->tables, run->icmat_memory_saving,
                                     run->decomposition, body_stream, &run->arrays);
}

bool release_gpus(ExponentialRun* run) {
    for (int gpu_id = 0; gpu_id < run->ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        const bool output_released = run->parameters.sparse_mode ? release_sparse_frame(gpu_id, &run->sparse_frames)
                                                                  : release_receivers(gpu_id, &run->receivers);
        if (!release_exponential_arrays(gpu_id, run->parameters, &run->arrays) || !output_released ||
            !destroy_stream_set(gpu_id, &run->streams))
            return false;
    }
    return true;
}

constexpr int injected_kinds = exponential_source_kinds + 1;

// In injection order: pressure sources, additive sources and zero points on p, then the sources
// that set u, v and w; a kind without points is skipped. A velocity kind sets its component as
// the pressure sources set p. Only the 3D program's pressure sources query the last error.
void source_kinds(const ExponentialRun& run, SourceKind kinds[injected_kinds]) {
    const ExponentialParameters& q = run.parameters;
    const ExponentialDeviceArrays& a = run.arrays;
    float* const* const targets[exponential_source_kinds] = {a.p, a.p, a.u, a.v, a.w};
    int k = 0;
    for (int kind = 0; kind < exponential_source_kinds; ++kind) {
        SourceKind& entry = kinds[k++];
        entry = SourceKind{};
        entry.action = kind == additive_sources ? source_additive : source_setting;
        entry.query_last_error = kind == pressure_sources && q.dimensions == 3;
        entry.count = source_count(q, kind);
        entry.host_signal = run.tables.sources[kind].icmat;
        entry.slice_host = run.tables.sources[kind].slice_host;
        for (int gpu_id = 0; gpu_id < run.ngpu; ++gpu_id) {
            entry.field[gpu_id] = targets[kind][gpu_id];
            entry.coords[gpu_id] = a.icc[kind][gpu_id];
            entry.signal[gpu_id] = a.icmat[kind][gpu_id];
        }
        if (kind == additive_sources) {
            SourceKind& zero_points = kinds[k++];
            zero_points = SourceKind{};
            zero_points.action = source_zeroing;
            zero_points.count = q.ncoordszero;
            for (int gpu_id = 0; gpu_id < run.ngpu; ++gpu_id) {
                zero_points.field[gpu_id] = a.p[gpu_id];
                zero_points.coords[gpu_id] = a.icczero[gpu_id];
            }
        }
    }
}

}  // namespace

bool read_exponential_inputs(int dimensions, ExponentialRun* run) {
    ExponentialParameters& q = run->parameters;
    return check_output_file() && read_exponential_parameters(dimensions, &q) &&
           split_grid_over_gpus(q.nX, static_cast<long long>(q.nY) * q.nZ, &run->ngpu, &run->icmat_memory_saving,
                                &run->decomposition) &&
           read_exponential_tables(q, run->icmat_memory_saving, &run->tables) &&
           !stop_requested_during(phase_reading_inputs);
}

bool set_up_exponential_gpus(OutputStreamPriority output_priority, ExponentialRun* run) {
    return set_up_gpus(run->ngpu, output_priority, peer_access_where_offered, set_up_arrays, run, &run->streams);
}

bool start_exponential_writer(ExponentialRun* run) {
    return start_output_writer(&run->writer, &run->writer_thread,
                               static_cast<std::uint64_t>(frame_size_of(run->parameters)));
}

bool set_up_exponential_output(ExponentialRun* run) {
    ExponentialParameters& q = run->parameters;
    if (!allocate_genout_frame(&run->genout_frame, frame_size_of(q)))
        return false;
    if (q.sparse_mode)
        return set_up_sparse_frames(run->decomposition, &q.sparse_grid, &run->sparse_frames);
    std::uint64_t estimate_bytes[max_gpus];
    for (int gpu_id = 0; gpu_id < run->ngpu; ++gpu_id)
        estimate_bytes[gpu_id] = exponential_estimate_bytes(gpu_id, q, run->icmat_memory_saving, run->decomposition);
    return set_up_receivers(run->tables.outc, q.ncoordsout, exponential_grid(q), run->decomposition, estimate_bytes,
                            exponential_estimate_labels, &run->receivers);
}

bool finish_exponential_run(ExponentialRun* run, bool completed) {
    if (completed)
        std::printf("%s", done_message);
    std::fflush(stdout);
    const bool frame_released = release_genout_frame(run->genout_frame);
    const bool written = stop_float_writer(&run->writer, run->writer_thread, completed);
    for (SourceListHost& list : run->tables.sources)
        std::free(list.slice_host);
    return completed && frame_released && written && release_gpus(run);
}

bool run_exponential_time_loop(ExponentialRun* run, RegionUpdateLaunch launch_update) {
    const ExponentialParameters& q = run->parameters;
    ExponentialDeviceArrays& a = run->arrays;
    const StreamSet& s = run->streams;
    // Every field travels on halo_stream; the exchange streams carry no work in these programs.
    float* const* const velocities[3] = {a.u, a.v, a.w};
    ArrayOnStream velocity_exchanged[3];
    ArrayOnStream level_copies[4] = {{a.p, s.body_stream}};
    int velocity_count = 0, level_copy_count = 1;
    for (int i = 0; i < 3; ++i) {
        if (velocities[i] == a.v && q.dimensions == 2)
            continue;
        velocity_exchanged[velocity_count++] = {velocities[i], s.halo_stream};
        level_copies[level_copy_count++] = {velocities[i], s.body_stream};
    }
    const ArrayOnStream pressure_exchanged[] = {{a.p, s.halo_stream}};
    SourceKind kinds[injected_kinds];
    source_kinds(*run, kinds);
    const GridShape grid = exponential_grid(q);
    const OutputStep receiver_output = {&run->decomposition, &run->streams, &run->receivers, a.p, grid,
                                        q.nT,           run->genout_frame, q.ncoordsout,     &run->writer};
    const SparseOutputStep sparse_output = {&run->decomposition, &run->streams, &q.sparse_grid, &run->sparse_frames,
                                            a.p, q.nY, q.nZ, q.nT, run->genout_frame, &run->writer};
    const TimeLoop loop = {{&run->decomposition, &run->streams, grid},
                           q.nT,
                           q.modT,
                           kinds,
                           injected_kinds,
                           {&run->decomposition, &run->streams, grid, q.nTic, run->icmat_memory_saving},
                           launch_update,
                           run,
                           velocity_exchanged,
                           velocity_count,
                           pressure_exchanged,
                           count_of(pressure_exchanged),
                           level_copies,
                           level_copy_count,
                           q.sparse_mode ? run_sparse_output_step : run_receiver_output_step,
                           q.sparse_mode ? static_cast<const void*>(&sparse_output) : &receiver_output};
    return run_time_loop(loop);
}
