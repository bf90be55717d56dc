// extract_sparse_frame_2d against a direct reading of the sparse points from level 1 of p, with
// every p value distinct so that a point read from the wrong cell or level cannot pass.
#include <gtest/gtest.h>

#include <vector>

#include "cpu_cuda/options.h"
#include "gpu/2d/exponential_attenuation/sparse_kernels_2d.h"
#include "gpu/common/cuda_platform.h"
#include "test_support/device_vectors.h"

namespace {

struct SparseCase {
    const char* name;
    int local_nx;  // planes of the GPU domain
    int nY;
    int nx;        // sparse X positions of the GPU
    int ny;
    int x_first;   // plane of the first position within the GPU domain
    int x_step;
    int y_step;
    int y_first;
    dim3 block;
};

class ExtractSparseFrame2d : public ::testing::TestWithParam<SparseCase> {};

TEST_P(ExtractSparseFrame2d, ReadsEveryPointFromLevelOne) {
    const SparseCase& c = GetParam();
    cpu_cuda::Options options;
    options.shuffle_blocks = true;
    cpu_cuda::reset(options);
    std::vector<float> p(2 * c.local_nx * c.nY);
    for (std::size_t i = 0; i < p.size(); ++i) {
        p[i] = static_cast<float>(i) + 0.5f;
    }
    // One value more than the frame: the kernel must not write past its nx x ny points.
    const float untouched = -7.0f;
    std::vector<float> frame(c.nx * c.ny + 1, untouched);
    float* p_device = upload(p);
    float* frame_device = upload(frame);
    // One block more than needed on both axes: the extra threads must do nothing.
    const dim3 grid((c.nx + c.block.x - 1) / c.block.x + 1, (c.ny + c.block.y - 1) / c.block.y + 1);
    launch_kernel(extract_sparse_frame_2d, grid, c.block, cudaStream_t{}, frame_device, p_device, c.nx, c.ny, c.x_first,
                  c.x_step, c.y_step, c.y_first, c.local_nx, c.nY);
    cudaDeviceSynchronize();
    const std::vector<float> got = download(frame_device, frame.size());
    for (int a = 0; a < c.nx; ++a) {
        for (int b = 0; b < c.ny; ++b) {
            const int plane = c.x_first + a * c.x_step;
            const int y = c.y_first + b * c.y_step;
            EXPECT_EQ(got[a * c.ny + b], p[(c.local_nx + plane) * c.nY + y]) << "a " << a << " b " << b;
        }
    }
    EXPECT_EQ(got[c.nx * c.ny], untouched);
    cudaFree(p_device);
    cudaFree(frame_device);
}

INSTANTIATE_TEST_SUITE_P(
    Shares, ExtractSparseFrame2d,
    ::testing::Values(
        // GPU 1 of the 200 x 100 grid on two GPUs: planes 100 .. 170 of a domain from plane 92.
        SparseCase{"second_of_two_gpus", 108, 100, 8, 12, 8, 10, 5, 20, dim3(8, 32)},
        SparseCase{"unit_steps_odd_blocks", 40, 37, 17, 19, 9, 1, 1, 9, dim3(3, 5)},
        SparseCase{"one_point", 30, 30, 1, 1, 14, 7, 7, 12, dim3(8, 32)}),
    [](const ::testing::TestParamInfo<SparseCase>& info) { return std::string(info.param.name); });

}  // namespace
