// The whole program, run as users run it: an input directory written by velmora_write_case
// --exponential, the program started in it, "genout.dat" and the console checked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/program_case.h"
#include "test_support/run_program.h"
#include "test_support/temp_directory.h"

namespace {

const std::string program = VELMORA_PROGRAM_3D_EXP;

// Takes the arguments by value, so prepending --exponential leaves the caller's vector unchanged.
void write_exponential_case(const CaseDirectory& directory, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--exponential");
    write_case_files(directory, arguments);
}

// The environment strings select the emulated device setup, for example VELMORA_CPU_DEVICES for
// the GPU count and VELMORA_CPU_NO_PEER for pairs without peer access.
ProgramRun run_velmora(const CaseDirectory& directory, const std::vector<std::string>& environment) {
    return run_program(program, directory.path, environment);
}

// Every source kind, with points in the ghost and halo planes next to the GPU boundaries of 2, 3
// and 8 GPUs (boundaries at x = 66; 44, 88; 17, 34, 51, 67, 83, 99, 115), in the 8 outermost
// planes and in a body plane that the halo update of 2 GPUs reads (57); coincident points within
// a kind, damping, two stencil columns and a cross term, a layered medium. nX = 131 leaves the
// bodies of the last five of 8 GPUs without planes. The pulse peaks within the 9 signal steps, so
// every kind changes the output.
const std::vector<std::string> every_source_kind = {
    "--nx", "131", "--ny", "22", "--nz", "22", "--nt", "12", "--modt", "2", "--ntic", "9",
    "--a-exp", "0.995", "--two-stencils", "--cross", "0.02", "--layer", "70:1700:1100", "--beta", "3.5",
    "--amplitude", "2e4", "--frequency", "1.5e6",
    "--pressure-source", "60,9,9", "--pressure-source", "66,10,10", "--pressure-source", "43,8,12",
    "--pressure-source", "3,10,10", "--pressure-source", "98,9,11", "--pressure-source", "57,10,9",
    "--additive-source", "65,10,10", "--additive-source", "45,11,9", "--additive-source", "88,10,10",
    "--additive-source", "128,10,10", "--additive-source", "17,12,12", "--additive-source", "34,9,9",
    "--u-source", "67,10,10", "--u-source", "51,9,10", "--u-source", "82,11,9", "--u-source", "5,10,10",
    "--u-source", "116,10,11", "--u-source", "51,9,10",
    "--v-source", "66,9,9", "--v-source", "44,10,9", "--v-source", "99,10,10", "--v-source", "126,9,10",
    "--v-source", "18,11,11",
    "--w-source", "87,10,9", "--w-source", "33,10,11", "--w-source", "50,11,10", "--w-source", "1,10,10",
    "--w-source", "114,12,10", "--w-source", "87,10,9"};

// With the sparse grid every X plane from 8 to 122 is sampled, so sparse positions lie on both
// sides of every GPU boundary; Y and Z at 8 and 11.
std::vector<std::string> with_sparse_grid(std::vector<std::string> arguments) {
    // With a step of 1 along X and a border of 0, the 115 planes from 8 to 122, times 2 Y and 2 Z
    // positions, give 460 floats per frame, as passed at 503.
    arguments.insert(arguments.end(), {"--sparse", "1,3,3", "--pml-thickness", "0"});
    return arguments;
}

std::vector<std::string> with_receivers(std::vector<std::string> arguments) {
    // The receiver line contributes 43 receivers and the three single receivers 3 more, giving 46
    // values per frame as passed at 497.
    arguments.insert(arguments.end(), {"--receiver-line", "2,11,11:3,0,0:43", "--receiver", "66,12,11",
                                       "--receiver", "88,3,10", "--receiver", "100,19,10"});
    return arguments;
}

TEST(ExponentialProgram, ReceiverOutputIsBitIdenticalForEveryGpuCountPeerAccessSignalPlacementAndStreamOrder) {
    CaseDirectory directory;
    ASSERT_NO_FATAL_FAILURE(write_exponential_case(directory, with_receivers(every_source_kind)));
    // nT = 12 with modT = 2 gives frames at steps 0, 2, ..., 10, which is the 6 passed here.
    expect_genout_independent_of_gpus_and_order(program, directory, 6, 43 + 3, 46, peer_access_optional);
}

TEST(ExponentialProgram, SparseOutputIsBitIdenticalForEveryGpuCountPeerAccessSignalPlacementAndStreamOrder) {
    CaseDirectory directory;
    ASSERT_NO_FATAL_FAILURE(write_exponential_case(directory, with_sparse_grid(every_source_kind)));
    expect_genout_independent_of_gpus_and_order(program, directory, 6, 115 * 2 * 2, 460, peer_access_optional);
}

// The sparse frame is level 1 of p at the sparse points in [i][j][k] order: the receiver run of
// the same case, with a receiver at every sparse point listed in that order, writes the same
// bits.
TEST(ExponentialProgram, SparseFrameHoldsThePressureOfItsPointsInFrameOrder) {
    // The base case is shared by both runs; only the output options differ.
    const std::vector<std::string> base = {"--nx", "40", "--ny", "26", "--nz", "27", "--nt", "5", "--modt", "2",
                                           "--pressure-source", "19,12,13", "--w-source", "22,13,13"};
    CaseDirectory sparse;
    std::vector<std::string> sparse_arguments = base;
    // With a border of 1, the body per axis is [9, n - 9). The steps 5, 4, 3 then give X 9, 14,
    // 19, 24, 29, Y 9, 13 and Z 9, 12, 15: 5 x 2 x 3 points.
    sparse_arguments.insert(sparse_arguments.end(), {"--sparse", "5,4,3", "--pml-thickness", "1"});
    ASSERT_NO_FATAL_FAILURE(write_exponential_case(sparse, sparse_arguments));
    CaseDirectory receivers;
    std::vector<std::string> receiver_arguments = base;
    int points = 0;
    // The loops visit the same points as the sparse grid, x outermost and z innermost, so the
    // receiver order matches the sparse frame's [i][j][k] order. points counts one per innermost
    // step.
    for (int x = 9; x < 31; x += 5)
        for (int y = 9; y < 17; y += 4)
            for (int z = 9; z < 18; z += 3, ++points)
                receiver_arguments.insert(receiver_arguments.end(), {"--receiver", std::to_string(x) + "," +
                                                                                       std::to_string(y) + "," +
                                                                                       std::to_string(z)});
    ASSERT_NO_FATAL_FAILURE(write_exponential_case(receivers, receiver_arguments));
    ASSERT_EQ(points, 5 * 2 * 3);
    const ProgramRun sparse_run = run_velmora(sparse, {"VELMORA_CPU_DEVICES=2"});
    const ProgramRun receiver_run = run_velmora(receivers, {"VELMORA_CPU_DEVICES=2"});
    ASSERT_EQ(sparse_run.exit_status, 0) << sparse_run.err;
    ASSERT_EQ(receiver_run.exit_status, 0) << receiver_run.err;
    EXPECT_NE(sparse_run.out.find("modX/modY/modZ sparse grid: body [9,31)x[9,17)x[9,18) -> 5x2x3 points\n"),
              std::string::npos)
        << sparse_run.out;
    const std::string sparse_output = read_file(sparse.file("genout.dat"));
    // nT = 5 and modT = 2 give frames at steps 0, 2 and 4: 3 frames x 30 points x 4 bytes = 360
    // bytes.
    EXPECT_EQ(sparse_output.size(), 3 * points * sizeof(float));
    // Equal bytes show that the sparse frame holds the same pressure values, in the same order, as
    // the receiver run.
    EXPECT_TRUE(sparse_output == read_file(receivers.file("genout.dat")));
}

TEST(ExponentialProgram, ConsoleTranscriptsOfTwoGpuRuns) {
    const std::vector<std::string> base = {"--nx", "36", "--ny", "20", "--nz", "18", "--nt", "3", "--modt", "1",
                                           "--dx", "0.5e-3", "--pressure-source", "12,9,9", "--v-source", "24,10,9"};
    struct Transcript {
        const char* golden;
        std::vector<std::string> output;
    };
    const Transcript transcripts[] = {
        {"two_gpu_receivers.txt", {"--receiver", "20,9,9", "--receiver", "10,9,9"}},
        {"two_gpu_sparse.txt", {"--sparse", "4,2,3", "--pml-thickness", "0"}},
    };
    for (const Transcript& t : transcripts) {
        SCOPED_TRACE(t.golden);
        CaseDirectory directory;
        std::vector<std::string> arguments = base;
        arguments.insert(arguments.end(), t.output.begin(), t.output.end());
        // Each transcript gets its own directory so that the two modes' files never mix.
        write_exponential_case(directory, arguments);
        const ProgramRun run = run_velmora(directory, {"VELMORA_CPU_DEVICES=2"});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        // An empty stderr is part of the expected transcript.
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(normalised_console(run.out), read_file(std::string(VELMORA_TEST_DATA_DIR) + "/" + t.golden));
    }
}

// A pair without peer access is skipped without a word: with GPUs 0 and 2 unable to reach each
// other, only the four lines of the neighbours are printed and the run completes.
TEST(ExponentialProgram, PairsWithoutPeerAccessAreSkippedSilently) {
    CaseDirectory directory;
    write_exponential_case(directory, {"--nx", "60", "--ny", "18", "--nz", "18", "--nt", "2", "--u-source",
                                       "17,9,9", "--receiver", "40,9,9"});
    // Peer access is denied in both directions between GPUs 0 and 2 only. The three-GPU chain
    // still has the neighbour pairs 0-1 and 1-2.
    const ProgramRun run = run_velmora(directory, {"VELMORA_CPU_DEVICES=3", "VELMORA_CPU_NO_PEER=0:2,2:0"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("Allocating memory.\n"), std::string::npos);
    // Matching this block as one contiguous string checks that no line about the pair 0-2 appears
    // between the neighbours' lines and the start of the loop.
    const std::string peer_lines =
        "GPU 0 enabled peer access to GPU 1\nGPU 1 enabled peer access to GPU 0\n"
        "GPU 1 enabled peer access to GPU 2\nGPU 2 enabled peer access to GPU 1\nStarting time stepping loop...\n";
    EXPECT_NE(run.out.find(peer_lines), std::string::npos) << run.out;
}

// Inputs that can only give a garbage run stop with a message and exit status 1 before any GPU
// work: no "genout.dat", no time loop.
TEST(ExponentialProgram, FailureCasesStopBeforeAnyGpuWork) {
    struct Failure {
        const char* name;
        // f.arguments replaces the base case's output options. spoil, when not null, rewrites
        // input files after the case is written. The environment sets the emulated devices. error
        // is a substring that stderr must contain.
        std::vector<std::string> arguments;  // in place of the base case's output options
        void (*spoil)(const CaseDirectory&);
        std::vector<std::string> environment;
        std::string error;
    };
    // Base grid 34 x 18 x 18 = 11016 cells, the item count quoted for a_exp.dat below.
    const std::vector<std::string> receivers = {"--receiver", "20,9,9"};
    const std::vector<std::string> sparse = {"--sparse", "4,4,4"};
    const Failure failures[] = {
        {"negative velocity source count", receivers,
         [](const CaseDirectory& d) { write_ints(d.file("ncoords_v.dat"), {-2}); }, {},
         "Error: ncoords_v is -2 but must be at least 0\n"},
        {"modT of 0", receivers, [](const CaseDirectory& d) { write_ints(d.file("modT.dat"), {0}); }, {},
         "Error: modT is 0 but must be at least 1\n"},
        {"border thicker than the grid", {"--sparse", "4,4,4", "--pml-thickness", "2"}, nullptr, {},
         "Error: the sparse grid holds no point along Y: [10, 8) with pml_thickness = 2 needs more than "
         "2 x (pml_thickness + 8) = 20 cells, and nY = 18\n"},
        {"negative border", sparse, [](const CaseDirectory& d) { write_ints(d.file("pml_thickness.dat"), {-3}); },
         {}, "Error: pml_thickness is -3 but must be at least 0\n"},
        {"sparse frame of 2^31 floats", {"--sparse", "1,1,1"},
         [](const CaseDirectory& d) {
             // If the body spans [8, n - 8) per axis, these sizes give 1024 x 1024 x 2048 = 2^31
             // points with step 1: one past the limit.
             write_ints(d.file("nX.dat"), {1040});
             write_ints(d.file("nY.dat"), {1040});
             write_ints(d.file("nZ.dat"), {2064});
         },
         {}, "Error: a sparse frame would hold 2147483648 floats; a frame must hold fewer than 2^31 (2147483648)\n"},
        {"velocity source outside the grid", receivers,
         [](const CaseDirectory& d) { write_ints(d.file("icc_w.dat"), {20, 9, 18}); }, {},
         "Error: icc_w.dat row 0 holds (20, 9, 18): y must lie in [0, 18) and z in [0, 18)\n"},
        {"dcmap naming no dmap column", receivers,
         [](const CaseDirectory& d) {
             std::vector<int> dcmap(34 * 18 * 18, 0);
             // (20 x 18 + 9) x 18 + 9 is the flat index of cell (20, 9, 9) with nY = nZ = 18 and z
             // fastest. The value 1 names a column beyond the only dmap column, 0.
             dcmap[(20 * 18 + 9) * 18 + 9] = 1;
             write_ints(d.file("dcmap.dat"), dcmap);
         },
         {}, "Error: dcmap.dat cell (20, 9, 9) holds 1, which is not a dmap column in 0 .. 0\n"},
        {"missing damping map", receivers, [](const CaseDirectory& d) { std::remove(d.file("a_exp.dat").c_str()); },
         {}, "Error: a_exp.dat is missing; the run needs 11016 items from it\n"},
        {"short velocity signal", receivers,
         [](const CaseDirectory& d) { write_floats(d.file("icmat_w.dat"), {1.0f}); }, {},
         "Error: icmat_w.dat holds 1 items but the run needs 2\n"},
        {"non-finite damping factor", receivers,
         [](const CaseDirectory& d) {
             std::vector<float> a_exp(34 * 18 * 18, 1.0f);
             a_exp[5] = std::nanf("");
             write_floats(d.file("a_exp.dat"), a_exp);
         },
         {}, "Error: a_exp.dat holds nan at index 5; every value must be finite\n"},
        {"velocity signal table of 2^31 items", receivers,
         [](const CaseDirectory& d) {
             // 2^20 sources x 2^11 signal steps = 2^31 elements, again one past the limit.
             write_ints(d.file("ncoords_u.dat"), {1 << 20});
             write_ints(d.file("nTic.dat"), {1 << 11});
         },
         {}, "Error: icmat_u (ncoords_u x nTic) would hold 2147483648 elements; a table must hold fewer than 2^31 "
             "(2147483648)\n"},
        {"more GPUs than supported", receivers, nullptr, {"VELMORA_CPU_DEVICES=9"},
         "Error: 9 GPUs are visible but at most 8 are supported"},
        {"grid too thin for the GPUs", receivers, nullptr, {"VELMORA_CPU_DEVICES=3"},
         "Error: nX = 34 is too small for 3 GPUs"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        CaseDirectory directory;
        std::vector<std::string> arguments = {"--nx", "34", "--ny", "18", "--nz", "18", "--nt", "2", "--u-source",
                                              "17,9,9", "--w-source", "18,9,9"};
        arguments.insert(arguments.end(), f.arguments.begin(), f.arguments.end());
        write_exponential_case(directory, arguments);
        // Cases that fail through options or environment alone have no files to spoil.
        if (f.spoil != nullptr)
            f.spoil(directory);
        const ProgramRun run = run_velmora(directory, f.environment);
        EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(f.error), std::string::npos) << run.err;
        // Neither the time loop nor an output file may appear, which shows the stop came before
        // any GPU work.
        EXPECT_EQ(run.out.find("Starting time stepping loop"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(directory.file("genout.dat")));
    }
}

// Only a receiver is given, so all five source counts are zero.
TEST(ExponentialProgram, RunWithoutSourceStopsBeforeCountingGpus) {
    CaseDirectory directory;
    write_exponential_case(directory, {"--nx", "34", "--ny", "18", "--nz", "18", "--nt", "2", "--receiver",
                                       "20,9,9"});
    const ProgramRun run = run_velmora(directory, {});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Error: no source defined (ncoords, ncoords_add, ncoords_u, ncoords_v, ncoords_w all zero).\n");
    // The exact length confirms that stderr holds the one message and nothing more.
    EXPECT_EQ(run.err.size(), 91u);
    for (const char* count : {"ncoords=0\n", "ncoords_add=0\n", "ncoords_u=0\n", "ncoords_v=0\n", "ncoords_w=0\n"})
        EXPECT_NE(run.out.find(count), std::string::npos) << count;
    // The counts are printed to stdout first, but the run stops before the GPU count is reported.
    EXPECT_EQ(run.out.find("Number of GPUs"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(directory.file("genout.dat")));
}

// A frame every modT steps in both modes, the last one at t = nT - 1 only when modT divides it.
TEST(ExponentialProgram, FrameCountFollowsStepsAndOutputInterval) {
    struct Case {
        int nT;
        int modT;
        std::size_t frames;
    };
    // nT = 0 writes no frame; nT = 5 with modT = 2 writes steps 0, 2, 4; nT = 4 with modT = 2
    // writes steps 0 and 2 only, because 2 does not divide the last step, 3.
    const Case cases[] = {{0, 1, 0}, {1, 1, 1}, {5, 2, 3}, {4, 2, 2}};
    for (const bool sparse_mode : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(sparse_mode ? "sparse" : "receivers") + " nT=" + std::to_string(c.nT) +
                         " modT=" + std::to_string(c.modT));
            CaseDirectory directory;
            std::vector<std::string> arguments = {"--nx", "34", "--ny", "18", "--nz", "18", "--nt",
                                                  std::to_string(c.nT), "--modt", std::to_string(c.modT),
                                                  "--additive-source", "17,9,9"};
            const std::vector<std::string> output =
                sparse_mode ? std::vector<std::string>{"--sparse", "2,1,1"}
                            : std::vector<std::string>{"--receiver", "20,9,9", "--receiver", "12,9,9"};
            arguments.insert(arguments.end(), output.begin(), output.end());
            write_exponential_case(directory, arguments);
            const ProgramRun run = run_velmora(directory, {"VELMORA_CPU_DEVICES=2"});
            ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
            // Sparse step 2, 1, 1 on 34 x 18 x 18 samples X 8, 10, ..., 24 and Y and Z 8 and 9: 9
            // x 2 x 2 floats. The receiver mode writes 2 floats, one per receiver.
            const std::size_t frame_floats = sparse_mode ? 9 * 2 * 2 : 2;
            EXPECT_EQ(read_file(directory.file("genout.dat")).size(), c.frames * frame_floats * sizeof(float));
            // Every run, including nT = 0, must end its console output with the final "Done."
            // line.
            EXPECT_EQ(run.out.substr(run.out.size() - 7), "\nDone.\n");
        }
    }
}

}  // namespace
