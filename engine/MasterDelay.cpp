/*
 * A stereo feedback delay on a ring of 6.2 s plus 8 samples. Each sample reads two linearly
 * interpolated taps, sends them through low cut, high cut, optional drive and the feedback gain,
 * and writes input plus feedback back. The taps, widened in mid/side, are added into main and,
 * optionally, the hall bus. The delay time glides towards its target and can be wobbled by a sine.
 * Silent input into a ring that has died away is handled by skipSilentBlock, which keeps the
 * glide, the phase and the write position in step.
 */
#include "engine/MasterDelay.h"
#include "engine/MasterDsp.h"
#include "engine/MasterParams.h"

#include <algorithm>
#include <cmath>

namespace
{
// -160 dBFS: a tail this quiet is cut to exact silence. It lies 22 dB below the 24-bit step
// (-138 dBFS), so even both delays and the hall cut at once at +6 dB stay below that step.
constexpr float quietLevel = 1.0e-8f;

bool isSilent (const float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (x[i] != 0.0f)
            return false;
    return true;
}
}

void MasterDelay::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    // The 8 samples above 6.2 s keep the longest tap (size - 8) inside the ring: at 48000 Hz the
    // ring holds 297608 samples.
    const auto size = 8 + (int) (6.2 * sampleRate);
    if (ring.getNumChannels() != 2 || ring.getNumSamples() != size)
        ring.setSize (2, size);
    reset();
}

void MasterDelay::reset() noexcept
{
    ring.clear();
    writePos = 0;
    smoothedDelay = -1.0;
    lowCutStateL = lowCutStateR = highCutStateL = highCutStateR = 0.0f;
    modPhase = 0.0;
    // Both runs start at the ring length, so a freshly cleared ring counts as died away at once.
    quietRun = zeroRun = ring.getNumSamples();
    ringZero = true;
}

void MasterDelay::skipSilentBlock (int numSamples, double target, double glide, double phaseStep) noexcept
{
    // ringZero saves clearing a ring already known to be zero on every skipped block; clearing
    // here turns a residue at or below the quiet level into exact zeros.
    if (! ringZero)
    {
        ring.clear();
        ringZero = true;
    }
    lowCutStateL = lowCutStateR = highCutStateL = highCutStateR = 0.0f;

    // The time glide and the modulation phase carry on exactly as if the block had run, so
    // the next sound meets the same delay time and phase.
    for (int i = 0; i < numSamples && smoothedDelay != target; ++i)
        smoothedDelay = std::abs (target - smoothedDelay) < 1.0e-3 ? target
                                                                   : smoothedDelay + (target - smoothedDelay) * glide;
    for (int i = 0; i < numSamples; ++i)
    {
        modPhase += phaseStep;
        if (modPhase >= 1.0)
            modPhase -= 1.0;
    }

    writePos = (writePos + numSamples) % ring.getNumSamples();
}

