#pragma once

#include <cmath>

// Small helpers shared by the master delays and the reverb.

// Milliseconds of a tempo division: syncIndex > 0 picks a division (15 or more counts as the
// whole note), otherwise the free time applies.
double tempoSyncMs (int syncIndex, double freeTimeMs, double bpm) noexcept;

// Linear read at a fractional position; a negative position wraps by whole ring lengths.
inline float readRingLinear (const float* ring, int size, double position) noexcept
{
    while (position < 0.0)
        position += size;

    const auto whole = std::floor (position);
    const auto frac = (float) (position - whole);
    auto i0 = (int) whole;
    if (i0 >= size)   // callers stay within one length; the division is for the rare rest
        i0 %= size;
    const auto i1 = i0 + 1 < size ? i0 + 1 : 0;
    return ring[i0] + (ring[i1] - ring[i0]) * frac;
}

// Coefficient of a one-pole smoother at the given corner; the corner is kept to 5 Hz .. 0.45 x rate.
inline float onePoleCoefficient (double frequency, double sampleRate) noexcept
{
    const auto f = std::fmin (std::fmax (frequency, 5.0), 0.45 * sampleRate);
    return (float) (1.0 - std::exp (-2.0 * 3.14159265358979323846 * f / sampleRate));
}

// dB to gain where everything at or below -59.9 dB is silence (levels and volumes).
inline float levelGain (float db) noexcept
{
    return db <= -59.9f ? 0.0f : std::pow (10.0f, db / 20.0f);
}

// dB to gain where only -100 dB or below is silence (drives, input gains, ceilings).
inline float dbGain (float db) noexcept
{
    return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
}
