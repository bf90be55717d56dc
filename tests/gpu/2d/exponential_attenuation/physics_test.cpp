// The program against physics it must reproduce: an additive point source in a homogeneous
// lossless medium (a_exp = 1) against the 2D free-space solution, the decay that a homogeneous
// damping factor a_exp < 1 implies, and the dipoles that velocity sources radiate.
//
// Why the free-space solution applies. With beta = 0.5 the nonlinear factor of the pressure
// update is exactly 1, and r = (dT/rho)/(1 + p/K) differs from dT/rho by p/K < 1e-8 here, under
// float32 resolution: the program runs the linear staggered leapfrog. As in the 3D program's test,
// one cell of area dX^2 gains sample m over the step that ends at m dT, a source rate centred at
// (m - 1/2) dT: Q(t) = pulse(t + dT/2) dX^2 / dT, and p_tt - c^2 lap p = Q'(t) delta(x) gives
//   p(R, t) = 1/(2 pi c^2) integral_{R/c}^{t} Q'(t - s) / sqrt(s^2 - R^2/c^2) ds
//           = 1/(2 pi c^2) integral_0^{acosh(c t / R)} Q'(t - (R/c) cosh(theta)) d theta,
// the second form free of the singularity at the wavefront. Frame n holds the pressure at
// (n + 1) dT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "case_pulse.h"
#include "exp_program_run.h"
#include "test_support/frame_scaling.h"

