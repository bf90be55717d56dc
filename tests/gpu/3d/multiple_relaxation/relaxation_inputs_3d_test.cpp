/*
 * Tests for the host-side loader of the 3D relaxation program's inputs: read_relaxation_parameters
 * reads the scalar parameter files and checks them, then read_relaxation_tables reads the per-cell
 * maps, coefficient tables, point lists and signal tables sized by those parameters. Each test
 * runs in a fresh temporary directory that the fixture fills with a complete, valid input set.
 * Each test then breaks or removes files and checks the returned flag and the exact console text
 * captured around each call. Tables are read only after parameters, because the tables fixture
 * method reads the parameters the parameter call filled in.
 */
#include "gpu/common/relaxation_inputs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "test_support/console_capture.h"
#include "test_support/temp_directory.h"

namespace {

// 48 x 4 x 3 gives 576 cells, the item count every per-cell file must hold; the grid is too small
// for any point to lie away from its faces.
const int nX = 48, nY = 4, nZ = 3;
const int cells = nX * nY * nZ;
const int nT = 6, nTic = 4, ncoords = 2, ncoordszero = 1, ncoordsout = 2, ndmap = 2, ncoords_add = 1;

// The order here is both the write order and the read order the expected console text follows;
// index 0 .. 13 is also the map number passed to map_value.
const char* const per_cell_maps[] = {"c",      "rho",    "K",      "beta",   "kappax", "kappau", "apmlu1",
                                     "bpmlu1", "apmlx1", "bpmlx1", "apmlu2", "bpmlu2", "apmlx2", "bpmlx2"};

// A value that tells map, cell and table apart.
float map_value(int map, int cell) {
    // With at most 576 cells, map 13's last cell is 1300575, well below 2^24, so every value is
    // exact in a float and comparisons can use EXPECT_EQ.
    return static_cast<float>(map * 100000 + cell);
}

// Returns first, first + 1, ..., so an element's flat index can be read back from its value.
std::vector<float> sequence(int count, float first) {
    std::vector<float> values(count);
    for (int i = 0; i < count; ++i) {
        values[i] = first + static_cast<float>(i);
    }
    return values;
}

// A complete, valid input directory of the 3D relaxation program.
void write_input_directory() {
    write_ints("nX.dat", {nX});
    write_ints("nY.dat", {nY});
    write_ints("nZ.dat", {nZ});
    write_ints("nT.dat", {nT});
    write_ints("nTic.dat", {nTic});
    write_ints("modT.dat", {2});
    write_floats("dX.dat", {0.5f});
    write_floats("dY.dat", {0.5f});
    write_floats("dT.dat", {1e-3f});
    write_floats("c0.dat", {1500.0f});
    write_ints("ncoords.dat", {ncoords});
    write_ints("ncoordszero.dat", {ncoordszero});
    write_ints("ncoordsout.dat", {ncoordsout});
    write_ints("ndmap.dat", {ndmap});
    write_ints("ncoords_add.dat", {ncoords_add});
    // 18 floats 1 .. 18 (72 bytes); read as 9 rows of 2, so d[8][1] is flat index 17, value 18.
    write_floats("d.dat", sequence(18, 1.0f));
    // 18 * ndmap = 36 floats starting at 50 (144 bytes).
    write_floats("dmap.dat", sequence(18 * ndmap, 50.0f));
    std::vector<int> columns(cells);
    for (int cell = 0; cell < cells; ++cell) {
        // Alternating columns 0 and 1 keep every entry a valid dmap column.
        columns[cell] = cell % ndmap;
    }
    write_ints("dcmap.dat", columns);
    for (int map = 0; map < 14; ++map) {
        std::vector<float> values(cells);
        for (int cell = 0; cell < cells; ++cell) {
            values[cell] = map_value(map, cell);
        }
        write_floats(std::string(per_cell_maps[map]) + ".dat", values);
    }
    // Two rows of (x, y, z): (10, 1, 2) and (40, 3, 0), all inside y < nY and z < nZ.
    write_ints("icc.dat", {10, 1, 2, 40, 3, 0});
    write_floats("icmat.dat", sequence(ncoords * nTic, 0.25f));
    // Receiver rows (5, 1, 1) and (47, 3, 2).
    write_ints("outc.dat", {5, 1, 1, 47, 3, 2});
    write_ints("icczero.dat", {20, 2, 2});
    write_ints("icc_add.dat", {30, 0, 1});
    write_floats("icmat_add.dat", sequence(ncoords_add * nTic, 9.0f));
}

// Expected console text for reading one file of the given byte size.
std::string read_lines(const std::string& file_name, int bytes) {
    return "Reading data from file " + file_name + " (size: " + std::to_string(bytes) + " bytes)...\nClosing file " +
           file_name + "...\n";
}

// The fixture's grid is too small to hold a point away from its faces: the border warnings are
// expected, and the tests look at the errors.
std::string errors_only(const std::string& err) {
    // Keeps only lines that do not start with "Warning: "; a last line without a newline is kept
    // whole up to the end of the text.
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        // compare takes at most 9 characters, so a short last line simply fails to match and is
        // kept.
        if (err.compare(start, 9, "Warning: ") != 0) {
            kept += err.substr(start, end - start);
        }
        start = end;
    }
    return kept;
}

