/*
 * Designs shelving and peaking second-order filters in double precision and returns them as floats
 * normalised to a0 = 1, ready for processBiquad. Both designers return an inactive identity
 * section for near-zero gain. They clamp the frequency before computing w0 = 2π·f/fs.
 */
#include "engine/Biquad.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

double clampFrequency (double frequency, double sampleRate)
{
    // At 48 kHz the ceiling is 21600 Hz.
    return std::clamp (frequency, 10.0, 0.45 * sampleRate);
}

BiquadCoefficients normalised (double b0, double b1, double b2, double a0, double a1, double a2)
{
    BiquadCoefficients c;
    // Dividing by a0 here lets the processing loops leave it out.
    c.b0 = (float) (b0 / a0);
    c.b1 = (float) (b1 / a0);
    c.b2 = (float) (b2 / a0);
    c.a1 = (float) (a1 / a0);
    c.a2 = (float) (a2 / a0);
    c.active = true;
    return c;
}
}

BiquadCoefficients makeShelfFilter (bool high, double frequency, double gainDb, double sampleRate)
{
    // Compared at the parameters' float precision so that a stored 0.05 dB counts as flat.
    if (! (std::abs ((float) gainDb) > 0.05f))
        return {};

    // A is the square root of the linear gain: 6 dB gives A ≈ 1.41, and the shelf or peak reaches
    // A² ≈ 2.
    const auto A = std::pow (10.0, gainDb / 40.0);
    const auto w0 = twoPi * clampFrequency (frequency, sampleRate) / sampleRate;
    const auto c = std::cos (w0);
    const auto s = std::sin (w0);
    // Slope 1: alpha = s / 2 * sqrt 2, so 2 sqrt(A) alpha = s sqrt 2 sqrt A.
    const auto k = s * std::sqrt (2.0) * std::sqrt (A);

    if (high)
        return normalised (A * ((A + 1) + (A - 1) * c + k),
                           -2 * A * ((A - 1) + (A + 1) * c),
                           A * ((A + 1) + (A - 1) * c - k),
                           (A + 1) - (A - 1) * c + k,
                           2 * ((A - 1) - (A + 1) * c),
                           (A + 1) - (A - 1) * c - k);

    return normalised (A * ((A + 1) - (A - 1) * c + k),
                       2 * A * ((A - 1) - (A + 1) * c),
                       A * ((A + 1) - (A - 1) * c - k),
                       (A + 1) + (A - 1) * c + k,
                       -2 * ((A - 1) + (A + 1) * c),
                       (A + 1) + (A - 1) * c - k);
}

BiquadCoefficients makePeakFilter (double frequency, double q, double gainDb, double sampleRate)
{
    // Compared at the parameters' float precision so that a stored 0.05 dB counts as flat.
    if (! (std::abs ((float) gainDb) > 0.05f))
        return {};

    const auto A = std::pow (10.0, gainDb / 40.0);
    const auto w0 = twoPi * clampFrequency (frequency, sampleRate) / sampleRate;
    const auto c = std::cos (w0);
    // Flooring q keeps alpha finite when q is 0 or negative.
    const auto alpha = std::sin (w0) / (2.0 * std::max (q, 0.1));

    return normalised (1 + alpha * A, -2 * c, 1 - alpha * A,
                       1 + alpha / A, -2 * c, 1 - alpha / A);
}
