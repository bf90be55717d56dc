// Everything one run of an exponential-attenuation program holds, 2D or 3D, owned by main's
// frame, and the phases of its main that do not depend on the dimension. A program's main reads
// as: read_exponential_inputs, set_up_exponential_gpus, start_exponential_writer, the progress
// header, set_up_exponential_output, its own time loop, finish_exponential_run.
// main installs the stop signal handlers before its first phase. Each phase returns false after
// a failure or a stop by SIGINT or SIGTERM, whose reason it printed; the run then ends with exit
// status 1 (130 or 143 after a stop: run_exit_status).
#pragma once

#include <pthread.h>

#include "gpu/common/exponential_arrays.h"
#include "gpu/common/exponential_inputs.h"
#include "gpu/common/float_writer.h"
#include "gpu/common/gpu_set_up.h"
#include "gpu/common/grid_shape.h"
#include "gpu/common/receiver_output.h"
#include "gpu/common/slab_decomposition.h"
#include "gpu/common/sparse_output.h"
#include "gpu/common/stream_set.h"
#include "gpu/common/time_step_schedule.h"

struct ExponentialRun {
    ExponentialParameters parameters;
    int ngpu;
    bool icmat_memory_saving;
    SlabDecomposition decomposition;
    ExponentialHostTables tables;
    StreamSet streams;
    ExponentialDeviceArrays arrays;
    FloatWriterContext writer;
    pthread_t writer_thread;
    float* genout_frame;
    ReceiverTables receivers;    // without the sparse grid
    SparseFrames sparse_frames;  // with the sparse grid
};

// Parameters, GPU count, ICMAT_MEMORY_SAVING, decomposition and host tables of a program of the
// given dimensions (2 or 3), after the check that "genout.dat" can be written: every input check is
// made here, before any GPU work. A stop before the tables or after them ends the phase.
bool read_exponential_inputs(int dimensions, ExponentialRun* run);

// Per GPU: the check that the binary holds code for it, streams with output_stream at the
// program's priority, peer access where offered (a pair without it is skipped without a message:
// the halo copies move the data either way), and the arrays allocated, zero-filled and uploaded;
// then waits.
bool set_up_exponential_gpus(OutputStreamPriority output_priority, ExponentialRun* run);

// Opens "genout.dat" and starts the writer thread with frames of frame_size_of floats; from then
// on a stop ends the run at the next step boundary.
bool start_exponential_writer(ExponentialRun* run);

// The pinned frame, then the sparse grid's frames, or per GPU its receivers and memory estimate.
bool set_up_exponential_output(ExponentialRun* run);

// "\nDone." after a completed run, the writer shut down (frames handed over before a failure
// are still written), host slices, output tables, device arrays and streams released. True only
// when the run completed and every step of the shutdown succeeded.
bool finish_exponential_run(ExponentialRun* run, bool completed);

// Runs steps t = 0 .. nT - 1 of the shared time loop with the program's update launches (called
// with the ExponentialRun as their program): the source kinds into level 0, the velocity update
// with the exchange of u (v) and w, the pressure update with the exchange of p, every field on
// halo_stream, the output step every modT steps (receivers or the sparse grid) and the time-level
// copies on body_stream.
bool run_exponential_time_loop(ExponentialRun* run, RegionUpdateLaunch launch_update);
