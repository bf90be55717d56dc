// Device arrays of the 3D exponential-attenuation program, one pointer table per array indexed by
// gpu_id. Every per-cell array covers the GPU domain, ghost planes included:
// [gpu_domain_local_nx][nY][nZ], Z fastest, local plane 0 = global plane gpu_domain_start. A
// two-level state array holds level 0 (current) in its first level_size values and level 1 (next)
// in the following level_size.
#pragma once

#include <cstdint>

#include "gpu/3d/exponential_attenuation/exponential_inputs_3d.h"
#include "gpu/common/slab_decomposition.h"
#include "gpu/common/stream_set.h"

struct ExponentialDeviceArrays3d {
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
    int* icc[exponential_source_kinds_3d][max_gpus];
    float* icmat[exponential_source_kinds_3d][max_gpus];
};

// Allocates, zero-fills and uploads the arrays of the current GPU on its body_stream, without
// waiting: the uploads of all GPUs overlap.
bool set_up_exponential_arrays_3d(int gpu_id, const ExponentialParameters3d& parameters,
                                  const ExponentialHostTables3d& tables, bool icmat_memory_saving,
                                  const SlabDecomposition& decomposition, cudaStream_t body_stream,
                                  ExponentialDeviceArrays3d* arrays);

// Device bytes of one GPU for its memory estimate: the four state arrays, the five per-cell maps,
// dmap and the pressure sources (the other source kinds are not counted, as the printed estimate
// has always done).
std::uint64_t exponential_estimate_bytes_3d(int gpu_id, const ExponentialParameters3d& parameters,
                                            bool icmat_memory_saving, const SlabDecomposition& decomposition);

// Frees the arrays of the current GPU.
bool release_exponential_arrays_3d(int gpu_id, const ExponentialParameters3d& parameters,
                                   ExponentialDeviceArrays3d* arrays);
