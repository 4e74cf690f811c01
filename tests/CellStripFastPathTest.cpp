#include "engine/Biquad.h"
#include "engine/CellChannel.h"
#include "processor/model/CellParams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

// The strip's EQ, saturation and compressor run as vector passes around their recurrences
// and with polynomial exp2/log2 in place of libm. The EQ keeps every operation and so every
// bit; the curves and the compressor may differ by what the polynomials round differently,
// which must stay below -120 dBFS, under the noise floor of any converter.

namespace
{
using namespace quib;

struct StripCase
{
    const char* what;
    int satMode;
    float drive, tone, threshold, ratio, knee;
    int blockSize;
};

// Block sizes off the passes' chunk of 64 and their four lanes on purpose.
const StripCase stripCases[] = {
    { "tube, tone, hard knee",        0, 12.0f,  8000.0f, -18.0f,  4.0f,  0.0f, 512 },
    { "tube, no tone, wide knee",     0, 30.0f, 20000.0f, -30.0f, 10.0f, 12.0f, 77 },
    { "tape",                         1,  9.0f,  3000.0f, -12.0f,  2.0f,  6.0f, 130 },
    { "hard clip",                    2, 20.0f, 12000.0f, -24.0f, 20.0f,  3.0f, 3 },
    { "fuzz with its DC blocker",     4, 12.0f,  8000.0f, -18.0f,  4.0f,  6.0f, 1000 },
    { "compressor far below",         0,  0.0f, 20000.0f,   0.0f,  4.0f,  0.0f, 64 },
};

// The strip as it ran before the fast paths: each section through the whole block in turn,
// libm's exp and log10 per sample, in float like the strip.
struct Reference
{
    float eqState[3][4] {};
    float tone[2] {}, dcIn[2] {}, dcOut[2] {};
    float envelope = 0.0f;

    void process (const float* p, std::vector<float>& l, std::vector<float>& r, double rate)
    {
        const auto n = (int) l.size();
        const BiquadCoefficients sections[3] = {
            makeShelfFilter (false, p[P::eqLowFreq], p[P::eqLow], rate),
            makePeakFilter (p[P::eqMidFreq], p[P::eqMidQ], p[P::eqMid], rate),
            makeShelfFilter (true, p[P::eqHighFreq], p[P::eqHigh], rate)
        };
        for (int k = 0; k < 3; ++k)
            if (sections[k].active)
                processBiquadStereo (sections[k], l.data(), r.data(), n, eqState[k]);

        const auto drive = p[P::satDrive];
        if (p[P::satOn] >= 0.5f && drive > 0.05f)
        {
            const auto mode = (int) p[P::satMode];
            const auto g = std::pow (10.0f, drive / 20.0f);
            const auto norm = mode == 1 ? (g + 1.0f) / g : 1.0f / std::tanh (g);
            const auto toneOn = p[P::satTone] < 19900.0f;
            const auto h = (float) std::exp (-2.0 * M_PI * std::min ((double) p[P::satTone], 0.45 * rate) / rate);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    auto& x = ch == 0 ? l[(size_t) i] : r[(size_t) i];
                    float y;
                    switch (mode)
                    {
                        case 1:  { const auto u = g * x / (std::abs (g * x) + 1.0f); y = (u + 0.08f * u * u) * norm; break; }
                        case 2:  y = std::clamp (g * x, -1.0f, 1.0f); break;
                        case 4:  { const auto v = 3.0f * g * x; y = v >= 0.0f ? 1.0f - std::exp (-v) : -0.6f * (1.0f - std::exp (v)); break; }
                        default: y = (1.0f - 2.0f / (std::exp (2.0f * g * x) + 1.0f)) * norm; break;
                    }
                    if (toneOn)
                        tone[ch] = y = h * tone[ch] + (1.0f - h) * y;
                    if (mode == 4)
                    {
                        const auto out = y - dcIn[ch] + 0.995f * dcOut[ch];
                        dcIn[ch] = y;
                        dcOut[ch] = y = out;
                    }
                    x = x + (y - x) * p[P::satMix];
                }
        }

        if (p[P::compOn] < 0.5f)
            return;

