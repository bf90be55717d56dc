#include "gpu/common/run_parameters.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

const int zero = 0;
const int one = 1;

// A parameter list with every kind of entry a program uses.
ConsoleText read_small_program(SmallProgramParameters* p, bool* result) {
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

TEST_F(RunParametersTest, AnEmptyFileIsAShortReadAndKeepsTheDefault) {
    write_ints("nT.dat", {5});
    write_ints("nTic.dat", {});
    write_ints("modT.dat", {2});
    write_floats("dX.dat", {1.0f});
    write_ints("nprobes.dat", {});
    SmallProgramParameters p{};
    bool result = false;
    const ConsoleText console = read_small_program(&p, &result);
    EXPECT_TRUE(result);
    EXPECT_NE(console.out.find("Error: Only read 0 of 1 data elements.Closing file nTic.dat...\nnTic=5\n"),
              std::string::npos);
    EXPECT_NE(console.out.find("Error: Only read 0 of 1 data elements.Closing file nprobes.dat...\nnprobes=0\n"),
              std::string::npos);
    EXPECT_EQ(p.nTic, 5);
    EXPECT_EQ(p.modT, 2);
}

TEST_F(RunParametersTest, AParameterWithoutDefaultStopsTheRunAfterEveryEcho) {
    write_ints("nT.dat", {5});
    write_floats("dX.dat", {});
    write_ints("nprobes.dat", {4});
    SmallProgramParameters p{};
    bool result = true;
    const ConsoleText console = read_small_program(&p, &result);
    EXPECT_FALSE(result);
    EXPECT_EQ(console.err, "Error: parameter file \"dX.dat\" is missing or empty and dX has no default value\n");
    // The value that stands is 0, and the parameters after it are still read and echoed.
    EXPECT_NE(console.out.find("dX=0.000000e+00\n"), std::string::npos);
    EXPECT_NE(console.out.find("nprobes=4\n"), std::string::npos);

    std::remove("nT.dat");
    std::remove("dX.dat");
    const ConsoleText both_missing = read_small_program(&p, &result);
    EXPECT_FALSE(result);
    EXPECT_EQ(both_missing.err,
              "Error: parameter file \"nT.dat\" is missing or empty and nT has no default value\n"
              "Error: parameter file \"dX.dat\" is missing or empty and dX has no default value\n");
}

struct SwitchCase {
    const char* value;  // null: unset
    bool on;
};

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
        EXPECT_EQ(console.err, c.on ? notice : "");
        EXPECT_EQ(console.out, "");
    }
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

TEST(InputChecks, PointsMustLieInsideTheGridInYAndZ) {
    struct Case {
        const char* name;
        int row[3];
        bool inside;
    };
    const Case cases[] = {
        {"corner", {0, 0, 0}, true},
        {"far corner", {3, 4, 5}, true},
        {"x is free", {-50, 1, 1}, true},
        {"x far beyond", {999, 1, 1}, true},
        {"y negative", {1, -1, 1}, false},
        {"y at nY", {1, 5, 1}, false},
        {"z negative", {1, 1, -1}, false},
        {"z at nZ", {1, 1, 6}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int good[3] = {2, 2, 2};
        int bad[3] = {c.row[0], c.row[1], c.row[2]};
        int* rows[3] = {good, bad, good};
        start_console_capture();
        const bool inside = check_point_rows("icc.dat", rows, 3, 3, 5, 6);
        const ConsoleText console = stop_console_capture();
        EXPECT_EQ(inside, c.inside);
        if (!c.inside) {
            EXPECT_EQ(console.err, "Error: icc.dat row 1 holds (" + std::to_string(c.row[0]) + ", " +
                                       std::to_string(c.row[1]) + ", " + std::to_string(c.row[2]) +
                                       "): y must lie in [0, 5) and z in [0, 6)\n");
        }
    }
    // Two columns: z does not exist and is not looked at.
    int pair[2] = {7, 5};
    int* rows_2d[1] = {pair};
    start_console_capture();
    EXPECT_FALSE(check_point_rows("icczero.dat", rows_2d, 1, 2, 5, 0));
    const ConsoleText console = stop_console_capture();
    EXPECT_EQ(console.err, "Error: icczero.dat row 0 holds (7, 5): y must lie in [0, 5)\n");
}

TEST(InputChecks, DmapColumnsNameTheFirstBadCell) {
    // 2 x 3 x 4 cells, X slowest: the last cell is (1, 2, 3).
    int cells[24] = {};
    cells[23] = 2;
    start_console_capture();
    EXPECT_TRUE(check_dmap_columns("dcmap.dat", cells, 3, 2, 3, 4, 3));
    EXPECT_FALSE(check_dmap_columns("dcmap.dat", cells, 3, 2, 3, 4, 2));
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
