#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

// FLAC bytes written by libFLAC or by hand, and edited, for tests of what the loader does with
// streams that contradict their headers, are cut short or damaged.
namespace morvtest
{
inline juce::MemoryBlock streamInfo (int rate, int channels, juce::uint64 totalSamples, int bits = 16, int blockSize = 4096)
{
    juce::uint8 info[34] {};
    for (int i : { 0, 2 })                                   // smallest and largest block
    {
        info[i] = (juce::uint8) (blockSize >> 8);
        info[i + 1] = (juce::uint8) blockSize;
    }
    const juce::uint64 packed = ((juce::uint64) rate << 44) | ((juce::uint64) (channels - 1) << 41)
                              | ((juce::uint64) (bits - 1) << 36) | (totalSamples & 0xfffffffffULL);
    for (int i = 0; i < 8; ++i)
        info[10 + i] = (juce::uint8) (packed >> (56 - 8 * i));
    return juce::MemoryBlock (info, sizeof (info));
}

// The checksums of a frame: CRC-8 over its header, CRC-16 over the whole frame.
inline unsigned flacCrc (const void* data, size_t size, int width, unsigned polynomial)
{
    const auto top = 1u << (width - 1), mask = (1u << width) - 1;
    unsigned value = 0;
    for (size_t i = 0; i < size; ++i)
    {
        value ^= (unsigned) static_cast<const juce::uint8*> (data)[i] << (width - 8);
        for (int bit = 0; bit < 8; ++bit)
            value = ((value & top) != 0 ? (value << 1) ^ polynomial : value << 1) & mask;
    }
    return value;
}

// STREAMINFO claiming `totalSamples` of 16-bit audio, then `paddingBytes` of PADDING and no
// frame at all: the file holds no audio, whatever it claims.
inline juce::MemoryBlock flacHeaderOnly (int rate, int channels, juce::uint64 totalSamples, int paddingBytes = 0)
{
    juce::MemoryOutputStream out;
    out.write ("fLaC", 4);
    const juce::uint8 infoHeader[] = { (juce::uint8) (paddingBytes > 0 ? 0x00 : 0x80), 0, 0, 34 };
    out.write (infoHeader, sizeof (infoHeader));
    out << streamInfo (rate, channels, totalSamples);

    if (paddingBytes > 0)
    {
        const juce::uint8 padHeader[] = { 0x81, (juce::uint8) (paddingBytes >> 16), (juce::uint8) (paddingBytes >> 8),
                                          (juce::uint8) paddingBytes };
        out.write (padHeader, sizeof (padHeader));
        out.writeRepeatedByte (0, (size_t) paddingBytes);
    }
    return out.getMemoryBlock();
}

// A frame's number as FLAC writes it: UTF-8 as it was before it was bounded, up to 36 bits in
// at most seven bytes.
inline void writeFlacNumber (juce::MemoryOutputStream& out, juce::uint64 number)
{
    if (number < 0x80)
    {
        out.writeByte ((char) number);
        return;
    }

    int more = 1;
    while (more < 6 && number >= (juce::uint64 (1) << (5 * more + 6)))
        ++more;
    out.writeByte ((char) ((0xff00 >> (more + 1)) | (int) (number >> (6 * more))));
    for (int k = more - 1; k >= 0; --k)
        out.writeByte ((char) (0x80 | ((number >> (6 * k)) & 0x3f)));
}

// `frames` frames of 16-bit mono at 44.1 kHz, frame i holding i * 64, as the framework's
// encoder writes them.
inline juce::MemoryBlock monoFlac (int frames)
{
    juce::AudioBuffer<float> audio (1, frames);
    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, (float) (i * 64) / 32768.0f);

    juce::MemoryBlock encoded;
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::MemoryOutputStream (encoded, false),
                                                                           44100.0, 1, 16, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    writer.reset();   // the encoder finishes its header on closing
    return encoded;
}

