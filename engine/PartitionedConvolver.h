#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class ConvolverSegment;

// Convolves a stereo signal with a fixed impulse response (one or two channels) without
// latency: the first 64 taps are applied directly, the rest by three tiers of uniformly
// partitioned FFT convolution (partitions of 64, 512 and 4096 samples). The two large tiers
// spread their work over their partition period so that no block carries a large FFT alone.
// The output does not depend on how the input is cut into blocks.
//
// Built on a non-audio thread, handed to the audio thread whole and never changed afterwards;
// only process() runs on the audio thread. Delete it on a non-audio thread.
class PartitionedConvolver
{
public:
    // Copies what it needs from the response; a mono response serves both channels.
    explicit PartitionedConvolver (const juce::AudioBuffer<float>& response);
    ~PartitionedConvolver();

    // Adds the convolution of the input to the output; the caller clears the output first.
    // Input and output must not overlap.
    // audio thread: no allocation, no locks
    void process (const float* inLeft, const float* inRight,
                  float* outLeft, float* outRight, int numSamples) noexcept;

    // Forgets all input so far, as if only silence had come in: nothing of an old tail
    // sounds again. Clears only the input history and the output blocks, not the spectra.
    // audio thread: no allocation, no locks
    void reset() noexcept;

    int getLength() const noexcept { return length; }

private:
    static constexpr int headSize = 64;

    // One piece never crosses a multiple of 64 processed samples, which keeps the block
    // boundaries of every tier in the same place however the caller cuts its blocks.
    void processPiece (const float* const* in, float* const* out, int numSamples) noexcept;

    int32_t length = 0;
    std::array<std::vector<float>, 2> head;
    std::array<std::vector<float>, 2> history;
    int32_t historySize = 8192;
    int32_t historyWrite = 0;
    std::vector<std::unique_ptr<ConvolverSegment>> segments;
    int64_t processed = 0;

    // The 64 samples before a piece followed by the piece (sized once, used by processPiece).
    std::vector<float> window;

    JUCE_DECLARE_NON_COPYABLE (PartitionedConvolver)
};
