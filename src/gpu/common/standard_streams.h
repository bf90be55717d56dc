// A program started with standard input, output or error closed (`prog >&-`, or by a batch
// launcher or daemon that starts jobs so) would give that descriptor to the first file it opens:
// "genout.dat" on descriptor 1 would then take every later printf between its frames.
#pragma once

// Opens each of descriptors 0, 1 and 2 that is closed on "/dev/null" (0 for reading, 1 and 2 for
// writing), so no input file and never "genout.dat" takes one; what the program prints to a
// closed stream is lost. False, with a message on standard error while that is open, when
// "/dev/null" cannot be opened. Called first thing in main, before any file is opened.
bool open_closed_standard_streams();
