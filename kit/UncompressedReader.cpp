/*
 * Wraps a framework WAV or AIFF reader: the constructor copies the wrapped reader's format fields,
 * and every read and the channel layout pass through to it. framesWithin counts the whole frames a
 * header walk's layout puts inside a file of a given size.
 */
#include "kit/UncompressedReader.h"

#include <algorithm>

juce::int64 SoundLayout::framesWithin (juce::int64 fileBytes) const noexcept
{
    if (frameBytes < 1)
        return 0;

    // Example: start 44, claimed end 1044, a file of 844 bytes and 4-byte frames give (844 − 44) /
    // 4 = 200 frames. With no sound chunk (start and end both −1) the difference is 0, so no
    // frames.
    return std::max (juce::int64 (0), std::min (end, fileBytes) - start) / frameBytes;
}

UncompressedReader::UncompressedReader (std::unique_ptr<juce::AudioFormatReader> frameworkReader, const SoundLayout& sound)
    : juce::AudioFormatReader (nullptr, frameworkReader->getFormatName()), layout (sound), reader (std::move (frameworkReader))
{
    // The base class gets no input stream, so these copies are what callers of the base see;
    // actual reads reach the wrapped reader.
    sampleRate = reader->sampleRate;
    bitsPerSample = reader->bitsPerSample;
    lengthInSamples = reader->lengthInSamples;
    numChannels = reader->numChannels;
    usesFloatingPointData = reader->usesFloatingPointData;
    metadataValues = reader->metadataValues;
}

bool UncompressedReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                      juce::int64 startSampleInFile, int numSamples)
{
    return reader->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
}

juce::AudioChannelSet UncompressedReader::getChannelLayout()
{
    return reader->getChannelLayout();
}
