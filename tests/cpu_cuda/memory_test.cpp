/*
 * Checks the emulated devices' memory bookkeeping: fresh allocations filled with NaN, per-device
 * capacity as reported by cudaMemGetInfo, out-of-memory and invalid-free errors, stream-ordered
 * allocations charged to the stream's device, and the refusal of any use of a freed block. Each
 * error must come both as the call's return value and as the last error. Most tests reset the
 * emulation with their own device count, memory or deferred mode; the Memory fixture and
 * FreedMemory's TearDown restore a single device afterwards. Death tests in threadsafe style check
 * that work running after its block was freed ends the program abnormally instead of touching
 * memory that may have been reused.
 */
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "emulated_devices.h"

namespace {

class Memory : public EmulatedDevices {};

// Reads the current device's free bytes; total is fetched only because cudaMemGetInfo needs both
// pointers.
std::size_t free_memory() {
    std::size_t free_bytes = 0;
    std::size_t total_bytes = 0;
    EXPECT_EQ(cudaMemGetInfo(&free_bytes, &total_bytes), cudaSuccess);
    return free_bytes;
}

// Switches to the given device and back again, so callers keep their current device.
std::size_t free_memory_of(int device) {
    int current = 0;
    EXPECT_EQ(cudaGetDevice(&current), cudaSuccess);
    EXPECT_EQ(cudaSetDevice(device), cudaSuccess);
    const std::size_t free_bytes = free_memory();
    EXPECT_EQ(cudaSetDevice(current), cudaSuccess);
    return free_bytes;
}

TEST_F(Memory, FreshAllocationsHoldNaN) {
    float* device = nullptr;
    float* pinned = nullptr;
    ASSERT_EQ(cudaMalloc(&device, 1000 * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&pinned, 1000 * sizeof(float)), cudaSuccess);
    // Device memory is read back through cudaMemcpy, while pinned memory is read directly.
    float copied[1000];
    ASSERT_EQ(cudaMemcpy(copied, device, sizeof(copied), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(std::isnan(copied[i])) << i;
        ASSERT_TRUE(std::isnan(pinned[i])) << i;
    }
    std::uint32_t bits = 0;
    std::memcpy(&bits, pinned, sizeof(bits));
    // Every byte of a fresh block is 0xFF, so each float has all exponent and mantissa bits set: a
    // NaN, and the sign bit is set too.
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
    // Charged when called, although deferred, so 1000 + 3000 = 4000 bytes are in use at once.
    ASSERT_EQ(cudaMallocAsync(&ordered, 3000, stream), cudaSuccess);
    EXPECT_EQ(free_memory(), (std::size_t{1} << 20) - 4000);

    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    // Device 1's capacity is untouched by device 0's 4000 bytes.
    EXPECT_EQ(free_memory(), std::size_t{1} << 20);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);

    ASSERT_EQ(cudaFreeAsync(ordered, stream), cudaSuccess);
    EXPECT_EQ(free_memory(), (std::size_t{1} << 20) - 4000) << "the free waits for its stream";
    // A second free is refused even while the first is still queued.
    EXPECT_EQ(cudaFreeAsync(ordered, stream), cudaErrorInvalidValue) << "freed twice";
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    // Once the stream has run, the 3000 bytes are back and only the 1000-byte plain block remains.
    EXPECT_EQ(free_memory(), (std::size_t{1} << 20) - 1000);
    ASSERT_EQ(cudaFree(plain), cudaSuccess);
    EXPECT_EQ(free_memory(), std::size_t{1} << 20);
    ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST_F(Memory, ExhaustedDeviceReportsOutOfMemory) {
    cpu_cuda::Options options = emulated(1);
    // 4096 bytes, so after 3000 are taken, 1096 remain and a 2000-byte request cannot fit.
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
        // Starts non-null so the check below proves a failed allocation writes nullptr.
        void* second = reinterpret_cast<void*>(std::uintptr_t{1});
        // Stream 0 is the default stream of the current device.
        const cudaError_t error = c.stream_ordered ? cudaMallocAsync(&second, 2000, 0) : cudaMalloc(&second, 2000);
        EXPECT_EQ(error, cudaErrorMemoryAllocation);
        EXPECT_EQ(second, nullptr);
        EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
        EXPECT_EQ(free_memory(), 4096u - 3000u);
    }
    void* fits = nullptr;
    // Exactly the 1096 remaining bytes still fit.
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
    // Order matters: device is freed by "device memory" before "device memory twice" is refused,
    // and pinned is released only in the last case, after cudaFree has already refused it. Null
    // frees succeed; a pointer inside a block, a block of the other allocation family, and
    // pageable memory are all invalid.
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
        // The failure must also be recorded as the last error.
        EXPECT_EQ(cudaGetLastError(), c.expected);
    }
}

