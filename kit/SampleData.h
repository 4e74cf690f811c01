#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <memory>

namespace quib
{
// Decoded audio of one file, shared by reference count between the kit, snapshots,
// the preview and the sample cache.
struct SampleData
{
    juce::AudioBuffer<float> audio;   // one or two channels
    double sampleRate = 44100.0;
    juce::String path;
    juce::String md5;
};
}