void MasterDelay::process (const float* sendLeft, const float* sendRight, float* mainLeft, float* mainRight,
                           float* hallLeft, float* hallRight, int numSamples, const float* masterValues,
                           double bpm) noexcept
{
    namespace O = MasterParam::DelayOffset;
    const float* v = masterValues + paramBase;

    // Leaving the on state resets only once, on the transition, which active tracks.
    if (v[O::on] < 0.5f)
    {
        if (active)
            reset();
        active = false;
        resting = false;
        return;
    }

    active = true;
    const int size = ring.getNumSamples();
    if (size <= 16)
        return;

    const auto timeMs = tempoSyncMs ((int) std::lround (v[O::sync]), v[O::time], bpm);
    const auto maxDelay = (double) (size - 8);
    // The time in samples is clamped to 2 .. size - 8: 500 ms at 48000 Hz gives 24000.
    const auto target = juce::jlimit (2.0, maxDelay, timeMs * 0.001 * sampleRate);
    // A negative smoothedDelay marks a fresh reset, so the first block starts at the target with
    // no glide.
    if (smoothedDelay < 0.0)
        smoothedDelay = target;

    // A one-pole glide with a 120 ms time constant: at 48000 Hz about 1.74e-4 of the distance per
    // sample.
    const auto glide = 1.0 - std::exp (-1.0 / (sampleRate * 0.12));
    // A low cut at or below 21 Hz is bypassed; the high cut always runs, its corner clamped to at
    // most 0.45 x rate.
    const bool lowCutOn = v[O::lowCut] > 21.0f;
    const auto cl = onePoleCoefficient (v[O::lowCut], sampleRate);
    const auto ch = onePoleCoefficient (v[O::highCut], sampleRate);
    const auto driveDb = v[O::drive];
    // tanh (x * dg) / dg keeps small signals near unity gain and flattens large ones; below 0.05
    // dB it is skipped.
    const bool driveOn = driveDb > 0.05f;
    const auto dg = dbGain (driveDb);
    const auto fb = v[O::feedback];
    // Above a feedback of 0.9 the fed-back signal passes through tanh, which keeps it below 1 in
    // magnitude.
    const bool softLimit = fb > 0.9f;
    const auto level = levelGain (v[O::level]);
    const int m = (int) std::lround (v[O::mode]);
    // Only mode 0 offsets the right tap: an offset of 0.5 makes the right delay 1.5 times the
    // left, before clamping.
    const auto rightFactor = m == 0 ? 1.0f + v[O::rightOffset] : 1.0f;
    const bool modOn = v[O::modDepth] > 0.0f;
    // The delay time is scaled by 1 +/- depth: a modDepth of 1 swings it by 1.2 %.
    const auto depth = v[O::modDepth] * 0.012f;
    const auto stereoWidth = v[O::width];
    const auto toHall = v[O::toHall];
    const bool sendToHall = toHall > 0.0f && hallLeft != nullptr && hallRight != nullptr;

    const auto phaseStep = (double) v[O::modRate] / sampleRate;

    // A silent block into a ring that has died away is skipped. Above a feedback of 1 the loop
    // can grow any residue back to full level, so there only an all-zero ring counts as dead.
    const auto stateLimit = fb <= 1.0f ? quietLevel : 0.0f;
    const auto filterPeak = std::max (std::max (std::abs (lowCutStateL), std::abs (lowCutStateR)),
                                      std::max (std::abs (highCutStateL), std::abs (highCutStateR)));
    // Skipping zeroes the filter states, so they too must be quiet; the run counted is quietRun up
    // to a feedback of 1, otherwise zeroRun.
    resting = skipsSilence && (fb <= 1.0f ? quietRun : zeroRun) >= size && filterPeak <= stateLimit
              && isSilent (sendLeft, numSamples) && isSilent (sendRight, numSamples);
    if (resting)
    {
        skipSilentBlock (numSamples, target, glide, phaseStep);
        return;
    }

    float* ringL = ring.getWritePointer (0);
    float* ringR = ring.getWritePointer (1);
    float writtenPeak = 0.0f;

    // Order in the loop: the low cut subtracts a smoothed low end, then the one-pole high cut,
    // drive, feedback gain and soft limit.
    auto feedbackPath = [&] (float x, float& lowState, float& highState) noexcept
    {
        if (lowCutOn)
        {
            lowState += (x - lowState) * cl;
            x -= lowState;
        }
        highState += (x - highState) * ch;
        x = highState;
        if (driveOn)
            x = std::tanh (x * dg) / dg;
        x *= fb;
        if (softLimit)
            x = std::tanh (x);
        return x;
    };

    for (int i = 0; i < numSamples; ++i)
    {
        // The glide ends once it is within a thousandth of a sample of its target.
        smoothedDelay = std::abs (target - smoothedDelay) < 1.0e-3 ? target
                                                                   : smoothedDelay + (target - smoothedDelay) * glide;

        auto u = 1.0f;
        if (modOn)
            u = 1.0f + depth * (float) std::sin (2.0 * juce::MathConstants<double>::pi * modPhase);
        modPhase += phaseStep;
        if (modPhase >= 1.0)
            modPhase -= 1.0;

        // Both taps stay inside the ring: a modulated long time would otherwise wrap round
        // to a near-zero delay.
        const auto delayL = juce::jlimit (2.0, maxDelay, smoothedDelay * u);
        const auto delayR = juce::jlimit (2.0, maxDelay, smoothedDelay * u * rightFactor);
        const auto tapL = readRingLinear (ringL, size, (double) writePos - delayL);
        const auto tapR = readRingLinear (ringR, size, (double) writePos - delayR);

        float fbL, fbR;
        // Mode 1 crosses the taps between sides and feeds the mono input only to the left; mode 2
        // feeds the mono sum of the taps to both sides.
        if (m == 1)      { fbL = tapR; fbR = tapL; }
        else if (m == 2) { fbL = fbR = (tapL + tapR) * 0.5f; }
        else             { fbL = tapL; fbR = tapR; }

        fbL = feedbackPath (fbL, lowCutStateL, highCutStateL);
        fbR = feedbackPath (fbR, lowCutStateR, highCutStateR);

        float inL, inR;
        if (m == 1)      { inL = (sendLeft[i] + sendRight[i]) * 0.5f; inR = 0.0f; }
        else if (m == 2) { inL = inR = (sendLeft[i] + sendRight[i]) * 0.5f; }
        else             { inL = sendLeft[i]; inR = sendRight[i]; }

        ringL[writePos] = inL + fbL;
        ringR[writePos] = inR + fbR;
        writtenPeak = std::max (writtenPeak, std::max (std::abs (ringL[writePos]), std::abs (ringR[writePos])));
        if (++writePos >= size)
            writePos = 0;

        // Width scales the side: 0 gives a mono return, 1 keeps the taps as they are.
        const auto mid = (tapL + tapR) * 0.5f;
        const auto side = (tapL - tapR) * 0.5f * stereoWidth;
        mainLeft[i] += (mid + side) * level;
        mainRight[i] += (mid - side) * level;
        if (sendToHall)
        {
            hallLeft[i] += (mid + side) * toHall;
            hallRight[i] += (mid - side) * toHall;
        }
    }

    // A block louder than the threshold restarts a run; otherwise it grows, capped at size, so
    // reaching size means a full ring length was written under it.
    quietRun = writtenPeak <= quietLevel ? std::min (quietRun + numSamples, size) : 0;
    zeroRun = writtenPeak == 0.0f ? std::min (zeroRun + numSamples, size) : 0;
    // The ring stays all zero while only zeros are written, and becomes so once a whole ring
    // length of zero writes has passed.
    ringZero = (ringZero && writtenPeak == 0.0f) || zeroRun >= size;
}
