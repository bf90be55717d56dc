// Device arrays of the exponential-attenuation programs, one pointer table per array indexed by
// gpu_id. Every per-cell array covers the GPU domain, ghost planes included:
// [gpu_domain_local_nx][nY][nZ], Z fastest (2D: [gpu_domain_local_nx][nY]), local plane 0 =
// global plane gpu_domain_start. A two-level state array holds level 0 (current) in its first
// level_size values and level 1 (next) in the following level_size. The 2D program has no v:
// that table stays null.
#pragma once

#include <cstdint>

#include "gpu/common/exponential_inputs.h"
#include "gpu/common/slab_decomposition.h"
#include "gpu/common/stream_set.h"

struct ExponentialDeviceArrays {
    // Two-level state arrays [2][gpu_domain_local_nx][nY][nZ].
    float* p[max_gpus];
    float* u[max_gpus];
    float* v[max_gpus];
    float* w[max_gpus];
    // Per-cell maps [gpu_domain_local_nx][nY][nZ].
    float* rho[max_gpus];
    float* K[max_gpus];
    float* beta[max_gpus];
    float* a_exp[max_gpus];
    int* dcmap[max_gpus];
    // Coefficient sets [9][2][ndmap], whole on every GPU.
    float* dmap[max_gpus];
    // Per source kind: the list, whole on every GPU with global coordinates, and the signals
    // [n][nTic], or one column per point when the signals stay on the host. Null when the kind
    // has no points.
    int* icc[exponential_source_kinds][max_gpus];
    float* icmat[exponential_source_kinds][max_gpus];
    // The zero points on p, whole on every GPU; null without them.
    int* icczero[max_gpus];
};

// Allocates, zero-fills and uploads the arrays of the current GPU on its body_stream, without
// waiting: the uploads of all GPUs overlap.
bool set_up_exponential_arrays(int gpu_id, const ExponentialParameters& parameters,
                               const ExponentialHostTables& tables, bool icmat_memory_saving,
                               const SlabDecomposition& decomposition, cudaStream_t body_stream,
                               ExponentialDeviceArrays* arrays);

// Device bytes of one GPU for its memory estimate: the state arrays, the five per-cell maps, dmap
// and the pressure sources (the other source kinds and the zero points are not counted, as the
// printed estimate has always done).
std::uint64_t exponential_estimate_bytes(int gpu_id, const ExponentialParameters& parameters,
                                         bool icmat_memory_saving, const SlabDecomposition& decomposition);

// Frees the arrays of the current GPU.
bool release_exponential_arrays(int gpu_id, const ExponentialParameters& parameters, ExponentialDeviceArrays* arrays);
