// The whole 2D program, run as users run it: an input directory written by velmora_write_case
// --2d, the program started in it, "genout.dat" and the console checked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/program_case.h"
#include "test_support/run_program.h"

namespace {

const std::string program = VELMORA_PROGRAM_2D_RELAX;

ProgramRun run_velmora(const CaseDirectory& directory, const std::vector<std::string>& environment) {
    return run_program(program, directory.path, environment);
}

std::string int_bytes(std::int32_t value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Every source kind, with points in the ghost and halo planes next to the GPU boundaries of 2, 3
// and 8 GPUs (boundaries at x = 66; 44, 88; 17, 34, 51, 67, 83, 99, 115) and in the 8 outermost
// planes, coincident points of one kind on one cell, relaxation maps, two stencil columns and a
// cross term, a layered medium. nX = 131 leaves the bodies of the last five of 8 GPUs without
// planes. The pulse peaks within the 9 signal steps, so every source kind changes the output.
const std::vector<std::string> every_source_kind = {
    "--2d", "--nx", "131", "--ny", "24", "--nt", "12", "--modt", "2", "--ntic", "9",
    "--relaxation", "--two-stencils", "--cross", "0.02", "--layer", "70:1700:1100", "--beta", "3.5",
    "--amplitude", "2e4", "--frequency", "1.5e6",
    "--pressure-source", "60,12", "--pressure-source", "66,13", "--pressure-source", "43,10",
    "--pressure-source", "3,12", "--pressure-source", "98,11", "--pressure-source", "66,13",
    "--additive-source", "65,12", "--additive-source", "45,13", "--additive-source", "88,12",
    "--additive-source", "128,12", "--additive-source", "17,14", "--additive-source", "34,11",
    "--additive-source", "65,12", "--additive-source", "83,10", "--pressure-source", "116,11",
    "--zero-point", "67,13", "--zero-point", "51,12", "--zero-point", "87,11", "--zero-point", "5,12",
    "--zero-point", "115,12",
    "--receiver-line", "2,12:3,0:43", "--receiver", "66,14", "--receiver", "88,3", "--receiver", "100,23"};

TEST(Program2dTest, GenoutIsBitIdenticalForEveryGpuCountSignalPlacementAndStreamOrder) {
    CaseDirectory directory;
    ASSERT_NO_FATAL_FAILURE(write_case_files(directory, every_source_kind));
    expect_genout_independent_of_gpus_and_order(program, directory, 6, 43 + 3, 40);
}

TEST(Program2dTest, FrameCountFollowsStepsAndOutputIntervalAndNoReceiverGivesAnEmptyFile) {
    struct Case {
        int nT;
        int modT;
        int receivers;
        std::size_t frames;
    };
    const Case cases[] = {{0, 1, 2, 0}, {1, 1, 2, 1}, {5, 2, 2, 3}, {7, 3, 2, 3}, {4, 1, 0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("nT=" + std::to_string(c.nT) + " modT=" + std::to_string(c.modT) +
                     " receivers=" + std::to_string(c.receivers));
        CaseDirectory directory;
        std::vector<std::string> arguments = {"--2d", "--nx", "34", "--ny", "18", "--nt", std::to_string(c.nT),
                                              "--modt", std::to_string(c.modT), "--additive-source", "17,9"};
        if (c.receivers > 0) {
            arguments.insert(arguments.end(), {"--receiver", "20,9", "--receiver", "12,9"});
        }
        write_case_files(directory, arguments);
        const ProgramRun run = run_velmora(directory, {"VELMORA_CPU_DEVICES=2"});
        ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_EQ(read_file(directory.file("genout.dat")).size(), c.frames * c.receivers * sizeof(float));
        EXPECT_EQ(run.out.substr(run.out.size() - 7), "\nDone.\n");
    }
}

TEST(Program2dTest, ConsoleTranscriptOfATwoGpuRun) {
    CaseDirectory directory;
    write_case_files(directory, {"--2d", "--nx", "36", "--ny", "18", "--nt", "3", "--modt", "1", "--dx", "0.5e-3",
                                 "--pressure-source", "12,9", "--zero-point", "27,9", "--receiver", "20,9",
                                 "--receiver", "10,9", "--receiver", "30,9"});
    // The last receiver moved to y = -1: kept by GPU 1, it reads 0. A "nZ.dat" left over from a
    // 3D case is not read.
    std::string outc = read_file(directory.file("outc.dat"));
    outc.replace(20, 4, int_bytes(-1));
    write_file(directory.file("outc.dat"), outc);
    write_file(directory.file("nZ.dat"), int_bytes(-5));
    const ProgramRun run = run_velmora(directory, {"VELMORA_CPU_DEVICES=2"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err,
              "Warning: outc.dat row 2 holds (30, -1), outside the grid: such a receiver reads 0 in every frame, in a "
              "column at the end of the frame when x lies outside [0, 36) or y >= 18, in its own column when y is "
              "negative (1 row(s) of the file lie there)\n");
    const std::string golden = read_file(std::string(VELMORA_TEST_DATA_DIR) + "/two_gpu_run.txt");
    EXPECT_EQ(normalised_console(run.out), golden);
    const std::string genout = read_file(directory.file("genout.dat"));
    ASSERT_EQ(genout.size(), 3 * 3 * sizeof(float));
    for (int frame = 0; frame < 3; ++frame) {
        float at_y_minus_1 = 1.0f;
        std::memcpy(&at_y_minus_1, genout.data() + (3 * frame + 2) * sizeof(float), sizeof(float));
        EXPECT_EQ(at_y_minus_1, 0.0f) << "frame " << frame;
    }
}

// One change to a valid 2-GPU case per row; each must stop the run with exit status 1 and a
// message naming the file or value at fault, before "genout.dat" exists.
struct FailureCase {
    const char* name;
    const char* file;          // replaced by `content`, or removed when `content` is null
    const char* content;       // little-endian bytes
    int content_size;
    const char* gpus;          // VELMORA_CPU_DEVICES
    const char* expected_err;  // the start of standard error
};

const FailureCase failure_cases[] = {
    {"missing required table", "rho.dat", nullptr, 0, "2",
     "Error: rho.dat is missing; the run needs 720 items from it\n"},
    {"short table", "K.dat", "\0\0\x80\x3f\0\0\x80\x3f", 8, "2", "Error: K.dat holds 2 items but the run needs 720\n"},
    {"missing required parameter", "nY.dat", nullptr, 0, "2",
     "Error: parameter file \"nY.dat\" is missing and nY has no default value\n"},
    {"nX below its minimum", "nX.dat", "\0\0\0\0", 4, "2", "Error: nX is 0 but must be at least 1\n"},
    {"modT below its minimum", "modT.dat", "\0\0\0\0", 4, "2", "Error: modT is 0 but must be at least 1\n"},
    {"negative receiver count", "ncoordsout.dat", "\xff\xff\xff\xff", 4, "2",
     "Error: ncoordsout is -1 but must be at least 0\n"},
    {"grid of 2^31 cells or more", "nY.dat", "\0\0\0\x04", 4, "2",
     "Error: the grid (nX x nY) would hold 2684354560 elements"},
    {"source outside the grid in y", "icc_add.dat", "\x14\0\0\0\x12\0\0\0", 8, "2",
     "Error: icc_add.dat row 0 holds (20, 18): y must lie in [0, 18)\n"},
    {"zero point outside the grid in y", "icczero.dat", "\x14\0\0\0\xff\xff\xff\xff", 8, "2",
     "Error: icczero.dat row 0 holds (20, -1): y must lie in [0, 18)\n"},
    {"dcmap entry that is not a dmap column", "dcmap.dat", "\x01\0\0\0", 4, "2",
     "Error: dcmap.dat cell (0, 0) holds 1, which is not a dmap column in 0 .. 0\n"},
    {"no GPU", nullptr, nullptr, 0, "0",
     "Error: the CUDA device count could not be queried (no CUDA-capable device is detected); 1 to 8 GPUs are "
     "needed\n"},
    {"more than 8 GPUs", nullptr, nullptr, 0, "9", "Error: 9 GPUs are visible but at most 8 are supported"},
    {"fewer than 16 planes per GPU", nullptr, nullptr, 0, "3",
     "Error: nX = 40 is too small for 3 GPUs: each GPU needs at least 16 X planes, so nX must be at least 48\n"},
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Program2dFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Program2dFailure, StopsBeforeAnyGpuWorkWithAClearError) {
    const FailureCase& c = GetParam();
    CaseDirectory directory;
    write_case_files(directory, {"--2d", "--nx", "40", "--ny", "18", "--nt", "2", "--additive-source", "20,9",
                                 "--zero-point", "22,9", "--receiver", "22,9"});
    if (c.file != nullptr && c.content == nullptr) {
        std::remove(directory.file(c.file).c_str());
    } else if (c.file != nullptr) {
        std::string bytes(c.content, c.content_size);
        if (std::string(c.file) == "dcmap.dat") {
            bytes += read_file(directory.file(c.file)).substr(4);
        }
        write_file(directory.file(c.file), bytes);
    }
    const ProgramRun run = run_velmora(directory, {std::string("VELMORA_CPU_DEVICES=") + c.gpus});
    EXPECT_EQ(run.exit_status, 1) << run.out;
    EXPECT_EQ(run.err.substr(0, std::strlen(c.expected_err)), c.expected_err) << run.err;
    EXPECT_EQ(run.out.find("enabled peer access"), std::string::npos) << "no GPU work may start";
    EXPECT_FALSE(std::filesystem::exists(directory.file("genout.dat")));
}

INSTANTIATE_TEST_SUITE_P(Inputs, Program2dFailure, ::testing::ValuesIn(failure_cases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// Frames of 1000 floats fit the output stream's buffer, so fwrite takes each whole and only the
// flush finds that the file may not grow (a file size limit, as a full disk): the third frame is
// lost, and the run says so and fails.
TEST(Program2dTest, FramesThatCannotBeWrittenFailTheRun) {
    const std::size_t frame_bytes = 1000 * sizeof(float);
    CaseDirectory directory;
    write_case_files(directory, {"--2d", "--nx", "34", "--ny", "18", "--nt", "6", "--additive-source", "17,9",
                                 "--receiver-line", "12,9:0,0:1000"});
    const ProgramRun run =
        run_program_with_file_size_limit(2 * frame_bytes + 500, program, directory.path, {"VELMORA_CPU_DEVICES=2"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find("Warning: Could not write a frame to genout.dat: File too large\n"), std::string::npos)
        << run.err;
    // The run stops at its next output step, so a later frame may or may not have been handed over.
    EXPECT_NE(run.err.find(" output frame(s) could not be written to genout.dat; it holds the frames written whole "
                           "before them\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_file(directory.file("genout.dat")).size(), 2 * frame_bytes);
}

TEST(Program2dTest, MissingPeerAccessStopsAtThatGpu) {
    CaseDirectory directory;
    write_case_files(directory, {"--2d", "--nx", "60", "--ny", "18", "--nt", "2", "--additive-source", "17,9",
                                 "--receiver", "20,9"});
    const ProgramRun run = run_velmora(directory, {"VELMORA_CPU_DEVICES=3", "VELMORA_CPU_NO_PEER=1:2"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err,
              "GPU 1 cannot access GPU 2\n"
              "The Multi-GPU feature requires peer access to the GPUs.\nPeer access not supported. Exiting.\n");
    EXPECT_FALSE(std::filesystem::exists(directory.file("genout.dat")));
}

TEST(Program2dTest, DeviceMemoryTooSmallNamesTheCallTheGpuAndTheArray) {
    CaseDirectory directory;
    write_case_files(directory, {"--2d", "--nx", "400", "--ny", "400", "--nt", "2", "--additive-source", "17,9",
                                 "--receiver", "20,9"});
    const ProgramRun run = run_velmora(directory, {"VELMORA_CPU_DEVICES=2", "VELMORA_CPU_DEVICE_MEMORY=4M"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find("Error: cudaMallocAsync of "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" failed on GPU 0: "), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(directory.file("genout.dat")));
}

}  // namespace
