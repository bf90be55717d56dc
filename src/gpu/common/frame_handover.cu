#include "gpu/common/frame_handover.h"

#include "gpu/common/frame_check.h"

bool hand_over_frame(const StreamSet& streams, int ngpu, FloatWriterContext* writer, const float* genout_frame,
                     std::uint64_t frame_size, int t, int nT) {
    // A frame the writer could not write ends the run: every later frame would be lost as well.
    if (!wait_for_role(streams.output_stream, ngpu) || !float_writer_healthy(writer) ||
        !check_frame_finite(genout_frame, static_cast<long long>(frame_size), t))
        return false;
    fill_float_buffer(writer, genout_frame, frame_size, t == nT - 1 ? 1 : 0);
    return wait_for_body_and_output(streams, ngpu);
}
