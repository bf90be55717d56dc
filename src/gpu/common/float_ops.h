// Float32 arithmetic whose rounding the update formulas fix: one rounding per operation, a fused
// multiply-add where the formula fuses, IEEE division and reciprocal, subnormals kept. Kernels use
// these wherever a result depends on the rounding, so both backends give the same bits.
#pragma once

#include "gpu/common/cuda_platform.h"

#ifndef __CUDACC__
#include <cmath>
#include <cstring>
#endif

__device__ __forceinline__ float fma_rn(float a, float b, float c) {
#ifdef __CUDACC__
    return __fmaf_rn(a, b, c);
#else
    return std::fma(a, b, c);
#endif
}

__device__ __forceinline__ float add_rn(float a, float b) {
#ifdef __CUDACC__
    return __fadd_rn(a, b);
#else
    return a + b;
#endif
}

__device__ __forceinline__ float sub_rn(float a, float b) {
#ifdef __CUDACC__
    return __fsub_rn(a, b);
#else
    return a - b;
#endif
}

__device__ __forceinline__ float mul_rn(float a, float b) {
#ifdef __CUDACC__
    return __fmul_rn(a, b);
#else
    return a * b;
#endif
}

__device__ __forceinline__ float div_rn(float a, float b) {
#ifdef __CUDACC__
    return __fdiv_rn(a, b);
#else
    return a / b;
#endif
}

__device__ __forceinline__ float rcp_rn(float a) {
#ifdef __CUDACC__
    return __frcp_rn(a);
#else
    return 1.0f / a;
#endif
}

// *address = *address + value, one float32 addition rounded to nearest, atomic with respect to every
// other atomic_add_rn on the same address: two sources on one cell must both count, and the CPU
// backend runs blocks on several cores. A compare-and-swap loop around add_rn on both backends:
// the GPU's native float atomicAdd flushes subnormal operands and results to zero, which would
// make the two backends disagree.
__device__ __forceinline__ void atomic_add_rn(float* address, float value) {
    unsigned int* bits = reinterpret_cast<unsigned int*>(address);
#ifdef __CUDACC__
    unsigned int seen = *reinterpret_cast<volatile unsigned int*>(bits);
    for (;;) {
        const unsigned int sum_bits = __float_as_uint(add_rn(__uint_as_float(seen), value));
        const unsigned int previous = atomicCAS(bits, seen, sum_bits);
        if (previous == seen)
            return;
        seen = previous;
    }
#else
    unsigned int seen = __atomic_load_n(bits, __ATOMIC_RELAXED);
    for (;;) {
        float current;
        std::memcpy(&current, &seen, sizeof current);
        const float sum = add_rn(current, value);
        unsigned int sum_bits;
        std::memcpy(&sum_bits, &sum, sizeof sum_bits);
        if (__atomic_compare_exchange_n(bits, &seen, sum_bits, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            return;
    }
#endif
}
