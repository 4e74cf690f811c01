#pragma once

#include "kit/StreamFrames.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

struct OggVorbis_File;

// What a walk over every page of an Ogg file finds, without decoding any sound.
struct VorbisPages
{
    // Every Vorbis stream chained in the file has the first one's channel count and rate. The
    // decoder plays every one of them in turn, whatever their serial numbers, so a later stream
    // that reuses the first one's serial number counts too. A stream under the serial number of
    // the one before it also has that one's identification and setup headers, since the decoder
    // decodes it with that one's setup.
    bool linksAgree = true;

    // One stream, its headers ending their page, and every granule position where the packets
    // before it put it (which a page lost or damaged breaks, as the decoder leaves its frames
    // out): there libvorbisfile's seek lands on exactly the frame the start-to-end decode holds.
    // Elsewhere it can land blocks away (a stream starting above granule 0), or fail.
    bool seeksExactly = false;

    // Walks the file's pages, checksums and packets. `shouldStop` is asked after every megabyte;
    // once it says yes the walk ends there, and what it found says nothing. Pool and message
    // threads only.
    static VorbisPages of (const juce::File& file, const std::function<bool()>& shouldStop = {});
};

// The frames of an Ogg Vorbis stream as libvorbisfile decodes it from the stream's start to its
// end, in a plain ov_read_float loop. The framework's reader takes its length from the granule
// positions and seeks by them whenever the decoder is not where it wants to read next; on a
// stream that does not start at granule 0 (one cut from a longer stream) those positions are
// off, and it plays blocks from the wrong place. `file` is an Ogg file or a WAV file carrying
// Ogg Vorbis, whose header the decoder steps over as the framework's does. Chained streams go on
// from one to the next as long as each has the first one's channel count and rate; at one that
// differs, reading ends as inconsistent. Pool and message threads only.
class VorbisFrames : public StreamFrames
{
public:
    // Reads from frame `first` on. With `seek` (only for a file whose VorbisPages::seeksExactly)
    // it seeks there; otherwise, or where the seek fails, it decodes its way there from the start.
    explicit VorbisFrames (const juce::File& file, juce::int64 first = 0, bool seek = false);
    ~VorbisFrames() override;

    juce::int64 getPosition() const noexcept override { return position; }

    // The channel count and rate of the stream's first link.
    int getNumChannels() const noexcept override { return numChannels; }
    double getRate() const noexcept override { return (double) rate; }

    // False once a chained stream was met whose channel count or rate is not the first one's.
    bool consistent() const noexcept override { return agree; }

    int read (float* const* dest, int numDestChannels, int maxFrames) override;
    juce::int64 skip (juce::int64 numFrames, const std::function<bool()>& shouldStop = {}) override;

private:
    bool open (bool seekable);
    void close();

    // The next frames from the decoder, at most `maxFrames` (0 at the end).
    int next (int maxFrames, float**& pcm);

    juce::FileInputStream file;
    std::unique_ptr<juce::BufferedInputStream> in;   // the decoder asks for 2 kB at a time
    std::unique_ptr<OggVorbis_File> vorbis;
    bool opened = false, ended = false, agree = true;
    int numChannels = 0;
    long rate = 0;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (VorbisFrames)
};
