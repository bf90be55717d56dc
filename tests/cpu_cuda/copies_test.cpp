/*
 * Checks the emulated CUDA runtime's copies. cudaMemcpy, cudaMemcpyAsync and cudaMemsetAsync
 * refuse any range that leaves its allocation, and any kind that does not match where the memory
 * lives, and record the same code as the last error. Peer copies move data around a ring of three
 * devices under every peer-access setup, and cudaMemcpyPeerAsync checks the devices it is told.
 * Each test rebuilds the emulated devices with cpu_cuda::reset before allocating.
 */
#include <cmath>
#include <vector>

#include "emulated_devices.h"

namespace {

class Copies : public EmulatedDevices {};

// Every device-side range must fit inside one allocation; the kind must match where the memory is.
TEST_F(Copies, RangesAndKindsAreChecked) {
    cpu_cuda::reset(emulated(2));
    float* device = nullptr;
    float* other_device = nullptr;
    float* pinned = nullptr;
    // other_device is allocated on device 1, while device and pinned are allocated with device 0
    // current, so the device-to-device case crosses devices.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&other_device, 16 * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&device, 16 * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&pinned, 16 * sizeof(float)), cudaSuccess);
    std::vector<float> host(32, 1.0f);
    // whole is 16 floats, 64 bytes, the size of every allocation here. An offset of one float plus
    // whole bytes therefore runs 4 bytes past the end.
    constexpr std::size_t whole = 16 * sizeof(float);

    struct Case {
        const char* name;
        void* destination;
        const void* source;
        std::size_t bytes;
        cudaMemcpyKind kind;
        cudaError_t expected;
    };
    // host.data() is pageable and pinned is host memory. A side that the kind names as device
    // memory must be a device allocation, so pinned as the source of DeviceToHost is refused.
    // cudaMemcpyDefault works out each side from the allocation it falls in, but still checks the
    // range.
    const Case cases[] = {
        {"host to device, whole block", device, host.data(), whole, cudaMemcpyHostToDevice, cudaSuccess},
        {"host to device, tail of block", device + 8, host.data(), whole / 2, cudaMemcpyHostToDevice, cudaSuccess},
        {"host to device, one float past the end", device + 1, host.data(), whole, cudaMemcpyHostToDevice,
         cudaErrorInvalidValue},
        {"device to host, past the end", host.data(), device, whole + 4, cudaMemcpyDeviceToHost,
         cudaErrorInvalidValue},
        {"device to pinned past the pinned end", pinned + 4, device, whole, cudaMemcpyDeviceToHost,
         cudaErrorInvalidValue},
        {"device to device across devices", other_device, device, whole, cudaMemcpyDeviceToDevice, cudaSuccess},
        {"device to device from pageable", device, host.data(), whole, cudaMemcpyDeviceToDevice,
         cudaErrorInvalidValue},
        {"host to device into pageable", host.data(), pinned, whole, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {"device to host from pinned", host.data(), pinned, whole, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {"host to host with device memory", host.data(), device, whole, cudaMemcpyHostToHost, cudaErrorInvalidValue},
        {"default kind infers both sides", pinned, device, whole, cudaMemcpyDefault, cudaSuccess},
        {"default kind still checks the range", pinned, device + 1, whole, cudaMemcpyDefault, cudaErrorInvalidValue},
        {"null destination", nullptr, device, whole, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {"zero bytes", device, host.data(), 0, cudaMemcpyHostToDevice, cudaSuccess},
    };
    // Each case runs both synchronously and on stream 0, and both calls must give the expected
    // code. cudaGetLastError then returns that code and clears it, so a success case right after a
    // failing one finds no leftover error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cudaMemcpy(c.destination, c.source, c.bytes, c.kind), c.expected);
        EXPECT_EQ(cudaMemcpyAsync(c.destination, c.source, c.bytes, c.kind, 0), c.expected);
        EXPECT_EQ(cudaGetLastError(), c.expected);
    }
    // A memset is range-checked like a copy and accepts only device memory. From device + 1, 60
    // bytes end exactly at the allocation's end and succeed, while 64 bytes are refused; pinned
    // host memory is refused outright.
    EXPECT_EQ(cudaMemsetAsync(device + 1, 0, whole, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemsetAsync(pinned, 0, whole, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemsetAsync(device + 1, 0, whole - 4, 0), cudaSuccess);
    EXPECT_EQ(host[20], 1.0f) << "a refused copy writes nothing";
}

struct PeerSetup {
    const char* name;
    bool enable_peer_access;
    bool peer_unsupported;
    bool deferred;
};

class PeerCopies : public ::testing::TestWithParam<PeerSetup> {
  protected:
    // PeerCopies is not an EmulatedDevices fixture, so after each setup it restores one emulated
    // device itself.
    void TearDown() override { cpu_cuda::reset(emulated(1)); }
};

// The halo exchange depends on peer copies moving data whether or not peer access was enabled,
// and even between devices that cannot access each other.
TEST_P(PeerCopies, MoveDataBetweenDevices) {
    const PeerSetup setup = GetParam();
    cpu_cuda::Options options = emulated(3, setup.deferred);
    // Marks device 0 as unable to reach device 2. With PeerUnsupported and
    // DeferredPeerUnsupported, the ring copy from device 2 into device 0 must still arrive.
    options.no_peer[0][2] = setup.peer_unsupported;
    cpu_cuda::reset(options);
    float* slab[3] = {};
    cudaStream_t stream[3] = {};
    for (int gpu = 0; gpu < 3; ++gpu) {
        ASSERT_EQ(cudaSetDevice(gpu), cudaSuccess);
        ASSERT_EQ(cudaStreamCreateWithPriority(&stream[gpu], cudaStreamNonBlocking, 0), cudaSuccess);
        ASSERT_EQ(cudaMallocAsync(&slab[gpu], 64 * sizeof(float), stream[gpu]), cudaSuccess);
        // Fills device gpu's slab with i + 100 * gpu at index i, as the checks below read it;
        // device 2, for example, holds 200 .. 263.
        launch_kernel(fill_with_index, dim3(2), dim3(32), stream[gpu], slab[gpu], 64, 100.0f * gpu);
        if (setup.enable_peer_access) {
            // Each device enables access to the previous one in the ring, (gpu + 2) % 3. Device 0
            // asks for device 2, the only pair that is refused when peer_unsupported is set.
            const cudaError_t expected = gpu == 0 && setup.peer_unsupported ? cudaErrorPeerAccessUnsupported
                                                                            : cudaSuccess;
            EXPECT_EQ(cudaDeviceEnablePeerAccess((gpu + 2) % 3, 0), expected);
        }
    }
    // The fills must finish before the copies start, because each copy runs on the source device's
    // stream and not on the stream that fills its destination.
    for (int gpu = 0; gpu < 3; ++gpu) {
        ASSERT_EQ(cudaStreamSynchronize(stream[gpu]), cudaSuccess);
    }
    // All copies are queued with device 0 current; the devices named in each call, not the current
    // one, decide where the data goes.
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    // Ring: the last 8 values of each device go to the first 8 of the next one.
    for (int gpu = 0; gpu < 3; ++gpu) {
        const int next = (gpu + 1) % 3;
        ASSERT_EQ(cudaMemcpyPeerAsync(slab[next], next, slab[gpu] + 56, gpu, 8 * sizeof(float), stream[gpu]),
                  cudaSuccess);
    }
    for (int gpu = 0; gpu < 3; ++gpu) {
        ASSERT_EQ(cudaStreamSynchronize(stream[gpu]), cudaSuccess);
    }
    // Device 1 should hold 56 .. 63 from device 0, and device 0 should hold 256 .. 263 from device
    // 2. Index 8 keeps the device's own fill, which shows that exactly 8 floats moved.
    for (int gpu = 0; gpu < 3; ++gpu) {
        const int previous = (gpu + 2) % 3;
        float received[64];
        ASSERT_EQ(cudaMemcpy(received, slab[gpu], sizeof(received), cudaMemcpyDeviceToHost), cudaSuccess);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(received[i], 56.0f + i + 100.0f * previous) << "device " << gpu << " value " << i;
        }
        EXPECT_EQ(received[8], 8.0f + 100.0f * gpu);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Setups, PeerCopies,
    ::testing::Values(PeerSetup{"NoPeerAccess", false, false, false}, PeerSetup{"PeerAccess", true, false, false},
                      PeerSetup{"PeerUnsupported", true, true, false},
                      PeerSetup{"DeferredPeerUnsupported", true, true, true}),
    [](const ::testing::TestParamInfo<PeerSetup>& info) { return info.param.name; });

TEST_F(Copies, PeerCopiesCheckTheNamedDevices) {
    cpu_cuda::reset(emulated(2));
    float* slab[2] = {};
    for (int gpu = 0; gpu < 2; ++gpu) {
        ASSERT_EQ(cudaSetDevice(gpu), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&slab[gpu], 16 * sizeof(float)), cudaSuccess);
    }
    std::vector<float> host(16);
    struct Case {
        const char* name;
        float* destination;
        int destination_device;
        const float* source;
        int source_device;
        std::size_t bytes;
        cudaError_t expected;
    };
    // Every case copies 64 bytes, a whole slab. A pointer that does not lie in an allocation of
    // the device named beside it is an invalid value, and so is a pageable host source. Device 2
    // lies past the two emulated devices and gives an invalid device.
    const Case cases[] = {
        {"named correctly", slab[1], 1, slab[0], 0, 64, cudaSuccess},
        {"destination on another device than named", slab[0], 1, slab[1], 1, 64, cudaErrorInvalidValue},
        {"source on another device than named", slab[1], 1, slab[1], 0, 64, cudaErrorInvalidValue},
        {"source past the end", slab[1], 1, slab[0] + 1, 0, 64, cudaErrorInvalidValue},
        {"pageable host source", slab[1], 1, host.data(), 0, 64, cudaErrorInvalidValue},
        {"device out of range", slab[1], 2, slab[0], 0, 64, cudaErrorInvalidDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cudaMemcpyPeerAsync(c.destination, c.destination_device, c.source, c.source_device, c.bytes, 0),
                  c.expected);
        EXPECT_EQ(cudaGetLastError(), c.expected);
    }
}

}  // namespace
