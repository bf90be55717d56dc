#include "gpu/common/device_arrays.h"

#include <cstdio>

#include "gpu/common/cuda_check.h"

namespace {

bool report(cudaError_t result, const char* call, const char* name, std::uint64_t bytes, int gpu_id) {
    char what[160];
    std::snprintf(what, sizeof what, "%s of %s (%llu bytes)", call, name, static_cast<unsigned long long>(bytes));
    return cuda_succeeded(result, what, gpu_id);
}

}  // namespace

bool allocate_device_bytes(void** array, std::uint64_t bytes, const char* name, int gpu_id, cudaStream_t stream) {
    return report(cudaMallocAsync(array, bytes, stream), "cudaMallocAsync", name, bytes, gpu_id);
}

bool zero_device_bytes(void* array, std::uint64_t bytes, const char* name, int gpu_id, cudaStream_t stream) {
    return report(cudaMemsetAsync(array, 0, bytes, stream), "cudaMemsetAsync", name, bytes, gpu_id);
}

bool upload_bytes(void* array, const void* host, std::uint64_t bytes, const char* name, int gpu_id,
                  cudaStream_t stream) {
    return report(cudaMemcpyAsync(array, host, bytes, cudaMemcpyHostToDevice, stream), "cudaMemcpyAsync", name, bytes,
                  gpu_id);
}

bool free_device_array(void* array, const char* name, int gpu_id) {
    char what[96];
    std::snprintf(what, sizeof what, "cudaFree of %s", name);
    return cuda_succeeded(cudaFree(array), what, gpu_id);
}

bool allocate_plain_device_bytes(void** array, std::uint64_t bytes, const char* name, int gpu_id) {
    return report(cudaMalloc(array, bytes), "cudaMalloc", name, bytes, gpu_id);
}

bool allocate_pinned_bytes(void** buffer, std::uint64_t bytes, const char* name, int gpu_id) {
    return report(cudaMallocHost(buffer, bytes), "cudaMallocHost", name, bytes, gpu_id);
}
