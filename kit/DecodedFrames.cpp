#include "kit/DecodedFrames.h"
#include "kit/SampleLimits.h"

#include <FLAC/stream_decoder.h>
#include <algorithm>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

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

// Counts as the framework's reader reads: up to the first hole or error.
juce::int64 countVorbis (const juce::File& file, juce::int64 limit, const std::function<bool()>& shouldStop)
{
    OggVorbis_File vorbis;

    if (ov_fopen (file.getFullPathName().toRawUTF8(), &vorbis) != 0)
        return 0;

    juce::int64 frames = 0;

    while (frames < limit && ! stopRequested (shouldStop))
    {
        float** pcm = nullptr;
        int section = 0;
        const auto n = ov_read_float (&vorbis, &pcm, 4096, &section);

        if (n <= 0)
            break;

        frames += n;
    }

    ov_clear (&vorbis);
    return frames;
}
}

juce::int64 countDecodedFrames (const juce::File& file, const juce::String& formatName, juce::int64 limit,
                                const std::function<bool()>& shouldStop)
{
    if (formatName == "FLAC file")
        return std::min (limit, countFlac (file, limit, shouldStop));

    if (formatName == "Ogg-Vorbis file")
        return std::min (limit, countVorbis (file, limit, shouldStop));

    return limit;
}

bool isUncompressedFormat (const juce::AudioFormatReader& reader)
{
    const auto name = reader.getFormatName();
    return name == "WAV file" || name == "AIFF file";
}

bool isConvertibleBitDepth (unsigned int bits)
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

SoundLayout soundLayoutOf (juce::AudioFormatReader& reader)
{
    // Stands in for the reader's stream for two reads, remembering where it moved.
    class MoveWatch : public juce::InputStream
    {
    public:
        explicit MoveWatch (juce::InputStream& s) : source (s) {}

        juce::int64 getTotalLength() override              { return source.getTotalLength(); }
        bool isExhausted() override                        { return source.isExhausted(); }
        int read (void* destBuffer, int maxBytes) override { return source.read (destBuffer, maxBytes); }
        juce::int64 getPosition() override                 { return source.getPosition(); }
        void skipNextBytes (juce::int64 numBytes) override { source.skipNextBytes (numBytes); }

        bool setPosition (juce::int64 newPosition) override
        {
            lastMove = newPosition;
            return source.setPosition (newPosition);
        }

        juce::int64 lastMove = -1;

    private:
        juce::InputStream& source;
    };

    if (reader.input == nullptr || reader.lengthInSamples < 1)
        return {};

    MoveWatch watch (*reader.input);
    struct Restore
    {
        juce::AudioFormatReader& reader;
        juce::InputStream* stream;
        ~Restore() { reader.input = stream; }
    } restore { reader, reader.input };
    reader.input = &watch;

    int scratch[1];
    int* channels[2] = { scratch, nullptr };
    juce::int64 moves[2] = { -1, -1 };

    for (int frame = 0; frame < (reader.lengthInSamples < 2 ? 1 : 2); ++frame)
    {
        watch.lastMove = -1;
        reader.read (channels, 1, frame, 1, false);
        moves[frame] = watch.lastMove;
    }

    SoundLayout layout;
    layout.start = moves[0];
    // One frame only: as wide as the reader says.
    layout.frameBytes = moves[1] >= 0 ? moves[1] - moves[0]
                                      : (juce::int64) reader.numChannels * (juce::int64) (reader.bitsPerSample / 8);
    return layout;
}

juce::int64 framesHeld (const juce::File& file, juce::AudioFormatReader& reader, juce::int64 fileBytes,
                        const std::function<bool()>& shouldStop)
{
    const auto claim = reader.lengthInSamples;

    if (isUncompressedFormat (reader))
    {
        // Frames wider than the reader's small copy buffer stall it; these the callers refuse.
        if (claim < 1 || reader.numChannels < 1 || reader.numChannels > quib::maxFileChannels
            || ! isConvertibleBitDepth (reader.bitsPerSample))
            return claim;

        const auto layout = soundLayoutOf (reader);

        if (layout.start < 0 || layout.frameBytes < 1)
            return 0;

        return std::min (claim, std::max (juce::int64 (0), fileBytes - layout.start) / layout.frameBytes);
    }

    if ((double) claim <= plainFramesPerByte * (double) fileBytes)
        return claim;

    return countDecodedFrames (file, reader.getFormatName(), claim, shouldStop);
}
