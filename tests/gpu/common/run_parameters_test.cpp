/*
 * Tests the run setup: scalar parameters read from one .dat file per name through a ParameterEntry
 * table, the settling of the signal length, the ICMAT_MEMORY_SAVING switch, the GPU count limit,
 * and the minimum, table-size and dmap column checks. File tests run inside a temporary directory
 * entered in SetUp, so relative file names are created there. Every test captures the console and
 * compares the exact messages, which are what a user sees when a run stops.
 */
#include "gpu/common/run_parameters.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cpu_cuda/options.h"
#include "test_support/console_capture.h"
#include "test_support/temp_directory.h"

namespace {

class RunParametersTest : public testing::Test {
protected:
    void SetUp() override { directory = enter_temp_directory(); }
    void TearDown() override { leave_temp_directory(directory); }
    TempDirectory directory;
};

struct SmallProgramParameters {
    int nT, nTic, modT, nsources, nprobes;
    float dX;
};

// Defaults are passed by pointer, so they need storage that outlives the read.
const int zero = 0;
const int one = 1;

// A parameter list with every kind of entry a program uses.
ConsoleText read_small_program(SmallProgramParameters* p, bool* result) {
    // Each entry gives the file stem, the value type, whether the file is read always or only if
    // present, the target and a default pointer or null for none; nTic's default points at p->nT,
    // so it takes the value just read for nT (12 in the first test) and must come after it.
    const ParameterEntry entries[] = {
        {"nT", parameter_int32, read_always, &p->nT, nullptr},
        {"nTic", parameter_int32, read_always, &p->nTic, &p->nT},
        {"modT", parameter_int32, read_always, &p->modT, &one},
        {"dX", parameter_float32, read_always, &p->dX, nullptr},
        {"nsources", parameter_int32, read_if_present, &p->nsources, &zero},
        {"nprobes", parameter_int32, read_if_present, &p->nprobes, &zero},
    };
    start_console_capture();
    *result = read_parameters(entries, 6);
    return stop_console_capture();
}

TEST_F(RunParametersTest, ReadsEchoesAndFallsBackToDefaults) {
    write_ints("nT.dat", {12});
    write_floats("dX.dat", {0.25f});
    write_ints("nsources.dat", {3});
    // -1 in every field shows which values the read or a default overwrote.
    SmallProgramParameters p{-1, -1, -1, -1, -1, -1.0f};
    bool result = false;
    const ConsoleText console = read_small_program(&p, &result);
    EXPECT_TRUE(result);
    // nTic and modT are always read, so their missing files are reported and the defaults stand;
    // the absent optional nprobes prints only its echo line.
    EXPECT_EQ(console.out,
              "Reading data from file nT.dat (size: 4 bytes)...\nClosing file nT.dat...\nnT=12\n"
              "Reading data from file nTic.dat (size: 4 bytes)...\nError: Could not open file: nTic.dat\n.nTic=12\n"
              "Reading data from file modT.dat (size: 4 bytes)...\nError: Could not open file: modT.dat\n.modT=1\n"
              "Reading data from file dX.dat (size: 4 bytes)...\nClosing file dX.dat...\ndX=2.500000e-01\n"
              "Reading data from file nsources.dat (size: 4 bytes)...\nClosing file nsources.dat...\nnsources=3\n"
              "nprobes=0\n");
    EXPECT_EQ(console.err, "");
    EXPECT_EQ(p.nTic, 12);
    EXPECT_EQ(p.modT, 1);
    EXPECT_EQ(p.nprobes, 0);
}

// An existing file that cannot supply the value is an error even where a default exists: an
// empty "ncoords.dat" must not silently drop every pressure source.
TEST_F(RunParametersTest, AFileThatExistsButCannotSupplyItsValueStopsTheRun) {
    struct Case {
        const char* name;
        const char* stem;
        int make;  // 0: empty file, 1: 3 bytes, 2: directory, 3: FIFO
        std::string expected_err;
    };
    const Case cases[] = {
        {"empty optional parameter", "nprobes", 0,
         "Error: parameter file \"nprobes.dat\" exists but holds no 4-byte value for nprobes\n"},
        {"short defaulted parameter", "nTic", 1,
         "Error: parameter file \"nTic.dat\" exists but holds no 4-byte value for nTic\n"},
        {"directory as optional parameter", "nsources", 2,
         "Error: parameter file \"nsources.dat\" is not a regular file\n"},
        {"FIFO as defaulted parameter", "modT", 3, "Error: parameter file \"modT.dat\" is not a regular file\n"},
        {"FIFO as optional parameter", "nprobes", 3,
         "Error: parameter file \"nprobes.dat\" is not a regular file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears whatever an earlier case left under the same stem, such as the empty nprobes.dat
        // before the FIFO case, before this case makes its own file.
        std::filesystem::remove_all(directory.path + "/" + c.stem + ".dat");
        // nT and dX have no default, so they are written valid each time and the only error is the
        // case's own file.
        write_ints("nT.dat", {5});
        write_floats("dX.dat", {1.0f});
        const std::string file_name = std::string(c.stem) + ".dat";
        if (c.make == 0) {
            write_ints(file_name, {});
        } else if (c.make == 1) {
            write_bytes(file_name, "abc", 3);
        } else if (c.make == 2) {
            std::filesystem::create_directory(file_name);
        } else {
            // With no writer, opening this FIFO for reading would block, so the expected message
            // shows it is turned away by its file type.
            mkfifo(file_name.c_str(), 0600);
        }
        SmallProgramParameters p{};
        bool result = true;
        const ConsoleText console = read_small_program(&p, &result);
        EXPECT_FALSE(result);
        EXPECT_EQ(console.err, c.expected_err);
        std::filesystem::remove_all(file_name);
    }
}

// Only nT = -3 with nTic = -3 changes, to 0; nTic = -2 with nT = 5 and nTic = 4 with nT = -3 keep
// the value given.
TEST(SignalLength, ARunWithoutStepsNeedsNoSignalSamples) {
    struct Case {
        int nT, nTic, settled;
    };
    const Case cases[] = {{-3, -3, 0}, {0, 0, 0}, {5, 5, 5}, {5, -2, -2}, {-3, 4, 4}};
    for (const Case& c : cases) {
        int nTic = c.nTic;
        settle_signal_length(c.nT, &nTic);
        EXPECT_EQ(nTic, c.settled) << "nT=" << c.nT << " nTic=" << c.nTic;
    }
}

// dX.dat exists but is empty, so dX gets no value, and nprobes.dat is still read and echoed after
// that failure.
TEST_F(RunParametersTest, AParameterWithoutDefaultStopsTheRunAfterEveryEcho) {
    write_ints("nT.dat", {5});
    write_floats("dX.dat", {});
    write_ints("nprobes.dat", {4});
    SmallProgramParameters p{};
    bool result = true;
    const ConsoleText console = read_small_program(&p, &result);
    EXPECT_FALSE(result);
    EXPECT_EQ(console.err, "Error: parameter file \"dX.dat\" exists but holds no 4-byte value for dX\n");
    // The value that stands is 0, and the parameters after it are still read and echoed.
    EXPECT_NE(console.out.find("dX=0.000000e+00\n"), std::string::npos);
    EXPECT_NE(console.out.find("nprobes=4\n"), std::string::npos);

    // With nT.dat and dX.dat gone, each is reported in entry order, while the missing nTic and
    // modT fall back to defaults without an error line.
    std::remove("nT.dat");
    std::remove("dX.dat");
    const ConsoleText both_missing = read_small_program(&p, &result);
    EXPECT_FALSE(result);
    EXPECT_EQ(both_missing.err,
              "Error: parameter file \"nT.dat\" is missing and nT has no default value\n"
              "Error: parameter file \"dX.dat\" is missing and dX has no default value\n");
}

struct SwitchCase {
    const char* value;  // null: unset
    bool on;
};

// Off for unset, empty, 0, 0x10, abc, Yes, no and 2^32; on for a nonzero leading integer even with
// trailing text or leading spaces, for -1 and 2^32 + 1, and for yes and YES.
TEST(IcmatMemorySaving, FollowsTheLeadingIntegerOrAnExactYes) {
    const SwitchCase cases[] = {
        {nullptr, false}, {"", false},  {"0", false},    {"0x10", false},      {"abc", false},
        {"Yes", false},   {"no", false}, {"4294967296", false}, {"1", true},   {"-1", true},
        {"2abc", true},   {"  7", true}, {"yes", true},   {"YES", true},        {"4294967297", true},
    };
    const char* const notice = "ICMAT_MEMORY_SAVING enabled: icmat stays on CPU, slice transferred per step\n";
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : std::string("\"") + c.value + "\"");
        if (c.value == nullptr) {
            unsetenv("ICMAT_MEMORY_SAVING");
        } else {
            setenv("ICMAT_MEMORY_SAVING", c.value, 1);
        }
        start_console_capture();
        const bool on = icmat_memory_saving_from_environment();
        const ConsoleText console = stop_console_capture();
        EXPECT_EQ(on, c.on);
        // The notice goes to standard error only when the switch is on, and standard output stays
        // empty in every case.
        EXPECT_EQ(console.err, c.on ? notice : "");
        EXPECT_EQ(console.out, "");
    }
    // Clears the variable so later tests do not see the last value set.
    unsetenv("ICMAT_MEMORY_SAVING");
}

