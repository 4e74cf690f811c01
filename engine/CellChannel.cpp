/*
 * Runs one mixer cell's stereo block through an EQ of up to three biquad sections with a level
 * ramp, an optional saturator and a compressor, then adds it into an output bus and up to four
 * sends, in that order. processCellStripPair does the same for two cells at once. It packs both
 * cells' channels into the lanes of one SSE register for the EQ and runs both compressor envelopes
 * in one loop, and each cell gets the arithmetic it would get alone. Each cell's CellChannelState
 * carries filter memories, the last EQ gain, and saturator and compressor state from one block to
 * the next. The compressor writes the block's largest gain reduction into an atomic.
 */
#include "engine/CellChannel.h"

#include "engine/Biquad.h"
#include "engine/FastMath.h"
#include "processor/model/CellParams.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

namespace
{
using namespace quib;

constexpr double twoPi = 6.283185307179586476925286766559;
// Multiplying a reduction in dB by this gives the exponent for exp2, so exp2 (dB * this) equals
// 10^(-dB / 20); 6.02 dB gives an exponent of about -1, a gain of 0.5.
constexpr float minusLog2Of10Over20 = -0.16609640474436813f;
constexpr float decibelsPerOctave = 6.0205999132796239f;   // 20 log10 2

// dB to gain, silent at -100 dB or below.
float dbGain (float db) noexcept
{
    // -6 dB gives about 0.501 and 0 dB gives 1; -100 dB or below gives exact silence rather than a
    // tiny gain.
    return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
}

// Switch parameters are floats split at 0.5, so 0 reads as off and 1 as on.
bool isOn (float value) noexcept { return value >= 0.5f; }

#if defined(__SSE2__) || defined(_M_X64)
// One EQ section over up to four channels in the lanes of a register: lane by lane the
// arithmetic is the scalar section's, so any lane gives what the scalar filter gives.
struct SectionLanes
{
    // Per-lane coefficients and the two state values of a transposed direct form II section,
    // updated as run() shows.
    __m128 b0, b1, b2, a1, a2, s1, s2;

    // Leaves the registers unset; the arrays of lanes below are built this way and then assigned
    // from the other constructor.
    SectionLanes() noexcept = default;

    // Coefficients from `a` for lanes 0-1 and from `b` for lanes 2-3; the state of a
    // stereo channel pair is { s1 left, s2 left, s1 right, s2 right }.
    SectionLanes (const BiquadCoefficients& a, const BiquadCoefficients& b, const float* zA, const float* zB) noexcept
        : b0 (_mm_setr_ps (a.b0, a.b0, b.b0, b.b0)), b1 (_mm_setr_ps (a.b1, a.b1, b.b1, b.b1)),
          b2 (_mm_setr_ps (a.b2, a.b2, b.b2, b.b2)), a1 (_mm_setr_ps (a.a1, a.a1, b.a1, b.a1)),
          a2 (_mm_setr_ps (a.a2, a.a2, b.a2, b.a2)),
          s1 (_mm_setr_ps (zA[0], zA[2], zB[0], zB[2])), s2 (_mm_setr_ps (zA[1], zA[3], zB[1], zB[3])) {}

    // One sample through the section in every lane: the output from b0 and s1, then both states
    // advanced from the input and that output.
    __m128 run (__m128 x) noexcept
    {
        const auto y = _mm_add_ps (_mm_mul_ps (b0, x), s1);
        s1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, y)), s2);
        s2 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, y));
        return y;
    }

    // Lanes `first` and `first + 1` back into a stereo state.
    void storeState (float* z, int first) const noexcept
    {
        // _mm_store_ps needs 16-byte aligned memory, hence alignas.
        alignas (16) float one[4], two[4];
        _mm_store_ps (one, s1);
        _mm_store_ps (two, s2);
        // Keeps the constructor's stereo layout; first is 0 for the cell in lanes 0-1 and 2 for
        // the cell in lanes 2-3.
        z[0] = one[first]; z[1] = two[first]; z[2] = one[first + 1]; z[3] = two[first + 1];
    }
};

template <int numSections>
__m128 runSections (SectionLanes* sections, __m128 x) noexcept
{
    // Sections are chained in list order, each taking the previous one's output as its input.
    for (int k = 0; k < numSections; ++k)
        x = sections[k].run (x);
    return x;
}
#endif

// The active sections one after another within each sample: each section's recurrence then
// overlaps the others' instead of waiting for a whole block. Every sample meets the same
// operations in the same order as section by section, so the result is the same to the bit.
template <int numSections>
void processBiquadChain (const BiquadCoefficients* const* sections, float* const* z,
                         float* left, float* right, int numSamples) noexcept
{
   #if defined(__SSE2__) || defined(_M_X64)
    // Left and right share one register; lanes 2-3 repeat them and are dropped.
    SectionLanes lanes[(size_t) numSections];
    // Both halves of each register take the same section and the same state, and only lanes 0-1
    // carry channels that are kept.
    for (int k = 0; k < numSections; ++k)
        lanes[k] = SectionLanes (*sections[k], *sections[k], z[k], z[k]);

    for (int i = 0; i < numSamples; ++i)
    {
        // Left goes into lane 0 and right into lane 1; only those two lanes are stored back.
        const auto x = runSections<numSections> (lanes, _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)));
        _mm_store_ss (left + i, x);
        // Shuffle 1 moves lane 1, the right channel, into lane 0, the only lane _mm_store_ss
        // writes.
        _mm_store_ss (right + i, _mm_shuffle_ps (x, x, 1));
    }

    // The states go back into z so that the next block continues each filter where this one
    // stopped.
    for (int k = 0; k < numSections; ++k)
        lanes[k].storeState (z[k], 0);
   #else
    // Without SSE each section runs over the whole block in turn.
    for (int k = 0; k < numSections; ++k)
        processBiquadStereo (*sections[k], left, right, numSamples, z[k]);
   #endif
}

