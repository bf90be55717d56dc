#include "gpu/common/progress_display.h"

#include <cstdio>

void print_progress_header() {
    std::printf("Starting time stepping loop...\n");
    std::printf("Progress :      ");
}

void print_progress(int t, int nT) {
    const int last_step = nT - 1;
    const double fraction = last_step == 0 ? 1.0 : static_cast<double>(t) / static_cast<double>(last_step);
    std::printf("\b\b\b\b\b%0.3f", fraction);
    std::fflush(stdout);
}
