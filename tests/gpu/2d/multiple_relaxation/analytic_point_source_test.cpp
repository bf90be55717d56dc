// A small additive point source in a homogeneous, lossless 2D medium, checked against the 2D
// free-space solution; the case is written by velmora_write_case --2d and the output read back
// as the program writes it, and summarised by velmora_summarize_output.
//
// Why the analytic solution applies. With beta = 0.5 the nonlinear factor g of the pressure
// update is exactly 1; r = (dT/rho)/(1 + p/K) differs from dT/rho by p/K < 1e-9 at these
// amplitudes, under float32 resolution. So the program runs the linear staggered leapfrog
//   u(n+1/2) = u(n-1/2) - dT/rho grad P(n),   P(n+1) = P(n) - K dT div u(n+1/2) + s(n+1) delta,
// where P(n) is level 0 after the injection of step n and s the samples of "icmat_add.dat". The
// increment s(n+1) enters over [n dT, (n+1) dT], so as a rate it is centred at (n+1/2) dT: one
// cell of area dX^2 gains s per step, an injection rate Q(t) = pulse(t + dT/2) dX^2 / dT, and
// p_tt - c^2 lap p = Q'(t) delta(x) gives, with the 2D free-space Green's function
// 1 / (2 pi c^2 sqrt(t^2 - R^2/c^2)) for t > R/c,
//   p(R, t) = integral over tau > R/c of Q'(t - tau) / (2 pi c^2 sqrt(tau^2 - R^2/c^2)) dtau
//           = 1 / (2 pi c^2) integral over eta > 0 of Q'(t - (R/c) cosh(eta)) d eta,
// the second form (tau = (R/c) cosh eta) free of the square-root singularity. The frame of step
// n holds level 1 after step n, the pressure at time (n+1) dT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "case_pulse.h"
#include "test_support/leapfrog_response.h"
#include "test_support/mirror_images.h"
#include "test_support/program_case.h"
#include "test_support/run_program.h"

namespace {

const std::string summarize_tool = std::string(VELMORA_BUILD_DIR) + "/velmora_summarize_output";
const std::string relaxation_program = VELMORA_PROGRAM_2D_RELAX;

struct GridCell {
    int x, y;
};

std::string cell_text(const GridCell& cell) { return std::to_string(cell.x) + "," + std::to_string(cell.y); }

// Water-like, 10 points per wavelength at the pulse frequency, the source well inside the updated
// region, receivers 1.6 to 2.5 wavelengths away along +X (the split axis) and one off the axis.
// Listed sorted by x, the order in which the writer stores them and the program reports them.
constexpr int nx = 72, ny = 72;
constexpr double c0 = 1500.0, rho0 = 1000.0, dx = 1e-3, cfl = 0.25;
constexpr double frequency = c0 / (10.0 * dx);
constexpr double amplitude = 1.0;
constexpr int nt = 184;
const GridCell source{18, 36};
const std::vector<GridCell> receivers{{34, 40}, {38, 36}, {41, 36}, {43, 36}};

// The planes and rows the program never updates hold p = 0 and reflect; the first and last
// updated ones taken as the mirror make the reflection arrive a little early: the safe side.
double earliest_reflection_distance(const GridCell& receiver) {
    const int s[2] = {source.x, source.y};
    const int r[2] = {receiver.x, receiver.y};
    const int high[2] = {nx - 9, ny - 9};
    return nearest_image_cells(2, s, r, high) * dx;
}

double source_distance(const GridCell& receiver) {
    return dx * std::hypot(receiver.x - source.x, receiver.y - source.y);
}

// The sound speed the program works with: K and rho as float32.
double program_sound_speed() {
    return std::sqrt(static_cast<double>(static_cast<float>(rho0 * c0 * c0)) / static_cast<float>(rho0));
}

class AnalyticPointSource2d : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        case_directory = new CaseDirectory;
        std::vector<std::string> arguments{"--2d", "--nx", std::to_string(nx), "--ny", std::to_string(ny), "--dx",
                                           std::to_string(dx), "--nt", std::to_string(nt), "--cfl",
                                           std::to_string(cfl), "--c0", std::to_string(c0), "--rho",
                                           std::to_string(rho0), "--beta", "0.5", "--frequency",
                                           std::to_string(frequency), "--amplitude", std::to_string(amplitude),
                                           "--additive-source", cell_text(source)};
        for (const GridCell& receiver : receivers) {
            arguments.insert(arguments.end(), {"--receiver", cell_text(receiver)});
        }
        write_case_files(*case_directory, arguments);
        run = run_program(relaxation_program, case_directory->path, {"VELMORA_CPU_DEVICES=2"});
        const std::string bytes = read_file(case_directory->file("genout.dat"));
        output.resize(bytes.size() / sizeof(float));
        std::memcpy(output.data(), bytes.data(), output.size() * sizeof(float));
        float dT_value = 0.0f;
        std::memcpy(&dT_value, read_file(case_directory->file("dT.dat")).data(), sizeof dT_value);
        dT = dT_value;
    }

    static void TearDownTestSuite() { delete case_directory; }

    void SetUp() override {
        ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
        ASSERT_EQ(output.size(), nt * receivers.size());
    }

    static float sample(int frame, std::size_t receiver) { return output[frame * receivers.size() + receiver]; }

    // Frames at `receiver` that only the direct wave reaches: a reflection starts at pulse time
    // t - reflection/c = 0, and until 0.35/f the pulse's derivative stays below 2e-4 of its peak.
    static int direct_wave_frames(const GridCell& receiver) {
        const double reflection = earliest_reflection_distance(receiver);
        int frames = 0;
        while (frames < nt && (frames + 1.5) * dT - reflection / program_sound_speed() < 0.35 / frequency) {
            ++frames;
        }
        return frames;
    }

    static CaseDirectory* case_directory;
    static ProgramRun run;
    static std::vector<float> output;
    static double dT;
};

