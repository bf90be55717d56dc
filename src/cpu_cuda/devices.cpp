// Device count and selection, peer access and the memory report of the emulated devices.
#include "cpu_cuda/state.h"

namespace cpu_cuda {
namespace {

// A device number is valid only in 0 to device_count - 1, so with device_count 2 the numbers 0 and
// 1 pass and 2 or -1 fail. With a count of 0, every number fails.
bool is_device(const Runtime& runtime, int device) { return device >= 0 && device < runtime.options.device_count; }

// Every emulated device reports compute capability 8.0. kernel_attributes folds it to 8 * 10 + 0 =
// 80, and cudaDeviceGetAttribute returns the two parts separately.
constexpr int emulated_capability_major = 8;
constexpr int emulated_capability_minor = 0;

// One pool per device; its address is all a handle needs.
cpu_cuda_mem_pool* pool_of(int device) {
    static char pools[max_devices];
    return reinterpret_cast<cpu_cuda_mem_pool*>(&pools[device]);
}

// Maps a handle back by comparing it with every pool_of address. Any other handle, null included,
// gives -1.
int device_of(cudaMemPool_t pool) {
    for (int device = 0; device < max_devices; ++device) {
        if (pool_of(device) == pool) {
            return device;
        }
    }
    return -1;
}


}  // namespace

// Fails for a current device listed in no_kernel_image. Otherwise it stores the folded version 80
// in the first two fields of cudaFuncAttributes and 1024 in the third.
cudaError_t kernel_attributes(cudaFuncAttributes* attributes) {
    if (attributes == nullptr) {
        return fail(cudaErrorInvalidValue);
    }
    std::lock_guard<std::mutex> lock(runtime_mutex());
    if (runtime_locked().options.no_kernel_image[current_device()]) {
        return fail(cudaErrorNoKernelImageForDevice);
    }
    const int version = emulated_capability_major * 10 + emulated_capability_minor;
    *attributes = cudaFuncAttributes{version, version, 1024};
    return cudaSuccess;
}

}  // namespace cpu_cuda

using namespace cpu_cuda;

cudaError_t cudaGetDeviceCount(int* count) {
    // The requested signal is raised before the argument is checked, so the first call raises even
    // when count is null.
    raise_if_requested(RaisePoint::device_count_query);
    if (count == nullptr) {
        return fail(cudaErrorInvalidValue);
    }
    std::lock_guard<std::mutex> lock(runtime_mutex());
    *count = runtime_locked().options.device_count;
    // As the CUDA runtime on a host without a GPU.
    return *count == 0 ? fail(cudaErrorNoDevice) : cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    std::lock_guard<std::mutex> lock(runtime_mutex());
    if (!is_device(runtime_locked(), device)) {
        return fail(cudaErrorInvalidDevice);
    }
    set_current_device(device);
    return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
    if (device == nullptr) {
        return fail(cudaErrorInvalidValue);
    }
    std::lock_guard<std::mutex> lock(runtime_mutex());
    runtime_locked();
    *device = current_device();
    return cudaSuccess;
}

cudaError_t cudaDeviceCanAccessPeer(int* can_access, int device, int peer_device) {
    std::lock_guard<std::mutex> lock(runtime_mutex());
    const Runtime& runtime = runtime_locked();
    if (can_access == nullptr) {
        return fail(cudaErrorInvalidValue);
    }
    if (!is_device(runtime, device) || !is_device(runtime, peer_device)) {
        return fail(cudaErrorInvalidDevice);
    }
    *can_access = device != peer_device && !runtime.options.no_peer[device][peer_device] ? 1 : 0;
    return cudaSuccess;
}

cudaError_t cudaDeviceEnablePeerAccess(int peer_device, unsigned int flags) {
    std::lock_guard<std::mutex> lock(runtime_mutex());
    Runtime& runtime = runtime_locked();
    const int device = current_device();
    // The checks run in a fixed order: flags, then the peer number, then no_peer, then the enabled
    // flag. A second call for the same pair returns cudaErrorPeerAccessAlreadyEnabled, and a
    // refused call changes nothing.
    if (flags != 0) {
        return fail(cudaErrorInvalidValue);
    }
    if (!is_device(runtime, peer_device) || peer_device == device) {
        return fail(cudaErrorInvalidDevice);
    }
    if (runtime.options.no_peer[device][peer_device]) {
        return fail(cudaErrorPeerAccessUnsupported);
    }
    if (runtime.devices[device].peer_enabled[peer_device]) {
        return fail(cudaErrorPeerAccessAlreadyEnabled);
    }
    runtime.devices[device].peer_enabled[peer_device] = true;
    return cudaSuccess;
}

cudaError_t cudaMemGetInfo(std::size_t* free_bytes, std::size_t* total_bytes) {
    if (free_bytes == nullptr || total_bytes == nullptr) {
        return fail(cudaErrorInvalidValue);
    }
    std::lock_guard<std::mutex> lock(runtime_mutex());
    const Runtime& runtime = runtime_locked();
    // Free memory is capacity minus the current device's bytes in use. For example, a 1 GiB
    // capacity with 256 MiB in use reports 768 MiB free.
    const std::uint64_t capacity = runtime.options.device_memory;
    *free_bytes = static_cast<std::size_t>(capacity - runtime.devices[current_device()].bytes_in_use);
    *total_bytes = static_cast<std::size_t>(capacity);
    return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attribute, int device) {
    std::lock_guard<std::mutex> lock(runtime_mutex());
    if (value == nullptr) {
        return fail(cudaErrorInvalidValue);
    }
    if (!is_device(runtime_locked(), device)) {
        return fail(cudaErrorInvalidDevice);
    }
    // Only the two capability attributes are answered, and any other attribute gives
    // cudaErrorInvalidValue.
    switch (attribute) {
        case cudaDevAttrComputeCapabilityMajor: *value = emulated_capability_major; return cudaSuccess;
        case cudaDevAttrComputeCapabilityMinor: *value = emulated_capability_minor; return cudaSuccess;
    }
    return fail(cudaErrorInvalidValue);
}

cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* pool, int device) {
    std::lock_guard<std::mutex> lock(runtime_mutex());
    if (pool == nullptr) {
        return fail(cudaErrorInvalidValue);
    }
    if (!is_device(runtime_locked(), device)) {
        return fail(cudaErrorInvalidDevice);
    }
    *pool = pool_of(device);
    return cudaSuccess;
}

// Only validates and stores nothing. A count of 0 passes even with null descriptors. A descriptor
// fails when it does not name a valid device, or when it names another device whose no_peer entry
// toward the pool's owner is set.
cudaError_t cudaMemPoolSetAccess(cudaMemPool_t pool, const cudaMemAccessDesc* descriptors, std::size_t count) {
    std::lock_guard<std::mutex> lock(runtime_mutex());
    const Runtime& runtime = runtime_locked();
    const int owner = device_of(pool);
    if (owner < 0 || !is_device(runtime, owner) || (descriptors == nullptr && count > 0)) {
        return fail(cudaErrorInvalidValue);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const cudaMemAccessDesc& access = descriptors[i];
        if (access.location.type != cudaMemLocationTypeDevice || !is_device(runtime, access.location.id)) {
            return fail(cudaErrorInvalidDevice);
        }
        if (access.location.id != owner && runtime.options.no_peer[access.location.id][owner]) {
            return fail(cudaErrorInvalidDevice);
        }
    }
    return cudaSuccess;
}