// The same frames as monoFlac, as an Ogg stream carrying FLAC (what `flac --ogg` writes).
inline juce::MemoryBlock monoOggFlac (int frames)
{
    juce::MemoryOutputStream out;
    const auto write = [] (const FLAC__StreamEncoder*, const FLAC__byte bytes[], size_t n, uint32_t, uint32_t, void* to)
    {
        return static_cast<juce::MemoryOutputStream*> (to)->write (bytes, n) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                                                             : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    };

    auto* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels (encoder, 1);
    FLAC__stream_encoder_set_bits_per_sample (encoder, 16);
    FLAC__stream_encoder_set_sample_rate (encoder, 44100);
    FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) frames);
    std::vector<FLAC__int32> ramp ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        ramp[(size_t) i] = i * 64;

    const auto done = FLAC__stream_encoder_init_ogg_stream (encoder, nullptr, write, nullptr, nullptr, nullptr, &out)
                          == FLAC__STREAM_ENCODER_INIT_STATUS_OK
                      && FLAC__stream_encoder_process_interleaved (encoder, ramp.data(), (uint32_t) frames)
                      && FLAC__stream_encoder_finish (encoder);
    FLAC__stream_encoder_delete (encoder);
    return done ? out.getMemoryBlock() : juce::MemoryBlock();
}

// 16-bit mono at 44.1 kHz stored verbatim, in frames of `blockSize` samples (0: one frame of
// them all, at most 65,536): the samples' bytes stand in the file as they are, big-endian, as an
// encoder leaves sound it cannot compress.
inline juce::MemoryBlock verbatimMonoFlac (const std::vector<juce::int16>& samples, size_t blockSize = 0)
{
    if (blockSize == 0)
        blockSize = samples.size();

    juce::MemoryOutputStream out;
    out.write ("fLaC", 4);
    const juce::uint8 infoHeader[] = { 0x80, 0, 0, 34 };
    out.write (infoHeader, sizeof (infoHeader));
    out << streamInfo (44100, 1, samples.size(), 16, (int) blockSize);

    for (size_t first = 0, number = 0; first < samples.size(); first += blockSize, ++number)
    {
        const auto size = std::min (blockSize, samples.size() - first);
        juce::MemoryOutputStream frame;
        // Fixed block size, the size in 16 bits after the number, 44.1 kHz, mono, 16 bits.
        const juce::uint8 header[] = { 0xff, 0xf8, 0x79, 0x08 };
        frame.write (header, sizeof (header));
        writeFlacNumber (frame, number);
        frame.writeShortBigEndian ((short) (size - 1));
        frame.writeByte ((char) flacCrc (frame.getData(), frame.getDataSize(), 8, 0x07));
        frame.writeByte (0x02);   // a verbatim subframe
        for (size_t i = first; i < first + size; ++i)
            frame.writeShortBigEndian (samples[i]);
        frame.writeShortBigEndian ((short) flacCrc (frame.getData(), frame.getDataSize(), 16, 0x8005));
        out << frame.getMemoryBlock();
    }
    return out.getMemoryBlock();
}

// An encoded stream whose STREAMINFO (the first block, where encoders put it) now claims
// `totalSamples` of `bits` at `rate`; its frames stay as they are.
inline juce::MemoryBlock withClaim (juce::MemoryBlock flac, int rate, int channels, juce::uint64 totalSamples, int bits = 16,
                                    int blockSize = 4096)
{
    const auto info = streamInfo (rate, channels, totalSamples, bits, blockSize);
    flac.copyFrom (info.getData(), 8, info.getSize());
    return flac;
}

// Frame i holds, in channel c, a chirp over noise of `bits` (so that a frame out of place, or
// scaled by another bit depth, shows), interleaved as libFLAC's encoder takes it.
inline std::vector<FLAC__int32> flacTestSignal (int channels, int bits, int frames, unsigned seed = 7)
{
    std::vector<FLAC__int32> samples ((size_t) frames * (size_t) channels);
    const auto full = std::ldexp (1.0, bits - 1) - 1.0;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            seed = seed * 1664525u + 1013904223u;
            const auto value = 0.5 * std::sin (2.0e-5 * (double) i * (double) (i + 300 * c)) + 0.3 * ((double) (seed >> 24) / 255.0 - 0.5);
            samples[(size_t) i * (size_t) channels + (size_t) c] = (FLAC__int32) std::lround (value * full);
        }
    return samples;
}

