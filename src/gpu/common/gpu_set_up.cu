#include "gpu/common/gpu_set_up.h"

#include "gpu/common/cuda_check.h"
#include "gpu/common/launch_check.h"
#include "gpu/common/receiver_kernels.h"
#include "gpu/common/stop_signals.h"

bool set_up_gpus(int ngpu, OutputStreamPriority output_priority, PeerAccessRule peer_access,
                 GpuArraysSetUp set_up_arrays, void* program, StreamSet* streams) {
    StreamPriorities priorities;
    if (!query_stream_priorities(&priorities))
        return false;
    const int output = output_priority == output_stream_least ? priorities.least : priorities.greatest;
    for (int gpu_id = 0; gpu_id < ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        if (!check_kernel_image(proceed_time, gpu_id) || !create_stream_set(gpu_id, priorities, output, streams) ||
            !enable_peer_access(gpu_id, ngpu, peer_access == peer_access_required) ||
            !set_up_arrays(program, gpu_id, streams->body_stream[gpu_id]) ||
            stop_requested_during(phase_setting_up_gpus))
            return false;
    }
    for (int gpu_id = 0; gpu_id < ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        CUDA_CHECK(gpu_id, cudaStreamSynchronize(streams->body_stream[gpu_id]));
        CUDA_CHECK(gpu_id, cudaStreamSynchronize(streams->halo_stream[gpu_id]));
    }
    return true;
}
