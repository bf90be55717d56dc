// A small multi-GPU pipeline in the shape of the simulators' time step: a stencil update per
// device on a body stream, then the boundary cells sent to the neighbours' ghost cells by peer
// copies on a high-priority halo stream. Whatever the device count and however the stand-in
// orders streams and blocks, the result must be the bits of a plain host loop.
#include <cstring>
#include <string>
#include <vector>

#include "emulated_devices.h"
#include "gpu/common/float_ops.h"

namespace {

constexpr int cells = 203;  // not a multiple of the device counts used
constexpr int steps = 24;
constexpr float diffusion = 0.25f;

// next[i] = fma(diffusion, (old[i-1] - 2 old[i]) + old[i+1], old[i]) for the owned cells 1..owned;
// cells 0 and owned + 1 are ghosts.
__global__ void diffuse(const float* old, float* next, int owned, float k) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x) + 1;
    if (i <= owned) {
        next[i] = fma_rn(k, add_rn(sub_rn(old[i - 1], mul_rn(2.0f, old[i])), old[i + 1]), old[i]);
    }
}

// Cells 0 and cells + 1 are fixed boundaries at 0.
std::vector<float> initial_field() {
    std::vector<float> field(cells + 2, 0.0f);
    for (int i = 1; i <= cells; ++i) {
        field[i] = static_cast<float>((i * 37) % 101) / 7.0f;
    }
    return field;
}

std::vector<float> host_reference() {
    std::vector<float> old = initial_field();
    std::vector<float> next = old;
    for (int step = 0; step < steps; ++step) {
        for (int i = 1; i <= cells; ++i) {
            next[i] = fma_rn(diffusion, add_rn(sub_rn(old[i - 1], mul_rn(2.0f, old[i])), old[i + 1]), old[i]);
        }
        std::swap(old, next);
    }
    return old;
}

struct PipelineRun {
    int devices;
    bool deferred;
    bool shuffle_blocks;
    bool wait_for_bodies;  // the host waits for every update before the halo copies
};

std::vector<float> run_on_devices(const PipelineRun& run) {
    cpu_cuda::reset(emulated(run.devices, run.deferred, run.shuffle_blocks));
    const std::vector<float> field = initial_field();
    int begin[8] = {};
    int owned[8] = {};
    float* level[8][2] = {};
    cudaStream_t body[8] = {};
    cudaStream_t halo[8] = {};
    for (int gpu = 0; gpu < run.devices; ++gpu) {
        begin[gpu] = 1 + cells * gpu / run.devices;
        owned[gpu] = 1 + cells * (gpu + 1) / run.devices - begin[gpu];
        const std::size_t bytes = (owned[gpu] + 2) * sizeof(float);
        EXPECT_EQ(cudaSetDevice(gpu), cudaSuccess);
        EXPECT_EQ(cudaStreamCreateWithPriority(&body[gpu], cudaStreamNonBlocking, 0), cudaSuccess);
        EXPECT_EQ(cudaStreamCreateWithPriority(&halo[gpu], cudaStreamNonBlocking, -5), cudaSuccess);
        for (float*& slab : level[gpu]) {
            EXPECT_EQ(cudaMallocAsync(&slab, bytes, body[gpu]), cudaSuccess);
            EXPECT_EQ(cudaMemcpy(slab, &field[begin[gpu] - 1], bytes, cudaMemcpyHostToDevice), cudaSuccess);
        }
    }
    for (int step = 0; step < steps; ++step) {
        const int from = step % 2;
        const int to = 1 - from;
        for (int gpu = 0; gpu < run.devices; ++gpu) {
            EXPECT_EQ(cudaSetDevice(gpu), cudaSuccess);
            launch_kernel(diffuse, dim3((owned[gpu] + 7) / 8), dim3(8), body[gpu], level[gpu][from], level[gpu][to],
                          owned[gpu], diffusion);
        }
        if (run.wait_for_bodies) {
            for (int gpu = 0; gpu < run.devices; ++gpu) {
                EXPECT_EQ(cudaStreamSynchronize(body[gpu]), cudaSuccess);
            }
        }
        for (int gpu = 0; gpu < run.devices; ++gpu) {
            EXPECT_EQ(cudaSetDevice(gpu), cudaSuccess);
            float* mine = level[gpu][to];
            if (gpu > 0) {
                float* left = level[gpu - 1][to];
                EXPECT_EQ(cudaMemcpyPeerAsync(left + owned[gpu - 1] + 1, gpu - 1, mine + 1, gpu, sizeof(float),
                                              halo[gpu]),
                          cudaSuccess);
            }
            if (gpu + 1 < run.devices) {
                EXPECT_EQ(cudaMemcpyPeerAsync(level[gpu + 1][to], gpu + 1, mine + owned[gpu], gpu, sizeof(float),
                                              halo[gpu]),
                          cudaSuccess);
            }
        }
        for (int gpu = 0; gpu < run.devices; ++gpu) {
            EXPECT_EQ(cudaStreamSynchronize(halo[gpu]), cudaSuccess);
        }
    }
    std::vector<float> result(cells + 2, 0.0f);
    for (int gpu = 0; gpu < run.devices; ++gpu) {
        EXPECT_EQ(cudaSetDevice(gpu), cudaSuccess);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(&result[begin[gpu]], level[gpu][steps % 2] + 1, owned[gpu] * sizeof(float),
                             cudaMemcpyDeviceToHost),
                  cudaSuccess);
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cpu_cuda::reset(emulated(1));
    return result;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class HaloPipeline : public ::testing::TestWithParam<PipelineRun> {};

TEST_P(HaloPipeline, MatchesTheHostLoopBitForBit) {
    const std::vector<float> reference = host_reference();
    const std::vector<float> result = run_on_devices(GetParam());
    EXPECT_TRUE(same_bits(result, reference));
    for (int i = 1; i <= cells; ++i) {
        ASSERT_EQ(result[i], reference[i]) << "cell " << i;
    }
}

std::vector<PipelineRun> every_configuration() {
    std::vector<PipelineRun> runs;
    for (int devices : {1, 2, 3, 8}) {
        runs.push_back(PipelineRun{devices, false, false, true});
        runs.push_back(PipelineRun{devices, true, false, true});
        runs.push_back(PipelineRun{devices, true, true, true});
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Configurations, HaloPipeline, ::testing::ValuesIn(every_configuration()),
                         [](const ::testing::TestParamInfo<PipelineRun>& info) {
                             return std::to_string(info.param.devices) + "Devices" +
                                    (info.param.deferred ? "Deferred" : "Immediate") +
                                    (info.param.shuffle_blocks ? "Shuffled" : "");
                         });

// Without the wait the halo copies may run before the updates they send. Immediate mode hides
// that; deferred mode must show it.
TEST(HaloPipelineWithoutWait, IsWrongInDeferredMode) {
    const std::vector<float> reference = host_reference();
    EXPECT_TRUE(same_bits(run_on_devices(PipelineRun{3, false, false, false}), reference));
    EXPECT_FALSE(same_bits(run_on_devices(PipelineRun{3, true, false, false}), reference));
}

}  // namespace
