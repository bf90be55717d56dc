// A small additive point source in a homogeneous, lossless medium, checked against the
// free-space solution; the case is written by velmora_write_case and the output read back as the
// program writes it. The same file covers the two tools that frame such a run: the case writer
// (every file with the items the program reads) and the output summary.
//
// Why the analytic solution applies. With beta = 0.5 the nonlinear factor g of the pressure
// update is exactly 1; the remaining factor r = (dT/rho)/(1 + p/K) differs from dT/rho by
// p/K < 1e-8 at these amplitudes (p below 100 Pa, K = 2.25e9 Pa), under float32 resolution. So
// the program runs the linear staggered leapfrog
//   u(n+1/2) = u(n-1/2) - dT/rho grad P(n),   P(n+1) = P(n) - K dT div u(n+1/2) + s(n+1) delta,
// where P(n) is level 0 after the injection of step n (p(n) + s(n) at the source cell, p(n)
// elsewhere) and s the samples of "icmat_add.dat". The increment s(n+1) enters over
// [n dT, (n+1) dT], so as a rate it is centred at (n+1/2) dT: sample m belongs to time
// (m - 1/2) dT. One cell of volume dX^3 gains s per step, a volume-injection rate
// Q(t) = pulse(t + dT/2) dX^3 / dT, and p_tt - c^2 lap p = Q'(t) delta(x) gives
//   p(R, t) = Q'(t - R/c) / (4 pi c^2 R).
// The frame of step n holds level 1 after step n, the pressure at time (n+1) dT (away from
// the source, p = P). Hence frame n should read
//   pulse'((n + 3/2) dT - R/c) dX^3 / (4 pi c^2 R dT).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "case_pulse.h"
#include "test_support/point_source_case_3d.h"
#include "test_support/run_program.h"

namespace {

using namespace point_source_3d;

const std::string write_case_tool = std::string(VELMORA_BUILD_DIR) + "/velmora_write_case";
const std::string summarize_tool = std::string(VELMORA_BUILD_DIR) + "/velmora_summarize_output";
const std::string relaxation_program = VELMORA_PROGRAM_3D_RELAX;

std::vector<char> read_file(const std::string& path) {
    std::vector<char> bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        std::fclose(file);
    }
    return bytes;
}

template <typename T>
std::vector<T> read_items(const std::string& path) {
    const std::vector<char> bytes = read_file(path);
    std::vector<T> items(bytes.size() / sizeof(T));
    std::memcpy(items.data(), bytes.data(), items.size() * sizeof(T));
    return items;
}

void write_float_file(const std::string& path, const std::vector<float>& values) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(values.data(), sizeof(float), values.size(), file);
    std::fclose(file);
}

class AnalyticPointSource : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        directory = make_temp_directory();
        const ProgramRun written = run_program(write_case_tool, directory, {}, case_arguments(directory));
        ASSERT_EQ(written.exit_status, 0) << written.err;
        one_gpu_run = run_program(relaxation_program, directory, {"VELMORA_CPU_DEVICES=1"});
        one_gpu_output = read_file(directory + "/genout.dat");
    }

    static void TearDownTestSuite() {
        std::filesystem::remove_all(directory);
    }

    void SetUp() override {
        ASSERT_EQ(one_gpu_run.exit_status, 0) << one_gpu_run.out << one_gpu_run.err;
        ASSERT_EQ(one_gpu_output.size(), sizeof(float) * nt * receivers.size());
    }

    static float dT() {
        return read_items<float>(directory + "/dT.dat").at(0);
    }

    static float sample(const std::vector<char>& output, int frame, std::size_t receiver) {
        float value;
        std::memcpy(&value, output.data() + sizeof(float) * (frame * receivers.size() + receiver), sizeof value);
        return value;
    }

    // The case and its one-GPU run, shared by the tests of the suite.
    static std::string directory;
    static ProgramRun one_gpu_run;
    static std::vector<char> one_gpu_output;
};

std::string AnalyticPointSource::directory;
ProgramRun AnalyticPointSource::one_gpu_run{-1, std::string(), std::string()};
std::vector<char> AnalyticPointSource::one_gpu_output;

