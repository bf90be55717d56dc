// The program against physics it must reproduce: the additive point source of the 3D programs'
// physics tests without damping (a_exp = 1), the decay that a homogeneous damping factor a_exp < 1
// implies, and the dipole that a velocity source radiates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "case_pulse.h"
#include "test_support/frame_scaling.h"
#include "test_support/point_source_case_3d.h"
#include "test_support/program_case.h"
#include "test_support/run_program.h"
#include "test_support/temp_directory.h"

namespace {

const std::string exponential_program = VELMORA_PROGRAM_3D_EXP;
const std::string relaxation_program = VELMORA_PROGRAM_3D_RELAX;

std::vector<float> floats_in(const std::string& path) {
    const std::string bytes = read_file(path);
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// Writes the case of `arguments` (the directory last, as velmora_write_case takes it) and runs
// `program` in it; returns genout.dat.
std::vector<float> run_case(const std::string& program, const CaseDirectory& directory,
                            std::vector<std::string> arguments, int gpus) {
    const ProgramRun written = run_program(std::string(VELMORA_BUILD_DIR) + "/velmora_write_case", directory.path,
                                           {}, arguments);
    EXPECT_EQ(written.exit_status, 0) << written.err;
    const ProgramRun run = run_program(program, directory.path, {"VELMORA_CPU_DEVICES=" + std::to_string(gpus)});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    return floats_in(directory.file("genout.dat"));
}

// With a_exp = 1 every product with the damping factor is exact, and the updates reduce to the
// lossless ones of the relaxation program (zero memory variables, kappa = 1): the same bits as
// that program on the same case, and so the free-space solution within the tolerances that the
// relaxation program's test justifies (0.1 % of the peak against the leapfrog's own free-space
// solution, 8 % against the exact one).
TEST(ExponentialPhysics, UndampedPointSourceMatchesTheFreeSpaceSolution) {
    using namespace point_source_3d;
    CaseDirectory exponential_case;
    std::vector<std::string> arguments = case_arguments(exponential_case.path);
    arguments.insert(arguments.begin(), "--exponential");
    const std::vector<float> output = run_case(exponential_program, exponential_case, arguments, 2);
    ASSERT_EQ(output.size(), static_cast<std::size_t>(nt) * receivers.size());
    CaseDirectory relaxation_case;
    EXPECT_TRUE(run_case(relaxation_program, relaxation_case, case_arguments(relaxation_case.path), 1) == output)
        << "a_exp = 1 must give the lossless relaxation program's bits";

    const double dT = floats_in(exponential_case.file("dT.dat")).at(0);
    const std::vector<float> samples = floats_in(exponential_case.file("icmat_add.dat"));
    for (std::size_t i = 0; i < receivers.size(); ++i) {
        const double R = source_distance(receivers[i]);
        const int frames = direct_wave_frames(receivers[i], dT);
        const std::vector<double> leapfrog = leapfrog_free_space_pressure(samples, R, dT);
        double peak = 0.0, leapfrog_error = 0.0, exact_error = 0.0;
        for (int n = 0; n < frames; ++n) {
            const double value = output[n * receivers.size() + i];
            peak = std::max(peak, std::fabs(leapfrog[n]));
            leapfrog_error = std::max(leapfrog_error, std::fabs(value - leapfrog[n]));
            exact_error = std::max(exact_error, std::fabs(value - free_space_pressure(n, R, dT)));
        }
        EXPECT_LT(leapfrog_error, 1e-3 * peak) << "receiver " << i << " at " << cell_text(receivers[i]);
        EXPECT_LT(exact_error, 0.08 * peak) << "receiver " << i << " at " << cell_text(receivers[i]);
    }
}

// With a_exp = a everywhere both updates multiply their new values by a. Writing U(n) =
// a^(n - 1/2) U~(n) and P(n) = a^n P~(n), the damped scheme becomes the undamped one with r and
// K dT both scaled by sqrt(a), that is with the time step sqrt(a) dT. So a disturbance set at
// step 0 and left alone decays, frame by frame, by exactly a^(n+1) against the undamped run with
// time step sqrt(a) dT (beta = 0.5 makes the nonlinear factor 1, and p/K < 1e-9 leaves r as it
// is). Tolerance 1e-4 of the undamped frame's largest value: the two runs differ only in float32
// rounding (1e-7 per operation over 40 steps) and in dT's last bit; a damping applied to one of
// the two updates only, or twice, is off by a factor a^(n/2) or more, 18 % at the last frame. The
// receivers lie off the source cell, where a few steps after the spike the pressure is a small
// remainder of cancelling terms of 1 Pa and the two runs' roundings show at 1e-3 of it.
TEST(ExponentialPhysics, HomogeneousDampingDecaysByItsFactorPerStep) {
    const double a = 0.99;
    const int nt = 40;
    const std::vector<std::string> receivers = {"--receiver", "26,18,16", "--receiver", "34,16,16",
                                                "--receiver", "33,19,14", "--receiver", "38,12,16"};
    const int frame_floats = 4;
    std::vector<float> frames[2];
    for (int damped = 0; damped < 2; ++damped) {
        CaseDirectory directory;
        std::vector<std::string> arguments = {"--exponential", "--nx", "64", "--ny", "33", "--nz", "33", "--nt",
                                              std::to_string(nt), "--ntic", "1", "--beta", "0.5",
                                              "--pressure-source", "30,16,16", "--a-exp",
                                              damped ? std::to_string(a) : "1",
                                              "--cfl", std::to_string(damped ? 0.25 : 0.25 * std::sqrt(a))};
        arguments.insert(arguments.end(), receivers.begin(), receivers.end());
        arguments.push_back(directory.path);
        const ProgramRun written = run_program(std::string(VELMORA_BUILD_DIR) + "/velmora_write_case",
                                               directory.path, {}, arguments);
        ASSERT_EQ(written.exit_status, 0) << written.err;
        // The disturbance: 1 Pa set at step 0 (the pulse itself starts near 0).
        write_floats(directory.file("icmat.dat"), {1.0f});
        const ProgramRun run = run_program(exponential_program, directory.path, {"VELMORA_CPU_DEVICES=2"});
        ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
        frames[damped] = floats_in(directory.file("genout.dat"));
        ASSERT_EQ(frames[damped].size(), static_cast<std::size_t>(nt) * frame_floats);
    }
    expect_frames_scaled_by_powers(frames[0], frames[1], nt, frame_floats, a);
}

// A source that sets u (the velocity along X, staggered half a cell towards +X) at cell x0 pushes
// the medium along X: a dipole, whose pressure is odd about the source's plane x0 + 1/2. The
// updated planes [8, 56) are symmetric about 31.5, so with x0 = 31 the mirror x -> 63 - x maps the
// scheme onto itself with p -> -p, and the cells 31 - k and 32 + k must read opposite values at
// every frame, on the axis and off it, until the wave meets the unequal staggered borders.
// Tolerance 1e-5 of the peak: what is left is float32 rounding (the two sides round differently)
// and the nonlinear factor of r, p/K < 1e-9.
TEST(ExponentialPhysics, VelocitySourceRadiatesADipole) {
    CaseDirectory directory;
    const std::vector<std::string> arguments = {
        "--exponential", "--nx", "64", "--ny", "33", "--nz", "33", "--nt", "30", "--beta", "0.5", "--amplitude", "100",
        "--u-source", "31,16,16",
        "--receiver", "25,16,16", "--receiver", "28,16,16", "--receiver", "29,20,13",
        "--receiver", "34,20,13", "--receiver", "35,16,16", "--receiver", "38,16,16", directory.path};
    const std::vector<float> output = run_case(exponential_program, directory, arguments, 2);
    const int frame_floats = 6;
    ASSERT_EQ(output.size(), 30u * frame_floats);
    // Receivers in x order: pairs (0, 5), (1, 4), (2, 3) are mirror images.
    const int pairs[3][2] = {{0, 5}, {1, 4}, {2, 3}};
    for (const auto& pair : pairs) {
        double peak = 0.0, worst = 0.0;
        for (int n = 0; n < 30; ++n) {
            const double left = output[n * frame_floats + pair[0]];
            const double right = output[n * frame_floats + pair[1]];
            peak = std::max(peak, std::fabs(left));
            worst = std::max(worst, std::fabs(left + right));
        }
        EXPECT_GT(peak, 0.0);
        EXPECT_LT(worst, 1e-5 * peak) << "receivers " << pair[0] << " and " << pair[1] << ": peak " << peak;
    }
}

}  // namespace
