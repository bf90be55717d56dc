// velmora_summarize_output on this program's runs: a 2D case (no "nZ.dat", (x, y) rows) in both
// output modes, where the pulse must peak where and when a wave at c0 puts it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "exp_program_run.h"

namespace {

const std::string summarize_tool = std::string(VELMORA_BUILD_DIR) + "/velmora_summarize_output";

// The numeric rows of a summary table (lines that start with a number), split into fields.
std::vector<std::vector<double>> table_rows(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<double> row;
        double value;
        while (fields >> value)
            row.push_back(value);
        if (!row.empty() && fields.eof())
            rows.push_back(row);
    }
    return rows;
}

ExpCase2d pulse_case() {
    ExpCase2d c;
    c.nx = 96;
    c.ny = 64;
    c.nt = 200;
    c.beta = 0.5;
    c.additive_sources = {{30, 32}};
    return c;
}

TEST(ExpProgram2dSummary, ReceiverRowsPeakWhenAWaveAtC0Arrives) {
    ExpCase2d c = pulse_case();
    c.receivers = {{50, 32}, {60, 32}};
    CaseDirectory directory;
    const ProgramRun run = write_and_run(directory, c, 2);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const ProgramRun summary = run_program(summarize_tool, directory.path, {}, {directory.path});
    ASSERT_EQ(summary.exit_status, 0) << summary.err;
    const std::vector<std::vector<double>> rows = table_rows(summary.out);
    ASSERT_EQ(rows.size(), 2u) << summary.out;
    const double period = 10.0 * c.dx / c.c0;  // the pulse of the default frequency c0 / (10 dX)
    for (const std::vector<double>& row : rows) {
        ASSERT_EQ(row.size(), 7u) << "receiver, x, y and four figures: no z in 2D";
        EXPECT_NEAR(row[3], (row[1] - 30) * c.dx, 1e-9);
        EXPECT_NEAR(row[5], row[6], 0.5 * period) << summary.out;
    }
    EXPECT_NE(summary.out.find("frames: 200 (expected 200)"), std::string::npos) << summary.out;
}

TEST(ExpProgram2dSummary, SparseRowsFollowTheGridAndPeakNextToTheSource) {
    ExpCase2d c = pulse_case();
    c.nt = 60;
    c.modt = 3;
    c.modx = 6;
    c.mody = 4;
    c.pml_thickness = 2;
    CaseDirectory directory;
    const ProgramRun run = write_and_run(directory, c, 3);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const ProgramRun summary = run_program(summarize_tool, directory.path, {}, {directory.path});
    ASSERT_EQ(summary.exit_status, 0) << summary.err;
    // X positions 10, 16, ..., 82: 13 of them, one row each.
    const std::vector<std::vector<double>> rows = table_rows(summary.out);
    ASSERT_EQ(rows.size(), 13u) << summary.out;
    EXPECT_NE(summary.out.find("sparse grid: 13 x 11 points from cell 10, steps 6, 4"), std::string::npos)
        << summary.out;
    std::size_t strongest = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][1], 10 + 6 * static_cast<double>(i));
        if (rows[i][4] > rows[strongest][4])
            strongest = i;
    }
    EXPECT_EQ(rows[strongest][1], 28) << "the plane next to the source at x = 30";
    EXPECT_NE(summary.out.find("frames: 20 (expected 20)"), std::string::npos) << summary.out;
}

}  // namespace