// Tolerance 8 % of the peak. The 16th-order stencil is exact to 1e-7 in phase speed at 10
// points per wavelength and to 3e-6 at 5, so the difference is the leapfrog's: its phase speed
// exceeds c by (omega dT)^2 / 24. The derivative pulse has its steepest parts near 1.5 f, where
// omega dT = 2 pi 1.5 cfl / 10 = 0.24, an excess of 2.3e-3: over R = 2.5 wavelengths (100 steps
// of travel) the wave leads by 0.23 steps, and the pulse changes by up to 22 % of its peak per
// step, so the leading wave differs by up to 5 %; the finer comparison below shows that nothing
// else is left. The window holds the whole main lobe, so an amplitude error cannot hide.
TEST_F(AnalyticPointSource, PressureAtReceiversMatchesFreeSpaceSolutionWithinLeapfrogDispersion) {
    const double time_step = dT();
    for (std::size_t i = 0; i < receivers.size(); ++i) {
        const double R = source_distance(receivers[i]);
        const int frames = direct_wave_frames(receivers[i], time_step);
        // Both extremes of the main lobe and the zero crossing after them lie within 0.5/f of
        // the pulse's peak delay.
        ASSERT_GT((frames + 1.5) * time_step - R / program_sound_speed(),
                  case_pulse_peak_delay(frequency) + 0.5 / frequency)
            << "receiver " << i << ": the reflections arrive too early for this geometry";
        double peak = 0.0, worst = 0.0;
        for (int n = 0; n < frames; ++n) {
            const double expected = free_space_pressure(n, R, time_step);
            peak = std::max(peak, std::fabs(expected));
            worst = std::max(worst, std::fabs(sample(one_gpu_output, n, i) - expected));
        }
        EXPECT_LT(worst, 0.08 * peak) << "receiver " << i << " at " << cell_text(receivers[i]) << ": error " << worst
                                      << " Pa against a peak of " << peak << " Pa over " << frames << " frames";
    }
}

// Tolerance 0.1 % of the peak. With the leapfrog's own dispersion in the reference, what is left
// is the stencil's (below 1e-4 in phase up to 4 points per wavelength, where the pulse's
// derivative holds a few percent of its amplitude), float32 rounding (1e-7 per operation) and
// the reflections' tail below 2e-4 at the window's end: together a few 1e-4. Half a step of
// timing error would cost omega dT / 2 = 10 %, a wrong amplitude factor anything from 1 %.
TEST_F(AnalyticPointSource, PressureAtReceiversMatchesLeapfrogFreeSpaceSolution) {
    const double time_step = dT();
    const std::vector<float> written = read_items<float>(directory + "/icmat_add.dat");
    std::vector<float> samples(nt);
    for (int n = 0; n < nt; ++n) {
        samples[n] = case_pulse_sample(n, time_step, frequency, amplitude);
    }
    ASSERT_EQ(written, samples) << "the writer's signal is not the pulse of case_pulse.h";
    for (std::size_t i = 0; i < receivers.size(); ++i) {
        const int frames = direct_wave_frames(receivers[i], time_step);
        const std::vector<double> expected =
            leapfrog_free_space_pressure(samples, source_distance(receivers[i]), time_step);
        double peak = 0.0, worst = 0.0;
        for (int n = 0; n < frames; ++n) {
            peak = std::max(peak, std::fabs(expected[n]));
            worst = std::max(worst, std::fabs(sample(one_gpu_output, n, i) - expected[n]));
        }
        EXPECT_LT(worst, 1e-3 * peak) << "receiver " << i << " at " << cell_text(receivers[i]) << ": error " << worst
                                      << " Pa against a peak of " << peak << " Pa over " << frames << " frames";
    }
}

