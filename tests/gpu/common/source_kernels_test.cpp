// The five 3D source kernels on a small slab: which points a region launch applies, what each
// kernel writes, and that additive points on one cell all count however the blocks are scheduled.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_cuda/options.h"
#include "gpu/common/cuda_platform.h"
#include "gpu/common/source_kernels.h"
#include "test_support/device_vectors.h"

namespace {

// GPU domain of 10 planes from global plane 40; the launched region is [44, 48).
constexpr int gpu_domain_start = 40;
constexpr int local_nx = 10;
constexpr int nY = 4;
constexpr int nZ = 3;
constexpr int x_begin = 44;
constexpr int x_end = 48;
constexpr int nTic = 5;
constexpr int halo_width = 8;
constexpr int level_size = local_nx * nY * nZ;

int cell_of(int x, int y, int z) { return ((x - gpu_domain_start) * nY + y) * nZ + z; }

// Both levels hold distinct values, so any stray write shows.
std::vector<float> initial_field() {
    std::vector<float> field(2 * level_size);
    for (int i = 0; i < 2 * level_size; ++i) {
        field[i] = 0.25f * static_cast<float>(i) - 7.0f;
    }
    return field;
}

enum Kind { setting, additive, setting_slice, additive_slice, zero };

struct Launch {
    std::vector<int> coords;      // (x, y, z) per point
    std::vector<float> signal;    // [n][nTic]
    std::vector<float> values;    // [n], this step's slice
    int t;
    dim3 grid;
    dim3 block;
};

int point_count(const Launch& launch) { return static_cast<int>(launch.coords.size() / 3); }

std::vector<float> run(Kind kind, const Launch& launch, std::vector<float> field) {
    float* d_field = upload(field);
    int* d_coords = upload(launch.coords.empty() ? std::vector<int>{0} : launch.coords);
    float* d_signal = upload(launch.signal.empty() ? std::vector<float>{0.0f} : launch.signal);
    float* d_values = upload(launch.values.empty() ? std::vector<float>{0.0f} : launch.values);
    const int n = point_count(launch);
    const cudaStream_t stream{};
    switch (kind) {
        case setting:
            launch_kernel(inject_source, launch.grid, launch.block, stream, d_field, d_coords, d_signal, n, launch.t,
                          nY, nZ, nTic, x_begin, x_end, gpu_domain_start, local_nx, halo_width);
            break;
        case additive:
            launch_kernel(inject_source_additive, launch.grid, launch.block, stream, d_field, d_coords, d_signal, n,
                          launch.t, nY, nZ, nTic, x_begin, x_end, gpu_domain_start, local_nx, halo_width);
            break;
        case setting_slice:
            launch_kernel(inject_source_slice, launch.grid, launch.block, stream, d_field, d_coords, d_values, n, nY,
                          nZ, x_begin, x_end, gpu_domain_start, local_nx, halo_width);
            break;
        case additive_slice:
            launch_kernel(inject_source_additive_slice, launch.grid, launch.block, stream, d_field, d_coords,
                          d_values, n, nY, nZ, x_begin, x_end, gpu_domain_start, local_nx, halo_width);
            break;
        case zero:
            launch_kernel(inject_source_zero, launch.grid, launch.block, stream, d_field, d_coords, n, nY, nZ,
                          x_begin, x_end, gpu_domain_start, local_nx);
            break;
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cudaDeviceSynchronize();
    cudaFree(d_coords);
    cudaFree(d_signal);
    cudaFree(d_values);
    const std::vector<float> result = download(d_field, field.size());
    cudaFree(d_field);
    return result;
}

void expect_same_bits(const std::vector<float>& expected, const std::vector<float>& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(std::memcmp(&expected[i], &actual[i], sizeof(float)), 0)
            << "cell " << i << ": expected " << expected[i] << " got " << actual[i];
    }
}

// Points at both region bounds and just outside them; blocks of 2 threads with a spare block, so
// threads with i >= n exist. Sample i * nTic + t differs from every neighbouring sample.
Launch region_launch() {
    Launch launch;
    launch.coords = {
        44, 0, 0,  // x_begin: applied
        47, 3, 2,  // x_end - 1: applied
        43, 1, 1,  // below the region
        48, 2, 1,  // x_end: outside
        45, 2, 0,  // inside
    };
    const int n = point_count(launch);
    for (int i = 0; i < n * nTic; ++i) {
        launch.signal.push_back(100.0f + static_cast<float>(i));
    }
    for (int i = 0; i < n; ++i) {
        launch.values.push_back(-0.5f - static_cast<float>(i));
    }
    launch.t = 3;
    launch.block = dim3(2);
    launch.grid = dim3((n + 1) / 2 + 1);
    return launch;
}

struct KindCase {
    const char* name;
    Kind kind;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class SourceKernelsRegion : public ::testing::TestWithParam<KindCase> {};

TEST_P(SourceKernelsRegion, TouchOnlyPointsInTheRegionAtLevelZero) {
    cpu_cuda::Options options;
    options.shuffle_blocks = true;
    cpu_cuda::reset(options);
    const Kind kind = GetParam().kind;
    const Launch launch = region_launch();
    const std::vector<float> before = initial_field();
    std::vector<float> expected = before;
    for (int i = 0; i < point_count(launch); ++i) {
        const int x = launch.coords[3 * i];
        if (x < x_begin || x >= x_end) {
            continue;
        }
        float& cell = expected[cell_of(x, launch.coords[3 * i + 1], launch.coords[3 * i + 2])];
        const float sample = launch.signal[i * nTic + launch.t];
        switch (kind) {
            case setting: cell = sample; break;
            case additive: cell = cell + sample; break;
            case setting_slice: cell = launch.values[i]; break;
            case additive_slice: cell = cell + launch.values[i]; break;
            case zero: cell = 0.0f; break;
        }
    }
    expect_same_bits(expected, run(kind, launch, before));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SourceKernelsRegion,
                         ::testing::Values(KindCase{"setting", setting}, KindCase{"additive", additive},
                                           KindCase{"setting_slice", setting_slice},
                                           KindCase{"additive_slice", additive_slice}, KindCase{"zero", zero}),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// Two additive points on a cell holding 1.0, samples 2.0 and 0.5: 3.5. Then 65536 points on one
// cell, one per block, blocks shuffled over the workers: every addition counts.
TEST(SourceKernels, AdditivePointsOnOneCellAllCount) {
    cpu_cuda::Options options;
    options.shuffle_blocks = true;
    cpu_cuda::reset(options);
    const int cell = cell_of(45, 1, 2);
    for (Kind kind : {additive, additive_slice}) {
        std::vector<float> field = initial_field();
        field[cell] = 1.0f;
        Launch pair;
        pair.coords = {45, 1, 2, 45, 1, 2};
        pair.signal = {9.0f, 2.0f, 9.0f, 9.0f, 9.0f, 9.0f, 0.5f, 9.0f, 9.0f, 9.0f};
        pair.values = {2.0f, 0.5f};
        pair.t = 1;
        pair.grid = dim3(1);
        pair.block = dim3(2);
        EXPECT_EQ(run(kind, pair, field)[cell], 3.5f);

        Launch many;
        const int n = 1 << 16;
        for (int i = 0; i < n; ++i) {
            many.coords.insert(many.coords.end(), {45, 1, 2});
            many.values.push_back(1.0f);
            many.signal.insert(many.signal.end(), {1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
        }
        many.t = 4;
        many.grid = dim3(n);
        many.block = dim3(1);
        EXPECT_EQ(run(kind, many, field)[cell], 1.0f + n);
    }
}

// A zero point clears whatever the cell holds, an infinity and a NaN included; with n = 0 no
// kernel changes anything.
TEST(SourceKernels, ZeroPointsClearAndEmptyListsChangeNothing) {
    cpu_cuda::reset(cpu_cuda::Options{});
    std::vector<float> field = initial_field();
    field[cell_of(44, 0, 0)] = INFINITY;
    field[cell_of(46, 3, 1)] = std::nanf("");
    Launch launch;
    launch.coords = {44, 0, 0, 46, 3, 1};
    launch.t = 0;
    launch.grid = dim3(1);
    launch.block = dim3(256);
    const std::vector<float> cleared = run(zero, launch, field);
    EXPECT_EQ(cleared[cell_of(44, 0, 0)], 0.0f);
    EXPECT_EQ(cleared[cell_of(46, 3, 1)], 0.0f);

    Launch empty;
    empty.t = 0;
    empty.grid = dim3(1);
    empty.block = dim3(256);
    for (Kind kind : {setting, additive, setting_slice, additive_slice, zero}) {
        expect_same_bits(initial_field(), run(kind, empty, initial_field()));
    }
}

// The signal index must not wrap in 32 bits. A table of 2^31 samples and more cannot be backed
// in a test (nor passed to a launch as an offset pointer: the stand-in rejects pointers outside
// device memory), so the index arithmetic the kernels use is checked on the host.
TEST(SourceKernels, SignalIndexIsFormedIn64Bits) {
    EXPECT_EQ(signal_sample_index(1, INT_MAX, INT_MAX - 1), 2ll * INT_MAX - 1);
    EXPECT_EQ(signal_sample_index(3, 1000000000, 5), 3000000005ll);
    EXPECT_EQ(signal_sample_index(70000, 40000, 39999), 2800039999ll);
    EXPECT_EQ(signal_sample_index(2, 7, 3), 17ll);
}

}  // namespace
