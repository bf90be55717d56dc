#include <atomic>
#include <cmath>
#include <vector>

#include "emulated_devices.h"

namespace {

struct LaunchShape {
    const char* name;
    dim3 grid;
    dim3 block;
};

__global__ void count_visits(int* visits, int* blocks_with_wrong_dims, dim3 expected_grid, dim3 expected_block) {
    const unsigned long long block = (blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
    const unsigned long long thread = (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
    const unsigned long long threads_per_block = blockDim.x * blockDim.y * blockDim.z;
    visits[block * threads_per_block + thread] += 1;
    if (gridDim.x != expected_grid.x || gridDim.y != expected_grid.y || gridDim.z != expected_grid.z ||
        blockDim.x != expected_block.x || blockDim.y != expected_block.y || blockDim.z != expected_block.z) {
        // Several blocks may see a wrong size at once.
        reinterpret_cast<std::atomic<int>*>(blocks_with_wrong_dims)->fetch_add(1);
    }
}

using EveryThreadRunsOnce = ::testing::TestWithParam<bool>;

// Whatever the order of the blocks, every thread of every block runs exactly once with the
// launch's sizes; a shuffled order must not lose or repeat a block.
TEST_P(EveryThreadRunsOnce, AcrossGridShapes) {
    cpu_cuda::reset(emulated(1, false, GetParam()));
    const LaunchShape shapes[] = {
        {"one thread", dim3(1), dim3(1)},
        {"many blocks in x", dim3(37), dim3(32)},
        {"three dimensional", dim3(5, 3, 4), dim3(4, 2, 3)},
        {"largest block", dim3(3), dim3(1024)},
        {"deep block", dim3(2, 2), dim3(2, 2, 64)},
        // Enough blocks that the workers claim them in chunks, a last chunk cut short.
        {"many small blocks", dim3(40961, 2), dim3(3)},
    };
    for (const LaunchShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::size_t threads = std::size_t{shape.grid.x} * shape.grid.y * shape.grid.z * shape.block.x *
                                    shape.block.y * shape.block.z;
        int* visits = nullptr;
        int* wrong = nullptr;
        ASSERT_EQ(cudaMallocHost(&visits, threads * sizeof(int)), cudaSuccess);
        ASSERT_EQ(cudaMallocHost(&wrong, sizeof(int)), cudaSuccess);
        std::fill(visits, visits + threads, 0);
        *wrong = 0;
        launch_kernel(count_visits, shape.grid, shape.block, 0, visits, wrong, shape.grid, shape.block);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(*wrong, 0);
        EXPECT_EQ(std::count(visits, visits + threads, 1), static_cast<std::ptrdiff_t>(threads));
        cudaFreeHost(visits);
        cudaFreeHost(wrong);
    }
    cpu_cuda::reset(emulated(1));
}

INSTANTIATE_TEST_SUITE_P(BlockOrder, EveryThreadRunsOnce, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Shuffled" : "InOrder"; });

__global__ void record_block_order(int* order, int* next) {
    if (threadIdx.x == 0) {
        order[reinterpret_cast<std::atomic<int>*>(next)->fetch_add(1)] = static_cast<int>(blockIdx.x);
    }
}

// A kernel whose blocks wait on the results of lower-numbered blocks must not pass by luck: the
// shuffled order is far from the index order (about n^2/4 inversions against a handful from
// workers that merely overlap).
TEST(ShuffledBlocks, RunFarFromIndexOrder) {
    cpu_cuda::reset(emulated(1, false, true));
    constexpr int blocks = 256;
    int* order = nullptr;
    int* next = nullptr;
    ASSERT_EQ(cudaMallocHost(&order, blocks * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&next, sizeof(int)), cudaSuccess);
    *next = 0;
    launch_kernel(record_block_order, dim3(blocks), dim3(1), 0, order, next);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    int inversions = 0;
    for (int i = 0; i < blocks; ++i) {
        for (int j = i + 1; j < blocks; ++j) {
            inversions += order[i] > order[j] ? 1 : 0;
        }
    }
    EXPECT_GT(inversions, blocks * blocks / 8);
    cpu_cuda::reset(emulated(1));
}

struct BadConfiguration {
    const char* name;
    dim3 grid;
    dim3 block;
};

class LaunchChecks : public EmulatedDevices {};

TEST_F(LaunchChecks, InvalidConfigurationIsReportedAndNothingRuns) {
    const BadConfiguration cases[] = {
        {"zero grid x", dim3(0), dim3(32)},
        {"zero grid z", dim3(1, 1, 0), dim3(32)},
        {"zero block y", dim3(1), dim3(32, 0)},
        {"1025 threads", dim3(1), dim3(1025)},
        {"too many threads over dimensions", dim3(1), dim3(32, 32, 2)},
        {"block y above 1024", dim3(1), dim3(1, 1025)},
        {"block z above 64", dim3(1), dim3(1, 1, 65)},
        {"grid y above 65535", dim3(1, 65536), dim3(1)},
    };
    float* values = nullptr;
    ASSERT_EQ(cudaMalloc(&values, 64 * sizeof(float)), cudaSuccess);
    for (const BadConfiguration& bad : cases) {
        SCOPED_TRACE(bad.name);
        launch_kernel(fill_with_index, bad.grid, bad.block, 0, values, 64, 0.0f);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
        float first = 0.0f;
        ASSERT_EQ(cudaMemcpy(&first, values, sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
        EXPECT_TRUE(std::isnan(first));
    }
    launch_kernel(fill_with_index, dim3(1), dim3(32, 32, 1), 0, values, 64, 0.0f);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// The mistakes of multi-GPU code that a GPU would refuse: a stream of another device, another
// device's memory, pageable host memory.
TEST_F(LaunchChecks, ForeignStreamsAndPointersAreRefused) {
    cpu_cuda::reset(emulated(2));
    float* on_device[2] = {};
    cudaStream_t stream[2] = {};
    for (int gpu = 0; gpu < 2; ++gpu) {
        ASSERT_EQ(cudaSetDevice(gpu), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&on_device[gpu], 32 * sizeof(float)), cudaSuccess);
        ASSERT_EQ(cudaStreamCreateWithPriority(&stream[gpu], cudaStreamNonBlocking, 0), cudaSuccess);
    }
    float* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, 32 * sizeof(float)), cudaSuccess);
    std::vector<float> pageable(32, -1.0f);

    struct Case {
        const char* name;
        cudaStream_t stream;
        float* values;
        cudaError_t expected;
    };
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    const Case cases[] = {
        {"own stream, own memory", stream[0], on_device[0], cudaSuccess},
        {"default stream, own memory", 0, on_device[0], cudaSuccess},
        {"pinned host memory", stream[0], pinned, cudaSuccess},
        {"one past the end of own memory", stream[0], on_device[0] + 32, cudaSuccess},
        {"stream of another device", stream[1], on_device[0], cudaErrorInvalidResourceHandle},
        {"memory of another device", stream[0], on_device[1], cudaErrorLaunchFailure},
        {"pageable host memory", stream[0], pageable.data(), cudaErrorLaunchFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused kernel must not run: the count 0 would run nothing, so use 1 and look at
        // the first value afterwards.
        launch_kernel(fill_with_index, dim3(1), dim3(32), c.stream, c.values, 1, 7.0f);
        EXPECT_EQ(cudaGetLastError(), c.expected);
    }
    EXPECT_EQ(pageable[0], -1.0f);
    float first_on_device_1 = 0.0f;
    ASSERT_EQ(cudaMemcpy(&first_on_device_1, on_device[1], sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_TRUE(std::isnan(first_on_device_1));
    EXPECT_EQ(pinned[0], 7.0f);
}

// Peer access lets the runtime copy between devices; a kernel still takes only its own memory.
TEST_F(LaunchChecks, PeerAccessDoesNotOpenAnotherDevicesMemoryToKernels) {
    cpu_cuda::reset(emulated(2));
    float* remote = nullptr;
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&remote, 32 * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    ASSERT_EQ(cudaDeviceEnablePeerAccess(1, 0), cudaSuccess);
    launch_kernel(fill_with_index, dim3(1), dim3(32), 0, remote, 32, 0.0f);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
}

__global__ void scale_into(float* out, float factor, int shift) {
    out[threadIdx.x] = factor * static_cast<float>(threadIdx.x + shift);
}

// Arguments are converted to the parameter types and their values captured at the launch, so a
// deferred kernel does not see later changes of the host variables it was given.
TEST_F(LaunchChecks, ArgumentsAreCapturedAtTheLaunch) {
    cpu_cuda::reset(emulated(1, true));
    float* out = nullptr;
    ASSERT_EQ(cudaMallocHost(&out, 4 * sizeof(float)), cudaSuccess);
    int factor = 3;              // converted to float
    long long shift = 10;        // converted to int
    launch_kernel(scale_into, dim3(1), dim3(4), 0, out, factor, shift);
    factor = 100;
    shift = 1000;
    ASSERT_EQ(cudaStreamSynchronize(0), cudaSuccess);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[i], 3.0f * static_cast<float>(i + 10));
    }
}

}  // namespace