// Expected console text for a 4-byte parameter file followed by its echoed value.
std::string echo(const std::string& stem, const std::string& value) {
    return read_lines(stem + ".dat", 4) + stem + "=" + value + "\n";
}

class RelaxationInputs3dTest : public testing::Test {
protected:
    void SetUp() override {
        directory = enter_temp_directory();
        write_input_directory();
        // The loader reads this variable, so a value left in the environment would change which
        // slices get allocated.
        unsetenv("ICMAT_MEMORY_SAVING");
    }
    void TearDown() override { leave_temp_directory(directory); }

    // Parameters are read for 3 dimensions; stdout and stderr are captured only around the call.
    ConsoleText read_parameters_captured(bool* result) {
        start_console_capture();
        *result = read_relaxation_parameters(3, &parameters);
        return stop_console_capture();
    }

    // Uses whatever parameters the last read_parameters_captured filled in; call that first.
    ConsoleText read_tables_captured(bool icmat_memory_saving, bool* result) {
        start_console_capture();
        *result = read_relaxation_tables(parameters, icmat_memory_saving, &tables);
        return stop_console_capture();
    }

    TempDirectory directory;
    RelaxationParameters parameters{};
    RelaxationHostTables tables{};
};

TEST_F(RelaxationInputs3dTest, LoadsACompleteInputDirectory) {
    bool result = false;
    const ConsoleText parameter_console = read_parameters_captured(&result);
    ASSERT_TRUE(result) << parameter_console.err;
    EXPECT_EQ(parameter_console.out,
              echo("nX", "48") + echo("nY", "4") + echo("nZ", "3") + echo("nT", "6") + echo("nTic", "4") +
                  echo("modT", "2") + echo("dX", "5.000000e-01") + echo("dY", "5.000000e-01") +
                  echo("dT", "1.000000e-03") + echo("c0", "1.500000e+03") + echo("ncoords", "2") +
                  echo("ncoordszero", "1") + echo("ncoordsout", "2") + echo("ndmap", "2") + echo("ncoords_add", "1"));
    EXPECT_EQ(parameter_console.err, "");

    const ConsoleText table_console = read_tables_captured(false, &result);
    ASSERT_TRUE(result) << table_console.err;
    // Sizes follow write_input_directory: d 18 floats, dmap 36, and 576 items in dcmap and in each
    // of the 14 maps.
    std::string expected = "Allocating memory.\n" + read_lines("d.dat", 72) + read_lines("dmap.dat", 144) +
                           read_lines("dcmap.dat", 4 * cells);
    for (const char* map : per_cell_maps) {
        expected += read_lines(std::string(map) + ".dat", 4 * cells);
    }
    expected += read_lines("icc.dat", 24) + read_lines("icmat.dat", 32) + read_lines("outc.dat", 24) +
                read_lines("icczero.dat", 12) + read_lines("icc_add.dat", 12) + read_lines("icmat_add.dat", 16);
    EXPECT_EQ(table_console.out, expected);
    EXPECT_EQ(errors_only(table_console.err), "");

    // One row per X plane: cell (x, y, z) at row x, column y * nZ + z.
    float** const maps[] = {tables.medium.c, tables.medium.rho, tables.medium.K, tables.medium.beta, tables.kappax,
                            tables.kappau,   tables.apmlu1,     tables.bpmlu1,   tables.apmlx1,      tables.bpmlx1,
                            tables.apmlu2,   tables.bpmlu2,     tables.apmlx2,   tables.bpmlx2};
    // Checks first, last and one inner cell of each map; a cell's flat file index is (x * nY + y)
    // * nZ + z.
    for (int map = 0; map < 14; ++map) {
        EXPECT_EQ(maps[map][0][0], map_value(map, 0)) << per_cell_maps[map];
        // Row 47, column 3 * 3 + 2 = 11 is flat index 575, the last cell.
        EXPECT_EQ(maps[map][47][3 * nZ + 2], map_value(map, cells - 1)) << per_cell_maps[map];
        // (5 * 4 + 2) * 3 + 1 = 67, so row 5, column 7 holds map_value(map, 67).
        EXPECT_EQ(maps[map][5][2 * nZ + 1], map_value(map, (5 * nY + 2) * nZ + 1)) << per_cell_maps[map];
    }
    // Cell 67 holds 67 % 2 = 1.
    EXPECT_EQ(tables.medium.dcmap[5][2 * nZ + 1], ((5 * nY + 2) * nZ + 1) % ndmap);
    // dmap is read as 9 x 2 x ndmap: [4][1][1] is flat index (4 * 2 + 1) * 2 + 1 = 19, so 50 + 19
    // = 69.
    EXPECT_EQ(tables.medium.dmap[4][1][1], 50.0f + static_cast<float>((2 * 4 + 1) * ndmap + 1));
    EXPECT_EQ(tables.medium.d[8][1], 18.0f);
    EXPECT_EQ(tables.icc[1][0], 40);
    // Row 1, column 3 of a 2 x 4 table is flat index 7: 0.25 + 7.
    EXPECT_EQ(tables.icmat[1][3], 0.25f + 7.0f);
    EXPECT_EQ(tables.outc[1][2], 2);
    EXPECT_EQ(tables.icczero[0][1], 2);
    EXPECT_EQ(tables.icc_add[0][2], 1);
    EXPECT_EQ(tables.icmat_add[0][3], 12.0f);
    // Without memory saving neither slice buffer is allocated.
    EXPECT_EQ(tables.icmat_slice_host, nullptr);
    EXPECT_EQ(tables.icmat_add_slice_host, nullptr);
}

