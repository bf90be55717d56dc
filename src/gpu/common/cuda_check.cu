#include "gpu/common/cuda_check.h"

#include <cstdio>

bool cuda_succeeded(cudaError_t result, const char* call, int gpu_id) {
    if (result == cudaSuccess)
        return true;
    std::fprintf(stderr, "Error: %s failed on GPU %d: %s\n", call, gpu_id, cudaGetErrorString(result));
    return false;
}
