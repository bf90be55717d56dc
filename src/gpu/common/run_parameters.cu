#include "gpu/common/run_parameters.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/common/binary_input.h"
#include "gpu/common/cuda_platform.h"
#include "gpu/common/size_product.h"
#include "gpu/common/slab_decomposition.h"
#include "gpu/common/stop_signals.h"

namespace {

const char* const int_echo_format = "%s=%d\n";
const char* const float_echo_format = "%s=%e\n";
const char* const parameter_missing_message =
    "Error: parameter file \"%s\" is missing and %s has no default value\n";
const char* const parameter_short_message =
    "Error: parameter file \"%s\" exists but holds no 4-byte value for %s\n";
const char* const parameter_unreadable_message =
    "Error: parameter file \"%s\" exists but cannot be opened, so %s has no value\n";
const char* const parameter_not_regular_message = "Error: parameter file \"%s\" is not a regular file\n";

const char* const memory_saving_variable = "ICMAT_MEMORY_SAVING";
const char* const memory_saving_notice =
    "ICMAT_MEMORY_SAVING enabled: icmat stays on CPU, slice transferred per step\n";

const char* const gpu_count_message = "Number of GPUs: %d\n";
const char* const gpu_query_failed_message = "Error: the CUDA device count could not be queried (%s); 1 to %d GPUs are needed\n";
const char* const no_gpu_message = "Error: no GPU found; 1 to %d GPUs are needed\n";
const char* const too_many_gpus_message =
    "Error: %d GPUs are visible but at most %d are supported; restrict the visible devices, "
    "e.g. CUDA_VISIBLE_DEVICES=0,1,2,3,4,5,6,7\n";

const char* const below_minimum_message = "Error: %s is %lld but must be at least %lld\n";
const char* const too_many_elements_message =
    "Error: %s would hold %lld elements; a table must hold fewer than 2^31 (2147483648)\n";
const char* const dmap_column_3d_message =
    "Error: %s cell (%d, %d, %d) holds %d, which is not a dmap column in 0 .. %d\n";
const char* const dmap_column_2d_message =
    "Error: %s cell (%d, %d) holds %d, which is not a dmap column in 0 .. %d\n";

const char* const overflowing_elements_message =
    "Error: %s would hold more than 2^63 elements; a table must hold fewer than 2^31 (2147483648)\n";

const long long table_element_limit = 1LL << 31;
const int file_name_capacity = 256;

bool read_one_parameter(const ParameterEntry& entry) {
    char file_name[file_name_capacity];
    std::snprintf(file_name, sizeof file_name, "%s.dat", entry.stem);
    if (entry.default_value != nullptr) {
        std::memcpy(entry.destination, entry.default_value, 4);
    } else {
        // A value must stand even when the read fails, so the echo shows something defined.
        std::memset(entry.destination, 0, 4);
    }
    // The probe looks at the path without opening it: opening a FIFO would block the run.
    long long bytes = 0;
    const bool exists = input_path_kind(file_name, &bytes) != path_missing;
    InputReadStatus status = input_missing;
    if (entry.presence == read_always || exists) {
        status = read_input_items(file_name, entry.destination, 1);
    }
    if (entry.type == parameter_int32) {
        std::printf(int_echo_format, entry.stem, *static_cast<const int*>(entry.destination));
    } else {
        std::printf(float_echo_format, entry.stem, static_cast<double>(*static_cast<const float*>(entry.destination)));
    }
    if (status == input_read_whole || (!exists && entry.default_value != nullptr)) {
        return true;
    }
    // Told right under its echo line; the remaining parameters are still read and echoed. A file
    // that is there but cannot supply the value is an error even where a default exists: the
    // default would silently replace what the user meant (an empty "ncoords.dat" would drop
    // every pressure source).
    std::fflush(stdout);
    if (!exists) {
        std::fprintf(stderr, parameter_missing_message, file_name, entry.stem);
    } else if (status == input_missing) {
        std::fprintf(stderr, parameter_unreadable_message, file_name, entry.stem);
    } else if (status == input_not_regular) {
        std::fprintf(stderr, parameter_not_regular_message, file_name);
    } else {
        std::fprintf(stderr, parameter_short_message, file_name, entry.stem);
    }
    return false;
}

}  // namespace

