// Source lists that name one cell more than once. The kernels handle the points of a list in
// parallel, so without this the order in which their threads happen to run would decide the
// cell's value, and a run would not repeat bit for bit. Each call fixes that order to the list's
// own, once, on the host, before the lists reach the GPUs. coords rows hold `columns` ints:
// (x, y, z) with 3, (x, y) with 2.
#pragma once

// A point's x after it has been folded into another point: no region holds it, so no kernel
// applies it.
constexpr int folded_point_x = -1;

// Additive sources: the samples of every later point on a cell are added, in list order, into the
// first point's signal row ([n][nTic]), and the later points are folded.
void fold_coincident_additive_sources(int** coords, int columns, float** signal, int n, int nTic);

// Setting sources: as a loop over the list would leave it, the last point on a cell stands and
// the earlier ones are folded.
void fold_shadowed_setting_sources(int** coords, int columns, int n);
