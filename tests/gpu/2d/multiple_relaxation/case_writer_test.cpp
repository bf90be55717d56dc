// velmora_write_case --2d: every file with the items the 2D program reads, no "nZ.dat", and
// points given in the form of the grid they belong to.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/program_case.h"

namespace {

// Reads the bytes as native-order int32 values; a trailing remainder of fewer than four bytes is
// dropped, and empty input gives an empty vector.
std::vector<std::int32_t> ints(const std::string& bytes) {
    std::vector<std::int32_t> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

TEST(CaseWriter2d, WritesEveryFileWithTheItemsTheProgramReads) {
    CaseDirectory directory;
    write_case_files(directory, {"--2d", "--nx", "20", "--ny", "18", "--nt", "7", "--ntic", "5", "--two-stencils",
                                 "--relaxation", "--pressure-source", "10,9", "--additive-source", "12,9",
                                 "--zero-point", "9,8", "--zero-point", "9,10", "--receiver", "15,9",
                                 "--receiver-line", "14,9:-2,1:2"});
    // The per-cell tables (dcmap, rho, bpmlx2) hold one item per cell: 20 x 18 = 360.
    const int cells = 20 * 18;
    struct Expected {
        const char* file;
        std::size_t items;
    };
    // Point files hold (x, y) pairs: one pressure source and one additive source give 2 items
    // each, with "--ntic 5" samples of signal apiece; two zero points give 4. The receiver line
    // from (14, 9) with step (-2, 1) and count 2 adds (14, 9) and (12, 10) to (15, 9), so outc.dat
    // holds 3 pairs, 6 items.
    const Expected expected[] = {
        {"nX.dat", 1},      {"nY.dat", 1},          {"nT.dat", 1},           {"dcmap.dat", cells},
        {"rho.dat", cells}, {"bpmlx2.dat", cells},  {"dmap.dat", 36},        {"icc.dat", 2},
        {"icmat.dat", 5},   {"icc_add.dat", 2},     {"icmat_add.dat", 5},    {"icczero.dat", 4},
        {"outc.dat", 6},
    };
    // Every item is 4 bytes, so a file's size is checked as 4 times its item count.
    for (const Expected& file : expected) {
        EXPECT_EQ(read_file(directory.file(file.file)).size(), 4 * file.items) << file.file;
    }
    EXPECT_FALSE(std::filesystem::exists(directory.file("nZ.dat")));
    // Receivers sorted by x, as (x, y) rows.
    EXPECT_EQ(ints(read_file(directory.file("outc.dat"))), (std::vector<std::int32_t>{12, 10, 14, 9, 15, 9}));
    EXPECT_EQ(ints(read_file(directory.file("icczero.dat"))), (std::vector<std::int32_t>{9, 8, 9, 10}));
}

TEST(CaseWriter2d, RefusesPointsOfTheOtherDimension) {
    const std::string tool = std::string(VELMORA_BUILD_DIR) + "/velmora_write_case";
    CaseDirectory directory;
    // A three-coordinate point under --2d must fail with exit status 1.
    const ProgramRun three_in_2d = run_program(
        tool, directory.path, {}, {"--2d", "--nx", "20", "--ny", "18", "--additive-source", "10,9,9", directory.path});
    EXPECT_EQ(three_in_2d.exit_status, 1);
    EXPECT_NE(three_in_2d.err.find("additive source must be given as X,Y with --2d"), std::string::npos)
        << three_in_2d.err;
    // Without --2d the writer expects X,Y,Z, so a two-coordinate receiver is refused as well.
    const ProgramRun two_in_3d =
        run_program(tool, directory.path, {}, {"--nx", "20", "--ny", "18", "--receiver", "10,9", directory.path});
    EXPECT_EQ(two_in_3d.exit_status, 1);
    EXPECT_NE(two_in_3d.err.find("receiver must be given as X,Y,Z (or use --2d)"), std::string::npos)
        << two_in_3d.err;
}

}  // namespace
