#include "engine/CellChannel.h"

#include "engine/Biquad.h"
#include "processor/model/CellParams.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <cstdint>
#include <cstring>

namespace
{
using namespace quib;

constexpr double twoPi = 6.283185307179586476925286766559;
constexpr float minusLog2Of10Over20 = -0.16609640474436813f;

// dB to gain, silent at -100 dB or below.
float dbGain (float db) noexcept
{
    return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
}

bool isOn (float value) noexcept { return value >= 0.5f; }

// 2^x for the compressor's gain, within 2e-7 of exp2f over the range it needs (x from
// about -17 to 0); expf per sample per cell was a tenth of a full kit's time.
inline float fastExp2 (float x) noexcept
{
    x = std::max (x, -126.0f);
    const auto whole = std::nearbyint (x);
    const auto f = x - whole;   // -0.5 .. 0.5
    const auto p = 1.0f + f * (0.693147181f + f * (0.240226507f + f * (0.0555041087f
                        + f * (0.00961812911f + f * (0.00133335581f + f * 0.000154035304f)))));
    const auto bits = (std::uint32_t) ((int) whole + 127) << 23;
    float scale;
    std::memcpy (&scale, &bits, sizeof (scale));
    return p * scale;
}

void processEq (const float* p, CellChannelState& state, float* left, float* right,
                int numSamples, double sampleRate) noexcept
{
    const BiquadCoefficients sections[3] = {
        makeShelfFilter (false, p[P::eqLowFreq], p[P::eqLow], sampleRate),
        makePeakFilter (p[P::eqMidFreq], p[P::eqMidQ], p[P::eqMid], sampleRate),
        makeShelfFilter (true, p[P::eqHighFreq], p[P::eqHigh], sampleRate)
    };

    for (int k = 0; k < 3; ++k)
    {
        auto* z = state.eqState[k];

        if (! sections[k].active)
        {
            std::fill (z, z + 4, 0.0f);
            continue;
        }

        processBiquadStereo (sections[k], left, right, numSamples, z);
    }

    const auto target = dbGain (p[P::eqLevel]);
    const auto start = state.lastEqGain >= 0.0f ? state.lastEqGain : target;
    state.lastEqGain = target;

    if (start == 1.0f && target == 1.0f)
        return;

    if (start == target)
    {
        juce::FloatVectorOperations::multiply (left, target, numSamples);
        juce::FloatVectorOperations::multiply (right, target, numSamples);
        return;
    }

    // The last sample takes the target itself so that rounding never leaves the ramp short of it.
    const auto step = (target - start) / (float) numSamples;
    for (int j = 0; j < numSamples - 1; ++j)
    {
        const auto g = start + (float) (j + 1) * step;
        left[j] *= g;
        right[j] *= g;
    }
    left[numSamples - 1] *= target;
    right[numSamples - 1] *= target;
}

struct SaturationSettings
{
    float driveGain, normalisation, toneCoeff, mix;
    float crushStep;
    int holdLength;
};

template <int mode, bool toneOn>
void saturate (const SaturationSettings& s, CellChannelState& state,
               float* left, float* right, int numSamples) noexcept
{
    float* channels[2] = { left, right };
    const auto h = s.toneCoeff;

    if constexpr (mode == 3)
    {
        // Both channels share the hold countdown, so it runs sample by sample across them.
        for (int i = 0; i < numSamples; ++i)
        {
            if (state.crushCountdown <= 0)
            {
                for (int ch = 0; ch < 2; ++ch)
                    state.crushHeld[ch] = std::round (channels[ch][i] / s.crushStep) * s.crushStep;
                state.crushCountdown = s.holdLength;
            }
            --state.crushCountdown;

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto x = channels[ch][i];
                auto y = state.crushHeld[ch];
                if constexpr (toneOn)
                    state.toneState[ch] = y = h * state.toneState[ch] + (1.0f - h) * y;
                channels[ch][i] = x + (y - x) * s.mix;
            }
        }
        return;
    }
    else
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* data = channels[ch];
            auto tone = state.toneState[ch];
            auto dcIn = state.dcLastIn[ch], dcOut = state.dcLastOut[ch];

            for (int i = 0; i < numSamples; ++i)
            {
                const auto x = data[i];
                auto y = saturateSample (mode, x, s.driveGain, s.normalisation);

                if constexpr (toneOn)
                    tone = y = h * tone + (1.0f - h) * y;

                if constexpr (mode == 4)
                {
                    const auto out = y - dcIn + 0.995f * dcOut;
                    dcIn = y;
                    dcOut = out;
                    y = out;
                }

                data[i] = x + (y - x) * s.mix;
            }

            state.toneState[ch] = tone;
            state.dcLastIn[ch] = dcIn;
            state.dcLastOut[ch] = dcOut;
        }
    }
}

template <int mode>
void saturateWithTone (bool toneOn, const SaturationSettings& s, CellChannelState& state,
                       float* left, float* right, int numSamples) noexcept
{
    if (toneOn)
        saturate<mode, true> (s, state, left, right, numSamples);
    else
        saturate<mode, false> (s, state, left, right, numSamples);
}

