// The time step of the 2D exponential-attenuation program, on the shared schedule: five source
// kinds into level 0, the velocity update with the exchange of u and w, the pressure update with
// the exchange of p, the output step every modT steps (receivers or the sparse grid) and the
// time-level copies of p, u and w on body_stream.
#include "gpu/2d/exponential_attenuation/exponential_run_2d.h"
#include "gpu/2d/exponential_attenuation/fd_kernels.h"
#include "gpu/common/time_step_schedule.h"

namespace {

// Source kinds in injection order: pressure sources, additive sources, zero points on p, then the
// sources that set u and w. The 2D programs query no launch error.
int source_kinds(ExponentialRun2d* run, SourceKind kinds[5]) {
    const ExponentialParameters2d& q = run->parameters;
    const ExponentialHostTables2d& h = run->tables;
    const ExponentialDeviceArrays2d& a = run->arrays;
    kinds[0] = {source_setting, false, q.ncoords, {}, {}, {}, h.icmat, h.icmat_slice_host};
    kinds[1] = {source_additive, false, q.ncoords_add, {}, {}, {}, h.icmat_add, h.icmat_add_slice_host};
    kinds[2] = {source_zeroing, false, q.ncoordszero, {}, {}, {}, nullptr, nullptr};
    kinds[3] = {source_setting, false, q.ncoords_u, {}, {}, {}, h.icmat_u, h.icmat_u_slice_host};
    kinds[4] = {source_setting, false, q.ncoords_w, {}, {}, {}, h.icmat_w, h.icmat_w_slice_host};
    for (int gpu_id = 0; gpu_id < run->ngpu; ++gpu_id) {
        float* const fields[5] = {a.p[gpu_id], a.p[gpu_id], a.p[gpu_id], a.u[gpu_id], a.w[gpu_id]};
        int* const coords[5] = {a.icc[gpu_id], a.icc_add[gpu_id], a.icczero[gpu_id], a.icc_u[gpu_id], a.icc_w[gpu_id]};
        float* const signals[5] = {a.icmat[gpu_id], a.icmat_add[gpu_id], nullptr, a.icmat_u[gpu_id],
                                   a.icmat_w[gpu_id]};
        for (int k = 0; k < 5; ++k) {
            kinds[k].field[gpu_id] = fields[k];
            kinds[k].coords[gpu_id] = coords[k];
            kinds[k].signal[gpu_id] = signals[k];
        }
    }
    return 5;
}

void launch_update(const void* program, UpdateKernel kernel, int gpu_id, int x_begin, int x_end,
                   cudaStream_t stream) {
    const ExponentialRun2d* run = static_cast<const ExponentialRun2d*>(program);
    const ExponentialParameters2d& q = run->parameters;
    const ExponentialDeviceArrays2d& a = run->arrays;
    const int d = gpu_id;
    const dim3 grid = cell_grid_2d(x_end - x_begin, q.nY);
    const dim3 block = cell_block();
    const int local_nx = run->decomposition.gpu_domain_local_nx[d];
    const int x_offset = x_begin - run->decomposition.gpu_domain_start[d];
    if (kernel == velocity_update)
        launch_kernel(fd_u, grid, block, stream, a.rho[d], a.K[d], a.dmap[d], a.dcmap[d], a.a_exp[d], a.p[d], a.u[d],
                      a.w[d], halo_width, local_nx, q.nX, q.nY, q.dX, q.dT, q.ndmap, x_begin, x_end, x_offset);
    else
        launch_kernel(fd_p, grid, block, stream, a.K[d], a.beta[d], a.dmap[d], a.dcmap[d], a.a_exp[d], a.p[d], a.u[d],
                      a.w[d], halo_width, local_nx, q.nX, q.nY, q.dX, q.dT, q.ndmap, x_begin, x_end, x_offset);
}

}  // namespace

bool run_exponential_time_loop_2d(ExponentialRun2d* run) {
    const ExponentialParameters2d& q = run->parameters;
    const ExponentialDeviceArrays2d& a = run->arrays;
    const StreamSet& s = run->streams;
    const StepLayout layout = {&run->decomposition, &run->streams, grid_shape_2d(q.nY)};
    SourceKind kinds[5];
    const int kind_count = source_kinds(run, kinds);
    const ArrayOnStream velocity_exchanged[] = {{a.u, s.halo_stream}, {a.w, s.halo_stream}};
    const ArrayOnStream pressure_exchanged[] = {{a.p, s.halo_stream}};
    const ArrayOnStream level_copies[] = {{a.p, s.body_stream}, {a.u, s.body_stream}, {a.w, s.body_stream}};
    const OutputStep receiver_output = {&run->decomposition, &run->streams, &run->receivers, a.p, layout.grid,
                                        q.nT, run->genout_frame, q.ncoordsout, &run->writer};
    const SparseOutputStep sparse_output = {&run->decomposition, &run->streams, &run->sparse_grid, &run->sparse_frames,
                                            a.p, q.nY, 1, q.nT, run->genout_frame, &run->writer};
    const TimeLoop loop = {layout,
                           q.nT,
                           q.modT,
                           kinds,
                           kind_count,
                           {&run->decomposition, &run->streams, layout.grid, q.nTic, run->icmat_memory_saving},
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