TEST_F(RelaxationInputs3dTest, MemorySavingAllocatesTheSlices) {
    bool result = false;
    read_parameters_captured(&result);
    ASSERT_TRUE(result);
    read_tables_captured(true, &result);
    ASSERT_TRUE(result);
    EXPECT_NE(tables.icmat_slice_host, nullptr);
    EXPECT_NE(tables.icmat_add_slice_host, nullptr);
    // Released here with std::free.
    std::free(tables.icmat_slice_host);
    std::free(tables.icmat_add_slice_host);
}

TEST_F(RelaxationInputs3dTest, AdditiveSourcesAloneNeedNoPressureSourceFiles) {
    // With ncoords.dat gone the count falls back to 0, and the one additive source is enough to
    // run.
    std::remove("ncoords.dat");
    std::remove("icc.dat");
    std::remove("icmat.dat");
    bool result = false;
    const ConsoleText parameter_console = read_parameters_captured(&result);
    ASSERT_TRUE(result) << parameter_console.err;
    EXPECT_NE(parameter_console.out.find("ncoords=0\n"), std::string::npos);
    const ConsoleText table_console = read_tables_captured(true, &result);
    ASSERT_TRUE(result) << table_console.err;
    EXPECT_EQ(table_console.out.find("icc.dat"), std::string::npos);
    EXPECT_EQ(table_console.out.find("icmat.dat"), std::string::npos);
    EXPECT_EQ(tables.icc, nullptr);
    EXPECT_EQ(tables.icmat, nullptr);
    // Memory saving is on, yet no pressure-source slice is made when ncoords is 0; only the
    // additive slice needs releasing.
    EXPECT_EQ(tables.icmat_slice_host, nullptr);
    std::free(tables.icmat_add_slice_host);
}