// The two cells' chains in one register, A left, A right, B left, B right; each lane's
// arithmetic is the scalar one, so either cell gets what processBiquadChain gives it.
template <int numSections>
void processBiquadChainPair (const BiquadCoefficients* const* sectionsA, float* const* zA,
                             const BiquadCoefficients* const* sectionsB, float* const* zB,
                             float* leftA, float* rightA, float* leftB, float* rightB, int numSamples) noexcept
{
   #if defined(__SSE2__) || defined(_M_X64)
    // Cell A's coefficients and state fill lanes 0-1 and cell B's fill lanes 2-3, so the two cells
    // may use sections of different kinds at the same k.
    SectionLanes lanes[(size_t) numSections];
    for (int k = 0; k < numSections; ++k)
        lanes[k] = SectionLanes (*sectionsA[k], *sectionsB[k], zA[k], zB[k]);

    // Four samples of the four channels at a time, turned so that a register holds one sample.
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        auto x0 = _mm_loadu_ps (leftA + i), x1 = _mm_loadu_ps (rightA + i);
        auto x2 = _mm_loadu_ps (leftB + i), x3 = _mm_loadu_ps (rightB + i);
        // After the transpose x0 holds sample i of all four channels, x1 holds sample i + 1, and
        // so on. They run in that order because each sample depends on the state the one before
        // left.
        _MM_TRANSPOSE4_PS (x0, x1, x2, x3);
        x0 = runSections<numSections> (lanes, x0);
        x1 = runSections<numSections> (lanes, x1);
        x2 = runSections<numSections> (lanes, x2);
        x3 = runSections<numSections> (lanes, x3);
        // Transposing back gives one channel per register again, ready for plain stores.
        _MM_TRANSPOSE4_PS (x0, x1, x2, x3);
        _mm_storeu_ps (leftA + i, x0);
        _mm_storeu_ps (rightA + i, x1);
        _mm_storeu_ps (leftB + i, x2);
        _mm_storeu_ps (rightB + i, x3);
    }

    // The samples left after the groups of four, for example 3 of a 67-sample block, run one at a
    // time.
    for (; i < numSamples; ++i)
    {
        // Builds {A left, A right, B left, B right} for one sample.
        const auto y = runSections<numSections> (lanes, _mm_movelh_ps (_mm_unpacklo_ps (_mm_load_ss (leftA + i), _mm_load_ss (rightA + i)),
                                                                      _mm_unpacklo_ps (_mm_load_ss (leftB + i), _mm_load_ss (rightB + i))));
        _mm_store_ss (leftA + i, y);
        _mm_store_ss (rightA + i, _mm_shuffle_ps (y, y, 1));
        _mm_store_ss (leftB + i, _mm_shuffle_ps (y, y, 2));
        _mm_store_ss (rightB + i, _mm_shuffle_ps (y, y, 3));
    }

    for (int k = 0; k < numSections; ++k)
    {
        // Lanes 0-1 go back into cell A's states and lanes 2-3 into cell B's.
        lanes[k].storeState (zA[k], 0);
        lanes[k].storeState (zB[k], 2);
    }
   #else
    // Without SSE the two cells run one after the other.
    processBiquadChain<numSections> (sectionsA, zA, leftA, rightA, numSamples);
    processBiquadChain<numSections> (sectionsB, zB, leftB, rightB, numSamples);
   #endif
}

// A cell's EQ sections for the block, the active ones listed in order with their states.
// Points into itself, so it stays where it was built.
struct EqChain
{
    // Rebuilds the low shelf, mid peak and high shelf from the parameters on every call. active
    // and states list only the sections reported active, in low-mid-high order, so a chain of two
    // may be low and high with nothing between.
    EqChain (const float* p, CellChannelState& state, double sampleRate) noexcept
        : sections { makeShelfFilter (false, p[P::eqLowFreq], p[P::eqLow], sampleRate),
                     makePeakFilter (p[P::eqMidFreq], p[P::eqMidQ], p[P::eqMid], sampleRate),
                     makeShelfFilter (true, p[P::eqHighFreq], p[P::eqHigh], sampleRate) }
    {
        for (int k = 0; k < 3; ++k)
        {
            if (sections[k].active)
            {
                active[numActive] = &sections[k];
                states[numActive++] = state.eqState[k];
            }
            else
            {
                // An inactive section's four state values are cleared, so switching it back on
                // starts from silence rather than from an earlier block's memory.
                std::fill (state.eqState[k], state.eqState[k] + 4, 0.0f);
            }
        }
    }

