// The time step of the 3D relaxation program. Per step: sources into level 0, the velocity
// update with the exchange of its level-1 halo planes, the pressure update with its exchange,
// the output step every modT steps, level 1 copied over level 0, and a wait for every GPU.
#include <cstdio>

#include "gpu/3d/multiple_relaxation/fd_kernels.h"
#include "gpu/3d/multiple_relaxation/relaxation_run_3d.h"
#include "gpu/common/cuda_check.h"
#include "gpu/common/halo_exchange.h"
#include "gpu/common/progress_display.h"
#include "gpu/common/receiver_kernels.h"

namespace {

constexpr int fd_block = 8;
constexpr int copy_block = 32;

enum UpdateKernel { velocity_update, pressure_update };

// Source kinds in injection order: pressure sources, additive sources, zero points, all on p.
int source_kinds(RelaxationRun3d* run, SourceKind3d kinds[3]) {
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

bool inject_sources(RelaxationRun3d* run, const SourceKind3d* kinds, int kind_count, int t) {
    const RelaxationParameters3d& q = run->parameters;
    if (run->icmat_memory_saving && t < q.nTic)
        for (int k = 0; k < kind_count; ++k)
            if (kinds[k].action != source_zeroing && kinds[k].count > 0)
                fill_source_slice(kinds[k], t);
    const SourceStep3d step = {&run->decomposition, &run->streams, q.nY, q.nZ, q.nTic, run->icmat_memory_saving};
    for (int gpu_id = 0; gpu_id < run->ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        for (int k = 0; k < kind_count; ++k)
            if (!inject_source_kind(kinds[k], step, gpu_id, t))
                return false;
    }
    // A source near a body/halo boundary is read by the update of the other region, which runs
    // on the other stream: the whole source phase completes before any update starts.
    return wait_for_role(run->streams.body_stream, run->ngpu) && wait_for_role(run->streams.halo_stream, run->ngpu);
}

void launch_update(RelaxationRun3d* run, UpdateKernel kernel, int gpu_id, int x_begin, int x_end, int threads_x,
                   cudaStream_t stream) {
    // With nX = 16 x ngpu a body has no planes; a launch of 0 blocks would be a configuration error.
    if (threads_x <= 0)
        return;
    const RelaxationParameters3d& q = run->parameters;
    const RelaxationDeviceArrays3d& a = run->arrays;
    const int d = gpu_id;
    const dim3 grid((threads_x + fd_block - 1) / fd_block, (q.nY + fd_block - 1) / fd_block,
                    (q.nZ + fd_block - 1) / fd_block);
    const dim3 block(fd_block, fd_block, fd_block);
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

// The halo regions first, on the greatest-priority halo_stream, so their planes can be
// exchanged while the bodies are still being updated; a halo launch is two blocks wide.
bool launch_update_phase(RelaxationRun3d* run, UpdateKernel kernel) {
    const SlabDecomposition& d = run->decomposition;
    if (run->ngpu > 1) {
        for (int gpu_id = 0; gpu_id < run->ngpu; ++gpu_id) {
            CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
            // The velocity update takes the left halo region first, the pressure update the right.
            const int left = left_halo_region_of(d, gpu_id);
            const int right = right_halo_region_of(d, gpu_id);
            const int halos[2] = {kernel == velocity_update ? left : right, kernel == velocity_update ? right : left};
            for (const int k : halos) {
                if (k < 0)
                    continue;
                launch_update(run, kernel, gpu_id, d.halo_start[k], d.halo_end[k], 2 * d.halo_local_nx[k],
                              run->streams.halo_stream[gpu_id]);
            }
        }
    }
    for (int gpu_id = 0; gpu_id < run->ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        launch_update(run, kernel, gpu_id, d.body_start[gpu_id], d.body_end[gpu_id], d.body_local_nx[gpu_id],
                      run->streams.body_stream[gpu_id]);
    }
    return true;
}

struct ArrayOnStream {
    float** table;
    const cudaStream_t* stream;
};

// Sends the level-1 halo planes of the arrays an update has just written, once every GPU's
// halo regions are final; the bodies may still be updating. Then every working stream drains
// before the next phase reads the received planes.
bool exchange_and_wait(RelaxationRun3d* run, const ArrayOnStream* arrays, int count) {
    if (run->ngpu > 1) {
        if (!wait_for_role(run->streams.halo_stream, run->ngpu))
            return false;
        for (int i = 0; i < count; ++i)
            exchange_halos_async(arrays[i].table, run->decomposition.gpu_domain_local_nx, arrays[i].stream, run->ngpu,
                                 run->parameters.nY, run->parameters.nZ, halo_width);
    }
    return wait_for_working_streams(run->streams, run->ngpu);
}

bool velocity_phase(RelaxationRun3d* run) {
    RelaxationDeviceArrays3d& a = run->arrays;
    const StreamSet& s = run->streams;
    const ArrayOnStream exchanged[] = {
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
    return launch_update_phase(run, velocity_update) && exchange_and_wait(run, exchanged, 9);
}

bool pressure_phase(RelaxationRun3d* run) {
    RelaxationDeviceArrays3d& a = run->arrays;
    const StreamSet& s = run->streams;
    const ArrayOnStream exchanged[] = {
        {a.p, s.halo_stream},
        {a.psi_div1_x, s.exchange_stream_1},
        {a.psi_div2_x, s.exchange_stream_1},
        {a.psi_div1_y, s.exchange_stream_1},
        {a.psi_div2_y, s.exchange_stream_2},
        {a.psi_div1_z, s.exchange_stream_2},
        {a.psi_div2_z, s.exchange_stream_2},
    };
    return launch_update_phase(run, pressure_update) && exchange_and_wait(run, exchanged, 7);
}

// Level 1 becomes level 0 for all sixteen state arrays, spread over the four working streams.
bool advance_time_levels(RelaxationRun3d* run) {
    RelaxationDeviceArrays3d& a = run->arrays;
    const StreamSet& s = run->streams;
    const ArrayOnStream copies[] = {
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
    const RelaxationParameters3d& q = run->parameters;
    for (int gpu_id = 0; gpu_id < run->ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        const int level_size = run->decomposition.gpu_domain_local_nx[gpu_id] * q.nY * q.nZ;
        const dim3 grid((level_size + copy_block - 1) / copy_block);
        for (const ArrayOnStream& copy : copies) {
            float* level_0 = copy.table[gpu_id];
            launch_kernel(proceed_time, grid, dim3(copy_block), copy.stream[gpu_id], level_0, level_0 + level_size,
                          level_size);
        }
    }
    return true;
}

}  // namespace

bool run_time_loop(RelaxationRun3d* run) {
    const RelaxationParameters3d& q = run->parameters;
    SourceKind3d kinds[3];
    const int kind_count = source_kinds(run, kinds);
    const OutputStep3d output = {&run->decomposition, &run->streams, &run->receivers, run->arrays.p, q.nY, q.nZ,
                                 q.nT, run->genout_frame, q.ncoordsout, &run->writer};
    for (int t = 0; t < q.nT; ++t) {
        print_progress(t, q.nT);
        if (!inject_sources(run, kinds, kind_count, t) || !velocity_phase(run) || !pressure_phase(run))
            return false;
        if (t % q.modT == 0 && !run_output_step_3d(output, t))
            return false;
        if (!advance_time_levels(run) || !synchronize_gpus(run->ngpu))
            return false;
    }
    return true;
}
