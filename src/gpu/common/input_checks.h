// Checks on the values an input directory supplies, made before any GPU work so that a run which
// can only produce garbage never starts. Each prints its reason on standard error, starting with
// "Error: " (or "Warning: " where the run may still go on), names the file or value at fault and
// returns false on an error; the caller then ends the run with exit status 1.
#pragma once

// A float parameter that must be positive and finite (a grid spacing, a time step).
struct PositiveFiniteCheck {
    const char* name;
    float value;
};
bool check_positive_finite(const PositiveFiniteCheck* checks, int check_count);

// One pass over a table already read: the first NaN or infinite value is named with its file
// and its item index in the file.
bool check_finite_values(const char* file_name, const float* values, long long count);

// What the run needs from one table file. A used table must exist and hold at least `items`
// 4-byte items; an unused one ("c.dat", "d.dat") is only reported by the reader. Any table path
// that is not a regular file is an error. Checked before any table is allocated, so a wrong
// size in a parameter file costs no memory and no time.
struct TableFileNeed {
    const char* file_name;
    long long items;
    bool used;
};
bool check_table_files(const TableFileNeed* needs, int need_count);

// The medium as the update kernels see it, for the stability limit of the staggered scheme.
// Per-cell maps of `cells` float32 (the kappa maps may be null: 1 everywhere), the dmap column
// of each cell, dmap itself ([9][2][ndmap]), the grid's dimension (2 or 3) and spacing.
struct StabilityMedium {
    const float* rho;
    const float* K;
    const float* kappa_velocity;  // divides the pressure derivative in the velocity update
    const float* kappa_pressure;  // divides the velocity derivatives in the pressure update
    const int* dcmap;
    long long cells;
    const float* dmap;
    int ndmap;
    int dimensions;
    float dX;
};

// dT_max = min over cells of dX / (sqrt(dimensions) * c * S(col)), with
// c = sqrt(K / (rho * kappa_velocity * kappa_pressure)) and S(col) = sum_j |c_j| + T |cc|
// (T = 2 (dimensions - 1) transverse differences of the cross term). 0 when a cell's speed is
// not finite and positive (the input checks refuse such maps before).
double stability_limit(const StabilityMedium& medium);

// Prints a warning with the limit when dT exceeds it: such a run only produces NaN after a while.
// True when dT is within the limit.
bool warn_above_stability_limit(const StabilityMedium& medium, float dT);

// Source and zero-point rows are (x, y) or (x, y, z). y must lie in [0, nY) and, with 3 columns,
// z in [0, nZ): the kernels would write outside the arrays, so the first such row is an error. A
// row whose x lies outside [0, nX) is in no update region and never applied: input sets with a
// source array that reaches past the grid along X rely on the run going on without it, so it is
// warned about, once per file with the count and the first row. So is a point within halo_width
// planes of a face, where no update ever reaches.
bool check_point_rows(const char* file_name, int* const* rows, int row_count, int columns, int nX, int nY, int nZ);

// Receiver rows, laid out as the source rows, are never refused: a frame keeps its layout however
// the receivers lie. Every receiver that cannot give the trace of a cell the run updates reads 0
// in every frame and is warned about, once per file for each reason with the count and the first
// row: outside the grid (with x outside [0, nX), y >= nY or z >= nZ no GPU keeps it and it takes
// one of the 0 columns at the end of the frame; one with a negative y or z keeps its column) or
// within halo_width planes of a face.
void warn_about_receiver_rows(const char* file_name, int* const* rows, int row_count, int columns, int nX, int nY,
                              int nZ);
