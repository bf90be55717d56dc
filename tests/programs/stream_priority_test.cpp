// Each program creates five streams per GPU in role order (body, halo, two exchange streams,
// output): the body at the least priority, the halo and exchange work at the greatest, and the
// output stream where the program puts its output work. The 3D exponential program's output
// runs at the least priority, behind the halo updates (README); the other three at the greatest.
// The stand-in reports every stream it creates, so a whole run shows the priorities it chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "test_support/program_case.h"
#include "test_support/run_program.h"

namespace {

constexpr int least_priority = 0;
constexpr int greatest_priority = -5;

struct ProgramStreams {
    const char* name;
    const char* path;
    std::vector<std::string> case_options;  // velmora_write_case options of a small case
    int output_priority;
};

void PrintTo(const ProgramStreams& p, std::ostream* out) { *out << p.name; }

const ProgramStreams programs[] = {
    {"Relaxation3d", VELMORA_PROGRAM_3D_RELAX, {"--nz", "18", "--receiver", "20,9,9"}, greatest_priority},
    {"Relaxation2d", VELMORA_PROGRAM_2D_RELAX, {"--2d", "--receiver", "20,9"}, greatest_priority},
    {"Exponential3d", VELMORA_PROGRAM_3D_EXP, {"--exponential", "--nz", "18", "--receiver", "20,9,9"},
     least_priority},
    {"Exponential2d", VELMORA_PROGRAM_2D_EXP, {"--2d", "--exponential", "--receiver", "20,9"}, greatest_priority},
};

class StreamPriority : public ::testing::TestWithParam<ProgramStreams> {};

TEST_P(StreamPriority, OutputStreamRunsAtThePriorityTheProgramDocuments) {
    const ProgramStreams& p = GetParam();
    CaseDirectory directory;
    std::vector<std::string> arguments = {"--nx", "34", "--ny", "18", "--nt", "2"};
    arguments.insert(arguments.end(), p.case_options.begin(), p.case_options.end());
    const bool three_d = p.case_options.end() != std::find(p.case_options.begin(), p.case_options.end(), "--nz");
    arguments.insert(arguments.end(), {"--additive-source", three_d ? "17,9,9" : "17,9"});
    ASSERT_NO_FATAL_FAILURE(write_case_files(directory, arguments));
    const ProgramRun run = run_program(p.path, directory.path, {"VELMORA_CPU_DEVICES=2", "VELMORA_CPU_TRACE_STREAMS=1"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::vector<int> priorities[2];
    const std::regex line("velmora CPU backend: stream created on device ([0-9]+) at priority (-?[0-9]+)\n");
    for (std::sregex_iterator m(run.err.begin(), run.err.end(), line), end; m != end; ++m) {
        const int device = std::stoi((*m)[1]);
        ASSERT_LT(device, 2);
        priorities[device].push_back(std::stoi((*m)[2]));
    }
    const std::vector<int> expected = {least_priority, greatest_priority, greatest_priority, greatest_priority,
                                       p.output_priority};
    for (int device = 0; device < 2; ++device) {
        SCOPED_TRACE("device " + std::to_string(device));
        EXPECT_EQ(priorities[device], expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, StreamPriority, ::testing::ValuesIn(programs),
                         [](const ::testing::TestParamInfo<ProgramStreams>& info) { return info.param.name; });

}  // namespace
