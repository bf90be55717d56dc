#include "gpu/common/sparse_grid.h"

#include <cstdio>

namespace {

const char* const grid_line_3d = "modX/modY/modZ sparse grid: body [%d,%d)x[%d,%d)x[%d,%d) -> %dx%dx%d points\n";
const char* const grid_line_2d = "modX/modY sparse grid: body [%d,%d)x[%d,%d) -> %dx%d sensor points\n";
const char* const share_line = "Sparse GPU %d: body_x=[%d,%d), nXsparse_local=%d, first_ix_local=%d\n";
const char* const negative_border_message = "Error: pml_thickness is %d but must be at least 0\n";
const char* const empty_axis_message =
    "Error: the sparse grid holds no point along %s: [%lld, %lld) with pml_thickness = %d needs more than "
    "2 x (pml_thickness + %d) = %lld cells, and %s = %d\n";
const char* const frame_too_large_message =
    "Error: a sparse frame would hold %lld floats; a frame must hold fewer than 2^31 (2147483648)\n";

const char* const axis_names[3] = {"X", "Y", "Z"};
const char* const size_names[3] = {"nX", "nY", "nZ"};
const long long frame_limit = 1LL << 31;

// Positions start, start + step, ... below end; formed in 64 bits so that no step or border,
// however large, overflows.
long long positions_below(long long start, long long end, long long step) {
    return end > start ? (end - start + step - 1) / step : 0;
}

}  // namespace

bool sparse_mode_requested(int dimensions, const int steps[3]) {
    return steps[0] > 0 && steps[1] > 0 && (dimensions == 2 || steps[2] > 0);
}

bool compute_sparse_grid(int dimensions, const int sizes[3], const int steps[3], int pml_thickness,
                         SparseGrid* grid) {
    *grid = SparseGrid{};
    if (pml_thickness < 0) {
        std::fflush(stdout);
        std::fprintf(stderr, negative_border_message, pml_thickness);
        return false;
    }
    const long long start = static_cast<long long>(pml_thickness) + halo_width;
    long long counts[3] = {1, 1, 1};
    long long frame = 1;
    for (int axis = 0; axis < dimensions; ++axis) {
        const long long end = static_cast<long long>(sizes[axis]) - halo_width - pml_thickness;
        counts[axis] = positions_below(start, end, steps[axis]);
        if (counts[axis] == 0) {
            std::fflush(stdout);
            std::fprintf(stderr, empty_axis_message, axis_names[axis], start, end, pml_thickness, halo_width,
                         2 * start, size_names[axis], sizes[axis]);
            return false;
        }
        frame *= counts[axis];
    }
    if (frame >= frame_limit) {
        std::fflush(stdout);
        std::fprintf(stderr, frame_too_large_message, frame);
        return false;
    }
    grid->dimensions = dimensions;
    grid->body_start = static_cast<int>(start);
    for (int axis = 0; axis < 3; ++axis) {
        grid->step[axis] = axis < dimensions ? steps[axis] : 1;
        grid->count[axis] = static_cast<int>(counts[axis]);
        grid->body_end[axis] = axis < dimensions ? sizes[axis] - halo_width - pml_thickness : 0;
    }
    grid->frame_size = static_cast<int>(frame);
    grid->plane_points = grid->count[1] * grid->count[2];
    if (dimensions == 3)
        std::printf(grid_line_3d, grid->body_start, grid->body_end[0], grid->body_start, grid->body_end[1],
                    grid->body_start, grid->body_end[2], grid->count[0], grid->count[1], grid->count[2]);
    else
        std::printf(grid_line_2d, grid->body_start, grid->body_end[0], grid->body_start, grid->body_end[1],
                    grid->count[0], grid->count[1]);
    return true;
}

void compute_sparse_grid_share(const SlabDecomposition& d, SparseGrid* grid) {
    const long long start = grid->body_start;
    const long long step = grid->step[0];
    int positions_before = 0;
    for (int gpu_id = 0; gpu_id < d.ngpu; ++gpu_id) {
        const int lo = d.output_domain_start[gpu_id] > grid->body_start ? d.output_domain_start[gpu_id]
                                                                         : grid->body_start;
        const int hi = d.output_domain_end[gpu_id] < grid->body_end[0] ? d.output_domain_end[gpu_id]
                                                                        : grid->body_end[0];
        const long long first = start + step * ((lo - start + step - 1) / step);
        const int local = static_cast<int>(positions_below(first, hi, step));
        grid->body_x_lo[gpu_id] = lo;
        grid->body_x_hi[gpu_id] = hi;
        grid->nXsparse_local[gpu_id] = local;
        grid->first_ix_local[gpu_id] = local > 0 ? static_cast<int>(first) - d.gpu_domain_start[gpu_id] : 0;
        grid->frame_position[gpu_id] = positions_before * grid->plane_points;
        positions_before += local;
    }
}

void print_sparse_grid_share(const SparseGrid& grid, int gpu_id) {
    std::printf(share_line, gpu_id, grid.body_x_lo[gpu_id], grid.body_x_hi[gpu_id], grid.nXsparse_local[gpu_id],
                grid.first_ix_local[gpu_id]);
}