    void process (float* left, float* right, int numSamples) const noexcept
    {
        // With no active section the signal passes unchanged; the count picks the kernel built for
        // that chain length.
        switch (numActive)
        {
            case 3:  processBiquadChain<3> (active, states, left, right, numSamples); break;
            case 2:  processBiquadChain<2> (active, states, left, right, numSamples); break;
            case 1:  processBiquadChain<1> (active, states, left, right, numSamples); break;
            default: break;
        }
    }

    // active points into sections, which is why the chain can't be copied; states points into the
    // cell's CellChannelState.
    BiquadCoefficients sections[3];
    const BiquadCoefficients* active[3] {};
    float* states[3] {};
    int numActive = 0;

    JUCE_DECLARE_NON_COPYABLE (EqChain)
};

// Ramps from the previous block's EQ output gain to this block's gain. A negative lastEqGain means
// there was no earlier gain, as after the EQ was off, and the block then starts at the target with
// no ramp.
void applyEqLevel (const float* p, CellChannelState& state, float* left, float* right, int numSamples) noexcept
{
    const auto target = dbGain (p[P::eqLevel]);
    const auto start = state.lastEqGain >= 0.0f ? state.lastEqGain : target;
    state.lastEqGain = target;

    // At unity in both blocks there is nothing to multiply.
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
    // Example: start 1, target 0.5, 4 samples gives step -0.125 and gains 0.875, 0.75 and 0.625,
    // and the last sample gets 0.5 itself. The strip functions return on empty blocks, so
    // numSamples is at least 1 here.
    for (int j = 0; j < numSamples - 1; ++j)
    {
        const auto g = start + (float) (j + 1) * step;
        left[j] *= g;
        right[j] *= g;
    }
    left[numSamples - 1] *= target;
    right[numSamples - 1] *= target;
}

void processEq (const float* p, CellChannelState& state, float* left, float* right,
                int numSamples, double sampleRate) noexcept
{
    // Coefficients come fresh from the parameters on every block; the level follows the filters.
    const EqChain chain (p, state, sampleRate);
    chain.process (left, right, numSamples);
    applyEqLevel (p, state, left, right, numSamples);
}

// The four-lane kernel needs the same number of active sections in both cells, though the sections
// themselves may differ.
void processEqPair (const CellStrip& a, const CellStrip& b, int numSamples, double sampleRate) noexcept
{
    const EqChain chainA (a.params, a.state, sampleRate);
    const EqChain chainB (b.params, b.state, sampleRate);

    // Chains of different lengths fall back to each cell alone, each with its own kernel.
    if (chainA.numActive != chainB.numActive)
    {
        chainA.process (a.left, a.right, numSamples);
        chainB.process (b.left, b.right, numSamples);
    }
    else
    {
        switch (chainA.numActive)
        {
            case 3:  processBiquadChainPair<3> (chainA.active, chainA.states, chainB.active, chainB.states,
                                                a.left, a.right, b.left, b.right, numSamples); break;
            case 2:  processBiquadChainPair<2> (chainA.active, chainA.states, chainB.active, chainB.states,
                                                a.left, a.right, b.left, b.right, numSamples); break;
            case 1:  processBiquadChainPair<1> (chainA.active, chainA.states, chainB.active, chainB.states,
                                                a.left, a.right, b.left, b.right, numSamples); break;
            default: break;
        }
    }

    // The level ramp is per cell and runs after the filters in either case.
    applyEqLevel (a.params, a.state, a.left, a.right, numSamples);
    applyEqLevel (b.params, b.state, b.left, b.right, numSamples);
}

// Values derived once per block by processSaturation: driveGain is the linear drive, normalisation
// scales the curve's output, toneCoeff is the tone filter's pole, mix blends wet into dry, and
// crushStep and holdLength serve mode 3.
struct SaturationSettings
{
    float driveGain, normalisation, toneCoeff, mix;
    float crushStep;
    int holdLength;
};

// saturateSample over a run of samples; the vector lanes repeat its arithmetic step for step.
template <int mode>
void curveBlock (const float* in, float* out, int n, float driveGain, float normalisation) noexcept
{
    // i is shared by the vector loop and the scalar tail, which picks up whatever the groups of
    // four left.
    int i = 0;
   #if MORV_FASTMATH_SSE2
    const auto g = _mm_set1_ps (driveGain), norm = _mm_set1_ps (normalisation), one = _mm_set1_ps (1.0f);
    for (; i + 4 <= n; i += 4)
    {
        const auto x = _mm_loadu_ps (in + i);
        __m128 y;
        if constexpr (mode == 1)
        {
            // Mode 1 computes u = gx / (|gx| + 1), then u + 0.08u², scaled by normalisation;
            // andnot clears the sign bit to get |gx|.
            const auto gx = _mm_mul_ps (g, x);
            const auto u = _mm_div_ps (gx, _mm_add_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), gx), one));
            y = _mm_mul_ps (_mm_add_ps (u, _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (0.08f), u), u)), norm);
        }
        else if constexpr (mode == 2)
        {
            // Mode 2 hard-clips the driven signal to [-1, 1] and does not use normalisation.
            y = _mm_min_ps (_mm_max_ps (_mm_mul_ps (g, x), _mm_set1_ps (-1.0f)), one);
        }
        else if constexpr (mode == 4)
        {
            // Mode 4 gives 1 - exp(-|3gx|) for positive input and -0.6 times that for negative
            // input, so its two halves differ in height. OR-ing in the sign bit gives -|v|.
            const auto v = _mm_mul_ps (_mm_set1_ps (3.0f * driveGain), x);
            const auto e = fastmath::exp (_mm_or_ps (_mm_set1_ps (-0.0f), v));   // -|v|
            const auto rise = _mm_sub_ps (one, e);
            y = fastmath::select (_mm_cmpge_ps (v, _mm_setzero_ps()), rise, _mm_mul_ps (_mm_set1_ps (-0.6f), rise));
        }
        else
        {
            // 1 - 2 / (exp(2gx) + 1) is tanh(gx), and a normalisation of 1 / tanh(g) maps an input
            // of 1 to an output of 1.
            const auto e = fastmath::exp (_mm_mul_ps (_mm_set1_ps (2.0f * driveGain), x));
            y = _mm_mul_ps (_mm_sub_ps (one, _mm_div_ps (_mm_set1_ps (2.0f), _mm_add_ps (e, one))), norm);
        }
        _mm_storeu_ps (out + i, y);
    }
   #endif
    // The samples after the last group of four, or all of them without SSE, go through
    // saturateSample.
    for (; i < n; ++i)
        out[i] = saturateSample (mode, in[i], driveGain, normalisation);
}

