#include "kit/DecodedFrames.h"
#include "kit/SampleLimits.h"
#include "kit/UncompressedReader.h"

#include <FLAC/stream_decoder.h>
#include <algorithm>

namespace
{
// Coded sound takes at least a byte per 20 frames or so even at the lowest bitrates (Vorbis at
// 32 kbit/s, mono 48 kHz: 12). A compressed file claiming far more per byte is mostly silence
// or claims more than it holds.
constexpr double plainFramesPerByte = 64.0;

bool stopRequested (const std::function<bool()>& shouldStop)
{
    return shouldStop != nullptr && shouldStop();
}

struct FlacCount
{
    juce::int64 frames = 0;
    juce::int64 limit = 0;
    const std::function<bool()>* shouldStop = nullptr;
};

FLAC__StreamDecoderWriteStatus countFlacFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                               const FLAC__int32* const*, void* state)
{
    auto& count = *static_cast<FlacCount*> (state);
    count.frames += frame->header.blocksize;
    return count.frames >= count.limit || stopRequested (*count.shouldStop) ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT
                                                                            : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void ignoreFlacError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

juce::int64 countFlac (const juce::File& file, juce::int64 limit, const std::function<bool()>& shouldStop)
{
    auto* decoder = FLAC__stream_decoder_new();

    if (decoder == nullptr)
        return 0;

    FlacCount count;
    count.limit = limit;
    count.shouldStop = &shouldStop;

    if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), countFlacFrame, nullptr,
                                        ignoreFlacError, &count) == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        FLAC__stream_decoder_process_until_end_of_stream (decoder);

    FLAC__stream_decoder_delete (decoder);
    return count.frames;
}
}

juce::int64 countDecodedFrames (const juce::File& file, const juce::String& formatName, juce::int64 limit,
                                const std::function<bool()>& shouldStop)
{
    if (formatName == "FLAC file")
        return std::min (limit, countFlac (file, limit, shouldStop));

    return limit;
}

bool isUncompressedFormat (const juce::AudioFormatReader& reader)
{
    const auto name = reader.getFormatName();
    return name == "WAV file" || name == "AIFF file";
}

bool isOggVorbis (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName() == "Ogg-Vorbis file";
}

bool isConvertibleBitDepth (unsigned int bits)
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

juce::int64 framesHeld (const juce::File& file, juce::AudioFormatReader& reader, juce::int64 fileBytes,
                        const std::function<bool()>& shouldStop)
{
    const auto claim = reader.lengthInSamples;

    if (isUncompressedFormat (reader))
    {
        const auto* checked = dynamic_cast<const UncompressedReader*> (&reader);
        return checked != nullptr ? std::min (claim, checked->layout.framesWithin (fileBytes)) : 0;
    }

    if ((double) claim <= plainFramesPerByte * (double) fileBytes)
        return claim;

    return countDecodedFrames (file, reader.getFormatName(), claim, shouldStop);
}
