// The halo exchange on 1, 2 and 3 emulated GPUs: exactly the ghost planes change, each to the
// neighbour's level-1 planes of the same global position, and each copy runs on the sending GPU's
// stream. Deferred streams make the stream of every copy visible: a copy lands only once its
// stream is waited for.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "cpu_cuda/options.h"
#include "gpu/common/cuda_platform.h"
#include "gpu/common/halo_exchange.h"
#include "test_support/console_capture.h"

namespace {

constexpr int halo_width = 8;

// A decomposition of nX = 100 planes: GPU domain starts and plane counts per GPU count.
struct Decomposition {
    int ngpu;
    int start[8];
    int local_nx[8];
};

const Decomposition one_gpu = {1, {0}, {100}};
const Decomposition two_gpus = {2, {0, 42}, {58, 58}};
const Decomposition three_gpus = {3, {0, 26, 59}, {42, 49, 41}};

struct Exchange {
    Decomposition dec;
    int plane;  // floats per X plane
    float* arrays[8];
    cudaStream_t streams[8];
    std::vector<float> initial[8];  // both levels of every GPU
};

// Every GPU's two-level array filled with values distinct across GPUs, levels and planes.
void set_up(Exchange& e, const Decomposition& dec, int plane, bool deferred) {
    cpu_cuda::Options options;
    options.device_count = dec.ngpu;
    options.deferred = deferred;
    cpu_cuda::reset(options);
    e.dec = dec;
    e.plane = plane;
    std::mt19937 rng(dec.ngpu * 1000 + plane);
    for (int d = 0; d < dec.ngpu; ++d) {
        cudaSetDevice(d);
        cudaStreamCreateWithPriority(&e.streams[d], cudaStreamNonBlocking, 0);
        const std::size_t count = 2 * static_cast<std::size_t>(dec.local_nx[d]) * plane;
        e.initial[d].resize(count);
        for (float& value : e.initial[d]) {
            value = static_cast<float>(rng() % 1000000) - 500000.0f;
        }
        cudaMalloc(&e.arrays[d], count * sizeof(float));
        cudaMemcpy(e.arrays[d], e.initial[d].data(), count * sizeof(float), cudaMemcpyHostToDevice);
    }
}

std::vector<float> contents(const Exchange& e, int d) {
    std::vector<float> host(e.initial[d].size());
    cudaMemcpy(host.data(), e.arrays[d], host.size() * sizeof(float), cudaMemcpyDeviceToHost);
    return host;
}

void tear_down(Exchange& e) {
    for (int d = 0; d < e.dec.ngpu; ++d) {
        cudaSetDevice(d);
        cudaFree(e.arrays[d]);
        cudaStreamDestroy(e.streams[d]);
    }
}

// Level 1 of GPU d, local plane k, global plane start + k.
const float* level1_plane(const Exchange& e, const std::vector<float>& array, int d, int k) {
    return array.data() + static_cast<std::size_t>(e.dec.local_nx[d] + k) * e.plane;
}

// What GPU d holds once the copies from the GPUs in `senders` have landed: its ghost planes next to
// a sender hold that sender's level-1 values of the same global planes; nothing else changes.
std::vector<float> expected_after(const Exchange& e, int d, const std::vector<int>& senders) {
    std::vector<float> expected = e.initial[d];
    const int L = e.dec.local_nx[d];
    for (int sender : senders) {
        int first_ghost = -1;
        if (sender == d - 1) {
            first_ghost = 0;
        } else if (sender == d + 1) {
            first_ghost = L - halo_width;
        } else {
            continue;
        }
        const int global = e.dec.start[d] + first_ghost;
        const float* source = level1_plane(e, e.initial[sender], sender, global - e.dec.start[sender]);
        std::memcpy(expected.data() + static_cast<std::size_t>(L + first_ghost) * e.plane, source,
                    static_cast<std::size_t>(halo_width) * e.plane * sizeof(float));
    }
    return expected;
}

void expect_contents(const Exchange& e, const std::vector<int>& senders) {
    for (int d = 0; d < e.dec.ngpu; ++d) {
        SCOPED_TRACE(d);
        const std::vector<float> expected = expected_after(e, d, senders);
        const std::vector<float> actual = contents(e, d);
        EXPECT_EQ(std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float)), 0);
    }
}

std::vector<int> all_gpus(int ngpu) {
    std::vector<int> gpus;
    for (int d = 0; d < ngpu; ++d) gpus.push_back(d);
    return gpus;
}

void PrintTo(const Decomposition& dec, std::ostream* os) { *os << dec.ngpu << " GPUs"; }

class HaloExchange : public ::testing::TestWithParam<Decomposition> {};

