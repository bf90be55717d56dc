// Scalar run parameters and the checks every program makes on its inputs before any GPU work.
//
// Each program describes its parameters as a table of ParameterEntry in reading order; the
// shared routine reads "<stem>.dat" for each, echoes "<stem>=<value>" right after the read and
// stops the run (returns false) when a parameter without a default could not be read. Every
// check prints its reason on standard error, starting with "Error: ", and returns false; the
// caller then ends the run with exit status 1.
#pragma once

enum ParameterType { parameter_int32, parameter_float32 };

// read_always: the reader is called even when the file is missing, so a missing file is
// reported. read_if_present: the file is probed first and skipped silently when absent.
enum ParameterPresence { read_always, read_if_present };

struct ParameterEntry {
    const char* stem;
    ParameterType type;
    ParameterPresence presence;
    void* destination;  // int* or float*, as `type` says
    // Null: no default, and a missing or short file stops the run. Otherwise 4 bytes of the
    // parameter's type copied into `destination` right before its read: a constant, or an
    // earlier parameter of the same table (nTic defaults to the nT just read).
    const void* default_value;
};

// Reads and echoes the parameters in order. False when one could not be read (the others are
// still read and echoed), or when a stop came: that is acted on before the next file is opened.
bool read_parameters(const ParameterEntry* entries, int entry_count);

// A run of nT <= 0 steps uses no signal sample: a signal length that defaulted to such an nT
// becomes 0, so the run sets up, writes an empty output and ends normally. Called after the
// parameters are read and echoed.
void settle_signal_length(int nT, int* nTic);

// On when the variable is set, not empty, and begins with a decimal integer whose 32-bit value
// is not 0, or equals "yes" or "YES". Prints the notice on standard error when on.
bool icmat_memory_saving_from_environment();

// Stores the device count in *ngpu and prints "Number of GPUs: %d\n"; false when the query
// fails or the count is outside 1 .. 8.
bool count_gpus(int* ngpu);

struct SlabDecomposition;

// What every program does between reading its parameters and its tables: counts the GPUs, reads
// ICMAT_MEMORY_SAVING, checks that the grid (nX planes of plane_cells cells) fits the GPU count
// and computes the X decomposition. False when one of these fails, or when a stop came while the
// parameters were read: the tables take most of the reading time, so the run ends before them.
bool split_grid_over_gpus(int nX, long long plane_cells, int* ngpu, bool* icmat_memory_saving,
                          SlabDecomposition* decomposition);

// A named value and the smallest it may be: grid sizes at least 1, counts at least 0, modT at
// least 1. Every failing entry is reported.
struct MinimumCheck {
    const char* name;
    long long value;
    long long minimum;
};
bool check_minimums(const MinimumCheck* checks, int check_count);

// A table and its element count, formed by the caller with size_product (size_overflow when
// even 64 bits do not hold it); sizes are int32 throughout
// the programs, so every table must hold fewer than 2^31 elements. Every failing entry is
// reported.
struct ElementCountCheck {
    const char* table;
    long long elements;
};
bool check_element_counts(const ElementCountCheck* checks, int check_count);

// Every cell of a per-cell dmap column map must name a column in 0 .. ndmap - 1. The map holds
// nX x nY cells (dimensions 2, nZ unused) or nX x nY x nZ cells (dimensions 3), X slowest.
// Reports the first offending cell of the file.
bool check_dmap_columns(const char* file_name, const int* cells, int dimensions, int nX, int nY, int nZ, int ndmap);
