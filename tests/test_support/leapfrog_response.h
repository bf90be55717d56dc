// The response of the leapfrog in time to a point source, evaluated by a discrete Fourier
// transform over `period` steps (several times the pulse plus its travel time, so the periodic
// wrap-around adds nothing): component k of the source signal, at theta = 2 pi k / period taken
// in (-pi, pi], is multiplied by (exp(i theta) - 1) and by the geometry's transfer(theta). The
// constant component carries nothing (exp(i 0) - 1 = 0) and is left out. Frame n is P(n + 1).
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "case_pulse.h"

template <typename Transfer>
std::vector<double> leapfrog_response(const std::vector<float>& samples, int period, int frame_count,
                                      Transfer transfer) {
    std::vector<std::complex<double>> unit_roots(period);
    for (int k = 0; k < period; ++k) {
        unit_roots[k] = std::polar(1.0, 2.0 * case_pulse_pi * k / period);
    }
    std::vector<std::complex<double>> spectrum(period, 0.0);
    for (int k = 1; k < period; ++k) {
        std::complex<double> source_spectrum = 0.0;
        for (std::size_t n = 0; n < samples.size(); ++n) {
            source_spectrum += static_cast<double>(samples[n]) * std::conj(unit_roots[(k * n) % period]);
        }
        const double theta = 2.0 * case_pulse_pi * (k <= period / 2 ? k : k - period) / period;
        spectrum[k] = source_spectrum * (unit_roots[k] - 1.0) * transfer(theta);
    }
    std::vector<double> frames(frame_count);
    for (int n = 0; n < frame_count; ++n) {
        std::complex<double> sum = 0.0;
        for (int k = 0; k < period; ++k) {
            sum += spectrum[k] * unit_roots[(k * (n + 1)) % period];
        }
        frames[n] = sum.real() / period;
    }
    return frames;
}
