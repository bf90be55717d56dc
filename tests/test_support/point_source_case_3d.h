// The point-source case of the 3D programs' physics tests: a small additive point source in a
// homogeneous, lossless medium, its input arguments for velmora_write_case, and its free-space
// solution, exact and under the leapfrog in time (analytic_point_source_test.cpp of the 3D
// relaxation program explains both).
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "case_pulse.h"
#include "test_support/leapfrog_response.h"
#include "test_support/mirror_images.h"

namespace point_source_3d {

struct GridCell {
    int x, y, z;
};

inline std::string cell_text(const GridCell& cell) {
    return std::to_string(cell.x) + "," + std::to_string(cell.y) + "," + std::to_string(cell.z);
}

// The case: water-like, 10 points per wavelength at the pulse frequency, the source well inside
// the updated region, receivers 2 to 2.5 wavelengths away along +X (the split axis, so with
// several GPUs the wave crosses a slab boundary on its way) and one off the axis. Listed sorted
// by x, the order in which the writer stores them and the program reports them.
constexpr int nx = 64, ny = 52, nz = 52;
constexpr double c0 = 1500.0, rho0 = 1000.0, dx = 1e-3, cfl = 0.25;
constexpr double points_per_wavelength = 10.0;
constexpr double frequency = c0 / (points_per_wavelength * dx);
constexpr double amplitude = 1.0;
constexpr int nt = 184;  // covers the reflection-free frames of every receiver
const GridCell source{18, 26, 26};
const std::vector<GridCell> receivers{{34, 30, 30}, {38, 26, 26}, {41, 26, 26}, {43, 26, 26}};

// Every plane that the program never updates holds p = 0 and reflects. Taking the first and
// last updated plane as the mirror (the true one lies half a cell further out) makes the
// reflection arrive a little earlier than it does: the window below errs on the safe side.
inline double earliest_reflection_distance(const GridCell& receiver) {
    const int high[3] = {nx - 9, ny - 9, nz - 9};
    const int s[3] = {source.x, source.y, source.z};
    const int r[3] = {receiver.x, receiver.y, receiver.z};
    return nearest_image_cells(3, s, r, high) * dx;
}

inline std::vector<std::string> case_arguments(const std::string& directory) {
    std::vector<std::string> arguments{"--nx",
                                       std::to_string(nx),
                                       "--ny",
                                       std::to_string(ny),
                                       "--nz",
                                       std::to_string(nz),
                                       "--dx",
                                       std::to_string(dx),
                                       "--nt",
                                       std::to_string(nt),
                                       "--cfl",
                                       std::to_string(cfl),
                                       "--c0",
                                       std::to_string(c0),
                                       "--rho",
                                       std::to_string(rho0),
                                       "--beta",
                                       "0.5",
                                       "--frequency",
                                       std::to_string(frequency),
                                       "--amplitude",
                                       std::to_string(amplitude),
                                       "--additive-source",
                                       cell_text(source)};
    for (const GridCell& receiver : receivers) {
        arguments.push_back("--receiver");
        arguments.push_back(cell_text(receiver));
    }
    arguments.push_back(directory);
    return arguments;
}

inline double source_distance(const GridCell& receiver) {
    return dx * std::sqrt(std::pow(receiver.x - source.x, 2.0) + std::pow(receiver.y - source.y, 2.0) +
                          std::pow(receiver.z - source.z, 2.0));
}

// The sound speed the program works with: K and rho as float32.
inline double program_sound_speed() {
    return std::sqrt(static_cast<double>(static_cast<float>(rho0 * c0 * c0)) / static_cast<float>(rho0));
}

// The frames at `receiver` that only the direct wave can reach: a reflection starts at pulse
// time t - reflection/c = 0, and until 0.35/f the pulse's derivative stays below 2e-4 of its
// peak (and the reflection has travelled further, so it is weaker still).
inline int direct_wave_frames(const GridCell& receiver, double dT) {
    const double reflection = earliest_reflection_distance(receiver);
    int frames = 0;
    while (frames < nt && (frames + 1.5) * dT - reflection / program_sound_speed() < 0.35 / frequency) {
        ++frames;
    }
    return frames;
}

// Frame n of the free-space solution p = Q'(t - R/c) / (4 pi c^2 R), Q = pulse(t + dT/2) dX^3/dT,
// at t = (n + 1) dT.
inline double free_space_pressure(int frame, double R, double dT) {
    const double c = program_sound_speed();
    return case_pulse_derivative((frame + 1.5) * dT - R / c, frequency, amplitude) * dx * dx * dx /
           (dT * 4.0 * case_pulse_pi * c * c * R);
}

// The same point source under the leapfrog in time with exact space derivatives. Eliminating u,
//   P(n+1) - 2 P(n) + P(n-1) = c^2 dT^2 lap P(n) + (s(n+1) - s(n)) dX^3 delta(x).
// For P(n) ~ exp(i n theta) the second difference is -4 sin^2(theta/2), so every component solves
// a Helmholtz equation with kappa = 2 sin(theta/2) / (c dT) in place of omega/c, whose outgoing
// solution gives
//   P^(theta) = S^(theta) (exp(i theta) - 1) dX^3 exp(-i kappa R) / (4 pi c^2 dT^2 R).
// Evaluated by a discrete Fourier transform over 1024 steps, several times the pulse plus its
// travel time, so the periodic wrap-around adds nothing. Frame n is P(n + 1).
inline std::vector<double> leapfrog_free_space_pressure(const std::vector<float>& samples, double R, double dT) {
    const double c = program_sound_speed();
    return leapfrog_response(samples, 1024, nt, [&](double theta) {
        const double kappa = 2.0 * std::sin(theta / 2.0) / (c * dT);
        return std::polar(1.0, -kappa * R) * (dx * dx * dx / (4.0 * case_pulse_pi * c * c * dT * dT * R));
    });
}

}  // namespace point_source_3d