template <int mode, bool toneOn>
void saturate (const SaturationSettings& s, CellChannelState& state,
               float* left, float* right, int numSamples) noexcept
{
    float* channels[2] = { left, right };
    const auto h = s.toneCoeff;

    // Mode 3 is a bit crusher with sample hold and uses no curve, so it runs on its own path.
    if constexpr (mode == 3)
    {
        // Both channels share the hold countdown, so it runs sample by sample across them.
        for (int i = 0; i < numSamples; ++i)
        {
            // The countdown carries across blocks. With holdLength 3, new values are taken at
            // samples 0, 3, 6 and so on.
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
                // mix 0 keeps the dry sample and mix 1 gives the processed one.
                channels[ch][i] = x + (y - x) * s.mix;
            }
        }
        return;
    }
    else
    {
        // Chunks of 64 keep the curve buffer on the stack, so a 100-sample block runs as 64 then
        // 36. Filter states sit in locals and are written back once at the end.
        constexpr int chunk = 64;
        float curve[2][chunk];
        float tone[2] = { state.toneState[0], state.toneState[1] };
        float dcIn[2] = { state.dcLastIn[0], state.dcLastIn[1] };
        float dcOut[2] = { state.dcLastOut[0], state.dcLastOut[1] };

        for (int begin = 0; begin < numSamples; begin += chunk)
        {
            const auto n = std::min (chunk, numSamples - begin);
            // The curve has no memory, so it runs ahead of the filters, four samples at a time.
            for (int ch = 0; ch < 2; ++ch)
                curveBlock<mode> (channels[ch] + begin, curve[ch], n, s.driveGain, s.normalisation);

            // Both channels in one loop: their filters' recurrences overlap.
            for (int i = 0; i < n; ++i)
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    auto* d = channels[ch] + begin;
                    const auto x = d[i];
                    auto y = curve[ch][i];

                    if constexpr (toneOn)
                        tone[ch] = y = h * tone[ch] + (1.0f - h) * y;

                    if constexpr (mode == 4)
                    {
                        // One-pole DC blocker, used only in mode 4, whose unequal halves can leave
                        // an offset: out = in - previous in + 0.995 * previous out.
                        const auto out = y - dcIn[ch] + 0.995f * dcOut[ch];
                        dcIn[ch] = y;
                        dcOut[ch] = out;
                        y = out;
                    }

                    d[i] = x + (y - x) * s.mix;
                }
            }
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            state.toneState[ch] = tone[ch];
            state.dcLastIn[ch] = dcIn[ch];
            state.dcLastOut[ch] = dcOut[ch];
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

    // At a drive of 0.05 dB or less the shaping is skipped, but the output level below still
    // applies.
    if (drive > 0.05f)
    {
        // The mode is rounded; values other than 1 to 4 take the default tanh curve.
        const auto mode = (int) std::lround (p[P::satMode]);
        const auto g = std::pow (10.0f, drive / 20.0f);
        const auto toneFrequency = p[P::satTone];
        // A tone setting of 19900 Hz or more turns the tone filter off.
        const auto toneOn = toneFrequency < 19900.0f;
        // Fewer bits as drive rises, never fewer than 2: a drive of 24 gives 16 - 13 = 3 bits.
        const auto bits = std::max (2.0f, 16.0f - drive * 0.5416667f);

        SaturationSettings s;
        s.driveGain = g;
        // Mode 1 divides by its u at an input of 1, which is g / (g + 1); otherwise the divisor is
        // tanh(g). A drive of 12 dB gives g of about 3.98, so mode 1 scales by about 1.25.
        s.normalisation = mode == 1 ? (g + 1.0f) / g : 1.0f / std::tanh (g);
        // h = exp(-2π f / fs), with f capped at 0.45 fs; 1000 Hz at 48 kHz gives about 0.877.
        s.toneCoeff = toneOn ? (float) std::exp (-twoPi * std::min ((double) toneFrequency, 0.45 * sampleRate) / sampleRate)
                             : 0.0f;
        s.mix = p[P::satMix];
        // 3 bits give a step of 2^(1 - 3) = 0.25.
        s.crushStep = std::pow (2.0f, 1.0f - bits);
        // For positive drive this is 1 plus the whole part of drive / 4: a drive of 24 holds each
        // value for 7 samples, a drive of 3 for only 1.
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
    // Levels within 0.01 dB of zero are treated as unity and skipped.
    if (std::abs (level) > 0.01f)
    {
        const auto gain = dbGain (level);
        juce::FloatVectorOperations::multiply (left, gain, numSamples);
        juce::FloatVectorOperations::multiply (right, gain, numSamples);
    }
}