TEST(GpuCount, AcceptsOneToEightAndSuggestsRestrictingMore) {
    struct Case {
        int devices;
        bool accepted;
        const char* expected_err;
    };
    const Case cases[] = {
        {1, true, ""},
        {3, true, ""},
        {8, true, ""},
        {9, false,
         "Error: 9 GPUs are visible but at most 8 are supported; restrict the visible devices, "
         "e.g. CUDA_VISIBLE_DEVICES=0,1,2,3,4,5,6,7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devices);
        cpu_cuda::Options options;
        options.device_count = c.devices;
        cpu_cuda::reset(options);
        // -1 shows that count_gpus writes the count even when it refuses 9 devices.
        int ngpu = -1;
        start_console_capture();
        const bool accepted = count_gpus(&ngpu);
        const ConsoleText console = stop_console_capture();
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(ngpu, c.devices);
        EXPECT_EQ(console.out, "Number of GPUs: " + std::to_string(c.devices) + "\n");
        EXPECT_EQ(console.err, c.expected_err);
    }
    cpu_cuda::reset(cpu_cuda::Options{});
}

TEST(InputChecks, ReportEveryValueBelowItsMinimumAndEveryTableTooLarge) {
    // Name, value and minimum: nX (1 >= 1) and ndmap (0 >= 0) pass while modT and ncoords fail,
    // and both failures are reported; with a count of 1 only nX is checked, so the second call
    // passes silently.
    const MinimumCheck minimums[] = {{"nX", 1, 1}, {"modT", 0, 1}, {"ncoords", -2, 0}, {"ndmap", 0, 0}};
    start_console_capture();
    EXPECT_FALSE(check_minimums(minimums, 4));
    EXPECT_TRUE(check_minimums(minimums, 1));
    const ElementCountCheck counts[] = {
        {"the grid", (1LL << 31) - 1}, {"icmat", 1LL << 31}, {"dmap", 18LL * 2000000000}};
    EXPECT_FALSE(check_element_counts(counts, 3));
    EXPECT_TRUE(check_element_counts(counts, 1));
    const ConsoleText console = stop_console_capture();
    EXPECT_EQ(console.err,
              "Error: modT is 0 but must be at least 1\n"
              "Error: ncoords is -2 but must be at least 0\n"
              "Error: icmat would hold 2147483648 elements; a table must hold fewer than 2^31 (2147483648)\n"
              "Error: dmap would hold 36000000000 elements; a table must hold fewer than 2^31 (2147483648)\n");
}

TEST(InputChecks, DmapColumnsNameTheFirstBadCell) {
    // 2 x 3 x 4 cells, X slowest: the last cell is (1, 2, 3).
    int cells[24] = {};
    cells[23] = 2;
    start_console_capture();
    // cells[23] = 2 is within 3 columns, but with 2 columns it is named as cell (1, 2, 3).
    EXPECT_TRUE(check_dmap_columns("dcmap.dat", cells, 3, 2, 3, 4, 3));
    EXPECT_FALSE(check_dmap_columns("dcmap.dat", cells, 3, 2, 3, 4, 2));
    // Index (1 * 3 + 0) * 4 + 1 = 13 is cell (1, 0, 1); it comes before index 23, so with 3
    // columns it is the one named, and each call reports one cell.
    cells[(1 * 3 + 0) * 4 + 1] = -1;
    EXPECT_FALSE(check_dmap_columns("dcmap.dat", cells, 3, 2, 3, 4, 3));
    // The same block as a 2D map of 4 x 6 cells.
    EXPECT_FALSE(check_dmap_columns("dcmap.dat", cells, 2, 4, 6, 0, 3));
    const ConsoleText console = stop_console_capture();
    EXPECT_EQ(console.err,
              "Error: dcmap.dat cell (1, 2, 3) holds 2, which is not a dmap column in 0 .. 1\n"
              "Error: dcmap.dat cell (1, 0, 1) holds -1, which is not a dmap column in 0 .. 2\n"
              "Error: dcmap.dat cell (2, 1) holds -1, which is not a dmap column in 0 .. 2\n");
}

}  // namespace
