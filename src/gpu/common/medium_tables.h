// The medium tables every program reads first, in this order: "d.dat" (read and kept, used by
// nothing), "dmap.dat", "dcmap.dat", "c.dat" (read and kept, used by nothing), "rho.dat", "K.dat"
// and "beta.dat". A per-cell map is a host table of nX rows, one X plane of nY x nZ cells each
// (X slowest; nZ = 1 in 2D); dmap holds entry (j, k, col) at (2 j + k) * ndmap + col.
#pragma once

#include "gpu/common/input_checks.h"
#include "gpu/common/table_reading.h"

struct MediumTables {
    float** c;      // nX planes of nY x nZ
    float** rho;    // nX planes of nY x nZ
    float** K;      // nX planes of nY x nZ
    float** beta;   // nX planes of nY x nZ
    float** d;      // 9 x 2
    float*** dmap;  // 9 x 2 x ndmap
    int** dcmap;    // nX planes of nY x nZ, the dmap column of each cell
};

constexpr int medium_table_files = 7;

// What the run needs of each medium file, in reading order.
void medium_file_needs(long long cells, int ndmap, TableFileNeed needs[medium_table_files]);

// Allocates every medium table; false (the table that did not fit is named) when the heap has no
// room. plane: nY x nZ.
bool allocate_medium_tables(int nX, int plane, int ndmap, MediumTables* tables);

// Reads every medium file in reading order; a missing or short file is collected in failures.
void read_medium_tables(const MediumTables& tables, int cells, int ndmap, TableReadFailures* failures);

// A NaN or infinity in dmap, rho, K or beta is refused; every bad file is named.
bool check_finite_medium(const MediumTables& tables, long long cells, int ndmap);
