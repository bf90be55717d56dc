// Everything one run of the 3D relaxation program holds, owned by main's frame; the phases of
// the run take it whole.
#pragma once

#include <pthread.h>

#include "gpu/3d/multiple_relaxation/relaxation_arrays_3d.h"
#include "gpu/3d/multiple_relaxation/relaxation_inputs_3d.h"
#include "gpu/common/float_writer.h"
#include "gpu/common/receiver_output.h"
#include "gpu/common/slab_decomposition.h"
#include "gpu/common/source_injection.h"
#include "gpu/common/stream_set.h"

struct RelaxationRun3d {
    RelaxationParameters3d parameters;
    int ngpu;
    bool icmat_memory_saving;
    SlabDecomposition decomposition;
    RelaxationHostTables3d tables;
    StreamSet streams;
    RelaxationDeviceArrays3d arrays;
    FloatWriterContext writer;
    pthread_t writer_thread;
    float* genout_frame;
    ReceiverTables receivers;
};

// Runs steps t = 0 .. nT - 1; false when a GPU reported a failure (message printed).
bool run_relaxation_time_loop_3d(RelaxationRun3d* run);
