#pragma once

#include "engine/SynthVoice.h"

#include <juce_dsp/juce_dsp.h>
#include <algorithm>
#include <cmath>
#include <vector>

// Offline rendering of one synth hit and the measurements the synth tests make on it.
namespace morvtest
{
struct SynthHit
{
    double sampleRate = 48000.0;
    std::vector<float> left, right;
    bool ended = false;   // the voice went inactive by itself

    int size() const { return (int) left.size(); }
    double seconds() const { return size() / sampleRate; }
    float mono (int i) const { return 0.5f * (left[(size_t) i] + right[(size_t) i]); }
};

// Plays the settings from start until the voice ends or `maxSeconds` have passed.
inline SynthHit renderSynthHit (const SynthParams& params, double sampleRate = 48000.0,
                                std::uint32_t seed = 0x1234567, double maxSeconds = 13.0,
                                float noteOffset = 0.0f, float velocity = 1.0f)
{
    SynthHit hit;
    hit.sampleRate = sampleRate;
    SynthVoice voice;
    voice.sampleRate = (float) sampleRate;
    voice.start (params, velocity, noteOffset, seed);
    const int maxSamples = (int) (maxSeconds * sampleRate);
    while (voice.active && hit.size() < maxSamples)
    {
        float l = 0, r = 0, room = 0;
        voice.renderSample (l, r, room);
        hit.left.push_back (l);
        hit.right.push_back (r);
    }
    hit.ended = ! voice.active;
    return hit;
}

inline float peakOf (const SynthHit& hit, int from = 0, int to = -1)
{
    if (to < 0 || to > hit.size())
        to = hit.size();
    float peak = 0.0f;
    for (int i = std::max (from, 0); i < to; ++i)
        peak = std::max ({ peak, std::abs (hit.left[(size_t) i]), std::abs (hit.right[(size_t) i]) });
    return peak;
}

// RMS of the mono sum between two times in seconds.
inline double rmsBetween (const SynthHit& hit, double t0, double t1)
{
    const int a = std::max (0, (int) (t0 * hit.sampleRate));
    const int b = std::min (hit.size(), (int) (t1 * hit.sampleRate));
    double sum = 0.0;
    for (int i = a; i < b; ++i)
        sum += (double) hit.mono (i) * hit.mono (i);
    return b > a ? std::sqrt (sum / (b - a)) : 0.0;
}

// Magnitude spectrum of a Hann-windowed stretch of the mono sum, zero-padded to 2^order.
struct Spectrum
{
    std::vector<float> magnitude;
    double binHz = 1.0;

    int binOf (double hz) const { return juce::jlimit (1, (int) magnitude.size() - 2, (int) std::lround (hz / binHz)); }

    // Frequency of the strongest bin between lo and hi Hz, refined by a parabola through its
    // neighbours; `prominence` receives the peak over the median magnitude of the range.
    double peakFrequency (double lo, double hi, double* prominence = nullptr) const
    {
        const int a = binOf (lo), b = binOf (hi);
        int best = a;
        for (int i = a; i <= b; ++i)
            if (magnitude[(size_t) i] > magnitude[(size_t) best])
                best = i;
        if (prominence != nullptr)
        {
            std::vector<float> range (magnitude.begin() + a, magnitude.begin() + b + 1);
            std::nth_element (range.begin(), range.begin() + (long) range.size() / 2, range.end());
            *prominence = magnitude[(size_t) best] / std::max (range[range.size() / 2], 1e-20f);
        }
        const double l = std::log (magnitude[(size_t) best - 1] + 1e-30);
        const double c = std::log (magnitude[(size_t) best] + 1e-30);
        const double r = std::log (magnitude[(size_t) best + 1] + 1e-30);
        const double denom = l - 2.0 * c + r;
        const double offset = denom != 0.0 ? 0.5 * (l - r) / denom : 0.0;
        return (best + offset) * binHz;
    }

    // Share of the energy that lies above `hz`.
    double energyAbove (double hz) const
    {
        double above = 0.0, total = 0.0;
        for (size_t i = 1; i < magnitude.size(); ++i)
        {
            const double e = (double) magnitude[i] * magnitude[i];
            total += e;
            if ((double) i * binHz > hz)
                above += e;
        }
        return total > 0.0 ? above / total : 0.0;
    }
};

inline Spectrum spectrumBetween (const SynthHit& hit, double t0, double t1, int order = 16)
{
    const int size = 1 << order;
    const int a = std::max (0, (int) (t0 * hit.sampleRate));
    const int b = std::min ({ hit.size(), (int) (t1 * hit.sampleRate), a + size });
    std::vector<float> buffer ((size_t) size * 2, 0.0f);
    const int n = b - a;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / std::max (n - 1, 1));
        buffer[(size_t) i] = (float) (hit.mono (a + i) * w);
    }
    juce::dsp::FFT fft (order);
    fft.performFrequencyOnlyForwardTransform (buffer.data());
    Spectrum s;
    s.magnitude.assign (buffer.begin(), buffer.begin() + size / 2 + 1);
    s.binHz = hit.sampleRate / size;
    return s;
}
}
