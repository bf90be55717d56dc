// Everything one run of a relaxation program holds, 2D or 3D, owned by main's frame, and the
// phases of its main that do not depend on the dimension. A program's main reads as:
//   read_relaxation_inputs, set_up_relaxation_gpus, start_relaxation_writer, the progress
//   header, set_up_relaxation_output, its own time loop, finish_relaxation_run.
// main installs the stop signal handlers before its first phase. Each phase returns false after
// a failure or a stop by SIGINT or SIGTERM, whose reason it printed; the run then ends with exit
// status 1 (130 or 143 after a stop: run_exit_status).
#pragma once

#include <pthread.h>

#include "gpu/common/float_writer.h"
#include "gpu/common/grid_shape.h"
#include "gpu/common/receiver_output.h"
#include "gpu/common/relaxation_arrays.h"
#include "gpu/common/relaxation_inputs.h"
#include "gpu/common/slab_decomposition.h"
#include "gpu/common/source_injection.h"
#include "gpu/common/stream_set.h"
#include "gpu/common/time_step_schedule.h"

struct RelaxationRun {
    RelaxationParameters parameters;
    int ngpu;
    bool icmat_memory_saving;
    SlabDecomposition decomposition;
    RelaxationHostTables tables;
    StreamSet streams;
    RelaxationDeviceArrays arrays;
    FloatWriterContext writer;
    pthread_t writer_thread;
    float* genout_frame;
    ReceiverTables receivers;
};

// Parameters, GPU count, ICMAT_MEMORY_SAVING, decomposition and host tables of a program of the
// given dimensions (2 or 3), after the check that "genout.dat" can be written: every input check is
// made here, before any GPU work. A stop before the tables or after them ends the phase.
bool read_relaxation_inputs(int dimensions, RelaxationRun* run);

// Per GPU: the check that the binary holds code for it, streams, peer access, and the arrays
// allocated, zero-filled and uploaded; then waits.
bool set_up_relaxation_gpus(RelaxationRun* run);

// Opens "genout.dat" and starts the writer thread with frames of ncoordsout floats; from then on
// a stop ends the run at the next step boundary.
bool start_relaxation_writer(RelaxationRun* run);

// The pinned frame, then per GPU its receivers and memory estimate.
bool set_up_relaxation_output(RelaxationRun* run);

// "\nDone." after a completed run, the writer shut down (frames handed over before a failure
// are still written), host slices, device arrays, receivers and streams released. True only
// when the run completed and every step of the shutdown succeeded.
bool finish_relaxation_run(RelaxationRun* run, bool completed);

// The grid cross-section of the run: nY x nZ, or nY in 2D.
GridShape relaxation_grid(const RelaxationRun& run);

// What a relaxation program's time step holds of its own: its update launches and its tables of
// exchanged and copied arrays. query_last_error: the 3D programs report a pending launch error
// after the pressure sources and the zero points; the 2D programs query nothing.
struct RelaxationSchedule {
    RegionUpdateLaunch launch_update;  // called with the RelaxationRun as its program
    bool query_last_error;
    const ArrayOnStream* velocity_exchanged;
    int velocity_exchanged_count;
    const ArrayOnStream* pressure_exchanged;
    int pressure_exchanged_count;
    const ArrayOnStream* level_copies;
    int level_copy_count;
};

// Runs steps t = 0 .. nT - 1 of the shared time loop with the pressure sources, additive sources
// and zero points on p, in this order, and the receiver output step.
bool run_relaxation_time_loop(RelaxationRun* run, const RelaxationSchedule& schedule);
