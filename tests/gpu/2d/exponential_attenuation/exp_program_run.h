// Running velmora_2d_exponential_attenuation_multi_gpu on a case written by case_exp_2d.h, in a
// directory of its own that removes itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "case_exp_2d.h"
#include "test_support/run_program.h"

struct CaseDirectory {
    std::string path = make_temp_directory();
    ~CaseDirectory() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

inline std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::vector<float> read_floats(const std::string& path) {
    const std::string bytes = read_file(path);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

inline ProgramRun run_exp_2d(const CaseDirectory& directory, const std::vector<std::string>& environment) {
    return run_program(VELMORA_PROGRAM_2D_EXP, directory.path, environment);
}

// Writes the case and runs the program on `gpus` emulated GPUs.
inline ProgramRun write_and_run(const CaseDirectory& directory, const ExpCase2d& c, int gpus,
                                const std::vector<std::string>& environment = {}) {
    EXPECT_TRUE(write_exp_case_2d(c, directory.path));
    std::vector<std::string> all = environment;
    all.push_back("VELMORA_CPU_DEVICES=" + std::to_string(gpus));
    return run_exp_2d(directory, all);
}

inline void write_floats_to(const std::string& path, const std::vector<float>& values) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(values.data(), sizeof(float), values.size(), file);
    std::fclose(file);
}
