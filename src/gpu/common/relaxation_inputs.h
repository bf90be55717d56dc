// The run parameters and host tables of the relaxation programs, 2D and 3D, read from the
// working directory through the shared reader, with the checks that stop an unusable input
// before any GPU work. A per-cell map is a host table of nX rows, one X plane each: cell
// (x, y, z) at block position (x * nY + y) * nZ + z, in file and table alike (X slowest; nZ = 1
// in 2D, where there is no "nZ.dat"). dmap holds entry (j, k, col) at (2 j + k) * ndmap + col.
#pragma once

#include "gpu/common/medium_tables.h"

struct RelaxationParameters {
    int dimensions;  // 2 or 3, given by the program
    int nX, nY, nZ, nT, nTic, modT;  // nZ is 1 in 2D
    float dX, dY, dT, c0;
    int ncoords, ncoordszero, ncoordsout, ndmap, ncoords_add;
};

// Reads and echoes every parameter of a program of the given dimensions (2D: no nZ), checks
// that a source is defined and that counts and sizes are usable. False: the run must end with
// exit status 1 (the reason is printed).
bool read_relaxation_parameters(int dimensions, RelaxationParameters* parameters);

// Host tables; a table whose count is 0 (icmat and icc without pressure sources, icczero,
// icc_add and icmat_add) is null, and so are the slices when ICMAT_MEMORY_SAVING is off.
// Coordinate rows hold `dimensions` ints: (x, y, z) or (x, y), x global.
struct RelaxationHostTables {
    MediumTables medium;
    float** icmat;             // ncoords x nTic, one signal row per pressure source
    int** icc;                 // ncoords rows
    int** outc;                // ncoordsout rows: receivers; row 0 exists even when empty
    int** icczero;             // ncoordszero rows
    int** icc_add;             // ncoords_add rows
    float** icmat_add;         // ncoords_add x nTic
    float** kappax;            // nX planes of nY x nZ each, from kappax to bpmlx2
    float** kappau;
    float** apmlu1;
    float** bpmlu1;
    float** apmlx1;
    float** bpmlx1;
    float** apmlu2;
    float** bpmlu2;
    float** apmlx2;
    float** bpmlx2;
    float* icmat_slice_host;      // ncoords floats: this step's column of icmat; released with free()
    float* icmat_add_slice_host;  // ncoords_add floats: this step's column of icmat_add
};

// Prints "Allocating memory.", allocates and reads every table, allocates the host slices when
// icmat_memory_saving is on, then checks that every table the run uses was read whole, that
// source and zero points lie inside the grid in y (and z) and that dcmap names dmap columns.
// False: the run must end with exit status 1 (the reason is printed).
bool read_relaxation_tables(const RelaxationParameters& parameters, bool icmat_memory_saving,
                            RelaxationHostTables* tables);
