// Device arrays of the 3D relaxation program, one pointer table per array indexed by gpu_id.
// Every per-cell array covers the GPU domain, ghost planes included: [gpu_domain_local_nx][nY][nZ],
// Z fastest, local plane 0 = global plane gpu_domain_start. A two-level state array holds level 0
// (current) in its first level_size values and level 1 (next) in the following level_size.
#pragma once

#include <cstdint>

#include "gpu/3d/multiple_relaxation/relaxation_inputs_3d.h"
#include "gpu/common/slab_decomposition.h"
#include "gpu/common/stream_set.h"

struct RelaxationDeviceArrays3d {
    // Two-level state arrays [2][gpu_domain_local_nx][nY][nZ].
    float* p[max_gpus];
    float* u[max_gpus];
    float* v[max_gpus];
    float* w[max_gpus];
    float* psi_div1_x[max_gpus];
    float* psi_div2_x[max_gpus];
    float* psi_div1_y[max_gpus];
    float* psi_div2_y[max_gpus];
    float* psi_div1_z[max_gpus];
    float* psi_div2_z[max_gpus];
    float* psi_grad1_x[max_gpus];
    float* psi_grad2_x[max_gpus];
    float* psi_grad1_y[max_gpus];
    float* psi_grad2_y[max_gpus];
    float* psi_grad1_z[max_gpus];
    float* psi_grad2_z[max_gpus];
    // Per-cell maps [gpu_domain_local_nx][nY][nZ].
    float* kappax[max_gpus];
    float* kappau[max_gpus];
    float* apmlu1[max_gpus];
    float* bpmlu1[max_gpus];
    float* apmlx1[max_gpus];
    float* bpmlx1[max_gpus];
    float* apmlu2[max_gpus];
    float* bpmlu2[max_gpus];
    float* apmlx2[max_gpus];
    float* bpmlx2[max_gpus];
    float* rho[max_gpus];
    float* K[max_gpus];
    float* beta[max_gpus];
    int* dcmap[max_gpus];
    // Coefficient sets [9][2][ndmap], whole on every GPU.
    float* dmap[max_gpus];
    // Source lists, whole on every GPU with global coordinates; signals [n][nTic], or one column
    // per source when the signals stay on the host. Null when the kind has no sources.
    float* icmat[max_gpus];
    int* icc[max_gpus];
    int* icczero[max_gpus];
    float* icmat_add[max_gpus];
    int* icc_add[max_gpus];
};

// Allocates, zero-fills and uploads the arrays of the current GPU on its body_stream, without
// waiting: the uploads of all GPUs overlap.
bool set_up_relaxation_arrays_3d(int gpu_id, const RelaxationParameters3d& parameters,
                                 const RelaxationHostTables3d& tables, bool icmat_memory_saving,
                                 const SlabDecomposition& decomposition, cudaStream_t body_stream,
                                 RelaxationDeviceArrays3d* arrays);

// Device bytes the arrays of one GPU take, for its memory estimate (the additive sources are
// not counted, as the printed estimate has always done).
std::uint64_t relaxation_estimate_bytes_3d(int gpu_id, const RelaxationParameters3d& parameters,
                                           bool icmat_memory_saving, const SlabDecomposition& decomposition);

// Frees the arrays of the current GPU.
bool release_relaxation_arrays_3d(int gpu_id, const RelaxationParameters3d& parameters,
                                  RelaxationDeviceArrays3d* arrays);
