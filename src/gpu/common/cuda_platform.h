// The one place that tells the two backends apart: the CUDA runtime under nvcc, our CPU
// stand-in otherwise. Kernels are launched only through launch_kernel.
#pragma once

#ifdef __CUDACC__
#include <cuda_runtime.h>
#else
#include "cpu_cuda/launch.h"
#include "cpu_cuda/runtime.h"
#endif

template <typename... Params, typename... Args>
inline void launch_kernel(void (*kernel)(Params...), dim3 grid, dim3 block, cudaStream_t stream, Args... args) {
#ifdef __CUDACC__
    kernel<<<grid, block, 0, stream>>>(args...);
#else
    cpu_cuda::launch(kernel, grid, block, stream, args...);
#endif
}
