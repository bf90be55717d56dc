// A case directory for whole-program tests: made fresh under /tmp, filled by velmora_write_case,
// removed with the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support/run_program.h"

inline const std::string& case_writer_tool() {
    static const std::string tool = std::string(VELMORA_BUILD_DIR) + "/velmora_write_case";
    return tool;
}

inline std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct CaseDirectory {
    std::string path = make_temp_directory();
    ~CaseDirectory() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Runs velmora_write_case with `arguments` and the directory; a failure ends the test.
inline void write_case_files(const CaseDirectory& directory, const std::vector<std::string>& arguments) {
    std::vector<std::string> all = arguments;
    all.push_back(directory.path);
    const ProgramRun run = run_program(case_writer_tool(), directory.path, {}, all);
    ASSERT_EQ(run.exit_status, 0) << run.err;
}
