// Runs a test in a fresh directory under /tmp, where the programs' fixed input and output file
// names cannot meet another test's files, and writes small binary input files there.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// The created directory and the working directory before entering it, which leave_temp_directory
// changes back to before removing path.
struct TempDirectory {
    std::string path;
    std::string previous;
};

// Creates the directory from the pattern, records the current directory, then changes into the new
// one, so every relative file name the test uses afterwards lands there.
inline TempDirectory enter_temp_directory() {
    char pattern[] = "/tmp/velmora_test_XXXXXX";
    TempDirectory directory{mkdtemp(pattern), std::filesystem::current_path().string()};
    std::filesystem::current_path(directory.path);
    return directory;
}

// Changes back first, so the directory removed is no longer the current one; remove_all deletes
// whatever the test and the programs left inside.
inline void leave_temp_directory(const TempDirectory& directory) {
    std::filesystem::current_path(directory.previous);
    std::filesystem::remove_all(directory.path);
}

// Writes the raw bytes in this host's order with no header; a size of 0 still creates or truncates
// the file to zero bytes.
inline void write_bytes(const std::string& file_name, const void* bytes, std::size_t size) {
    std::FILE* file = std::fopen(file_name.c_str(), "wb");
    if (size > 0) {
        std::fwrite(bytes, 1, size, file);
    }
    std::fclose(file);
}

inline void write_ints(const std::string& file_name, const std::vector<int>& values) {
    write_bytes(file_name, values.data(), values.size() * sizeof(int));
}

inline void write_floats(const std::string& file_name, const std::vector<float>& values) {
    write_bytes(file_name, values.data(), values.size() * sizeof(float));
}

// Reads in 4096-byte chunks until fread returns 0; a file that cannot be opened gives an empty
// vector, as an empty file does.
inline std::vector<char> read_whole_file(const std::string& file_name) {
    std::vector<char> bytes;
    std::FILE* file = std::fopen(file_name.c_str(), "rb");
    if (file == nullptr) {
        return bytes;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(file);
    return bytes;
}
