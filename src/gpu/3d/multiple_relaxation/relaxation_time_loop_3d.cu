// What the 3D relaxation program's time step holds of its own: its source kinds, its update
// launches with their 3D shapes and argument lists, and its tables of exchanged and copied
// arrays. The schedule itself is the shared one (time_step_schedule.h).
#include "gpu/3d/multiple_relaxation/fd_kernels.h"
#include "gpu/3d/multiple_relaxation/relaxation_run_3d.h"
#include "gpu/common/time_step_schedule.h"

namespace {

// Source kinds in injection order: pressure sources, additive sources, zero points, all on p.
int source_kinds(RelaxationRun3d* run, SourceKind kinds[3]) {
    const RelaxationParameters3d& q = run->parameters;
    RelaxationDeviceArrays3d& a = run->arrays;
    kinds[0] = {source_setting, true, q.ncoords, {}, {}, {}, run->tables.icmat, run->tables.icmat_slice_host};
    kinds[1] = {source_additive, false, q.ncoords_add, {}, {}, {}, run->tables.icmat_add,
                run->tables.icmat_add_slice_host};
    kinds[2] = {source_zeroing, true, q.ncoordszero, {}, {}, {}, nullptr, nullptr};
    for (int gpu_id = 0; gpu_id < run->ngpu; ++gpu_id) {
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

void launch_update(const void* program, UpdateKernel kernel, int gpu_id, int x_begin, int x_end,
                   cudaStream_t stream) {
    const RelaxationRun3d* run = static_cast<const RelaxationRun3d*>(program);
    const RelaxationParameters3d& q = run->parameters;
    const RelaxationDeviceArrays3d& a = run->arrays;
    const int d = gpu_id;
    const dim3 grid = cell_grid_3d(x_end - x_begin, q.nY, q.nZ);
    const dim3 block = cell_block();
    const int local_nx = run->decomposition.gpu_domain_local_nx[d];
    const int x_offset = x_begin - run->decomposition.gpu_domain_start[d];
    if (kernel == velocity_update)
        launch_kernel(fd_u, grid, block, stream, a.rho[d], a.K[d], a.dmap[d], a.dcmap[d], a.kappax[d], a.apmlx1[d],
                      a.bpmlx1[d], a.apmlx2[d], a.bpmlx2[d], a.p[d], a.u[d], a.v[d], a.w[d], a.psi_grad1_x[d],
                      a.psi_grad1_y[d], a.psi_grad1_z[d], a.psi_grad2_x[d], a.psi_grad2_y[d], a.psi_grad2_z[d],
                      halo_width, local_nx, q.nX, q.nY, q.nZ, q.dX, q.dT, q.ndmap, x_begin, x_end, x_offset);
    else
        launch_kernel(fd_p, grid, block, stream, a.K[d], a.beta[d], a.dmap[d], a.dcmap[d], a.kappau[d], a.apmlu1[d],
                      a.bpmlu1[d], a.apmlu2[d], a.bpmlu2[d], a.p[d], a.u[d], a.v[d], a.w[d], a.psi_div1_x[d],
                      a.psi_div1_y[d], a.psi_div1_z[d], a.psi_div2_x[d], a.psi_div2_y[d], a.psi_div2_z[d],
                      halo_width, local_nx, q.nX, q.nY, q.nZ, q.dX, q.dT, q.ndmap, x_begin, x_end, x_offset);
}

}  // namespace

bool run_relaxation_time_loop_3d(RelaxationRun3d* run) {
    const RelaxationParameters3d& q = run->parameters;
    RelaxationDeviceArrays3d& a = run->arrays;
    const StreamSet& s = run->streams;
    const ArrayOnStream velocity_exchanged[] = {
        {a.u, s.halo_stream},
        {a.v, s.halo_stream},
        {a.w, s.halo_stream},
        {a.psi_grad1_x, s.exchange_stream_1},
        {a.psi_grad2_x, s.exchange_stream_1},
        {a.psi_grad1_y, s.exchange_stream_1},
        {a.psi_grad2_y, s.exchange_stream_2},
        {a.psi_grad1_z, s.exchange_stream_2},
        {a.psi_grad2_z, s.exchange_stream_2},
    };
    const ArrayOnStream pressure_exchanged[] = {
        {a.p, s.halo_stream},
        {a.psi_div1_x, s.exchange_stream_1},
        {a.psi_div2_x, s.exchange_stream_1},
        {a.psi_div1_y, s.exchange_stream_1},
        {a.psi_div2_y, s.exchange_stream_2},
        {a.psi_div1_z, s.exchange_stream_2},
        {a.psi_div2_z, s.exchange_stream_2},
    };
    // Level 1 becomes level 0 for all sixteen state arrays, spread over the four working streams.
    const ArrayOnStream level_copies[] = {
        {a.p, s.body_stream},
        {a.u, s.body_stream},
        {a.v, s.body_stream},
        {a.w, s.body_stream},
        {a.psi_grad1_x, s.halo_stream},
        {a.psi_grad1_y, s.halo_stream},
        {a.psi_grad1_z, s.halo_stream},
        {a.psi_grad2_x, s.halo_stream},
        {a.psi_grad2_y, s.exchange_stream_1},
        {a.psi_grad2_z, s.exchange_stream_1},
        {a.psi_div1_x, s.exchange_stream_1},
        {a.psi_div1_y, s.exchange_stream_1},
        {a.psi_div1_z, s.exchange_stream_2},
        {a.psi_div2_x, s.exchange_stream_2},
        {a.psi_div2_y, s.exchange_stream_2},
        {a.psi_div2_z, s.exchange_stream_2},
    };
    SourceKind kinds[3];
    const int kind_count = source_kinds(run, kinds);
    const GridShape grid = grid_shape_3d(q.nY, q.nZ);
    const OutputStep output = {&run->decomposition, &run->streams, &run->receivers, a.p, grid,
                               q.nT, run->genout_frame, q.ncoordsout, &run->writer};
    const TimeLoop loop = {{&run->decomposition, &run->streams, grid},
                           q.nT,
                           q.modT,
                           kinds,
                           kind_count,
                           {&run->decomposition, &run->streams, grid, q.nTic, run->icmat_memory_saving},
                           launch_update,
                           run,
                           velocity_exchanged,
                           count_of(velocity_exchanged),
                           pressure_exchanged,
                           count_of(pressure_exchanged),
                           level_copies,
                           count_of(level_copies),
                           run_receiver_output_step,
                           &output};
    return run_time_loop(loop);
}