// cudaMallocAsync takes the memory from the stream's device, whichever device is current: the
// block counts against that device's capacity and only that device's kernels may use it.
TEST_F(Memory, StreamOrderedAllocationComesFromTheStreamsDevice) {
    cpu_cuda::Options options = emulated(2);
    options.device_memory = 1 << 20;
    cpu_cuda::reset(options);
    cudaStream_t on_device_1 = nullptr;
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaStreamCreateWithPriority(&on_device_1, cudaStreamNonBlocking, 0), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);

    float* values = nullptr;
    ASSERT_EQ(cudaMallocAsync(&values, 4096, on_device_1), cudaSuccess);
    EXPECT_EQ(free_memory_of(0), std::size_t{1} << 20);
    EXPECT_EQ(free_memory_of(1), (std::size_t{1} << 20) - 4096);
    void* too_large = nullptr;
    EXPECT_EQ(cudaMallocAsync(&too_large, std::size_t{1} << 20, on_device_1), cudaErrorMemoryAllocation)
        << "device 1 is the one that is short, not the current device 0";
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);

    // Stream 0 with device 0 current puts the kernel on device 0, but values belong to device 1.
    launch_kernel(fill_with_index, dim3(1), dim3(32), 0, values, 32, 0.0f);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << "a kernel on device 0";
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    launch_kernel(fill_with_index, dim3(1), dim3(32), on_device_1, values, 32, 0.0f);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "a kernel on device 1";
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);

    ASSERT_EQ(cudaFreeAsync(values, on_device_1), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(on_device_1), cudaSuccess);
    EXPECT_EQ(free_memory_of(1), std::size_t{1} << 20);
    // The stream-ordered free gives the 4096 bytes back to device 1; device 0 stayed full
    // throughout.
    EXPECT_EQ(free_memory_of(0), std::size_t{1} << 20);
}

// The ways a block stops being usable: a stream-ordered free that is still queued, one that ran,
// a plain free. From the free call on, no launch, copy, memset or second free may take the block
// or a pointer into it; in particular a freed device pointer must not pass for pageable host
// memory in a copy of kind cudaMemcpyDefault.
struct FreedBlocks {
    float* values;  // 64 floats on device 0, freed or being freed
    float* other;   // 64 floats on device 1, live
    float* pinned;  // 64 floats of pinned host memory, live
    std::vector<float> pageable;
};

// With deferred and stream_ordered both set, the free is still queued during the uses; with
// deferred off it has already run.
struct Release {
    const char* name;
    bool deferred;
    bool stream_ordered;
};

// The test resets to two devices itself, so only the restore afterwards is needed here.
class FreedMemory : public ::testing::TestWithParam<Release> {
  protected:
    void TearDown() override { cpu_cuda::reset(emulated(1)); }
};

