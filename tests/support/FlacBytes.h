#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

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

// An encoded stream whose STREAMINFO (the first block, where encoders put it) now claims
// `totalSamples` at `rate`; its frames stay as they are.
inline juce::MemoryBlock withClaim (juce::MemoryBlock flac, int rate, int channels, juce::uint64 totalSamples)
{
    const auto info = streamInfo (rate, channels, totalSamples);
    flac.copyFrom (info.getData(), 8, info.getSize());
    return flac;
}
} // namespace morvtest