        const auto attack = (float) std::exp (-1.0 / (p[P::compAttack] * 0.001 * rate));
        const auto release = (float) std::exp (-1.0 / (p[P::compRelease] * 0.001 * rate));
        const auto knee = std::max (p[P::compKnee], 0.01f), halfKnee = knee * 0.5f;
        const auto slope = 1.0f - 1.0f / p[P::compRatio];
        const auto makeUp = std::pow (10.0f, p[P::compGain] / 20.0f);
        for (size_t i = 0; i < (size_t) n; ++i)
        {
            const auto peak = std::max ({ std::abs (l[i]), std::abs (r[i]), 0.000001f });
            const auto over = std::max (20.0f * std::log10 (peak), -100.0f) - p[P::compThreshold];
            const auto reduction = over > halfKnee ? over * slope
                                 : over > -halfKnee ? (over + halfKnee) * (over + halfKnee) * slope / (2.0f * knee) : 0.0f;
            envelope = reduction + (envelope - reduction) * (reduction > envelope ? attack : release);
            const auto gain = std::exp2 (-envelope / 20.0f * 3.32192809f) * makeUp;
            l[i] += (l[i] * gain - l[i]) * p[P::compMix];
            r[i] += (r[i] * gain - r[i]) * p[P::compMix];
        }
    }
};

class CellStripFastPath : public ::testing::TestWithParam<StripCase> {};

// Runs the strip and the reference over half a second of a swelling two-tone signal with
// noise, the EQ on and saturation and compressor as asked;
// returns the largest difference.
double worstDifference (const StripCase& c, bool saturation, bool compressor)
{
    constexpr double rate = 48000.0;
    float p[numCellParams];
    defaultCellParams (p);
    p[P::eqOn] = 1.0f;
    p[P::satOn] = saturation ? 1.0f : 0.0f;
    p[P::compOn] = compressor ? 1.0f : 0.0f;
    p[P::eqLow] = 4.0f;
    p[P::eqMid] = -3.0f;
    p[P::eqMidFreq] = 1200.0f;
    p[P::eqHigh] = 2.0f;
    p[P::satMode] = (float) c.satMode;
    p[P::satDrive] = c.drive;
    p[P::satTone] = c.tone;
    p[P::satMix] = 0.8f;
    p[P::compThreshold] = c.threshold;
    p[P::compRatio] = c.ratio;
    p[P::compKnee] = c.knee;
    p[P::compGain] = 3.0f;
    p[P::compMix] = 0.9f;

    CellChannelState state;
    Reference reference;
    SoundEngine::OutputBuses outputs {};
    std::vector<float> outL ((size_t) c.blockSize), outR ((size_t) c.blockSize), sendData ((size_t) (8 * c.blockSize));
    outputs[0] = { outL.data(), outR.data() };
    float* sends[8];
    for (int s = 0; s < 8; ++s)
        sends[s] = sendData.data() + s * c.blockSize;
    std::atomic<float> grDb { 0.0f };

    double worst = 0.0;
    std::uint32_t seed = 12345;
    for (int done = 0; done < 24000; done += c.blockSize)
    {
        std::vector<float> l ((size_t) c.blockSize), r ((size_t) c.blockSize);
        std::vector<float> refL ((size_t) c.blockSize), refR ((size_t) c.blockSize);
        for (int i = 0; i < c.blockSize; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const auto noise = ((float) (seed >> 8) / 8388608.0f - 1.0f) * 0.2f;
            const auto t = (double) (done + i) / rate;
            // Loud and quiet stretches, so the envelope both attacks and releases.
            const auto swell = (float) (0.05 + 0.9 * std::abs (std::sin (2.0 * M_PI * 3.0 * t)));
            l[(size_t) i] = swell * ((float) std::sin (2.0 * M_PI * 220.0 * t) + noise);
            r[(size_t) i] = swell * ((float) std::sin (2.0 * M_PI * 331.0 * t) - noise);
            refL[(size_t) i] = l[(size_t) i];
            refR[(size_t) i] = r[(size_t) i];
        }

        processCellStrip (p, state, l.data(), r.data(), outputs, sends, c.blockSize, rate, grDb);
        reference.process (p, refL, refR, rate);

        for (int i = 0; i < c.blockSize; ++i)
            worst = std::max ({ worst, (double) std::abs (l[(size_t) i] - refL[(size_t) i]), (double) std::abs (r[(size_t) i] - refR[(size_t) i]) });
    }

    return worst;
}

TEST_P (CellStripFastPath, StaysWithinAMillionthOfTheLibmPath)
{
    EXPECT_LT (worstDifference (GetParam(), true, true), 1.0e-6);
}

TEST_P (CellStripFastPath, EqAloneIsBitIdentical)
{
    EXPECT_EQ (worstDifference (GetParam(), false, false), 0.0);
}

INSTANTIATE_TEST_SUITE_P (Settings, CellStripFastPath, ::testing::ValuesIn (stripCases));
}
