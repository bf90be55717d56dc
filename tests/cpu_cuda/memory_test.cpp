#include <cmath>
#include <cstdint>
#include <cstring>

#include "emulated_devices.h"

namespace {

class Memory : public EmulatedDevices {};

std::size_t free_memory() {
    std::size_t free_bytes = 0;
    std::size_t total_bytes = 0;
    EXPECT_EQ(cudaMemGetInfo(&free_bytes, &total_bytes), cudaSuccess);
    return free_bytes;
}

TEST_F(Memory, FreshAllocationsHoldNaN) {
    float* device = nullptr;
    float* pinned = nullptr;
    ASSERT_EQ(cudaMalloc(&device, 1000 * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&pinned, 1000 * sizeof(float)), cudaSuccess);
    float copied[1000];
    ASSERT_EQ(cudaMemcpy(copied, device, sizeof(copied), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(std::isnan(copied[i])) << i;
        ASSERT_TRUE(std::isnan(pinned[i])) << i;
    }
    std::uint32_t bits = 0;
    std::memcpy(&bits, pinned, sizeof(bits));
    EXPECT_EQ(bits, 0xFFFFFFFFu);
}

// Each device has its own capacity: what one device uses does not show on another, and frees
// (plain or stream-ordered, once the stream has run) give the memory back.
TEST_F(Memory, MemGetInfoFollowsAllocationsPerDevice) {
    cpu_cuda::Options options = emulated(2, true);
    options.device_memory = 1 << 20;
    cpu_cuda::reset(options);
    std::size_t free_bytes = 0;
    std::size_t total_bytes = 0;
    ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total_bytes), cudaSuccess);
    EXPECT_EQ(free_bytes, std::size_t{1} << 20);
    EXPECT_EQ(total_bytes, std::size_t{1} << 20);

    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithPriority(&stream, cudaStreamNonBlocking, 0), cudaSuccess);
    void* plain = nullptr;
    void* ordered = nullptr;
    ASSERT_EQ(cudaMalloc(&plain, 1000), cudaSuccess);
    ASSERT_EQ(cudaMallocAsync(&ordered, 3000, stream), cudaSuccess);
    EXPECT_EQ(free_memory(), (std::size_t{1} << 20) - 4000);

    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(free_memory(), std::size_t{1} << 20);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);

    ASSERT_EQ(cudaFreeAsync(ordered, stream), cudaSuccess);
    EXPECT_EQ(free_memory(), (std::size_t{1} << 20) - 4000) << "the free waits for its stream";
    EXPECT_EQ(cudaFreeAsync(ordered, stream), cudaErrorInvalidValue) << "freed twice";
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(free_memory(), (std::size_t{1} << 20) - 1000);
    ASSERT_EQ(cudaFree(plain), cudaSuccess);
    EXPECT_EQ(free_memory(), std::size_t{1} << 20);
    ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST_F(Memory, ExhaustedDeviceReportsOutOfMemory) {
    cpu_cuda::Options options = emulated(1);
    options.device_memory = 4096;
    cpu_cuda::reset(options);
    void* first = nullptr;
    ASSERT_EQ(cudaMalloc(&first, 3000), cudaSuccess);
    struct Case {
        const char* name;
        bool stream_ordered;
    };
    for (const Case& c : {Case{"plain", false}, Case{"stream-ordered", true}}) {
        SCOPED_TRACE(c.name);
        void* second = reinterpret_cast<void*>(std::uintptr_t{1});
        const cudaError_t error = c.stream_ordered ? cudaMallocAsync(&second, 2000, 0) : cudaMalloc(&second, 2000);
        EXPECT_EQ(error, cudaErrorMemoryAllocation);
        EXPECT_EQ(second, nullptr);
        EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
        EXPECT_EQ(free_memory(), 4096u - 3000u);
    }
    void* fits = nullptr;
    EXPECT_EQ(cudaMalloc(&fits, 1096), cudaSuccess);
}

TEST_F(Memory, FreeingWhatWasNotAllocatedHereIsInvalid) {
    float* device = nullptr;
    float* pinned = nullptr;
    ASSERT_EQ(cudaMalloc(&device, 64), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&pinned, 64), cudaSuccess);
    int pageable = 0;
    struct Case {
        const char* name;
        cudaError_t (*release)(void*);
        void* pointer;
        cudaError_t expected;
    };
    const Case cases[] = {
        {"null device pointer", cudaFree, nullptr, cudaSuccess},
        {"null host pointer", cudaFreeHost, nullptr, cudaSuccess},
        {"inside a device block", cudaFree, device + 1, cudaErrorInvalidValue},
        {"pinned memory with cudaFree", cudaFree, pinned, cudaErrorInvalidValue},
        {"device memory with cudaFreeHost", cudaFreeHost, device, cudaErrorInvalidValue},
        {"pageable memory", cudaFree, &pageable, cudaErrorInvalidValue},
        {"device memory", cudaFree, device, cudaSuccess},
        {"device memory twice", cudaFree, device, cudaErrorInvalidValue},
        {"pinned memory", cudaFreeHost, pinned, cudaSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.release(c.pointer), c.expected);
        EXPECT_EQ(cudaGetLastError(), c.expected);
    }
}

}  // namespace
