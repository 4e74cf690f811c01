#pragma once

#include "kit/ChunkVisit.h"
#include "kit/PatchedInputStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// The framework's AIFF format behind a look at the header. Its reader trusts the metadata
// chunks: it reads as many markers and comments as their count field says, whatever the chunk
// holds, allocates an instrument chunk's claimed size without checking, and makes one string
// per category tag running to the chunk's end (quadratic in the chunk's size). Such chunks
// are renamed in the reader's view of the file, so it steps over them and the sound still
// loads. Registered under the framework's name and extensions. Reading only; safe on any
// thread but the audio thread.
class CheckedAiffFormat : public juce::AiffAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;

    // Refuses a file whose header needs patching: that reader parses a stream of its own.
    juce::MemoryMappedAudioFormatReader* createMemoryMappedReader (juce::FileInputStream* source) override;
    using juce::AiffAudioFormat::createMemoryMappedReader;

    struct HeaderCheck
    {
        std::vector<StreamPatch> patches;   // metadata chunks to hide from the framework's reader
        std::vector<ChunkVisit> visits;     // the reader's walk, as far as this followed it
    };

    // Walks the chunks from the stream's position on the way the framework's reader does; each
    // metadata chunk it parses that claims more than the file holds after it or more than
    // quib::maxMetadataChunkBytes, whose entries do not fit in it, or whose category tags the
    // reader would test past its end, gets a patch on its name. The stream is left where it was.
    static HeaderCheck checkHeader (juce::InputStream& stream);
};
