// Moving test data to and from the current emulated GPU.
#pragma once

#include <cstddef>
#include <vector>

#include "gpu/common/cuda_platform.h"

// Allocates device memory sized to the host vector and copies the vector into it; the caller owns
// the returned pointer.
template <typename T>
T* upload(const std::vector<T>& host) {
    T* device = nullptr;
    cudaMalloc(&device, host.size() * sizeof(T));
    cudaMemcpy(device, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice);
    return device;
}

// Copies count elements back into a new host vector.
template <typename T>
std::vector<T> download(const T* device, std::size_t count) {
    std::vector<T> host(count);
    cudaMemcpy(host.data(), device, count * sizeof(T), cudaMemcpyDeviceToHost);
    return host;
}
