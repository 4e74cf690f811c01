#pragma once

#include <juce_core/juce_core.h>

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
}

namespace quib
{
// Metadata chunks of WAV and AIFF files (markers, labels, broadcast and XML texts) that the
// framework's readers read whole into memory, allocating unchecked for some of them. The
// instrument uses none of it and real chunks hold kilobytes: larger ones are left out of what
// those readers see, which bounds their memory whatever the file holds.
constexpr juce::int64 maxMetadataChunkBytes = juce::int64 (1) << 20;
}