// The whole exchange, both forms: the 3D form over nY x nZ planes and the 2D form over planes of
// nY x nZ floats move the same data.
TEST_P(HaloExchange, FillsExactlyTheGhostPlanes) {
    const Decomposition& dec = GetParam();
    for (bool two_d : {false, true}) {
        SCOPED_TRACE(two_d ? "2D form" : "3D form");
        Exchange e;
        set_up(e, dec, 5 * 3, false);
        cudaSetDevice(dec.ngpu - 1);
        if (two_d) {
            EXPECT_TRUE(exchange_halos_async(e.arrays, dec.local_nx, e.streams, dec.ngpu, 5 * 3, halo_width));
        } else {
            EXPECT_TRUE(exchange_halos_async(e.arrays, dec.local_nx, e.streams, dec.ngpu, 5, 3, halo_width));
        }
        int device = -1;
        cudaGetDevice(&device);
        EXPECT_EQ(device, dec.ngpu - 1) << "the exchange selects no device";
        for (int d = 0; d < dec.ngpu; ++d) {
            cudaStreamSynchronize(e.streams[d]);
        }
        expect_contents(e, all_gpus(dec.ngpu));
        tear_down(e);
    }
}

INSTANTIATE_TEST_SUITE_P(Gpus, HaloExchange, ::testing::Values(one_gpu, two_gpus, three_gpus),
                         [](const ::testing::TestParamInfo<Decomposition>& info) {
                             return std::to_string(info.param.ngpu) + "_gpus";
                         });

// Two GPUs over nX = 100 with nY = 40, nZ = 30: GPU 0's planes 42 .. 49 (halo region 0) reach
// GPU 1's planes 0 .. 7 on GPU 0's stream; GPU 1's planes 8 .. 15 (halo region 1) reach GPU 0's
// planes 50 .. 57 on GPU 1's stream. Each copy is 8 x 40 x 30 floats.
TEST(HaloExchangeStreams, TwoGpusEachCopyOnTheSendersStream) {
    Exchange e;
    set_up(e, two_gpus, 40 * 30, true);
    EXPECT_TRUE(exchange_halos_async(e.arrays, two_gpus.local_nx, e.streams, 2, 40, 30, halo_width));
    expect_contents(e, {});
    cudaStreamSynchronize(e.streams[0]);
    expect_contents(e, {0});
    const std::vector<float> gpu1 = contents(e, 1);
    const std::size_t copy_floats = 8 * 40 * 30;
    EXPECT_EQ(std::memcmp(level1_plane(e, gpu1, 1, 0), level1_plane(e, e.initial[0], 0, 42),
                          copy_floats * sizeof(float)),
              0);
    cudaStreamSynchronize(e.streams[1]);
    expect_contents(e, {0, 1});
    const std::vector<float> gpu0 = contents(e, 0);
    EXPECT_EQ(std::memcmp(level1_plane(e, gpu0, 0, 50), level1_plane(e, e.initial[1], 1, 8),
                          copy_floats * sizeof(float)),
              0);
    tear_down(e);
}

// Three GPUs: GPU 1 sends to both neighbours on its own stream; GPUs 0 and 2 each send once.
TEST(HaloExchangeStreams, ThreeGpusMiddleGpuSendsBothWaysOnItsStream) {
    Exchange e;
    set_up(e, three_gpus, 4 * 3, true);
    EXPECT_TRUE(exchange_halos_async(e.arrays, three_gpus.local_nx, e.streams, 3, 4, 3, halo_width));
    cudaStreamSynchronize(e.streams[1]);
    expect_contents(e, {1});
    cudaStreamSynchronize(e.streams[2]);
    expect_contents(e, {1, 2});
    cudaStreamSynchronize(e.streams[0]);
    expect_contents(e, {0, 1, 2});
    tear_down(e);
}

// A copy the runtime refuses (here: the arrays of the two GPUs swapped, so each names memory of
// the other GPU) is reported with its GPUs at once, so its error is not left behind for the
// next kernel launch's query.
TEST(HaloExchangeStreams, ARefusedCopyIsReportedWithItsGpus) {
    Exchange e;
    set_up(e, two_gpus, 4 * 3, false);
    float* swapped[2] = {e.arrays[1], e.arrays[0]};
    start_console_capture();
    EXPECT_FALSE(exchange_halos_async(swapped, two_gpus.local_nx, e.streams, 2, 4, 3, halo_width));
    const ConsoleText console = stop_console_capture();
    EXPECT_EQ(console.err.rfind("Error: the halo copy from GPU 0 to GPU 1 failed: ", 0), 0u) << console.err;
    cudaGetLastError();
    tear_down(e);
}

}  // namespace
