#pragma once

#include <cstddef>

namespace quib
{
// Interleaved little-endian PCM as WAV files hold it, to float channels, giving to the bit
// what the framework's WAV reader gives (integers scaled by 2^-31 after moving them to the
// top of 32 bits; floats as they are). `bits` is 8 (unsigned), 16, 24 or 32; 32 with
// `floatingPoint` is IEEE float. Channels from the first `numOut` of each frame.
void convertPcmFrames (const unsigned char* raw, int numFrames, int fileChannels, int bits, bool floatingPoint,
                       float* const* out, int numOut) noexcept;
}
