// Kernel launch on the CPU: the grid's blocks are spread over a pool of worker threads and the
// threads of one block run one after another with threadIdx, blockIdx, blockDim and gridDim set;
// a kernel written with for_each_cell_* or for_each_index covers its whole block in the call of
// its first thread.
// Like a real launch, the argument values are converted to the kernel's parameter types and
// captured at the call; in deferred mode the kernel runs when something waits for its stream.
#pragma once

#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "cpu_cuda/runtime.h"

namespace cpu_cuda {

// Set by a kernel that has covered every cell of its block in one call (for_each_cell_*,
// for_each_index): the launcher then runs none of the block's other threads. A function-local
// thread_local rather than an extern one: GCC reaches an extern thread_local through a wrapper
// that UndefinedBehaviorSanitizer reports as a null access at every launch.
inline bool& block_covered() {
    static thread_local bool covered = false;
    return covered;
}

// Stream, device and configuration checks of a launch; a failure is recorded as the last error.
bool accept_launch(dim3 grid, dim3 block, cudaStream_t stream);
// Whether a kernel on the current device may be handed this pointer (null, current device's
// memory or pinned host memory, not freed nor being freed).
bool kernel_may_access(const void* pointer);
// Records the failure of a launch given a pointer that the kernel may not access.
void refuse_launch_argument();
// Queues the grid on the stream; run_block(launch) runs every thread of one block.
void submit_grid(cudaStream_t stream, dim3 grid, dim3 block, void (*run_block)(const void* launch),
                 std::shared_ptr<const void> launch);

template <typename... Params>
struct KernelLaunch {
    void (*kernel)(Params...);
    std::tuple<std::decay_t<Params>...> values;  // the arguments, converted at the call
};

template <typename T>
bool parameter_accessible(const T& value) {
    if constexpr (std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>) {
        return kernel_may_access(const_cast<const void*>(static_cast<const volatile void*>(value)));
    } else {
        (void)value;
        return true;
    }
}

template <typename... Params>
void run_kernel_block(const void* launch) {
    const auto& captured = *static_cast<const KernelLaunch<Params...>*>(launch);
    const dim3 shape = blockDim;
    block_covered() = false;
    for (unsigned int z = 0; z < shape.z; ++z) {
        for (unsigned int y = 0; y < shape.y; ++y) {
            for (unsigned int x = 0; x < shape.x; ++x) {
                threadIdx = uint3{x, y, z};
                std::apply(captured.kernel, captured.values);
                if (block_covered()) {
                    return;
                }
            }
        }
    }
}

template <typename... Params, typename... Args>
void launch(void (*kernel)(Params...), dim3 grid, dim3 block, cudaStream_t stream, Args... args) {
    static_assert(sizeof...(Params) == sizeof...(Args), "kernel launched with the wrong number of arguments");
    if (!accept_launch(grid, block, stream)) {
        return;
    }
    auto captured = std::make_shared<const KernelLaunch<Params...>>(
        KernelLaunch<Params...>{kernel, std::tuple<std::decay_t<Params>...>{std::move(args)...}});
    const bool accessible = std::apply(
        [](const auto&... value) { return (true && ... && parameter_accessible(value)); }, captured->values);
    if (!accessible) {
        refuse_launch_argument();
        return;
    }
    submit_grid(stream, grid, block, &run_kernel_block<Params...>, captured);
}

}  // namespace cpu_cuda
