#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <lame/lame.h>
#include <mpg123.h>

#include <cmath>
#include <cstring>
#include <vector>

// MP3 bytes written by hand or spliced from LAME's frames, for tests of what the loader makes
// of them, and libmpg123's own decoding of them to compare with.
namespace morvtest
{
// MPEG-1 Layer III at 48 kHz, 128 kbit/s, stereo: 384 bytes and 1152 frames each, silent.
// With `infoFrames` set, a first frame carries a Xing header claiming that many frames.
inline juce::MemoryBlock layerThreeFrames (int numFrames, juce::uint32 infoFrames = 0)
{
    const juce::uint8 header[] = { 0xff, 0xfb, 0x94, 0x00 };
    juce::MemoryOutputStream out;
    for (int f = infoFrames > 0 ? -1 : 0; f < numFrames; ++f)
    {
        juce::uint8 frame[384] {};
        std::memcpy (frame, header, sizeof (header));
        if (f < 0)
        {
            std::memcpy (frame + 36, "Xing", 4);
            frame[43] = 1;                                          // frame count present
            for (int i = 0; i < 4; ++i)
                frame[44 + i] = (juce::uint8) (infoFrames >> (24 - 8 * i));
        }
        out.write (frame, sizeof (frame));
    }
    return out.getMemoryBlock();
}

// Audio frames in one MPEG Layer III frame at `rate`: 1152 in MPEG-1, 576 in MPEG-2 and 2.5.
inline int layerThreeFrameSamples (int rate) { return rate >= 32000 ? 1152 : 576; }

// The bytes of the Layer III frame whose header `h` starts, by its bitrate, rate and padding.
inline size_t layerThreeFrameBytes (const juce::uint8* h)
{
    static const int mpeg1Kbps[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 };
    static const int mpeg2Kbps[] = { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 };
    static const int mpeg1Rates[] = { 44100, 48000, 32000, 0 };
    const auto version = (h[1] >> 3) & 3;                           // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const auto rate = mpeg1Rates[(h[2] >> 2) & 3] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const auto kbps = (version == 3 ? mpeg1Kbps : mpeg2Kbps)[h[2] >> 4];
    if (rate == 0 || kbps == 0)
        return 0;
    return (size_t) ((version == 3 ? 144000 : 72000) * kbps / rate + ((h[2] >> 1) & 1));
}

// One run of a spliced stream: `frames` MPEG frames in `mode` at `rate`.
struct Mp3Run
{
    MPEG_mode mode;
    int rate;
    int frames;
};

// A chirp on the left, another on the right (the mono runs take the left): where a frame
// lands elsewhere, or a channel in the other's place, it shows.
inline float splicedSignal (int channel, double seconds)
{
    const auto f = channel == 0 ? 300.0 + 900.0 * seconds : 1500.0 - 600.0 * seconds;
    return (float) (0.4 * std::sin (juce::MathConstants<double>::twoPi * f * seconds));
}

// The runs encoded by LAME (no Info tag, no ID3 tag), each from where the signal stands after
// the runs before it, and their frames put one after another in one stream. Each run is a
// fresh encoder's first frames, so no frame reaches back into another run's bit reservoir.
inline juce::MemoryBlock lameSplice (const std::vector<Mp3Run>& runs)
{
    juce::MemoryOutputStream out;
    double seconds = 0.0;

    for (const auto& run : runs)
    {
        auto* lame = lame_init();
        const auto channels = run.mode == MONO ? 1 : 2;
        lame_set_num_channels (lame, channels);
        lame_set_in_samplerate (lame, run.rate);
        lame_set_out_samplerate (lame, run.rate);
        lame_set_mode (lame, run.mode);
        lame_set_brate (lame, run.rate >= 32000 ? 128 : 64);
        lame_set_bWriteVbrTag (lame, 0);
        lame_set_write_id3tag_automatic (lame, 0);

        if (lame_init_params (lame) < 0)
        {
            lame_close (lame);
            return {};
        }

        // The encoder's delay and padding make more frames than the samples fill; the first
        // `frames` of them are kept.
        const auto samples = run.frames * layerThreeFrameSamples (run.rate);
        std::vector<float> left ((size_t) samples), right ((size_t) samples);
        for (int i = 0; i < samples; ++i)
        {
            left[(size_t) i] = splicedSignal (0, seconds + i / (double) run.rate);
            right[(size_t) i] = splicedSignal (1, seconds + i / (double) run.rate);
        }

        std::vector<unsigned char> encoded ((size_t) samples * 2 + 16384);
        const auto n = lame_encode_buffer_ieee_float (lame, left.data(), right.data(), samples, encoded.data(), (int) encoded.size());
        const auto m = n < 0 ? -1 : lame_encode_flush (lame, encoded.data() + n, (int) encoded.size() - n);
        lame_close (lame);

        if (m < 0)
            return {};

        size_t kept = 0;
        for (int f = 0; f < run.frames && kept + 4 <= (size_t) (n + m); ++f)
            kept += layerThreeFrameBytes (encoded.data() + kept);

        out.write (encoded.data(), std::min (kept, (size_t) (n + m)));
        seconds += samples / (double) run.rate;
    }

    return out.getMemoryBlock();
}

// The audio frames `runs` hold: every frame decodes to its own samples.
inline int splicedFrames (const std::vector<Mp3Run>& runs)
{
    int frames = 0;
    for (const auto& run : runs)
        frames += run.frames * layerThreeFrameSamples (run.rate);
    return frames;
}

// What libmpg123 decodes of `mp3`, fed to it whole, every frame to `channels` (mixed down or
// doubled as the library does), encoder delay and padding kept, whatever the frames' modes.
inline juce::AudioBuffer<float> mpg123Decode (const juce::MemoryBlock& mp3, int channels)
{
    juce::AudioBuffer<float> decoded (channels, 0);
    if (mpg123_init() != MPG123_OK)
        return decoded;

    int error = MPG123_OK;
    auto* handle = mpg123_new (nullptr, &error);
    if (handle == nullptr)
        return decoded;

    const long* rates = nullptr;
    size_t numRates = 0;
    mpg123_rates (&rates, &numRates);
    mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_param (handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_format_none (handle);
    for (size_t i = 0; i < numRates; ++i)
        mpg123_format (handle, rates[i], channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_FLOAT_32);

    std::vector<float> interleaved;
    if (mpg123_open_feed (handle) == MPG123_OK
        && mpg123_feed (handle, static_cast<const unsigned char*> (mp3.getData()), mp3.getSize()) == MPG123_OK)
    {
        std::vector<float> chunk (8192);
        for (;;)
        {
            size_t bytes = 0;
            const auto result = mpg123_read (handle, chunk.data(), chunk.size() * sizeof (float), &bytes);
            interleaved.insert (interleaved.end(), chunk.begin(), chunk.begin() + (std::ptrdiff_t) (bytes / sizeof (float)));
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
                break;
        }
    }
    mpg123_delete (handle);

    const auto frames = (int) (interleaved.size() / (size_t) channels);
    decoded.setSize (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            decoded.setSample (ch, i, interleaved[(size_t) (i * channels + ch)]);
    return decoded;
}
} // namespace morvtest
