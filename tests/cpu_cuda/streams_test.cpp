/*
 * Tests how the emulated CUDA runtime handles streams: issue order within a stream, waits between
 * streams, pinned versus pageable host copies, the calls that run queued work, priority order and
 * clamping, and handle validity. Each test first calls cpu_cuda::reset with an emulated(...)
 * set-up. The DeferredStreams fixture picks deferred mode, where queued work stays queued until
 * something waits, so a missing wait changes the results instead of depending on timing. As the
 * expected values show, fill_with_index writes each index plus its last argument. Several tests
 * run kernels directly on pinned host memory, so the host can check whether queued work has run
 * yet.
 */
#include <cmath>
#include <vector>

#include "emulated_devices.h"

namespace {

// Element count of every buffer; the launches use count / 32 = 8 blocks of 32 or count / 64 = 4
// blocks of 64, both exactly 256 threads.
constexpr int count = 256;

// Adds amount to each element in place; the bounds check lets a grid larger than n run without
// writing past the buffer.
__global__ void add_to_all(float* values, int n, float amount) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) {
        values[i] = values[i] + amount;
    }
}

// Doubles each element in place; doubling and adding give different results in different orders,
// which the priority tests use to read off which stream ran first.
__global__ void double_all(float* values, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) {
        values[i] = values[i] * 2.0f;
    }
}

using BothModes = ::testing::TestWithParam<bool>;

// Work on one stream runs in issue order in either mode: ((i + 1) * 2) + 3, not any other order.
TEST_P(BothModes, WorkWithinAStreamRunsInIssueOrder) {
    // The parameter chooses deferred (true) or immediate (false) mode, matching the names given at
    // INSTANTIATE_TEST_SUITE_P.
    cpu_cuda::reset(emulated(1, GetParam(), true));
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithPriority(&stream, cudaStreamNonBlocking, -2), cudaSuccess);
    float* values = nullptr;
    float* pinned = nullptr;
    // The allocation, zeroing, three kernels, copy and free all go on the one stream, so the copy
    // must see all three kernels and the free must come after the copy.
    ASSERT_EQ(cudaMallocAsync(&values, count * sizeof(float), stream), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&pinned, count * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMemsetAsync(values, 0, count * sizeof(float), stream), cudaSuccess);
    // Trace for i = 5: fill gives 6, double_all gives 12 and add_to_all gives 15; adding before
    // doubling would give 18 instead.
    launch_kernel(fill_with_index, dim3(count / 32), dim3(32), stream, values, count, 1.0f);
    launch_kernel(double_all, dim3(count / 32), dim3(32), stream, values, count);
    launch_kernel(add_to_all, dim3(count / 32), dim3(32), stream, values, count, 3.0f);
    ASSERT_EQ(cudaMemcpyAsync(pinned, values, count * sizeof(float), cudaMemcpyDeviceToHost, stream), cudaSuccess);
    ASSERT_EQ(cudaFreeAsync(values, stream), cudaSuccess);
    // Only after this wait may the host read pinned, because the copy into it is queued.
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    // launch_kernel's result is not checked at the call, so launch errors surface here.
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    for (int i = 0; i < count; ++i) {
        // Exact float comparison holds because every expected value is a small integer, which a
        // float represents exactly.
        ASSERT_EQ(pinned[i], (static_cast<float>(i) + 1.0f) * 2.0f + 3.0f) << i;
    }
    ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    cpu_cuda::reset(emulated(1));
}

