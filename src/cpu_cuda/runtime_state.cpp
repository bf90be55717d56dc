// The runtime's state: started from the environment at the first call, or by reset() with
// given options; the calling thread's current device and last error, as CUDA keeps them per thread.
#include "cpu_cuda/state.h"

#include <signal.h>

namespace cpu_cuda {
namespace {

// Guards state; every function whose name ends in _locked expects the caller to hold it.
std::mutex state_mutex;
Runtime state;
// Per thread, as in CUDA: start_locked resets these only for the thread that calls it, so other
// threads keep their device and last error across a reset.
thread_local int device_of_this_thread = 0;
thread_local cudaError_t last_error = cudaSuccess;

void release_everything_locked() {
    unmap_all_locked(state);
    for (cpu_cuda_stream* stream : state.streams) {
        retire_stream_locked(stream);
    }
    state.streams.clear();
}

// Every device slot is cleared, but only the first device_count get a default stream. Resetting
// launches to 0 makes the shuffle seeds repeat after each reset: the first launch gets seed 1.
void start_locked(const Options& options) {
    release_everything_locked();
    state.options = options;
    state.launches = 0;
    state.raised = false;
    for (int device = 0; device < max_devices; ++device) {
        state.devices[device] = Device{};
        if (device < options.device_count) {
            state.devices[device].default_stream = new cpu_cuda_stream{device, least_stream_priority, {}};
            state.streams.push_back(state.devices[device].default_stream);
        }
    }
    state.started = true;
    device_of_this_thread = 0;
    last_error = cudaSuccess;
}

}  // namespace

std::mutex& runtime_mutex() { return state_mutex; }

// Starts the runtime from the environment on the first call of any thread, so any caller holding
// state_mutex may be the one that triggers it.
Runtime& runtime_locked() {
    if (!state.started) {
        start_locked(options_from_environment());
    }
    return state;
}

int current_device() { return device_of_this_thread; }

void set_current_device(int device) { device_of_this_thread = device; }

// Fires at most once per start, since start_locked clears raised.
void raise_if_requested(RaisePoint point) {
    int signal_number = 0;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        Runtime& runtime = runtime_locked();
        if (runtime.options.raise_at == point && !runtime.raised) {
            runtime.raised = true;
            signal_number = runtime.options.raise_signal;
        }
    }
    // Outside the lock: a handler that ends the process, or calls the runtime, must not find it held.
    if (signal_number != 0) {
        raise(signal_number);
    }
}

// Success never overwrites a recorded error, and returning the error lets callers write return
// fail(...).
cudaError_t fail(cudaError_t error) {
    if (error != cudaSuccess) {
        last_error = error;
    }
    return error;
}

void reset(const Options& options) {
    std::lock_guard<std::mutex> lock(state_mutex);
    start_locked(options);
}

void reset_from_environment() {
    Options options = options_from_environment();
    std::lock_guard<std::mutex> lock(state_mutex);
    start_locked(options);
}

// A null handle means the default stream of the calling thread's current device. Any other handle
// is matched by identity against the live list, so a handle that is not in it yields nullptr.
cpu_cuda_stream* find_stream_locked(cudaStream_t stream) {
    Runtime& runtime = runtime_locked();
    if (stream == nullptr) {
        return runtime.devices[device_of_this_thread].default_stream;
    }
    for (cpu_cuda_stream* live : runtime.streams) {
        if (live == stream) {
            return live;
        }
    }
    return nullptr;
}

// The map is keyed by block start, so the entry just before upper_bound is the only candidate. For
// example, with a 256-byte block at 0x1000, address 0x1100 matches only when end_inclusive is set.
// Released blocks are found too, so callers check lifetime; base is left untouched on a miss.
const Allocation* find_allocation_locked(const void* pointer, std::uintptr_t* base, bool end_inclusive) {
    const Runtime& runtime = runtime_locked();
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    auto after = runtime.allocations.upper_bound(address);
    if (after == runtime.allocations.begin()) {
        return nullptr;
    }
    const auto& [start, allocation] = *std::prev(after);
    const std::uintptr_t end = start + allocation.bytes;
    if (address < end || (end_inclusive && address == end)) {
        *base = start;
        return &allocation;
    }
    return nullptr;
}

}  // namespace cpu_cuda

// Unlike cudaPeekAtLastError, reading the error also clears it.
cudaError_t cudaGetLastError() {
    cudaError_t error = cpu_cuda::last_error;
    cpu_cuda::last_error = cudaSuccess;
    return error;
}

cudaError_t cudaPeekAtLastError() { return cpu_cuda::last_error; }
