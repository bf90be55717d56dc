#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "gpu/common/float_ops.h"

namespace {

std::uint32_t bits_of(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

float from_bits(std::uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Finite floats over the whole range, subnormals included, with random signs.
float any_finite(std::mt19937& random) {
    for (;;) {
        const float value = from_bits(static_cast<std::uint32_t>(random()));
        if (std::isfinite(value)) {
            return value;
        }
    }
}

const float two_to_minus_23 = std::ldexp(1.0f, -23);
const float smallest_normal = FLT_MIN;                 // 2^-126
const float subnormal_half = std::ldexp(1.0f, -127);  // FLT_MIN / 2
const float subnormal_quarter = std::ldexp(1.0f, -128);

struct FusedCase {
    const char* name;
    float a, b, c;
    float fused;     // a * b + c rounded once
    float unfused;   // a * b rounded, then + c rounded
};

// The formulas fix which products are fused; a helper that rounded the product first (or a
// compiler that contracted the plain operations) would change these results.
TEST(FloatOps, FusedMultiplyAddRoundsOnce) {
    const float one_up = 1.0f + two_to_minus_23;
    const FusedCase cases[] = {
        // (1 + 2^-23)^2 = 1 + 2^-22 + 2^-46: the 2^-46 survives only when fused.
        {"product's low bits", one_up, one_up, -(1.0f + 2.0f * two_to_minus_23), std::ldexp(1.0f, -46), 0.0f},
        // 1/3 rounds to 11184811 / 2^25, and 3 * 11184811 = 2^25 + 1: 3 * third - 1 = 2^-25 exactly,
        // while the rounded product is 1.
        {"rounding error of a third", 3.0f, 1.0f / 3.0f, -1.0f, std::ldexp(1.0f, -25), 0.0f},
        // A subnormal product added to a subnormal stays subnormal, not flushed.
        {"subnormal result", smallest_normal, 0.25f, subnormal_quarter, subnormal_half, subnormal_half},
    };
    for (const FusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bits_of(fma_rn(c.a, c.b, c.c)), bits_of(c.fused));
        EXPECT_EQ(bits_of(add_rn(mul_rn(c.a, c.b), c.c)), bits_of(c.unfused));
    }
}

TEST(FloatOps, SubnormalsAreKept) {
    struct Case {
        const char* name;
        float result;
        float expected;
    };
    const Case cases[] = {
        {"add", add_rn(smallest_normal, -subnormal_half - subnormal_quarter), subnormal_quarter},
        {"sub", sub_rn(smallest_normal, subnormal_half), subnormal_half},
        {"mul", mul_rn(smallest_normal, 0.5f), subnormal_half},
        {"div", div_rn(smallest_normal, 4.0f), subnormal_quarter},
        {"rcp", rcp_rn(std::ldexp(1.0f, 127)), subnormal_half},
        {"subnormal operand", mul_rn(subnormal_quarter, 4.0f), smallest_normal},
        {"smallest subnormal", div_rn(std::ldexp(1.0f, -148), 2.0f), std::ldexp(1.0f, -149)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(c.result, 0.0f);
        EXPECT_EQ(bits_of(c.result), bits_of(c.expected));
    }
}

// Rounding a double result to float gives the correctly rounded float result for +, -, *, /
// (53 >= 2 * 24 + 2 bits), so double arithmetic is an exact reference over the whole range,
// subnormals included. A division by multiplication with the reciprocal would fail here.
TEST(FloatOps, BasicOperationsAreCorrectlyRounded) {
    std::mt19937 random(20240611u);
    int mismatches = 0;
    for (int sample = 0; sample < 200000; ++sample) {
        const float a = any_finite(random);
        const float b = any_finite(random);
        const double da = a;
        const double db = b;
        mismatches += bits_of(add_rn(a, b)) != bits_of(static_cast<float>(da + db));
        mismatches += bits_of(sub_rn(a, b)) != bits_of(static_cast<float>(da - db));
        mismatches += bits_of(mul_rn(a, b)) != bits_of(static_cast<float>(da * db));
        if (b != 0.0f) {
            mismatches += bits_of(div_rn(a, b)) != bits_of(static_cast<float>(da / db));
            mismatches += bits_of(rcp_rn(b)) != bits_of(static_cast<float>(1.0 / db));
        }
    }
    EXPECT_EQ(mismatches, 0);
    // A case where a * (1 / b) differs from a / b.
    EXPECT_NE(bits_of(mul_rn(10.0f, rcp_rn(3.0f))), bits_of(div_rn(10.0f, 3.0f)));
}

// Where a * b + c is exact in double, rounding it to float is the fused result.
TEST(FloatOps, FusedMultiplyAddMatchesExactReference) {
    std::mt19937 random(7u);
    std::uniform_real_distribution<float> mantissa(-2.0f, 2.0f);
    std::uniform_int_distribution<int> exponent(-140, 20);
    int compared = 0;
    for (int sample = 0; sample < 200000; ++sample) {
        const int e = exponent(random);
        const float a = std::ldexp(mantissa(random), e / 2);
        const float b = std::ldexp(mantissa(random), e - e / 2);
        const float c = std::ldexp(mantissa(random), e + static_cast<int>(random() % 5) - 2);
        const double product = static_cast<double>(a) * b;  // exact: 48 bits
        const double sum = product + c;
        // Exact when the rounding error of the sum (two-sum) is zero.
        const double c_part = sum - product;
        const double error = (product - (sum - c_part)) + (c - c_part);
        if (error != 0.0) {
            continue;
        }
        ++compared;
        ASSERT_EQ(bits_of(fma_rn(a, b, c)), bits_of(static_cast<float>(sum))) << a << " " << b << " " << c;
    }
    EXPECT_GT(compared, 100000);
}

}  // namespace
