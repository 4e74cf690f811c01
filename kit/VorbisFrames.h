#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>
#include <vector>

struct OggVorbis_File;

// The frames of an Ogg Vorbis stream as libvorbisfile decodes it from the stream's start to its
// end: a plain ov_read_float loop, as libsndfile and sox read a file. The framework's reader
// takes its length from the granule positions and seeks by them whenever the decoder is not
// where it wants to read next; on a stream that does not start at granule 0 (one cut from a
// longer stream) those positions are off, and it plays blocks from the wrong place. `file` is
// an Ogg file or a WAV file carrying Ogg Vorbis, whose header the decoder steps over as the
// framework's does. Chained streams go on from one to the next; whether their channel counts and
// rates agree is for the formats to check (see CheckedOggFormat). Pool and message threads only.
class VorbisFrames
{
public:
    explicit VorbisFrames (const juce::File& file);
    ~VorbisFrames();

    // Decodes the next frames, at most `maxFrames`, to the start of `dest`: channel k from the
    // stream's channel k, zeros where the stream has fewer. Fewer frames only at the stream's end.
    int read (float* const* dest, int numDestChannels, int maxFrames);

    // Decodes the next `numFrames` frames without keeping them: how many there were. Ends early,
    // short of the truth, once `shouldStop` returns true.
    juce::int64 skip (juce::int64 numFrames, const std::function<bool()>& shouldStop = {});

private:
    // The next frames from the decoder, at most `maxFrames` (0 at the end), and their channels.
    int next (int maxFrames, float**& pcm, int& numChannels);

    juce::FileInputStream file;
    juce::BufferedInputStream in;   // the decoder asks for 2 kB at a time
    std::unique_ptr<OggVorbis_File> vorbis;
    bool opened = false, ended = false;

    JUCE_DECLARE_NON_COPYABLE (VorbisFrames)
};

// A whole stream decoded once, for a caller that learns its length only from decoding it: into
// blocks, which move into the caller's memory once that is allocated for the length found.
class DecodedVorbis
{
public:
    // Keeps `numChannels` channels (as VorbisFrames::read) of at most `maxKept` frames, and counts
    // on without keeping up to `maxCounted`, so that a stream too large to keep is still told
    // from one too long. Ends early, short of the truth, once `shouldStop` returns true.
    DecodedVorbis (const juce::File& file, int numChannels, juce::int64 maxKept, juce::int64 maxCounted,
                   const std::function<bool()>& shouldStop = {});

    juce::int64 getNumFrames() const noexcept { return numFrames; }

    // Copies the kept frames [start, end) to the same frames of `audio` and lets go of the
    // blocks that end before `end`: calls go in order, from 0 on.
    void moveInto (juce::AudioBuffer<float>& audio, int start, int end);

private:
    // Between two looks at the stop request: a few milliseconds of decoding.
    static constexpr int blockFrames = 1 << 15;

    const int numChannels;
    juce::int64 numFrames = 0;
    std::vector<std::unique_ptr<float[]>> blocks;   // channel after channel, blockFrames each

    JUCE_DECLARE_NON_COPYABLE (DecodedVorbis)
};
