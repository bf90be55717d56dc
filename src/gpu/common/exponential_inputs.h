// The run parameters and host tables of the exponential-attenuation programs, 2D and 3D, read
// from the working directory through the shared reader, with the checks that stop an unusable
// input before any GPU work. A per-cell map is a host table of nX rows, one X plane each: cell
// (x, y, z) at block position (x * nY + y) * nZ + z, in file and table alike (X slowest; nZ = 1
// in 2D). dmap holds entry (j, k, col) at (2 j + k) * ndmap + col. Coordinate rows hold
// `dimensions` ints: (x, y, z) or (x, y), x global.
#pragma once

#include "gpu/common/medium_tables.h"
#include "gpu/common/sparse_grid.h"

// The source kinds, in the order every GPU injects them: pressure sources ("icc.dat",
// "icmat.dat") and additive sources ("icc_add.dat", "icmat_add.dat") on p, then the sources that
// set u, v and w ("icc_u.dat", "icmat_u.dat", and likewise _v and _w). The 2D program has no v:
// its count stays 0.
enum ExponentialSourceKind { pressure_sources, additive_sources, u_sources, v_sources, w_sources };
constexpr int exponential_source_kinds = 5;

struct ExponentialParameters {
    int dimensions;  // 2 or 3, given by the program
    int nX, nY, nZ, nT, nTic, modT, modX, modY, modZ, pml_thickness;  // nZ is 1 and modZ 0 in 2D
    float dX, dY, dT, c0;
    // ncoordszero only in 2D, ncoords_v only in 3D; 0 in the other program.
    int ncoords, ncoordszero, ncoordsout, ndmap, ncoords_add, ncoords_u, ncoords_v, ncoords_w;
    // On when every modX, modY (and modZ) is positive: frames then hold the sparse grid's points
    // and no receiver is read (ncoordsout stays 0).
    bool sparse_mode;
    SparseGrid sparse_grid;
};

// The points of one source kind, indexed by ExponentialSourceKind.
int source_count(const ExponentialParameters& parameters, int kind);

// Floats per output frame: the sparse grid's points, or ncoordsout.
int frame_size_of(const ExponentialParameters& parameters);

// Reads and echoes every parameter of a program of the given dimensions, decides the output mode
// (printing the sparse grid's line), checks that a source is defined and that counts and sizes
// are usable. False: the run must end with exit status 1 (the reason is printed).
bool read_exponential_parameters(int dimensions, ExponentialParameters* parameters);

// One source kind's host lists; all null when the kind has no points.
struct SourceListHost {
    int** icc;          // n rows of `dimensions` ints
    float** icmat;      // n x nTic, one signal row per point
    float* slice_host;  // n floats, this step's column; only with ICMAT_MEMORY_SAVING; free()
};

struct ExponentialHostTables {
    MediumTables medium;
    float** a_exp;  // nX planes of nY x nZ, the damping factor of every update
    int** outc;     // ncoordsout rows: receivers; null in sparse mode
    int** icczero;  // ncoordszero rows: the zero points on p; null without them
    SourceListHost sources[exponential_source_kinds];
};

// Prints "Allocating memory.", allocates and reads every table, allocates the host slices when
// icmat_memory_saving is on, then checks that every table the run uses was read whole, that
// source and zero points lie inside the grid in y (and z) and that dcmap names dmap columns, and
// folds coincident source points. False: the run must end with exit status 1 (reason printed).
bool read_exponential_tables(const ExponentialParameters& parameters, bool icmat_memory_saving,
                             ExponentialHostTables* tables);
