// The end of an output step, the same for receiver and sparse frames: once every GPU has queued
// the download of its block into genout_frame, the frame goes to the writer.
#pragma once

#include <cstdint>

#include "gpu/common/float_writer.h"
#include "gpu/common/stream_set.h"

// Waits for every GPU's output_stream, so all blocks are in the frame; stops the run (false) when
// the writer has failed or the frame holds a non-finite value; hands the frame to the writer,
// marked last at t == nT - 1; then waits for every body_stream and output_stream. False after a
// failure (message printed).
bool hand_over_frame(const StreamSet& streams, int ngpu, FloatWriterContext* writer, const float* genout_frame,
                     std::uint64_t frame_size, int t, int nT);
