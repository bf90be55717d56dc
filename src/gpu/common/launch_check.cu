#include "gpu/common/launch_check.h"

#include <cstdio>


namespace {

const char* const launch_failed_message = "Error: kernel %s could not be launched on GPU %d: %s\n";
const char* const no_kernel_image_message =
    "Error: GPU %d (compute capability %d.%d) cannot run this build: %s. Rebuild with its architecture "
    "in the CMake setting VELMORA_CUDA_ARCH_SETS, e.g. -DVELMORA_CUDA_ARCH_SETS=%d%d\n";

}  // namespace

bool report_launch_error(cudaError_t error, const char* kernel_name, int gpu_id) {
    if (error == cudaSuccess)
        return true;
    std::fflush(stdout);
    std::fprintf(stderr, launch_failed_message, kernel_name, gpu_id, cudaGetErrorString(error));
    return false;
}

bool kernel_launches_succeeded(const char* kernel_name, int gpu_id) {
    return report_launch_error(cudaGetLastError(), kernel_name, gpu_id);
}

bool report_kernel_image(cudaError_t attributes_result, int gpu_id) {
    if (attributes_result == cudaSuccess)
        return true;
    // The query left its error behind; the capability queries below must not see it.
    cudaGetLastError();
    int major = 0;
    int minor = 0;
    cudaDeviceGetAttribute(&major, cudaDevAttrComputeCapabilityMajor, gpu_id);
    cudaDeviceGetAttribute(&minor, cudaDevAttrComputeCapabilityMinor, gpu_id);
    std::fflush(stdout);
    std::fprintf(stderr, no_kernel_image_message, gpu_id, major, minor, cudaGetErrorString(attributes_result), major,
                 minor);
    return false;
}