struct CompressorSettings
{
    // attack and release are one-pole coefficients, knee is in dB, slope is the dB taken per dB
    // over the threshold, and kneeFloor is the linear peak below which nothing is reduced.
    float makeUp, attack, release, knee, halfKnee, slope, threshold, mix, kneeFloor;
};

// False when the compressor leaves the signal alone: switched off, or a ratio of 1.01 or less.
bool getCompressorSettings (const float* p, double sampleRate, CompressorSettings& s) noexcept
{
    const auto ratio = p[P::compRatio];

    if (! (isOn (p[P::compOn]) && ratio > 1.01f))
        return false;

    s.makeUp = dbGain (p[P::compGain]);
    // exp(-1 / (ms * 0.001 * fs)): 10 ms at 48 kHz is 480 samples, giving about 0.9979.
    s.attack = (float) std::exp (-1.0 / (p[P::compAttack] * 0.001 * sampleRate));
    s.release = (float) std::exp (-1.0 / (p[P::compRelease] * 0.001 * sampleRate));
    // Kept at 0.01 dB or more because findReduction divides by it.
    s.knee = std::max (p[P::compKnee], 0.01f);
    s.halfKnee = s.knee * 0.5f;
    // A ratio of 4 gives 0.75: of every 4 dB over the threshold, 3 are taken away.
    s.slope = 1.0f - 1.0f / ratio;
    s.threshold = p[P::compThreshold];
    s.mix = p[P::compMix];
    // Below the knee's lower edge nothing is reduced.
    s.kneeFloor = std::pow (10.0f, (s.threshold - s.halfKnee) / 20.0f);
    return true;
}

// The compressor works in three passes per chunk, so that only the envelope's recurrence runs
// sample by sample: the levels before it and the gains after it run four samples at a time.
constexpr int compressorChunk = 64;

// The reduction, in dB, that sample i's louder channel asks for.
inline void findReduction (const CompressorSettings& s, const float* l, const float* r, float* values, int i) noexcept
{
    const auto halfKnee = s.halfKnee, knee = s.knee, slope = s.slope;
    // The floor of 0.000001 keeps log2 finite on silence; 6.02 log2 of the peak is 20 log10 of it.
    const auto peak = std::max (std::max (std::abs (l[i]), std::abs (r[i])), 0.000001f);
    const auto level = std::max (decibelsPerOctave * fastmath::log2 (peak), -100.0f);
    const auto over = level - s.threshold;
    const auto aboveKnee = over * slope;
    // The reduction grows as a square from 0 at over = -halfKnee to halfKnee * slope at over =
    // halfKnee, where it meets aboveKnee. With threshold -20, knee 6 and ratio 4, a level of -20
    // asks for 0.5625 dB and a level of -10 for 7.5 dB.
    const auto inKnee = (over + halfKnee) * (over + halfKnee) * slope / (2.0f * knee);
    // Both results are computed and then selected, matching the masks of the vector version.
    auto reduction = over > -halfKnee ? inKnee : 0.0f;
    reduction = over > halfKnee ? aboveKnee : reduction;
    values[i] = peak > s.kneeFloor ? reduction : 0.0f;
}

// findReduction for samples i to i + 3; the vector lanes repeat its arithmetic step for step.
inline void findFourReductions (const CompressorSettings& s, const float* l, const float* r, float* values, int i) noexcept
{
   #if MORV_FASTMATH_SSE2
    const auto signBit = _mm_set1_ps (-0.0f);
    const auto halfKnee = _mm_set1_ps (s.halfKnee), minusHalfKnee = _mm_set1_ps (-s.halfKnee);
    const auto slope = _mm_set1_ps (s.slope);
    const auto zero = _mm_setzero_ps();
    // Takes absolute values by clearing the sign bit, then the louder channel per sample.
    const auto peak = _mm_max_ps (_mm_max_ps (_mm_andnot_ps (signBit, _mm_loadu_ps (l + i)),
                                              _mm_andnot_ps (signBit, _mm_loadu_ps (r + i))),
                                  _mm_set1_ps (0.000001f));
    const auto level = _mm_max_ps (_mm_mul_ps (_mm_set1_ps (decibelsPerOctave), fastmath::log2 (peak)),
                                   _mm_set1_ps (-100.0f));
    const auto over = _mm_sub_ps (level, _mm_set1_ps (s.threshold));
    const auto aboveKnee = _mm_mul_ps (over, slope);
    const auto shifted = _mm_add_ps (over, halfKnee);
    const auto inKnee = _mm_div_ps (_mm_mul_ps (_mm_mul_ps (shifted, shifted), slope), _mm_set1_ps (2.0f * s.knee));
    auto reduction = fastmath::select (_mm_cmpgt_ps (over, minusHalfKnee), inKnee, zero);
    reduction = fastmath::select (_mm_cmpgt_ps (over, halfKnee), aboveKnee, reduction);
    _mm_storeu_ps (values + i, fastmath::select (_mm_cmpgt_ps (peak, _mm_set1_ps (s.kneeFloor)), reduction, zero));
   #else
    for (int k = i; k < i + 4; ++k)
        findReduction (s, l, r, values, k);
   #endif
}

