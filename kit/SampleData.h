#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <memory>
#include <vector>

namespace quib
{
// Decoded audio of one file, shared by reference count between the kit, snapshots,
// the preview and the sample cache. Once the cache hands it out it never changes, so
// any number of threads may read it without a lock.
struct SampleData
{
    static constexpr int numPeakBins = 2048;

    struct Peak
    {
        float min = 0.0f;
        float max = 0.0f;
    };

    std::shared_ptr<float> storage;   // owns what `audio` refers to, when the loader allocated it
    juce::AudioBuffer<float> audio;   // one or two channels
    double sampleRate = 44100.0;
    juce::String path;
    juce::String md5;                 // 32 lowercase hex digits
    std::vector<Peak> peaks;          // numPeakBins bins for drawing, bin 0 first
};
}
