// The whole program, run as users run it: an input directory written by velmora_write_case, the
// program started in it, "genout.dat" and the console checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exp_program_run.h"

namespace {

// nX = 131 splits at x = 66 (2 GPUs); 44, 88 (3 GPUs); 17, 34, 51, 67, 83, 99, 115 (8 GPUs) and
// leaves the bodies of the last five of 8 GPUs without planes. Every source kind has points in
// the ghost and halo planes next to these boundaries and in the 8 outermost planes, where no
// update reaches them but the sampling of a neighbour's ghost copy would show a lost injection;
// the pressure source at 57 sits in a body plane that the halo update of 2 GPUs reads.
ExpCase2d every_source_kind() {
    ExpCase2d c;
    c.nx = 131;
    c.ny = 24;
    c.nt = 12;
    c.modt = 2;
    c.ntic = 9;
    c.two_stencils = true;
    c.cross = 0.02;
    c.layers = {{70, 1700.0, 1100.0}};
    c.beta = 3.5;
    c.a_exp = 0.999;
    c.amplitude = 2e4;
    c.frequency = 1.5e6;
    c.pressure_sources = {{60, 11}, {66, 12}, {43, 10}, {3, 12}, {98, 11}, {57, 12}};
    c.additive_sources = {{65, 12}, {45, 13}, {88, 12}, {128, 12}, {17, 14}, {34, 11}, {65, 12}};
    c.zero_points = {{67, 13}, {51, 12}, {87, 11}, {5, 12}};
    c.u_sources = {{66, 10}, {44, 12}, {115, 11}, {2, 12}, {83, 13}, {44, 12}};
    c.w_sources = {{65, 11}, {88, 13}, {99, 12}, {129, 10}, {50, 11}, {17, 12}};
    return c;
}

// The shared invariance over GPU counts, signal placement and stream order, with GPU pairs that
// cannot access each other too: this program goes on without peer access.
void expect_same_output_everywhere(const ExpCase2d& c, std::size_t frame_floats) {
    CaseDirectory directory;
    ASSERT_TRUE(write_exp_case_2d(c, directory));
    const std::size_t frames = (c.nt + c.modt - 1) / c.modt;
    expect_genout_independent_of_gpus_and_order(VELMORA_PROGRAM_2D_EXP, directory, frames, frame_floats,
                                                static_cast<int>(frame_floats), peer_access_optional);
}

TEST(ExpProgram2d, ReceiverFramesAreBitIdenticalForEveryGpuCountSignalPlacementAndStreamOrder) {
    ExpCase2d c = every_source_kind();
    // A line of receivers over the whole grid, with some on the GPU boundaries.
    for (int x = 2; x < 131; x += 3)
        c.receivers.push_back({x, 12});
    c.receivers.push_back({66, 14});
    c.receivers.push_back({88, 3});  // within 8 rows of the face: always 0
    c.receivers.push_back({115, 15});
    expect_same_output_everywhere(c, c.receivers.size());
}

// Sparse X positions every 3 planes from 9 lie on both sides of every GPU boundary.
TEST(ExpProgram2d, SparseFramesAreBitIdenticalForEveryGpuCountSignalPlacementAndStreamOrder) {
    ExpCase2d c = every_source_kind();
    c.modx = 3;
    c.mody = 2;
    c.pml_thickness = 1;
    // X: 9, 12, ..., 120 (38 positions); Y: 9, 11, 13 (3 positions).
    expect_same_output_everywhere(c, 38 * 3);
}

TEST(ExpProgram2d, FrameCountFollowsStepsAndOutputInterval) {
    struct Case {
        int nT;
        int modT;
        std::size_t frames;
    };
    const Case cases[] = {{0, 1, 0}, {1, 1, 1}, {5, 2, 3}, {4, 2, 2}, {10, 4, 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE("nT=" + std::to_string(k.nT) + " modT=" + std::to_string(k.modT));
        ExpCase2d c;
        c.nx = 34;
        c.ny = 18;
        c.nt = k.nT;
        c.modt = k.modT;
        c.additive_sources = {{17, 9}};
        c.receivers = {{20, 9}, {12, 9}};
        CaseDirectory directory;
        const ProgramRun run = write_and_run(directory, c, 2);
        ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_EQ(read_file(directory.file("genout.dat")).size(), k.frames * 2 * sizeof(float));
        EXPECT_EQ(run.out.substr(run.out.size() - 7), "\nDone.\n");
    }
}

ExpCase2d transcript_case() {
    ExpCase2d c;
    c.nx = 40;
    c.ny = 20;
    c.nt = 3;
    c.dx = 0.5e-3;
    c.a_exp = 0.99;
    c.pressure_sources = {{12, 10}};
    c.zero_points = {{30, 10}};
    c.w_sources = {{22, 9}};
    return c;
}

void expect_transcript(const ExpCase2d& c, const char* golden_file, const std::string& expected_err = "") {
    CaseDirectory directory;
    const ProgramRun run = write_and_run(directory, c, 2);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, expected_err);
    const std::string golden = read_file(std::string(VELMORA_TEST_DATA_DIR) + "/" + golden_file);
    EXPECT_EQ(normalised_console(run.out), golden);
}

TEST(ExpProgram2d, ConsoleTranscriptOfATwoGpuReceiverRun) {
    ExpCase2d c = transcript_case();
    c.receivers = {{20, 10}, {10, 10}, {35, 4}};
    expect_transcript(c, "two_gpu_receiver_run.txt",
                      "Warning: outc.dat row 2 holds (35, 4), in the outermost 8 planes of the grid, which no update "
                      "reaches: such a receiver reads 0 in every frame (1 row(s) of the file lie there)\n");
}

TEST(ExpProgram2d, ConsoleTranscriptOfATwoGpuSparseRun) {
    ExpCase2d c = transcript_case();
    c.modx = 4;
    c.mody = 2;
    c.pml_thickness = 0;
    expect_transcript(c, "two_gpu_sparse_run.txt");
}

}  // namespace
