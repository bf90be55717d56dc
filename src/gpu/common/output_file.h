// The output file of every program, "genout.dat" in the working directory: the check that it can
// be written, made before any input is read, so that a run that could never write its frames
// stops at once instead of after reading every table and setting up every GPU; and the start of
// the writer thread on it.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "gpu/common/float_writer.h"

// Looks at the output file without opening, creating or truncating it: an existing file must be
// a regular file the process may write; a missing one needs a working directory the process may
// write into, and a link to a missing file a folder for its target that exists and that the
// process may write into. Otherwise prints the file name and the reason on standard error and
// returns false.
bool check_output_file();

// Starts the writer thread on the output file for frames of frame_size floats, unless a stop came
// during the set-up. An earlier file is left as it is until the writer takes the first frame.
bool start_output_writer(FloatWriterContext* writer, pthread_t* writer_thread, std::uint64_t frame_size);
