/*
 * Runs the master section on the main pair each block. Send A is copied into a scratch hall
 * buffer; both delays add their returns to main and their hall sends into that buffer; the reverb
 * then reads it. The impulse-response slot adds send D, and EQ, the volume ramp and the limiter
 * follow in place. prepare must come first: it sizes the hall buffer, and that size caps every
 * process call. The limiter's reduction reaches the editor through an atomic maximum.
 */
#include "engine/MasterChain.h"
#include "engine/MasterDsp.h"

#include <algorithm>
#include <cmath>

void MasterChain::prepare (double newSampleRate, int newBlockSize)
{
    sampleRate = newSampleRate;
    blockSize = std::max (1, newBlockSize);

    if (hallInput.getNumChannels() != 2 || hallInput.getNumSamples() != blockSize)
        hallInput.setSize (2, blockSize);
    hallInput.clear();

    delay1.prepare (sampleRate);
    delay2.prepare (sampleRate);
    reverb.prepare (sampleRate);
    irReverb.prepare (sampleRate, blockSize);
    limiter.prepare (sampleRate);

    for (auto& section : eqState)
        std::fill (std::begin (section), std::end (section), 0.0f);

    // The volume ramp spans 20 ms: at 48000 Hz, floor (960.0) gives 960 samples.
    volumeRamp.reset ((int) std::floor (0.02 * sampleRate));
    volumeRamp.setCurrentAndTargetValue (1.0f);
}

void MasterChain::process (float* mainLeft, float* mainRight, const float* const* sends, const float* master,
                           double bpm, int numSamples) noexcept
{
    using namespace MasterParam;

    // Longer blocks are cut to the prepared size, since hallInput holds only blockSize samples;
    // samples past n are left as they were.
    const int n = std::min (numSamples, blockSize);
    if (n <= 0 || mainLeft == nullptr || mainRight == nullptr)
        return;

    float* hallL = hallInput.getWritePointer (0);
    float* hallR = hallInput.getWritePointer (1);
    std::copy (sends[0], sends[0] + n, hallL);
    std::copy (sends[1], sends[1] + n, hallR);

    delay1.process (sends[2], sends[3], mainLeft, mainRight, hallL, hallR, n, master, bpm);
    delay2.process (sends[4], sends[5], mainLeft, mainRight, hallL, hallR, n, master, bpm);
    reverb.process (hallL, hallR, mainLeft, mainRight, n, master, bpm);

    irReverb.process (sends[6], sends[7], mainLeft, mainRight, n, master);

    processEq (mainLeft, mainRight, n, master);

    const auto volumeDb = master[volume];
    volumeRamp.setTargetValue (levelGain (volumeDb));
    // Once the ramp has settled at a gain of exactly 1 (0 dB), the multiply is skipped.
    if (volumeRamp.isSmoothing() || volumeRamp.getTargetValue() != 1.0f)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto g = volumeRamp.getNextValue();
            mainLeft[i] *= g;
            mainRight[i] *= g;
        }
    }

    // Off resets the limiter only once, on the first block after it was on, so switching it back
    // on starts from unity gain with an empty delay line.
    if (master[MasterParam::limiter] < 0.5f)
    {
        if (limiterActive.exchange (false))
            limiter.reset();
        limiterGrDb.store (0.0f);
        return;
    }

    limiter.process (mainLeft, mainRight, n, master[limGain], master[limCeiling], master[limRelease]);
    raiseLimiterReduction (limiter.takeGainReductionDb());
    limiterActive.store (true);
}

void MasterChain::processEq (float* left, float* right, int n, const float* master) noexcept
{
    using namespace MasterParam;

    // With the EQ off, its filter memories are zeroed every block, so switching it on starts each
    // section from rest.
    if (master[mEqOn] < 0.5f)
    {
        for (auto& section : eqState)
            std::fill (std::begin (section), std::end (section), 0.0f);
        return;
    }

    const BiquadCoefficients sections[3] = {
        makeShelfFilter (false, master[mEqLowFreq], master[mEqLow], sampleRate),
        makePeakFilter (master[mEqMidFreq], master[mEqMidQ], master[mEqMid], sampleRate),
        makeShelfFilter (true, master[mEqHighFreq], master[mEqHigh], sampleRate),
    };

    for (int s = 0; s < 3; ++s)
    {
        auto& z = eqState[s];
        // An inactive section leaves the signal untouched and drops its state.
        if (! sections[s].active)
        {
            std::fill (std::begin (z), std::end (z), 0.0f);
            continue;
        }
        processBiquad (sections[s], left, n, z[0], z[1]);
        processBiquad (sections[s], right, n, z[2], z[3]);
    }
}

void MasterChain::raiseLimiterReduction (float db) noexcept
{
    auto current = limiterGrDb.load();
    // On failure compare_exchange_weak reloads current, so the loop retries only while db is still
    // larger; if the editor's exchange to 0 lands in between, this block's value is simply stored.
    while (db > current && ! limiterGrDb.compare_exchange_weak (current, db))
    {
    }
}
