#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_encoder.h>

#include <vector>

// FLAC bytes written by hand, for tests of what the loader does with headers that promise
// more than a file holds.
namespace morvtest
{
inline juce::MemoryBlock streamInfo (int rate, int channels, juce::uint64 totalSamples)
{
    juce::uint8 info[34] {};
    info[0] = 0x10; info[2] = 0x10;                         // block sizes 4096
    const juce::uint64 packed = ((juce::uint64) rate << 44) | ((juce::uint64) (channels - 1) << 41)
                              | ((juce::uint64) 15 << 36) | (totalSamples & 0xfffffffffULL);   // 16 bits
    for (int i = 0; i < 8; ++i)
        info[10 + i] = (juce::uint8) (packed >> (56 - 8 * i));
    return juce::MemoryBlock (info, sizeof (info));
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

// 16-bit mono at 44.1 kHz in one frame stored verbatim (at most 65,536 samples): the samples'
// bytes stand in the file as they are, big-endian, as an encoder leaves sound it cannot
// compress.
inline juce::MemoryBlock verbatimMonoFlac (const std::vector<juce::int16>& samples)
{
    const auto crc = [] (const juce::MemoryBlock& bytes, int width, unsigned polynomial)
    {
        const auto top = 1u << (width - 1), mask = (1u << width) - 1;
        unsigned value = 0;
        for (size_t i = 0; i < bytes.getSize(); ++i)
        {
            value ^= (unsigned) (juce::uint8) bytes[i] << (width - 8);
            for (int bit = 0; bit < 8; ++bit)
                value = ((value & top) != 0 ? (value << 1) ^ polynomial : value << 1) & mask;
        }
        return value;
    };

    const auto blockSize = samples.size() - 1;
    juce::MemoryOutputStream frame;
    // Fixed block size, the size in 16 bits at the header's end, 44.1 kHz, mono, 16 bits,
    // frame number 0.
    const juce::uint8 header[] = { 0xff, 0xf8, 0x79, 0x08, 0x00, (juce::uint8) (blockSize >> 8), (juce::uint8) blockSize };
    frame.write (header, sizeof (header));
    frame.writeByte ((char) crc (frame.getMemoryBlock(), 8, 0x07));
    frame.writeByte (0x02);   // a verbatim subframe
    for (auto sample : samples)
        frame.writeShortBigEndian (sample);
    frame.writeShortBigEndian ((short) crc (frame.getMemoryBlock(), 16, 0x8005));

    juce::MemoryOutputStream out;
    out.write ("fLaC", 4);
    const juce::uint8 infoHeader[] = { 0x80, 0, 0, 34 };
    out.write (infoHeader, sizeof (infoHeader));
    out << streamInfo (44100, 1, samples.size());
    out << frame.getMemoryBlock();
    return out.getMemoryBlock();
}

// An encoded stream whose STREAMINFO (the first block, where encoders put it) now claims
// `totalSamples` at `rate`; its frames stay as they are.
inline juce::MemoryBlock withClaim (juce::MemoryBlock flac, int rate, int channels, juce::uint64 totalSamples)
{
    const auto info = streamInfo (rate, channels, totalSamples);
    flac.copyFrom (info.getData(), 8, info.getSize());
    return flac;
}
} // namespace morvtest