// What libFLAC's encoder makes of interleaved frames, with `blockSize` frames a block (0: its
// own choice).
inline juce::MemoryBlock encodedFlac (const std::vector<FLAC__int32>& interleaved, int channels, int bits, int rate,
                                      int blockSize = 0)
{
    struct Sink
    {
        juce::MemoryOutputStream out;

        static FLAC__StreamEncoderWriteStatus write (const FLAC__StreamEncoder*, const FLAC__byte bytes[], size_t n, uint32_t,
                                                     uint32_t, void* to)
        {
            return static_cast<Sink*> (to)->out.write (bytes, n) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                                                 : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }

        // The encoder goes back to finish STREAMINFO.
        static FLAC__StreamEncoderSeekStatus seek (const FLAC__StreamEncoder*, FLAC__uint64 offset, void* to)
        {
            return static_cast<Sink*> (to)->out.setPosition ((juce::int64) offset) ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                                                                                   : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        }

        static FLAC__StreamEncoderTellStatus tell (const FLAC__StreamEncoder*, FLAC__uint64* offset, void* to)
        {
            *offset = (FLAC__uint64) static_cast<Sink*> (to)->out.getPosition();
            return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
        }
    } sink;

    auto* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels (encoder, (uint32_t) channels);
    FLAC__stream_encoder_set_bits_per_sample (encoder, (uint32_t) bits);
    FLAC__stream_encoder_set_sample_rate (encoder, (uint32_t) rate);
    FLAC__stream_encoder_set_compression_level (encoder, 5);
    FLAC__stream_encoder_set_streamable_subset (encoder, false);
    if (blockSize > 0)
        FLAC__stream_encoder_set_blocksize (encoder, (uint32_t) blockSize);

    const auto frames = (uint32_t) (interleaved.size() / (size_t) channels);
    const auto done = FLAC__stream_encoder_init_stream (encoder, Sink::write, Sink::seek, Sink::tell, nullptr, &sink)
                          == FLAC__STREAM_ENCODER_INIT_STATUS_OK
                      && FLAC__stream_encoder_process_interleaved (encoder, interleaved.data(), frames)
                      && FLAC__stream_encoder_finish (encoder);
    FLAC__stream_encoder_delete (encoder);
    return done ? sink.out.getMemoryBlock() : juce::MemoryBlock();
}

// A stream taken apart: everything before the first frame, then each frame's bytes, where
// libFLAC finds them.
struct FlacParts
{
    juce::MemoryBlock head;
    std::vector<juce::MemoryBlock> frames;

    juce::MemoryBlock joined() const
    {
        juce::MemoryOutputStream out;
        out << head;
        for (const auto& frame : frames)
            out << frame;
        return out.getMemoryBlock();
    }
};