CaseDirectory* AnalyticPointSource2d::case_directory = nullptr;
ProgramRun AnalyticPointSource2d::run{-1, std::string(), std::string()};
std::vector<float> AnalyticPointSource2d::output;
double AnalyticPointSource2d::dT = 0.0;

// Frame n of the free-space solution: dX^2 / (2 pi c^2 dT) times the integral over eta of
// pulse'((n + 3/2) dT - (R/c) cosh eta), by the trapezoidal rule up to where the retarded time
// lies 1/f before the pulse's start (the pulse there is below 1e-30 of its peak).
double free_space_pressure(int frame, double R, double dT) {
    const double c = program_sound_speed();
    const double t = (frame + 1.5) * dT;
    const double reach = (t + 1.0 / frequency) * c / R;
    if (reach <= 1.0) {
        return 0.0;
    }
    const double eta_max = std::acosh(reach);
    const int steps = 4000;
    const double h = eta_max / steps;
    double integral = 0.0;
    for (int k = 0; k <= steps; ++k) {
        const double weight = k == 0 || k == steps ? 0.5 : 1.0;
        integral += weight * case_pulse_derivative(t - R / c * std::cosh(k * h), frequency, amplitude);
    }
    return integral * h * dx * dx / (2.0 * case_pulse_pi * c * c * dT);
}

// The same source under the leapfrog in time with exact space derivatives. Eliminating u,
//   P(n+1) - 2 P(n) + P(n-1) = c^2 dT^2 lap P(n) + (s(n+1) - s(n)) dX^2 delta(x),
// and for P(n) ~ exp(i n theta) every component solves a Helmholtz equation with
// kappa = 2 sin(theta/2) / (c dT); its outgoing solution (time going as exp(+i n theta)) is
//   P^(theta) = S^(theta) (exp(i theta) - 1) dX^2 (-i/4) H0^(2)(kappa R) / (c^2 dT^2),
// H0^(2) = J0 - i Y0, conjugated for theta < 0 so that P is real. Evaluated by a discrete Fourier
// transform over 2048 steps; the zero-mean pulse leaves a 2D tail that has decayed long before
// the period wraps. Frame n is P(n + 1).
std::vector<double> leapfrog_free_space_pressure(const std::vector<float>& samples, double R, double dT) {
    const double c = program_sound_speed();
    return leapfrog_response(samples, 2048, nt, [&](double theta) {
        const double kappa_R = std::fabs(2.0 * std::sin(theta / 2.0) / (c * dT)) * R;
        std::complex<double> green(-std::cyl_neumann(0.0, kappa_R) / 4.0, -std::cyl_bessel_j(0.0, kappa_R) / 4.0);
        if (theta < 0.0) {
            green = std::conj(green);
        }
        return green * (dx * dx / (c * c * dT * dT));
    });
}

// The largest difference over a receiver's direct-wave frames, against the peak of the reference.
struct Agreement {
    double worst;
    double peak;
    int frames;
};

