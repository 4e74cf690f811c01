/*
 * Sorts an opened reader into WAV/AIFF, Ogg Vorbis or FLAC by the framework's format name, and
 * from that decides how its frames are counted, bounded and decoded. For an uncompressed reader,
 * framesHeld trusts only an UncompressedReader's layout. couldCode bounds a FLAC claim before
 * memory is taken. Ogg Vorbis and FLAC get a decoder of their own from openStreamFrames.
 * convertsItsSamples and silenceNonFinite guard the samples once they are read.
 */
#include "kit/DecodedFrames.h"
#include "kit/FlacFrames.h"
#include "kit/SampleLimits.h"
#include "kit/UncompressedReader.h"
#include "kit/VorbisFrames.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

bool isUncompressedFormat (const juce::AudioFormatReader& reader)
{
    const auto name = reader.getFormatName();
    return name == "WAV file" || name == "AIFF file";
}

bool isOggVorbis (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName() == "Ogg-Vorbis file";
}

bool isFlac (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName() == "FLAC file";
}

bool isDecodedFromStart (const juce::AudioFormatReader& reader)
{
    return isOggVorbis (reader) || isFlac (reader);
}

bool couldCode (const juce::AudioFormatReader& reader, juce::int64 frames, juce::int64 fileBytes)
{
    // Only FLAC is bounded. The product is taken in doubles so a huge claim or file size cannot
    // overflow an int64.
    return ! isFlac (reader) || (double) frames <= quib::mostCodedFramesPerByte * (double) fileBytes;
}

std::unique_ptr<StreamFrames> openStreamFrames (const juce::File& file, const juce::AudioFormatReader& reader,
                                                juce::int64 first, bool seek)
{
    if (isOggVorbis (reader))
        return std::make_unique<VorbisFrames> (file, first, seek);

    if (isFlac (reader))
        return std::make_unique<FlacFrames> (file, first, seek);

    // WAV, AIFF and MP3 are read by their framework reader, so they get no decoder here.
    return {};
}

bool convertsItsSamples (const juce::AudioFormatReader& reader)
{
    if (! isUncompressedFormat (reader))
        return true;

    const auto bits = reader.bitsPerSample;
    // A float format of any width but 32 bits is refused, as is an integer width such as 12 or 20.
    return reader.usesFloatingPointData ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

// Tested on the bits, so the check survives fast-math builds.
void silenceNonFinite (juce::AudioBuffer<float>& audio, int start, int end)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        auto* data = audio.getWritePointer (ch);

        for (int i = start; i < end; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, data + i, sizeof (bits));

            // An exponent of all ones means NaN or ±infinity; the mask drops the sign, so
            // 0xff800000 (−inf) matches as 0x7f800000 (+inf) does.
            if ((bits & 0x7f800000u) == 0x7f800000u)
                data[i] = 0.0f;
        }
    }
}

juce::int64 framesHeld (const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    const auto claim = reader.lengthInSamples;

    if (isUncompressedFormat (reader))
    {
        const auto* checked = dynamic_cast<const UncompressedReader*> (&reader);
        // Example: a claim of 1000 frames in a file holding 600 whole frames after the sound's
        // start gives 600. A WAV or AIFF reader of another class gives 0.
        return checked != nullptr ? std::min (claim, checked->layout.framesWithin (fileBytes)) : 0;
    }

    return claim;
}
