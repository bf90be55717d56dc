// Operands for the update kernels' oracle tests: values that exercise every rounding.
#pragma once

#include <cmath>
#include <random>

// Mixed signs and magnitudes over 2^-10 .. 2^11, with zeros and subnormals among them.
inline float mixed_value(std::mt19937& rng) {
    const int kind = static_cast<int>(rng() % 16);
    const float sign = (rng() & 1) ? -1.0f : 1.0f;
    if (kind == 0) {
        return 0.0f;
    }
    if (kind == 1) {
        return sign * std::ldexp(static_cast<float>(1 + rng() % 4096), -140);
    }
    const float mantissa = 1.0f + static_cast<float>(rng() % (1u << 23)) / static_cast<float>(1u << 23);
    return sign * std::ldexp(mantissa, static_cast<int>(rng() % 22) - 10);
}

// Divisors stay normal and non-zero so that the comparison is not between NaNs.
inline float divisor_value(std::mt19937& rng) {
    const float sign = (rng() & 1) ? -1.0f : 1.0f;
    const float mantissa = 1.0f + static_cast<float>(rng() % (1u << 23)) / static_cast<float>(1u << 23);
    return sign * std::ldexp(mantissa, static_cast<int>(rng() % 8) - 3);
}