void findReductions (const CompressorSettings& s, const float* l, const float* r, float* values, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        findFourReductions (s, l, r, values, i);
    for (; i < n; ++i)
        findReduction (s, l, r, values, i);
}

inline float followReduction (float envelope, float reduction, const CompressorSettings& s) noexcept
{
    // Moves the envelope toward the reduction, with the attack coefficient while the reduction is
    // above it and the release coefficient otherwise.
    return reduction + (envelope - reduction) * (reduction > envelope ? s.attack : s.release);
}

// Sample i's envelope value turned into a gain, mixed with the dry signal.
inline void applyReduction (const CompressorSettings& s, const float* values, float* l, float* r, int i) noexcept
{
    const auto e = values[i];
    // An envelope of 6.02 dB gives a gain of about 0.5 before make-up.
    const auto curve = fastmath::exp2 (e * minusLog2Of10Over20);
    // An envelope of 100 dB or more mutes the sample outright.
    const auto gain = (e >= 100.0f ? 0.0f : curve) * s.makeUp;
    // mix 1 gives the compressed sample and mix 0 the dry one.
    l[i] += (l[i] * gain - l[i]) * s.mix;
    r[i] += (r[i] * gain - r[i]) * s.mix;
}

inline void applyFourReductions (const CompressorSettings& s, const float* values, float* l, float* r, int i) noexcept
{
   #if MORV_FASTMATH_SSE2
    const auto e = _mm_loadu_ps (values + i);
    const auto curve = fastmath::exp2 (_mm_mul_ps (e, _mm_set1_ps (minusLog2Of10Over20)));
    // The same mute at 100 dB, done with a mask.
    const auto gain = _mm_mul_ps (fastmath::select (_mm_cmpge_ps (e, _mm_set1_ps (100.0f)), _mm_setzero_ps(), curve),
                                  _mm_set1_ps (s.makeUp));
    const auto mix = _mm_set1_ps (s.mix);
    const auto li = _mm_loadu_ps (l + i), ri = _mm_loadu_ps (r + i);
    _mm_storeu_ps (l + i, _mm_add_ps (li, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (li, gain), li), mix)));
    _mm_storeu_ps (r + i, _mm_add_ps (ri, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (ri, gain), ri), mix)));
   #else
    for (int k = i; k < i + 4; ++k)
        applyReduction (s, values, l, r, k);
   #endif
}

void applyReductions (const CompressorSettings& s, const float* values, float* l, float* r, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        applyFourReductions (s, values, l, r, i);
    for (; i < n; ++i)
        applyReduction (s, values, l, r, i);
}

MORV_AVX2_CLONES
void compress (const CompressorSettings& s, CellChannelState& state, float* left, float* right,
               int numSamples, std::atomic<float>& compGrDb) noexcept
{
    // The envelope carries over from the block before, while blockMax starts at 0 for this block's
    // meter.
    auto envelope = state.compEnvelopeDb;
    auto blockMax = 0.0f;
    float values[compressorChunk];

    for (int begin = 0; begin < numSamples; begin += compressorChunk)
    {
        const auto n = std::min (compressorChunk, numSamples - begin);
        auto* l = left + begin;
        auto* r = right + begin;

        // values holds reductions before the loop below and envelope values after it.
        findReductions (s, l, r, values, n);

        for (int j = 0; j < n; ++j)
        {
            envelope = followReduction (envelope, values[j], s);
            blockMax = std::max (blockMax, envelope);
            values[j] = envelope;
        }

        applyReductions (s, values, l, r, n);
    }

    state.compEnvelopeDb = envelope;
    // The meter takes the largest envelope value of the block, not the last one.
    compGrDb.store (blockMax, std::memory_order_relaxed);
}

void processCompressor (const float* p, CellChannelState& state, float* left, float* right,
                        int numSamples, double sampleRate, std::atomic<float>& compGrDb) noexcept
{
    CompressorSettings s;
    // When switched off, the compressor still sets the meter to 0 so it stops showing an earlier
    // block.
    if (getCompressorSettings (p, sampleRate, s))
        compress (s, state, left, right, numSamples, compGrDb);
    else
        compGrDb.store (0.0f, std::memory_order_relaxed);
}

