// Launch failures that only a GPU shows: a binary without code for the GPU's architecture, a
// launch shape beyond its limits. A launch returns nothing; its error waits for the next
// last-error query of the host thread, whatever GPU is current then. So set-up asks once per GPU
// whether the binary can run there, and each phase of the time step queries right after a GPU's
// launches, naming the kernel and that GPU, so that a run never goes on for hours launching
// nothing.
#pragma once

#include "gpu/common/cuda_platform.h"

// Prints the message below when error is not cudaSuccess; returns whether it was.
bool report_launch_error(cudaError_t error, const char* kernel_name, int gpu_id);

// One last-error query on the current GPU (gpu_id); prints
// "Error: kernel <name> could not be launched on GPU <gpu_id>: <error text>" on standard error.
bool kernel_launches_succeeded(const char* kernel_name, int gpu_id);

// Reports whether the binary holds code for the current GPU (gpu_id), given the result of asking
// the runtime for a kernel's attributes: on failure names the GPU, its compute capability and the
// CMake setting to rebuild with.
bool report_kernel_image(cudaError_t attributes_result, int gpu_id);

template <typename... Params>
bool check_kernel_image(void (*kernel)(Params...), int gpu_id) {
    cudaFuncAttributes attributes;
    return report_kernel_image(cudaFuncGetAttributes(&attributes, kernel), gpu_id);
}
