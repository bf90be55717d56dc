/*
 * Tests the input checks run before a simulation: saturating size products, positive-finite
 * spacing and time step, finite value scans, grid-position checks on source and receiver rows,
 * table file sizes, and the stability limit on the time step. Most tests wrap the calls in
 * start_console_capture and stop_console_capture and compare stderr exactly, so the wording, order
 * and count of each message are part of what is checked. Table file tests run in a fresh temporary
 * directory that the fixture enters in SetUp and leaves in TearDown.
 */
#include "gpu/common/input_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gpu/common/size_product.h"
#include "test_support/console_capture.h"
#include "test_support/temp_directory.h"

namespace {

const float nan_value = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

TEST(SizeProduct, SaturatesInsteadOfWrapping) {
    // 2048 x 1024 x 1024 = 2^11 x 2^10 x 2^10 = 2^31, still well below the saturation point.
    EXPECT_EQ(size_product(2048, 1024, 1024), 1LL << 31);
    // 2^21 x 2^21 x 2^22 is 2^64: a plain 64-bit product wraps to 0 and passes every limit.
    EXPECT_EQ(size_product(2097152, 2097152, 4194304), size_overflow);
    // Saturation is sticky: once a product has overflowed, multiplying by 1 keeps it at
    // size_overflow.
    EXPECT_EQ(size_product(size_overflow, 1), size_overflow);
    // A negative factor yields 0 rather than a negative size.
    EXPECT_EQ(size_product(-5, 7), 0);
    // Zero wins over saturation: 0 x size_overflow is 0.
    EXPECT_EQ(size_product(0, size_overflow), 0);
}

TEST(InputChecks, SpacingAndTimeStepMustBePositiveAndFinite) {
    // Only the first entry is valid under the count of 1; 1e-30f is also accepted, so any tiny
    // positive value passes.
    const PositiveFiniteCheck checks[] = {{"dX", 1e-3f}, {"dT", 0.0f},        {"dX", -1.0f},
                                          {"dT", nan_value}, {"dX", infinity}, {"dT", 1e-30f}};
    start_console_capture();
    EXPECT_TRUE(check_positive_finite(checks, 1));
    // With all six entries, each bad value is reported on its own line in table order, not just
    // the first.
    EXPECT_FALSE(check_positive_finite(checks, 6));
    const ConsoleText console = stop_console_capture();
    // Values are printed in %e form, and NaN and infinity print as nan and inf.
    EXPECT_EQ(console.err,
              "Error: dT is 0.000000e+00 but must be a positive finite number\n"
              "Error: dX is -1.000000e+00 but must be a positive finite number\n"
              "Error: dT is nan but must be a positive finite number\n"
              "Error: dX is inf but must be a positive finite number\n");
}

TEST(InputChecks, FiniteScanNamesTheFileAndTheFirstBadIndex) {
    std::vector<float> values(10, 1.0f);
    start_console_capture();
    EXPECT_TRUE(check_finite_values("rho.dat", values.data(), 10));
    values[7] = -infinity;
    values[9] = nan_value;
    // Index 7 holds -inf and index 9 holds NaN, but only the first bad index is reported.
    EXPECT_FALSE(check_finite_values("K.dat", values.data(), 10));
    // A count of 7 stops before index 7, so the scan passes.
    EXPECT_TRUE(check_finite_values("K.dat", values.data(), 7));
    // A null pointer with a zero count passes and prints nothing.
    EXPECT_TRUE(check_finite_values("icmat.dat", nullptr, 0));
    const ConsoleText console = stop_console_capture();
    EXPECT_EQ(console.err, "Error: K.dat holds -inf at index 7; every value must be finite\n");
}

// Each row is checked as a source point and as a receiver, between two rows the updates reach.
TEST(InputChecks, PointsAndReceiversOutsideTheGridOrAtItsFaces) {
    // A 20 x 18 x 17 grid: updates reach x in [8, 12), y in [8, 10), z in [8, 9).
    enum SourceOutcome { source_passes, source_at_face, source_left_out, source_refused };
    enum ReceiverOutcome { receiver_passes, receiver_at_face, receiver_outside };
    struct Case {
        const char* name;
        int row[3];
        SourceOutcome source;
        ReceiverOutcome receiver;
    };
    // Precedence shows in the mixed rows: x outside with y at the face is only left out, but x and
    // y both outside is refused, because a bad y or z refuses the row.
    const Case cases[] = {
        {"reached", {8, 9, 8}, source_passes, receiver_passes},
        {"far end reached", {11, 9, 8}, source_passes, receiver_passes},
        {"x in the first planes", {0, 9, 8}, source_at_face, receiver_at_face},
        {"x in the last planes", {19, 9, 8}, source_at_face, receiver_at_face},
        {"y at the face", {10, 17, 8}, source_at_face, receiver_at_face},
        {"z at the face", {10, 9, 9}, source_at_face, receiver_at_face},
        {"x negative", {-1, 9, 8}, source_left_out, receiver_outside},
        {"x at nX", {20, 9, 8}, source_left_out, receiver_outside},
        {"x outside, y at the face", {25, 0, 8}, source_left_out, receiver_outside},
        {"y negative", {10, -1, 8}, source_refused, receiver_outside},
        {"y at nY", {10, 18, 8}, source_refused, receiver_outside},
        {"z negative", {10, 9, -1}, source_refused, receiver_outside},
        {"z at nZ", {10, 9, 17}, source_refused, receiver_outside},
        {"x and y outside", {-3, 18, 8}, source_refused, receiver_outside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The neighbouring rows lie in the reached region, so only row 1 can produce a message,
        // and every count reads 1.
        int good[3] = {10, 9, 8};
        int point[3] = {c.row[0], c.row[1], c.row[2]};
        int* rows[3] = {good, point, good};
        const std::string tuple =
            "(" + std::to_string(c.row[0]) + ", " + std::to_string(c.row[1]) + ", " + std::to_string(c.row[2]) + ")";

        start_console_capture();
        // Arguments are the file name, the rows, 3 rows, 3 columns, then nX = 20, nY = 18, nZ =
        // 17.
        const bool passes = check_point_rows("icc.dat", rows, 3, 3, 20, 18, 17);
        ConsoleText console = stop_console_capture();
        // Only refused rows fail the check; rows that are left out or at a face only warn.
        EXPECT_EQ(passes, c.source != source_refused);
        // The array is indexed by SourceOutcome, so its entries must stay in the enum's order.
        const std::string source_messages[] = {
            "",
            "Warning: icc.dat row 1 holds " + tuple +
                ", in the outermost 8 planes of the grid, which no update reaches (1 row(s) of the file lie there)\n",
            "Warning: icc.dat row 1 holds " + tuple +
                ", outside the X planes [0, 20) of the grid; the run goes on without such points (1 row(s) of the "
                "file lie there)\n",
            "Error: icc.dat row 1 holds " + tuple + ": y must lie in [0, 18) and z in [0, 17)\n"};
        EXPECT_EQ(console.err, source_messages[c.source]);
        EXPECT_EQ(console.out, "");

        start_console_capture();
        // Receiver rows never fail the run; this call only warns.
        warn_about_receiver_rows("outc.dat", rows, 3, 3, 20, 18, 17);
        console = stop_console_capture();
        const std::string receiver_messages[] = {
            "",
            "Warning: outc.dat row 1 holds " + tuple +
                ", in the outermost 8 planes of the grid, which no update reaches: such a receiver reads 0 in every "
                "frame (1 row(s) of the file lie there)\n",
            "Warning: outc.dat row 1 holds " + tuple +
                ", outside the grid: such a receiver reads 0 in every frame, in a column at the end of the frame "
                "when x lies outside [0, 20), y >= 18 or z >= 17, in its own column when y or z is negative (1 "
                "row(s) of the file lie there)\n"};
        EXPECT_EQ(console.err, receiver_messages[c.receiver]);
        EXPECT_EQ(console.out, "");
    }
}

// Two columns: z does not exist and is not looked at. One line per reason, naming the first row
// of that reason and counting every row of it.
TEST(InputChecks, PointAndReceiverWarningsCountEveryRowAndNameTheFirst) {
    // With nX = nY = 20, updates reach x and y in [8, 12); (7, 4) has x = 7 < 8, so it lies at a
    // face.
    int at_face[2] = {7, 4};
    int reached[2] = {10, 10};
    int beyond[2] = {30, 12};
    int before[2] = {-2, 9};
    int past_y[2] = {10, 20};
    int negative_y[2] = {10, -5};
    int* sources[] = {at_face, reached, beyond, at_face, before};
    int* refused[] = {beyond, negative_y, past_y};
    int* receivers[] = {reached, past_y, at_face, negative_y, beyond, reached, at_face};
    start_console_capture();
    // The left-out rows are 2 and 4, and the rows at a face are 0 and 3; the left-out line prints
    // first even though its first row comes later.
    EXPECT_TRUE(check_point_rows("icczero.dat", sources, 5, 2, 20, 20, 0));
    // The single row (10, 10) is reached, so nothing is printed.
    EXPECT_TRUE(check_point_rows("icczero.dat", sources + 1, 1, 2, 20, 20, 0));
    // Row 0 lies outside the X planes, yet no warning appears for it: only the refusal of row 1 is
    // printed, and row 2 (also refused) is neither named nor counted.
    EXPECT_FALSE(check_point_rows("icc_add.dat", refused, 3, 2, 20, 20, 0));
    // The outside rows are 1, 3 and 4 (three rows, first row 1), and the rows at a face are 2 and
    // 6.
    warn_about_receiver_rows("outc.dat", receivers, 7, 2, 20, 20, 0);
    // Zero rows print nothing.
    warn_about_receiver_rows("outc.dat", receivers, 0, 2, 20, 20, 0);
    const ConsoleText console = stop_console_capture();
    EXPECT_EQ(console.err,
              "Warning: icczero.dat row 2 holds (30, 12), outside the X planes [0, 20) of the grid; the run goes on "
              "without such points (2 row(s) of the file lie there)\n"
              "Warning: icczero.dat row 0 holds (7, 4), in the outermost 8 planes of the grid, which no update "
              "reaches (2 row(s) of the file lie there)\n"
              "Error: icc_add.dat row 1 holds (10, -5): y must lie in [0, 20)\n"
              "Warning: outc.dat row 1 holds (10, 20), outside the grid: such a receiver reads 0 in every frame, in "
              "a column at the end of the frame when x lies outside [0, 20) or y >= 20, in its own column when y is "
              "negative (3 row(s) of the file lie there)\n"
              "Warning: outc.dat row 2 holds (7, 4), in the outermost 8 planes of the grid, which no update reaches: "
              "such a receiver reads 0 in every frame (2 row(s) of the file lie there)\n");
}

class TableFileTest : public testing::Test {
protected:
    void SetUp() override { directory = enter_temp_directory(); }
    void TearDown() override { leave_temp_directory(directory); }
    TempDirectory directory;
};

TEST_F(TableFileTest, SizesAreCheckedBeforeAnyAllocation) {
    write_floats("rho.dat", std::vector<float>(12));
    write_floats("K.dat", std::vector<float>(11));
    write_floats("c.dat", std::vector<float>(1));
    write_floats("icmat.dat", {});
    // The FIFO and the directory both exist but are refused as not regular files.
    mkfifo("beta.dat", 0600);
    mkdir("dmap.dat", 0700);
    const TableFileNeed needs[] = {
        {"rho.dat", 12, true},          // exact: passes
        {"K.dat", 12, true},            // one item short
        {"kappax.dat", 12, true},       // missing
        {"beta.dat", 12, true},         // a FIFO: refused without opening it
        {"dmap.dat", 36, true},         // a directory
        {"c.dat", 12, false},           // unused: its shortness is the reader's business
        {"d.dat", 18, false},           // unused and missing
        {"icmat.dat", 0, true},         // a signal table of no samples needs nothing
        {"icmat_add.dat", 0, true},     // nor a file
        {"outc.dat", size_overflow, true},
    };
    start_console_capture();
    // Only rho.dat is checked, and it holds exactly 12 items.
    EXPECT_TRUE(check_table_files(needs, 1));
    // These four pass: unused files may be short or missing, and a need of 0 items asks for no
    // file at all.
    EXPECT_TRUE(check_table_files(needs + 5, 4));
    // The five errors follow table order, and size_overflow is reported as more than 2^63 items.
    EXPECT_FALSE(check_table_files(needs, 10));
    const ConsoleText console = stop_console_capture();
    EXPECT_EQ(console.err,
              "Error: K.dat holds 11 items but the run needs 12\n"
              "Error: kappax.dat is missing; the run needs 12 items from it\n"
              "Error: beta.dat is not a regular file\n"
              "Error: dmap.dat is not a regular file\n"
              "Error: outc.dat would have to hold more than 2^63 items\n");
}

// One column of 2nd-order taps: S = 1, so the limit is dX / (sqrt(3) c) for the fastest cell.
struct SmallMedium {
    std::vector<float> rho{1000.0f, 1000.0f, 1000.0f};
    // With rho = 1000, the middle cell's speed is sqrt(9e9 / 1000) = 3000, against 1500 for the
    // other two cells.
    std::vector<float> K{2.25e9f, 9.0e9f, 2.25e9f};
    std::vector<float> kappa_velocity{1.0f, 1.0f, 1.0f};
    std::vector<float> kappa_pressure{1.0f, 1.0f, 1.0f};
    std::vector<int> dcmap{0, 0, 0};
    std::vector<float> dmap = std::vector<float>(18, 0.0f);
    // Only dmap[2] is set, so the summed tap magnitude S is 1.
    SmallMedium() { dmap[2] = 1.0f; }
    StabilityMedium medium(int dimensions) {
        return {rho.data(), K.data(), kappa_velocity.data(), kappa_pressure.data(), dcmap.data(), 3, dmap.data(),
                1, dimensions, 1e-3f};
    }
};

TEST(StabilityLimit, FollowsTheFastestCellTheCoefficientsAndTheDimension) {
    SmallMedium m;
    const double fastest = 3000.0;  // sqrt(9e9 / 1000)
    const double dX = 1e-3f;
    // K is float32, so the speeds match to float precision (relative 1e-7 of limits near 2e-7).
    EXPECT_NEAR(stability_limit(m.medium(3)), dX / (std::sqrt(3.0) * fastest), 1e-13);
    EXPECT_NEAR(stability_limit(m.medium(2)), dX / (std::sqrt(2.0) * fastest), 1e-13);
    // The kappa maps scale the speed down: c = sqrt(K / (rho kappax kappau)).
    m.kappa_velocity[1] = 4.0f;
    EXPECT_NEAR(stability_limit(m.medium(3)), dX / (std::sqrt(3.0) * 1500.0), 1e-13);
    // Higher-order taps and the cross term add their magnitudes: S = 1.2 + 0.1 + 4 * 0.05.
    m.dmap[2] = 1.2f;
    // The negative tap counts by its magnitude, 0.1.
    m.dmap[4] = -0.1f;
    m.dmap[3] = 0.05f;
    const double S = 1.2 + 0.1 + 4 * 0.05;
    // S = 1.5, so the limit is 1e-3 / (sqrt(3) x 1500 x 1.5), about 2.566e-7, which the warning
    // below prints.
    EXPECT_NEAR(stability_limit(m.medium(3)), dX / (std::sqrt(3.0) * 1500.0 * S), 1e-13);

    start_console_capture();
    // 1e-7 is below the limit of about 2.566e-7, so the check returns true and prints nothing.
    EXPECT_TRUE(warn_above_stability_limit(m.medium(3), 1e-7f));
    // 1e-6 is above the limit, so the check returns false and prints a warning naming both values.
    EXPECT_FALSE(warn_above_stability_limit(m.medium(3), 1e-6f));
    const ConsoleText console = stop_console_capture();
    EXPECT_EQ(console.err.rfind("Warning: dT = 1.000000e-06 is above the stability limit 2.566", 0), 0u)
        << console.err;
}

}  // namespace
