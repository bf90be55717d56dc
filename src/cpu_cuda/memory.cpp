// Device and pinned host allocations. Each one is registered so that copies and launches can
// tell which device (or pinned host memory) a pointer belongs to, how far its block reaches and
// whether it has been freed. Blocks are mapped pages of their own rather than heap memory, so that
// a freed block can give its memory back while its addresses stay reserved: work that uses a
// block after its free faults instead of reading whatever the heap put there since.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "cpu_cuda/state.h"

namespace cpu_cuda {
namespace {

constexpr std::size_t alignment = 256;  // the runtime's allocation granularity
constexpr unsigned char fresh_memory_byte = 0xFF;  // 0xFFFFFFFF is a quiet NaN in float32

std::size_t round_up(std::size_t bytes, std::size_t granularity) {
    return (bytes + granularity - 1) / granularity * granularity;
}

std::size_t page_bytes() {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

// The pages of the block itself, between the two guard pages.
void* block_pages(const Allocation& allocation) { return static_cast<char*>(allocation.mapping) + page_bytes(); }
std::size_t block_page_bytes(const Allocation& allocation) { return allocation.mapping_bytes - 2 * page_bytes(); }

// Fresh memory holds NaN so code that reads what it never wrote shows it. The block ends where
// the trailing guard page begins (up to the allocation granularity).
void* take_memory_locked(std::size_t bytes, int device, bool stream_ordered) {
    const std::size_t rounded = round_up(bytes, alignment);
    const std::size_t pages = round_up(rounded, page_bytes());
    if (pages < rounded) {
        return nullptr;  // the size wrapped around
    }
    const std::size_t mapping_bytes = pages + 2 * page_bytes();
    void* mapping = mmap(nullptr, mapping_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    char* first_page = static_cast<char*>(mapping) + page_bytes();
    if (mprotect(first_page, pages, PROT_READ | PROT_WRITE) != 0) {
        munmap(mapping, mapping_bytes);
        return nullptr;
    }
    char* block = first_page + (pages - rounded);
    std::memset(block, fresh_memory_byte, rounded);
    runtime_locked().allocations[reinterpret_cast<std::uintptr_t>(block)] =
        Allocation{bytes, device, Lifetime::live, mapping, mapping_bytes, stream_ordered};
    return block;
}

cudaError_t allocate_device_memory(void** pointer, std::size_t bytes, int device_id, bool stream_ordered) {
    Runtime& runtime = runtime_locked();
    *pointer = nullptr;
    if (bytes == 0) {
        return cudaSuccess;
    }
    Device& device = runtime.devices[device_id];
    if (bytes > runtime.options.device_memory - device.bytes_in_use) {
        return fail(cudaErrorMemoryAllocation);
    }
    *pointer = take_memory_locked(bytes, device_id, stream_ordered);
    if (*pointer == nullptr) {
        return fail(cudaErrorMemoryAllocation);
    }
    device.bytes_in_use += bytes;
    return cudaSuccess;
}

// The live allocation whose block starts exactly at pointer and lies where expected, or nullptr.
Allocation* allocation_at_locked(void* pointer, bool pinned) {
    auto found = runtime_locked().allocations.find(reinterpret_cast<std::uintptr_t>(pointer));
    if (found == runtime_locked().allocations.end() || found->second.lifetime != Lifetime::live ||
        (found->second.device == pinned_host) != pinned) {
        return nullptr;
    }
    return &found->second;
}

// Replacing the pages with inaccessible ones hands their memory back to the system in one call,
// without touching it, and keeps the range reserved so no later allocation lands on it.
void release_locked(void* pointer) {
    Runtime& runtime = runtime_locked();
    Allocation& allocation = runtime.allocations.at(reinterpret_cast<std::uintptr_t>(pointer));
    if (allocation.device != pinned_host) {
        runtime.devices[allocation.device].bytes_in_use -= allocation.bytes;
    }
    mmap(block_pages(allocation), block_page_bytes(allocation), PROT_NONE,
         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    allocation.lifetime = Lifetime::released;
}

// cudaFree and cudaFreeHost wait for all queued work, as the runtime synchronises on a free,
// except cudaFree of a stream-ordered block: the runtime frees it at once, and work still queued
// that uses it faults when it runs.
cudaError_t release_after_queues(void* pointer, bool pinned) {
    if (pointer == nullptr) {
        return cudaSuccess;
    }
    bool stream_ordered = false;
    {
        std::lock_guard<std::mutex> lock(runtime_mutex());
        const Allocation* allocation = allocation_at_locked(pointer, pinned);
        stream_ordered = allocation != nullptr && allocation->stream_ordered;
    }
    if (!stream_ordered) {
        run_all_queues();
    }
    std::lock_guard<std::mutex> lock(runtime_mutex());
    if (allocation_at_locked(pointer, pinned) == nullptr) {
        return fail(cudaErrorInvalidValue);
    }
    release_locked(pointer);
    return cudaSuccess;
}

}  // namespace

void unmap_all_locked(Runtime& runtime) {
    for (const auto& entry : runtime.allocations) {
        munmap(entry.second.mapping, entry.second.mapping_bytes);
    }
    runtime.allocations.clear();
}

}  // namespace cpu_cuda

using namespace cpu_cuda;

cudaError_t cudaMalloc(void** pointer, std::size_t bytes) {
    if (pointer == nullptr) {
        return fail(cudaErrorInvalidValue);
    }
    std::lock_guard<std::mutex> lock(runtime_mutex());
    runtime_locked();
    return allocate_device_memory(pointer, bytes, current_device(), false);
}

// The memory belongs to the stream's device and is usable at once; only a stream-ordered free
// waits for its stream.
cudaError_t cudaMallocAsync(void** pointer, std::size_t bytes, cudaStream_t stream) {
    if (pointer == nullptr) {
        return fail(cudaErrorInvalidValue);
    }
    std::lock_guard<std::mutex> lock(runtime_mutex());
    const cpu_cuda_stream* found = find_stream_locked(stream);
    if (found == nullptr) {
        *pointer = nullptr;
        return fail(cudaErrorInvalidResourceHandle);
    }
    return allocate_device_memory(pointer, bytes, found->device, true);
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
        if (allocation == nullptr) {
            return fail(cudaErrorInvalidValue);
        }
        allocation->lifetime = Lifetime::release_queued;
    }
    submit(found, [pointer] {
        std::lock_guard<std::mutex> lock(runtime_mutex());
        release_locked(pointer);
    });
    return cudaSuccess;
}

cudaError_t cudaMallocHost(void** pointer, std::size_t bytes) {
    raise_if_requested(RaisePoint::pinned_allocation);
    if (pointer == nullptr) {
        return fail(cudaErrorInvalidValue);
    }
    std::lock_guard<std::mutex> lock(runtime_mutex());
    runtime_locked();
    *pointer = bytes == 0 ? nullptr : take_memory_locked(bytes, pinned_host, false);
    if (bytes != 0 && *pointer == nullptr) {
        return fail(cudaErrorMemoryAllocation);
    }
    return cudaSuccess;
}

cudaError_t cudaFreeHost(void* pointer) { return release_after_queues(pointer, true); }
