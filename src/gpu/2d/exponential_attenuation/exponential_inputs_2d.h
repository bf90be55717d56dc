// The run parameters and host tables of the 2D exponential-attenuation program, read from the
// working directory through the shared reader, with the checks that stop an unusable input before
// any GPU work. Per-cell maps hold cell (x, y) at block position x * nY + y, in file and table
// alike; dmap holds entry (j, k, col) at (2 j + k) * ndmap + col; coordinate rows are (x, y), x a
// global X plane.
#pragma once

#include "gpu/common/sparse_grid.h"

struct ExponentialParameters2d {
    int nX, nY, nT, nTic, modT, modX, modY, pml_thickness;
    float dX, dY, dT, c0;
    int ncoords, ncoordszero, ncoordsout, ndmap, ncoords_add, ncoords_u, ncoords_w;
    bool sparse_mode;  // modX > 0 and modY > 0: frames hold the sparse grid, no receiver is read
    int frame_size;    // floats per output frame: the sparse grid's points, or ncoordsout
};

// Reads and echoes every parameter (ncoordsout only without the sparse grid), decides the output
// mode and computes the sparse grid's extents, checks that a source is defined and that counts
// and sizes are usable. False: the run must end with exit status 1 (the reason is printed).
bool read_exponential_parameters_2d(ExponentialParameters2d* parameters, SparseGrid* sparse_grid);

// Host tables; a table whose count is 0 is null, outc is null with the sparse grid, and the
// slices are null when ICMAT_MEMORY_SAVING is off.
struct ExponentialHostTables2d {
    float** c;           // nX x nY, read and kept, used by nothing
    float** rho;         // nX x nY
    float** K;           // nX x nY
    float** beta;        // nX x nY
    float** a_exp;       // nX x nY, the damping factor of each cell
    float** d;           // 9 x 2, read and kept, used by nothing
    float*** dmap;       // 9 x 2 x ndmap
    int** dcmap;         // nX x nY, the dmap column of each cell
    float** icmat;       // ncoords x nTic, one signal row per pressure source
    int** icc;           // ncoords x 2
    int** outc;          // ncoordsout x 2: receivers; row 0 exists even when empty
    int** icczero;       // ncoordszero x 2
    int** icc_add;       // ncoords_add x 2
    float** icmat_add;   // ncoords_add x nTic
    int** icc_u;         // ncoords_u x 2: sources that set u
    float** icmat_u;     // ncoords_u x nTic
    int** icc_w;         // ncoords_w x 2: sources that set w
    float** icmat_w;     // ncoords_w x nTic
    float* icmat_slice_host;      // this step's column of each signal table; released with free()
    float* icmat_add_slice_host;
    float* icmat_u_slice_host;
    float* icmat_w_slice_host;
};

// Prints "Allocating memory.", allocates and reads every table, allocates the host slices when
// icmat_memory_saving is on, then checks that every table the run uses was read whole, that
// source and zero points lie inside the grid in y and that dcmap names dmap columns, and folds
// coincident points of each kind. False: the run must end with exit status 1 (reason printed).
bool read_exponential_tables_2d(const ExponentialParameters2d& parameters, bool icmat_memory_saving,
                                ExponentialHostTables2d* tables);
