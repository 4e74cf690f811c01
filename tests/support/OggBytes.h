#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <vector>

#include <ogg/ogg.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

// Ogg Vorbis bytes for tests of what the loader makes of streams as other programs write them,
// and libvorbisfile's own reading of them to compare with.
namespace morvtest
{
// `audio` as the framework's encoder writes it.
inline juce::MemoryBlock oggVorbis (const juce::AudioBuffer<float>& audio, double rate)
{
    juce::MemoryBlock encoded;
    juce::OggVorbisAudioFormat ogg;
    std::unique_ptr<juce::AudioFormatWriter> writer (ogg.createWriterFor (new juce::MemoryOutputStream (encoded, false), rate,
                                                                          (unsigned int) audio.getNumChannels(), 16, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    writer.reset();   // flushes the last page
    return encoded;
}

// Walks the pages of an Ogg stream, lets `edit` change a page's header (it returns whether it
// did) and makes that page's checksum good again.
template <typename Edit>
juce::MemoryBlock withPagesEdited (juce::MemoryBlock ogg, Edit edit)
{
    auto* bytes = static_cast<unsigned char*> (ogg.getData());

    for (size_t page = 0; page + 27 <= ogg.getSize();)
    {
        const size_t segments = bytes[page + 26];
        const size_t header = 27 + segments;
        size_t body = 0;
        for (size_t s = 0; s < segments; ++s)
            body += bytes[page + 27 + s];

        if (edit (bytes + page))
        {
            ogg_page edited { bytes + page, (long) header, bytes + page + header, (long) body };
            ogg_page_checksum_set (&edited);
        }

        page += header + body;
    }

    return ogg;
}

// The same stream with `offset` added to the granule position of every page that has one (the
// audio pages): a stream that starts above granule 0, as one cut from a longer stream or taken
// from a live broadcast does.
inline juce::MemoryBlock withGranulesRaisedBy (juce::MemoryBlock ogg, ogg_int64_t offset)
{
    return withPagesEdited (std::move (ogg), [offset] (unsigned char* header)
    {
        ogg_int64_t granule = 0;
        for (size_t i = 8; i-- > 0;)
            granule = (granule << 8) | header[6 + i];

        if (granule <= 0)
            return false;

        for (size_t i = 0; i < 8; ++i)
            header[6 + i] = (unsigned char) ((granule + offset) >> (8 * i));
        return true;
    });
}

// The same stream with the sample rate of its identification header set to `rate`: what
// decodes stays as it was, only its length in seconds changes.
inline juce::MemoryBlock withRate (const juce::MemoryBlock& ogg, juce::uint32 rate)
{
    auto edited = ogg;
    auto* bytes = static_cast<unsigned char*> (edited.getData());
    // The first page holds the identification header alone: "OggS", 27 bytes in all, and one
    // segment length before it.
    const auto header = (size_t) 27 + bytes[26];
    for (int i = 0; i < 4; ++i)
        bytes[header + 12 + (size_t) i] = (unsigned char) (rate >> (8 * i));

    ogg_page first { bytes, (long) header, bytes + header, bytes[27] };
    ogg_page_checksum_set (&first);
    return edited;
}

// 2.5 s of mono Ogg Vorbis at 16 kHz (a chirp over noise, so that a frame out of place shows)
// whose granule positions start above 0, as in a stream cut from a longer one. The framework's
// reader seeks by those positions: from frame 20,480 on it played blocks from the wrong place.
inline juce::MemoryBlock oggStartingAboveGranuleZero()
{
    juce::AudioBuffer<float> audio (1, 40000);
    auto noise = 1u;
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        audio.setSample (0, i, 0.3f * std::sin (1.0e-5f * (float) i * (float) i) + 0.2f * (float) (noise >> 24) / 255.0f);
    }
    return withGranulesRaisedBy (oggVorbis (audio, 16000.0), 48000);
}

// The first channel of what libvorbisfile decodes from the stream's start to its end: a plain
// ov_read_float loop, as other programs read a file.
inline std::vector<float> vorbisFileDecode (const juce::MemoryBlock& ogg)
{
    juce::MemoryInputStream in (ogg, false);
    const auto read = [] (void* to, size_t size, size_t count, void* stream)
    {
        return (size_t) static_cast<juce::MemoryInputStream*> (stream)->read (to, (int) (size * count)) / size;
    };
    const auto seek = [] (void* stream, ogg_int64_t offset, int whence)
    {
        auto& s = *static_cast<juce::MemoryInputStream*> (stream);
        s.setPosition (offset + (whence == SEEK_CUR ? s.getPosition() : whence == SEEK_END ? s.getTotalLength() : 0));
        return 0;
    };
    const auto tell = [] (void* stream) { return (long) static_cast<juce::MemoryInputStream*> (stream)->getPosition(); };

    std::vector<float> frames;
    OggVorbis_File vorbis;

    if (ov_open_callbacks (&in, &vorbis, nullptr, 0, { read, seek, nullptr, tell }) != 0)
        return frames;

    for (;;)
    {
        float** pcm = nullptr;
        int section = 0;
        const auto n = ov_read_float (&vorbis, &pcm, 4096, &section);

        if (n == OV_HOLE)
            continue;
        if (n <= 0)
            break;

        frames.insert (frames.end(), pcm[0], pcm[0] + n);
    }

    ov_clear (&vorbis);
    return frames;
}
} // namespace morvtest
