#pragma once

#include "engine/EngineKit.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <array>

// Renders the current kit snapshot on the audio thread.
class SoundEngine
{
public:
    SoundEngine();

    // Not on the audio thread; never concurrently with render.
    void prepare (double sampleRate, int maxBlockSize);

    struct OutputBus { float* left = nullptr; float* right = nullptr; };
    using OutputBuses = std::array<OutputBus, 16>;   // bus 0 is "Main"; null pairs are absent

    // audio thread: no allocation, no locks. Adds min(blockSize, numSamples) samples into outputs.
    void render (const quib::EngineKit& kit, const juce::MidiBuffer& midi, const OutputBuses& outputs,
                 int numSamples, const float* master);

    // audio thread: fast-releases every voice of the cell.
    void stopCell (int cell) noexcept;

    // Written by processBlock before each render.
    void setTempo (double newBpm) noexcept { bpm = newBpm; }
    double getTempo() const noexcept { return bpm; }
    void setSongPosition (double quarterNotes) noexcept { ppq = quarterNotes; }
    double getSongPosition() const noexcept { return ppq; }

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }

    // The limiter's look-ahead in samples: a thousandth of the rate, at least 8.
    int limiterLookahead() const noexcept;

private:
    double sampleRate = 48000.0;
    int blockSize = 512;
    double bpm = 120.0;
    double ppq = -1.0;
};
