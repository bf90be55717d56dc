// The output file of every program, and the check that it can be written, made before any input
// is read: a run that could never write its frames stops at once instead of after reading every
// table and setting up every GPU.
#pragma once

// "genout.dat", in the working directory.
extern const char* const output_file_name;

// Looks at `file_name` (a name in the working directory) without opening, creating or truncating
// it: an existing file must be a regular file the process may write; a missing one needs a
// working directory the process may write into. Otherwise prints the file name and the reason on
// standard error and returns false.
bool check_output_file(const char* file_name);
