// Starts every test on freshly emulated devices, so tests neither see each other's streams and
// allocations nor depend on the environment of the test run.
#pragma once

#include <gtest/gtest.h>

#include "cpu_cuda/options.h"
#include "gpu/common/cuda_platform.h"

inline cpu_cuda::Options emulated(int device_count, bool deferred = false, bool shuffle_blocks = false) {
    cpu_cuda::Options options;
    options.device_count = device_count;
    options.deferred = deferred;
    options.shuffle_blocks = shuffle_blocks;
    return options;
}

class EmulatedDevices : public ::testing::Test {
  protected:
    void SetUp() override { cpu_cuda::reset(emulated(1)); }
    void TearDown() override { cpu_cuda::reset(emulated(1)); }
};

__global__ inline void fill_with_index(float* values, int count, float offset) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < count) {
        values[i] = static_cast<float>(i) + offset;
    }
}
