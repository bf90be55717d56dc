// for_each_cell_3d and for_each_cell_2d hand every active cell of a region to the per-cell work
// exactly once, whatever the grid and block shapes, the block order or the stream mode, and hand
// over the radius 8 as a compile-time constant; for_each_index does the same for a flat array. Each test kernel counts its visits per cell and
// records which form of the radius it was given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu_cuda/options.h"
#include "gpu/common/cuda_platform.h"
#include "gpu/common/sparse_kernels.h"
#include "test_support/device_vectors.h"

namespace {

constexpr int fixed_radius_mark = 1;
constexpr int run_time_radius_mark = 16;

__device__ __forceinline__ int radius_mark(FixedRadius<compiled_stencil_radius>) { return fixed_radius_mark; }
__device__ __forceinline__ int radius_mark(int) { return run_time_radius_mark; }

// visits: [x_end - x_begin][nY][nZ], x counted from the region's first plane.
__global__ void visit_cells_3d(int* __restrict__ visits, int x_begin, int x_end, int stencil_radius, int nY, int nZ) {
    for_each_cell_3d(CellRange3d{x_begin, x_end, stencil_radius, nY, nZ}, [&](Cell3d cell, auto radius) {
        visits[(cell.x * nY + cell.y) * nZ + cell.z] += radius_mark(radius);
    });
}

// visits: [x_end - x_begin][nY].
__global__ void visit_cells_2d(int* __restrict__ visits, int x_begin, int x_end, int stencil_radius, int nY) {
    for_each_cell_2d(CellRange2d{x_begin, x_end, stencil_radius, nY},
                     [&](Cell2d cell, auto radius) { visits[cell.x * nY + cell.y] += radius_mark(radius); });
}

// as_launched: cell_grid_* with cell_block() of this backend; gpu_blocks: the GPU's 32 x 4 blocks.
enum class Shape { as_launched, gpu_blocks, one_thread, oversized, odd_blocks };

struct CellLoopCase {
    const char* name;
    int region_nx;
    int nY;
    int nZ;
    int stencil_radius;
    Shape shape;
    bool shuffle_blocks;
    bool deferred;
};

void PrintTo(const CellLoopCase& c, std::ostream* os) { *os << c.name; }

dim3 block_of(const CellLoopCase& c) {
    switch (c.shape) {
    case Shape::gpu_blocks: return dim3(32, 4, 1);
    case Shape::one_thread: return dim3(1, 1, 1);
    case Shape::odd_blocks: return dim3(3, 5, 2);
    default: return cell_block();
    }
}

dim3 grid_of(const CellLoopCase& c, bool three_d) {
    const dim3 as_launched = three_d ? cell_grid_3d(c.region_nx, c.nY, c.nZ) : cell_grid_2d(c.region_nx, c.nY);
    switch (c.shape) {
    case Shape::gpu_blocks:
        return three_d ? dim3((c.nZ + 31) / 32, (c.nY + 3) / 4, c.region_nx)
                       : dim3((c.nY + 31) / 32, (c.region_nx + 3) / 4);
    case Shape::one_thread: return dim3(1, 1, 1);
    case Shape::oversized: return dim3(as_launched.x + 2, as_launched.y + 1, as_launched.z + 3);
    case Shape::odd_blocks: return dim3(2, 3, 2);  // far too few threads: the positions stride
    default: return as_launched;
    }
}

class CellLoop : public ::testing::TestWithParam<CellLoopCase> {
protected:
    void SetUp() override {
        cpu_cuda::Options options;
        options.shuffle_blocks = GetParam().shuffle_blocks;
        options.deferred = GetParam().deferred;
        cpu_cuda::reset(options);
    }
};

int expected_mark(const CellLoopCase& c) {
    return c.stencil_radius == compiled_stencil_radius ? fixed_radius_mark : run_time_radius_mark;
}

TEST_P(CellLoop, Visits3dCellsOnce) {
    const CellLoopCase& c = GetParam();
    const int x_begin = 40;
    int* visits = upload(std::vector<int>(c.region_nx * c.nY * c.nZ, 0));
    launch_kernel(visit_cells_3d, grid_of(c, true), block_of(c), cudaStream_t{}, visits, x_begin,
                  x_begin + c.region_nx, c.stencil_radius, c.nY, c.nZ);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<int> seen = download(visits, c.region_nx * c.nY * c.nZ);
    cudaFree(visits);
    const int m = c.stencil_radius;
    for (int x = 0; x < c.region_nx; ++x) {
        for (int y = 0; y < c.nY; ++y) {
            for (int z = 0; z < c.nZ; ++z) {
                const bool active = y >= m && y < c.nY - m && z >= m && z < c.nZ - m;
                ASSERT_EQ(seen[(x * c.nY + y) * c.nZ + z], active ? expected_mark(c) : 0)
                    << "x " << x << " y " << y << " z " << z;
            }
        }
    }
}

// The 2D form over (x, y) with y innermost; nZ plays no part.
TEST_P(CellLoop, Visits2dCellsOnce) {
    const CellLoopCase& c = GetParam();
    const int x_begin = 40;
    int* visits = upload(std::vector<int>(c.region_nx * c.nY, 0));
    launch_kernel(visit_cells_2d, grid_of(c, false), block_of(c), cudaStream_t{}, visits, x_begin,
                  x_begin + c.region_nx, c.stencil_radius, c.nY);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<int> seen = download(visits, c.region_nx * c.nY);
    cudaFree(visits);
    const int m = c.stencil_radius;
    for (int x = 0; x < c.region_nx; ++x) {
        for (int y = 0; y < c.nY; ++y) {
            const bool active = y >= m && y < c.nY - m;
            ASSERT_EQ(seen[x * c.nY + y], active ? expected_mark(c) : 0) << "x " << x << " y " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Regions, CellLoop,
    ::testing::Values(CellLoopCase{"as_launched", 9, 37, 45, 8, Shape::as_launched, false, false},
                      CellLoopCase{"as_launched_shuffled_deferred", 9, 37, 45, 8, Shape::as_launched, true, true},
                      CellLoopCase{"gpu_blocks_shuffled", 10, 41, 70, 8, Shape::gpu_blocks, true, false},
                      CellLoopCase{"one_thread_covers_all", 5, 21, 19, 8, Shape::one_thread, false, false},
                      CellLoopCase{"oversized_grid", 3, 20, 18, 8, Shape::oversized, true, false},
                      CellLoopCase{"odd_blocks_small_grid", 11, 26, 23, 8, Shape::odd_blocks, true, true},
                      CellLoopCase{"run_time_radius", 4, 17, 15, 3, Shape::as_launched, false, false},
                      CellLoopCase{"run_time_radius_odd_blocks", 4, 17, 15, 2, Shape::odd_blocks, true, false},
                      CellLoopCase{"no_active_row", 4, 16, 30, 8, Shape::as_launched, false, false}),
    [](const ::testing::TestParamInfo<CellLoopCase>& info) { return std::string(info.param.name); });

__global__ void visit_indices(int* __restrict__ visits, int n) {
    for_each_index(n, [&](int i) { visits[i] += 1; });
}

// The flat form: every index below n once, on grids of any size, in any block order.
TEST(IndexLoop, VisitsEveryIndexOnce) {
    struct IndexCase {
        const char* name;
        int n;
        dim3 grid;
        dim3 block;
        bool shuffle_blocks;
    };
    const IndexCase cases[] = {
        {"copy blocks", 1000, dim3(32), dim3(32), true},
        {"one thread", 77, dim3(1), dim3(1), false},
        {"oversized", 50, dim3(9), dim3(16), false},
        {"too few blocks", 1000, dim3(3), dim3(7), true},
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.name);
        cpu_cuda::Options options;
        options.shuffle_blocks = c.shuffle_blocks;
        options.deferred = true;
        cpu_cuda::reset(options);
        int* visits = upload(std::vector<int>(c.n + 1, 0));
        launch_kernel(visit_indices, c.grid, c.block, cudaStream_t{}, visits, c.n);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        std::vector<int> expected(c.n, 1);
        expected.push_back(0);
        EXPECT_EQ(download(visits, c.n + 1), expected);
        cudaFree(visits);
    }
}

// The steps of a GPU thread's loop (first_position, next_position), which the GPU runs at sizes
// the CPU tests never reach: arrays up to 2^31 - 1 values, strides near 2^30 and 2^31 and beyond,
// the grid's last threads. Each walk must be exactly first, first + stride, ... below n, as formed
// here in 64 bits; a 32-bit step wraps to a negative position that still compares below n.
TEST(IndexStep, GpuThreadWalksStayInsideTheArrayAtEverySize) {
    struct StepCase {
        const char* name;
        int n;
        unsigned int grid;
        unsigned int block;
    };
    const StepCase cases[] = {
        {"copy launch of 2^31 - 1 values: stride 2^31", 2147483647, 67108864u, 32u},
        {"half the blocks: stride 2^30 + 32", 2147483647, 33554433u, 32u},
        {"2^30 + 5 values: stride 2^30 + 32", 1073741829, 33554433u, 32u},
        {"largest grid of 1024-thread blocks", 2147483647, 2147483647u, 1024u},
        {"cell loop's Z axis, stride above 2^31", 2147483639, 67108865u, 32u},
        {"tiny grid, many steps", 1000, 3u, 7u},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        const long long threads = static_cast<long long>(c.grid) * c.block;
        const long long stride = threads;
        std::vector<long long> walkers = {0, 1, c.block - 1LL, c.n - 1LL, c.n, stride - 1, stride - 2};
        for (long long t = threads - 70; t < threads; ++t)
            walkers.push_back(t);
        for (long long thread : walkers) {
            if (thread < 0 || thread >= threads)
                continue;
            std::vector<long long> expected;
            for (long long i = thread; i < c.n; i += stride)
                expected.push_back(i);
            std::vector<long long> walked;
            const unsigned int block_index = static_cast<unsigned int>(thread / c.block);
            const unsigned int thread_index = static_cast<unsigned int>(thread % c.block);
            const long long step = grid_stride(c.grid, c.block);
            for (int i = first_position(block_index, c.block, thread_index, c.n);
                 i < c.n && walked.size() <= expected.size(); i = next_position(i, step, c.n))
                walked.push_back(i);
            ASSERT_EQ(walked, expected) << "thread " << thread;
        }
    }
}

// Every grid dimension stays within what a GPU accepts, however long an axis: Y and Z of the
// grid at most 65535 blocks, X at most 2^31 - 1, a block at most 1024 threads; the update
// launches' grids and the sparse gather's.
TEST(CellGrid, StaysWithinTheLaunchLimits) {
    struct Extent {
        int region_nx, nY, nZ;
    };
    const Extent extents[] = {{8, 17, 17}, {3700000, 17, 17}, {17, 3700000, 17}, {17, 17, 3700000}, {1, 1, 1}};
    for (const dim3 block : {cell_block(), sparse_gather_block_3d(), sparse_gather_block_2d()})
        EXPECT_LE(block.x * block.y * block.z, 1024u);
    for (const Extent& e : extents) {
        const dim3 grid3 = cell_grid_3d(e.region_nx, e.nY, e.nZ);
        EXPECT_GE(grid3.x, 1u);
        EXPECT_LE(grid3.y, 65535u);
        EXPECT_LE(grid3.z, 65535u);
        const dim3 grid2 = cell_grid_2d(e.region_nx, e.nY);
        EXPECT_LE(grid2.y, 65535u);
        EXPECT_EQ(grid2.z, 1u);
        // The gather's share: region_nx X positions, nY Y positions, nZ Z positions.
        const dim3 gather3 = sparse_gather_grid_3d(e.region_nx, e.nY, e.nZ);
        EXPECT_LE(gather3.y, 65535u);
        EXPECT_LE(gather3.z, 65535u);
        const dim3 gather2 = sparse_gather_grid_2d(e.region_nx, e.nY);
        EXPECT_LE(gather2.y, 65535u);
        EXPECT_EQ(gather2.z, 1u);
    }
    EXPECT_EQ(sparse_gather_grid_3d(5, 9, 33).x, 2u) << "one thread per point while the limits allow";
    EXPECT_EQ(sparse_gather_grid_3d(5, 9, 33).y, 2u);
    EXPECT_EQ(sparse_gather_grid_3d(5, 9, 33).z, 5u);
}

}  // namespace
