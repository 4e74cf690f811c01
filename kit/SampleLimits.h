#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>

namespace quib
{
// Bounds on any audio this system decodes into memory (whole samples and cut regions). A
// file header is only a claim: these are checked before anything is allocated, so a
// damaged or hostile file can neither overflow a frame count nor reserve gigabytes.
constexpr double maxSampleSeconds = 600.0;
constexpr double minSampleRate = 1000.0;
constexpr double maxSampleRate = 768000.0;
// JUCE's WAV and AIFF readers stall on frames wider than their small copy buffer.
constexpr unsigned int maxFileChannels = 256;
// Admits ten minutes of stereo up to 384 kHz.
constexpr juce::int64 maxDecodedBytes = juce::int64 (1) << 31;

// Coded sound takes at least a byte per 20 frames or so even at the lowest bitrates (Vorbis at
// 32 kbit/s, mono 48 kHz: 12); a claim of far more per byte is mostly a claim.
constexpr double mostCodedFramesPerByte = 64.0;

// The most frames decoded audio of this rate (within the bounds above) and this many kept
// channels (1 or 2) may hold: ten minutes, and no more than the decoded-bytes bound.
inline juce::int64 mostDecodedFrames (double rate, int channels)
{
    return std::min ((juce::int64) (maxSampleSeconds * rate), maxDecodedBytes / (channels * (juce::int64) sizeof (float)));
}
}

namespace quib
{
// The chunks of a WAV or AIFF file as the framework's readers walk them. Real files hold a few
// dozen; a file of more is refused, which bounds what any file's walk costs beyond its sound
// (a microsecond or so for each chunk, and a patch for each one hidden from the reader).
constexpr int maxFileChunks = 1 << 16;
}
