/*
 * Converts interleaved little-endian PCM into one or two float channels. convertPcmFrames picks
 * stereo or mono output, and convertTo turns the runtime bit depth into a template argument.
 * convertLayout picks a loop with a fixed frame stride when the file has exactly as many channels
 * as are written. frameValue turns the bytes of one sample into a float.
 */
#include "kit/PcmFrames.h"

#include <cstdint>
#include <cstring>

namespace quib
{
namespace
{
// The framework widens every integer format to 32 bits and multiplies by 1 / 0x7fffffff in
// float, which is 2^-31 exactly; for 8 to 24 bits both steps are exact.
constexpr float fixedScale = 1.0f / 2147483648.0f;

template <int bits, bool floatingPoint>
float frameValue (const unsigned char* p) noexcept
{
    if constexpr (floatingPoint)
    {
        float f;
        std::memcpy (&f, p, sizeof (f));
        return f;
    }
    else if constexpr (bits == 8)
    {
        // Unsigned 8-bit is centred on 128 and moved to the top byte: 255 gives 127 × 2^24 × 2^-31
        // = 0.9921875, and 0 gives −1.
        return (float) (((int) p[0] - 128) * (1 << 24)) * fixedScale;
    }
    else if constexpr (bits == 16)
    {
        // The two bytes fill the top half of 32 bits so the sign bit lands in place: bytes 0x00,
        // 0x80 give 0x80000000, which is −1.0.
        return (float) (std::int32_t) ((std::uint32_t) p[0] << 16 | (std::uint32_t) p[1] << 24) * fixedScale;
    }
    else if constexpr (bits == 24)
    {
        return (float) (std::int32_t) ((std::uint32_t) p[0] << 8 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 24)
               * fixedScale;
    }
    else
    {
        // A 32-bit integer already fills the top, so only the scale applies.
        std::int32_t v;
        std::memcpy (&v, p, sizeof (v));
        return (float) v * fixedScale;
    }
}

template <int bits, bool floatingPoint, int numOut>
void convert (const unsigned char* raw, int numFrames, int fileChannels, float* const* out) noexcept
{
    constexpr int bytes = bits / 8;
    // The stride counts every file channel, so channels past the first two are stepped over.
    const auto frameBytes = (size_t) (fileChannels * bytes);

    for (int i = 0; i < numFrames; ++i)
    {
        const auto* frame = raw + (size_t) i * frameBytes;
        out[0][i] = frameValue<bits, floatingPoint> (frame);
        if constexpr (numOut == 2)
            out[1][i] = frameValue<bits, floatingPoint> (frame + bytes);
    }
}

// The plain stereo and mono layouts get loops of their own: with the frame size known the
// compiler turns them into vector code.
template <int bits, bool floatingPoint, int numOut>
void convertLayout (const unsigned char* raw, int numFrames, int fileChannels, float* const* out) noexcept
{
    if (fileChannels == numOut)
    {
        constexpr int bytes = bits / 8;
        for (int i = 0; i < numFrames; ++i)
        {
            const auto* frame = raw + (size_t) i * (size_t) (numOut * bytes);
            out[0][i] = frameValue<bits, floatingPoint> (frame);
            if constexpr (numOut == 2)
                out[1][i] = frameValue<bits, floatingPoint> (frame + bytes);
        }
    }
    else
    {
        convert<bits, floatingPoint, numOut> (raw, numFrames, fileChannels, out);
    }
}

template <int numOut>
void convertTo (const unsigned char* raw, int numFrames, int fileChannels, int bits, bool floatingPoint,
                float* const* out) noexcept
{
    switch (bits)
    {
        case 8:  convertLayout<8, false, numOut> (raw, numFrames, fileChannels, out); break;
        case 16: convertLayout<16, false, numOut> (raw, numFrames, fileChannels, out); break;
        case 24: convertLayout<24, false, numOut> (raw, numFrames, fileChannels, out); break;
        case 32:
            if (floatingPoint)
                convertLayout<32, true, numOut> (raw, numFrames, fileChannels, out);
            else
                convertLayout<32, false, numOut> (raw, numFrames, fileChannels, out);
            break;
        // Any other bit depth leaves the output untouched.
        default: break;
    }
}
}

void convertPcmFrames (const unsigned char* raw, int numFrames, int fileChannels, int bits, bool floatingPoint,
                       float* const* out, int numOut) noexcept
{
    // A mono file asked for two channels takes the mono path and writes only channel 0; zero
    // channels on either side writes nothing.
    if (numOut >= 2 && fileChannels >= 2)
        convertTo<2> (raw, numFrames, fileChannels, bits, floatingPoint, out);
    else if (numOut >= 1 && fileChannels >= 1)
        convertTo<1> (raw, numFrames, fileChannels, bits, floatingPoint, out);
}
}
