// The run parameters and host tables of the 3D relaxation program, read from the working
// directory through the shared reader, with the checks that stop an unusable input before any
// GPU work. Per-cell maps hold cell (x, y, z) at block position (x * nY + y) * nZ + z, in file
// and table alike (X slowest); dmap holds entry (j, k, col) at (2 j + k) * ndmap + col.
#pragma once

struct RelaxationParameters3d {
    int nX, nY, nZ, nT, nTic, modT;
    float dX, dY, dT, c0;
    int ncoords, ncoordszero, ncoordsout, ndmap, ncoords_add;
};

// Reads and echoes every parameter, checks that a source is defined and that counts and sizes
// are usable. False: the run must end with exit status 1 (the reason is printed).
bool read_relaxation_parameters_3d(RelaxationParameters3d* parameters);

// Host tables; a table whose count is 0 (icmat and icc without pressure sources, icczero,
// icc_add and icmat_add) is null, and so are the slices when ICMAT_MEMORY_SAVING is off.
struct RelaxationHostTables3d {
    float*** c;                // nX x nY x nZ, read and kept, used by nothing
    float*** rho;              // nX x nY x nZ
    float*** K;                // nX x nY x nZ
    float*** beta;             // nX x nY x nZ
    float** d;                 // 9 x 2, read and kept, used by nothing
    float*** dmap;             // 9 x 2 x ndmap
    int*** dcmap;              // nX x nY x nZ, the dmap column of each cell
    float** icmat;             // ncoords x nTic, one signal row per pressure source
    int** icc;                 // ncoords x 3: (x, y, z), x global
    int** outc;                // ncoordsout x 3: receivers (x, y, z); row 0 exists even when empty
    int** icczero;             // ncoordszero x 3
    int** icc_add;             // ncoords_add x 3
    float** icmat_add;         // ncoords_add x nTic
    float*** kappax;           // nX x nY x nZ each, from kappax to bpmlx2
    float*** kappau;
    float*** apmlu1;
    float*** bpmlu1;
    float*** apmlx1;
    float*** bpmlx1;
    float*** apmlu2;
    float*** bpmlu2;
    float*** apmlx2;
    float*** bpmlx2;
    float* icmat_slice_host;      // ncoords floats: this step's column of icmat; released with free()
    float* icmat_add_slice_host;  // ncoords_add floats: this step's column of icmat_add
};

// Prints "Allocating memory.", allocates and reads every table, allocates the host slices when
// icmat_memory_saving is on, then checks that every table the run uses was read whole, that
// source and zero points lie inside the grid in y and z and that dcmap names dmap columns.
// False: the run must end with exit status 1 (the reason is printed).
bool read_relaxation_tables_3d(const RelaxationParameters3d& parameters, bool icmat_memory_saving,
                               RelaxationHostTables3d* tables);