// One parameter failure: a label for SCOPED_TRACE, a change applied to a fresh valid directory,
// and the whole stderr text expected.
struct ParameterStopCase {
    const char* name;
    std::function<void()> change_directory;
    std::string expected_err;
};

TEST_F(RelaxationInputs3dTest, UnusableParametersStopBeforeAnyGpuWork) {
    const std::string no_source = "Error: both ncoords and ncoords_add are 0 \xE2\x80\x94 no source defined.\n";
    // Pins the message at 65 bytes, so the escaped bytes in it stay exactly as the program prints
    // them.
    ASSERT_EQ(no_source.size(), 65u);
    // Where a case changes two files, both errors are expected, in the loader's order of checks,
    // not the order of the changes.
    const ParameterStopCase cases[] = {
        {"no source files", [] { std::remove("ncoords.dat"), std::remove("ncoords_add.dat"); }, no_source},
        {"zero points are no source",
         [] { write_ints("ncoords.dat", {0}), write_ints("ncoords_add.dat", {0}), write_ints("ncoordszero.dat", {5}); },
         no_source},
        {"a parameter without default is missing", [] { std::remove("nZ.dat"); },
         "Error: parameter file \"nZ.dat\" is missing and nZ has no default value\n"},
        {"a parameter without default is empty", [] { write_floats("dT.dat", {}); },
         "Error: parameter file \"dT.dat\" exists but holds no 4-byte value for dT\n"},
        {"an empty source count", [] { write_ints("ncoords.dat", {}); },
         "Error: parameter file \"ncoords.dat\" exists but holds no 4-byte value for ncoords\n"},
        {"a directory as source count", [] { std::remove("ncoords_add.dat"), mkdir("ncoords_add.dat", 0700); },
         "Error: parameter file \"ncoords_add.dat\" is not a regular file\n"},
        {"a FIFO as step count", [] { std::remove("nT.dat"), mkfifo("nT.dat", 0600); },
         "Error: parameter file \"nT.dat\" is not a regular file\n"},
        {"dX 0 and dT NaN, each one told", [] { write_floats("dX.dat", {0.0f}), write_floats("dT.dat", {NAN}); },
         "Error: dX is 0.000000e+00 but must be a positive finite number\n"
         "Error: dT is nan but must be a positive finite number\n"},
        {"negative dT", [] { write_floats("dT.dat", {-1e-7f}); },
         "Error: dT is -1.000000e-07 but must be a positive finite number\n"},
        {"infinite dX", [] { write_floats("dX.dat", {INFINITY}); },
         "Error: dX is inf but must be a positive finite number\n"},
        {"ndmap 0", [] { write_ints("ndmap.dat", {0}); }, "Error: ndmap is 0 but must be at least 1\n"},
        {"a grid whose product wraps 64 bits",
         [] { write_ints("nX.dat", {2097152}), write_ints("nY.dat", {2097152}), write_ints("nZ.dat", {4194304}); },
         "Error: the grid (nX x nY x nZ) would hold more than 2^63 elements; a table must hold fewer than 2^31 "
         "(2147483648)\n"},
        {"modT 0", [] { write_ints("modT.dat", {0}); }, "Error: modT is 0 but must be at least 1\n"},
        {"nY 0", [] { write_ints("nY.dat", {0}); }, "Error: nY is 0 but must be at least 1\n"},
        {"negative counts, each one told",
         [] { write_ints("ncoordsout.dat", {-1}), write_ints("ncoordszero.dat", {-3}); },
         "Error: ncoordszero is -3 but must be at least 0\nError: ncoordsout is -1 but must be at least 0\n"},
        {"negative nTic", [] { write_ints("nTic.dat", {-2}); }, "Error: nTic is -2 but must be at least 0\n"},
        {"negative source count with additive sources", [] { write_ints("ncoords.dat", {-1}); },
         "Error: ncoords is -1 but must be at least 0\n"},
        {"a grid of 2^31 cells",
         [] { write_ints("nX.dat", {2048}), write_ints("nY.dat", {1024}), write_ints("nZ.dat", {1024}); },
         "Error: the grid (nX x nY x nZ) would hold 2147483648 elements; a table must hold fewer than 2^31 "
         "(2147483648)\n"},
        {"a signal table of 2^31 samples", [] { write_ints("nTic.dat", {1 << 30}); },
         "Error: icmat (ncoords x nTic) would hold 2147483648 elements; a table must hold fewer than 2^31 "
         "(2147483648)\n"},
        {"a receiver list of 2^31 entries", [] { write_ints("ncoordsout.dat", {1 << 29}); },
         "Error: the receiver list (4 x ncoordsout) would hold 2147483648 elements; a table must hold fewer than "
         "2^31 (2147483648)\n"},
        {"dmap of 2^31 entries", [] { write_ints("ndmap.dat", {119304648}); },
         "Error: dmap (18 x ndmap) would hold 2147483664 elements; a table must hold fewer than 2^31 "
         "(2147483648)\n"},
    };
    // Each case starts from a freshly rewritten valid directory, so only its own change can cause
    // the failure.
    for (const ParameterStopCase& c : cases) {
        SCOPED_TRACE(c.name);
        write_input_directory();
        c.change_directory();
        bool result = true;
        const ConsoleText console = read_parameters_captured(&result);
        EXPECT_FALSE(result);
        EXPECT_EQ(console.err, c.expected_err);
        // A directory or FIFO left from a case would make the next write_input_directory fail or
        // block, so both are removed; remove_all is needed for the directory.
        std::filesystem::remove_all("ncoords_add.dat");
        std::remove("nT.dat");
    }
}

