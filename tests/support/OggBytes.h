#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include <ogg/ogg.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

// Ogg Vorbis bytes for tests of what the loader makes of streams as other programs write them,
// and libvorbisfile's own reading of them to compare with.
namespace morvtest
{
// `audio` as the framework's encoder writes it, at quality `quality` (0 to 10, as oggenc's -q 0 to 10),
// with `tags` (the framework's metadata keys) in its comment header.
inline juce::MemoryBlock oggVorbis (const juce::AudioBuffer<float>& audio, double rate, int quality = 0,
                                    const juce::StringPairArray& tags = {})
{
    juce::MemoryBlock encoded;
    juce::OggVorbisAudioFormat ogg;
    std::unique_ptr<juce::AudioFormatWriter> writer (ogg.createWriterFor (new juce::MemoryOutputStream (encoded, false), rate,
                                                                          (unsigned int) audio.getNumChannels(), 16, tags, quality));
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

// The stream with the granule position of its last page set to `granule`.
inline juce::MemoryBlock withLastGranule (juce::MemoryBlock ogg, ogg_int64_t granule)
{
    const auto* bytes = static_cast<const unsigned char*> (ogg.getData());
    const unsigned char* last = nullptr;

    for (size_t page = 0; page + 27 <= ogg.getSize();)
    {
        last = bytes + page;
        size_t body = 0;
        for (size_t s = 0; s < bytes[page + 26]; ++s)
            body += bytes[page + 27 + s];
        page += 27 + bytes[page + 26] + body;
    }

    return withPagesEdited (std::move (ogg), [last, granule] (unsigned char* header)
    {
        if (header != last)
            return false;
        for (size_t i = 0; i < 8; ++i)
            header[6 + i] = (unsigned char) ((juce::uint64) granule >> (8 * i));
        return true;
    });
}

// The stream with the granule position of its first audio page set to `granule`.
inline juce::MemoryBlock withFirstAudioGranule (juce::MemoryBlock ogg, ogg_int64_t granule)
{
    bool first = true;
    return withPagesEdited (std::move (ogg), [&first, granule] (unsigned char* header)
    {
        ogg_int64_t was = 0;
        for (size_t i = 8; i-- > 0;)
            was = (was << 8) | header[6 + i];

        if (was <= 0 || ! std::exchange (first, false))
            return false;
        for (size_t i = 0; i < 8; ++i)
            header[6 + i] = (unsigned char) ((juce::uint64) granule >> (8 * i));
        return true;
    });
}

// The stream with every page given the serial number `serial`: streams chained one after
// another need serial numbers of their own, unless they are made to share one.
inline juce::MemoryBlock withSerial (juce::MemoryBlock ogg, juce::uint32 serial)
{
    return withPagesEdited (std::move (ogg), [serial] (unsigned char* header)
    {
        for (size_t i = 0; i < 4; ++i)
            header[14 + i] = (unsigned char) (serial >> (8 * i));
        return true;
    });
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

// The stream with `from`'s identification header in place of its own. The header fills the first
// page alone and is 30 bytes long in every Vorbis stream.
inline juce::MemoryBlock withIdentificationOf (const juce::MemoryBlock& ogg, const juce::MemoryBlock& from)
{
    auto edited = ogg;
    auto* bytes = static_cast<unsigned char*> (edited.getData());
    constexpr size_t header = 28, body = 30;
    std::memcpy (bytes + header, static_cast<const unsigned char*> (from.getData()) + header, body);

    ogg_page first { bytes, (long) header, bytes + header, (long) body };
    ogg_page_checksum_set (&first);
    return edited;
}

// The streams one after the other, as `cat` joins files: a chained stream.
inline juce::MemoryBlock chainOf (std::initializer_list<juce::MemoryBlock> streams)
{
    juce::MemoryBlock bytes;
    for (const auto& s : streams)
        bytes.append (s.getData(), s.getSize());
    return bytes;
}

// Mono Ogg Vorbis at 16 kHz (2.5 s unless told), a chirp over noise, so that a frame out of
// place shows.
inline juce::MemoryBlock oggChirp (int frames = 40000)
{
    juce::AudioBuffer<float> audio (1, frames);
    auto noise = 1u;
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        audio.setSample (0, i, 0.3f * std::sin (1.0e-5f * (float) i * (float) i) + 0.2f * (float) (noise >> 24) / 255.0f);
    }
    return oggVorbis (audio, 16000.0);
}

// The chirp with granule positions that start above 0, as in a stream cut from a longer one.
// The framework's reader seeks by those positions: from frame 20,480 on it played blocks from
// the wrong place.
inline juce::MemoryBlock oggStartingAboveGranuleZero()
{
    return withGranulesRaisedBy (oggChirp(), 48000);
}

// The granule position of the stream's last page.
inline ogg_int64_t lastGranuleOf (const juce::MemoryBlock& ogg)
{
    const auto* bytes = static_cast<const unsigned char*> (ogg.getData());
    ogg_int64_t granule = -1;

    for (size_t page = 0; page + 27 <= ogg.getSize();)
    {
        granule = 0;
        for (size_t i = 8; i-- > 0;)
            granule = (granule << 8) | bytes[page + 6 + i];

        size_t body = 0;
        for (size_t s = 0; s < bytes[page + 26]; ++s)
            body += bytes[page + 27 + s];
        page += 27 + bytes[page + 26] + body;
    }

    return granule;
}

// The packets of the stream's first logical stream, its three headers first.
inline std::vector<juce::MemoryBlock> vorbisPackets (const juce::MemoryBlock& ogg)
{
    ogg_sync_state sync;
    ogg_sync_init (&sync);
    auto* buffer = ogg_sync_buffer (&sync, (long) ogg.getSize());
    std::memcpy (buffer, ogg.getData(), ogg.getSize());
    ogg_sync_wrote (&sync, (long) ogg.getSize());

    std::vector<juce::MemoryBlock> packets;
    ogg_stream_state stream;
    bool started = false;
    ogg_page page;

    while (ogg_sync_pageout (&sync, &page) == 1)
    {
        if (! started)
            ogg_stream_init (&stream, ogg_page_serialno (&page));
        started = true;

        ogg_stream_pagein (&stream, &page);
        ogg_packet packet;
        while (ogg_stream_packetout (&stream, &packet) == 1)
            packets.emplace_back (packet.packet, (size_t) packet.bytes);
    }

    if (started)
        ogg_stream_clear (&stream);
    ogg_sync_clear (&sync);
    return packets;
}

// Vorbis packets in pages as encoders write them: the identification header on a page of its
// own, the other two ending theirs (unless `headersShareAPage`), granule positions where the
// packets' block sizes put them, the last packet ending the stream. The audio packets written
// are `packets[audio (0, g)]`, `packets[audio (1, g)]`, ... for as long as `audio` gives an
// index above 2; `g` is the granule position the packets before reach.
template <typename AudioPackets>
juce::MemoryBlock vorbisStream (const std::vector<juce::MemoryBlock>& packets, AudioPackets audio,
                                bool headersShareAPage = false, juce::uint32 serial = 1)
{
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init (&info);
    vorbis_comment_init (&comment);
    ogg_stream_state stream;
    ogg_stream_init (&stream, (int) serial);
    juce::MemoryOutputStream out;

    const auto write = [&] (bool flush)
    {
        ogg_page page;
        while (flush ? ogg_stream_flush (&stream, &page) : ogg_stream_pageout (&stream, &page))
        {
            out.write (page.header, (size_t) page.header_len);
            out.write (page.body, (size_t) page.body_len);
        }
    };

    ogg_int64_t number = 0, granule = 0;
    long previousBlock = 0;
    const auto add = [&] (const juce::MemoryBlock& bytes, bool isAudio, bool last)
    {
        ogg_packet packet {};
        packet.packet = static_cast<unsigned char*> (const_cast<void*> (bytes.getData()));
        packet.bytes = (long) bytes.getSize();
        packet.b_o_s = number == 0;
        packet.e_o_s = last;
        packet.packetno = number++;

        if (isAudio)
        {
            const auto block = vorbis_packet_blocksize (&info, &packet);
            granule += previousBlock > 0 ? previousBlock / 4 + block / 4 : 0;
            previousBlock = block;
        }
        else
        {
            vorbis_synthesis_headerin (&info, &comment, &packet);
        }

        packet.granulepos = granule;
        ogg_stream_packetin (&stream, &packet);
    };

    add (packets[0], false, false);
    write (true);
    add (packets[1], false, false);
    add (packets[2], false, false);
    if (! headersShareAPage)
        write (true);

    for (auto [i, index] = std::pair { size_t (0), audio (0, granule) }; index >= 3; ++i)
    {
        // The granule position this packet reaches, for asking about the next one.
        auto* data = &packets[index];
        ogg_packet probe {};
        probe.packet = static_cast<unsigned char*> (const_cast<void*> (data->getData()));
        probe.bytes = (long) data->getSize();
        const auto block = vorbis_packet_blocksize (&info, &probe);
        const auto reached = granule + (previousBlock > 0 ? previousBlock / 4 + block / 4 : 0);
        const auto next = audio (i + 1, reached);
        add (*data, true, next < 3);
        write (false);
        index = next;
    }

    write (true);
    ogg_stream_clear (&stream);
    vorbis_comment_clear (&comment);
    vorbis_info_clear (&info);
    return out.getMemoryBlock();
}

// The audio packets of `packets` once each, in order.
inline juce::MemoryBlock vorbisStream (const std::vector<juce::MemoryBlock>& packets, bool headersShareAPage = false,
                                       juce::uint32 serial = 1)
{
    return vorbisStream (packets, [n = packets.size()] (size_t i, ogg_int64_t) { return i + 3 < n ? i + 3 : 0; },
                         headersShareAPage, serial);
}

// At least `frames` frames of silence at 48 kHz in `channels` channels (less than a block
// more), in little more than a byte for every thousand frames: one silent packet, repeated.
inline juce::MemoryBlock longSilence (int channels, juce::int64 frames)
{
    juce::AudioBuffer<float> silence (channels, 48000);
    silence.clear();
    const auto packets = vorbisPackets (oggVorbis (silence, 48000.0));
    const auto middle = packets.size() / 2;
    return vorbisStream (packets, [middle, frames] (size_t, ogg_int64_t reached) { return reached < frames ? middle : 0; });
}

// The first channel of what libvorbisfile decodes from the stream's start to its end: a plain
// ov_read_float loop over the bytes as a stream, as other programs read a file or a pipe.
inline std::vector<float> vorbisFileDecode (const juce::MemoryBlock& ogg)
{
    juce::MemoryInputStream in (ogg, false);
    const auto read = [] (void* to, size_t size, size_t count, void* stream)
    {
        return (size_t) static_cast<juce::MemoryInputStream*> (stream)->read (to, (int) (size * count)) / size;
    };

    std::vector<float> frames;
    OggVorbis_File vorbis;

    if (ov_open_callbacks (&in, &vorbis, nullptr, 0, { read, nullptr, nullptr, nullptr }) != 0)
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