namespace {

constexpr double c0 = 1500.0, rho0 = 1000.0, dx = 1e-3, cfl = 0.25;
constexpr double frequency = c0 / (10.0 * dx);  // 10 points per wavelength
constexpr int nx = 120, ny = 120, nt = 200;
const CasePoint2d source{48, 60};
// 1.6 to 2.6 wavelengths from the source, two on the axis, one off it; sorted by x.
const std::vector<CasePoint2d> receivers{{60, 72}, {64, 60}, {74, 60}};

double distance(const CasePoint2d& receiver) {
    return dx * std::hypot(receiver.x - source.x, receiver.y - source.y);
}

// The sound speed the program works with: K and rho as float32.
double program_sound_speed() {
    return std::sqrt(static_cast<double>(static_cast<float>(rho0 * c0 * c0)) / static_cast<float>(rho0));
}

// Every plane the program never updates holds p = 0 and reflects; taking the first and last
// updated planes as mirrors makes the reflection arrive a little early, erring on the safe side.
double earliest_reflection_distance(const CasePoint2d& receiver) {
    const int low = 8;
    const int high[2] = {nx - 9, ny - 9};
    const int s[2] = {source.x, source.y};
    const int r[2] = {receiver.x, receiver.y};
    double nearest = 1e300;
    for (int axis = 0; axis < 2; ++axis) {
        for (int mirror : {low, high[axis]}) {
            const double image[2] = {axis == 0 ? 2.0 * mirror - s[0] : s[0], axis == 1 ? 2.0 * mirror - s[1] : s[1]};
            nearest = std::min(nearest, std::hypot(r[0] - image[0], r[1] - image[1]));
        }
    }
    return nearest * dx;
}

// Frame n of p(R, t) at t = (n + 1) dT, the integral by the midpoint rule in theta.
double free_space_pressure(int frame, double R, double dT) {
    const double c = program_sound_speed();
    const double t = (frame + 1) * dT;
    if (c * t <= R)
        return 0.0;
    const double theta_end = std::acosh(c * t / R);
    constexpr int pieces = 20000;
    const double h = theta_end / pieces;
    double sum = 0.0;
    for (int k = 0; k < pieces; ++k)
        sum += case_pulse_derivative(t + 0.5 * dT - (R / c) * std::cosh((k + 0.5) * h), frequency, 1.0);
    return sum * h * dx * dx / (dT * 2.0 * case_pulse_pi * c * c);
}

ExpCase2d point_source_case() {
    ExpCase2d c;
    c.nx = nx;
    c.ny = ny;
    c.dx = dx;
    c.nt = nt;
    c.cfl = cfl;
    c.c0 = c0;
    c.rho = rho0;
    c.beta = 0.5;
    c.frequency = frequency;
    c.amplitude = 1.0;
    c.additive_sources = {source};
    c.receivers = receivers;
    return c;
}

// Tolerance 8 % of the peak, for the reason the 3D program's test gives: the 16th-order stencil
// is exact to 1e-7 in phase speed here, so the difference is the leapfrog's, whose phase speed
// exceeds c by (omega dT)^2 / 24, about 2.3e-3 at 1.5 f; over 2.6 wavelengths the wave leads by
// a quarter step, while the pulse changes by up to 22 % of its peak per step. An error of one step
// in the time level costs some 20 %, a wrong cell area or rate factor far more. The window holds
// the main lobe and the start of the 2D wake, before any reflection.
TEST(ExpProgram2dPhysics, AdditivePointSourceMatchesTheFreeSpaceSolution) {
    CaseDirectory directory;
    const ExpCase2d c = point_source_case();
    const ProgramRun run = write_and_run(directory, c, 1);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    const std::vector<float> output = read_floats(directory.file("genout.dat"));
    ASSERT_EQ(output.size(), static_cast<std::size_t>(nt) * receivers.size());
    const double dT = case_time_step(directory);
    for (std::size_t i = 0; i < receivers.size(); ++i) {
        SCOPED_TRACE("receiver " + std::to_string(i));
        const double R = distance(receivers[i]);
        const double quiet_until = (earliest_reflection_distance(receivers[i]) / program_sound_speed());
        int frames = 0;
        while (frames < nt && (frames + 1.5) * dT < quiet_until)
            ++frames;
        ASSERT_GT((frames + 1.5) * dT - R / program_sound_speed(), case_pulse_peak_delay(frequency) + 0.5 / frequency)
            << "the reflections arrive before the main lobe has passed";
        double peak = 0.0, worst = 0.0;
        for (int n = 0; n < frames; ++n) {
            const double expected = free_space_pressure(n, R, dT);
            peak = std::max(peak, std::fabs(expected));
            worst = std::max(worst, std::fabs(output[n * receivers.size() + i] - expected));
        }
        EXPECT_LT(worst, 0.08 * peak) << "error " << worst << " Pa against a peak of " << peak << " Pa";
    }
}

// With a_exp = a everywhere both updates multiply their new values by a. Writing U(n) =
// a^(n - 1/2) U~(n) and P(n) = a^n P~(n), the damped scheme becomes the undamped one with r and
// K dT both scaled by sqrt(a), that is with the time step sqrt(a) dT. So a disturbance set at
// step 0 and left alone decays, frame by frame, by exactly a^(n+1) against the undamped run with
// time step sqrt(a) dT. Tolerance 1e-4 of the undamped frame's largest value: the two runs differ
// only in float32 rounding (1e-7 per operation over 60 steps) and in dT's last bit.
TEST(ExpProgram2dPhysics, HomogeneousDampingDecaysByItsFactorPerStep) {
    const double a = 0.99;
    ExpCase2d c;
    c.nx = 80;
    c.ny = 64;
    c.nt = 60;
    c.ntic = 1;
    c.beta = 0.5;
    c.pressure_sources = {{40, 32}};
    c.receivers = {{40, 32}, {46, 32}, {44, 36}, {52, 30}};
    const int frame_floats = 4;
    std::vector<float> frames[2];
    for (int damped = 0; damped < 2; ++damped) {
        ExpCase2d run_case = c;
        run_case.a_exp = damped ? a : 1.0;
        run_case.cfl = damped ? c.cfl : c.cfl * std::sqrt(a);
        CaseDirectory directory;
        ASSERT_TRUE(write_exp_case_2d(run_case, directory));
        // The disturbance: 1 Pa set at step 0 (the pulse itself starts near 0).
        write_floats_to(directory.file("icmat.dat"), {1.0f});
        const ProgramRun run = run_exp_2d(directory, {"VELMORA_CPU_DEVICES=2"});
        ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
        frames[damped] = read_floats(directory.file("genout.dat"));
        ASSERT_EQ(frames[damped].size(), static_cast<std::size_t>(c.nt) * frame_floats);
    }
    expect_frames_scaled_by_powers(frames[0], frames[1], c.nt, frame_floats, a);
}

// A source that sets u pushes the medium along X: the pressure it radiates is a dipole, of
// opposite sign ahead of the source and behind it along X, and of equal magnitude on the two
// sides of it along Y (u lives half a cell ahead of its cell along X, so the mirror of x0 + d is
// x0 + 1 - d). A source that sets w does the same along Y.
TEST(ExpProgram2dPhysics, VelocitySourcesRadiateDipoles) {
    for (const bool along_x : {true, false}) {
        SCOPED_TRACE(along_x ? "u source" : "w source");
        ExpCase2d c;
        c.nx = 64;
        c.ny = 64;
        c.nt = 50;
        c.beta = 0.5;
        (along_x ? c.u_sources : c.w_sources) = {{32, 32}};
        // Ahead and behind along the source's axis, then across it on both sides.
        if (along_x)
            c.receivers = {{26, 32}, {32, 26}, {32, 38}, {39, 32}};
        else
            c.receivers = {{26, 32}, {32, 26}, {32, 39}, {38, 32}};
        CaseDirectory directory;
        const ProgramRun run = write_and_run(directory, c, 2);
        ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
        const std::vector<float> frames = read_floats(directory.file("genout.dat"));
        ASSERT_EQ(frames.size(), 4u * c.nt);
        // Receivers in file order (sorted by x): behind/ahead pairs and the two across.
        const int behind = along_x ? 0 : 1, ahead = along_x ? 3 : 2;
        const int across_a = along_x ? 1 : 0, across_b = along_x ? 2 : 3;
        double peak = 0.0;
        for (int n = 0; n < c.nt; ++n)
            peak = std::max(peak, std::fabs(static_cast<double>(frames[4 * n + ahead])));
        ASSERT_GT(peak, 0.0);
        for (int n = 0; n < c.nt; ++n) {
            EXPECT_NEAR(frames[4 * n + behind], -frames[4 * n + ahead], 1e-3 * peak) << "frame " << n;
            EXPECT_NEAR(frames[4 * n + across_a], frames[4 * n + across_b], 1e-3 * peak) << "frame " << n;
        }
    }
}

}  // namespace