// Both envelopes in one loop: one cell's recurrence alone leaves the core waiting on each
// step. The loop over a chunk also takes the gains of the chunk before and the reductions of
// the chunk after, four samples at a time, to fill that wait; every sample still meets the same
// operations as in compress.
MORV_AVX2_CLONES
void processCompressorPair (const CellStrip& a, const CellStrip& b, int numSamples, double sampleRate) noexcept
{
    CompressorSettings sa, sb;
    const auto onA = getCompressorSettings (a.params, sampleRate, sa);
    const auto onB = getCompressorSettings (b.params, sampleRate, sb);

    // Unless both cells compress, each runs alone through compress, and a cell that doesn't
    // compress has its meter set to 0.
    if (! (onA && onB))
    {
        if (onA)
            compress (sa, a.state, a.left, a.right, numSamples, a.compGrDb);
        else
            a.compGrDb.store (0.0f, std::memory_order_relaxed);

        if (onB)
            compress (sb, b.state, b.left, b.right, numSamples, b.compGrDb);
        else
            b.compGrDb.store (0.0f, std::memory_order_relaxed);
        return;
    }

    constexpr int chunk = compressorChunk;
    auto envelopeA = a.state.compEnvelopeDb, envelopeB = b.state.compEnvelopeDb;
    auto blockMaxA = 0.0f, blockMaxB = 0.0f;
    // Per cell, a chunk's reductions turning into its envelope, and the other chunk's values:
    // the gains of the chunk before read a group of four before the chunk after writes it.
    float valuesA[2][chunk], valuesB[2][chunk];
    // Take 150 samples: the chunks are 64, 64 and 22, and lengthOf(3) is 0. Chunk c's loop follows
    // its envelope while applying the gains of chunk c - 1 and finding the reductions of chunk c +
    // 1.
    const auto numChunks = (numSamples + chunk - 1) / chunk;
    const auto lengthOf = [&] (int c) { return c < numChunks ? std::min (chunk, numSamples - c * chunk) : 0; };

    // Chunk 0's reductions must exist before its first envelope step.
    findReductions (sa, a.left, a.right, valuesA[0], lengthOf (0));
    findReductions (sb, b.left, b.right, valuesB[0], lengthOf (0));

    for (int c = 0; c < numChunks; ++c)
    {
        const auto n = lengthOf (c);
        // Chunk c's values live in buffer c & 1, and the other buffer holds chunk c - 1's envelope
        // values until chunk c + 1's reductions replace them.
        auto* currentA = valuesA[c & 1];
        auto* currentB = valuesB[c & 1];
        auto* otherA = valuesA[(c + 1) & 1];
        auto* otherB = valuesB[(c + 1) & 1];
        // Only the last chunk is short, so the one before is whole.
        const auto groupsBefore = c > 0 ? chunk / 4 : 0;
        const auto lengthAfter = lengthOf (c + 1);
        const auto groupsAfter = lengthAfter / 4;
        const auto before = (c - 1) * chunk, after = (c + 1) * chunk;

        // Both envelopes one sample on: two independent chains in one loop.
        const auto follow = [&] (int k)
        {
            envelopeA = followReduction (envelopeA, currentA[k], sa);
            envelopeB = followReduction (envelopeB, currentB[k], sb);
            blockMaxA = std::max (blockMaxA, envelopeA);
            blockMaxB = std::max (blockMaxB, envelopeB);
            currentA[k] = envelopeA;
            currentB[k] = envelopeB;
        };

        int j = 0, group = 0;
        for (; j + 4 <= n; j += 4, ++group)
        {
            for (int k = j; k < j + 4; ++k)
                follow (k);

            if (group < groupsBefore)
            {
                // Gains come first because the find just after writes the same four slots of the
                // other buffer.
                applyFourReductions (sa, otherA, a.left + before, a.right + before, 4 * group);
                applyFourReductions (sb, otherB, b.left + before, b.right + before, 4 * group);
            }
            if (group < groupsAfter)
            {
                // Reads chunk c + 1's signal, which stays unchanged until its own gains are
                // applied.
                findFourReductions (sa, a.left + after, a.right + after, otherA, 4 * group);
                findFourReductions (sb, b.left + after, b.right + after, otherB, 4 * group);
            }
        }

        for (; j < n; ++j)
            follow (j);

        // A short chunk is the last: what is left of the one before, and no chunk after.
        for (; group < groupsBefore; ++group)
        {
            applyFourReductions (sa, otherA, a.left + before, a.right + before, 4 * group);
            applyFourReductions (sb, otherB, b.left + before, b.right + before, 4 * group);
        }
        // A short chunk c + 1 leaves up to three samples for findReduction; in the example these
        // are samples 20 and 21 of chunk 2.
        for (int i = 4 * groupsAfter; i < lengthAfter; ++i)
        {
            findReduction (sa, a.left + after, a.right + after, otherA, i);
            findReduction (sb, b.left + after, b.right + after, otherB, i);
        }
    }

    // The last chunk has no following chunk to carry its gains, so they are applied here from its
    // own buffer.
    const auto last = (numChunks - 1) * chunk;
    applyReductions (sa, valuesA[(numChunks - 1) & 1], a.left + last, a.right + last, lengthOf (numChunks - 1));
    applyReductions (sb, valuesB[(numChunks - 1) & 1], b.left + last, b.right + last, lengthOf (numChunks - 1));

    a.state.compEnvelopeDb = envelopeA;
    b.state.compEnvelopeDb = envelopeB;
    a.compGrDb.store (blockMaxA, std::memory_order_relaxed);
    b.compGrDb.store (blockMaxB, std::memory_order_relaxed);
}

