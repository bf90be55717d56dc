// The check of a homogeneous damping run against its undamped twin: frame n of the damped output
// is a^(n+1) times frame n of the undamped one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

// Both outputs hold frame_count frames of frame_floats values; every undamped frame must hold a
// non-zero value. Tolerance 1e-4 of the undamped frame's largest value, scaled by a^(n+1).
inline void expect_frames_scaled_by_powers(const std::vector<float>& undamped, const std::vector<float>& damped,
                                           int frame_count, int frame_floats, double a) {
    for (int n = 0; n < frame_count; ++n) {
        double largest = 0.0;
        for (int i = 0; i < frame_floats; ++i)
            largest = std::max(largest, std::fabs(static_cast<double>(undamped[n * frame_floats + i])));
        ASSERT_GT(largest, 0.0) << "frame " << n;
        const double factor = std::pow(a, n + 1);
        for (int i = 0; i < frame_floats; ++i)
            EXPECT_NEAR(damped[n * frame_floats + i], factor * undamped[n * frame_floats + i],
                        1e-4 * factor * largest)
                << "frame " << n << " receiver " << i;
    }
}
