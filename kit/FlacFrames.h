#pragma once

#include "kit/StreamFrames.h"

#include <vector>

#include <FLAC/stream_decoder.h>

// The frames of a FLAC stream exactly as libFLAC's stream decoder hands them over from the
// stream's start to its end, in that order: what `flac -d -F` writes. The framework's reader
// scales every frame by STREAMINFO's bit depth, takes channels a frame lacks from an earlier
// one and pads what the stream lacks up to STREAMINFO's length; here STREAMINFO's length
// decides nothing, and neither do the frames' numbers: libFLAC itself fills a frame lost in
// the middle with silence of its length, and a stream whose first frames were lost starts
// with the first it holds. A frame of another bit depth, channel count or rate than
// STREAMINFO's, or a second STREAMINFO that differs from the first, ends the stream as
// inconsistent (see consistent()). Pool and message threads only.
class FlacFrames : public StreamFrames
{
public:
    // Reads from frame `first` on. With `seek` it seeks there by libFLAC's seek, which goes by
    // the frames' numbers, where they count the frames from 0 as they come: where the first is
    // numbered 0 and the next follows it. Otherwise, or where the seek fails, it decodes its way
    // there from the start. Numbers broken only further on (frames repeated or renumbered there,
    // more lost in a row than libFLAC fills) are not seen, and the seek goes by them.
    explicit FlacFrames (const juce::File& file, juce::int64 first = 0, bool seek = false);
    ~FlacFrames() override;

    // Where the file's last frames end by their numbers, found by decoding only them and the
    // first two: -1 unless the stream's first frame is numbered 0 and the next follows it, or
    // where no whole frame was found near the file's end (a file cut short inside a frame, or
    // frames larger than their STREAMINFO says). Only a hint of the start-to-end decode's
    // length: frames between may be lost or numbered otherwise.
    static juce::int64 endOfLastFrame (const juce::File& file);

    juce::int64 getPosition() const noexcept override { return position; }
    int getNumChannels() const noexcept override { return numChannels; }
    double getRate() const noexcept override { return rate; }
    bool consistent() const noexcept override { return agree; }

    int read (float* const* dest, int numDestChannels, int maxFrames) override;
    juce::int64 skip (juce::int64 numFrames, const std::function<bool()>& shouldStop = {}) override;

private:
    struct Callbacks;

    bool open();
    void close();

    // Decodes until libFLAC has handed over a frame (more than one where it fills in frames lost
    // to damage), or the stream ended. The frames go to `target` as far as it has room and
    // nothing waits before them; the rest wait in `pending`.
    void decodeFrame();

    // Whether the stream's first frame is numbered 0 and the next follows it: decodes them,
    // and leaves them waiting to be read.
    bool startsInOrder();

    // Hands on at most `maxFrames` of what waits, to `dest` from frame `done` on (null: counted
    // only); how many.
    juce::int64 takePending (float* const* dest, int numDestChannels, int done, juce::int64 maxFrames);
    void dropPending();

    juce::FileInputStream file;
    FLAC__StreamDecoder* decoder = nullptr;
    bool opened = false, ended = false, agree = true, haveInfo = false;
    int numChannels = 0, bits = 0;
    double rate = 0.0;
    int maxFrameBytes = 0;   // STREAMINFO's, 0 where it does not say

    juce::int64 position = 0;      // frames handed on
    juce::int64 framesTaken = 0;   // frames libFLAC has handed over

    // Whether every frame since `nextNumber` was last set started where the one before it ended,
    // by libFLAC's numbers.
    bool numbersFollow = true;
    juce::int64 nextNumber = 0;

    // Where decoded frames go: `targetRoom` more frames of `target` from frame `delivered` on
    // (null: counted only).
    float* const* target = nullptr;
    int targetChannels = 0, targetRoom = 0, delivered = 0;

    // What waits to be handed on, in order: frames kept in `held` from `offset` on, channel
    // after channel.
    struct Piece
    {
        size_t offset = 0;
        int frames = 0, used = 0;
    };
    std::vector<Piece> pending;
    size_t firstPending = 0;
    std::vector<float> held;

    JUCE_DECLARE_NON_COPYABLE (FlacFrames)
};
