// Host side of the source phase of a time step: which kernel runs over which X range of a GPU
// on which stream, kind by kind, for the 2D and the 3D programs.
#pragma once

#include "gpu/common/grid_shape.h"
#include "gpu/common/slab_decomposition.h"
#include "gpu/common/stream_set.h"

enum SourceAction { source_setting, source_additive, source_zeroing };

// One source kind of a program: its kernel family, its field and its lists on every GPU.
struct SourceKind {
    SourceAction action;
    bool query_last_error;     // print a pending launch error after every launch of this kind
    int count;                 // listed points; the kind is skipped when 0
    float* field[max_gpus];    // two-level state array the kind writes at level 0
    int* coords[max_gpus];     // (x, y, z) per point in 3D, (x, y) in 2D, x global
    float* signal[max_gpus];   // [count][nTic], or one column with the host slice; null for zeroing
    float** host_signal;       // host [count][nTic], read for the slice
    float* slice_host;         // this step's column, only with the host-held signals
};

// What every launch of the source phase shares.
struct SourceStep {
    const SlabDecomposition* decomposition;
    const StreamSet* streams;
    GridShape grid;
    int nTic;
    bool icmat_memory_saving;
};

// Copies column t of the kind's host signal into its host slice.
void fill_source_slice(const SourceKind& kind, int t);

// Applies one kind to GPU gpu_id (the current GPU) at step t: the slice upload when the signals
// stay on the host, then the halo regions and ghost planes on halo_stream, then the body on
// body_stream. Gated by t < nTic for the signal kinds.
bool inject_source_kind(const SourceKind& kind, const SourceStep& step, int gpu_id, int t);

// The whole source phase of step t: with the host-held signals this step's columns, then every
// GPU in turn, kind by kind in table order, and finally a wait for the body_stream and the
// halo_stream of every GPU, so no update reads level 0 before every source is in.
bool run_source_phase(const SourceKind* kinds, int kind_count, const SourceStep& step, int t);
