// A run whose time step lies beyond the stability limit runs on for hours writing NaN. The first
// output frame that holds a NaN or an infinite value ends it instead: that frame is not handed
// over, the frames before it are written, and the message names the step.
#pragma once

// True when all `count` floats of the frame of step t are finite; otherwise prints the step and
// the first bad position on standard error.
bool check_frame_finite(const float* frame, long long count, int t);
