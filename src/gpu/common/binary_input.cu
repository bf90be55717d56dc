#include "gpu/common/binary_input.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>

#include "gpu/common/size_product.h"

namespace {

const char* const reading_message = "Reading data from file %s (size: %d bytes)...\n";
// The dot after the newline and the missing newline after the short-read message are part of
// the console format that users' log parsers know; keep them byte for byte.
const char* const open_error_message = "Error: Could not open file: %s\n.";
const char* const short_read_message = "Error: Only read %d of %d data elements.";
const char* const closing_message = "Closing file %s...\n";
const char* const not_regular_message = "Error: %s is not a regular file\n";

}  // namespace

InputPathKind input_path_kind(const char* file_name, long long* bytes) {
    struct stat status;
    *bytes = 0;
    if (stat(file_name, &status) != 0) {
        return path_missing;
    }
    if (!S_ISREG(status.st_mode)) {
        return path_not_regular;
    }
    *bytes = static_cast<long long>(status.st_size);
    return path_regular;
}

InputReadStatus read_input_items(const char* file_name, void* destination, int count) {
    // The size is shown as the 32-bit product, wrapping like the int it is printed as.
    const int size_in_bytes = static_cast<int>(static_cast<unsigned int>(count) * 4u);
    std::printf(reading_message, file_name, size_in_bytes);
    long long bytes = 0;
    if (input_path_kind(file_name, &bytes) == path_not_regular) {
        std::printf(not_regular_message, file_name);
        return input_not_regular;
    }
    std::FILE* file = std::fopen(file_name, "r");
    if (file == nullptr) {
        std::printf(open_error_message, file_name);
        return input_missing;
    }
    const std::size_t requested = count > 0 ? static_cast<std::size_t>(count) : 0;
    const std::size_t items_read = requested > 0 ? std::fread(destination, 4, requested, file) : 0;
    const bool complete = static_cast<long long>(items_read) == count;
    if (!complete) {
        std::printf(short_read_message, static_cast<int>(items_read), count);
    }
    std::fclose(file);
    std::printf(closing_message, file_name);
    return complete ? input_read_whole : input_short;
}

namespace {

// Bytes for n elements of element_size, at least one element; 0 (an allocation that fails) when
// the count does not fit the address space.
std::size_t block_bytes(long long n, std::size_t element_size) {
    const long long elements = n > 0 ? n : 1;
    if (static_cast<unsigned long long>(elements) > SIZE_MAX / element_size) {
        return 0;
    }
    return static_cast<std::size_t>(elements) * element_size;
}

void* allocate_block(long long n, std::size_t element_size) {
    const std::size_t bytes = block_bytes(n, element_size);
    return bytes > 0 ? std::malloc(bytes) : nullptr;
}

long long not_negative(int n) {
    return n > 0 ? n : 0;
}

template <typename T>
T** allocate_2d(int rows, int cols) {
    const long long row_count = not_negative(rows);
    const long long col_count = not_negative(cols);
    T** table = static_cast<T**>(allocate_block(row_count, sizeof(T*)));
    T* block = static_cast<T*>(allocate_block(size_product(row_count, col_count), sizeof(T)));
    if (table == nullptr || block == nullptr) {
        std::free(table);
        std::free(block);
        return nullptr;
    }
    table[0] = block;
    for (long long r = 1; r < row_count; ++r) {
        table[r] = table[r - 1] + col_count;
    }
    return table;
}

template <typename T>
T*** allocate_3d(int nx, int ny, int nz) {
    const long long plane_count = not_negative(nx);
    const long long row_count = not_negative(ny);
    const long long cell_count = not_negative(nz);
    T*** planes = static_cast<T***>(allocate_block(plane_count, sizeof(T**)));
    T** rows = static_cast<T**>(allocate_block(size_product(plane_count, row_count), sizeof(T*)));
    T* block = static_cast<T*>(allocate_block(size_product(plane_count, row_count, cell_count), sizeof(T)));
    if (planes == nullptr || rows == nullptr || block == nullptr) {
        std::free(planes);
        std::free(rows);
        std::free(block);
        return nullptr;
    }
    planes[0] = rows;
    rows[0] = block;
    for (long long i = 0; i < plane_count; ++i) {
        planes[i] = rows + i * row_count;
        if (row_count > 0) {
            planes[i][0] = block + i * row_count * cell_count;
        }
        for (long long j = 1; j < row_count; ++j) {
            planes[i][j] = planes[i][j - 1] + cell_count;
        }
    }
    return planes;
}

}  // namespace

bool import_float_data(const char* file_name, float* destination, int count) {
    return read_input_items(file_name, destination, count) == input_read_whole;
}

bool import_int_data(const char* file_name, int* destination, int count) {
    return read_input_items(file_name, destination, count) == input_read_whole;
}

float** allocate_f_2d(int rows, int cols) {
    return allocate_2d<float>(rows, cols);
}

int** allocate_i_2d(int rows, int cols) {
    return allocate_2d<int>(rows, cols);
}

float*** allocate_f_3d(int nx, int ny, int nz) {
    return allocate_3d<float>(nx, ny, nz);
}

int*** allocate_i_3d(int nx, int ny, int nz) {
    return allocate_3d<int>(nx, ny, nz);
}
