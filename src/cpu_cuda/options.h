// Configuration of the CPU stand-in of the CUDA runtime. Without a call to reset() the options come
// from the environment at the first runtime call (VELMORA_CPU_DEVICES, VELMORA_CPU_DEVICE_MEMORY,
// VELMORA_CPU_NO_PEER, VELMORA_CPU_STREAMS, VELMORA_CPU_SHUFFLE_BLOCKS, VELMORA_CPU_NO_KERNEL_IMAGE,
// VELMORA_CPU_TRACE_STREAMS, VELMORA_CPU_RAISE); tests call reset() to run
// several device configurations in one process.
#pragma once

#include <cstdint>

namespace cpu_cuda {

constexpr int max_devices = 16;

// The runtime calls at whose first call the process can send itself a signal, so that a test
// stops a program at a known point of its run, as a user's Ctrl-C or kill at that moment would.
enum class RaisePoint { none, device_count_query, stream_creation, pinned_allocation, device_synchronization };

struct Options {
    int device_count = 1;                         // emulated devices, 0 .. max_devices
    std::uint64_t device_memory = 16ull << 30;    // capacity of each device in bytes
    bool deferred = false;                        // queue work until something waits for its stream
    bool shuffle_blocks = false;                  // run the blocks of each launch in a shuffled order
    bool trace_streams = false;                   // report every stream creation on standard error
    bool no_peer[max_devices][max_devices] = {};  // no_peer[g][m]: device g cannot access device m
    bool no_kernel_image[max_devices] = {};       // the binary holds no code for device g: launches fail
    RaisePoint raise_at = RaisePoint::none;       // the call that raises raise_signal, the first time only
    int raise_signal = 0;                         // SIGINT or SIGTERM
};

// Drops every stream (queued work is discarded, not run) and every allocation, clears the calling
// thread's last error, selects device 0 and starts over with these options.
void reset(const Options& options);

// The options that the environment variables describe. A malformed value prints
// "velmora CPU backend: <VARIABLE>=<value> is invalid: <what is expected>" on standard error and
// exits with status 1.
Options options_from_environment();

// reset() with the options that the environment describes.
void reset_from_environment();

}  // namespace cpu_cuda
