// The case tools on the exponential-attenuation program's cases: velmora_write_case --exponential
// writes exactly the files the program reads, with the items it reads, in both output modes, and
// velmora_summarize_output reads the sparse grid's frames plane by plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/program_case.h"
#include "test_support/run_program.h"
#include "test_support/temp_directory.h"

namespace {

const std::string summarize_tool = std::string(VELMORA_BUILD_DIR) + "/velmora_summarize_output";

// Returns the bare file names of the directory's own entries, without recursing, sorted so that
// they can be compared with a sorted expected list; any extra file then shows up as a mismatch.
std::vector<std::string> files_in(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ExponentialCaseWriter, WritesEveryFileWithTheItemsTheProgramReads) {
    struct Case {
        const char* name;
        std::vector<std::string> output;
        // Files, with their item counts, that only this output mode writes; they are appended to
        // the list of files both modes write.
        std::vector<std::pair<std::string, std::size_t>> output_files;  // besides the common ones
    };
    // cells = 40 x 20 x 21 = 16800, the item count of every per-cell map.
    const int nx = 40, ny = 20, nz = 21, nt = 7, cells = nx * ny * nz;
    // Two receivers give outc.dat 2 x 3 = 6 coordinates. The sparse mode instead writes one item
    // each for modX, modY, modZ and the border thickness.
    const Case cases[] = {
        {"receivers", {"--receiver", "20,10,10", "--receiver", "12,9,9"},
         {{"ncoordsout.dat", 1}, {"outc.dat", 6}}},
        {"sparse grid", {"--sparse", "3,2,4", "--pml-thickness", "1"},
         {{"modX.dat", 1}, {"modY.dat", 1}, {"modZ.dat", 1}, {"pml_thickness.dat", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaseDirectory directory;
        // One pressure source, two u sources and one w source: icc_u.dat then holds 2 x 3
        // coordinates and icmat_u.dat 2 x nt samples, while icc.dat and icc_w.dat hold 3.
        std::vector<std::string> arguments = {"--exponential", "--nx", "40", "--ny", "20", "--nz", "21", "--nt", "7",
                                              "--a-exp", "0.998", "--pressure-source", "20,10,10",
                                              "--u-source", "21,10,10", "--u-source", "22,10,10",
                                              "--w-source", "19,11,10"};
        arguments.insert(arguments.end(), c.output.begin(), c.output.end());
        write_case_files(directory, arguments);
        std::vector<std::pair<std::string, std::size_t>> expected = {
            {"nX.dat", 1}, {"nY.dat", 1}, {"nZ.dat", 1}, {"nT.dat", 1}, {"nTic.dat", 1}, {"modT.dat", 1},
            {"dX.dat", 1}, {"dY.dat", 1}, {"dT.dat", 1}, {"c0.dat", 1}, {"ndmap.dat", 1}, {"d.dat", 18},
            {"dmap.dat", 18}, {"dcmap.dat", cells}, {"c.dat", cells}, {"rho.dat", cells}, {"K.dat", cells},
            {"beta.dat", cells}, {"a_exp.dat", cells}, {"ncoords.dat", 1}, {"icc.dat", 3}, {"icmat.dat", nt},
            {"ncoords_u.dat", 1}, {"icc_u.dat", 6}, {"icmat_u.dat", 2 * nt}, {"ncoords_w.dat", 1},
            {"icc_w.dat", 3}, {"icmat_w.dat", nt}};
        expected.insert(expected.end(), c.output_files.begin(), c.output_files.end());
        std::vector<std::string> names;
        // Each item is 4 bytes, so a_exp.dat, for example, must be 16800 x 4 = 67200 bytes.
        for (const auto& [name, items] : expected) {
            names.push_back(name);
            EXPECT_EQ(std::filesystem::file_size(directory.file(name)), 4 * items) << name;
        }
        // Sorting both sides makes the comparison a check of the exact set of files: a missing one
        // fails here as well as at file_size, and an unexpected one fails only here.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(files_in(directory.path), names);
        const std::string a_exp = read_file(directory.file("a_exp.dat"));
        // Every cell must hold exactly the float nearest 0.998. ASSERT stops at the first wrong
        // cell rather than reporting thousands.
        for (std::size_t i = 0; i < a_exp.size(); i += 4) {
            float value;
            std::memcpy(&value, a_exp.data() + i, 4);
            ASSERT_EQ(value, 0.998f) << "cell " << i / 4;
        }
    }
}

TEST(ExponentialCaseWriter, RefusesOptionsOfAnotherProgram) {
    // The first three options are refused without --exponential; the last three are refused with
    // it: another program's flags, and a sparse step with two components instead of three.
    const std::vector<std::vector<std::string>> refused = {
        {"--u-source", "10,10,10"},
        {"--sparse", "2,2,2"},
        {"--a-exp", "0.9"},
        {"--exponential", "--relaxation"},
        {"--exponential", "--zero-point", "10,10,10"},
        {"--exponential", "--sparse", "2,2"},
    };
    for (const std::vector<std::string>& options : refused) {
        SCOPED_TRACE(options[0] + " " + options[1]);
        CaseDirectory directory;
        std::vector<std::string> arguments = {"--nx", "34", "--ny", "18", "--nz", "18", "--nt", "2",
                                              "--pressure-source", "17,9,9"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        // Called directly here, so the directory goes last, as velmora_write_case takes it.
        arguments.push_back(directory.path);
        const ProgramRun run = run_program(std::string(VELMORA_BUILD_DIR) + "/velmora_write_case", directory.path,
                                           {}, arguments);
        EXPECT_EQ(run.exit_status, 1);
        // rfind at position 0 tests that stderr starts with the tool's error prefix.
        EXPECT_EQ(run.err.rfind("velmora_write_case: error: ", 0), 0u) << run.err;
    }
}

// A sparse run of 2 frames: one summary row per sparse X position, in frame order, the loudest
// point of the grid next to the source.
TEST(ExponentialSummary, ReportsEverySparsePlaneInFrameOrder) {
    CaseDirectory directory;
    write_case_files(directory, {"--exponential", "--nx", "34", "--ny", "22", "--nz", "22", "--nt", "3", "--modt",
                                 "2", "--sparse", "4,3,3", "--pressure-source", "16,11,11"});
    // nt = 3 with modt = 2 gives frames at steps 0 and 2, the 2 frames checked below.
    const ProgramRun run = run_program(VELMORA_PROGRAM_3D_EXP, directory.path, {"VELMORA_CPU_DEVICES=2"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const ProgramRun summary = run_program(summarize_tool, directory.path, {}, {directory.path});
    ASSERT_EQ(summary.exit_status, 0) << summary.err;
    // Along X, steps of 4 from cell 8 on nX = 34 give 8, 12, 16, 20, 24. Along Y and Z, steps of 3
    // on 22 cells give 8 and 11.
    EXPECT_NE(summary.out.find("sparse grid: 5 x 2 x 2 points from cell 8, steps 4, 3, 3\n"), std::string::npos)
        << summary.out;
    EXPECT_NE(summary.out.find("frames: 2 (expected 2)"), std::string::npos) << summary.out;
    std::istringstream lines(summary.out);
    std::string line;
    std::vector<int> planes;
    double loudest = -1.0;
    std::vector<int> loudest_point;
    // Only rows whose first six fields parse as numbers count as summary rows; header lines such
    // as "sparse grid: ..." fail the first extraction and are skipped.
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        int plane, x, y, z;
        double distance, peak;
        if (fields >> plane >> x >> y >> z >> distance >> peak) {
            // Records the X position, the second field, so the check below is on coordinates
            // rather than plane indices.
            planes.push_back(x);
            // Strict comparison keeps the first of equal peaks.
            if (peak > loudest) {
                loudest = peak;
                loudest_point = {x, y, z};
            }
        }
    }
    EXPECT_EQ(planes, (std::vector<int>{8, 12, 16, 20, 24})) << summary.out;
    // The source cell (16, 11, 11) lies on the sparse grid, since 16 = 8 + 2 x 4 and 11 = 8 + 3,
    // so it is expected to be the loudest sampled point.
    EXPECT_EQ(loudest_point, (std::vector<int>{16, 11, 11})) << summary.out;
}

}  // namespace
