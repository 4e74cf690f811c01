#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// Where the framework's WAV or AIFF reader takes its frames from, as the header walk before it
// found with the reader's own reads and arithmetic: the framework keeps these in fields it never
// exposes, and its AIFF reader leaves the sound's start unset when the file has no sound chunk.
struct SoundLayout
{
    juce::int64 start = -1;      // the stream position of the first frame; -1 where no sound chunk was met
    juce::int64 end = -1;        // where the sound chunk claims to end; may lie past the file's end
    juce::int64 frameBytes = 0;  // from one frame to the next

    // The whole frames between the start and whichever comes first, the claimed end or the
    // file's; never fewer than none.
    juce::int64 framesWithin (juce::int64 fileBytes) const noexcept;
};

// The framework's WAV or AIFF reader with the layout its header walk found, so that the frames a
// file holds are known without a read. Reads go to the framework's reader unchanged.
class UncompressedReader : public juce::AudioFormatReader
{
public:
    UncompressedReader (std::unique_ptr<juce::AudioFormatReader> frameworkReader, const SoundLayout& sound);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;
    juce::AudioChannelSet getChannelLayout() override;

    const SoundLayout layout;

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
};
