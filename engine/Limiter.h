#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

// Look-ahead peak limiter on the main pair: delays the signal by lookahead samples and
// never lets a sample past the ceiling.
class Limiter
{
public:
    // max(8, round(rate / 1000)) samples: 1 ms.
    static int lookaheadFor (double sampleRate) noexcept;

    // Not on the audio thread: sizes the buffers for the rate and resets.
    void prepare (double sampleRate);

    // audio thread: no allocation, no locks.
    void reset() noexcept;

    // audio thread: no allocation, no locks. Processes in place.
    void process (float* left, float* right, int numSamples, float gainDb, float ceilingDb,
                  float releaseMs) noexcept;

    // audio thread: the reduction in dB (positive) reached since the last call, then starts over.
    float takeGainReductionDb() noexcept;

    int getLookahead() const noexcept { return lookahead; }

private:
    double sampleRate = 48000.0;
    int lookahead = 0;
    juce::AudioBuffer<float> delay;
    std::vector<float> gainRing, smoothRing;
    int pos = 0;
    // In double and ended exactly: a float release of 2e-4 per sample stalls at 0.99986, and
    // any exponential release only nears its target.
    double envGain = 1.0;
    // Kept in double and recomputed from the ring on every wrap, so hours of running
    // cannot drift the moving average away from the ring's true sum.
    double smoothSum = 0.0;
    float minGain = 1.0f;
};
