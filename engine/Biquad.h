#pragma once

// One second-order section, normalised so that a0 = 1. An inactive section is the identity
// and is skipped by its users.
struct BiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    bool active = false;
};

// Shelf with slope 1 (high = false: low shelf). Inactive when |gainDb| <= 0.05.
// The frequency is clamped to 10 Hz .. 0.45 x sampleRate. Designed in double, stored as float.
BiquadCoefficients makeShelfFilter (bool high, double frequency, double gainDb, double sampleRate);

// Peaking band; q is floored at 0.1. Inactive when |gainDb| <= 0.05.
BiquadCoefficients makePeakFilter (double frequency, double q, double gainDb, double sampleRate);

// Runs one channel through a section in transposed direct form II, in place.
// z1 and z2 are that channel's own states. audio thread: no allocation, no locks.
inline void processBiquad (const BiquadCoefficients& c, float* samples, int numSamples,
                           float& z1, float& z2) noexcept
{
    auto s1 = z1, s2 = z2;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = samples[i];
        const auto y = c.b0 * x + s1;
        s1 = c.b1 * x - c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        samples[i] = y;
    }

    z1 = s1;
    z2 = s2;
}

// Both channels of a stereo pair through one section, interleaved so that the two independent
// recurrences overlap. z holds {z1 left, z2 left, z1 right, z2 right}.
// audio thread: no allocation, no locks.
inline void processBiquadStereo (const BiquadCoefficients& c, float* left, float* right, int numSamples,
                                 float* z) noexcept
{
    auto l1 = z[0], l2 = z[1], r1 = z[2], r2 = z[3];

    for (int i = 0; i < numSamples; ++i)
    {
        const auto xl = left[i], xr = right[i];
        const auto yl = c.b0 * xl + l1;
        const auto yr = c.b0 * xr + r1;
        l1 = c.b1 * xl - c.a1 * yl + l2;
        r1 = c.b1 * xr - c.a1 * yr + r2;
        l2 = c.b2 * xl - c.a2 * yl;
        r2 = c.b2 * xr - c.a2 * yr;
        left[i] = yl;
        right[i] = yr;
    }

    z[0] = l1; z[1] = l2; z[2] = r1; z[3] = r2;
}