void processSaturation (const float* p, CellChannelState& state, float* left, float* right,
                        int numSamples, double sampleRate) noexcept
{
    const auto drive = p[P::satDrive];

    if (drive > 0.05f)
    {
        const auto mode = (int) std::lround (p[P::satMode]);
        const auto g = std::pow (10.0f, drive / 20.0f);
        const auto toneFrequency = p[P::satTone];
        const auto toneOn = toneFrequency < 19900.0f;
        const auto bits = std::max (2.0f, 16.0f - drive * 0.5416667f);

        SaturationSettings s;
        s.driveGain = g;
        s.normalisation = mode == 1 ? (g + 1.0f) / g : 1.0f / std::tanh (g);
        s.toneCoeff = toneOn ? (float) std::exp (-twoPi * std::min ((double) toneFrequency, 0.45 * sampleRate) / sampleRate)
                             : 0.0f;
        s.mix = p[P::satMix];
        s.crushStep = std::pow (2.0f, 1.0f - bits);
        s.holdLength = 1 - (int) std::trunc (-0.25f * drive);

        switch (mode)
        {
            case 1:  saturateWithTone<1> (toneOn, s, state, left, right, numSamples); break;
            case 2:  saturateWithTone<2> (toneOn, s, state, left, right, numSamples); break;
            case 3:  saturateWithTone<3> (toneOn, s, state, left, right, numSamples); break;
            case 4:  saturateWithTone<4> (toneOn, s, state, left, right, numSamples); break;
            default: saturateWithTone<0> (toneOn, s, state, left, right, numSamples); break;
        }
    }

    const auto level = p[P::satLevel];
    if (std::abs (level) > 0.01f)
    {
        const auto gain = dbGain (level);
        juce::FloatVectorOperations::multiply (left, gain, numSamples);
        juce::FloatVectorOperations::multiply (right, gain, numSamples);
    }
}

void processCompressor (const float* p, CellChannelState& state, float* left, float* right,
                        int numSamples, double sampleRate, std::atomic<float>& compGrDb) noexcept
{
    const auto ratio = p[P::compRatio];

    if (! (isOn (p[P::compOn]) && ratio > 1.01f))
    {
        compGrDb.store (0.0f, std::memory_order_relaxed);
        return;
    }

    const auto makeUp = dbGain (p[P::compGain]);
    const auto attack = (float) std::exp (-1.0 / (p[P::compAttack] * 0.001 * sampleRate));
    const auto release = (float) std::exp (-1.0 / (p[P::compRelease] * 0.001 * sampleRate));
    const auto knee = std::max (p[P::compKnee], 0.01f);
    const auto halfKnee = knee * 0.5f;
    const auto slope = 1.0f - 1.0f / ratio;
    const auto threshold = p[P::compThreshold];
    const auto mix = p[P::compMix];

    auto envelope = state.compEnvelopeDb;
    auto blockMax = 0.0f;
    // Below the knee's lower edge nothing is reduced: compared as a gain, no log needed.
    const auto kneeFloor = std::pow (10.0f, (threshold - halfKnee) / 20.0f);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto peak = std::max ({ std::abs (left[i]), std::abs (right[i]), 0.000001f });
        auto reduction = 0.0f;

        if (peak > kneeFloor)
        {
            const auto level = std::max (20.0f * std::log10 (peak), -100.0f);
            const auto over = level - threshold;

            if (over > halfKnee)
                reduction = over * slope;
            else if (over > -halfKnee)
                reduction = (over + halfKnee) * (over + halfKnee) * slope / (2.0f * knee);
        }

        envelope = reduction + (envelope - reduction) * (reduction > envelope ? attack : release);
        blockMax = std::max (blockMax, envelope);

        const auto gain = (envelope >= 100.0f ? 0.0f : fastExp2 (envelope * minusLog2Of10Over20)) * makeUp;
        left[i] += (left[i] * gain - left[i]) * mix;
        right[i] += (right[i] * gain - right[i]) * mix;
    }

    state.compEnvelopeDb = envelope;
    compGrDb.store (blockMax, std::memory_order_relaxed);
}
}

void processCellStrip (const float* p, CellChannelState& state,
                       float* left, float* right,
                       const SoundEngine::OutputBuses& outputs, float* const* sendChannels,
                       int numSamples, double sampleRate,
                       std::atomic<float>& compGrDb) noexcept
{
    if (numSamples <= 0)
        return;

    if (isOn (p[P::eqOn]))
        processEq (p, state, left, right, numSamples, sampleRate);
    else
        state.lastEqGain = -1.0f;

    if (isOn (p[P::satOn]))
        processSaturation (p, state, left, right, numSamples, sampleRate);

    processCompressor (p, state, left, right, numSamples, sampleRate, compGrDb);

    const auto volume = p[P::volume];
    const auto v = volume <= -59.9f ? 0.0f : std::pow (10.0f, volume / 20.0f);
    const auto pan = p[P::pan];
    const auto leftGain = v * std::min (1.0f, 1.0f - pan);
    const auto rightGain = v * std::min (1.0f, 1.0f + pan);

    auto bus = std::clamp ((int) std::lround (p[P::output]), 0, 15);
    if (outputs[(size_t) bus].left == nullptr || outputs[(size_t) bus].right == nullptr)
        bus = 0;

    const auto& out = outputs[(size_t) bus];
    if (out.left != nullptr && out.right != nullptr)
    {
        juce::FloatVectorOperations::addWithMultiply (out.left, left, leftGain, numSamples);
        juce::FloatVectorOperations::addWithMultiply (out.right, right, rightGain, numSamples);
    }

    const float sendLevels[4] = { p[P::sendA], p[P::sendB], p[P::sendC], p[P::sendD] };
    for (int s = 0; s < 4; ++s)
    {
        if (! (sendLevels[s] > 0.0f))
            continue;

        juce::FloatVectorOperations::addWithMultiply (sendChannels[2 * s], left, leftGain * sendLevels[s], numSamples);
        juce::FloatVectorOperations::addWithMultiply (sendChannels[2 * s + 1], right, rightGain * sendLevels[s], numSamples);
    }
}
