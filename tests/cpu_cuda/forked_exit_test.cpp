#include <cstdio>
#include <cstdlib>

#include "emulated_devices.h"

namespace {

// The programs end with exit(1) on a handled failure, and their tests check that in a forked
// child (gtest's default death-test style). The child inherits the launcher's pool without its
// worker threads and must still end with its own status.
TEST_F(EmulatedDevices, ForkedChildExitsWithItsStatusAfterKernelsRan) {
    GTEST_FLAG_SET(death_test_style, "fast");
    constexpr int count = 64 * 64;
    float* values = nullptr;
    ASSERT_EQ(cudaMalloc(&values, count * sizeof(float)), cudaSuccess);
    launch_kernel(fill_with_index, dim3(64), dim3(64), nullptr, values, count, 0.0f);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "child done\n");
            std::exit(1);
        },
        ::testing::ExitedWithCode(1), "child done");
    EXPECT_EQ(cudaFree(values), cudaSuccess);
}

}  // namespace
