// The set-up every program makes on its GPUs before the writer starts: per GPU in turn, select
// it, check that the binary can run there, create its stream set, ask for peer access to every
// other GPU and queue the program's allocations and uploads on its body_stream; then wait for
// every GPU's body_stream and halo_stream. The uploads of all GPUs overlap, and the final waits
// complete them before the first kernel runs. A stop signal is looked for after each GPU and
// after the waits.
#pragma once

#include "gpu/common/cuda_platform.h"
#include "gpu/common/stream_set.h"

// Where output_stream stands: at the greatest priority like the halo work, or at the least like
// the bodies (the 3D exponential-attenuation program).
enum OutputStreamPriority { output_stream_greatest, output_stream_least };

// Peer access between every pair, or wherever it is offered: the halo copies move the data either
// way, so the exponential-attenuation programs go on without a message.
enum PeerAccessRule { peer_access_required, peer_access_where_offered };

// Allocates, zero-fills and uploads the program's arrays of GPU gpu_id (the current GPU) on its
// body_stream without waiting. program is the pointer given to set_up_gpus.
using GpuArraysSetUp = bool (*)(void* program, int gpu_id, cudaStream_t body_stream);

// False when a GPU failed or a stop signal came (message printed).
bool set_up_gpus(int ngpu, OutputStreamPriority output_priority, PeerAccessRule peer_access,
                 GpuArraysSetUp set_up_arrays, void* program, StreamSet* streams);
