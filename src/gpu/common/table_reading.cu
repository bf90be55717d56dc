#include "gpu/common/table_reading.h"

#include <cstdio>
#include <cstdlib>

#include "gpu/common/binary_input.h"
#include "gpu/common/stop_signals.h"

namespace {

const char* const table_allocation_message = "Error: no host memory for the table of %s (%lld elements)\n";
const char* const table_unread_message = "Error: %s is missing or holds fewer than the %d items the run needs\n";

void add_failure(const char* file_name, int item_count, TableReadFailures* failures) {
    failures->file[failures->count] = file_name;
    failures->item_count[failures->count] = item_count;
    ++failures->count;
}

}  // namespace

// A stop that came while an earlier file was read is acted on before this one is opened: on
// inputs of many GB the files still to come would take tens of seconds.
void read_float_table(const char* file_name, float* block, int item_count, TableUse use, TableReadFailures* failures) {
    if (stop_pending())
        return;
    if (!import_float_data(file_name, block, item_count) && use == table_used && item_count > 0)
        add_failure(file_name, item_count, failures);
}

void read_int_table(const char* file_name, int* block, int item_count, TableReadFailures* failures) {
    if (stop_pending())
        return;
    if (!import_int_data(file_name, block, item_count) && item_count > 0)
        add_failure(file_name, item_count, failures);
}

bool report_unread_tables(const TableReadFailures& failures) {
    if (failures.count == 0)
        return true;
    std::fflush(stdout);
    for (int i = 0; i < failures.count; ++i)
        std::fprintf(stderr, table_unread_message, failures.file[i], failures.item_count[i]);
    return false;
}

bool table_allocated(const void* table, const char* name, long long elements) {
    if (table != nullptr)
        return true;
    std::fflush(stdout);
    std::fprintf(stderr, table_allocation_message, name, elements);
    return false;
}

bool allocate_slice_host(float** slice, int count, const char* failure_message) {
    *slice = static_cast<float*>(std::malloc(sizeof(float) * count));
    if (*slice != nullptr)
        return true;
    std::fflush(stdout);
    std::fprintf(stderr, "%s", failure_message);
    return false;
}
