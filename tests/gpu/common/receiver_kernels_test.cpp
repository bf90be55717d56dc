// Receiver sampling over several output steps, and the time-level copy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cpu_cuda/options.h"
#include "gpu/common/cuda_platform.h"
#include "gpu/common/receiver_kernels.h"
#include "test_support/device_vectors.h"

namespace {

// A GPU that is not the first: domain of 20 planes from global plane 42, output domain [50, 60),
// so offset = 8. Level 1 of p is where receivers sample.
constexpr int local_nx = 20;
constexpr int nY = 20;
constexpr int nZ = 19;
constexpr int output_domain_start = 50;
constexpr int output_domain_end = 60;
constexpr int offset = 8;
constexpr int margin = 8;
constexpr int level_size = local_nx * nY * nZ;

int level1_cell(int x, int y, int z) {
    const int plane = x - output_domain_start + offset;
    return ((plane + local_nx) * nY + y) * nZ + z;
}

struct Receiver {
    const char* name;
    int xr, y, z, x;
    bool valid;
};

const Receiver receivers[] = {
    {"inside", 3, 9, 10, 53, true},
    {"lowest_corner", 0, 8, 8, 50, true},
    {"highest_corner", 9, nY - 9, nZ - 9, 59, true},
    {"y_in_low_border", 2, 7, 9, 52, false},
    {"y_in_high_border", 2, nY - 8, 9, 52, false},
    {"z_in_low_border", 2, 9, 7, 52, false},
    {"z_in_high_border", 2, 9, nZ - 8, 52, false},
    {"plane_below_output_domain", -1, 9, 9, 49, false},
    {"plane_at_output_domain_end", 10, 9, 9, 60, false},
    // Inside the output domain by its global plane, but its first column puts it past the GPU domain.
    {"local_plane_past_domain", local_nx - offset, 9, 9, 55, false},
    {"local_plane_before_domain", -offset - 1, 9, 9, 55, false},
};
constexpr int receiver_count = sizeof(receivers) / sizeof(receivers[0]);

std::vector<float> pressure_of_step(int step) {
    std::vector<float> p(2 * level_size);
    for (int i = 0; i < 2 * level_size; ++i) {
        p[i] = static_cast<float>(step * 100000 + i) + 0.5f;
    }
    return p;
}

// Step 0 decides validity once; later steps sample the new pressure through the recorded index
// and still give 0 for every invalid receiver, whatever receiver_values held before.
TEST(ReceiverKernels, ValidReceiversFollowLevelOneAndInvalidOnesReadZero) {
    cpu_cuda::Options options;
    options.shuffle_blocks = true;
    cpu_cuda::reset(options);
    std::vector<int> list;
    for (const Receiver& r : receivers) {
        list.insert(list.end(), {r.xr, r.y, r.z, r.x});
    }
    int* d_list = upload(list);
    int* d_index = upload(std::vector<int>(receiver_count, 12345));
    float* d_values = upload(std::vector<float>(receiver_count, std::nanf("")));
    float* d_p = upload(pressure_of_step(0));
    const dim3 block(4);
    const dim3 grid((receiver_count + 3) / 4);  // the last block has a spare thread

    launch_kernel(compute_genout_frame_multi, grid, block, cudaStream_t{}, d_index, d_values, d_p, d_list,
                  receiver_count, local_nx, nY, nZ, output_domain_start, output_domain_end, margin, offset);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<float> values = download(d_values, receiver_count);
    const std::vector<int> index = download(d_index, receiver_count);
    for (int i = 0; i < receiver_count; ++i) {
        const Receiver& r = receivers[i];
        SCOPED_TRACE(r.name);
        if (r.valid) {
            EXPECT_EQ(index[i], level1_cell(r.x, r.y, r.z));
            EXPECT_EQ(values[i], pressure_of_step(0)[level1_cell(r.x, r.y, r.z)]);
        } else {
            EXPECT_EQ(index[i], invalid_receiver_index);
            EXPECT_EQ(values[i], 0.0f);
        }
    }

    for (int step = 1; step <= 2; ++step) {
        cudaMemcpy(d_p, pressure_of_step(step).data(), 2 * level_size * sizeof(float), cudaMemcpyHostToDevice);
        cudaMemcpy(d_values, std::vector<float>(receiver_count, std::nanf("")).data(), receiver_count * sizeof(float),
                   cudaMemcpyHostToDevice);
        launch_kernel(extract_pressure_values, grid, block, cudaStream_t{}, d_index, d_values, d_p, receiver_count);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        values = download(d_values, receiver_count);
        for (int i = 0; i < receiver_count; ++i) {
            const Receiver& r = receivers[i];
            SCOPED_TRACE(r.name);
            EXPECT_EQ(values[i], r.valid ? pressure_of_step(step)[level1_cell(r.x, r.y, r.z)] : 0.0f);
        }
    }
    cudaFree(d_list);
    cudaFree(d_index);
    cudaFree(d_values);
    cudaFree(d_p);
}

// Called as the schedule does, (base, base + level_size, level_size), with a level size that is no
// multiple of the block: level 0 becomes level 1 bit for bit, negative zero and NaN included, and
// level 1 stays as it was.
TEST(ReceiverKernels, ProceedTimeCopiesLevelOneOverLevelZero) {
    cpu_cuda::reset(cpu_cuda::Options{});
    const int n = 1000;
    std::vector<float> array(2 * n + 1);
    for (int i = 0; i < 2 * n + 1; ++i) {
        array[i] = static_cast<float>(i) * 0.125f;
    }
    array[n + 3] = -0.0f;
    array[n + 7] = std::nanf("0x123");
    array[2 * n] = 777.0f;  // past level 1: must stay out of reach
    float* d_array = upload(array);
    launch_kernel(proceed_time, dim3((n + 31) / 32), dim3(32), cudaStream_t{}, d_array, d_array + n, n);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<float> after = download(d_array, array.size());
    EXPECT_EQ(std::memcmp(after.data(), array.data() + n, n * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(after.data() + n, array.data() + n, (n + 1) * sizeof(float)), 0);
    cudaFree(d_array);
}

}  // namespace
