#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The algorithmic master reverb ("Hall"): predelay, four allpass diffusers and an eight-line
// feedback delay network mixed by a Hadamard matrix.
class MasterReverb
{
public:
    // Not on the audio thread: sizes the buffers for the rate and resets.
    void prepare (double sampleRate);

    // audio thread: no allocation, no locks. Keeps the active flag.
    void reset() noexcept;

    // audio thread: no allocation, no locks. Reads the hall input, adds into "Main".
    void process (const float* hallLeft, const float* hallRight, float* mainLeft, float* mainRight,
                  int numSamples, const float* masterValues, double bpm) noexcept;

    bool isActive() const noexcept { return active; }

    // Off runs every block in full, for comparing against the silent-block shortcut.
    void setSkipsSilence (bool shouldSkip) noexcept { skipsSilence = shouldSkip; }
    // Audio-thread state; read only while process does not run: the last block was skipped.
    bool isResting() const noexcept { return resting; }

    static constexpr int numLines = 8;
    static constexpr int numDiffusers = 4;

private:
    double sampleRate = 48000.0;
    juce::AudioBuffer<float> lines, predelay, diffusers;
    int lineWrite[numLines] {};
    float lineLength[numLines] {};
    float dampState[numLines] {};
    int diffuserWrite[numDiffusers] {};
    int predelayWrite = 0;
    float lowCutStateL = 0.0f, lowCutStateR = 0.0f;
    float highCutStateL = 0.0f, highCutStateR = 0.0f;
    bool active = false;
    // Samples in a row whose buffer writes stayed at or below the quiet level / were exactly 0;
    // once either covers the longest buffer, a silent block can be skipped (see process).
    int quietRun = 0, zeroRun = 0;
    bool skipsSilence = true, resting = false;
    bool buffersZero = true;   // lines, predelay and diffusers hold only zeros
};
