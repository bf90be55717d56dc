// The finite-difference coefficients that the case writers give every stencil column.
//
// Header-only so that every case writer and the tests use the same float32 values.
#pragma once

#include <vector>

// Staggered-grid first-derivative coefficients of order 2M: the c_j (j = 1..M) that solve
// sum_j c_j (2j-1)^(2k-1) = delta_k1 for k = 1..M. With x_j = (2j-1)^2 and w_j = c_j (2j-1)
// this is a Vandermonde system whose solution is the Lagrange basis at 0:
// w_j = prod_{i != j} x_i / (x_i - x_j). Numerator and denominator are exact 64-bit integers
// for M <= 8, so the only roundings are one long double division and the final float32.
inline std::vector<float> staggered_coefficients(int order_half) {
    std::vector<float> coefficients;
    for (int j = 1; j <= order_half; ++j) {
        const long long xj = (2LL * j - 1) * (2LL * j - 1);
        long long numerator = 1, denominator = 1;
        for (int i = 1; i <= order_half; ++i) {
            if (i == j) {
                continue;
            }
            const long long xi = (2LL * i - 1) * (2LL * i - 1);
            numerator *= xi;
            denominator *= xi - xj;
        }
        const long double w = static_cast<long double>(numerator) / static_cast<long double>(denominator);
        coefficients.push_back(static_cast<float>(w / (2 * j - 1)));
    }
    return coefficients;
}
