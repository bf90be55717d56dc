// Streams: in immediate mode work runs when it is issued; in deferred mode it waits in its
// stream's queue until the host waits for that stream, so a missing wait shows as stale data.
#include <algorithm>
#include <cstdio>

#include "cpu_cuda/state.h"

namespace cpu_cuda {
namespace {

// Deferred queues run lowest priority first, so that high-priority work that the program forgot
// to wait for is the work that comes late.
std::vector<cpu_cuda_stream*> streams_by_priority_locked(int device) {
    std::vector<cpu_cuda_stream*> chosen;
    for (cpu_cuda_stream* stream : runtime_locked().streams) {
        if (device < 0 || stream->device == device) {
            chosen.push_back(stream);
        }
    }
    // The comparison puts numerically greater priorities first, and 0 is the least priority while
    // -5 is the greatest, so a stream at 0 runs before one at -5. stable_sort keeps creation order
    // among streams of equal priority.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const cpu_cuda_stream* a, const cpu_cuda_stream* b) { return a->priority > b->priority; });
    return chosen;
}

// A negative device selects the streams of every device. The list is copied under the lock, and
// each queue then runs without it, because run_stream_queue takes the mutex for itself.
void run_queues(int device) {
    std::vector<cpu_cuda_stream*> streams;
    {
        std::lock_guard<std::mutex> lock(runtime_mutex());
        streams = streams_by_priority_locked(device);
    }
    for (cpu_cuda_stream* stream : streams) {
        run_stream_queue(stream);
    }
}

}  // namespace

// The record is emptied but not deleted, so its address is never reused for a later stream.
void retire_stream_locked(cpu_cuda_stream* stream) {
    // Never destroyed, so the records stay reachable (and not reported as leaks) at exit.
    static std::vector<cpu_cuda_stream*>& retired = *new std::vector<cpu_cuda_stream*>;
    stream->queue.clear();
    stream->queue.shrink_to_fit();
    retired.push_back(stream);
}

// The lock is released before immediate-mode work runs. Work that takes runtime_mutex() itself
// therefore does not lock the non-recursive mutex twice.
void submit(cpu_cuda_stream* stream, std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(runtime_mutex());
        if (runtime_locked().options.deferred) {
            stream->queue.push_back(std::move(work));
            return;
        }
    }
    work();
}

// Each item is popped under the lock and run after the lock is dropped. Work queued on this stream
// while the loop runs is also run before the function returns, since the loop ends only when the
// queue is empty.
void run_stream_queue(cpu_cuda_stream* stream) {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(runtime_mutex());
            if (stream->queue.empty()) {
                return;
            }
            work = std::move(stream->queue.front());
            stream->queue.pop_front();
        }
        work();
    }
}

void run_all_queues() { run_queues(-1); }

}  // namespace cpu_cuda

using namespace cpu_cuda;

cudaError_t cudaDeviceGetStreamPriorityRange(int* least_priority, int* greatest_priority) {
    if (least_priority == nullptr || greatest_priority == nullptr) {
        return fail(cudaErrorInvalidValue);
    }
    *least_priority = least_stream_priority;
    *greatest_priority = greatest_stream_priority;
    return cudaSuccess;
}

cudaError_t cudaStreamCreateWithPriority(cudaStream_t* stream, unsigned int flags, int priority) {
    raise_if_requested(RaisePoint::stream_creation);
    if (stream == nullptr || (flags != cudaStreamDefault && flags != cudaStreamNonBlocking)) {
        return fail(cudaErrorInvalidValue);
    }
    // Out-of-range priorities are clamped, as the runtime does.
    priority = std::min(least_stream_priority, std::max(greatest_stream_priority, priority));
    std::lock_guard<std::mutex> lock(runtime_mutex());
    Runtime& runtime = runtime_locked();
    *stream = new cpu_cuda_stream{current_device(), priority, {}};
    runtime.streams.push_back(*stream);
    if (runtime.options.trace_streams) {
        std::fprintf(stderr, "velmora CPU backend: stream created on device %d at priority %d\n", current_device(),
                     priority);
    }
    return cudaSuccess;
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
    cpu_cuda_stream* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(runtime_mutex());
        // Handle 0 is rejected here, although find_stream_locked would map it to the default
        // stream.
        found = stream == nullptr ? nullptr : find_stream_locked(stream);
        if (found == nullptr) {
            return fail(cudaErrorInvalidResourceHandle);
        }
    }
    // Pending work runs before the stream is removed, so destroying it loses no queued work.
    run_stream_queue(found);
    std::lock_guard<std::mutex> lock(runtime_mutex());
    auto& streams = runtime_locked().streams;
    streams.erase(std::find(streams.begin(), streams.end(), found));
    retire_stream_locked(found);
    return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    cpu_cuda_stream* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(runtime_mutex());
        // Here handle 0 resolves to the current device's default stream.
        found = find_stream_locked(stream);
        if (found == nullptr) {
            return fail(cudaErrorInvalidResourceHandle);
        }
    }
    run_stream_queue(found);
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() {
    raise_if_requested(RaisePoint::device_synchronization);
    int device = 0;
    {
        std::lock_guard<std::mutex> lock(runtime_mutex());
        // This call starts the state from the environment on first use, before the current device
        // is read.
        runtime_locked();
        device = current_device();
    }
    // Only the current device's streams are drained, lowest priority first.
    run_queues(device);
    return cudaSuccess;
}
