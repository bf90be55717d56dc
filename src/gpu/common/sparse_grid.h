// The sparse output grid of the exponential-attenuation programs: every step-th cell along each
// axis, inside the border of pml_thickness + halo_width cells on every face. Shared by the 2D and
// the 3D program; in 2D the Z axis is absent (its count is 1).
//
// Sparse point (i, j, k) is the cell (body_start + i * step[0], body_start + j * step[1],
// body_start + k * step[2]). A frame holds count[0] x count[1] x count[2] floats in [i][j][k]
// order, the last index fastest. Every sparse X position belongs to the one GPU whose output
// domain holds it, so GPU g's positions are consecutive in i, and the GPU blocks in GPU order
// make up the whole frame: GPU g's block starts at frame_position[g].
#pragma once

#include "gpu/common/slab_decomposition.h"

struct SparseGrid {
    int dimensions;       // 2 or 3
    int body_start;       // sparse_body_start = pml_thickness + halo_width, on every axis
    int body_end[3];      // sparse_body_end_x, _y, _z: n - halo_width - pml_thickness, exclusive
    int step[3];          // modX, modY, modZ
    int count[3];         // nXsparse, nYsparse, nZsparse (1 in 2D)
    int frame_size;       // count[0] * count[1] * count[2]
    int plane_points;     // count[1] * count[2]: frame values per sparse X position
    // Per GPU: its output domain clipped to the sparse body, [body_x_lo, body_x_hi); the number of
    // sparse X positions inside; the first one as a plane of the GPU domain (0 when none); the
    // frame position of its block.
    int body_x_lo[max_gpus];
    int body_x_hi[max_gpus];
    int nXsparse_local[max_gpus];
    int first_ix_local[max_gpus];
    int frame_position[max_gpus];
};

// Sparse mode is on when every step is positive (signed comparisons): modX, modY (and modZ in 3D).
bool sparse_mode_requested(int dimensions, const int steps[3]);

// Computes the extents and counts from the grid sizes (nX, nY and, in 3D, nZ), the steps and
// pml_thickness, and prints the grid's line ("modX/modY/modZ sparse grid: ..." in 3D,
// "modX/modY sparse grid: ..." in 2D). A negative pml_thickness, a grid without a point along some
// axis and a frame of 2^31 floats or more are refused with a message on standard error before
// anything is printed: false, and the run ends with exit status 1. The gather strides over any
// number of positions, so the counts have no limit of their own.
bool compute_sparse_grid(int dimensions, const int sizes[3], const int steps[3], int pml_thickness,
                         SparseGrid* grid);

// The per-GPU share of the grid, for every GPU of the decomposition.
void compute_sparse_grid_share(const SlabDecomposition& decomposition, SparseGrid* grid);

// "Sparse GPU %d: body_x=[%d,%d), nXsparse_local=%d, first_ix_local=%d\n"
void print_sparse_grid_share(const SparseGrid& grid, int gpu_id);
