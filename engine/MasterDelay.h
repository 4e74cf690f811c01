#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// One of the two master delays: a stereo line fed by its send bus, returned into "Main"
// and, by its hall send, into the reverb input.
class MasterDelay
{
public:
    explicit MasterDelay (int base) noexcept : paramBase (base) {}

    // Not on the audio thread: sizes the ring for 6.2 s and resets.
    void prepare (double sampleRate);

    // audio thread: no allocation, no locks.
    void reset() noexcept;

    // audio thread: no allocation, no locks. Reads this delay's fourteen master values from its base.
    void process (const float* sendLeft, const float* sendRight, float* mainLeft, float* mainRight,
                  float* hallLeft, float* hallRight, int numSamples, const float* masterValues,
                  double bpm) noexcept;

    int ringSize() const noexcept { return ring.getNumSamples(); }
    bool isActive() const noexcept { return active; }

    // Off runs every block in full, for comparing against the silent-block shortcut.
    void setSkipsSilence (bool shouldSkip) noexcept { skipsSilence = shouldSkip; }
    // Audio-thread state; read only while process does not run: the last block was skipped.
    bool isResting() const noexcept { return resting; }

private:
    int paramBase = 0;
    double sampleRate = 48000.0;
    juce::AudioBuffer<float> ring;
    int writePos = 0;
    // In double and ended exactly: a float glide of 4e-5 per sample stops hundreds of
    // samples short of a long target, and any exponential glide only nears its target.
    double smoothedDelay = -1.0;
    float lowCutStateL = 0.0f, lowCutStateR = 0.0f;
    float highCutStateL = 0.0f, highCutStateR = 0.0f;
    double modPhase = 0.0;
    bool active = false;
    // Samples in a row whose ring writes stayed at or below the quiet level / were exactly 0;
    // once either covers the ring, a silent block can be skipped (see process).
    int quietRun = 0, zeroRun = 0;
    bool skipsSilence = true, resting = false;
    bool ringZero = true;   // the whole ring holds zeros

    void skipSilentBlock (int numSamples, double target, double glide, double phaseStep) noexcept;
};
