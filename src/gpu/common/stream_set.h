// The five streams of every GPU and the waits the schedules make on them.
#pragma once

#include "gpu/common/cuda_platform.h"
#include "gpu/common/slab_decomposition.h"

// One table per stream role, indexed by gpu_id. body_stream runs at the least priority the
// runtime reports, halo_stream and the exchange streams at the greatest, so halo work overtakes
// the large bodies; output_stream at the priority its program chooses.
struct StreamSet {
    cudaStream_t body_stream[max_gpus];
    cudaStream_t halo_stream[max_gpus];
    cudaStream_t exchange_stream_1[max_gpus];
    cudaStream_t exchange_stream_2[max_gpus];
    cudaStream_t output_stream[max_gpus];
};

struct StreamPriorities {
    int least;
    int greatest;
};

bool query_stream_priorities(StreamPriorities* priorities);

// Creates the five streams of the current GPU in role order, output_stream at output_priority.
bool create_stream_set(int gpu_id, const StreamPriorities& priorities, int output_priority, StreamSet* streams);

// Destroys them in role order; the current GPU must be gpu_id.
bool destroy_stream_set(int gpu_id, StreamSet* streams);

// Asks for access from the current GPU to every other GPU and enables it. With require_all a
// missing pair prints the two messages of the relaxation programs and returns false.
bool enable_peer_access(int gpu_id, int ngpu, bool require_all);

// Selects each GPU in turn and waits for one stream role.
bool wait_for_role(const cudaStream_t* role, int ngpu);

// Selects each GPU in turn and waits for body_stream, halo_stream, exchange_stream_1 and
// exchange_stream_2, in this order: after an update phase every received plane is in place.
bool wait_for_working_streams(const StreamSet& streams, int ngpu);

// Selects each GPU in turn and waits for its body_stream, then its output_stream: ends an output
// step, so that no time-level copy overwrites level 1 before every sample is taken.
bool wait_for_body_and_output(const StreamSet& streams, int ngpu);

// Selects each GPU in turn and waits until all its work is done.
bool synchronize_gpus(int ngpu);
