// The sparse output grid's extents, its per-GPU share and the grids it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/common/slab_decomposition.h"
#include "gpu/common/sparse_grid.h"
#include "test_support/console_capture.h"

namespace {

// Result of one compute_sparse_grid call, together with what it printed.
struct GridRun {
    bool ok;
    SparseGrid grid;
    ConsoleText console;
};

// sizes and steps are padded to three entries with 0, so 2D cases can pass two values while the
// function can still read index 2.
GridRun compute(int dimensions, std::vector<int> sizes, std::vector<int> steps, int pml_thickness) {
    sizes.resize(3, 0);
    steps.resize(3, 0);
    GridRun run{};
    start_console_capture();
    run.ok = compute_sparse_grid(dimensions, sizes.data(), steps.data(), pml_thickness, &run.grid);
    run.console = stop_console_capture();
    return run;
}

// Builds the slab decomposition the grid is shared over, capturing and discarding its printed
// tables so they stay out of the test output.
SlabDecomposition decomposition_of(int nX, int ngpu) {
    SlabDecomposition d;
    start_console_capture();
    compute_slab_decomposition(nX, ngpu, &d);
    stop_console_capture();
    return d;
}

// Sparse mode needs every step that the dimension count uses to be positive. A 2D grid ignores the
// third entry, so 0 there still counts.
TEST(SparseGridTest, ModeNeedsEveryStepPositive) {
    const int all[3] = {4, 4, 4};
    const int no_z[3] = {4, 4, 0};
    const int negative_y[3] = {4, -4, 4};
    EXPECT_TRUE(sparse_mode_requested(3, all));
    EXPECT_FALSE(sparse_mode_requested(3, no_z));
    EXPECT_FALSE(sparse_mode_requested(3, negative_y));
    EXPECT_TRUE(sparse_mode_requested(2, no_z)) << "2D has no Z step";
    EXPECT_FALSE(sparse_mode_requested(2, negative_y));
}

// The body leaves pml_thickness + 8 cells on each side: with pml 4, the body is [12, 52). Its 40
// planes at step 8 give positions 12, 20, 28, 36 and 44, so 5 per axis. plane_points is the Y x Z
// count of one X position, here 25. In the uneven case, Y [12, 28) at step 5 gives 12, 17, 22, 27
// (4 points), and Z at step 1 gives 6.
TEST(SparseGridTest, ExtentsCountsAndMessage) {
    const GridRun cube = compute(3, {64, 64, 64}, {8, 8, 8}, 4);
    ASSERT_TRUE(cube.ok) << cube.console.err;
    EXPECT_EQ(cube.console.out, "modX/modY/modZ sparse grid: body [12,52)x[12,52)x[12,52) -> 5x5x5 points\n");
    EXPECT_EQ(cube.grid.frame_size, 125);
    EXPECT_EQ(cube.grid.plane_points, 25);

    // Extent 40 with step 6: positions 12, 18, ..., 48; unequal axes and steps.
    const GridRun uneven = compute(3, {64, 40, 30}, {6, 5, 1}, 4);
    ASSERT_TRUE(uneven.ok);
    EXPECT_EQ(uneven.console.out, "modX/modY/modZ sparse grid: body [12,52)x[12,28)x[12,18) -> 7x4x6 points\n");
    EXPECT_EQ(uneven.grid.frame_size, 7 * 4 * 6);

    // pml 12 leaves a 20-cell border. X [20, 180) at step 10 gives 16 positions and Y [20, 80) at
    // step 5 gives 12. The Z count is 1 in 2D, so plane_points equals the Y count.
    const GridRun plane = compute(2, {200, 100}, {10, 5}, 12);
    ASSERT_TRUE(plane.ok);
    EXPECT_EQ(plane.console.out, "modX/modY sparse grid: body [20,180)x[20,80) -> 16x12 sensor points\n");
    EXPECT_EQ(plane.grid.frame_size, 192);
    EXPECT_EQ(plane.grid.count[2], 1);
    EXPECT_EQ(plane.grid.plane_points, 12);

    // One point per axis: a grid one cell larger than its border on every side.
    const GridRun single = compute(3, {17, 17, 17}, {100, 100, 100}, 0);
    ASSERT_TRUE(single.ok);
    EXPECT_EQ(single.grid.frame_size, 1);
}

// Bounds are formed in 64 bits: with pml 2147483647 the body start is 2147483655 and its end is 64
// - 2147483655 = -2147483591. In the frame case, the body is 1024 x 1024 x 2048 = 2^31 floats,
// which is refused. Shrinking Z by one cell gives 1024 x 1024 x 2047, which is accepted.
TEST(SparseGridTest, GridsWithoutPointsOrTooLargeAreRefusedBeforeAnythingIsPrinted) {
    struct Case {
        const char* name;
        int dimensions;
        std::vector<int> sizes;
        std::vector<int> steps;
        int pml_thickness;
        std::string error;
    };
    const Case cases[] = {
        {"border as thick as the grid", 3, {64, 64, 64}, {8, 8, 8}, 24,
         "Error: the sparse grid holds no point along X: [32, 32) with pml_thickness = 24 needs more than "
         "2 x (pml_thickness + 8) = 64 cells, and nX = 64\n"},
        {"border thicker than the grid: negative extent", 3, {64, 64, 30}, {8, 8, 8}, 10,
         "Error: the sparse grid holds no point along Z: [18, 12) with pml_thickness = 10 needs more than "
         "2 x (pml_thickness + 8) = 36 cells, and nZ = 30\n"},
        {"2D grid too narrow along Y", 2, {100, 16}, {4, 4}, 0,
         "Error: the sparse grid holds no point along Y: [8, 8) with pml_thickness = 0 needs more than "
         "2 x (pml_thickness + 8) = 16 cells, and nY = 16\n"},
        {"negative border", 3, {64, 64, 64}, {8, 8, 8}, -1, "Error: pml_thickness is -1 but must be at least 0\n"},
        {"border beyond int32 arithmetic", 3, {64, 64, 64}, {8, 8, 8}, 2147483647,
         "Error: the sparse grid holds no point along X: [2147483655, -2147483591) with pml_thickness = 2147483647 "
         "needs more than 2 x (pml_thickness + 8) = 4294967310 cells, and nX = 64\n"},
        {"frame of 2^31 floats", 3, {1040, 1040, 2064}, {1, 1, 1}, 0,
         "Error: a sparse frame would hold 2147483648 floats; a frame must hold fewer than 2^31 (2147483648)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GridRun run = compute(c.dimensions, c.sizes, c.steps, c.pml_thickness);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.console.out, "");
        EXPECT_EQ(run.console.err, c.error);
    }
    const GridRun largest = compute(3, {1040, 1040, 2063}, {1, 1, 1}, 0);
    EXPECT_TRUE(largest.ok) << "1024 x 1024 x 2047 floats stay below 2^31";
    // The gather strides: more positions than one launch's grid covers are no limit.
    EXPECT_TRUE(compute(2, {17, 2097137}, {1, 1}, 0).ok) << "2097121 Y positions, past one 2D launch";
    EXPECT_TRUE(compute(3, {17, 524297, 17}, {1, 1, 1}, 0).ok) << "524281 Y positions, past one 3D launch";
    EXPECT_TRUE(compute(3, {70000, 17, 17}, {1, 1, 1}, 0).ok) << "69984 X positions, past one 3D launch";
}

// 64 planes on 2 GPUs give the output domains [0, 32) and [32, 64), and GPU 1's domain starts at
// 24. Positions 12, 20 and 28 fall to GPU 0, and 36 and 44 to GPU 1, which stores 36 at local
// plane 36 - 24 = 12. GPU 1's block starts after GPU 0's 3 planes of 25 points, at 75.
TEST(SparseGridTest, ShareOfTwoGpusAndItsLines) {
    GridRun run = compute(3, {64, 64, 64}, {8, 8, 8}, 4);
    ASSERT_TRUE(run.ok);
    compute_sparse_grid_share(decomposition_of(64, 2), &run.grid);
    start_console_capture();
    print_sparse_grid_share(run.grid, 0);
    print_sparse_grid_share(run.grid, 1);
    const ConsoleText console = stop_console_capture();
    EXPECT_EQ(console.out,
              "Sparse GPU 0: body_x=[12,32), nXsparse_local=3, first_ix_local=12\n"
              "Sparse GPU 1: body_x=[32,52), nXsparse_local=2, first_ix_local=12\n");
    EXPECT_EQ(run.grid.frame_position[0], 0);
    EXPECT_EQ(run.grid.frame_position[1], 75);

    GridRun plane = compute(2, {200, 100}, {10, 5}, 12);
    ASSERT_TRUE(plane.ok);
    // 200 planes: GPU 0 holds X positions 20 to 90 and GPU 1 holds 100 to 170. GPU 1's domain
    // starts at 92, so its first local index is 8, and its block starts at 8 x 12 = 96.
    compute_sparse_grid_share(decomposition_of(200, 2), &plane.grid);
    EXPECT_EQ(plane.grid.nXsparse_local[0], 8);
    EXPECT_EQ(plane.grid.first_ix_local[0], 20);
    EXPECT_EQ(plane.grid.nXsparse_local[1], 8);
    EXPECT_EQ(plane.grid.first_ix_local[1], 8);
    EXPECT_EQ(plane.grid.frame_position[1], 96);
}

// pml 16 leaves the body [24, 36). The printed body_x is the body clipped to the GPU's output
// domain; when that range is empty it is printed reversed as it stands, with zero positions. GPU
// 1's domain starts at 12, so 24 is at local plane 12.
TEST(SparseGridTest, GpuWithoutSparsePositionsPrintsZeros) {
    // Output domains [0, 20), [20, 40), [40, 60): the sparse X positions 24 and 34 lie on GPU 1.
    GridRun run = compute(3, {60, 50, 50}, {10, 2, 2}, 16);
    ASSERT_TRUE(run.ok);
    compute_sparse_grid_share(decomposition_of(60, 3), &run.grid);
    start_console_capture();
    for (int gpu_id = 0; gpu_id < 3; ++gpu_id)
        print_sparse_grid_share(run.grid, gpu_id);
    const ConsoleText console = stop_console_capture();
    EXPECT_EQ(console.out,
              "Sparse GPU 0: body_x=[24,20), nXsparse_local=0, first_ix_local=0\n"
              "Sparse GPU 1: body_x=[24,36), nXsparse_local=2, first_ix_local=12\n"
              "Sparse GPU 2: body_x=[40,36), nXsparse_local=0, first_ix_local=0\n");
    EXPECT_EQ(run.grid.frame_position[1], 0);
    // GPU 2 holds no positions, so its block starts right after GPU 1's two planes.
    EXPECT_EQ(run.grid.frame_position[2], 2 * run.grid.plane_points);
}

// Whatever the GPU count, the GPUs' positions in GPU order are exactly the sparse X positions,
// each one inside its GPU's output domain, and the blocks tile the frame.
TEST(SparseGridTest, SharesPartitionTheSparsePositionsForEveryGpuCount) {
    // nX values below 16 planes per GPU are skipped because the decomposition refuses them, and
    // grids that compute_sparse_grid refuses are skipped as well.
    for (int ngpu = 1; ngpu <= 8; ++ngpu) {
        for (int nX : {16 * ngpu, 16 * ngpu + 7, 131, 200}) {
            if (nX < 16 * ngpu)
                continue;
            for (int modX : {1, 3, 7, 40}) {
                for (int pml_thickness : {0, 2}) {
                    GridRun run = compute(3, {nX, 18, 18}, {modX, 1, 1}, pml_thickness);
                    if (!run.ok)
                        continue;
                    SCOPED_TRACE("ngpu " + std::to_string(ngpu) + " nX " + std::to_string(nX) + " modX " +
                                 std::to_string(modX) + " pml " + std::to_string(pml_thickness));
                    const SlabDecomposition d = decomposition_of(nX, ngpu);
                    compute_sparse_grid_share(d, &run.grid);
                    const SparseGrid& g = run.grid;
                    // i counts the sparse X positions in GPU order. Each position is rebuilt from
                    // its GPU's domain start, first local index and step, and must equal the i-th
                    // global position, body_start + i x modX.
                    int i = 0;
                    for (int gpu_id = 0; gpu_id < ngpu; ++gpu_id) {
                        ASSERT_EQ(g.frame_position[gpu_id], i * g.plane_points);
                        for (int a = 0; a < g.nXsparse_local[gpu_id]; ++a, ++i) {
                            const int x = d.gpu_domain_start[gpu_id] + g.first_ix_local[gpu_id] + a * modX;
                            ASSERT_EQ(x, g.body_start + i * modX);
                            ASSERT_GE(x, d.output_domain_start[gpu_id]);
                            ASSERT_LT(x, d.output_domain_end[gpu_id]);
                        }
                    }
                    // Every sparse X position is assigned to exactly one GPU.
                    ASSERT_EQ(i, g.count[0]);
                }
            }
        }
    }
}

}  // namespace
