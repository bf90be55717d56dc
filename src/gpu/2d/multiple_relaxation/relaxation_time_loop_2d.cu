#include "gpu/2d/multiple_relaxation/relaxation_time_loop_2d.h"

#include "gpu/2d/multiple_relaxation/fd_kernels.h"

namespace {

void launch_update(const void* program, UpdateKernel kernel, int gpu_id, const UpdateRegion& r, cudaStream_t stream) {
    const RelaxationRun* run = static_cast<const RelaxationRun*>(program);
    const RelaxationParameters& q = run->parameters;
    const RelaxationDeviceArrays& a = run->arrays;
    const int d = gpu_id;
    if (kernel == velocity_update)
        launch_kernel(fd_u, r.grid, r.block, stream, a.rho[d], a.K[d], a.dmap[d], a.dcmap[d], a.kappax[d], a.apmlx1[d],
                      a.bpmlx1[d], a.apmlx2[d], a.bpmlx2[d], a.p[d], a.u[d], a.w[d], a.psi_grad1_x[d], a.psi_grad1_y[d],
                      a.psi_grad2_x[d], a.psi_grad2_y[d], halo_width, r.gpu_domain_local_nx, q.nX, q.nY, q.dX, q.dT,
                      q.ndmap, r.x_begin, r.x_end, r.x_offset);
    else
        launch_kernel(fd_p, r.grid, r.block, stream, a.K[d], a.beta[d], a.dmap[d], a.dcmap[d], a.kappau[d], a.apmlu1[d],
                      a.bpmlu1[d], a.apmlu2[d], a.bpmlu2[d], a.p[d], a.u[d], a.w[d], a.psi_div1_x[d], a.psi_div1_y[d],
                      a.psi_div2_x[d], a.psi_div2_y[d], halo_width, r.gpu_domain_local_nx, q.nX, q.nY, q.dX, q.dT,
                      q.ndmap, r.x_begin, r.x_end, r.x_offset);
}

}  // namespace

bool run_relaxation_time_loop_2d(RelaxationRun* run) {
    RelaxationDeviceArrays& a = run->arrays;
    const StreamSet& s = run->streams;
    const ArrayOnStream velocity_exchanged[] = {
        {a.u, s.halo_stream},
        {a.w, s.halo_stream},
        {a.psi_grad1_x, s.exchange_stream_1},
        {a.psi_grad2_x, s.exchange_stream_1},
        {a.psi_grad1_y, s.exchange_stream_2},
        {a.psi_grad2_y, s.exchange_stream_2},
    };
    const ArrayOnStream pressure_exchanged[] = {
        {a.p, s.halo_stream},
        {a.psi_div1_x, s.exchange_stream_1},
        {a.psi_div2_x, s.exchange_stream_1},
        {a.psi_div1_y, s.exchange_stream_2},
        {a.psi_div2_y, s.exchange_stream_2},
    };
    // Level 1 becomes level 0 for all eleven state arrays, spread over the four working streams.
    const ArrayOnStream level_copies[] = {
        {a.p, s.body_stream},
        {a.u, s.body_stream},
        {a.w, s.body_stream},
        {a.psi_grad1_x, s.halo_stream},
        {a.psi_grad1_y, s.halo_stream},
        {a.psi_grad2_x, s.halo_stream},
        {a.psi_grad2_y, s.exchange_stream_1},
        {a.psi_div1_x, s.exchange_stream_1},
        {a.psi_div1_y, s.exchange_stream_1},
        {a.psi_div2_x, s.exchange_stream_2},
        {a.psi_div2_y, s.exchange_stream_2},
    };
    const RelaxationSchedule schedule = {launch_update,
                                         false,
                                         velocity_exchanged,
                                         count_of(velocity_exchanged),
                                         pressure_exchanged,
                                         count_of(pressure_exchanged),
                                         level_copies,
                                         count_of(level_copies)};
    return run_relaxation_time_loop(run, schedule);
}
