// The 2D source kernels and the 2D receiver sampling on a small slab, against the cell rule
// (x - gpu_domain_start) * nY + y written out here: which points a region launch applies, what
// each kernel writes at level 0, and which receivers sample level 1 of p.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cpu_cuda/options.h"
#include "gpu/common/cuda_platform.h"
#include "gpu/common/receiver_kernels.h"
#include "gpu/common/source_kernels.h"
#include "test_support/device_vectors.h"

namespace {

// GPU domain of 24 planes from global plane 40, nY = 20; the launched region is [48, 56).
constexpr int gpu_domain_start = 40;
// Two levels of level_size = 24 * 20 = 480 floats each, with level 1 starting at index 480;
// cell_of maps a global plane into level 0, e.g. cell_of(48, 0) = 160 and cell_of(55, 19) = 319.
constexpr int local_nx = 24;
constexpr int nY = 20;
constexpr int x_begin = 48;
constexpr int x_end = 56;
constexpr int nTic = 4;
constexpr int t = 2;
constexpr int level_size = local_nx * nY;

int cell_of(int x, int y) { return (x - gpu_domain_start) * nY + y; }

// Distinct values in quarter steps are exact in float, so a cell a kernel rewrites is told apart
// bit for bit from one it leaves alone; level 1 is filled too, so a stray write there also shows.
std::vector<float> initial_field() {
    std::vector<float> field(2 * level_size);
    for (int i = 0; i < 2 * level_size; ++i) {
        field[i] = 0.25f * static_cast<float>(i) - 7.0f;
    }
    return field;
}

// One value per kernel under test; run picks the launch by it and the expected-value loop picks
// the matching rule by the same value.
enum Kind { setting, additive, setting_slice, additive_slice, zero };

// At both region bounds, just outside them, and two points on one cell.
const std::vector<int> coords = {48, 0, 55, 19, 47, 3, 56, 4, 50, 7, 50, 7};
// Six (x, y) pairs: planes 47 and 56 lie just outside [x_begin, x_end) and must keep their values,
// while the last two pairs both land on cell_of(50, 7) = 207.
constexpr int n = 6;

// Uploads a fresh field and the inputs, launches the chosen kernel once on the default stream and
// returns both levels; every buffer is freed before returning, so each call starts again from
// initial_field.
std::vector<float> run(Kind kind, const std::vector<float>& signal, const std::vector<float>& values) {
    float* d_field = upload(initial_field());
    int* d_coords = upload(coords);
    float* d_signal = upload(signal);
    float* d_values = upload(values);
    const dim3 grid(4);
    const dim3 block(2);  // a spare block: threads with i >= n exist
    const cudaStream_t stream{};
    switch (kind) {
        case setting:
            launch_kernel(kernels_2d::inject_source, grid, block, stream, d_field, d_coords, d_signal, n, t, nY, nTic,
                          x_begin, x_end, gpu_domain_start, local_nx, 8);
            break;
        case additive:
            launch_kernel(kernels_2d::inject_source_additive, grid, block, stream, d_field, d_coords, d_signal, n, t,
                          nY, nTic, x_begin, x_end, gpu_domain_start, local_nx, 8);
            break;
        case setting_slice:
            launch_kernel(kernels_2d::inject_source_slice, grid, block, stream, d_field, d_coords, d_values, n, nY,
                          x_begin, x_end, gpu_domain_start, local_nx, 8);
            break;
        case additive_slice:
            launch_kernel(kernels_2d::inject_source_additive_slice, grid, block, stream, d_field, d_coords, d_values,
                          n, nY, x_begin, x_end, gpu_domain_start, local_nx, 8);
            break;
        case zero:
            launch_kernel(kernels_2d::inject_source_zero, grid, block, stream, d_field, d_coords, n, nY, x_begin,
                          x_end, gpu_domain_start, local_nx);
            break;
    }
    // The launch error is queried before the synchronize; the download covers 2 * level_size, so a
    // write into level 1 also fails the comparison.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    cudaDeviceSynchronize();
    const std::vector<float> result = download(d_field, 2 * level_size);
    for (void* pointer : {static_cast<void*>(d_field), static_cast<void*>(d_coords), static_cast<void*>(d_signal),
                          static_cast<void*>(d_values)}) {
        cudaFree(pointer);
    }
    return result;
}

TEST(Kernels2d, SourceKernelsTouchOnlyPointsOfTheRegionAtLevelZero) {
    cpu_cuda::Options options;
    // Blocks run in a shuffled order, so the result must not depend on which block runs first.
    options.shuffle_blocks = true;
    cpu_cuda::reset(options);
    // Samples that add exactly, so two additive points on one cell give one result in any order.
    std::vector<float> signal(n * nTic);
    // At t = 2, point i reads signal[4 * i + 2]; on the shared cell that is 82 and 86, and 44.75 +
    // 82 + 86 = 212.75 is exact in either order.
    for (int i = 0; i < n * nTic; ++i) {
        signal[i] = 64.0f + static_cast<float>(i);
    }
    const std::vector<float> values = {-1.0f, -2.0f, -3.0f, -4.0f, -5.0f, -6.0f};
    for (Kind kind : {setting, additive, setting_slice, additive_slice, zero}) {
        SCOPED_TRACE(kind);
        std::vector<float> expected = initial_field();
        // Builds the expected field on the host by the written-out cell rule; points on planes 47
        // and 56 are skipped, so their cells keep their initial values.
        for (int i = 0; i < n; ++i) {
            const int x = coords[2 * i];
            if (x < x_begin || x >= x_end) {
                continue;
            }
            float& cell = expected[cell_of(x, coords[2 * i + 1])];
            // Samples are stored nTic per point, so row i, column t holds the value applied at
            // step t.
            const float sample = signal[i * nTic + t];
            if (kind == setting) {
                cell = sample;
            } else if (kind == additive) {
                cell = cell + sample;
            } else if (kind == setting_slice) {
                cell = values[i];
            } else if (kind == additive_slice) {
                cell = cell + values[i];
            } else {
                cell = 0.0f;
            }
        }
        const std::vector<float> actual = run(kind, signal, values);
        // Two hard points on one cell: either sample may win.
        const int shared = cell_of(50, 7);
        if (kind == setting || kind == setting_slice) {
            // Points 4 and 5 share cell 207; a setting kernel may leave either value there, so
            // once the value is checked to be one of them it is copied into expected and the
            // bitwise comparison still covers every other cell.
            const float first = kind == setting ? signal[4 * nTic + t] : values[4];
            const float second = kind == setting ? signal[5 * nTic + t] : values[5];
            EXPECT_TRUE(actual[shared] == first || actual[shared] == second);
            expected[shared] = actual[shared];
        }
        ASSERT_EQ(expected.size(), actual.size());
        // memcmp compares raw bits over both levels rather than float values.
        EXPECT_EQ(std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float)), 0);
    }
}