// Volume and pan into the chosen output bus and, after them, into the four sends.
void mixCell (const float* p, const float* left, const float* right,
              const SoundEngine::OutputBuses& outputs, float* const* sendChannels, int numSamples) noexcept
{
    const auto volume = p[P::volume];
    // A volume of -59.9 dB or below is silence.
    const auto v = volume <= -59.9f ? 0.0f : std::pow (10.0f, volume / 20.0f);
    const auto pan = p[P::pan];
    // Pan 0 keeps both sides at v, pan 0.5 halves the left and keeps the right, and pan -0.5 does
    // the reverse.
    const auto leftGain = v * std::min (1.0f, 1.0f - pan);
    const auto rightGain = v * std::min (1.0f, 1.0f + pan);

    // A bus without both channels falls back to bus 0; if bus 0 lacks one too, the cell reaches
    // only the sends.
    auto bus = std::clamp ((int) std::lround (p[P::output]), 0, 15);
    if (outputs[(size_t) bus].left == nullptr || outputs[(size_t) bus].right == nullptr)
        bus = 0;

    // Every destination in one pass over the cell: each of its samples still gains one
    // multiply-add per destination, as a separate pass would give it.
    struct Destination { float* left; float* right; float leftGain, rightGain; };
    Destination to[5];
    int count = 0;
    const auto& out = outputs[(size_t) bus];
    if (out.left != nullptr && out.right != nullptr)
        to[count++] = { out.left, out.right, leftGain, rightGain };

    const float sendLevels[4] = { p[P::sendA], p[P::sendB], p[P::sendC], p[P::sendD] };
    // A send gets the panned, post-volume signal scaled by its level, and only a positive level
    // adds one. Send s has its left channel at 2s and its right at 2s + 1.
    for (int s = 0; s < 4; ++s)
        if (sendLevels[s] > 0.0f)
            to[count++] = { sendChannels[2 * s], sendChannels[2 * s + 1], leftGain * sendLevels[s], rightGain * sendLevels[s] };

    int i = 0;
   #if MORV_FASTMATH_SSE2
    // Everything adds into the destinations; nothing here clears them.
    for (; i + 4 <= numSamples; i += 4)
    {
        const auto l = _mm_loadu_ps (left + i), r = _mm_loadu_ps (right + i);
        for (int d = 0; d < count; ++d)
        {
            _mm_storeu_ps (to[d].left + i, _mm_add_ps (_mm_loadu_ps (to[d].left + i), _mm_mul_ps (l, _mm_set1_ps (to[d].leftGain))));
            _mm_storeu_ps (to[d].right + i, _mm_add_ps (_mm_loadu_ps (to[d].right + i), _mm_mul_ps (r, _mm_set1_ps (to[d].rightGain))));
        }
    }
   #endif
    for (; i < numSamples; ++i)
        for (int d = 0; d < count; ++d)
        {
            to[d].left[i] += left[i] * to[d].leftGain;
            to[d].right[i] += right[i] * to[d].rightGain;
        }
}
}

void processCellStrip (const float* p, CellChannelState& state,
                       float* left, float* right,
                       const SoundEngine::OutputBuses& outputs, float* const* sendChannels,
                       int numSamples, double sampleRate,
                       std::atomic<float>& compGrDb) noexcept
{
    // An empty block returns before any state changes.
    if (numSamples <= 0)
        return;

    // Turning the EQ off sets lastEqGain to -1, so turning it on again starts at its level with no
    // ramp from an old gain.
    if (isOn (p[P::eqOn]))
        processEq (p, state, left, right, numSamples, sampleRate);
    else
        state.lastEqGain = -1.0f;

    if (isOn (p[P::satOn]))
        processSaturation (p, state, left, right, numSamples, sampleRate);

    // Called even when the compressor is off, because that call resets the meter to 0.
    processCompressor (p, state, left, right, numSamples, sampleRate, compGrDb);

    mixCell (p, left, right, outputs, sendChannels, numSamples);
}

void processCellStripPair (const CellStrip& a, const CellStrip& b,
                           const SoundEngine::OutputBuses& outputs, float* const* sendChannels,
                           int numSamples, double sampleRate) noexcept
{
    if (numSamples <= 0)
        return;

    const auto eqA = isOn (a.params[P::eqOn]), eqB = isOn (b.params[P::eqOn]);
    // The paired EQ needs both cells' EQ on; otherwise each cell runs alone, as in
    // processCellStrip.
    if (eqA && eqB)
    {
        processEqPair (a, b, numSamples, sampleRate);
    }
    else
    {
        for (auto* cell : { &a, &b })
        {
            if (isOn (cell->params[P::eqOn]))
                processEq (cell->params, cell->state, cell->left, cell->right, numSamples, sampleRate);
            else
                cell->state.lastEqGain = -1.0f;
        }
    }

    // Saturation has no paired form, so each cell runs alone.
    for (auto* cell : { &a, &b })
        if (isOn (cell->params[P::satOn]))
            processSaturation (cell->params, cell->state, cell->left, cell->right, numSamples, sampleRate);

    // Decides on its own whether each cell's compressor is on.
    processCompressorPair (a, b, numSamples, sampleRate);

    // A before B, as one cell after the other would add them.
    mixCell (a.params, a.left, a.right, outputs, sendChannels, numSamples);
    mixCell (b.params, b.left, b.right, outputs, sendChannels, numSamples);
}
