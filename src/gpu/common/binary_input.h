// Headerless binary input files and the host grid tables they are read into.
//
// An input file is a run of 4-byte little-endian items (int32 or float32, as the reading call
// decides); the caller fixes the item count, never the file. Host grid tables are row-pointer
// tables over one contiguous block, so a whole table, or any run of its X planes onward, is one
// block for a read or an upload:
//   two-level   (rows x cols):   element (r, c)    at block[r * cols + c], table[r] = block + r * cols
//   three-level (nx x ny x nz):  element (i, j, k) at block[(i * ny + j) * nz + k], X slowest,
//                                table[i][j] = block + (i * ny + j) * nz, table[0][0] = block
// Tables are not zero-filled and live until the process ends. A table with no elements still
// offers a row 0 (and a plane 0 with its row 0) that a read of 0 items may name.
#pragma once

// How one read ended. A path that exists but is not a regular file (a directory, a FIFO, a
// device) is never opened: a FIFO would block the run until something writes to it.
enum InputReadStatus { input_read_whole, input_missing, input_short, input_not_regular };

// Prints the reader's messages on standard output and reads `count` 4-byte items; the items
// after a short read keep what the destination held.
InputReadStatus read_input_items(const char* file_name, void* destination, int count);

// True when the file was opened and all `count` items were read.
bool import_float_data(const char* file_name, float* destination, int count);
bool import_int_data(const char* file_name, int* destination, int count);

// What stands at `file_name` without opening it: missing, a regular file of *bytes bytes, or
// something else.
enum InputPathKind { path_missing, path_regular, path_not_regular };
InputPathKind input_path_kind(const char* file_name, long long* bytes);

// Null when the host heap cannot supply the table; sizes below 0 count as 0.
float** allocate_f_2d(int rows, int cols);
int** allocate_i_2d(int rows, int cols);
float*** allocate_f_3d(int nx, int ny, int nz);
int*** allocate_i_3d(int nx, int ny, int nz);