// A later GPU: output domain [48, 58) inside a domain from 40, so offset = 8; receivers in the Y
// borders, outside the output domain or past the GPU domain read 0.
TEST(Kernels2d, ReceiversSampleLevelOneOfPressureOrReadZero) {
    struct Receiver {
        int xr, y, x;
        bool valid;
    };
    // Plane 48 is offset = 48 - gpu_domain_start = 8 planes into this GPU's domain, and k below
    // counts xr from there.
    const int output_domain_start = 48;
    const int output_domain_end = 58;
    const int offset = 8;
    // Rows 8 and nY - 9 = 11 are the lowest and highest accepted; rows 7, 12 and -1, planes 47 and
    // 58, and xr = local_nx - offset = 16, whose local plane 16 + 8 = 24 lies past the domain,
    // must all read 0.
    const Receiver receivers[] = {
        {2, 9, 50, true},   {0, 8, 48, true},    {9, nY - 9, 57, true},  {2, 7, 50, false},
        {2, nY - 8, 50, false}, {-1, 9, 47, false}, {10, 9, 58, false}, {local_nx - offset, 9, 52, false},
        {2, -1, 50, false},
    };
    const int count = sizeof(receivers) / sizeof(receivers[0]);
    std::vector<int> list;
    for (const Receiver& r : receivers) {
        list.insert(list.end(), {r.xr, r.y, r.x});
    }
    std::vector<float> p(2 * level_size);
    for (int i = 0; i < 2 * level_size; ++i) {
        p[i] = static_cast<float>(i) + 0.5f;
    }
    int* d_list = upload(list);
    // Index and value slots start as 12345 and NaN, so the check fails unless the kernel writes
    // every slot, invalid receivers included.
    int* d_index = upload(std::vector<int>(count, 12345));
    float* d_values = upload(std::vector<float>(count, std::nanf("")));
    float* d_p = upload(p);
    // Three blocks of 4 give 12 threads for 9 receivers, leaving 3 spare.
    launch_kernel(kernels_2d::compute_genout_frame_multi, dim3((count + 3) / 4), dim3(4), cudaStream_t{}, d_index,
                  d_values, d_p, d_list, count, local_nx, nY, output_domain_start, output_domain_end, 8, offset);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<float> values = download(d_values, count);
    const std::vector<int> index = download(d_index, count);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const Receiver& r = receivers[i];
        // Level 1 lies local_nx planes past level 0: for {2, 9} k = (2 + 8 + 24) * 20 + 9 = 689,
        // which is 480 + cell_of(50, 9).
        const int k = (r.xr + offset + local_nx) * nY + r.y;
        EXPECT_EQ(index[i], r.valid ? k : invalid_receiver_index);
        EXPECT_EQ(values[i], r.valid ? p[k] : 0.0f);
    }
    for (void* pointer : {static_cast<void*>(d_list), static_cast<void*>(d_index), static_cast<void*>(d_values),
                          static_cast<void*>(d_p)}) {
        cudaFree(pointer);
    }
}

}  // namespace
