// A program's case as its tests use it: a directory that removes itself, written by
// velmora_write_case, the program run in it, its files read back and its console normalised.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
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

// The invariance every program keeps: `program` run in the case directory on one emulated GPU
// writes `frames` frames of `frame_floats` finite floats, more than `min_non_zero` of them not 0
// (the case carries waves to the receivers); then on 1, 2, 3 and 8 GPUs, with the signals on the
// GPUs or the host, with immediate or deferred streams and blocks in shuffled order, it writes
// the same bytes. With peer_access_optional (the programs that go on without peer access) it also
// runs with pairs of GPUs that cannot access each other: the halo copies must move the same data.
enum PeerAccessInCheck { peer_access_everywhere, peer_access_optional };

inline void expect_genout_independent_of_gpus_and_order(const std::string& program, const CaseDirectory& directory,
                                                        std::size_t frames, std::size_t frame_floats,
                                                        int min_non_zero,
                                                        PeerAccessInCheck peer_access = peer_access_everywhere) {
    const ProgramRun reference = run_program(program, directory.path, {"VELMORA_CPU_DEVICES=1"});
    ASSERT_EQ(reference.exit_status, 0) << reference.out << reference.err;
    const std::string expected = read_file(directory.file("genout.dat"));
    ASSERT_EQ(expected.size(), frames * frame_floats * sizeof(float));
    std::vector<float> values(expected.size() / sizeof(float));
    std::memcpy(values.data(), expected.data(), expected.size());
    int non_zero = 0;
    for (float value : values) {
        ASSERT_TRUE(std::isfinite(value));
        non_zero += value != 0.0f ? 1 : 0;
    }
    EXPECT_GT(non_zero, min_non_zero) << "the case must actually carry waves to the receivers";

    struct Configuration {
        const char* name;
        int gpus;
        bool memory_saving;
        bool deferred;
        const char* no_peer;  // directed pairs without peer access
    };
    const Configuration configurations[] = {
        {"1 GPU, signals on host, deferred", 1, true, true, ""},
        {"2 GPUs", 2, false, false, ""},
        {"2 GPUs, deferred", 2, false, true, ""},
        {"2 GPUs, signals on host", 2, true, false, ""},
        {"3 GPUs", 3, false, false, ""},
        {"3 GPUs, signals on host, deferred", 3, true, true, ""},
        {"8 GPUs", 8, false, false, ""},
        {"8 GPUs, deferred", 8, false, true, ""},
        {"8 GPUs, signals on host, deferred", 8, true, true, ""},
        {"2 GPUs, deferred, no peer access", 2, false, true, "0:1,1:0"},
        {"3 GPUs, signals on host, deferred, no peer access between neighbours", 3, true, true, "0:1,2:1"},
        {"8 GPUs, deferred, no peer access at all", 8, false, true,
         "0:1,1:0,1:2,2:1,2:3,3:2,3:4,4:3,4:5,5:4,5:6,6:5,6:7,7:6,0:7,7:0"},
    };
    for (const Configuration& c : configurations) {
        if (c.no_peer[0] != '\0' && peer_access != peer_access_optional)
            continue;
        SCOPED_TRACE(c.name);
        std::remove(directory.file("genout.dat").c_str());
        const ProgramRun run = run_program(
            program, directory.path,
            {"VELMORA_CPU_DEVICES=" + std::to_string(c.gpus),
             std::string("ICMAT_MEMORY_SAVING=") + (c.memory_saving ? "1" : "0"),
             std::string("VELMORA_CPU_STREAMS=") + (c.deferred ? "deferred" : "immediate"),
             "VELMORA_CPU_SHUFFLE_BLOCKS=1", std::string("VELMORA_CPU_NO_PEER=") + c.no_peer});
        ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_EQ(run.out.find("CUDA error"), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find("peer"), std::string::npos) << run.err;
        EXPECT_TRUE(read_file(directory.file("genout.dat")) == expected);
    }
}
