#include "engine/SoundEngine.h"

#include <cmath>

SoundEngine::SoundEngine() = default;

void SoundEngine::prepare (double newSampleRate, int maxBlockSize)
{
    sampleRate = newSampleRate;
    blockSize = maxBlockSize;
}

void SoundEngine::render (const quib::EngineKit&, const juce::MidiBuffer&, const OutputBuses&, int, const float*)
{
}

void SoundEngine::stopCell (int) noexcept
{
}

int SoundEngine::limiterLookahead() const noexcept
{
    return juce::jmax (8, (int) std::lround (sampleRate / 1000.0));
}
