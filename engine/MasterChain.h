#pragma once

#include "engine/Biquad.h"
#include "engine/IrReverb.h"
#include "engine/Limiter.h"
#include "engine/MasterDelay.h"
#include "engine/MasterParams.h"
#include "engine/MasterReverb.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>

// The master section on the main pair: the delay and reverb returns, the impulse-response
// slot, master EQ, volume and limiter, in that order.
class MasterChain
{
public:
    MasterChain() = default;

    // Not on the audio thread; never concurrently with process.
    void prepare (double sampleRate, int blockSize);

    // audio thread: no allocation, no locks. Runs min(blockSize, numSamples) samples on the main
    // pair. sends holds the 8 send channels (A = 0/1 reverb, B = 2/3 delay 1, C = 4/5 delay 2,
    // D = 6/7 impulse-response slot); master holds the block's 68 modulated master values.
    void process (float* mainLeft, float* mainRight, const float* const* sends, const float* master,
                  double bpm, int numSamples) noexcept;

    // Not concurrently with process. Off runs the delays and the reverb in full on silence,
    // for comparing against their silent-block shortcut.
    void setSkipsSilence (bool shouldSkip) noexcept
    {
        delay1.setSkipsSilence (shouldSkip);
        delay2.setSkipsSilence (shouldSkip);
        reverb.setSkipsSilence (shouldSkip);
    }

    // The limiter's look-ahead in samples, which the host is told as latency while it is on.
    int limiterLookahead() const noexcept { return limiter.getLookahead(); }

    // Editor: the largest limiter reduction since the last call, in dB; leaves 0 behind.
    float takeLimiterReductionDb() noexcept { return limiterGrDb.exchange (0.0f); }
    bool isLimiterActive() const noexcept { return limiterActive.load(); }

    MasterDelay delay1 { MasterParam::delay1Base };
    MasterDelay delay2 { MasterParam::delay2Base };
    MasterReverb reverb;
    IrReverb irReverb;
    Limiter limiter;

    // Shared with the editor's meter: raised here by compare-and-swap, taken there by exchange.
    std::atomic<float> limiterGrDb { 0.0f };
    std::atomic<bool> limiterActive { false };

private:
    void processEq (float* left, float* right, int numSamples, const float* master) noexcept;
    void raiseLimiterReduction (float db) noexcept;

    double sampleRate = 48000.0;
    int blockSize = 512;
    juce::AudioBuffer<float> hallInput;
    float eqState[3][4] {};   // low shelf, peak, high shelf: {z1 left, z2 left, z1 right, z2 right}
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> volumeRamp;
};
