#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Whether a long decode or read should end now.
inline bool stopRequested (const std::function<bool()>& shouldStop)
{
    return shouldStop != nullptr && shouldStop();
}

// The frames of a compressed stream as its format's own library decodes it from the stream's
// start to its end (VorbisFrames, FlacFrames). A header's length or a container's positions are
// only claims: a sample is as long as this decode, and a cut holds what this decode holds where
// the cut lies. Pool and message threads only.
class StreamFrames
{
public:
    virtual ~StreamFrames() = default;

    // The frame the next read starts at: below the first frame asked for when the stream ended
    // before it.
    virtual juce::int64 getPosition() const noexcept = 0;

    // What the stream starts as; 0 channels when the file opened as no stream.
    virtual int getNumChannels() const noexcept = 0;
    virtual double getRate() const noexcept = 0;

    // False once the stream contradicted what it started as (another channel count, rate or bit
    // depth): reading has ended there, and the file is no sample.
    virtual bool consistent() const noexcept = 0;

    // Decodes the next frames, at most `maxFrames`, to the start of `dest`: channel k from the
    // stream's channel k, for k below the stream's channel count. Fewer frames only at the
    // stream's end.
    virtual int read (float* const* dest, int numDestChannels, int maxFrames) = 0;

    // Decodes the next `numFrames` frames without keeping them: how many there were. Ends early,
    // short of the truth, once `shouldStop` returns true.
    virtual juce::int64 skip (juce::int64 numFrames, const std::function<bool()>& shouldStop = {}) = 0;
};