// Tolerance 8 % of the peak (the run gives 3 to 4.5 %). The 16th-order stencil is exact to 1e-7 in phase speed at 10 points
// per wavelength, so the difference is the leapfrog's: its phase speed exceeds c by
// (omega dT)^2 / 24. Near 1.5 f, where the derivative pulse is steepest, omega dT = 0.24, an
// excess of 2.3e-3: over 2.5 wavelengths (100 steps of travel) the wave leads by 0.23 steps while
// the pulse changes by up to 22 % of its peak per step, so up to 5 %. Frames one time level early
// miss by 12 to 17 % here; the finer comparison below shows nothing else is left.
TEST_F(AnalyticPointSource2d, PressureAtReceiversMatchesFreeSpaceSolutionWithinLeapfrogDispersion) {
    for (std::size_t i = 0; i < receivers.size(); ++i) {
        const double R = source_distance(receivers[i]);
        const int frames = direct_wave_frames(receivers[i]);
        ASSERT_GT((frames + 1.5) * dT - R / program_sound_speed(), case_pulse_peak_delay(frequency) + 0.5 / frequency)
            << "receiver " << i << ": the reflections arrive too early for this geometry";
        Agreement a{0.0, 0.0, frames};
        for (int n = 0; n < frames; ++n) {
            const double expected = free_space_pressure(n, R, dT);
            a.peak = std::max(a.peak, std::fabs(expected));
            a.worst = std::max(a.worst, std::fabs(sample(n, i) - expected));
        }
        EXPECT_LT(a.worst, 0.08 * a.peak) << "receiver " << i << " at " << cell_text(receivers[i]) << ": error "
                                          << a.worst << " Pa against a peak of " << a.peak << " Pa over "
                                          << a.frames << " frames";
    }
}

// Tolerance 0.1 % of the peak (the run gives 1.7e-4). With the leapfrog's own dispersion in the reference, what is left
// is the stencil's (below 1e-4 in phase up to 4 points per wavelength), float32 rounding and the
// reflections' onset below 2e-4 at the window's end. Half a step of timing error would cost
// omega dT / 2 = 10 %, a wrong amplitude factor anything from 1 %.
TEST_F(AnalyticPointSource2d, PressureAtReceiversMatchesLeapfrogFreeSpaceSolution) {
    std::vector<float> samples(nt);
    for (int n = 0; n < nt; ++n) {
        samples[n] = case_pulse_sample(n, dT, frequency, amplitude);
    }
    for (std::size_t i = 0; i < receivers.size(); ++i) {
        const int frames = direct_wave_frames(receivers[i]);
        const std::vector<double> expected = leapfrog_free_space_pressure(samples, source_distance(receivers[i]), dT);
        Agreement a{0.0, 0.0, frames};
        for (int n = 0; n < frames; ++n) {
            a.peak = std::max(a.peak, std::fabs(expected[n]));
            a.worst = std::max(a.worst, std::fabs(sample(n, i) - expected[n]));
        }
        EXPECT_LT(a.worst, 1e-3 * a.peak) << "receiver " << i << " at " << cell_text(receivers[i]) << ": error "
                                          << a.worst << " Pa against a peak of " << a.peak << " Pa over "
                                          << a.frames << " frames";
    }
}

TEST_F(AnalyticPointSource2d, SummaryReadsTheTwoDimensionalCase) {
    const ProgramRun summary = run_program(summarize_tool, case_directory->path, {}, {case_directory->path});
    ASSERT_EQ(summary.exit_status, 0) << summary.err;
    EXPECT_NE(summary.out.find("frames: " + std::to_string(nt) + " (expected " + std::to_string(nt) + ")"),
              std::string::npos)
        << summary.out;
    std::istringstream lines(summary.out);
    std::string line;
    std::size_t seen = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        int index, x, y;
        double distance, peak, peak_time, expected_time;
        if (fields >> index >> x >> y >> distance >> peak >> peak_time >> expected_time) {
            ASSERT_LT(seen, receivers.size());
            EXPECT_EQ(x, receivers[seen].x);
            EXPECT_EQ(y, receivers[seen].y);
            EXPECT_NEAR(distance, source_distance(receivers[seen]), 1e-8);  // printed to 7 digits
            ++seen;
        }
    }
    EXPECT_EQ(seen, receivers.size()) << summary.out;
}

}  // namespace
