// The time step every program runs, its mechanics written once: the source phase with its
// wait, the update phases (halo regions on halo_stream first, then the bodies on body_stream),
// the exchange of the level-1 halo planes of a table of (array, stream) pairs with the waits
// around it, the output step every modT steps and the time-level copies of a table of arrays.
// A program supplies only what differs: its source kinds, its launch of one update kernel over
// one X region, its tables of exchanged and copied arrays, and its output step.
#pragma once

#include "gpu/common/cuda_platform.h"
#include "gpu/common/grid_shape.h"
#include "gpu/common/slab_decomposition.h"
#include "gpu/common/source_injection.h"
#include "gpu/common/stream_set.h"

enum UpdateKernel { velocity_update, pressure_update };

// One update launch over the global planes [x_begin, x_end) of a GPU (x_begin < x_end): its
// launch shape for the grid's dimension and where the region starts in the GPU's slab.
struct UpdateRegion {
    dim3 grid;   // cell_grid_3d or cell_grid_2d over the region
    dim3 block;  // cell_block()
    int x_begin;
    int x_end;
    int gpu_domain_local_nx;
    int x_offset;  // x_begin - gpu_domain_start: the region's first plane in the slab
};

// Launches one update kernel of the program over region r of GPU gpu_id (already selected) on
// stream. program is the pointer the program gave in TimeLoop::program.
using RegionUpdateLaunch = void (*)(const void* program, UpdateKernel kernel, int gpu_id, const UpdateRegion& r,
                                    cudaStream_t stream);

// The output step of step t; false after a failure (message printed). output is TimeLoop::output.
using OutputStepFunction = bool (*)(const void* output, int t);

// One two-level state array on every GPU (a per-GPU table of bases) and the stream role that
// carries its exchange or its time-level copy.
struct ArrayOnStream {
    float* const* table;
    const cudaStream_t* stream;
};

// Where the step runs: every GPU of the decomposition, its streams, the cross-section of a plane.
struct StepLayout {
    const SlabDecomposition* decomposition;
    const StreamSet* streams;
    GridShape grid;
};

// Launches one kernel over every region: with more than one GPU, every GPU's halo regions on its
// halo_stream (the velocity update takes the left region first, the pressure update the right),
// then every GPU's body on its body_stream. A region of no planes is not launched.
bool launch_update_phase(const StepLayout& layout, UpdateKernel kernel, RegionUpdateLaunch launch,
                         const void* program);

// With more than one GPU: waits for every halo_stream, then queues the exchange of each array in
// table order on its stream. Then, with any GPU count, waits for the four working streams of
// every GPU, so the next phase reads the received planes.
bool exchange_and_wait(const StepLayout& layout, const ArrayOnStream* arrays, int count);

// Copies level 1 over level 0 of each array, GPU by GPU, in table order on its stream.
bool advance_time_levels(const StepLayout& layout, const ArrayOnStream* arrays, int count);

struct TimeLoop {
    StepLayout layout;
    int nT;
    int modT;
    const SourceKind* kinds;  // in injection order
    int kind_count;
    SourceStep sources;
    RegionUpdateLaunch launch_update;
    const void* program;
    const ArrayOnStream* velocity_exchanged;  // after the velocity update
    int velocity_exchanged_count;
    const ArrayOnStream* pressure_exchanged;  // after the pressure update
    int pressure_exchanged_count;
    const ArrayOnStream* level_copies;  // every two-level state array
    int level_copy_count;
    OutputStepFunction output_step;
    const void* output;
};

// Runs steps t = 0 .. nT - 1: progress, sources, velocity update and exchange, pressure update
// and exchange, the output step when t % modT == 0, the time-level copies and a wait for every
// GPU. False when a GPU reported a failure (message printed), or when a stop came before a step
// or, with no step, before the loop.
bool run_time_loop(const TimeLoop& loop);

template <int N>
constexpr int count_of(const ArrayOnStream (&)[N]) {
    return N;
}
