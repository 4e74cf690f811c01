#pragma once

#include "kit/StreamFrames.h"

#include <vector>

#include <FLAC/stream_decoder.h>

// The frames of a FLAC stream as libFLAC decodes it from the stream's start to its end, each
// frame where its own sample number puts it. The framework's reader scales every frame by
// STREAMINFO's bit depth, takes channels a frame lacks from an earlier one, fills what the
// stream lacks up to STREAMINFO's length with silence and shifts what follows a lost frame.
// Here STREAMINFO's length decides nothing:
// - a frame lost to damage is silence of its own length, as is the start of a stream whose
//   first frame was lost, so every later frame stays where the file puts it;
// - a frame of another bit depth, channel count or rate than STREAMINFO's, or one placed before
//   frames already decoded, ends the stream as inconsistent (see consistent()).
// Pool and message threads only.
class FlacFrames : public StreamFrames
{
public:
    // Reads from frame `first` on. With `seek` it seeks there where libFLAC can; otherwise, or
    // where the seek fails, it decodes its way there from the start.
    explicit FlacFrames (const juce::File& file, juce::int64 first = 0, bool seek = false);
    ~FlacFrames() override;

    // Where the last frames of the file end, found by decoding only them: the start-to-end
    // decode reaches at least that far, or is inconsistent. -1 where no whole frame was found
    // near the file's end (a file cut short inside a frame, or frames larger than their
    // STREAMINFO says).
    static juce::int64 endOfLastFrame (const juce::File& file);

    juce::int64 getPosition() const noexcept override { return position; }
    int getNumChannels() const noexcept override { return numChannels; }
    double getRate() const noexcept override { return rate; }
    bool consistent() const noexcept override { return agree; }

    // STREAMINFO's bit depth and total length (0 where it does not say).
    int getBitsPerSample() const noexcept { return bits; }
    juce::int64 getClaimedLength() const noexcept { return claimedLength; }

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

    // Hands on at most `maxFrames` of what waits, to `dest` from frame `done` on (null: counted
    // only); how many.
    juce::int64 takePending (float* const* dest, int numDestChannels, int done, juce::int64 maxFrames);

    juce::FileInputStream file;
    FLAC__StreamDecoder* decoder = nullptr;
    bool opened = false, ended = false, agree = true, haveInfo = false;
    int numChannels = 0, bits = 0;
    double rate = 0.0;
    juce::int64 claimedLength = 0;
    int maxFrameBytes = 0;   // STREAMINFO's, 0 where it does not say

    juce::int64 position = 0;        // frames handed on, silence included
    juce::int64 nextFrameStart = 0;  // where the next frame from libFLAC must start
    juce::int64 framesTaken = 0;     // frames libFLAC has handed over

    // Where decoded frames go: `targetRoom` more frames of `target` from frame `delivered` on
    // (null: counted only).
    float* const* target = nullptr;
    int targetChannels = 0, targetRoom = 0, delivered = 0;

    // What waits to be handed on, in order: each piece is silence (a gap in the frames' numbers),
    // then frames kept in `held` from `offset` on, channel after channel.
    struct Piece
    {
        juce::int64 silence = 0;
        size_t offset = 0;
        int frames = 0, used = 0;
    };
    std::vector<Piece> pending;
    size_t firstPending = 0;
    std::vector<float> held;

    JUCE_DECLARE_NON_COPYABLE (FlacFrames)
};
