// The sparse frame gathered from the GPUs' slabs: extract_sparse_frame_3d and _2d on one GPU
// against an independent evaluation, and whole output steps over 1, 2 and 3 emulated GPUs whose frames in
// "genout.dat" must hold level 1 of the pressure at every sparse point in [i][j][k] order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_cuda/options.h"
#include "gpu/common/cuda_platform.h"
#include "gpu/common/float_writer.h"
#include "gpu/common/slab_decomposition.h"
#include "gpu/common/sparse_grid.h"
#include "gpu/common/sparse_kernels.h"
#include "gpu/common/sparse_output.h"
#include "gpu/common/stream_set.h"
#include "test_support/console_capture.h"
#include "test_support/device_vectors.h"
#include "test_support/temp_directory.h"

namespace {

// A value that names its global cell and its time level, exact in float32.
float cell_value(int level, int x, int y, int z) {
    return static_cast<float>(level * 4000000 + x * 10000 + y * 100 + z) + 0.5f;
}

std::vector<float> slab_of(int gpu_domain_start, int local_nx, int nY, int nZ) {
    std::vector<float> p(2 * static_cast<std::size_t>(local_nx) * nY * nZ);
    for (int level = 0; level < 2; ++level)
        for (int plane = 0; plane < local_nx; ++plane)
            for (int y = 0; y < nY; ++y)
                for (int z = 0; z < nZ; ++z)
                    p[((static_cast<std::size_t>(level) * local_nx + plane) * nY + y) * nZ + z] =
                        cell_value(level, gpu_domain_start + plane, y, z);
    return p;
}

// Sparse Y and Z counts that fill no whole block, steps of 1 and more, and a slab whose domain
// starts past plane 0; on the program's launch shape, and on a grid too small for the share, whose
// positions must stride along every axis (as they do once a share outgrows the launch limits).
TEST(SparseKernels, ExtractSparseFrame3dMatchesIndependentIndexing) {
    cpu_cuda::Options options;
    options.shuffle_blocks = true;
    cpu_cuda::reset(options);
    struct Case {
        const char* name;
        int nx, ny, nz, x_first, x_step, y_step, z_step, y_first, z_first;
        bool program_shape;  // sparse_gather_grid_3d, as the output step launches; else a grid of 1 x 1 x 2
    };
    const int gpu_domain_start = 24, local_nx = 30, nY = 41, nZ = 70;
    const Case cases[] = {
        {"steps of one", 4, 9, 33, 8, 1, 1, 1, 9, 9, true},
        {"large steps", 3, 2, 3, 10, 7, 19, 25, 1, 3, true},
        {"one point", 1, 1, 1, 29, 5, 5, 5, 40, 69, true},
        {"wide rows", 2, 8, 40, 12, 9, 4, 1, 8, 12, true},
        {"small grid strides on every axis", 5, 17, 61, 8, 2, 2, 1, 8, 9, false},
    };
    float* p = upload(slab_of(gpu_domain_start, local_nx, nY, nZ));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int count = c.nx * c.ny * c.nz;
        float* frame = upload(std::vector<float>(count + 1, -7.0f));
        const dim3 grid = c.program_shape ? sparse_gather_grid_3d(c.nx, c.ny, c.nz) : dim3(1, 1, 2);
        launch_kernel(extract_sparse_frame_3d, grid, sparse_gather_block_3d(), cudaStream_t{}, frame, p, c.nx, c.ny,
                      c.nz, c.x_first, c.x_step, c.y_step, c.z_step, c.y_first, c.z_first, local_nx, nY, nZ);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        const std::vector<float> values = download(frame, count + 1);
        for (int a = 0; a < c.nx; ++a)
            for (int b = 0; b < c.ny; ++b)
                for (int k = 0; k < c.nz; ++k)
                    ASSERT_EQ(values[(a * c.ny + b) * c.nz + k],
                              cell_value(1, gpu_domain_start + c.x_first + a * c.x_step, c.y_first + b * c.y_step,
                                         c.z_first + k * c.z_step))
                        << a << " " << b << " " << k;
        EXPECT_EQ(values[count], -7.0f) << "nothing written past the share";
        cudaFree(frame);
    }
    cudaFree(p);
    cpu_cuda::reset(cpu_cuda::Options{});
}

