#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace juce { class AudioFormatReader; }

// Four bytes of a stream seen as other bytes: a chunk's name, to make a reader step over it.
struct StreamPatch
{
    juce::int64 offset = 0;
    std::array<char, 4> bytes {};

    // Renames the chunk whose header starts at `headerStart` to "JUNK", which readers of RIFF
    // and AIFF files step over.
    static StreamPatch hidingChunkAt (juce::int64 headerStart) { return { headerStart, { 'J', 'U', 'N', 'K' } }; }
};

// Another stream as it is but for a few patched bytes, at the same positions, so a reader's
// offsets into it are offsets into the file. Owns the source unless told to let it go. Not
// thread-safe, like any stream.
class PatchedInputStream : public juce::InputStream
{
public:
    PatchedInputStream (juce::InputStream* source, std::vector<StreamPatch> patches);
    ~PatchedInputStream() override;

    // Gives the source back to its owner instead of deleting it.
    juce::InputStream* releaseSource();

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;
    void skipNextBytes (juce::int64 numBytesToSkip) override;

private:
    std::unique_ptr<juce::InputStream> source;
    const std::vector<StreamPatch> patches;   // by offset
};

// Opens a reader on `source` seen through `patches` (on the source itself when there are none),
// with the ownership of AudioFormat::createReaderFor: the reader owns what it reads; on failure
// the source is deleted only when `deleteSourceIfOpeningFails` says so. `open` must leave the
// stream it is given alone when it fails.
juce::AudioFormatReader* openThroughPatches (juce::InputStream* source, std::vector<StreamPatch> patches,
                                             bool deleteSourceIfOpeningFails,
                                             const std::function<juce::AudioFormatReader* (juce::InputStream*)>& open);
