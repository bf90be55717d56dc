// Internal state of the CPU stand-in, shared by its source files: emulated devices, the registry
// of allocations (so any pointer can be traced to its device or to pinned host memory, or found to
// be freed) and the streams with their queues. Only the program's main thread calls the runtime; the launcher's
// workers run kernel blocks only. The mutex guards the state all the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "cpu_cuda/options.h"
#include "cpu_cuda/runtime.h"

struct cpu_cuda_stream {
    int device;
    int priority;
    std::deque<std::function<void()>> queue;  // deferred mode only; immediate mode runs work at issue
};

namespace cpu_cuda {

constexpr int pinned_host = -1;  // Allocation::device of pinned host memory
constexpr int least_stream_priority = 0;
constexpr int greatest_stream_priority = -5;

enum class Lifetime {
    live,
    release_queued,  // a stream-ordered free is pending: work issued from now on may not use the block
    released,        // freed; the address range stays reserved and inaccessible until reset()
};

// A block lies at the end of its own mapping, between two inaccessible guard pages, so that a
// kernel running past its end faults; once freed, its pages are given back to the system but
// their addresses are never handed out again, so work that still uses the block faults too.
struct Allocation {
    std::size_t bytes;
    int device;  // 0.. for device memory, pinned_host for pinned host memory
    Lifetime lifetime;
    void* mapping;  // the whole reserved range, guard pages included
    std::size_t mapping_bytes;
    bool stream_ordered;  // from cudaMallocAsync: cudaFree does not wait for the work that uses it
};

struct Device {
    std::uint64_t bytes_in_use;
    bool peer_enabled[max_devices];
    cpu_cuda_stream* default_stream;  // the per-thread default stream, stream handle 0
};

struct Runtime {
    bool started;
    Options options;
    std::map<std::uintptr_t, Allocation> allocations;  // keyed by base address, freed blocks included
    std::vector<cpu_cuda_stream*> streams;               // live streams, in creation order
    Device devices[max_devices];
    std::uint64_t launches;
    bool raised;  // the signal of options.raise_at was sent
};

std::mutex& runtime_mutex();

// The state, started from the environment on first use. Callers hold runtime_mutex().
Runtime& runtime_locked();

int current_device();
void set_current_device(int device);

// At the first call of the runtime function that options.raise_at names, sends options.raise_signal
// to the calling thread; its handler has run when this returns. Called without runtime_mutex().
void raise_if_requested(RaisePoint point);

// Records a failure as the last error and returns it; success passes through untouched.
cudaError_t fail(cudaError_t error);

// Stream handle 0 is the current device's default stream; an unknown handle gives nullptr.
cpu_cuda_stream* find_stream_locked(cudaStream_t stream);

// Ends a stream whose queue has run (or is to be discarded). Its record is kept, emptied, for the
// rest of the process, so that no later stream gets its address and an old handle stays invalid.
void retire_stream_locked(cpu_cuda_stream* stream);

// Unmaps every block, freed ones included (reset() only, hence the state passed in).
void unmap_all_locked(Runtime& runtime);

// Runs the work (at once, or queued on the stream in deferred mode).
void submit(cpu_cuda_stream* stream, std::function<void()> work);

// Runs the queued work of one stream, of every stream of every device.
void run_stream_queue(cpu_cuda_stream* stream);
void run_all_queues();

// The allocation that holds the address (the end address too when end_inclusive), or nullptr;
// the caller decides what a block that is freed or being freed means for it.
const Allocation* find_allocation_locked(const void* pointer, std::uintptr_t* base, bool end_inclusive);

}  // namespace cpu_cuda
