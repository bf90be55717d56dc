// Reading a program's host tables: every table file is read in the program's order, and the
// files that a run needs but that are missing or short are collected, so that the run stops with
// every bad file named, not only the first. Each failure prints its reason on standard error.
// Once a stop signal has come no further table file is opened: the caller asks for the stop
// before it reports the files.
#pragma once

// More than enough room for the table files of any program.
constexpr int max_table_files = 32;

struct TableReadFailures {
    const char* file[max_table_files];
    int item_count[max_table_files];
    int count;
};

// "c.dat" and "d.dat" feed nothing, so a problem with them is only the reader's report.
enum TableUse { table_used, table_unused };

// A table of no items feeds nothing (a signal table with nTic 0): only the reader reports it.
void read_float_table(const char* file_name, float* block, int item_count, TableUse use, TableReadFailures* failures);

// A table of no items feeds nothing ("outc.dat" without receivers): only the reader reports it.
void read_int_table(const char* file_name, int* block, int item_count, TableReadFailures* failures);

// True when no file failed; otherwise names each one on standard error.
bool report_unread_tables(const TableReadFailures& failures);

// True when the host heap supplied the table; otherwise says which table did not fit.
bool table_allocated(const void* table, const char* name, long long elements);

// The host slice of a signal table: `count` floats from the heap, or, when there are none to be
// had, `failure_message` on standard error and false.
bool allocate_slice_host(float** slice, int count, const char* failure_message);
