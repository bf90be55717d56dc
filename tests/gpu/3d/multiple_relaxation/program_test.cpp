// The whole program, run as users run it: an input directory written by velmora_write_case,
// the program started in it, "genout.dat" and the console checked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support/program_case.h"
#include "test_support/run_program.h"

namespace {

const std::string program = VELMORA_PROGRAM_3D_RELAX;

ProgramRun run_velmora(const CaseDirectory& directory, const std::vector<std::string>& environment) {
    return run_program(program, directory.path, environment);
}

// Every source kind, with points in the ghost and halo planes next to the GPU boundaries of
// 2, 3 and 8 GPUs (boundaries at x = 66; 44, 88; 17, 34, 51, 67, 83, 99, 115) and in the 8
// outermost planes, relaxation maps, two stencil columns and a cross term, a layered medium.
// nX = 131 leaves the bodies of the last five of 8 GPUs without planes. The pulse peaks within
// the 9 signal steps, so every source kind changes the output.
const std::vector<std::string> every_source_kind = {
    "--nx", "131", "--ny", "20", "--nz", "20", "--nt", "12", "--modt", "2", "--ntic", "9",
    "--relaxation", "--two-stencils", "--cross", "0.02", "--layer", "70:1700:1100", "--beta", "3.5",
    "--amplitude", "2e4", "--frequency", "1.5e6",
    "--pressure-source", "60,9,9", "--pressure-source", "66,10,10", "--pressure-source", "43,8,12",
    "--pressure-source", "3,10,10", "--pressure-source", "98,9,11",
    "--additive-source", "65,10,10", "--additive-source", "45,11,9", "--additive-source", "88,10,10",
    "--additive-source", "128,10,10", "--additive-source", "17,12,12", "--additive-source", "34,9,9",
    "--zero-point", "67,11,10", "--zero-point", "51,10,10", "--zero-point", "87,10,9", "--zero-point", "5,10,10",
    "--receiver-line", "2,10,10:3,0,0:43", "--receiver", "66,12,11", "--receiver", "88,3,10",
    "--receiver", "100,19,10"};

TEST(ProgramTest, GenoutIsBitIdenticalForEveryGpuCountSignalPlacementAndStreamOrder) {
    CaseDirectory directory;
    ASSERT_NO_FATAL_FAILURE(write_case_files(directory, every_source_kind));
    expect_genout_independent_of_gpus_and_order(program, directory, 6, 43 + 3, 40);
}

TEST(ProgramTest, FrameCountFollowsStepsAndOutputInterval) {
    struct Case {
        int nT;
        int modT;
        std::size_t frames;
    };
    const Case cases[] = {{0, 1, 0}, {1, 1, 1}, {5, 2, 3}, {6, 4, 2}, {7, 3, 3}, {10, 4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE("nT=" + std::to_string(c.nT) + " modT=" + std::to_string(c.modT));
        CaseDirectory directory;
        write_case_files(directory, {"--nx", "34", "--ny", "18", "--nz", "18", "--nt", std::to_string(c.nT),
                                     "--modt", std::to_string(c.modT), "--additive-source", "17,9,9",
                                     "--receiver", "20,9,9", "--receiver", "12,9,9"});
        const ProgramRun run = run_velmora(directory, {"VELMORA_CPU_DEVICES=2"});
        ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_EQ(read_file(directory.file("genout.dat")).size(), c.frames * 2 * sizeof(float));
        EXPECT_NE(run.out.find("\nDone.\n"), std::string::npos);
        if (c.nT == 1) {
            EXPECT_NE(run.out.find("\b\b\b\b\b1.000\nDone."), std::string::npos) << "the only step is the last";
        }
    }
}

TEST(ProgramTest, ConsoleTranscriptOfATwoGpuRun) {
    CaseDirectory directory;
    write_case_files(directory, {"--nx", "36", "--ny", "18", "--nz", "18", "--nt", "3", "--modt", "1", "--dx",
                                 "0.5e-3", "--pressure-source", "12,9,9", "--zero-point", "27,9,9",
                                 "--receiver", "20,9,9", "--receiver", "10,9,9"});
    const ProgramRun run = run_velmora(directory, {"VELMORA_CPU_DEVICES=2"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string golden = read_file(std::string(VELMORA_TEST_DATA_DIR) + "/two_gpu_run.txt");
    EXPECT_EQ(normalised_console(run.out), golden);
}

TEST(ProgramTest, RunWithoutSourceStopsBeforeAnyGpuWork) {
    CaseDirectory directory;
    write_case_files(directory, {"--nx", "34", "--ny", "18", "--nz", "18", "--nt", "2", "--zero-point", "17,9,9",
                                 "--receiver", "20,9,9"});
    const ProgramRun run = run_velmora(directory, {});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Error: both ncoords and ncoords_add are 0 \xE2\x80\x94 no source defined.\n");
    EXPECT_EQ(run.out.find("Number of GPUs"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(directory.file("genout.dat")));
}

TEST(ProgramTest, MissingPeerAccessStopsAtThatGpu) {
    CaseDirectory directory;
    write_case_files(directory, {"--nx", "60", "--ny", "18", "--nz", "18", "--nt", "2", "--additive-source",
                                 "17,9,9", "--receiver", "20,9,9"});
    const ProgramRun run = run_velmora(directory, {"VELMORA_CPU_DEVICES=3", "VELMORA_CPU_NO_PEER=1:2"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err,
              "GPU 1 cannot access GPU 2\n"
              "The Multi-GPU feature requires peer access to the GPUs.\nPeer access not supported. Exiting.\n");
    const std::string peer_lines =
        "GPU 0 enabled peer access to GPU 1\nGPU 0 enabled peer access to GPU 2\nGPU 1 enabled peer access to GPU 0\n";
    EXPECT_NE(run.out.find(peer_lines), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("GPU 2 enabled"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(directory.file("genout.dat")));
}

TEST(ProgramTest, OutputFileThatCannotBeCreatedStopsBeforeAnyInputIsRead) {
    CaseDirectory directory;
    write_case_files(directory, {"--nx", "34", "--ny", "18", "--nz", "18", "--nt", "2", "--additive-source",
                                 "17,9,9", "--receiver", "20,9,9"});
    std::filesystem::create_directory(directory.file("genout.dat"));
    const ProgramRun run = run_velmora(directory, {});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Error: genout.dat cannot be written: Is a directory\n");
    EXPECT_EQ(run.out, "");
}

TEST(ProgramTest, DeviceMemoryTooSmallNamesTheCallTheGpuAndTheArray) {
    CaseDirectory directory;
    write_case_files(directory, {"--nx", "40", "--ny", "40", "--nz", "40", "--nt", "2", "--additive-source",
                                 "17,9,9", "--receiver", "20,9,9"});
    const ProgramRun run = run_velmora(directory, {"VELMORA_CPU_DEVICES=2", "VELMORA_CPU_DEVICE_MEMORY=4M"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find("Error: cudaMallocAsync of "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" failed on GPU 0: "), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(directory.file("genout.dat")));
}

TEST(ProgramTest, ZeroStepsStillSetsUpReleasesAndLeavesAnEmptyOutput) {
    CaseDirectory directory;
    write_case_files(directory, {"--nx", "34", "--ny", "18", "--nz", "18", "--nt", "0", "--additive-source",
                                 "17,9,9", "--receiver", "20,9,9"});
    const ProgramRun run = run_velmora(directory, {"VELMORA_CPU_DEVICES=2", "VELMORA_CPU_STREAMS=deferred"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(read_file(directory.file("genout.dat")), "");
    EXPECT_NE(run.out.find("Progress :      [Rank  0 |"), std::string::npos);
    EXPECT_EQ(run.out.find("\b"), std::string::npos);
    EXPECT_EQ(run.out.substr(run.out.size() - 7), "\nDone.\n");
}

void write_int_file(const std::string& path, int value) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(&value), sizeof value);
}

TEST(ProgramTest, NoStepsMeansAnEmptyOutputAndNoSignalFile) {
    CaseDirectory directory;
    write_case_files(directory, {"--nx", "34", "--ny", "18", "--nz", "18", "--nt", "1", "--pressure-source",
                                 "17,9,9", "--receiver", "20,9,9"});
    write_int_file(directory.file("nT.dat"), -2);
    std::remove(directory.file("nTic.dat").c_str());
    std::remove(directory.file("icmat.dat").c_str());
    const ProgramRun run = run_velmora(directory, {});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("nTic=-2\n"), std::string::npos);
    EXPECT_EQ(read_file(directory.file("genout.dat")), "");
    EXPECT_EQ(run.out.substr(run.out.size() - 7), "\nDone.\n");
}

TEST(ProgramTest, AnInputThatIsNotARegularFileIsRefusedAtOnce) {
    expect_fifo_inputs_refused_at_once(
        program,
        [](const CaseDirectory& directory) {
            write_case_files(directory, {"--nx", "34", "--ny", "18", "--nz", "18", "--nt", "2", "--additive-source",
                                         "17,9,9", "--receiver", "20,9,9"});
        },
        {"ncoords_add.dat", "rho.dat", "icc_add.dat"});
}

// A time step three times the limit: the warning comes before the first step, and the first
// frame holding a NaN or an infinity ends the run with the frames before it written whole.
TEST(ProgramTest, AnUnstableRunIsWarnedAboutAndStopsAtItsFirstNonFiniteFrame) {
    CaseDirectory directory;
    write_case_files(directory, {"--nx", "34", "--ny", "18", "--nz", "18", "--nt", "80", "--cfl", "1.5",
                                 "--additive-source", "17,9,9", "--receiver", "20,9,9", "--receiver", "17,9,9"});
    const ProgramRun run = run_velmora(directory, {"VELMORA_CPU_DEVICES=2"});
    expect_warned_and_stopped_at_first_non_finite_frame(run, directory.file("genout.dat"), 2);
}

TEST(ProgramTest, AGpuTheBinaryHasNoCodeForIsRefusedAtSetUp) {
    CaseDirectory directory;
    write_case_files(directory, {"--nx", "34", "--ny", "18", "--nz", "18", "--nt", "2", "--additive-source",
                                 "17,9,9", "--receiver", "20,9,9"});
    const ProgramRun run = run_velmora(directory, {"VELMORA_CPU_DEVICES=2", "VELMORA_CPU_NO_KERNEL_IMAGE=1"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err,
              "Error: GPU 1 (compute capability 8.0) cannot run this build: no kernel image is available for "
              "execution on the device. Rebuild with its architecture in the CMake setting VELMORA_CUDA_ARCH_SETS, "
              "e.g. -DVELMORA_CUDA_ARCH_SETS=80\n");
    EXPECT_FALSE(std::filesystem::exists(directory.file("genout.dat")));
}

// Frames of 1536 floats (6 KiB, larger than the output stream's buffer), so that a frame cut part
// way would show in the file's size.
const std::size_t wide_frame_bytes = 1536 * sizeof(float);

void write_wide_frame_case(const CaseDirectory& directory, int nT) {
    write_case_files(directory, {"--nx", "34", "--ny", "18", "--nz", "18", "--nt", std::to_string(nT),
                                 "--additive-source", "17,9,9", "--receiver", "20,9,9", "--receiver-line",
                                 "12,9,9:0,0,0:1535"});
}

// A stop signal ends the run at the next step boundary: the frames handed over are written whole,
// the step is named, and the exit status tells which signal it was.
TEST(ProgramTest, SigintAndSigtermEndTheRunAtAStepBoundaryWithWholeFrames) {
    expect_stop_signals_end_the_run_with_whole_frames(
        program, [](const CaseDirectory& directory) { write_wide_frame_case(directory, 1000000); }, wide_frame_bytes);
}

// The slabs fit, the receiver arrays allocated after the writer started do not: the message names
// the array and its size, and the output is left whole (here: empty).
TEST(ProgramTest, AReceiverArrayThatDoesNotFitIsNamedWithItsSize) {
    CaseDirectory directory;
    ASSERT_NO_FATAL_FAILURE(write_case_files(directory, {"--nx", "34", "--ny", "18", "--nz", "18", "--nt", "2",
                                                         "--additive-source", "17,9,9", "--receiver-line",
                                                         "12,9,9:0,0,0:4000"}));
    const ProgramRun run = run_velmora(directory, {"VELMORA_CPU_DEVICE_MEMORY=2040000"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(std::regex_search(run.err, std::regex("^Error: cudaMalloc of receiver_(values|list) \\([0-9]+ bytes\\) "
                                                      "failed on GPU 0: out of memory\n$")))
        << run.err;
    EXPECT_NE(run.out.find("Starting time stepping loop..."), std::string::npos);
    EXPECT_EQ(read_file(directory.file("genout.dat")), "");
}

// A file size limit stops the fourth frame part way, as a full disk would: the run fails, and
// "genout.dat" is cut back to the three frames written whole.
TEST(ProgramTest, AFrameThatCannotBeWrittenWholeIsCutAwayAndFailsTheRun) {
    const std::size_t frame_bytes = wide_frame_bytes;
    CaseDirectory directory;
    ASSERT_NO_FATAL_FAILURE(write_wide_frame_case(directory, 12));
    const ProgramRun run =
        run_program_with_file_size_limit(3 * frame_bytes + 1000, program, directory.path, {"VELMORA_CPU_DEVICES=2"});
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_NE(run.err.find("could not be written to genout.dat; it holds the frames written whole before them\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_file(directory.file("genout.dat")).size(), 3 * frame_bytes);
}

}  // namespace