TEST_F(RelaxationInputs3dTest, ARunWithoutStepsNeedsNoSignalSamples) {
    // nTic.dat is missing: the echo shows its value as -3, the same as nT, yet the stored nTic is
    // 0, so no signal table is needed.
    write_ints("nT.dat", {-3});
    std::remove("nTic.dat");
    std::remove("icmat.dat");
    std::remove("icmat_add.dat");
    bool result = false;
    const ConsoleText parameter_console = read_parameters_captured(&result);
    ASSERT_TRUE(result) << parameter_console.err;
    EXPECT_NE(parameter_console.out.find("nTic=-3\n"), std::string::npos);
    EXPECT_EQ(parameters.nTic, 0);
    const ConsoleText table_console = read_tables_captured(false, &result);
    EXPECT_TRUE(result) << table_console.err;
    EXPECT_EQ(errors_only(table_console.err), "");
}

TEST_F(RelaxationInputs3dTest, MissingShortOrOddTableFilesStopTheRunBeforeAnyAllocation) {
    bool result = false;
    read_parameters_captured(&result);
    ASSERT_TRUE(result);
    // Four faults at once: a missing file, a FIFO, a file one item short and an outc.dat with 2 of
    // 6 items.
    std::remove("rho.dat");
    write_floats("kappau.dat", sequence(cells - 1, 0.0f));
    write_ints("outc.dat", {5, 1});
    std::remove("beta.dat");
    mkfifo("beta.dat", 0600);
    const ConsoleText console = read_tables_captured(false, &result);
    EXPECT_FALSE(result);
    EXPECT_EQ(console.out, "");
    // Errors follow the read order of the files, and stdout stays empty, so all checks come before
    // "Allocating memory.".
    EXPECT_EQ(console.err,
              "Error: rho.dat is missing; the run needs 576 items from it\n"
              "Error: beta.dat is not a regular file\n"
              "Error: kappau.dat holds 575 items but the run needs 576\n"
              "Error: outc.dat holds 2 items but the run needs 6\n");
}