TEST_P(FreedMemory, SatisfiesNoPointerLookup) {
    const Release release = GetParam();
    // Device 1 holds the live block other, so peer copies and foreign pointers have a real target.
    cpu_cuda::reset(emulated(2, release.deferred));
    FreedBlocks blocks{nullptr, nullptr, nullptr, std::vector<float>(64, -1.0f)};
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&blocks.other, 64 * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&blocks.pinned, 64 * sizeof(float)), cudaSuccess);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithPriority(&stream, cudaStreamNonBlocking, 0), cudaSuccess);
    ASSERT_EQ(cudaMallocAsync(&blocks.values, 64 * sizeof(float), stream), cudaSuccess);
    ASSERT_EQ(release.stream_ordered ? cudaFreeAsync(blocks.values, stream) : cudaFree(blocks.values), cudaSuccess);

    // 64 floats, 256 bytes: the whole freed block.
    constexpr std::size_t whole = 64 * sizeof(float);
    struct Use {
        const char* name;
        cudaError_t (*use)(FreedBlocks& b, cudaStream_t stream);
        cudaError_t expected;
    };
    const Use uses[] = {
        {"kernel launch",
         [](FreedBlocks& b, cudaStream_t s) {
             // Two blocks of 32 threads would cover all 64 floats of the freed block.
             launch_kernel(fill_with_index, dim3(2), dim3(32), s, b.values, 64, 0.0f);
             return cudaPeekAtLastError();
         },
         cudaErrorLaunchFailure},
        {"kernel launch with a pointer into the block",
         [](FreedBlocks& b, cudaStream_t s) {
             // A pointer 8 floats into the block must be refused just like its start.
             launch_kernel(fill_with_index, dim3(1), dim3(32), s, b.values + 8, 32, 0.0f);
             return cudaPeekAtLastError();
         },
         cudaErrorLaunchFailure},
        {"copy to pageable memory",
         [](FreedBlocks& b, cudaStream_t) {
             return cudaMemcpy(b.pageable.data(), b.values, whole, cudaMemcpyDeviceToHost);
         },
         cudaErrorInvalidValue},
        {"copy of default kind to pageable memory",
         [](FreedBlocks& b, cudaStream_t) {
             // A pointer one float into the block, half its size, in a default-kind copy: the
             // freed pointer must not be treated as host memory.
             return cudaMemcpy(b.pageable.data(), b.values + 1, whole / 2, cudaMemcpyDefault);
         },
         cudaErrorInvalidValue},
        {"stream copy into the block",
         [](FreedBlocks& b, cudaStream_t s) {
             return cudaMemcpyAsync(b.values, b.pinned, whole, cudaMemcpyHostToDevice, s);
         },
         cudaErrorInvalidValue},
        {"stream copy of default kind to pinned memory",
         [](FreedBlocks& b, cudaStream_t s) {
             return cudaMemcpyAsync(b.pinned, b.values, whole, cudaMemcpyDefault, s);
         },
         cudaErrorInvalidValue},
        {"peer copy from the block",
         [](FreedBlocks& b, cudaStream_t s) { return cudaMemcpyPeerAsync(b.other, 1, b.values, 0, whole, s); },
         cudaErrorInvalidValue},
        {"memset",
         [](FreedBlocks& b, cudaStream_t s) { return cudaMemsetAsync(b.values, 0, whole, s); },
         cudaErrorInvalidValue},
        {"stream-ordered free", [](FreedBlocks& b, cudaStream_t s) { return cudaFreeAsync(b.values, s); },
         cudaErrorInvalidValue},
        {"plain free", [](FreedBlocks& b, cudaStream_t) { return cudaFree(b.values); }, cudaErrorInvalidValue},
    };
    for (const Use& use : uses) {
        SCOPED_TRACE(use.name);
        // Each use is tried on the created stream and on the default (null) stream.
        for (cudaStream_t on : {stream, static_cast<cudaStream_t>(nullptr)}) {
            EXPECT_EQ(use.use(blocks, on), use.expected);
            EXPECT_EQ(cudaGetLastError(), use.expected);
        }
    }
    // Runs any still-queued free; none of the refused uses may have queued anything.
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    // With the block freed, device 0's free memory must equal its full capacity under the default
    // options; a use that allocated or kept the block would lower it.
    EXPECT_EQ(free_memory(), std::size_t{16} << 30) << "the queued free, and nothing else, ran";
    EXPECT_EQ(blocks.pageable[0], -1.0f);
    // No refused use wrote to the live pinned or pageable memory.
    EXPECT_TRUE(std::isnan(blocks.pinned[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Releases, FreedMemory,
    ::testing::Values(Release{"StreamOrderedFreeQueued", true, true}, Release{"StreamOrderedFreeRan", false, true},
                      Release{"PlainFree", false, false}),
    [](const ::testing::TestParamInfo<Release>& info) { return info.param.name; });

// True when the child exited with a nonzero status or did not exit normally, for example because a
// signal ended it.
bool ended_abnormally(int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }

// A program that frees a block on one stream while work queued on another stream still uses it
// is wrong on a GPU whichever stream runs first. Here the free runs first, and the late work
// must fault rather than read or write memory that the process may have reused.
TEST_F(Memory, WorkThatRunsAfterTheFreeFaults) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct LateUse {
        const char* name;
        void (*issue)(float* values, float* pinned, cudaStream_t late);
    };
    const LateUse late_uses[] = {
        {"kernel writes",
         [](float* values, float*, cudaStream_t late) {
             launch_kernel(fill_with_index, dim3(8), dim3(32), late, values, 256, 0.0f);
         }},
        {"copy reads",
         [](float* values, float* pinned, cudaStream_t late) {
             cudaMemcpyAsync(pinned, values, 256 * sizeof(float), cudaMemcpyDeviceToHost, late);
         }},
        {"memset writes",
         [](float* values, float*, cudaStream_t late) { cudaMemsetAsync(values, 0, 256 * sizeof(float), late); }},
    };
    // Each late use gets a fresh deferred device, so its queued work waits for a synchronization.
    for (const LateUse& late_use : late_uses) {
        SCOPED_TRACE(late_use.name);
        cpu_cuda::reset(emulated(1, true));
        cudaStream_t freeing = nullptr;
        cudaStream_t late = nullptr;
        float* values = nullptr;
        float* pinned = nullptr;
        ASSERT_EQ(cudaStreamCreateWithPriority(&freeing, cudaStreamNonBlocking, 0), cudaSuccess);
        ASSERT_EQ(cudaStreamCreateWithPriority(&late, cudaStreamNonBlocking, 0), cudaSuccess);
        ASSERT_EQ(cudaMallocHost(&pinned, 256 * sizeof(float)), cudaSuccess);
        // Small enough that a heap would keep it for reuse rather than unmap it.
        ASSERT_EQ(cudaMalloc(&values, 256 * sizeof(float)), cudaSuccess);
        // Queued while the block is still live, so it is accepted.
        late_use.issue(values, pinned, late);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        // The free goes on a different stream, so neither stream orders it against the late work.
        ASSERT_EQ(cudaFreeAsync(values, freeing), cudaSuccess);
        // The child runs the freeing stream first, so the late work meets a freed block and must
        // end the program abnormally.
        EXPECT_EXIT(
            {
                cudaStreamSynchronize(freeing);
                cudaStreamSynchronize(late);
                std::exit(0);
            },
            ended_abnormally, "");
    }
}

// cudaFree waits for queued work only for cudaMalloc blocks: a cudaMallocAsync block is freed at
// once, as on a GPU, so a program that frees it before its work has run faults here too.
TEST_F(Memory, PlainFreeOfAStreamOrderedBlockDoesNotWaitForItsWork) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool stream_ordered : {false, true}) {
        SCOPED_TRACE(stream_ordered ? "cudaMallocAsync" : "cudaMalloc");
        cpu_cuda::reset(emulated(1, true));
        cudaStream_t late = nullptr;
        float* values = nullptr;
        ASSERT_EQ(cudaStreamCreateWithPriority(&late, cudaStreamNonBlocking, 0), cudaSuccess);
        // A cudaMallocAsync block is allocated on late, so its kernel is ordered after the
        // allocation.
        ASSERT_EQ(stream_ordered ? cudaMallocAsync(&values, 256 * sizeof(float), late)
                                 : cudaMalloc(&values, 256 * sizeof(float)),
                  cudaSuccess);
        // Deferred, so the kernel is still queued when the free below is called.
        launch_kernel(fill_with_index, dim3(8), dim3(32), late, values, 256, 0.0f);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        if (stream_ordered) {
            // Returns success at once without running the queued kernel, which then meets freed
            // memory in the child.
            ASSERT_EQ(cudaFree(values), cudaSuccess);
            EXPECT_EXIT(
                {
                    cudaStreamSynchronize(late);
                    std::exit(0);
                },
                ended_abnormally, "");
        } else {
            // For a cudaMalloc block the free waits for the queued kernel, so the later
            // synchronize finds nothing to fault on.
            EXPECT_EQ(cudaFree(values), cudaSuccess);
            EXPECT_EQ(cudaStreamSynchronize(late), cudaSuccess);
        }
    }
}

}  // namespace
