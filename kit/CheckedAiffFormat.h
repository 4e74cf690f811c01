#pragma once

#include "kit/ChunkVisit.h"
#include "kit/PatchedInputStream.h"
#include "kit/UncompressedReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// The framework's AIFF format behind a look at the header. Its reader parses every metadata
// chunk (markers, comments, instrument, categories, loop info) and keeps it all, trusting the
// counts and sizes the chunk claims and reading past an empty one. The instrument reads none
// of it: each such chunk is renamed in the reader's view of the file, so it steps over it and
// the sound still loads. A file of more chunks than quib::maxFileChunks is refused, and so are
// one whose format chunk ends inside its sample rate or its header, and one without a sound
// chunk or with one before its format (the reader decides from memory it never filled).
// Its readers are UncompressedReaders, which know where the sound lies. Registered under the
// framework's name and extensions, and also opens ".aifc" files. Reading only; safe on any
// thread but the audio thread.
class CheckedAiffFormat : public juce::AiffAudioFormat
{
public:
    // Also ".aifc", in any letter case: the framework's reader reads uncompressed AIFC, and kits
    // from other programs name such files by it.
    bool canHandleFile (const juce::File& file) override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;

    // Refuses a file whose header needs patching (that reader parses a stream of its own), and
    // one refused above.
    juce::MemoryMappedAudioFormatReader* createMemoryMappedReader (juce::FileInputStream* source) override;
    using juce::AiffAudioFormat::createMemoryMappedReader;

    struct HeaderCheck
    {
        bool safe = true;                   // false: refuse the file (see above)
        std::vector<StreamPatch> patches;   // metadata chunks to hide from the framework's reader
        SoundLayout sound;                  // the last sound chunk the reader meets, and its frame size
    };

    // Walks the chunks from the stream's position on the way the framework's reader does,
    // telling `onVisit` of each; every metadata chunk it parses gets a patch on its name. The
    // stream is left where it was.
    static HeaderCheck checkHeader (juce::InputStream& stream, const ChunkVisitor& onVisit = {});
};
