// A program's case as its tests use it: a directory that removes itself, written by
// velmora_write_case, the program run in it, its files read back and its console normalised.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

// A while_running callback that sends `signal_number` once the file at `path` holds at least
// `bytes` (the run is then in its time loop), or after a minute at the latest.
inline std::function<void(pid_t)> signal_once_file_reaches(const std::string& path, std::size_t bytes,
                                                           int signal_number) {
    return [path, bytes, signal_number](pid_t child) {
        for (int waited = 0; waited < 60000; waited += 5) {
            std::error_code error;
            if (std::filesystem::file_size(path, error) >= bytes && !error)
                break;
            usleep(5000);
        }
        kill(child, signal_number);
    };
}

// Each of `inputs` replaced by a FIFO, in a case written by `write_case`, is refused at once with
// its name, before "genout.dat" exists. A FIFO would block the run forever if it were opened: the
// child is killed after a minute, so that a program which opens it fails the test, not hangs it.
inline void expect_fifo_inputs_refused_at_once(const std::string& program,
                                               const std::function<void(const CaseDirectory&)>& write_case,
                                               const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        CaseDirectory directory;
        ASSERT_NO_FATAL_FAILURE(write_case(directory));
        std::remove(directory.file(input).c_str());
        ASSERT_EQ(mkfifo(directory.file(input).c_str(), 0600), 0);
        const ProgramRun run = run_program(program, directory.path, {}, {}, kill_after(60));
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_NE(run.err.find(input), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(" is not a regular file\n"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(directory.file("genout.dat")));
    }
}

// SIGINT and SIGTERM, each sent to `program` (on two emulated GPUs, in a case written by
// `write_case` with frames of `frame_bytes` and steps enough to outlast the wait) once three
// frames are out, end the run at a step boundary: the frames handed over are written whole, the
// step is named, and the process ends by that signal.
inline void expect_stop_signals_end_the_run_with_whole_frames(const std::string& program,
                                                              const std::function<void(const CaseDirectory&)>& write_case,
                                                              std::size_t frame_bytes) {
    const struct {
        int signal_number;
        int exit_status;
        const char* name;
    } cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaseDirectory directory;
        ASSERT_NO_FATAL_FAILURE(write_case(directory));
        const std::string genout = directory.file("genout.dat");
        const ProgramRun run = run_program(program, directory.path, {"VELMORA_CPU_DEVICES=2"}, {},
                                           signal_once_file_reaches(genout, 3 * frame_bytes, c.signal_number));
        EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
        EXPECT_EQ(run.end_signal, c.signal_number) << run.err;
        EXPECT_NE(run.err.find(std::string("\nStopped by ") + c.name + " before step "), std::string::npos) << run.err;
        const std::size_t size = read_file(genout).size();
        EXPECT_GE(size, 3 * frame_bytes);
        EXPECT_EQ(size % frame_bytes, 0u) << size;
    }
}

// Runs `program` as run_program does, under a limit on the size of every file it writes.
inline ProgramRun run_program_with_file_size_limit(rlim_t limit, const std::string& program,
                                                   const std::string& working_directory,
                                                   const std::vector<std::string>& environment) {
    struct rlimit previous;
    if (getrlimit(RLIMIT_FSIZE, &previous) != 0)
        return ProgramRun{-1, std::string(), "getrlimit failed"};
    struct rlimit limited = previous;
    limited.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &limited) != 0)
        return ProgramRun{-1, std::string(), "setrlimit failed"};
    const ProgramRun run = run_program(program, working_directory, environment);
    setrlimit(RLIMIT_FSIZE, &previous);
    return run;
}

// An unstable run (dT far above the stability limit): the warning comes before the first step,
// and the first frame holding a NaN or an infinity ends the run with exit status 1, the frames
// before it written whole and finite.
inline void expect_warned_and_stopped_at_first_non_finite_frame(const ProgramRun& run, const std::string& genout_path,
                                                                std::size_t frame_floats) {
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err.rfind("Warning: dT = ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(" is above the stability limit "), std::string::npos) << run.err;
    std::smatch step;
    ASSERT_TRUE(std::regex_search(run.err, step, std::regex("Error: the output frame of step ([0-9]+) holds")))
        << run.err;
    const std::size_t frames_before = std::stoul(step[1]);
    EXPECT_GT(frames_before, 0u);
    const std::string genout = read_file(genout_path);
    ASSERT_EQ(genout.size(), frames_before * frame_floats * sizeof(float));
    std::vector<float> values(genout.size() / sizeof(float));
    std::memcpy(values.data(), genout.data(), genout.size());
    for (float value : values)
        EXPECT_TRUE(std::isfinite(value));
    EXPECT_EQ(run.out.find("Done."), std::string::npos);
}