TEST_F(RelaxationInputs3dTest, NonFiniteValuesAreRefusedWithTheFileAndTheFirstBadIndex) {
    struct Case {
        const char* name;
        const char* file;
        int count;
        int bad_index;
        std::string expected_err;
    };
    // Only the first non-finite index is reported; 575 is the last cell of bpmlx2.
    const Case cases[] = {
        {"a per-cell map", "K.dat", cells, 17, "Error: K.dat holds nan at index 17; every value must be finite\n"},
        {"a relaxation map", "bpmlx2.dat", cells, cells - 1,
         "Error: bpmlx2.dat holds inf at index 575; every value must be finite\n"},
        {"the coefficient table", "dmap.dat", 18 * ndmap, 3,
         "Error: dmap.dat holds nan at index 3; every value must be finite\n"},
        {"a signal table", "icmat.dat", ncoords * nTic, 6,
         "Error: icmat.dat holds inf at index 6; every value must be finite\n"},
        {"the additive signal table", "icmat_add.dat", ncoords_add * nTic, 0,
         "Error: icmat_add.dat holds nan at index 0; every value must be finite\n"},
    };
    bool result = false;
    // The rewrites in the loop keep the same parameter values, so one parameter read serves every
    // case.
    read_parameters_captured(&result);
    ASSERT_TRUE(result);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_input_directory();
        std::vector<float> values(c.count, 1.0f);
        // The expected message decides whether NaN or infinity is planted.
        values[c.bad_index] = c.expected_err.find("nan") != std::string::npos ? NAN : INFINITY;
        write_floats(c.file, values);
        const ConsoleText console = read_tables_captured(false, &result);
        EXPECT_FALSE(result);
        EXPECT_EQ(errors_only(console.err), c.expected_err);
    }
}

TEST_F(RelaxationInputs3dTest, TablesNothingUsesMayBeMissing) {
    bool result = false;
    read_parameters_captured(&result);
    ASSERT_TRUE(result);
    // A missing c.dat and a d.dat with 1 of 18 values only print messages to stdout; the read
    // still succeeds and stderr has no errors.
    std::remove("c.dat");
    write_floats("d.dat", {1.0f});
    const ConsoleText console = read_tables_captured(false, &result);
    EXPECT_TRUE(result);
    EXPECT_NE(console.out.find("Error: Could not open file: c.dat\n."), std::string::npos);
    EXPECT_NE(console.out.find("Error: Only read 1 of 18 data elements.Closing file d.dat...\n"), std::string::npos);
    EXPECT_EQ(errors_only(console.err), "");
}

TEST_F(RelaxationInputs3dTest, PointsOutsideTheGridAndUnknownDmapColumnsAreRefused) {
    // y = nY = 4 in row 1 is one past the range; icc_add's z = nZ = 3 and icczero's z = -1 are out
    // as well.
    write_ints("icc.dat", {10, 1, 2, 7, nY, 0});
    write_ints("icc_add.dat", {30, 0, nZ});
    write_ints("icczero.dat", {20, 2, -1});
    std::vector<int> columns(cells, 1);
    // Flat index (7 * 4 + 3) * 3 + 2 = 95 is cell (7, 3, 2); ndmap = 2 is one past the last valid
    // column.
    columns[(7 * nY + 3) * nZ + 2] = ndmap;
    write_ints("dcmap.dat", columns);
    // Receivers outside the grid are the receiver rules' business, not refused here.
    write_ints("outc.dat", {500, -4, 99, 0, 0, 0});
    bool result = false;
    read_parameters_captured(&result);
    ASSERT_TRUE(result);
    const ConsoleText console = read_tables_captured(false, &result);
    EXPECT_FALSE(result);
    EXPECT_EQ(errors_only(console.err),
              "Error: icc.dat row 1 holds (7, 4, 0): y must lie in [0, 4) and z in [0, 3)\n"
              "Error: icczero.dat row 0 holds (20, 2, -1): y must lie in [0, 4) and z in [0, 3)\n"
              "Error: icc_add.dat row 0 holds (30, 0, 3): y must lie in [0, 4) and z in [0, 3)\n"
              "Error: dcmap.dat cell (7, 3, 2) holds 2, which is not a dmap column in 0 .. 1\n");

    // With the other tables valid again, the out-of-grid receivers alone still let the read
    // succeed.
    write_input_directory();
    write_ints("outc.dat", {500, -4, 99, 0, 0, 0});
    read_tables_captured(false, &result);
    EXPECT_TRUE(result);
}

}  // namespace
