// Copies and memset. Every device-side range must lie inside one live registered allocation, which
// catches out-of-bounds copies and copies of freed memory before they corrupt anything. In deferred mode the host side follows
// the runtime's rules for pageable and pinned memory, so a missing wait reads stale data.
#include <cstring>
#include <memory>
#include <vector>

#include "cpu_cuda/state.h"

namespace cpu_cuda {
namespace {

enum class Place { pageable_host, pinned_host, device };

struct Range {
    Place place;
    int device;  // for Place::device
};

// False when the range starts inside an allocation but runs past its end, or inside a block that
// is freed or being freed (which must not pass for pageable host memory).
bool locate_locked(const void* pointer, std::size_t bytes, Range* range) {
    std::uintptr_t base = 0;
    const Allocation* allocation = find_allocation_locked(pointer, &base, false);
    if (allocation == nullptr) {
        *range = Range{Place::pageable_host, pinned_host};
        return true;
    }
    if (allocation->lifetime != Lifetime::live) {
        return false;
    }
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(pointer) - base;
    if (bytes > allocation->bytes - offset) {
        return false;
    }
    *range = Range{allocation->device == pinned_host ? Place::pinned_host : Place::device, allocation->device};
    return true;
}

bool place_fits_kind(Place place, bool device_side, cudaMemcpyKind kind) {
    if (kind == cudaMemcpyDefault) {
        return true;
    }
    return (place == Place::device) == device_side;
}

cudaError_t check_copy_locked(void* destination, const void* source, std::size_t bytes, cudaMemcpyKind kind,
                              Range* destination_range, Range* source_range) {
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault || destination == nullptr || source == nullptr ||
        !locate_locked(destination, bytes, destination_range) || !locate_locked(source, bytes, source_range)) {
        return cudaErrorInvalidValue;
    }
    const bool destination_on_device = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
    const bool source_on_device = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
    if (!place_fits_kind(destination_range->place, destination_on_device, kind) ||
        !place_fits_kind(source_range->place, source_on_device, kind)) {
        return cudaErrorInvalidValue;
    }
    return cudaSuccess;
}

void copy_bytes(void* destination, const void* source, std::size_t bytes) { std::memmove(destination, source, bytes); }

}  // namespace
}  // namespace cpu_cuda

using namespace cpu_cuda;

// Ordered on the current device's default stream and complete when the call returns.
cudaError_t cudaMemcpy(void* destination, const void* source, std::size_t bytes, cudaMemcpyKind kind) {
    if (bytes == 0) {
        return cudaSuccess;
    }
    cpu_cuda_stream* stream = nullptr;
    {
        std::lock_guard<std::mutex> lock(runtime_mutex());
        Range destination_range{};
        Range source_range{};
        if (cudaError_t error = check_copy_locked(destination, source, bytes, kind, &destination_range, &source_range)) {
            return fail(error);
        }
        stream = find_stream_locked(nullptr);
    }
    run_stream_queue(stream);
    copy_bytes(destination, source, bytes);
    return cudaSuccess;
}

cudaError_t cudaMemcpyAsync(void* destination, const void* source, std::size_t bytes, cudaMemcpyKind kind,
                            cudaStream_t stream) {
    cpu_cuda_stream* found = nullptr;
    Range destination_range{};
    Range source_range{};
    bool deferred = false;
    {
        std::lock_guard<std::mutex> lock(runtime_mutex());
        found = find_stream_locked(stream);
        if (found == nullptr) {
            return fail(cudaErrorInvalidResourceHandle);
        }
        if (bytes == 0) {
            return cudaSuccess;
        }
        if (cudaError_t error = check_copy_locked(destination, source, bytes, kind, &destination_range, &source_range)) {
            return fail(error);
        }
        deferred = runtime_locked().options.deferred;
    }
    if (destination_range.place == Place::pageable_host) {
        // Into pageable memory the copy cannot be left behind: the stream drains, the call completes it.
        run_stream_queue(found);
        copy_bytes(destination, source, bytes);
    } else if (source_range.place == Place::pageable_host && deferred) {
        // From pageable memory the runtime stages the source at the call; later host writes do not reach the copy.
        auto staged = std::make_shared<std::vector<unsigned char>>(static_cast<const unsigned char*>(source),
                                                                   static_cast<const unsigned char*>(source) + bytes);
        submit(found, [destination, staged] { copy_bytes(destination, staged->data(), staged->size()); });
    } else {
        submit(found, [destination, source, bytes] { copy_bytes(destination, source, bytes); });
    }
    return cudaSuccess;
}

// Moves the data whether or not peer access was enabled between the two devices.
cudaError_t cudaMemcpyPeerAsync(void* destination, int destination_device, const void* source, int source_device,
                                std::size_t bytes, cudaStream_t stream) {
    cpu_cuda_stream* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(runtime_mutex());
        const int device_count = runtime_locked().options.device_count;
        if (destination_device < 0 || destination_device >= device_count || source_device < 0 ||
            source_device >= device_count) {
            return fail(cudaErrorInvalidDevice);
        }
        found = find_stream_locked(stream);
        if (found == nullptr) {
            return fail(cudaErrorInvalidResourceHandle);
        }
        if (bytes == 0) {
            return cudaSuccess;
        }
        Range destination_range{};
        Range source_range{};
        if (!locate_locked(destination, bytes, &destination_range) || !locate_locked(source, bytes, &source_range) ||
            destination_range.place != Place::device || destination_range.device != destination_device ||
            source_range.place != Place::device || source_range.device != source_device) {
            return fail(cudaErrorInvalidValue);
        }
    }
    submit(found, [destination, source, bytes] { copy_bytes(destination, source, bytes); });
    return cudaSuccess;
}

cudaError_t cudaMemsetAsync(void* pointer, int value, std::size_t bytes, cudaStream_t stream) {
    cpu_cuda_stream* found = nullptr;
    {
        std::lock_guard<std::mutex> lock(runtime_mutex());
        found = find_stream_locked(stream);
        if (found == nullptr) {
            return fail(cudaErrorInvalidResourceHandle);
        }
        if (bytes == 0) {
            return cudaSuccess;
        }
        Range range{};
        if (!locate_locked(pointer, bytes, &range) || range.place != Place::device) {
            return fail(cudaErrorInvalidValue);
        }
    }
    submit(found, [pointer, value, bytes] { std::memset(pointer, value, bytes); });
    return cudaSuccess;
}
