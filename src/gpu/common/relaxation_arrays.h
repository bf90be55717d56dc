// Device arrays of the relaxation programs, one pointer table per array indexed by gpu_id.
// Every per-cell array covers the GPU domain, ghost planes included: [gpu_domain_local_nx][nY][nZ],
// Z fastest (2D: [gpu_domain_local_nx][nY]), local plane 0 = global plane gpu_domain_start. A
// two-level state array holds level 0 (current) in its first level_size values and level 1
// (next) in the following level_size. The 2D programs have no v and no z memory variables: those
// tables stay null.
#pragma once

#include <cstdint>

#include "gpu/common/relaxation_inputs.h"
#include "gpu/common/slab_decomposition.h"
#include "gpu/common/stream_set.h"

struct RelaxationDeviceArrays {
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
bool set_up_relaxation_arrays(int gpu_id, const RelaxationParameters& parameters, const RelaxationHostTables& tables,
                              bool icmat_memory_saving, const SlabDecomposition& decomposition,
                              cudaStream_t body_stream, RelaxationDeviceArrays* arrays);

// Device bytes the arrays of one GPU take, for its memory estimate (the additive sources are
// not counted, as the printed estimate has always done).
std::uint64_t relaxation_estimate_bytes(int gpu_id, const RelaxationParameters& parameters, bool icmat_memory_saving,
                                        const SlabDecomposition& decomposition);

// Frees the arrays of the current GPU.
bool release_relaxation_arrays(int gpu_id, const RelaxationParameters& parameters, RelaxationDeviceArrays* arrays);
