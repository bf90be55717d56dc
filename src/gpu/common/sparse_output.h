// The sparse output grid on the GPUs: each GPU's frame buffer and the output step that gathers a
// whole sparse frame into genout_frame and hands it to the writer.
#pragma once

#include "gpu/common/float_writer.h"
#include "gpu/common/slab_decomposition.h"
#include "gpu/common/sparse_grid.h"
#include "gpu/common/stream_set.h"

struct SparseFrames {
    // Device, nXsparse_local[g] x plane_points floats in frame order; null for a GPU without
    // sparse X positions.
    float* sparse_frame_local[max_gpus];
};

// Per GPU in turn: selects it, computes and prints its share of the grid and allocates its buffer.
bool set_up_sparse_frames(const SlabDecomposition& decomposition, SparseGrid* grid, SparseFrames* frames);

// The output step of time step t: every GPU gathers its share of level 1 of p on its
// output_stream and copies it into its block of genout_frame; the frame goes to the writer,
// marked last at t == nT - 1; then the step waits for every GPU's body_stream and output_stream.
struct SparseOutputStep {
    const SlabDecomposition* decomposition;
    const StreamSet* streams;
    const SparseGrid* grid;
    const SparseFrames* frames;
    float* const* p;
    int nY;
    int nZ;
    int nT;
    float* genout_frame;
    FloatWriterContext* writer;
};

// output_step: a const SparseOutputStep*; the form the shared time loop calls (OutputStepFunction).
bool run_sparse_output_step(const void* output_step, int t);

// Frees the buffer of GPU gpu_id, the current GPU.
bool release_sparse_frame(int gpu_id, SparseFrames* frames);
