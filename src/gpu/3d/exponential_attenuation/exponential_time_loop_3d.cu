// What the 3D exponential-attenuation program's time step holds of its own: its five source kinds,
// its update launches with their argument lists, its tables of exchanged and copied fields and its
// two output modes. The schedule itself is the shared one (time_step_schedule.h).
#include "gpu/3d/exponential_attenuation/exponential_run_3d.h"
#include "gpu/3d/exponential_attenuation/fd_kernels.h"
#include "gpu/common/time_step_schedule.h"

namespace {

// One entry per kind in the shared table of source kinds: a velocity kind sets its component as
// the pressure sources set p; only the pressure sources query the last error.
void source_kinds(ExponentialRun3d* run, SourceKind kinds[exponential_source_kinds_3d]) {
    ExponentialDeviceArrays3d& a = run->arrays;
    float* const* targets[exponential_source_kinds_3d] = {a.p, a.p, a.u, a.v, a.w};
    for (int kind = 0; kind < exponential_source_kinds_3d; ++kind) {
        SourceKind& k = kinds[kind];
        const SourceListHost3d& host = run->tables.sources[kind];
        k = SourceKind{};
        k.action = kind == additive_sources ? source_additive : source_setting;
        k.query_last_error = kind == pressure_sources;
        k.count = source_count(run->parameters, kind);
        k.host_signal = host.icmat;
        k.slice_host = host.slice_host;
        for (int gpu_id = 0; gpu_id < run->ngpu; ++gpu_id) {
            k.field[gpu_id] = targets[kind][gpu_id];
            k.coords[gpu_id] = a.icc[kind][gpu_id];
            k.signal[gpu_id] = a.icmat[kind][gpu_id];
        }
    }
}

void launch_update(const void* program, UpdateKernel kernel, int gpu_id, int x_begin, int x_end,
                   cudaStream_t stream) {
    const ExponentialRun3d* run = static_cast<const ExponentialRun3d*>(program);
    const ExponentialParameters3d& q = run->parameters;
    const ExponentialDeviceArrays3d& a = run->arrays;
    const int d = gpu_id;
    const dim3 grid = cell_grid_3d(x_end - x_begin, q.nY, q.nZ);
    const dim3 block = cell_block();
    const int local_nx = run->decomposition.gpu_domain_local_nx[d];
    const int x_offset = x_begin - run->decomposition.gpu_domain_start[d];
    if (kernel == velocity_update)
        launch_kernel(fd_u, grid, block, stream, a.rho[d], a.K[d], a.dmap[d], a.dcmap[d], a.a_exp[d], a.p[d], a.u[d],
                      a.v[d], a.w[d], halo_width, local_nx, q.nX, q.nY, q.nZ, q.dX, q.dT, q.ndmap, x_begin, x_end,
                      x_offset);
    else
        launch_kernel(fd_p, grid, block, stream, a.K[d], a.beta[d], a.dmap[d], a.dcmap[d], a.a_exp[d], a.p[d], a.u[d],
                      a.v[d], a.w[d], halo_width, local_nx, q.nX, q.nY, q.nZ, q.dX, q.dT, q.ndmap, x_begin, x_end,
                      x_offset);
}

}  // namespace

bool run_exponential_time_loop_3d(ExponentialRun3d* run) {
    const ExponentialParameters3d& q = run->parameters;
    ExponentialDeviceArrays3d& a = run->arrays;
    const StreamSet& s = run->streams;
    // Every field travels on halo_stream; the exchange streams carry no work in this program.
    const ArrayOnStream velocity_exchanged[] = {{a.u, s.halo_stream}, {a.v, s.halo_stream}, {a.w, s.halo_stream}};
    const ArrayOnStream pressure_exchanged[] = {{a.p, s.halo_stream}};
    const ArrayOnStream level_copies[] = {
        {a.p, s.body_stream}, {a.u, s.body_stream}, {a.v, s.body_stream}, {a.w, s.body_stream}};
    SourceKind kinds[exponential_source_kinds_3d];
    source_kinds(run, kinds);
    const GridShape grid = grid_shape_3d(q.nY, q.nZ);
    const OutputStep receiver_output = {&run->decomposition, &run->streams, &run->receivers, a.p, grid,
                                        q.nT, run->genout_frame, q.ncoordsout, &run->writer};
    const SparseOutputStep sparse_output = {&run->decomposition, &run->streams, &q.sparse_grid, &run->sparse, a.p,
                                            q.nY, q.nZ, q.nT, run->genout_frame, &run->writer};
    const TimeLoop loop = {{&run->decomposition, &run->streams, grid},
                           q.nT,
                           q.modT,
                           kinds,
                           exponential_source_kinds_3d,
                           {&run->decomposition, &run->streams, grid, q.nTic, run->icmat_memory_saving},
                           launch_update,
                           run,
                           velocity_exchanged,
                           count_of(velocity_exchanged),
                           pressure_exchanged,
                           count_of(pressure_exchanged),
                           level_copies,
                           count_of(level_copies),
                           q.sparse_mode ? run_sparse_output_step : run_receiver_output_step,
                           q.sparse_mode ? static_cast<const void*>(&sparse_output) : &receiver_output};
    return run_time_loop(loop);
}
