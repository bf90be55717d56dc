/*
 * Checks that import_int_data and import_float_data read a file of 4-byte items into a caller's
 * array, and that their return value, printed messages and untouched slots match each case. It
 * also checks that the allocate_* tables hand out row and plane pointers into one contiguous
 * block. The fixture enters a fresh temporary directory before each test and leaves it afterwards,
 * so the bare names t.dat, f.dat and outc.dat are created there. Each reader call runs inside
 * console capture, so stdout is compared exactly and stderr must stay empty.
 */
#include "gpu/common/binary_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support/console_capture.h"
#include "test_support/temp_directory.h"

namespace {

class BinaryInputTest : public testing::Test {
protected:
    void SetUp() override { directory = enter_temp_directory(); }
    void TearDown() override { leave_temp_directory(directory); }
    TempDirectory directory;
};

struct ReaderCase {
    const char* name;
    bool file_exists;
    std::vector<unsigned char> file_bytes;
    int count;
    bool expected_result;
    std::string expected_out;
    std::vector<int> expected_items;  // destination afterwards; it starts as 101, 102, 103, 104
};

// Copies the raw bytes of each int in host byte order, 4 per value, so {1, 2, 3} gives 12 bytes.
// The emptiness check keeps memcpy from receiving the data pointers of empty vectors.
std::vector<unsigned char> bytes_of(const std::vector<int>& values) {
    std::vector<unsigned char> bytes(values.size() * 4);
    if (!values.empty()) {
        std::memcpy(bytes.data(), values.data(), bytes.size());
    }
    return bytes;
}

TEST_F(BinaryInputTest, ReaderMessagesAndDestinationFollowTheFile) {
    // The printed size is count times 4, not the file's length: the empty file still reports 4
    // bytes and count 0 reports 0. A short read returns false but keeps the items already written,
    // and an open failure prints no closing line, only a trailing dot.
    const ReaderCase cases[] = {
        {"one scalar", true, bytes_of({7}), 1, true,
         "Reading data from file t.dat (size: 4 bytes)...\nClosing file t.dat...\n", {7, 102, 103, 104}},
        {"short table keeps the rest", true, bytes_of({1, 2, 3}), 4, false,
         "Reading data from file t.dat (size: 16 bytes)...\nError: Only read 3 of 4 data elements."
         "Closing file t.dat...\n",
         {1, 2, 3, 104}},
        {"empty file", true, {}, 1, false,
         "Reading data from file t.dat (size: 4 bytes)...\nError: Only read 0 of 1 data elements."
         "Closing file t.dat...\n",
         {101, 102, 103, 104}},
        {"missing file leaves a dot for the next output", false, {}, 2, false,
         "Reading data from file t.dat (size: 8 bytes)...\nError: Could not open file: t.dat\n.",
         {101, 102, 103, 104}},
        {"count 0 still opens the file", true, bytes_of({9}), 0, true,
         "Reading data from file t.dat (size: 0 bytes)...\nClosing file t.dat...\n", {101, 102, 103, 104}},
        {"count 0 of a missing file", false, {}, 0, false,
         "Reading data from file t.dat (size: 0 bytes)...\nError: Could not open file: t.dat\n.",
         {101, 102, 103, 104}},
        {"surplus items are ignored", true, bytes_of({5, 6, 7, 8}), 2, true,
         "Reading data from file t.dat (size: 8 bytes)...\nClosing file t.dat...\n", {5, 6, 103, 104}},
        {"a trailing fragment is not an item", true, {1, 0, 0, 0, 2, 0}, 2, false,
         "Reading data from file t.dat (size: 8 bytes)...\nError: Only read 1 of 2 data elements."
         "Closing file t.dat...\n",
         {1, -1, 103, 104}},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the previous case's file lets the missing-file cases find nothing to open.
        std::remove("t.dat");
        if (c.file_exists) {
            write_bytes("t.dat", c.file_bytes.data(), c.file_bytes.size());
        }
        // The sentinels 101 to 104 show which slots the reader wrote; with items 5, 6, 7, 8 and
        // count 2, only slots 0 and 1 change.
        int destination[4] = {101, 102, 103, 104};
        start_console_capture();
        const bool result = import_int_data("t.dat", destination, c.count);
        const ConsoleText console = stop_console_capture();
        EXPECT_EQ(result, c.expected_result);
        EXPECT_EQ(console.out, c.expected_out);
        EXPECT_EQ(console.err, "");
        for (int i = 0; i < 4; ++i) {
            // -1 marks the item a trailing fragment may have partly overwritten.
            if (c.expected_items[i] != -1) {
                EXPECT_EQ(destination[i], c.expected_items[i]) << "item " << i;
            }
        }
    }
}

TEST_F(BinaryInputTest, FloatReaderKeepsEveryBit) {
    // Negative zero, the smallest denormal and the largest finite float check a bit-exact
    // pass-through; memcmp is used rather than ==, which would not tell -0.0f from 0.0f.
    const std::vector<float> values = {1.5f, -0.0f, 1e-45f, 3.4028235e38f};
    write_floats("f.dat", values);
    float destination[4] = {};
    start_console_capture();
    EXPECT_TRUE(import_float_data("f.dat", destination, 4));
    stop_console_capture();
    EXPECT_EQ(std::memcmp(destination, values.data(), sizeof destination), 0);
}

TEST(HostGridTables, TwoLevelRowsFollowTheBlock) {
    int** table = allocate_i_2d(4, 3);
    ASSERT_NE(table, nullptr);
    for (int r = 0; r < 4; ++r) {
        // Row r starts 3 * r ints after row 0, so the 4 rows of 3 lie back to back in one block.
        EXPECT_EQ(table[r] - table[0], 3 * r);
    }
    float** single = allocate_f_2d(1, 5);
    ASSERT_NE(single, nullptr);
    single[0][4] = 2.0f;  // row 0 is the block: its last element is reachable
    EXPECT_EQ(single[0][4], 2.0f);
}

TEST(HostGridTables, ThreeLevelPlanesAreContiguousRuns) {
    float*** table = allocate_f_3d(3, 2, 4);
    int*** cells = allocate_i_3d(3, 2, 4);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(cells, nullptr);
    const float* block = table[0][0];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 2; ++j) {
            // Row (i, j) starts (i * 2 + j) * 4 floats into the block; for i 2 and j 1 that is 20,
            // the last row of 4 in the 24-element block.
            EXPECT_EQ(table[i][j] - block, (i * 2 + j) * 4);
            EXPECT_EQ(cells[i][j] - cells[0][0], (i * 2 + j) * 4);
        }
    }
    EXPECT_EQ(table[2][1] - block, 20);
    // Plane 1 onward is one run of 16 elements, as one upload of a slab reads it.
    for (int n = 0; n < 24; ++n) {
        // Filling all 24 elements through table[0][0] relies on that contiguity; plane 1 then
        // begins at offset 8, so table[1][0][n] holds 8 + n.
        table[0][0][n] = static_cast<float>(n);
    }
    for (int n = 0; n < 16; ++n) {
        EXPECT_EQ(table[1][0][n], static_cast<float>(8 + n));
    }
}

TEST_F(BinaryInputTest, EmptyTablesOfferARowZeroForAReadOfNothing) {
    write_ints("outc.dat", {});
    // Even with zero rows, columns or planes, each table still offers a non-null first row to pass
    // to a reader. Reading 0 items from the empty file into it returns true.
    int** receivers = allocate_i_2d(0, 3);
    float*** no_columns = allocate_f_3d(9, 2, 0);
    int*** no_planes = allocate_i_3d(0, 4, 4);
    ASSERT_NE(receivers, nullptr);
    ASSERT_NE(no_columns, nullptr);
    ASSERT_NE(no_planes, nullptr);
    EXPECT_NE(receivers[0], nullptr);
    EXPECT_NE(no_columns[0][0], nullptr);
    EXPECT_NE(no_planes[0][0], nullptr);
    start_console_capture();
    EXPECT_TRUE(import_int_data("outc.dat", receivers[0], 0));
    EXPECT_TRUE(import_float_data("outc.dat", no_columns[0][0], 0));
    stop_console_capture();
}

}  // namespace
