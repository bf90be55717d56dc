// Receivers and the output step: which GPU reports which receiver, the per-GPU receiver tables,
// the memory estimate printed per GPU, and the gathering of one frame per output step.
#pragma once

#include <cstdint>

#include "gpu/common/float_writer.h"
#include "gpu/common/grid_shape.h"
#include "gpu/common/slab_decomposition.h"
#include "gpu/common/stream_set.h"

struct ReceiverTables {
    int output_count[max_gpus];        // receivers the GPU keeps
    int frame_position[max_gpus];      // first frame position of the GPU's block: receivers GPU by GPU along X
    int* receiver_list_host[max_gpus];  // pinned, output_count rows (x - output_domain_start, y, z, x);
                                        // in 2D (x - output_domain_start, y, x)
    int* receiver_list[max_gpus];       // device copy of receiver_list_host
    float* receiver_values[max_gpus];   // device, this output step's samples
    int* receiver_index[max_gpus];      // device, level-1 index of each receiver in p; -1 when invalid
};

// The pinned frame buffer handed to the writer, zero-filled once: positions of receivers that no
// GPU keeps stay 0. Null for a frame of 0 floats.
bool allocate_genout_frame(float** genout_frame, int frame_size);
bool release_genout_frame(float* genout_frame);

// The label column of the memory estimate: the exponential-attenuation programs print it two
// blanks narrower than the relaxation programs.
enum EstimateLabels { relaxation_estimate_labels, exponential_estimate_labels };

// Per GPU in turn: counts the receivers of outc (rows x, y, z in 3D, x, y in 2D) it keeps, prints
// its memory estimate (estimate_bytes[g] covers every other device allocation of the GPU; the
// receiver arrays are added here), and builds and uploads its receiver tables.
bool set_up_receivers(int** outc, int ncoordsout, const GridShape& grid, const SlabDecomposition& decomposition,
                      const std::uint64_t estimate_bytes[max_gpus], EstimateLabels labels,
                      ReceiverTables* receivers);

// The output step of time step t: samples level 1 of p on every GPU's output_stream, gathers the
// samples in genout_frame and hands the frame to the writer, marked last at t == nT - 1.
struct OutputStep {
    const SlabDecomposition* decomposition;
    const StreamSet* streams;
    const ReceiverTables* receivers;
    float* const* p;
    GridShape grid;
    int nT;
    float* genout_frame;
    int frame_size;
    FloatWriterContext* writer;
};

// output_step: a const OutputStep*; the form the shared time loop calls (OutputStepFunction).
bool run_receiver_output_step(const void* output_step, int t);

// Releases the GPU's receiver_values, receiver_index and device receiver_list; the current GPU
// must be gpu_id. The pinned host lists stay until the process ends.
bool release_receivers(int gpu_id, ReceiverTables* receivers);
