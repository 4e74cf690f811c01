#include "engine/Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
constexpr double pi = 3.141592653589793238462643383279;

// Magnitude of the section's transfer function at one frequency, in dB.
double responseDb (const BiquadCoefficients& c, double frequency, double sampleRate)
{
    const auto z1 = std::polar (1.0, -2.0 * pi * frequency / sampleRate);
    const auto z2 = z1 * z1;
    const auto h = ((double) c.b0 + (double) c.b1 * z1 + (double) c.b2 * z2)
                 / (1.0 + (double) c.a1 * z1 + (double) c.a2 * z2);
    return 20.0 * std::log10 (std::abs (h));
}

// Drives a sine through the section and measures the settled RMS gain in dB.
double measuredGainDb (const BiquadCoefficients& c, double frequency, double sampleRate)
{
    const int settle = (int) sampleRate / 2, measure = (int) sampleRate / 2;
    std::vector<float> signal ((size_t) (settle + measure));
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = (float) (0.5 * std::sin (2.0 * pi * frequency * (double) i / sampleRate));

    std::vector<float> in (signal.begin() + settle, signal.end());
    float z1 = 0, z2 = 0;
    processBiquad (c, signal.data(), (int) signal.size(), z1, z2);

    double sumIn = 0, sumOut = 0;
    for (int i = 0; i < measure; ++i)
    {
        sumIn += (double) in[(size_t) i] * in[(size_t) i];
        sumOut += (double) signal[(size_t) (settle + i)] * signal[(size_t) (settle + i)];
    }
    return 10.0 * std::log10 (sumOut / sumIn);
}

enum class Band { lowShelf, peak, highShelf };

BiquadCoefficients design (Band band, double frequency, double q, double gainDb, double rate)
{
    switch (band)
    {
        case Band::lowShelf:  return makeShelfFilter (false, frequency, gainDb, rate);
        case Band::highShelf: return makeShelfFilter (true, frequency, gainDb, rate);
        case Band::peak:      break;
    }
    return makePeakFilter (frequency, q, gainDb, rate);
}

struct ResponseCase
{
    const char* what;
    Band band;
    double frequency, q, gainDb, sampleRate;
    double probe, expectedDb;
};

const ResponseCase responseCases[] = {
    { "low shelf, far below",        Band::lowShelf,  100.0,  0.8,  12.0, 48000.0,    5.0,  12.0 },
    { "low shelf, at its frequency", Band::lowShelf,  100.0,  0.8,  12.0, 48000.0,  100.0,   6.0 },
    { "low shelf cut, at frequency", Band::lowShelf,  300.0,  0.8, -18.0, 44100.0,  300.0,  -9.0 },
    { "low shelf, far above",        Band::lowShelf,  100.0,  0.8,  12.0, 48000.0, 8000.0,   0.0 },
    { "high shelf, at its frequency",Band::highShelf, 8000.0, 0.8,  -9.0, 48000.0, 8000.0,  -4.5 },
    { "high shelf, near Nyquist",    Band::highShelf, 2000.0, 0.8,  10.0, 48000.0, 23900.0, 10.0 },
    { "high shelf, far below",       Band::highShelf, 8000.0, 0.8,  -9.0, 48000.0,   50.0,   0.0 },
    { "high shelf clamped to 0.45 fs",Band::highShelf,30000.0,0.8,  12.0, 48000.0, 21600.0,  6.0 },
    { "peak boost at centre",        Band::peak,     1000.0,  0.8,  18.0, 48000.0, 1000.0,  18.0 },
    { "peak cut at centre",          Band::peak,     3000.0,  4.0,  -6.0, 96000.0, 3000.0,  -6.0 },
    { "peak far from centre",        Band::peak,     1000.0,  8.0,  12.0, 48000.0,   40.0,   0.0 },
    { "peak clamped to 10 Hz",       Band::peak,        2.0,  0.8,   6.0, 48000.0,   10.0,   6.0 },
};
}

TEST (BiquadDesign, ResponseMatchesDesignedGain)
{
    for (const auto& t : responseCases)
    {
        SCOPED_TRACE (t.what);
        const auto c = design (t.band, t.frequency, t.q, t.gainDb, t.sampleRate);
        ASSERT_TRUE (c.active);
        EXPECT_NEAR (responseDb (c, t.probe, t.sampleRate), t.expectedDb, 0.05);
    }
}

TEST (BiquadDesign, SineThroughSectionHasDesignedGain)
{
    const auto low = makeShelfFilter (false, 200.0, 9.0, 48000.0);
    EXPECT_NEAR (measuredGainDb (low, 200.0, 48000.0), 4.5, 0.05);
    EXPECT_NEAR (measuredGainDb (low, 20.0, 48000.0), 9.0, 0.1);

    const auto peak = makePeakFilter (2500.0, 1.5, -12.0, 48000.0);
    EXPECT_NEAR (measuredGainDb (peak, 2500.0, 48000.0), -12.0, 0.05);

    const auto high = makeShelfFilter (true, 6000.0, 6.0, 48000.0);
    EXPECT_NEAR (measuredGainDb (high, 6000.0, 48000.0), 3.0, 0.05);
}

TEST (BiquadDesign, GainWithinTwentiethOfDecibelIsIdentity)
{
    for (auto gain : { 0.0, 0.05, -0.05 })
    {
        for (const auto& c : { makeShelfFilter (false, 100.0, gain, 48000.0),
                               makeShelfFilter (true, 8000.0, gain, 48000.0),
                               makePeakFilter (1000.0, 0.8, gain, 48000.0) })
        {
            EXPECT_FALSE (c.active);
            EXPECT_EQ (c.b0, 1.0f);
            EXPECT_EQ (c.b1, 0.0f);
            EXPECT_EQ (c.b2, 0.0f);
            EXPECT_EQ (c.a1, 0.0f);
            EXPECT_EQ (c.a2, 0.0f);
        }
    }

    EXPECT_TRUE (makePeakFilter (1000.0, 0.8, 0.051, 48000.0).active);
}

TEST (BiquadDesign, PeakWidthIsFlooredAtOneTenth)
{
    const auto floored = makePeakFilter (1000.0, 0.1, 6.0, 48000.0);
    const auto zero = makePeakFilter (1000.0, 0.0, 6.0, 48000.0);
    EXPECT_EQ (zero.b0, floored.b0);
    EXPECT_EQ (zero.b2, floored.b2);
    EXPECT_EQ (zero.a2, floored.a2);
    // Q 0.1 spans many octaves, so a decade below the centre still gets over half the boost.
    EXPECT_GT (responseDb (floored, 100.0, 48000.0), 3.0);
}
