// The progress line: rewritten in place at the start of every time step.
#pragma once

// "Starting time stepping loop..." and "Progress :      " (no line end, no flush).
void print_progress_header();

// Five backspaces and t / (nT - 1) with three decimals, flushed. With nT == 1 the only step is
// also the last one and shows 1.000 instead of the 0 / 0 of the formula.
void print_progress(int t, int nT);