// Two GPUs split X at plane 32, between the source and the receivers: the wave reaches the
// receivers only through the halo exchange, and the output must not change by a single bit.
TEST_F(AnalyticPointSource, TwoGpusWriteTheSameOutputAsOne) {
    const std::string split_directory = make_temp_directory();
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename() != "genout.dat") {
            std::filesystem::copy_file(entry.path(), std::filesystem::path(split_directory) / entry.path().filename());
        }
    }
    const ProgramRun run = run_program(relaxation_program, split_directory, {"VELMORA_CPU_DEVICES=2"});
    const std::vector<char> output = read_file(split_directory + "/genout.dat");
    std::filesystem::remove_all(split_directory);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_TRUE(output == one_gpu_output);
}

TEST_F(AnalyticPointSource, SummaryFindsEveryFrameAndTheArrivalAtEachReceiver) {
    const ProgramRun run = run_program(summarize_tool, directory, {}, {directory});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("frames: " + std::to_string(nt) + " (expected " + std::to_string(nt) + ")"),
              std::string::npos)
        << run.out;
    // The pressure is the derivative of the pulse: its largest swing comes within 0.5/f of the
    // pulse's own peak after the travel time, which the summary prints as the expected time.
    std::istringstream lines(run.out);
    std::string line;
    int receivers_seen = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        int index, x, y, z;
        double distance, peak, peak_time, expected_time;
        if (fields >> index >> x >> y >> z >> distance >> peak >> peak_time >> expected_time) {
            ++receivers_seen;
            EXPECT_NEAR(peak_time, expected_time, 0.5 / frequency) << line;
            EXPECT_GT(peak, 0.0) << line;
        }
    }
    EXPECT_EQ(receivers_seen, static_cast<int>(receivers.size())) << run.out;
}