// Runs every BothModes test twice, once per mode, and names each run by its mode.
INSTANTIATE_TEST_SUITE_P(Streams, BothModes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Deferred" : "Immediate"; });

class DeferredStreams : public EmulatedDevices {
  protected:
    void SetUp() override {
        // Deferred mode for every fixture test; writer gets -1 and reader 0, and the lower number
        // is the more urgent, which DeviceSynchronizeRunsLowPriorityFirst relies on.
        cpu_cuda::reset(emulated(1, true));
        ASSERT_EQ(cudaStreamCreateWithPriority(&writer, cudaStreamNonBlocking, -1), cudaSuccess);
        ASSERT_EQ(cudaStreamCreateWithPriority(&reader, cudaStreamNonBlocking, 0), cudaSuccess);
        // values is device memory for kernels and copies; pinned is host memory that kernels and
        // queued copies may also write.
        ASSERT_EQ(cudaMalloc(&values, count * sizeof(float)), cudaSuccess);
        ASSERT_EQ(cudaMallocHost(&pinned, count * sizeof(float)), cudaSuccess);
    }
    cudaStream_t writer = nullptr;
    cudaStream_t reader = nullptr;
    float* values = nullptr;
    float* pinned = nullptr;
};

// A kernel on one stream writes, a copy on another stream reads. Without a wait for the writer
// the reader sees the NaN of fresh memory, with it the new values: in deferred mode a missing
// wait is visible instead of hidden by timing.
TEST_F(DeferredStreams, ReadingAnotherStreamsResultNeedsAWait) {
    struct Case {
        const char* name;
        bool wait_for_writer;
    };
    // The first case reads without waiting and must see NaN; the second waits and must see the
    // kernel's value.
    for (const Case& c : {Case{"without wait", false}, Case{"with wait", true}}) {
        SCOPED_TRACE(c.name);
        // Setting every byte to 0xFF makes each float a NaN; the synchronise after it makes sure
        // this fill has landed before the kernel is queued.
        ASSERT_EQ(cudaMemsetAsync(values, 0xFF, count * sizeof(float), writer), cudaSuccess);
        ASSERT_EQ(cudaStreamSynchronize(writer), cudaSuccess);
        // Queued on writer, so in deferred mode it has not run when the reader's copy is issued,
        // unless the wait below runs it first.
        launch_kernel(fill_with_index, dim3(count / 64), dim3(64), writer, values, count, 0.5f);
        if (c.wait_for_writer) {
            ASSERT_EQ(cudaStreamSynchronize(writer), cudaSuccess);
        }
        ASSERT_EQ(cudaMemcpyAsync(pinned, values, count * sizeof(float), cudaMemcpyDeviceToHost, reader), cudaSuccess);
        ASSERT_EQ(cudaStreamSynchronize(reader), cudaSuccess);
        // pinned[5] is 5 + 0.5 = 5.5 once the kernel has run, and NaN if the copy ran first.
        EXPECT_EQ(std::isnan(pinned[5]), !c.wait_for_writer);
        // Drains the kernel left queued by the no-wait case, so it cannot land after the next
        // round's NaN fill.
        ASSERT_EQ(cudaStreamSynchronize(writer), cudaSuccess);
    }
}

// Into pinned memory a copy is queued, so the host sees nothing before it waits; into pageable
// memory the call itself completes the copy (after the stream's earlier work). From pageable
// memory the source is taken at the call; from pinned memory when the copy runs.
TEST_F(DeferredStreams, PinnedAndPageableHostMemoryFollowTheRuntimesRules) {
    // Queued on writer; both copies below are issued behind it on the same stream.
    launch_kernel(fill_with_index, dim3(count / 64), dim3(64), writer, values, count, 0.0f);
    std::vector<float> pageable(count, -1.0f);
    std::fill(pinned, pinned + count, -1.0f);

    // The destination is pinned, so the copy is only queued and the host still sees -1.
    ASSERT_EQ(cudaMemcpyAsync(pinned, values, count * sizeof(float), cudaMemcpyDeviceToHost, writer), cudaSuccess);
    EXPECT_EQ(pinned[7], -1.0f) << "queued until a wait";
    // The destination is pageable, so the call returns only after writer's earlier work and this
    // copy are done, and index 7 already reads 7.
    ASSERT_EQ(cudaMemcpyAsync(pageable.data(), values, count * sizeof(float), cudaMemcpyDeviceToHost, writer),
              cudaSuccess);
    EXPECT_EQ(pageable[7], 7.0f) << "complete when the call returns";
    ASSERT_EQ(cudaStreamSynchronize(writer), cudaSuccess);
    EXPECT_EQ(pinned[7], 7.0f);

    // Both sources hold 10 when the copies are issued and 20 by the time the stream runs, so the
    // value read back shows when each source was taken.
    std::fill(pageable.begin(), pageable.end(), 10.0f);
    std::fill(pinned, pinned + count, 10.0f);
    float* second = nullptr;
    ASSERT_EQ(cudaMalloc(&second, count * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(values, pageable.data(), count * sizeof(float), cudaMemcpyHostToDevice, writer),
              cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(second, pinned, count * sizeof(float), cudaMemcpyHostToDevice, writer), cudaSuccess);
    // Overwrites both sources while the copies are still queued; the pageable copy already took
    // its 10s, and the pinned copy will read these 20s.
    std::fill(pageable.begin(), pageable.end(), 20.0f);
    std::fill(pinned, pinned + count, 20.0f);
    ASSERT_EQ(cudaStreamSynchronize(writer), cudaSuccess);
    float from_pageable = 0.0f;
    float from_pinned = 0.0f;
    // Synchronous copies of element 3 bring both destinations back to the host for comparison.
    ASSERT_EQ(cudaMemcpy(&from_pageable, values + 3, sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(&from_pinned, second + 3, sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(from_pageable, 10.0f);
    EXPECT_EQ(from_pinned, 20.0f);
}

// Destroying a stream, freeing memory and synchronising the device all let the queued work run.
TEST_F(DeferredStreams, WaitsThatRunQueuedWork) {
    struct Case {
        const char* name;
        void (*wait)(cudaStream_t stream, float* scratch);
    };
    // Each entry is a different call that must run the stream's queued kernel; scratch exists only
    // for the free case.
    const Case cases[] = {
        {"stream destroyed", [](cudaStream_t stream, float*) { ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess); }},
        {"device synchronised", [](cudaStream_t, float*) { ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess); }},
        {"unrelated memory freed", [](cudaStream_t, float* scratch) { ASSERT_EQ(cudaFree(scratch), cudaSuccess); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cudaStream_t stream = nullptr;
        ASSERT_EQ(cudaStreamCreateWithPriority(&stream, cudaStreamNonBlocking, 0), cudaSuccess);
        float* scratch = nullptr;
        ASSERT_EQ(cudaMalloc(&scratch, 16), cudaSuccess);
        std::fill(pinned, pinned + count, -1.0f);
        // The kernel writes pinned host memory directly, so the host can see whether it has run
        // without any copy.
        launch_kernel(fill_with_index, dim3(count / 64), dim3(64), stream, pinned, count, 0.0f);
        // Still -1 because deferred mode holds the kernel until a wait.
        EXPECT_EQ(pinned[9], -1.0f);
        c.wait(stream, scratch);
        EXPECT_EQ(pinned[9], 9.0f);
        // Cleanup repeats the destroy and free in every round, so in the case that already did one
        // of them that call fails; the return codes are ignored, and cudaGetLastError clears the
        // error so the next round starts clean.
        cudaStreamDestroy(stream);
        cudaFree(scratch);
        cudaGetLastError();
    }
}

// cudaDeviceSynchronize runs the least urgent streams first: work on a high-priority stream
// that the program forgot to order lands last and shows.
TEST_F(DeferredStreams, DeviceSynchronizeRunsLowPriorityFirst) {
    cudaStream_t urgent = nullptr;
    // -5 is the most urgent end of the range that StreamPriorities reads back.
    ASSERT_EQ(cudaStreamCreateWithPriority(&urgent, cudaStreamNonBlocking, -5), cudaSuccess);
    *pinned = 1.0f;
    // Three streams with no order among them all update one pinned float.
    launch_kernel(double_all, dim3(1), dim3(1), urgent, pinned, 1);
    launch_kernel(add_to_all, dim3(1), dim3(1), reader, pinned, 1, 1.0f);
    launch_kernel(add_to_all, dim3(1), dim3(1), writer, pinned, 1, 2.0f);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    // Least urgent first: reader (0) adds 1 to make 2, writer (-1) adds 2 to make 4, then urgent
    // (-5) doubles to 8; running urgent first would give ((1 * 2) + 1) + 2 = 5.
    EXPECT_EQ(*pinned, ((1.0f + 1.0f) + 2.0f) * 2.0f);
}

TEST(StreamPriorities, RangeAndClamping) {
    cpu_cuda::reset(emulated(1, true));
    int least = 1;
    int greatest = 1;
    // least is the least urgent priority and greatest the most urgent; because a lower number is
    // more urgent, greatest is the negative one.
    ASSERT_EQ(cudaDeviceGetStreamPriorityRange(&least, &greatest), cudaSuccess);
    EXPECT_EQ(least, 0);
    EXPECT_EQ(greatest, -5);
    // A priority beyond the range is clamped to it: the stream of -100 runs last with -5.
    cudaStream_t beyond = nullptr;
    cudaStream_t lowest = nullptr;
    ASSERT_EQ(cudaStreamCreateWithPriority(&beyond, cudaStreamNonBlocking, -100), cudaSuccess);
    // 7 lies beyond the least urgent end, 0, just as -100 lies beyond -5.
    ASSERT_EQ(cudaStreamCreateWithPriority(&lowest, cudaStreamNonBlocking, 7), cudaSuccess);
    float* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, sizeof(float)), cudaSuccess);
    *pinned = 1.0f;
    launch_kernel(double_all, dim3(1), dim3(1), beyond, pinned, 1);
    launch_kernel(add_to_all, dim3(1), dim3(1), lowest, pinned, 1, 1.0f);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    // lowest runs first, 1 + 1 = 2, then beyond doubles to 4; the reverse order would give 1 * 2 +
    // 1 = 3.
    EXPECT_EQ(*pinned, 4.0f);
    cpu_cuda::reset(emulated(1));
}

TEST(StreamHandles, DestroyedOrForeignHandlesAreInvalid) {
    cpu_cuda::reset(emulated(1));
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithPriority(&stream, cudaStreamNonBlocking, 0), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    float* values = nullptr;
    ASSERT_EQ(cudaMalloc(&values, 64), cudaSuccess);
    // A sync, a second destroy, an async memset and a launch on the destroyed handle all report
    // cudaErrorInvalidResourceHandle.
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaMemsetAsync(values, 0, 64, stream), cudaErrorInvalidResourceHandle);
    launch_kernel(double_all, dim3(1), dim3(1), stream, values, 1);
    // The launch's error is read back here because launch_kernel's result is not checked.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    // The null handle names the default stream, which cannot be destroyed.
    EXPECT_EQ(cudaStreamDestroy(nullptr), cudaErrorInvalidResourceHandle) << "the default stream stays";
    EXPECT_EQ(cudaStreamCreateWithPriority(&stream, 0x80u, 0), cudaErrorInvalidValue);
}

// A handle outlives its stream in the program's variables; whatever streams are created after
// it, including ones with the same settings right after the destroy, it must never name them.
TEST(StreamHandles, DestroyedHandlesNeverNameALaterStream) {
    cpu_cuda::reset(emulated(1));
    std::vector<cudaStream_t> destroyed;
    // Each round creates a stream with the same settings right after the previous destroy, then
    // compares its handle with every handle destroyed so far.
    for (int round = 0; round < 64; ++round) {
        cudaStream_t stream = nullptr;
        ASSERT_EQ(cudaStreamCreateWithPriority(&stream, cudaStreamNonBlocking, 0), cudaSuccess);
        for (cudaStream_t old : destroyed) {
            ASSERT_NE(old, stream) << "round " << round;
        }
        ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
        destroyed.push_back(stream);
    }
    cudaStream_t live = nullptr;
    // A stream created after all 64 destroys must still leave every old handle invalid.
    ASSERT_EQ(cudaStreamCreateWithPriority(&live, cudaStreamNonBlocking, 0), cudaSuccess);
    for (cudaStream_t old : destroyed) {
        EXPECT_EQ(cudaStreamSynchronize(old), cudaErrorInvalidResourceHandle);
    }
    // The reset invalidates streams that are still alive, not only destroyed ones.
    cpu_cuda::reset(emulated(1));
    EXPECT_EQ(cudaStreamSynchronize(live), cudaErrorInvalidResourceHandle) << "reset ends every stream";
    // Clears the last error left by the failing syncs, so later tests start without it.
    cudaGetLastError();
}

}  // namespace