inline FlacParts flacPartsOf (const juce::MemoryBlock& flac)
{
    struct Walk
    {
        explicit Walk (const juce::MemoryBlock& b) : bytes (b) {}

        const juce::MemoryBlock& bytes;
        size_t read = 0;
        std::vector<FLAC__uint64> ends;
        FLAC__StreamDecoder* decoder = nullptr;

        static FLAC__StreamDecoderReadStatus readFrom (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* n, void* data)
        {
            auto& w = *static_cast<Walk*> (data);
            *n = std::min (*n, w.bytes.getSize() - w.read);
            std::memcpy (buffer, static_cast<const char*> (w.bytes.getData()) + w.read, *n);
            w.read += *n;
            return *n > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }

        // What the decoder asks to find where a frame ends.
        static FLAC__StreamDecoderTellStatus tell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
        {
            *offset = static_cast<Walk*> (data)->read;
            return FLAC__STREAM_DECODER_TELL_STATUS_OK;
        }

        static FLAC__StreamDecoderWriteStatus wrote (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void* data)
        {
            auto& w = *static_cast<Walk*> (data);
            FLAC__uint64 end = 0;
            FLAC__stream_decoder_get_decode_position (w.decoder, &end);
            w.ends.push_back (end);
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        static void failed (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
    } walk (flac);

    walk.decoder = FLAC__stream_decoder_new();
    FLAC__uint64 first = 0;
    FLAC__stream_decoder_init_stream (walk.decoder, Walk::readFrom, nullptr, Walk::tell, nullptr, nullptr, Walk::wrote, nullptr,
                                      Walk::failed, &walk);
    FLAC__stream_decoder_process_until_end_of_metadata (walk.decoder);
    FLAC__stream_decoder_get_decode_position (walk.decoder, &first);
    FLAC__stream_decoder_process_until_end_of_stream (walk.decoder);
    FLAC__stream_decoder_delete (walk.decoder);

    FlacParts parts;
    parts.head = juce::MemoryBlock (flac.getData(), (size_t) first);
    for (auto end : walk.ends)
    {
        parts.frames.emplace_back (static_cast<const char*> (flac.getData()) + first, (size_t) (end - first));
        first = end;
    }
    return parts;
}

// A frame whose header now gives `number` (the frame's number in a stream of fixed block size,
// its first sample's in one of variable block size), with both checksums made anew.
inline juce::MemoryBlock renumbered (const juce::MemoryBlock& frame, juce::uint64 number)
{
    const auto* bytes = static_cast<const juce::uint8*> (frame.getData());
    const auto lead = bytes[4];
    int numberBytes = 1;   // as many as the leading byte has leading ones, or one
    if ((lead & 0x80) != 0)
        for (numberBytes = 0; numberBytes < 8 && (lead & (0x80 >> numberBytes)) != 0;)
            ++numberBytes;
    const auto sizeCode = bytes[2] >> 4, rateCode = bytes[2] & 15;
    const auto extra = (sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0);
    const auto headerEnd = (size_t) (4 + numberBytes + extra);

    juce::MemoryOutputStream out;
    out.write (bytes, 4);
    writeFlacNumber (out, number);
    out.write (bytes + 4 + numberBytes, (size_t) extra);
    const auto header = out.getMemoryBlock();
    out.writeByte ((char) flacCrc (header.getData(), header.getSize(), 8, 0x07));
    out.write (bytes + headerEnd + 1, frame.getSize() - headerEnd - 3);
    const auto body = out.getMemoryBlock();
    out.writeShortBigEndian ((short) flacCrc (body.getData(), body.getSize(), 16, 0x8005));
    return out.getMemoryBlock();
}

// The stream with a second STREAMINFO after its first, claiming `bits` where the first claims its
// own: what a tool that prepends a header without removing the old one leaves.
inline juce::MemoryBlock withSecondStreamInfo (const juce::MemoryBlock& flac, int bits)
{
    const auto* bytes = static_cast<const juce::uint8*> (flac.getData());
    const auto rate = (int) (((unsigned) bytes[18] << 12) | ((unsigned) bytes[19] << 4) | ((unsigned) bytes[20] >> 4));
    const auto channels = ((bytes[20] >> 1) & 7) + 1;
    const auto total = ((juce::uint64) (bytes[21] & 15) << 32) | ((juce::uint64) bytes[22] << 24) | ((juce::uint64) bytes[23] << 16)
                     | ((juce::uint64) bytes[24] << 8) | (juce::uint64) bytes[25];
    const auto blockSize = ((int) bytes[8] << 8) | (int) bytes[9];

    juce::MemoryOutputStream out;
    out.write (bytes, 4 + 4 + 34);
    const juce::uint8 header[] = { 0x00, 0, 0, 34 };   // not the last block: the encoder's follow
    out.write (header, sizeof (header));
    out << streamInfo (rate, channels, total, bits, blockSize);
    out.write (bytes + 42, flac.getSize() - 42);
    return out.getMemoryBlock();
}

// The stream with frame i's header giving `numberOf (i)`, everything else as it was.
inline juce::MemoryBlock withFramesNumbered (const juce::MemoryBlock& flac, const std::function<juce::uint64 (size_t)>& numberOf)
{
    auto parts = flacPartsOf (flac);
    for (size_t i = 0; i < parts.frames.size(); ++i)
        parts.frames[i] = renumbered (parts.frames[i], numberOf (i));
    return parts.joined();
}

// A run of frames of one kind: `blocks` blocks.
struct FlacRun
{
    int channels, bits, rate, blocks;
};

// Runs encoded apart, each of its own kind, spliced into one stream numbered as one, under the
// first run's STREAMINFO claiming them all: a stream whose frames change kind on the way.
inline juce::MemoryBlock splicedFlac (const std::vector<FlacRun>& runs, int blockSize = 4096)
{
    FlacParts spliced;
    juce::uint64 number = 0, total = 0;

    for (size_t r = 0; r < runs.size(); ++r)
    {
        const auto& run = runs[r];
        const auto frames = run.blocks * blockSize;
        const auto parts = flacPartsOf (encodedFlac (flacTestSignal (run.channels, run.bits, frames, (unsigned) r + 1),
                                                     run.channels, run.bits, run.rate, blockSize));
        if (r == 0)
            spliced.head = parts.head;
        for (const auto& frame : parts.frames)
            spliced.frames.push_back (renumbered (frame, number++));
        total += (juce::uint64) frames;
    }

    spliced.head = withClaim (spliced.head, runs[0].rate, runs[0].channels, total, runs[0].bits, blockSize);
    return spliced.joined();
}

// The stream with `count` bytes from `offset` on turned to other values, as a bad sector or a
// broken copy leaves them.
inline juce::MemoryBlock withDamage (juce::MemoryBlock bytes, size_t offset, size_t count)
{
    auto* data = static_cast<juce::uint8*> (bytes.getData());
    for (size_t i = offset; i < std::min (offset + count, bytes.getSize()); ++i)
        data[i] ^= 0x5a;
    return bytes;
}

// What libFLAC's stream decoder hands over of a stream from its start to its end, in the order
// it hands it over, channel by channel, each frame scaled by its own bit depth: what
// `flac -d -F` writes. Read as a file is, seekable, so that libFLAC rewinds after damage as it
// does there.
inline std::vector<std::vector<float>> flacDecode (const juce::MemoryBlock& flac)
{
    struct Decode
    {
        juce::MemoryInputStream in;
        std::vector<std::vector<float>> channels;

        static Decode& self (void* data) { return *static_cast<Decode*> (data); }

        static FLAC__StreamDecoderReadStatus readFrom (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* n, void* data)
        {
            const auto got = self (data).in.read (buffer, (int) *n);
            *n = (size_t) std::max (0, got);
            return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }

        static FLAC__StreamDecoderSeekStatus seekTo (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
        {
            return self (data).in.setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                     : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        }

        static FLAC__StreamDecoderTellStatus tell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
        {
            *offset = (FLAC__uint64) self (data).in.getPosition();
            return FLAC__STREAM_DECODER_TELL_STATUS_OK;
        }

        static FLAC__StreamDecoderLengthStatus length (const FLAC__StreamDecoder*, FLAC__uint64* bytes, void* data)
        {
            *bytes = (FLAC__uint64) self (data).in.getTotalLength();
            return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
        }

        static FLAC__bool atEnd (const FLAC__StreamDecoder*, void* data) { return self (data).in.isExhausted(); }

        static FLAC__StreamDecoderWriteStatus wrote (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                     const FLAC__int32* const samples[], void* data)
        {
            auto& d = self (data);
            d.channels.resize (std::max (d.channels.size(), (size_t) frame->header.channels));
            for (size_t c = 0; c < frame->header.channels; ++c)
                for (size_t i = 0; i < frame->header.blocksize; ++i)
                    d.channels[c].push_back (std::ldexp ((float) samples[c][i], 1 - (int) frame->header.bits_per_sample));
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        static void failed (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
    } decode { juce::MemoryInputStream (flac, false), {} };

    auto* decoder = FLAC__stream_decoder_new();
    FLAC__stream_decoder_init_stream (decoder, Decode::readFrom, Decode::seekTo, Decode::tell, Decode::length, Decode::atEnd,
                                      Decode::wrote, nullptr, Decode::failed, &decode);
    FLAC__stream_decoder_process_until_end_of_stream (decoder);
    FLAC__stream_decoder_delete (decoder);
    return decode.channels;
}
} // namespace morvtest
