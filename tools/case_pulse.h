// The source signal that velmora_write_case gives every pressure and additive source.
//
// A Ricker wavelet (the negated second derivative of a Gaussian, normalised to peak 1):
//   pulse(t) = amplitude * (1 - 2 a) * exp(-a),  a = (pi * frequency * (t - delay))^2,
// with delay = 1.5 / frequency. Its peak lies at t = delay, its spectrum peaks at `frequency`,
// and at t = 0 it has decayed to about 4e-9 of the peak, so the first sample starts the run
// without a visible jump. Sample n of a source signal is pulse(n * dT).
//
// Header-only so that tests compute exactly the samples and the derivative the writer uses.
#pragma once

#include <cmath>

constexpr double case_pulse_pi = 3.14159265358979323846;

// Time of the pulse's peak after its start (s).
inline double case_pulse_peak_delay(double frequency) {
    return 1.5 / frequency;
}

// pulse(t) in Pa (t in s).
inline double case_pulse_value(double t, double frequency, double amplitude) {
    const double tau = t - case_pulse_peak_delay(frequency);
    const double a = (case_pulse_pi * frequency * tau) * (case_pulse_pi * frequency * tau);
    return amplitude * (1.0 - 2.0 * a) * std::exp(-a);
}

// d pulse / dt in Pa/s: amplitude * 2 pi^2 f^2 tau (2 a - 3) exp(-a).
inline double case_pulse_derivative(double t, double frequency, double amplitude) {
    const double tau = t - case_pulse_peak_delay(frequency);
    const double a = (case_pulse_pi * frequency * tau) * (case_pulse_pi * frequency * tau);
    const double da_dt = 2.0 * case_pulse_pi * case_pulse_pi * frequency * frequency * tau;
    return amplitude * da_dt * (2.0 * a - 3.0) * std::exp(-a);
}

// Sample n of a source signal, as the writer stores it (float32).
inline float case_pulse_sample(int n, double dT, double frequency, double amplitude) {
    return static_cast<float>(case_pulse_value(n * dT, frequency, amplitude));
}
