// The 3D exponential-attenuation program's own part of the time step: its update launches with
// their 3D shapes and argument lists. The schedule, the source kinds, the exchanged and copied
// fields and the two output modes are the shared ones (exponential_run.h).
#include "gpu/3d/exponential_attenuation/exponential_time_loop_3d.h"
#include "gpu/3d/exponential_attenuation/fd_kernels.h"

namespace {

void launch_update(const void* program, UpdateKernel kernel, int gpu_id, const UpdateRegion& r, cudaStream_t stream) {
    const ExponentialRun* run = static_cast<const ExponentialRun*>(program);
    const ExponentialParameters& q = run->parameters;
    const ExponentialDeviceArrays& a = run->arrays;
    const int d = gpu_id;
    if (kernel == velocity_update)
        launch_kernel(fd_u, r.grid, r.block, stream, a.rho[d], a.K[d], a.dmap[d], a.dcmap[d], a.a_exp[d], a.p[d],
                      a.u[d], a.v[d], a.w[d], halo_width, r.gpu_domain_local_nx, q.nX, q.nY, q.nZ, q.dX, q.dT, q.ndmap,
                      r.x_begin, r.x_end, r.x_offset);
    else
        launch_kernel(fd_p, r.grid, r.block, stream, a.K[d], a.beta[d], a.dmap[d], a.dcmap[d], a.a_exp[d], a.p[d],
                      a.u[d], a.v[d], a.w[d], halo_width, r.gpu_domain_local_nx, q.nX, q.nY, q.nZ, q.dX, q.dT, q.ndmap,
                      r.x_begin, r.x_end, r.x_offset);
}

}  // namespace

bool run_exponential_time_loop_3d(ExponentialRun* run) {
    return run_exponential_time_loop(run, launch_update);
}
