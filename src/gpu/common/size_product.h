// Products of sizes and counts read from input files. Each factor is an int32 at most, but three
// of them already overflow 64 bits (nX = nY = 2^21, nZ = 2^22 wraps to 0), so every product is
// formed with an overflow check and saturates instead of wrapping: a saturated size is larger
// than any limit it is compared with.
#pragma once

#include <climits>

constexpr long long size_overflow = LLONG_MAX;

// a x b for a, b >= 0; size_overflow when the product does not fit (or a factor already
// saturated). A negative factor counts as 0: negative sizes are refused by their own checks.
inline long long size_product(long long a, long long b) {
    if (a <= 0 || b <= 0) {
        return 0;
    }
    long long product = 0;
    if (a == size_overflow || b == size_overflow || __builtin_mul_overflow(a, b, &product)) {
        return size_overflow;
    }
    return product;
}

inline long long size_product(long long a, long long b, long long c) {
    return size_product(size_product(a, b), c);
}
