/*
 * Checks how launch failures are reported, using the cpu_cuda emulation whose reset options set
 * the device count and inject faults: a refused launch shape, a GPU without a kernel image and a
 * missing peer link. Each test captures the console and compares the exact text, and the fixture's
 * TearDown returns to one device so the injected faults do not reach later tests.
 */
#include "gpu/common/launch_check.h"

#include <gtest/gtest.h>

#include <string>

#include "cpu_cuda/options.h"
#include "gpu/common/cuda_platform.h"
#include "gpu/common/stream_set.h"
#include "test_support/console_capture.h"

namespace {

// Only thread 0 of block 0 writes, so any accepted shape has the same effect on value.
__global__ void touch(float* value) {
    if (blockIdx.x == 0 && threadIdx.x == 0)
        *value = 1.0f;
}

cpu_cuda::Options devices(int count) {
    cpu_cuda::Options options;
    options.device_count = count;
    return options;
}

class LaunchCheckTest : public testing::Test {
protected:
    void TearDown() override { cpu_cuda::reset(devices(1)); }
};

// A launch returns nothing: a shape the GPU refuses is only seen by the next last-error query,
// which names the kernel and the GPU it was launched on.
TEST_F(LaunchCheckTest, AQueryAfterTheLaunchNamesTheKernelAndTheGpu) {
    cpu_cuda::reset(devices(2));
    struct Case {
        const char* name;
        dim3 grid;
        dim3 block;
    };
    const Case refused[] = {
        {"1025 threads per block", dim3(1), dim3(1025)},
        {"grid y above 65535", dim3(1, 65536), dim3(1)},
        {"grid z above 65535", dim3(1, 1, 65536), dim3(1)},
        {"block z above 64", dim3(1), dim3(1, 1, 65)},
    };
    // Device 1 is made current so the message has a nonzero GPU number to show.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    float* value = nullptr;
    ASSERT_EQ(cudaMalloc(&value, sizeof(float)), cudaSuccess);
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        start_console_capture();
        // A valid launch first shows that the query passes when nothing failed; the label handed
        // to the query, not the kernel's own name, is what the message prints.
        launch_kernel(touch, dim3(1), dim3(1), nullptr, value);
        EXPECT_TRUE(kernel_launches_succeeded("fd_u", 1));
        launch_kernel(touch, c.grid, c.block, nullptr, value);
        EXPECT_FALSE(kernel_launches_succeeded("fd_p", 1));
        EXPECT_TRUE(kernel_launches_succeeded("fd_p", 1)) << "the query clears the error";
        const ConsoleText console = stop_console_capture();
        EXPECT_EQ(console.err, "Error: kernel fd_p could not be launched on GPU 1: invalid configuration argument\n");
    }
    ASSERT_EQ(cudaFree(value), cudaSuccess);
}

TEST_F(LaunchCheckTest, AGpuWithoutCodeInTheBinaryIsNamedWithItsCapabilityAndTheCMakeSetting) {
    cpu_cuda::Options options = devices(2);
    options.no_kernel_image[1] = true;
    cpu_cuda::reset(options);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    start_console_capture();
    // GPU 0 has an image, so its check passes silently and the only error line is GPU 1's.
    EXPECT_TRUE(check_kernel_image(touch, 0));
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_FALSE(check_kernel_image(touch, 1));
    const ConsoleText console = stop_console_capture();
    EXPECT_EQ(console.err,
              "Error: GPU 1 (compute capability 8.0) cannot run this build: no kernel image is available for "
              "execution on the device. Rebuild with its architecture in the CMake setting VELMORA_CUDA_ARCH_SETS, "
              "e.g. -DVELMORA_CUDA_ARCH_SETS=80\n");
    // The check leaves no pending error for the next query, yet a real launch on GPU 1 still fails
    // with cudaErrorNoKernelImageForDevice.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    // Every launch on that GPU fails the same way.
    float* value = nullptr;
    ASSERT_EQ(cudaMalloc(&value, sizeof(float)), cudaSuccess);
    launch_kernel(touch, dim3(1), dim3(1), nullptr, value);
    EXPECT_EQ(cudaGetLastError(), cudaErrorNoKernelImageForDevice);
    ASSERT_EQ(cudaFree(value), cudaSuccess);
}

TEST_F(LaunchCheckTest, PeerAccessAlsoOpensThePeersMemoryPool) {
    cpu_cuda::Options options = devices(3);
    // With no_peer[2][0] set, granting device 2 access to device 0's pool is refused with
    // cudaErrorInvalidDevice, which the next last-error query returns too, while device 1 is
    // granted.
    options.no_peer[2][0] = true;
    cpu_cuda::reset(options);
    cudaMemPool_t pool_0;
    ASSERT_EQ(cudaDeviceGetDefaultMemPool(&pool_0, 0), cudaSuccess);
    cudaMemAccessDesc access = {};
    access.location.type = cudaMemLocationTypeDevice;
    access.location.id = 1;
    access.flags = cudaMemAccessFlagsProtReadWrite;
    EXPECT_EQ(cudaMemPoolSetAccess(pool_0, &access, 1), cudaSuccess);
    access.location.id = 2;
    EXPECT_EQ(cudaMemPoolSetAccess(pool_0, &access, 1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    start_console_capture();
    // Called as GPUs 0 and 1 with 2 as the second argument; the console shows each enabling access
    // only to the other.
    for (int gpu_id = 0; gpu_id < 2; ++gpu_id) {
        ASSERT_EQ(cudaSetDevice(gpu_id), cudaSuccess);
        EXPECT_TRUE(enable_peer_access(gpu_id, 2, true));
    }
    const ConsoleText console = stop_console_capture();
    EXPECT_EQ(console.out, "GPU 0 enabled peer access to GPU 1\nGPU 1 enabled peer access to GPU 0\n");
}

}  // namespace