bool read_parameters(const ParameterEntry* entries, int entry_count) {
    bool all_read = true;
    for (int i = 0; i < entry_count; ++i) {
        if (stop_requested_during(phase_reading_inputs))
            return false;
        const bool read = read_one_parameter(entries[i]);
        all_read = all_read && read;
    }
    return all_read;
}

void settle_signal_length(int nT, int* nTic) {
    if (nT <= 0 && *nTic < 0) {
        *nTic = 0;
    }
}

bool icmat_memory_saving_from_environment() {
    const char* value = std::getenv(memory_saving_variable);
    if (value == nullptr || value[0] == '\0') {
        return false;
    }
    // The integer is taken as a 32-bit int, so 4294967296 counts as 0.
    const long parsed = std::strtol(value, nullptr, 10);
    const bool on = static_cast<std::uint32_t>(parsed) != 0 || std::strcmp(value, "yes") == 0 ||
                    std::strcmp(value, "YES") == 0;
    if (on) {
        std::fprintf(stderr, "%s", memory_saving_notice);
        std::fflush(stderr);
    }
    return on;
}

bool count_gpus(int* ngpu) {
    int count = 0;
    const cudaError_t status = cudaGetDeviceCount(&count);
    if (status != cudaSuccess) {
        *ngpu = 0;
        std::fflush(stdout);
        std::fprintf(stderr, gpu_query_failed_message, cudaGetErrorString(status), max_gpus);
        return false;
    }
    *ngpu = count;
    std::printf(gpu_count_message, count);
    if (count < 1) {
        std::fflush(stdout);
        std::fprintf(stderr, no_gpu_message, max_gpus);
        return false;
    }
    if (count > max_gpus) {
        std::fflush(stdout);
        std::fprintf(stderr, too_many_gpus_message, count, max_gpus);
        return false;
    }
    return true;
}

bool split_grid_over_gpus(int nX, long long plane_cells, int* ngpu, bool* icmat_memory_saving,
                          SlabDecomposition* decomposition) {
    if (!count_gpus(ngpu))
        return false;
    *icmat_memory_saving = icmat_memory_saving_from_environment();
    if (!check_decomposition_fits(nX, *ngpu, plane_cells))
        return false;
    compute_slab_decomposition(nX, *ngpu, decomposition);
    return !stop_requested_during(phase_reading_inputs);
}

bool check_minimums(const MinimumCheck* checks, int check_count) {
    bool all_pass = true;
    for (int i = 0; i < check_count; ++i) {
        if (checks[i].value < checks[i].minimum) {
            if (all_pass) {
                std::fflush(stdout);
            }
            std::fprintf(stderr, below_minimum_message, checks[i].name, checks[i].value, checks[i].minimum);
            all_pass = false;
        }
    }
    return all_pass;
}

bool check_element_counts(const ElementCountCheck* checks, int check_count) {
    bool all_pass = true;
    for (int i = 0; i < check_count; ++i) {
        if (checks[i].elements >= table_element_limit) {
            if (all_pass) {
                std::fflush(stdout);
            }
            if (checks[i].elements == size_overflow) {
                std::fprintf(stderr, overflowing_elements_message, checks[i].table);
            } else {
                std::fprintf(stderr, too_many_elements_message, checks[i].table, checks[i].elements);
            }
            all_pass = false;
        }
    }
    return all_pass;
}

bool check_dmap_columns(const char* file_name, const int* cells, int dimensions, int nX, int nY, int nZ, int ndmap) {
    const long long depth = dimensions == 3 ? nZ : 1;
    const long long cell_count = size_product(nX, nY, depth);
    for (long long cell = 0; cell < cell_count; ++cell) {
        const int column = cells[cell];
        if (column >= 0 && column < ndmap) {
            continue;
        }
        const int x = static_cast<int>(cell / (static_cast<long long>(nY) * depth));
        const int y = static_cast<int>((cell / depth) % nY);
        const int z = static_cast<int>(cell % depth);
        std::fflush(stdout);
        if (dimensions == 3) {
            std::fprintf(stderr, dmap_column_3d_message, file_name, x, y, z, column, ndmap - 1);
        } else {
            std::fprintf(stderr, dmap_column_2d_message, file_name, x, y, column, ndmap - 1);
        }
        return false;
    }
    return true;
}