// The 2D form on the same kind of slab (nZ = 1): the share of GPU 1 of a 200 x 100 grid on two
// GPUs, unit steps over blocks that fill no whole block, a single point, and a one-block grid whose
// positions stride along both axes.
TEST(SparseKernels, ExtractSparseFrame2dMatchesIndependentIndexing) {
    cpu_cuda::Options options;
    options.shuffle_blocks = true;
    cpu_cuda::reset(options);
    struct Case {
        const char* name;
        int gpu_domain_start, local_nx, nY, nx, ny, x_first, x_step, y_step, y_first;
        bool program_shape;  // sparse_gather_grid_2d, as the output step launches; else one block
    };
    const Case cases[] = {
        {"second of two GPUs", 92, 108, 100, 8, 12, 8, 10, 5, 20, true},
        {"steps of one", 0, 40, 37, 17, 19, 9, 1, 1, 9, true},
        {"one point", 30, 30, 30, 1, 1, 14, 7, 7, 12, true},
        {"one block strides on both axes", 16, 40, 90, 19, 70, 9, 1, 1, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float* p = upload(slab_of(c.gpu_domain_start, c.local_nx, c.nY, 1));
        const int count = c.nx * c.ny;
        float* frame = upload(std::vector<float>(count + 1, -7.0f));
        const dim3 grid = c.program_shape ? sparse_gather_grid_2d(c.nx, c.ny) : dim3(1, 1);
        launch_kernel(extract_sparse_frame_2d, grid, sparse_gather_block_2d(), cudaStream_t{}, frame, p, c.nx, c.ny,
                      c.x_first, c.x_step, c.y_step, c.y_first, c.local_nx, c.nY);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        const std::vector<float> values = download(frame, count + 1);
        for (int a = 0; a < c.nx; ++a)
            for (int b = 0; b < c.ny; ++b)
                ASSERT_EQ(values[a * c.ny + b],
                          cell_value(1, c.gpu_domain_start + c.x_first + a * c.x_step, c.y_first + b * c.y_step, 0))
                    << a << " " << b;
        EXPECT_EQ(values[count], -7.0f) << "nothing written past the share";
        cudaFree(frame);
        cudaFree(p);
    }
    cpu_cuda::reset(cpu_cuda::Options{});
}

struct SlabRun {
    SlabDecomposition decomposition;
    StreamSet streams;
    float* p[max_gpus];
};

void set_up_slabs(int nX, int nY, int nZ, int ngpu, SlabRun* run) {
    StreamPriorities priorities;
    ASSERT_TRUE(query_stream_priorities(&priorities));
    compute_slab_decomposition(nX, ngpu, &run->decomposition);
    for (int gpu_id = 0; gpu_id < ngpu; ++gpu_id) {
        cudaSetDevice(gpu_id);
        ASSERT_TRUE(create_stream_set(gpu_id, priorities, priorities.least, &run->streams));
        run->p[gpu_id] = upload(slab_of(run->decomposition.gpu_domain_start[gpu_id],
                                        run->decomposition.gpu_domain_local_nx[gpu_id], nY, nZ));
    }
}

// Two output steps over 1, 2 and 3 GPUs; "genout.dat" must hold `expected` twice. A 2D grid is
// the 3D slab with nZ = 1.
void expect_frames_of_level_one(int dimensions, const int sizes[3], const int steps[3],
                                const std::vector<float>& expected) {
    const int nX = sizes[0], nY = sizes[1], nZ = dimensions == 3 ? sizes[2] : 1;
    for (int ngpu : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(ngpu) + " GPUs");
        cpu_cuda::Options options;
        options.device_count = ngpu;
        options.deferred = true;
        options.shuffle_blocks = true;
        cpu_cuda::reset(options);
        TempDirectory directory = enter_temp_directory();
        start_console_capture();
        SparseGrid grid;
        ASSERT_TRUE(compute_sparse_grid(dimensions, sizes, steps, 1, &grid));
        SlabRun slabs{};
        set_up_slabs(nX, nY, nZ, ngpu, &slabs);
        SparseFrames frames{};
        ASSERT_TRUE(set_up_sparse_frames(slabs.decomposition, &grid, &frames));
        FloatWriterContext writer{};
        pthread_t writer_thread;
        ASSERT_TRUE(start_float_writer(&writer, &writer_thread, grid.frame_size, "genout.dat"));
        float* genout_frame = nullptr;
        cudaMallocHost(&genout_frame, sizeof(float) * grid.frame_size);
        const SparseOutputStep step = {&slabs.decomposition, &slabs.streams, &grid, &frames, slabs.p, nY, nZ, 3,
                                       genout_frame, &writer};
        EXPECT_TRUE(run_sparse_output_step(&step, 0));
        EXPECT_TRUE(run_sparse_output_step(&step, 2));
        EXPECT_TRUE(stop_float_writer(&writer, writer_thread, true));
        for (int gpu_id = 0; gpu_id < ngpu; ++gpu_id) {
            cudaSetDevice(gpu_id);
            EXPECT_TRUE(release_sparse_frame(gpu_id, &frames));
        }
        const ConsoleText console = stop_console_capture();
        EXPECT_EQ(console.err, "");
        const std::vector<char> bytes = read_whole_file("genout.dat");
        leave_temp_directory(directory);
        ASSERT_EQ(bytes.size(), 2 * expected.size() * sizeof(float));
        EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), expected.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(bytes.data() + expected.size() * sizeof(float), expected.data(),
                              expected.size() * sizeof(float)),
                  0);
        cudaFreeHost(genout_frame);
    }
    cpu_cuda::reset(cpu_cuda::Options{});
}

TEST(SparseOutput, FramesHoldLevelOneAtEverySparsePointForAnyGpuCount) {
    const int sizes[3] = {60, 30, 37};
    const int steps[3] = {3, 2, 5};
    // Positions: X 9, 12, ..., 48 (14); Y 9, 11, ..., 19 (6); Z 9, 14, 19, 24 (4).
    std::vector<float> expected;
    for (int x = 9; x < 51; x += 3)
        for (int y = 9; y < 21; y += 2)
            for (int z = 9; z < 28; z += 5)
                expected.push_back(cell_value(1, x, y, z));
    ASSERT_EQ(expected.size(), 14u * 6u * 4u);
    expect_frames_of_level_one(3, sizes, steps, expected);
}

TEST(SparseOutput, TwoDimensionalFramesHoldLevelOneAtEverySparsePointForAnyGpuCount) {
    const int sizes[3] = {61, 45, 0};
    const int steps[3] = {4, 3, 0};
    // Positions: X 9, 13, ..., 49 (11); Y 9, 12, ..., 33 (9).
    std::vector<float> expected;
    for (int x = 9; x < 52; x += 4)
        for (int y = 9; y < 36; y += 3)
            expected.push_back(cell_value(1, x, y, 0));
    ASSERT_EQ(expected.size(), 11u * 9u);
    expect_frames_of_level_one(2, sizes, steps, expected);
}

}  // namespace
