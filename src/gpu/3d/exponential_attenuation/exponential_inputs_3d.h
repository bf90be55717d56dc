// The run parameters and host tables of the 3D exponential-attenuation program, read from the
// working directory through the shared reader, with the checks that stop an unusable input before
// any GPU work. Per-cell maps hold cell (x, y, z) at block position (x * nY + y) * nZ + z, in file
// and table alike (X slowest); dmap holds entry (j, k, col) at (2 j + k) * ndmap + col.
#pragma once

#include "gpu/common/sparse_grid.h"

// The five source kinds, in the order every GPU injects them: pressure sources ("icc.dat",
// "icmat.dat") and additive sources ("icc_add.dat", "icmat_add.dat") on p, then the sources that
// set u, v and w ("icc_u.dat", "icmat_u.dat", and likewise _v and _w).
enum ExponentialSourceKind3d { pressure_sources, additive_sources, u_sources, v_sources, w_sources };
constexpr int exponential_source_kinds_3d = 5;

struct ExponentialParameters3d {
    int nX, nY, nZ, nT, nTic, modT, modX, modY, modZ, pml_thickness;
    float dX, dY, dT, c0;
    int ncoords, ncoordsout, ndmap, ncoords_add, ncoords_u, ncoords_v, ncoords_w;
    // On when modX, modY and modZ are all positive: frames then hold the sparse grid's points and
    // no receiver is read (ncoordsout stays 0).
    bool sparse_mode;
    SparseGrid sparse_grid;
};

// The points of one source kind, indexed by ExponentialSourceKind3d.
int source_count(const ExponentialParameters3d& parameters, int kind);

// Floats per output frame: the sparse grid's points, or ncoordsout.
int frame_size_of(const ExponentialParameters3d& parameters);

// Reads and echoes every parameter, decides the output mode (printing the sparse grid's line),
// checks that a source is defined and that counts and sizes are usable. False: the run must end
// with exit status 1 (the reason is printed).
bool read_exponential_parameters_3d(ExponentialParameters3d* parameters);

// One source kind's host lists; all null when the kind has no points.
struct SourceListHost3d {
    int** icc;           // n x 3: (x, y, z), x global
    float** icmat;       // n x nTic, one signal row per point
    float* slice_host;   // n floats, this step's column; only with ICMAT_MEMORY_SAVING; free()
};

struct ExponentialHostTables3d {
    float*** c;      // nX x nY x nZ, read and kept, used by nothing
    float*** rho;    // nX x nY x nZ
    float*** K;      // nX x nY x nZ
    float*** beta;   // nX x nY x nZ
    float*** a_exp;  // nX x nY x nZ, the damping factor of every update
    float** d;       // 9 x 2, read and kept, used by nothing
    float*** dmap;   // 9 x 2 x ndmap
    int*** dcmap;    // nX x nY x nZ, the dmap column of each cell
    int** outc;      // ncoordsout x 3: receivers (x, y, z); null in sparse mode
    SourceListHost3d sources[exponential_source_kinds_3d];
};

// Prints "Allocating memory.", allocates and reads every table, allocates the host slices when
// icmat_memory_saving is on, then checks that every table the run uses was read whole, that
// source points lie inside the grid in y and z and that dcmap names dmap columns, and folds
// coincident source points. False: the run must end with exit status 1 (the reason is printed).
bool read_exponential_tables_3d(const ExponentialParameters3d& parameters, bool icmat_memory_saving,
                                ExponentialHostTables3d* tables);
