// Per-GPU arrays: stream-ordered allocation, zero-fill, upload and release, each checked and
// reported with the array's name, so an out-of-memory GPU says which array did not fit.
#pragma once

#include <cstdint>

#include "gpu/common/cuda_platform.h"

bool allocate_device_bytes(void** array, std::uint64_t bytes, const char* name, int gpu_id, cudaStream_t stream);
bool zero_device_bytes(void* array, std::uint64_t bytes, const char* name, int gpu_id, cudaStream_t stream);
bool upload_bytes(void* array, const void* host, std::uint64_t bytes, const char* name, int gpu_id,
                  cudaStream_t stream);
bool free_device_array(void* array, const char* name, int gpu_id);

// Plain (not stream-ordered) device memory and pinned host memory, reported the same way:
// "Error: cudaMalloc of receiver_values (64 bytes) failed on GPU 0: out of memory".
bool allocate_plain_device_bytes(void** array, std::uint64_t bytes, const char* name, int gpu_id);
bool allocate_pinned_bytes(void** buffer, std::uint64_t bytes, const char* name, int gpu_id);

template <typename T>
bool allocate_device_array(T** array, std::int64_t count, const char* name, int gpu_id, cudaStream_t stream) {
    return allocate_device_bytes(reinterpret_cast<void**>(array), static_cast<std::uint64_t>(count) * sizeof(T), name,
                                 gpu_id, stream);
}

template <typename T>
bool allocate_plain_device_array(T** array, std::int64_t count, const char* name, int gpu_id) {
    return allocate_plain_device_bytes(reinterpret_cast<void**>(array), static_cast<std::uint64_t>(count) * sizeof(T),
                                       name, gpu_id);
}

template <typename T>
bool allocate_pinned_array(T** buffer, std::int64_t count, const char* name, int gpu_id) {
    return allocate_pinned_bytes(reinterpret_cast<void**>(buffer), static_cast<std::uint64_t>(count) * sizeof(T), name,
                                 gpu_id);
}

template <typename T>
bool zero_device_array(T* array, std::int64_t count, const char* name, int gpu_id, cudaStream_t stream) {
    return zero_device_bytes(array, static_cast<std::uint64_t>(count) * sizeof(T), name, gpu_id, stream);
}

template <typename T>
bool upload_array(T* array, const T* host, std::int64_t count, const char* name, int gpu_id, cudaStream_t stream) {
    return upload_bytes(array, host, static_cast<std::uint64_t>(count) * sizeof(T), name, gpu_id, stream);
}
