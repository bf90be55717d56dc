// Device and pinned host allocations. Each one is registered so that copies and launches can
// tell which device (or pinned host memory) a pointer belongs to and how far its block reaches.
#include <cstdlib>
#include <cstring>

#include "cpu_cuda/state.h"

namespace cpu_cuda {
namespace {

constexpr std::size_t alignment = 256;  // the runtime's allocation granularity
constexpr unsigned char fresh_memory_byte = 0xFF;  // 0xFFFFFFFF is a quiet NaN in float32

// Fresh memory holds NaN so code that reads what it never wrote shows it.
void* take_memory_locked(std::size_t bytes, int device) {
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void* memory = std::aligned_alloc(alignment, rounded);
    if (memory == nullptr) {
        return nullptr;
    }
    std::memset(memory, fresh_memory_byte, rounded);
    runtime_locked().allocations[reinterpret_cast<std::uintptr_t>(memory)] = Allocation{bytes, device, false};
    return memory;
}

cudaError_t allocate_device_memory(void** pointer, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(runtime_mutex());
    Runtime& runtime = runtime_locked();
    *pointer = nullptr;
    if (bytes == 0) {
        return cudaSuccess;
    }
    Device& device = runtime.devices[current_device()];
    if (bytes > runtime.options.device_memory - device.bytes_in_use) {
        return fail(cudaErrorMemoryAllocation);
    }
    *pointer = take_memory_locked(bytes, current_device());
    if (*pointer == nullptr) {
        return fail(cudaErrorMemoryAllocation);
    }
    device.bytes_in_use += bytes;
    return cudaSuccess;
}

// The allocation whose block starts exactly at pointer and lies where expected, or nullptr.
Allocation* allocation_at_locked(void* pointer, bool pinned) {
    auto found = runtime_locked().allocations.find(reinterpret_cast<std::uintptr_t>(pointer));
    if (found == runtime_locked().allocations.end() || (found->second.device == pinned_host) != pinned) {
        return nullptr;
    }
    return &found->second;
}

void release_locked(void* pointer) {
    Runtime& runtime = runtime_locked();
    auto found = runtime.allocations.find(reinterpret_cast<std::uintptr_t>(pointer));
    if (found->second.device != pinned_host) {
        runtime.devices[found->second.device].bytes_in_use -= found->second.bytes;
    }
    runtime.allocations.erase(found);
    std::free(pointer);
}

// cudaFree and cudaFreeHost wait for all queued work, as the runtime synchronises on a free.
cudaError_t release_after_queues(void* pointer, bool pinned) {
    if (pointer == nullptr) {
        return cudaSuccess;
    }
    run_all_queues();
    std::lock_guard<std::mutex> lock(runtime_mutex());
    Allocation* allocation = allocation_at_locked(pointer, pinned);
    if (allocation == nullptr || allocation->release_queued) {
        return fail(cudaErrorInvalidValue);
    }
    release_locked(pointer);
    return cudaSuccess;
}

}  // namespace
}  // namespace cpu_cuda

using namespace cpu_cuda;

cudaError_t cudaMalloc(void** pointer, std::size_t bytes) { return allocate_device_memory(pointer, bytes); }

// The memory is usable at once; only a stream-ordered free waits for its stream.
cudaError_t cudaMallocAsync(void** pointer, std::size_t bytes, cudaStream_t stream) {
    {
        std::lock_guard<std::mutex> lock(runtime_mutex());
        if (find_stream_locked(stream) == nullptr) {
            *pointer = nullptr;
            return fail(cudaErrorInvalidResourceHandle);
        }
    }
    return allocate_device_memory(pointer, bytes);
}

cudaError_t cudaFree(void* pointer) { return release_after_queues(pointer, false); }

cudaError_t cudaFreeAsync(void* pointer, cudaStream_t stream) {
    cpu_cuda_stream* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(runtime_mutex());
        found = find_stream_locked(stream);
        if (found == nullptr) {
            return fail(cudaErrorInvalidResourceHandle);
        }
        if (pointer == nullptr) {
            return cudaSuccess;
        }
        Allocation* allocation = allocation_at_locked(pointer, false);
        if (allocation == nullptr || allocation->release_queued) {
            return fail(cudaErrorInvalidValue);
        }
        allocation->release_queued = true;
    }
    submit(found, [pointer] {
        std::lock_guard<std::mutex> lock(runtime_mutex());
        release_locked(pointer);
    });
    return cudaSuccess;
}

cudaError_t cudaMallocHost(void** pointer, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(runtime_mutex());
    *pointer = bytes == 0 ? nullptr : take_memory_locked(bytes, pinned_host);
    if (bytes != 0 && *pointer == nullptr) {
        return fail(cudaErrorMemoryAllocation);
    }
    return cudaSuccess;
}

cudaError_t cudaFreeHost(void* pointer) { return release_after_queues(pointer, true); }
