#include "gpu/common/stream_set.h"

#include <cstdio>

#include "gpu/common/cuda_check.h"

bool query_stream_priorities(StreamPriorities* priorities) {
    CUDA_CHECK(0, cudaDeviceGetStreamPriorityRange(&priorities->least, &priorities->greatest));
    return true;
}

bool create_stream_set(int gpu_id, const StreamPriorities& priorities, int output_priority, StreamSet* streams) {
    CUDA_CHECK(gpu_id, cudaStreamCreateWithPriority(&streams->body_stream[gpu_id], cudaStreamNonBlocking,
                                                    priorities.least));
    CUDA_CHECK(gpu_id, cudaStreamCreateWithPriority(&streams->halo_stream[gpu_id], cudaStreamNonBlocking,
                                                    priorities.greatest));
    CUDA_CHECK(gpu_id, cudaStreamCreateWithPriority(&streams->exchange_stream_1[gpu_id], cudaStreamNonBlocking,
                                                    priorities.greatest));
    CUDA_CHECK(gpu_id, cudaStreamCreateWithPriority(&streams->exchange_stream_2[gpu_id], cudaStreamNonBlocking,
                                                    priorities.greatest));
    CUDA_CHECK(gpu_id, cudaStreamCreateWithPriority(&streams->output_stream[gpu_id], cudaStreamNonBlocking,
                                                    output_priority));
    return true;
}

bool destroy_stream_set(int gpu_id, StreamSet* streams) {
    CUDA_CHECK(gpu_id, cudaStreamDestroy(streams->body_stream[gpu_id]));
    CUDA_CHECK(gpu_id, cudaStreamDestroy(streams->halo_stream[gpu_id]));
    CUDA_CHECK(gpu_id, cudaStreamDestroy(streams->exchange_stream_1[gpu_id]));
    CUDA_CHECK(gpu_id, cudaStreamDestroy(streams->exchange_stream_2[gpu_id]));
    CUDA_CHECK(gpu_id, cudaStreamDestroy(streams->output_stream[gpu_id]));
    return true;
}

bool enable_peer_access(int gpu_id, int ngpu, bool require_all) {
    for (int peer = 0; peer < ngpu; ++peer) {
        if (peer == gpu_id)
            continue;
        int can_access = 0;
        CUDA_CHECK(gpu_id, cudaDeviceCanAccessPeer(&can_access, gpu_id, peer));
        if (!can_access) {
            if (!require_all)
                continue;
            std::fprintf(stderr, "GPU %d cannot access GPU %d\n", gpu_id, peer);
            std::fprintf(stderr,
                         "The Multi-GPU feature requires peer access to the GPUs.\n"
                         "Peer access not supported. Exiting.\n");
            return false;
        }
        CUDA_CHECK(gpu_id, cudaDeviceEnablePeerAccess(peer, 0));
        // Peer access covers plain allocations only. The slabs come from the peer's stream-ordered
        // pool, which must grant access of its own, or the halo copies are staged through the host.
        cudaMemPool_t peer_pool;
        CUDA_CHECK(gpu_id, cudaDeviceGetDefaultMemPool(&peer_pool, peer));
        cudaMemAccessDesc access = {};
        access.location.type = cudaMemLocationTypeDevice;
        access.location.id = gpu_id;
        access.flags = cudaMemAccessFlagsProtReadWrite;
        CUDA_CHECK(gpu_id, cudaMemPoolSetAccess(peer_pool, &access, 1));
        std::printf("GPU %d enabled peer access to GPU %d\n", gpu_id, peer);
    }
    return true;
}

bool wait_for_role(const cudaStream_t* role, int ngpu) {
    for (int gpu_id = 0; gpu_id < ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        CUDA_CHECK(gpu_id, cudaStreamSynchronize(role[gpu_id]));
    }
    return true;
}

bool wait_for_working_streams(const StreamSet& streams, int ngpu) {
    for (int gpu_id = 0; gpu_id < ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        CUDA_CHECK(gpu_id, cudaStreamSynchronize(streams.body_stream[gpu_id]));
        CUDA_CHECK(gpu_id, cudaStreamSynchronize(streams.halo_stream[gpu_id]));
        CUDA_CHECK(gpu_id, cudaStreamSynchronize(streams.exchange_stream_1[gpu_id]));
        CUDA_CHECK(gpu_id, cudaStreamSynchronize(streams.exchange_stream_2[gpu_id]));
    }
    return true;
}

bool wait_for_body_and_output(const StreamSet& streams, int ngpu) {
    for (int gpu_id = 0; gpu_id < ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        CUDA_CHECK(gpu_id, cudaStreamSynchronize(streams.body_stream[gpu_id]));
        CUDA_CHECK(gpu_id, cudaStreamSynchronize(streams.output_stream[gpu_id]));
    }
    return true;
}

bool synchronize_gpus(int ngpu) {
    for (int gpu_id = 0; gpu_id < ngpu; ++gpu_id) {
        CUDA_CHECK(gpu_id, cudaSetDevice(gpu_id));
        CUDA_CHECK(gpu_id, cudaDeviceSynchronize());
    }
    return true;
}
