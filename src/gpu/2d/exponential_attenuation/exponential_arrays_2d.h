// Device arrays of the 2D exponential-attenuation program, one pointer table per array indexed by
// gpu_id. Every per-cell array covers the GPU domain, ghost planes included: [gpu_domain_local_nx][nY],
// Y fastest, local plane 0 = global plane gpu_domain_start. A two-level state array holds level 0
// (current) in its first level_size values and level 1 (next) in the following level_size.
#pragma once

#include <cstdint>

#include "gpu/2d/exponential_attenuation/exponential_inputs_2d.h"
#include "gpu/common/slab_decomposition.h"
#include "gpu/common/stream_set.h"

struct ExponentialDeviceArrays2d {
    // Two-level state arrays [2][gpu_domain_local_nx][nY].
    float* p[max_gpus];
    float* u[max_gpus];
    float* w[max_gpus];
    // Per-cell maps [gpu_domain_local_nx][nY].
    float* rho[max_gpus];
    float* K[max_gpus];
    float* beta[max_gpus];
    float* a_exp[max_gpus];
    int* dcmap[max_gpus];
    // Coefficient sets [9][2][ndmap], whole on every GPU.
    float* dmap[max_gpus];
    // Source lists, whole on every GPU with global coordinates; signals [n][nTic], or one column
    // per source when the signals stay on the host. Null when the kind has no points.
    float* icmat[max_gpus];
    int* icc[max_gpus];
    int* icczero[max_gpus];
    float* icmat_add[max_gpus];
    int* icc_add[max_gpus];
    float* icmat_u[max_gpus];
    int* icc_u[max_gpus];
    float* icmat_w[max_gpus];
    int* icc_w[max_gpus];
};

// Allocates, zero-fills and uploads the arrays of the current GPU on its body_stream, without
// waiting: the uploads of all GPUs overlap.
bool set_up_exponential_arrays_2d(int gpu_id, const ExponentialParameters2d& parameters,
                                  const ExponentialHostTables2d& tables, bool icmat_memory_saving,
                                  const SlabDecomposition& decomposition, cudaStream_t body_stream,
                                  ExponentialDeviceArrays2d* arrays);

// Device bytes of one GPU's arrays for its memory estimate: the three state arrays, the five
// per-cell maps, dmap and the pressure sources; the other source kinds are not counted, as the
// printed estimate has always done.
std::uint64_t exponential_estimate_bytes_2d(int gpu_id, const ExponentialParameters2d& parameters,
                                            bool icmat_memory_saving, const SlabDecomposition& decomposition);

// Frees the arrays of the current GPU.
bool release_exponential_arrays_2d(int gpu_id, const ExponentialParameters2d& parameters,
                                   ExponentialDeviceArrays2d* arrays);
