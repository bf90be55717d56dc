/*
 * Checks the emulated runtime's device handling and error reporting. It covers device count and
 * selection for several counts, a last error that stays until cudaGetLastError reads it, directed
 * peer-access queries and enables, distinct texts for every error code, and null output pointers
 * refused as invalid values. Tests that need more than the fixture's single device rebuild it with
 * cpu_cuda::reset.
 */
#include <cstring>

#include "emulated_devices.h"

namespace {

class DevicesAndErrors : public EmulatedDevices {};

TEST_F(DevicesAndErrors, LastErrorIsKeptUntilReadAndPeekDoesNotClear) {
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    // With the fixture's one device, device 1 does not exist, and the failed selection leaves
    // device 0 current.
    EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
    int device = -1;
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    EXPECT_EQ(device, 0);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice) << "a later success does not clear it";
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice);
    // Only cudaGetLastError clears the stored error: it returns that error once, then cudaSuccess.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);

    // The most recent failure is the one reported.
    launch_kernel(fill_with_index, dim3(0), dim3(1), 0, static_cast<float*>(nullptr), 0, 0.0f);
    EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
}

TEST_F(DevicesAndErrors, DeviceCountAndSelection) {
    for (int count : {1, 2, 3, 8, 16}) {
        SCOPED_TRACE(count);
        cpu_cuda::reset(emulated(count));
        int reported = 0;
        ASSERT_EQ(cudaGetDeviceCount(&reported), cudaSuccess);
        EXPECT_EQ(reported, count);
        // The last valid index is count - 1. Selecting count fails and leaves the selection at
        // count - 1.
        EXPECT_EQ(cudaSetDevice(count - 1), cudaSuccess);
        int device = -1;
        ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
        EXPECT_EQ(device, count - 1);
        EXPECT_EQ(cudaSetDevice(count), cudaErrorInvalidDevice);
        ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
        EXPECT_EQ(device, count - 1);
    }
}

TEST_F(DevicesAndErrors, PeerAccessQueryAndEnable) {
    cpu_cuda::Options options = emulated(3);
    // Only device 1 is marked unable to reach device 2, so access is directed: device 2 still
    // reaches device 1, and no device reaches itself.
    options.no_peer[1][2] = true;
    cpu_cuda::reset(options);
    struct Query {
        int device;
        int peer;
        int can_access;
    };
    for (const Query& q : {Query{0, 1, 1}, Query{1, 2, 0}, Query{2, 1, 1}, Query{1, 1, 0}}) {
        SCOPED_TRACE(std::to_string(q.device) + " -> " + std::to_string(q.peer));
        int can_access = -1;
        ASSERT_EQ(cudaDeviceCanAccessPeer(&can_access, q.device, q.peer), cudaSuccess);
        EXPECT_EQ(can_access, q.can_access);
    }
    int can_access = -1;
    // Device 3 lies past the three emulated devices, so the query fails and records the error.
    EXPECT_EQ(cudaDeviceCanAccessPeer(&can_access, 0, 3), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);

    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    struct Enable {
        const char* name;
        int peer;
        cudaError_t expected;
    };
    // The enables run on device 1 in this order. The second enable of device 0 finds it already
    // enabled, device 2 is the marked pair, and both device 1 itself and the missing device 5 give
    // an invalid device.
    const Enable steps[] = {
        {"first time", 0, cudaSuccess},
        {"second time", 0, cudaErrorPeerAccessAlreadyEnabled},
        {"unsupported pair", 2, cudaErrorPeerAccessUnsupported},
        {"itself", 1, cudaErrorInvalidDevice},
        {"no such device", 5, cudaErrorInvalidDevice},
    };
    for (const Enable& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(cudaDeviceEnablePeerAccess(step.peer, 0), step.expected);
        EXPECT_EQ(cudaGetLastError(), step.expected);
    }
    ASSERT_EQ(cudaSetDevice(2), cudaSuccess);
    // The pair from device 2 to device 1 is not marked, so it is enabled even though device 1
    // cannot reach device 2.
    EXPECT_EQ(cudaDeviceEnablePeerAccess(1, 0), cudaSuccess) << "access is directed";
}

TEST_F(DevicesAndErrors, EveryErrorHasItsOwnText) {
    const cudaError_t errors[] = {cudaSuccess,
                                  cudaErrorInvalidValue,
                                  cudaErrorMemoryAllocation,
                                  cudaErrorInvalidConfiguration,
                                  cudaErrorNoDevice,
                                  cudaErrorInvalidDevice,
                                  cudaErrorInvalidResourceHandle,
                                  cudaErrorPeerAccessUnsupported,
                                  cudaErrorPeerAccessAlreadyEnabled,
                                  cudaErrorLaunchFailure};
    // Every pair of listed codes must differ in both text and name, and no code may fall back to
    // the text of an unknown code. Three codes are also checked against exact texts.
    for (cudaError_t a : errors) {
        EXPECT_STRNE(cudaGetErrorString(a), "unrecognized error code");
        for (cudaError_t b : errors) {
            if (a != b) {
                EXPECT_STRNE(cudaGetErrorString(a), cudaGetErrorString(b));
                EXPECT_STRNE(cudaGetErrorName(a), cudaGetErrorName(b));
            }
        }
    }
    EXPECT_STREQ(cudaGetErrorString(cudaErrorMemoryAllocation), "out of memory");
    EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidConfiguration), "invalid configuration argument");
    EXPECT_STREQ(cudaGetErrorName(cudaErrorLaunchFailure), "cudaErrorLaunchFailure");
}

// A query or allocation given nowhere to put its answer reports an invalid value, as the runtime
// does, rather than writing through a null pointer.
TEST_F(DevicesAndErrors, NullOutputPointersAreInvalidValues) {
    cpu_cuda::reset(emulated(2));
    struct Case {
        const char* name;
        cudaError_t (*call)();
    };
    const Case cases[] = {
        {"cudaGetDeviceCount", [] { return cudaGetDeviceCount(nullptr); }},
        {"cudaGetDevice", [] { return cudaGetDevice(nullptr); }},
        {"cudaMemGetInfo, free", [] { std::size_t total = 0; return cudaMemGetInfo(nullptr, &total); }},
        {"cudaMemGetInfo, total", [] { std::size_t free_bytes = 0; return cudaMemGetInfo(&free_bytes, nullptr); }},
        {"cudaDeviceGetStreamPriorityRange, least",
         [] { int greatest = 0; return cudaDeviceGetStreamPriorityRange(nullptr, &greatest); }},
        {"cudaDeviceGetStreamPriorityRange, greatest",
         [] { int least = 0; return cudaDeviceGetStreamPriorityRange(&least, nullptr); }},
        {"cudaDeviceCanAccessPeer", [] { return cudaDeviceCanAccessPeer(nullptr, 0, 1); }},
        {"cudaStreamCreateWithPriority", [] { return cudaStreamCreateWithPriority(nullptr, cudaStreamNonBlocking, 0); }},
        {"cudaMalloc", [] { return cudaMalloc(static_cast<void**>(nullptr), 64); }},
        {"cudaMallocAsync", [] { return cudaMallocAsync(static_cast<void**>(nullptr), 64, 0); }},
        {"cudaMallocHost", [] { return cudaMallocHost(static_cast<void**>(nullptr), 64); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), cudaErrorInvalidValue);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    }
    // Every allocation above was refused, so free memory must still equal the total; a refused
    // allocation reserves nothing.
    std::size_t free_bytes = 0;
    std::size_t total = 0;
    ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total), cudaSuccess);
    EXPECT_EQ(free_bytes, total) << "nothing was allocated";
}

}  // namespace
