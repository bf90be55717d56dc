// Every runtime call of set-up and release goes through one check, so a failure (out of device
// memory, say) stops the run with the call, the GPU and the runtime's own words instead of
// letting the simulation go on over garbage.
#pragma once

#include "gpu/common/cuda_platform.h"

// Prints "Error: <call> failed on GPU <gpu_id>: <error text>" on standard error when result is
// not cudaSuccess; returns whether the call succeeded.
bool cuda_succeeded(cudaError_t result, const char* call, int gpu_id);

#define CUDA_CHECK(gpu_id, call)                      \
    do {                                              \
        if (!cuda_succeeded((call), #call, (gpu_id))) \
            return false;                             \
    } while (0)
