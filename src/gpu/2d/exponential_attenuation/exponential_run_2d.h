// Everything one run of the 2D exponential-attenuation program holds, owned by main's frame; the
// phases of the run take it whole.
#pragma once

#include <pthread.h>

#include "gpu/2d/exponential_attenuation/exponential_arrays_2d.h"
#include "gpu/2d/exponential_attenuation/exponential_inputs_2d.h"
#include "gpu/common/float_writer.h"
#include "gpu/common/receiver_output.h"
#include "gpu/common/slab_decomposition.h"
#include "gpu/common/sparse_grid.h"
#include "gpu/common/sparse_output.h"
#include "gpu/common/stream_set.h"

struct ExponentialRun2d {
    ExponentialParameters2d parameters;
    SparseGrid sparse_grid;  // used when parameters.sparse_mode
    int ngpu;
    bool icmat_memory_saving;
    SlabDecomposition decomposition;
    ExponentialHostTables2d tables;
    StreamSet streams;
    ExponentialDeviceArrays2d arrays;
    FloatWriterContext writer;
    pthread_t writer_thread;
    float* genout_frame;
    ReceiverTables receivers;   // without the sparse grid
    SparseFrames sparse_frames;  // with the sparse grid
};

// Runs steps t = 0 .. nT - 1; false when a GPU reported a failure (message printed).
bool run_exponential_time_loop_2d(ExponentialRun2d* run);
