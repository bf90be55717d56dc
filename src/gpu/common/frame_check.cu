#include "gpu/common/frame_check.h"

#include <cmath>
#include <cstdio>

namespace {

const char* const unstable_frame_message =
    "\nError: the output frame of step %d holds %e at position %lld: the run has become unstable (see the "
    "stability limit in the README); the frames before it are written\n";

}  // namespace

bool check_frame_finite(const float* frame, long long count, int t) {
    for (long long i = 0; i < count; ++i) {
        if (std::isfinite(frame[i]))
            continue;
        std::fflush(stdout);
        std::fprintf(stderr, unstable_frame_message, t, static_cast<double>(frame[i]), i);
        return false;
    }
    return true;
}
