// A program's case as its tests use it: a directory that removes itself, written by
// velmora_write_case, the program run in it, its files read back and its console normalised.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "test_support/run_program.h"

// A case directory that removes itself.
struct CaseDirectory {
    std::string path = make_temp_directory();
    ~CaseDirectory() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

inline std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs velmora_write_case with `arguments` and the directory; a failure of the tool fails the test.
inline void write_case_files(const CaseDirectory& directory, const std::vector<std::string>& arguments) {
    const std::string write_case = std::string(VELMORA_BUILD_DIR) + "/velmora_write_case";
    std::vector<std::string> all = arguments;
    all.push_back(directory.path);
    const ProgramRun run = run_program(write_case, directory.path, {}, all);
    ASSERT_EQ(run.exit_status, 0) << run.err;
}

// Host name and memory figures change from machine to machine; everything else is fixed.
inline std::string normalised_console(const std::string& console) {
    std::string text = std::regex_replace(console, std::regex("\\| [^|\\n]+ \\| GPU"), "| HOST | GPU");
    return std::regex_replace(text, std::regex("[0-9]+\\.[0-9]{2}(?= GB| / )"), "N.NN");
}