// The program reads fixed item counts and goes on after a short file, so the writer must give
// every file exactly the items the program reads: a short table would silently leave garbage.
TEST(CaseWriter, WritesEveryFileWithTheItemsTheProgramReads) {
    const std::string directory = make_temp_directory();
    const int cells = 20 * 18 * 17, case_nt = 7, ntic = 5;
    const ProgramRun run = run_program(write_case_tool, directory, {},
                                       {"--nx",
                                        "20",
                                        "--ny",
                                        "18",
                                        "--nz",
                                        "17",
                                        "--nt",
                                        "7",
                                        "--ntic",
                                        "5",
                                        "--modt=3",
                                        "--two-stencils",
                                        "--relaxation",
                                        "--cross",
                                        "0.25",
                                        "--pressure-source",
                                        "10,9,9",
                                        "--pressure-source",
                                        "11,9,9",
                                        "--additive-source",
                                        "12,9,9",
                                        "--zero-point",
                                        "9,8,8",
                                        "--zero-point",
                                        "9,8,9",
                                        "--zero-point",
                                        "9,8,10",
                                        "--receiver",
                                        "15,9,9",
                                        "--receiver-line",
                                        "14,9,9:-2,0,0:3",
                                        directory + "/case"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string dir = directory + "/case/";

    struct Expected {
        const char* file;
        int items;
    };
    const Expected expected[] = {
        {"nX.dat", 1},         {"nY.dat", 1},           {"nZ.dat", 1},          {"nT.dat", 1},
        {"nTic.dat", 1},       {"modT.dat", 1},         {"dX.dat", 1},          {"dY.dat", 1},
        {"dT.dat", 1},         {"c0.dat", 1},           {"ncoords.dat", 1},     {"ncoordszero.dat", 1},
        {"ncoordsout.dat", 1}, {"ndmap.dat", 1},        {"ncoords_add.dat", 1}, {"d.dat", 18},
        {"dmap.dat", 36},      {"dcmap.dat", cells},    {"c.dat", cells},       {"rho.dat", cells},
        {"K.dat", cells},      {"beta.dat", cells},     {"kappax.dat", cells},  {"kappau.dat", cells},
        {"apmlu1.dat", cells}, {"bpmlu1.dat", cells},   {"apmlx1.dat", cells},  {"bpmlx1.dat", cells},
        {"apmlu2.dat", cells}, {"bpmlu2.dat", cells},   {"apmlx2.dat", cells},  {"bpmlx2.dat", cells},
        {"icc.dat", 6},        {"icmat.dat", 2 * ntic}, {"icc_add.dat", 3},     {"icmat_add.dat", ntic},
        {"icczero.dat", 9},    {"outc.dat", 12},
    };
    for (const Expected& file : expected) {
        EXPECT_EQ(read_file(dir + file.file).size(), 4u * file.items) << file.file;
    }
    EXPECT_EQ(read_items<int>(dir + "nT.dat").at(0), case_nt);
    EXPECT_EQ(read_items<int>(dir + "nTic.dat").at(0), ntic);
    EXPECT_EQ(read_items<int>(dir + "modT.dat").at(0), 3);
    EXPECT_EQ(read_items<int>(dir + "ncoords.dat").at(0), 2);
    EXPECT_EQ(read_items<int>(dir + "ncoordszero.dat").at(0), 3);
    EXPECT_EQ(read_items<int>(dir + "ncoordsout.dat").at(0), 4);
    EXPECT_EQ(read_items<int>(dir + "ndmap.dat").at(0), 2);
    EXPECT_EQ(read_items<int>(dir + "ncoords_add.dat").at(0), 1);
    // Receivers sorted by x, ties in the order given: the frame order of any GPU count.
    EXPECT_EQ(read_items<int>(dir + "outc.dat"), (std::vector<int>{10, 9, 9, 12, 9, 9, 14, 9, 9, 15, 9, 9}));
    // Every dcmap entry names one of the two columns, and both are used.
    const std::vector<int> dcmap = read_items<int>(dir + "dcmap.dat");
    EXPECT_TRUE(std::all_of(dcmap.begin(), dcmap.end(), [](int col) { return col == 0 || col == 1; }));
    EXPECT_NE(std::count(dcmap.begin(), dcmap.end(), 1), 0);
    EXPECT_NE(std::count(dcmap.begin(), dcmap.end(), 0), 0);
    // Relaxation memory decays (0 < bpml < 1) and only ever softens the medium (apml < 0).
    for (const char* name : {"bpmlu1.dat", "bpmlx2.dat"}) {
        const float b = read_items<float>(dir + name).at(0);
        EXPECT_TRUE(b > 0.0f && b < 1.0f) << name << " " << b;
    }
    for (const char* name : {"apmlu2.dat", "apmlx1.dat"}) {
        const float a = read_items<float>(dir + name).at(0);
        EXPECT_TRUE(a < 0.0f && a > -0.05f) << name << " " << a;
    }
    std::filesystem::remove_all(directory);
}

// Without sources of a kind its count file and lists are absent, as the program expects of an
// optional count; "ncoordsout.dat" and "outc.dat" are always there; "nTic.dat" holds nT.
TEST(CaseWriter, OmitsTheFilesOfAbsentSourceKinds) {
    const std::string directory = make_temp_directory();
    const ProgramRun run = run_program(
        write_case_tool, directory, {},
        {"--nx", "24", "--ny", "20", "--nz", "20", "--nt", "9", "--additive-source", "12,10,10", directory});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    for (const char* absent : {"ncoords.dat", "icc.dat", "icmat.dat", "ncoordszero.dat", "icczero.dat"}) {
        EXPECT_FALSE(std::filesystem::exists(directory + "/" + absent)) << absent;
    }
    EXPECT_EQ(read_items<int>(directory + "/ncoordsout.dat"), std::vector<int>{0});
    EXPECT_TRUE(std::filesystem::exists(directory + "/outc.dat"));
    EXPECT_EQ(read_file(directory + "/outc.dat").size(), 0u);
    EXPECT_EQ(read_items<int>(directory + "/nTic.dat"), std::vector<int>{9});
    EXPECT_EQ(read_file(directory + "/icmat_add.dat").size(), 4u * 9);
    std::filesystem::remove_all(directory);
}

// The coefficients must differentiate: applied to sin(k x) sampled at the staggered positions,
// the 16th-order set reproduces k cos at 10 points per wavelength to float32 accuracy, and the
// 4th-order set to its own truncation error (3/640 (k dX)^4 = 7e-4).
TEST(CaseWriter, CoefficientColumnsDifferentiateToTheirOrder) {
    const std::string directory = make_temp_directory();
    const ProgramRun run = run_program(
        write_case_tool, directory, {},
        {"--nx", "16", "--ny", "16", "--nz", "16", "--two-stencils", "--additive-source", "8,8,8", directory});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<float> dmap = read_items<float>(directory + "/dmap.dat");
    const std::vector<float> d = read_items<float>(directory + "/d.dat");
    std::filesystem::remove_all(directory);
    ASSERT_EQ(dmap.size(), 36u);
    ASSERT_EQ(d.size(), 18u);

    const double k_dx = 2.0 * case_pulse_pi / 10.0;
    const double tolerance[2] = {2e-6, 1e-3};
    for (int col = 0; col < 2; ++col) {
        double derivative = 0.0;
        for (int j = 1; j <= 8; ++j) {
            derivative += dmap[(2 * j) * 2 + col] * 2.0 * std::sin(k_dx * (j - 0.5));
        }
        EXPECT_NEAR(derivative / k_dx, 1.0, tolerance[col]) << "column " << col;
        EXPECT_EQ(dmap[3 * 2 + col], 0.0f) << "cross coefficient of column " << col;
    }
    for (int entry = 0; entry < 18; ++entry) {
        EXPECT_EQ(d[entry], dmap[entry * 2]) << "d.dat entry " << entry;
    }
}

// A synthetic run: three frames (nT = 5, modT = 2) with a known peak per receiver.
TEST(OutputSummary, ReportsPeaksAndFrameCountAndRejectsBrokenOutput) {
    const std::string directory = make_temp_directory();
    const ProgramRun written =
        run_program(write_case_tool, directory, {},
                    {"--nx", "40", "--ny", "20", "--nz", "20", "--nt", "5", "--modt", "2", "--pressure-source",
                     "10,10,10", "--receiver", "30,10,10", "--receiver", "20,10,10", directory});
    ASSERT_EQ(written.exit_status, 0) << written.err;
    const float dT = read_items<float>(directory + "/dT.dat").at(0);
    // Rows sorted by x: receiver (20,10,10) first. Its peak |p| = 3 in frame 2, the other's 5 in frame 1.
    write_float_file(directory + "/genout.dat", {0.5f, 1.0f, -1.0f, -5.0f, -3.0f, 2.0f});
    const ProgramRun summary = run_program(summarize_tool, directory, {}, {directory});
    ASSERT_EQ(summary.exit_status, 0) << summary.err;
    EXPECT_NE(summary.out.find("frames: 3 (expected 3)"), std::string::npos) << summary.out;
    std::istringstream lines(summary.out);
    std::string line;
    std::vector<std::vector<double>> rows;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<double> row(8);
        if (fields >> row[0] >> row[1] >> row[2] >> row[3] >> row[4] >> row[5] >> row[6] >> row[7]) {
            rows.push_back(row);
        }
    }
    ASSERT_EQ(rows.size(), 2u) << summary.out;
    EXPECT_EQ(rows[0][1], 20);
    EXPECT_NEAR(rows[0][4], 10 * 1e-3, 1e-9);  // distance to the source in m
    EXPECT_NEAR(rows[0][5], 3.0, 1e-6);
    EXPECT_NEAR(rows[0][6], (2 * 2 + 1) * dT, 1e-12);  // end of step 4
    EXPECT_EQ(rows[1][1], 30);
    EXPECT_NEAR(rows[1][5], 5.0, 1e-6);
    EXPECT_NEAR(rows[1][6], (1 * 2 + 1) * dT, 1e-12);

    write_float_file(directory + "/genout.dat", {0.5f, 1.0f, -1.0f});
    const ProgramRun partial = run_program(summarize_tool, directory, {}, {directory});
    EXPECT_EQ(partial.exit_status, 1);
    EXPECT_NE(partial.err.find("not a whole number of frames"), std::string::npos) << partial.err;

    std::filesystem::remove(directory + "/genout.dat");
    const ProgramRun missing = run_program(summarize_tool, directory, {}, {directory});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_NE(missing.err.find("genout.dat"), std::string::npos) << missing.err;
    std::filesystem::remove_all(directory);
}

}  // namespace
