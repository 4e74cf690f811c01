#include "kit/SampleCache.h"
#include "kit/SampleFiles.h"
#include "editor/text/Translation.h"
#include "kit/SampleData.h"
#include "support/FlacBytes.h"
#include "support/LargeFiles.h"
#include "support/OggBytes.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace
{
juce::AudioBuffer<float> makeAudio (int channels, int frames, std::function<float (int, int)> value)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, value (ch, i));
    return audio;
}

bool writeAudio (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& audio,
                 double rate, int bits = 16)
{
    file.deleteFile();
    auto out = file.createOutputStream();
    if (out == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (out.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        return false;

    out.release();   // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 16)
{
    juce::WavAudioFormat wav;
    return writeAudio (file, wav, audio, rate, bits);
}

// A WAV header written by hand, so it can claim whatever a damaged file might.
juce::MemoryBlock wavHeader (int channels, int rate, int bits, juce::uint32 dataBytes, int format = 1)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) std::min<juce::uint64> (0xffffffffu, 36 + (juce::uint64) dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort ((short) format);
    out.writeShort ((short) channels);
    out.writeInt (rate);
    out.writeInt ((int) ((juce::int64) rate * channels * bits / 8));   // hostile rates overflow int
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    return out.getMemoryBlock();
}

// RF64 keeps its sizes in 64 bits, so it can claim far beyond 4 GB.
juce::MemoryBlock rf64Header (int channels, int rate, int bits, juce::uint64 dataBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RF64", 4);
    out.writeInt (-1);
    out.write ("WAVEds64", 8);
    out.writeInt (28);
    out.writeInt64 ((juce::int64) (dataBytes + 80));
    out.writeInt64 ((juce::int64) dataBytes);
    out.writeInt64 (0);
    out.writeInt (0);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (rate);
    out.writeInt ((int) ((juce::int64) rate * channels * bits / 8));   // hostile rates overflow int
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt (-1);
    return out.getMemoryBlock();
}

// A FLAC stream of nothing but its STREAMINFO block: the claimed length costs the
// file nothing, so no file-size check can catch it.
juce::MemoryBlock flacStreamInfoOnly (int rate, int channels, juce::uint64 totalSamples)
{
    return morvtest::flacHeaderOnly (rate, channels, totalSamples);
}

juce::MemoryBlock join (juce::MemoryBlock a, size_t zeroBytes)
{
    juce::MemoryBlock zeros (zeroBytes, true);
    a.append (zeros.getData(), zeros.getSize());
    return a;
}

long peakResidentKb()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
}

TEST (SampleCache, UnchangedFileIsSharedAndRewrittenFileDecodesAgain)
{
    morvtest::TempFolder temp;
    auto file = temp.folder.getChildFile ("kick.wav");
    ASSERT_TRUE (writeWav (file, makeAudio (1, 500, [] (int, int i) { return i % 2 ? 0.5f : -0.5f; }), 44100));

    SampleCache cache;
    juce::String error;
    auto first = cache.load (file, error);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (cache.load (file, error), first);

    ASSERT_TRUE (file.setLastModificationTime (file.getLastModificationTime() + juce::RelativeTime::seconds (5)));
    auto second = cache.load (file, error);
    ASSERT_NE (second, nullptr);
    EXPECT_NE (second, first);
    EXPECT_EQ (cache.load (file, error), second);
    EXPECT_TRUE (error.isEmpty());

    // Held samples survive a purge; one that only the cache holds goes.
    std::weak_ptr<quib::SampleData> old = first;
    cache.purge();
    EXPECT_FALSE (old.expired());
    first.reset();
    cache.purge();
    EXPECT_TRUE (old.expired());
    EXPECT_EQ (cache.load (file, error), second);
}

TEST (SampleCache, EverySpellingOfOneFileSharesOneDecode)
{
    // A kit or state may name one file in any number of ways; decoding it once per way would
    // let a few bytes of text fill the memory.
    morvtest::TempFolder temp;
    const auto library = temp.folder.getChildFile ("Library");
    const auto file = library.getChildFile ("kick.wav");
    ASSERT_TRUE (library.createDirectory());
    ASSERT_TRUE (writeWav (file, makeAudio (2, 3000, [] (int ch, int i) { return (float) ((i + ch) % 50) / 100.0f; }), 44100));

    struct Spelling { const char* what; std::function<juce::String()> make; };
    const Spelling spellings[] = {
        { "through /proc/self/root", [&] { return "/proc/self/root" + file.getFullPathName(); } },
        { "through /proc/self/root twice", [&] { return "/proc/self/root/proc/self/root" + file.getFullPathName(); } },
        { "through a link to it", [&]
          {
              const auto link = temp.folder.getChildFile ("link.wav");
              return file.createSymbolicLink (link, true) ? link.getFullPathName() : juce::String();
          } },
        { "through a linked folder", [&]
          {
              const auto linked = temp.folder.getChildFile ("Linked");
              return library.createSymbolicLink (linked, true) ? linked.getChildFile ("kick.wav").getFullPathName() : juce::String();
          } },
        { "through a hard link", [&]
          {
              const auto hard = temp.folder.getChildFile ("hard.wav");
              return ::link (file.getFullPathName().toRawUTF8(), hard.getFullPathName().toRawUTF8()) == 0 ? hard.getFullPathName()
                                                                                                            : juce::String();
          } },
    };

    // Each way gets a sample that tells its own path (the panels suggest folders by it), all of
    // them the same audio in memory.
    SampleCache cache;
    juce::String error;
    auto first = cache.load (file, error);
    ASSERT_NE (first, nullptr) << error;

    for (const auto& spelling : spellings)
    {
        SCOPED_TRACE (spelling.what);
        const juce::File named (spelling.make());
        ASSERT_TRUE (named.getFullPathName().isNotEmpty());
        const auto sample = cache.load (named, error);
        ASSERT_NE (sample, nullptr) << error;
        EXPECT_EQ (sample->audio.getReadPointer (0), first->audio.getReadPointer (0));
        EXPECT_EQ (sample->audio.getReadPointer (1), first->audio.getReadPointer (1));
        EXPECT_EQ (sample->audio.getNumSamples(), 3000);
        EXPECT_EQ (sample->path, named.getFullPathName());
        EXPECT_EQ (sample->md5, first->md5);
        EXPECT_EQ (cache.load (named, error), sample);
    }
    EXPECT_TRUE (error.isEmpty()) << error;

    // The audio lives as long as any of them: with the first sample purged, the others still
    // play it, and a new way to the file still shares it.
    const auto* audio = first->audio.getReadPointer (0);
    const auto kept = cache.load (juce::File ("/proc/self/root" + file.getFullPathName()), error);
    std::weak_ptr<quib::SampleData> gone = first;
    first.reset();
    cache.purge();
    EXPECT_TRUE (gone.expired());
    EXPECT_EQ (kept->audio.getReadPointer (0), audio);
    EXPECT_NEAR (kept->audio.getSample (1, 10), 0.11f, 1.0e-4f);
    EXPECT_EQ (cache.load (file, error)->audio.getReadPointer (0), audio);

    // Another file is another sample, even with the same size and time.
    const auto other = library.getChildFile ("snare.wav");
    ASSERT_TRUE (writeWav (other, makeAudio (2, 3000, [] (int, int) { return -0.25f; }), 44100));
    ASSERT_EQ (other.getSize(), file.getSize());
    const auto when = file.getLastModificationTime();
    ASSERT_TRUE (file.setLastModificationTime (when) && other.setLastModificationTime (when));
    const auto kick = cache.load (file, error);
    const auto snare = cache.load (other, error);
    ASSERT_NE (kick, nullptr);
    ASSERT_NE (snare, nullptr);
    EXPECT_NE (snare->audio.getReadPointer (0), kick->audio.getReadPointer (0));
    EXPECT_EQ (snare->audio.getSample (0, 100), -0.25f);
}

TEST (SampleCache, DecodedSampleCarriesRatePathAndFileMd5)
{
    morvtest::TempFolder temp;
    // Large enough (over 1 MB) that the hash runs beside the decoding.
    auto file = temp.folder.getChildFile ("loop.wav");
    ASSERT_TRUE (writeWav (file, makeAudio (2, 300000, [] (int ch, int i) { return std::sin ((float) i * 0.01f + (float) ch); }), 48000));

    SampleCache cache;
    juce::String error;
    auto sample = cache.load (file, error);
    ASSERT_NE (sample, nullptr);
    EXPECT_EQ (sample->sampleRate, 48000.0);
    EXPECT_EQ (sample->path, file.getFullPathName());
    EXPECT_EQ (sample->md5, md5OfFile (file));
    EXPECT_EQ (sample->md5.length(), 32);
    EXPECT_EQ (sample->audio.getNumChannels(), 2);
    EXPECT_EQ (sample->audio.getNumSamples(), 300000);
    EXPECT_NEAR (sample->audio.getSample (1, 1234), std::sin (12.34f + 1.0f), 1.0e-4f);
}

// Ogg Vorbis is judged by the frames it decodes to, found by decoding it: encoded at 8 kHz,
// its header then says 1 kHz.
TEST (SampleCache, TenMinutesLoadAndOneFrameMoreIsRefused)
{
    morvtest::TempFolder temp;
    struct Case { int frames; bool loads; const char* extension; };
    for (auto c : { Case { 600000, true, ".wav" }, Case { 600001, false, ".wav" }, Case { 600000, true, ".ogg" },
                    Case { 600001, false, ".ogg" } })
    {
        auto file = temp.folder.getChildFile ("long-" + juce::String (c.frames) + c.extension);
        const auto audio = makeAudio (1, c.frames, [] (int, int) { return 0.25f; });
        if (file.hasFileExtension ("ogg"))
        {
            const auto bytes = morvtest::withRate (morvtest::oggVorbis (audio, 8000.0), 1000);
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        }
        else
        {
            ASSERT_TRUE (writeWav (file, audio, 1000));
        }

        SampleCache cache;
        juce::String error;
        auto sample = cache.load (file, error);
        EXPECT_EQ (sample != nullptr, c.loads) << c.frames;
        if (c.loads)
        {
            EXPECT_EQ (sample->sampleRate, 1000.0);
            EXPECT_EQ (sample->audio.getNumSamples(), c.frames);
            EXPECT_TRUE (error.isEmpty());
        }
        else
        {
            EXPECT_EQ (error, tr ("Länger als 10 Minuten: ") + file.getFileName());
        }
    }
}

TEST (SampleCache, KeepsAtMostTheFirstTwoChannels)
{
    morvtest::TempFolder temp;
    struct Case { int fileChannels; int expected; };
    for (auto c : { Case { 1, 1 }, Case { 2, 2 }, Case { 4, 2 } })
    {
        auto file = temp.folder.getChildFile (juce::String (c.fileChannels) + "ch.wav");
        // Each channel holds its own level, so a mixed-up channel shows.
        ASSERT_TRUE (writeWav (file, makeAudio (c.fileChannels, 64, [] (int ch, int) { return 0.125f * (float) (ch + 1); }), 44100));

        SampleCache cache;
        juce::String error;
        auto sample = cache.load (file, error);
        ASSERT_NE (sample, nullptr) << c.fileChannels;
        ASSERT_EQ (sample->audio.getNumChannels(), c.expected) << c.fileChannels;
        for (int ch = 0; ch < c.expected; ++ch)
            EXPECT_FLOAT_EQ (sample->audio.getSample (ch, 10), 0.125f * (float) (ch + 1)) << c.fileChannels;
    }
}

TEST (SampleCache, EveryBinOfAShortFileCoversOneSample)
{
    morvtest::TempFolder temp;
    auto file = temp.folder.getChildFile ("short.wav");
    auto value = [] (int, int i) { return (float) (i - 50) / 64.0f; };
    ASSERT_TRUE (writeWav (file, makeAudio (1, 100, value), 44100, 32));

    SampleCache cache;
    juce::String error;
    auto sample = cache.load (file, error);
    ASSERT_NE (sample, nullptr);
    ASSERT_EQ (sample->peaks.size(), (size_t) 2048);

    for (int bin = 0; bin < 2048; ++bin)
    {
        const auto v = value (0, 100 * bin / 2048);
        EXPECT_FLOAT_EQ (sample->peaks[(size_t) bin].min, std::min (0.0f, v)) << bin;
        EXPECT_FLOAT_EQ (sample->peaks[(size_t) bin].max, std::max (0.0f, v)) << bin;
    }
}

TEST (SampleCache, BinsSpanBothChannelsAndNeverCrossZero)
{
    morvtest::TempFolder temp;
    auto file = temp.folder.getChildFile ("positive.wav");
    // Left rises, right falls but stays positive: every min is 0, every max the larger of the two.
    ASSERT_TRUE (writeWav (file, makeAudio (2, 4096, [] (int ch, int i)
    {
        return ch == 0 ? 0.1f + 0.8f * (float) i / 4096.0f : 0.9f - 0.8f * (float) i / 4096.0f;
    }), 44100, 32));

    SampleCache cache;
    juce::String error;
    auto sample = cache.load (file, error);
    ASSERT_NE (sample, nullptr);
    ASSERT_EQ (sample->peaks.size(), (size_t) 2048);
    for (int bin = 0; bin < 2048; ++bin)
    {
        const int s = 2 * bin;
        const float expected = std::max ({ sample->audio.getSample (0, s), sample->audio.getSample (0, s + 1),
                                           sample->audio.getSample (1, s), sample->audio.getSample (1, s + 1) });
        EXPECT_EQ (sample->peaks[(size_t) bin].min, 0.0f) << bin;
        EXPECT_FLOAT_EQ (sample->peaks[(size_t) bin].max, expected) << bin;
    }
}

TEST (SampleCache, NonFiniteFloatSamplesBecomeSilence)
{
    morvtest::TempFolder temp;
    auto file = temp.folder.getChildFile ("poisoned.wav");
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity() };
    ASSERT_TRUE (writeWav (file, makeAudio (1, 30, [&] (int, int i) { return i % 10 == 0 ? specials[i / 10] : 0.5f; }), 44100, 32));

    SampleCache cache;
    juce::String error;
    auto sample = cache.load (file, error);
    ASSERT_NE (sample, nullptr);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ (sample->audio.getSample (0, i), i % 10 == 0 ? 0.0f : 0.5f) << i;
    for (auto& peak : sample->peaks)
        EXPECT_TRUE (std::isfinite (peak.min) && std::isfinite (peak.max));
}

TEST (SampleCache, WritableBasicFormatsDecode)
{
    morvtest::TempFolder temp;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    struct Case { juce::AudioFormat* format; const char* name; float tolerance; };
    const auto audio = makeAudio (2, 4000, [] (int ch, int i) { return 0.5f * std::sin ((float) i * 0.05f * (float) (ch + 1)); });

    for (auto c : { Case { &aiff, "a.aiff", 1.0e-4f }, Case { &flac, "a.flac", 1.0e-4f }, Case { &ogg, "a.ogg", 0.1f } })
    {
        auto file = temp.folder.getChildFile (c.name);
        ASSERT_TRUE (writeAudio (file, *c.format, audio, 44100)) << c.name;

        SampleCache cache;
        juce::String error;
        auto sample = cache.load (file, error);
        ASSERT_NE (sample, nullptr) << c.name << " " << error;
        EXPECT_EQ (sample->audio.getNumChannels(), 2) << c.name;
        EXPECT_EQ (sample->sampleRate, 44100.0) << c.name;
        EXPECT_EQ (sample->md5, md5OfFile (file)) << c.name;
        ASSERT_GE (sample->audio.getNumSamples(), 2000) << c.name;
        EXPECT_NEAR (sample->audio.getSample (1, 1000), audio.getSample (1, 1000), c.tolerance) << c.name;
    }
}

TEST (SampleCache, BrokenAndHostileFilesAreRefusedWithTheirError)
{
    morvtest::TempFolder temp;
    juce::MemoryOutputStream validWav;
    {
        auto file = temp.folder.getChildFile ("valid.wav");
        ASSERT_TRUE (writeWav (file, makeAudio (2, 1000, [] (int, int) { return 0.5f; }), 44100));
        juce::FileInputStream in (file);
        validWav.writeFromInputStream (in, -1);
    }
    const juce::MemoryBlock valid = validWav.getMemoryBlock();
    const char* unreadable = "Kein lesbares Audioformat: ";

    struct Case { const char* name; juce::MemoryBlock bytes; const char* error; };
    const Case cases[] = {
        { "empty.wav", {}, unreadable },
        { "text.wav", juce::MemoryBlock ("just some words\n", 16), unreadable },
        { "valid-but-named.txt", valid, unreadable },
        { "cut-in-header.wav", juce::MemoryBlock (valid.getData(), 20), unreadable },
        { "cut-inside-its-first-frame.wav", join (wavHeader (2, 44100, 16, 4000), 3), unreadable },
        { "no-frames.wav", wavHeader (2, 44100, 16, 0), "Leere Datei: " },
        // A gigahertz rate makes a billion frames pass as one second.
        { "gigahertz.wav", join (wavHeader (2, 1000000000, 16, 0xfffffff0u), 400), unreadable },
        { "below-1k.wav", join (wavHeader (1, 999, 16, 200), 200), unreadable },
        { "above-768k.wav", join (wavHeader (1, 768001, 16, 200), 200), unreadable },
        // Holds more than ten minutes, whatever it claims.
        { "holds-eleven-minutes.wav", join (wavHeader (1, 1000, 8, 660000), 660000), "Länger als 10 Minuten: " },
        { "rf64-gigahertz.wav", join (rf64Header (2, 1000000000, 16, juce::uint64 (1) << 40), 400), unreadable },
        // Frames wider than the reader's copy buffer would never advance.
        { "4000-channels.wav", join (wavHeader (4000, 44100, 16, 8000), 8000), unreadable },
        { "12-bit.wav", join (wavHeader (1, 44100, 12, 100), 100), unreadable },
        // Ten minutes of 768 kHz stereo would decode to 3.7 GB from a 42-byte file.
        { "flac-claims-gigabytes.flac", flacStreamInfoOnly (768000, 2, juce::uint64 (768000) * 599), unreadable },
    };

    // Without the bounds, the huge claims would be allocated and zero-filled.
    const auto residentBefore = peakResidentKb();

    for (auto& c : cases)
    {
        auto file = temp.folder.getChildFile (c.name);
        if (c.bytes.isEmpty())
        {
            ASSERT_TRUE (file.create().wasOk());
        }
        else
        {
            ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize())) << c.name;
        }

        SampleCache cache;
        juce::String error;
        EXPECT_TRUE (cache.load (file, error) == nullptr) << c.name;
        EXPECT_EQ (error, tr (c.error) + c.name) << c.name;
    }

    EXPECT_LT (peakResidentKb() - residentBefore, 64 * 1024);
}

namespace
{
// A WAVE_FORMAT_EXTENSIBLE file of 16-bit PCM, `frames` frames in which channel c holds
// (c + 1) / 256 throughout.
juce::MemoryBlock extensibleWav (int channels, juce::uint32 mask, int frames)
{
    juce::MemoryOutputStream out;
    const auto dataBytes = channels * 2 * frames;
    out.write ("RIFF", 4);
    out.writeInt (60 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (40);
    out.writeShort ((short) 0xfffe);
    out.writeShort ((short) channels);
    out.writeInt (44100);
    out.writeInt (44100 * channels * 2);
    out.writeShort ((short) (channels * 2));
    out.writeShort (16);
    out.writeShort (22);
    out.writeShort (16);
    out.writeInt ((int) mask);
    const juce::uint8 pcm[] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
    out.write (pcm, sizeof (pcm));
    out.write ("data", 4);
    out.writeInt (dataBytes);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.writeShort ((short) (128 * (c + 1)));
    return out.getMemoryBlock();
}

juce::MemoryBlock plainWav (int channels, int frames)
{
    auto bytes = wavHeader (channels, 44100, 16, (juce::uint32) (channels * 2 * frames));
    juce::MemoryOutputStream out (bytes, true);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.writeShort ((short) (128 * (c + 1)));
    out.flush();
    return bytes;
}

// A format chunk whose bits per sample (over 64) make the framework's reader divide the byte
// rate by the sample rate: -2^31 by -1.
juce::MemoryBlock trappingDivisionWav()
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (100);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (2);
    out.writeInt (-1);
    out.writeInt (std::numeric_limits<int>::min());
    out.writeShort (4);
    out.writeShort (100);
    out.write ("data", 4);
    out.writeInt (64);
    juce::MemoryBlock zeros (64, true);
    out << zeros;
    return out.getMemoryBlock();
}

// RF64 whose sound length takes the data chunk's end past 2^63.
juce::MemoryBlock rf64PastTheLargestPosition()
{
    auto bytes = rf64Header (2, 44100, 16, 0);
    juce::int64 length = std::numeric_limits<juce::int64>::max() - 16;
    std::memcpy (static_cast<char*> (bytes.getData()) + 28, &length, sizeof (length));   // the ds64 data size
    return join (bytes, 64);
}
}

// Headers the framework's WAV reader misparses with undefined behaviour are refused before it
// reads them (under the sanitizers it would stop the test, and the division traps in any
// build); their well-formed neighbours load.
TEST (SampleCache, WavHeadersTheFrameworkMisparsesAreRefusedAndTheirNeighboursLoad)
{
    morvtest::TempFolder temp;
    const char* unreadable = "Kein lesbares Audioformat: ";
    struct Case { const char* name; juce::MemoryBlock bytes; bool loads; };
    const Case cases[] = {
        // The framework makes channel types from 128 up for the channels the mask leaves
        // unnamed; past 255 there are none.
        { "extensible-200-unnamed.wav", extensibleWav (200, 0, 4), false },
        { "extensible-168-unnamed.wav", extensibleWav (200, 0xffffffffu, 4), false },
        { "extensible-129-unnamed.wav", extensibleWav (147, 0x3ffffu, 4), false },
        { "extensible-128-unnamed.wav", extensibleWav (146, 0x3ffffu, 4), true },
        // It reads the mask as an int and names the bits of its magnitude: -2 names one.
        { "extensible-129-unnamed-by-a-negative-mask.wav", extensibleWav (130, 0xfffffffeu, 4), false },
        { "extensible-128-unnamed-by-a-negative-mask.wav", extensibleWav (129, 0xfffffffeu, 4), true },
        { "extensible-mask-beyond-the-speakers.wav", extensibleWav (4, 0xfffc0003u, 4), true },
        { "extensible-stereo.wav", extensibleWav (2, 3, 4), true },
        { "plain-200-channels.wav", plainWav (200, 4), true },
        { "trapping-division.wav", trappingDivisionWav(), false },
        { "rf64-past-the-largest-position.wav", rf64PastTheLargestPosition(), false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto file = temp.folder.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        SampleCache cache;
        juce::String error;
        auto sample = cache.load (file, error);

        if (! c.loads)
        {
            EXPECT_TRUE (sample == nullptr);
            EXPECT_EQ (error, tr (unreadable) + c.name);
            continue;
        }

        ASSERT_NE (sample, nullptr) << error;
        ASSERT_EQ (sample->audio.getNumChannels(), 2);
        EXPECT_EQ (sample->audio.getNumSamples(), 4);
        EXPECT_EQ (sample->audio.getSample (0, 3), 128.0f / 32768.0f);
        EXPECT_EQ (sample->audio.getSample (1, 3), 256.0f / 32768.0f);
    }
}

TEST (SampleCache, HostileFlacHeaderReallyClaimsItsLength)
{
    // Guards the case above: the reader must accept the header, or the bound is untested.
    morvtest::TempFolder temp;
    auto file = temp.folder.getChildFile ("claim.flac");
    auto bytes = flacStreamInfoOnly (768000, 2, juce::uint64 (768000) * 599);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    std::unique_ptr<juce::AudioFormatReader> reader (sharedFormatManager().createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, juce::int64 (768000) * 599);
    EXPECT_EQ (reader->sampleRate, 768000.0);
}

TEST (SampleCache, MissingFileIsUnreadableAndAcceptedRateEdgesLoad)
{
    morvtest::TempFolder temp;
    SampleCache cache;
    juce::String error;
    auto missing = temp.folder.getChildFile ("missing.wav");
    EXPECT_EQ (cache.load (missing, error), nullptr);
    EXPECT_EQ (error, tr ("Kein lesbares Audioformat: ") + "missing.wav");

    for (int rate : { 1000, 768000 })
    {
        auto file = temp.folder.getChildFile ("rate-" + juce::String (rate) + ".wav");
        ASSERT_TRUE (writeWav (file, makeAudio (1, 100, [] (int, int) { return 0.5f; }), rate));
        auto sample = cache.load (file, error);
        ASSERT_NE (sample, nullptr) << rate;
        EXPECT_EQ (sample->sampleRate, (double) rate);
    }
}

TEST (SampleCache, ConcurrentLoadsOfOneFileShareTheFirstInserted)
{
    morvtest::TempFolder temp;
    auto file = temp.folder.getChildFile ("shared.wav");
    ASSERT_TRUE (writeWav (file, makeAudio (2, 20000, [] (int, int i) { return (float) (i % 100) / 100.0f; }), 44100));

    SampleCache cache;
    std::shared_ptr<quib::SampleData> results[4];
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back ([&] { juce::String e; r = cache.load (file, e); });
    for (auto& t : threads)
        t.join();

    for (auto& r : results)
    {
        ASSERT_NE (r, nullptr);
        EXPECT_EQ (r, results[0]);
    }
}

TEST (SampleCache, AnotherLoadCompletesWhileOneFileIsStillBeingRead)
{
    morvtest::TempFolder temp;
    auto ready = temp.folder.getChildFile ("ready.wav");
    ASSERT_TRUE (writeWav (ready, makeAudio (1, 100, [] (int, int) { return 0.5f; }), 44100));
    // Ten minutes of silence at 192 kHz: reading it takes long, until the loader is told to stop.
    auto slow = temp.folder.getChildFile ("stalled.wav");
    ASSERT_TRUE (morvtest::writeSparseWav (slow, 2, 192000));

    SampleCache cache;
    std::atomic<bool> stop { false };
    juce::String stalledError;
    std::shared_ptr<quib::SampleData> stalledResult;
    std::thread stalled ([&] { stalledResult = cache.load (slow, stalledError, [&] { return stop.load(); }); });
    ASSERT_TRUE (morvtest::waitUntilOpen (slow));

    juce::String error;
    EXPECT_NE (cache.load (ready, error), nullptr);
    EXPECT_TRUE (morvtest::isOpenInThisProcess (slow)) << "the long load had already finished";

    // Told to stop, the long load ends at once with nothing, and nothing to report.
    stop = true;
    stalled.join();
    EXPECT_EQ (stalledResult, nullptr);
    EXPECT_EQ (stalledError, "");
    EXPECT_FALSE (morvtest::isOpenInThisProcess (slow));
}

// A file whose header claims more than it holds (cut short by an interrupted recording or
// copy, or left with placeholder sizes by a program that wrote it to a pipe) loads the whole
// frames it holds: not what it claims, not silence for the rest, and nothing is reserved for
// the claim. A frame cut in two is not one of them.
TEST (SampleCache, AFileClaimingMoreThanItHoldsLoadsTheWholeFramesItHolds)
{
    morvtest::TempFolder temp;

    // 16-bit stereo frames, sample k of them (both channels counted) holding k * 8.
    const auto stereoFrames = [] (juce::MemoryBlock header, int frames, int strayBytes = 0)
    {
        juce::MemoryOutputStream out;
        out.write (header.getData(), header.getSize());
        for (int k = 0; k < 2 * frames; ++k)
            out.writeShort ((short) (k * 8));
        out.writeRepeatedByte (1, (size_t) strayBytes);
        return out.getMemoryBlock();
    };

    struct Case { const char* name; juce::MemoryBlock bytes; int frames; };
    const Case cases[] = {
        { "cut-in-data.wav", stereoFrames (wavHeader (2, 44100, 16, 4000), 494, 2), 494 },
        // Claims 25 million frames (520 s).
        { "claims-more-than-it-holds.wav", stereoFrames (wavHeader (2, 48000, 16, 100000000), 100), 100 },
        { "claims-hours.wav", stereoFrames (wavHeader (2, 48000, 16, 0x7ffffff0u), 100, 3), 100 },
        { "left-at-the-placeholder.wav", stereoFrames (wavHeader (2, 48000, 16, 0xffffffffu), 100), 100 },
        { "rf64-claims-terabyte.wav", stereoFrames (rf64Header (2, 768000, 16, juce::uint64 (1) << 40), 100), 100 },
    };

    const auto residentBefore = peakResidentKb();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.folder.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        SampleCache cache;
        juce::String error;
        const auto sample = cache.load (file, error);
        ASSERT_NE (sample, nullptr) << error;
        ASSERT_EQ (sample->audio.getNumChannels(), 2);
        ASSERT_EQ (sample->audio.getNumSamples(), c.frames);
        for (int i = 0; i < c.frames; ++i)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (sample->audio.getSample (ch, i), (float) ((2 * i + ch) * 8) / 32768.0f) << "frame " << i;
    }

    EXPECT_LT (peakResidentKb() - residentBefore, 64 * 1024);
}

namespace
{
// What a load must give, worked out the plain way: the whole file read at once by the
// framework's reader, then every bin scanned sample by sample.
struct WholeFileDecode
{
    // `framesThere`: where the file holds fewer whole frames than its header claims.
    explicit WholeFileDecode (const juce::File& file, juce::int64 framesThere = -1)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (sharedFormatManager().createReaderFor (file));
        if (reader == nullptr)
            return;

        const auto frames = (int) (framesThere >= 0 ? std::min (framesThere, reader->lengthInSamples) : reader->lengthInSamples);
        audio.setSize (juce::jmin (2, (int) reader->numChannels), frames);
        audio.clear();
        reader->read (&audio, 0, frames, 0, true, true);

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < frames; ++i)
                if (! std::isfinite (audio.getSample (ch, i)))
                    audio.setSample (ch, i, 0.0f);

        const auto n = (juce::int64) frames;
        const auto bins = (juce::int64) quib::SampleData::numPeakBins;
        for (juce::int64 bin = 0; bin < bins; ++bin)
        {
            const auto start = n * bin / bins;
            const auto end = std::min (n, std::max (start + 1, n * (bin + 1) / bins));
            quib::SampleData::Peak peak;
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                for (auto i = start; i < end; ++i)
                {
                    peak.min = std::min (peak.min, audio.getSample (ch, (int) i));
                    peak.max = std::max (peak.max, audio.getSample (ch, (int) i));
                }
            peaks.push_back (peak);
        }

        md5 = juce::MD5 (file).toHexString();
    }

    // Bit for bit: the audio, every peak, the digest.
    void expectSameAs (const quib::SampleData& sample, const juce::String& name) const
    {
        ASSERT_EQ (sample.audio.getNumChannels(), audio.getNumChannels()) << name;
        ASSERT_EQ (sample.audio.getNumSamples(), audio.getNumSamples()) << name;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            EXPECT_EQ (std::memcmp (sample.audio.getReadPointer (ch), audio.getReadPointer (ch),
                                    sizeof (float) * (size_t) audio.getNumSamples()), 0) << name << " channel " << ch;

        ASSERT_EQ (sample.peaks.size(), peaks.size()) << name;
        int wrongBins = 0;
        for (size_t bin = 0; bin < peaks.size(); ++bin)
            wrongBins += sample.peaks[bin].min != peaks[bin].min || sample.peaks[bin].max != peaks[bin].max;
        EXPECT_EQ (wrongBins, 0) << name;

        EXPECT_EQ (sample.md5, md5) << name;
    }

    juce::AudioBuffer<float> audio;
    std::vector<quib::SampleData::Peak> peaks;
    juce::String md5;
};

// Noise of full scale, different in every channel, so a sample in the wrong place shows.
juce::AudioBuffer<float> noise (int channels, int frames, juce::uint32 seed)
{
    juce::AudioBuffer<float> audio (channels, frames);
    auto state = seed;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
        {
            state = state * 1664525u + 1013904223u;
            audio.setSample (ch, i, (float) (state >> 8) / (float) (1 << 23) - 1.0f);
        }
    return audio;
}

// A fresh cache's load of the file, held against the framework's whole-file read of its
// `frames`.
void expectLoadIsWholeFileDecode (const juce::File& file, int frames, const juce::String& name)
{
    const WholeFileDecode expected (file, frames);
    ASSERT_EQ (expected.audio.getNumSamples(), frames) << name;

    SampleCache cache;
    juce::String error;
    auto sample = cache.load (file, error);
    ASSERT_NE (sample, nullptr) << name << " " << error;
    expected.expectSameAs (*sample, name);
}

// Readers are asked for a quarter of a million frames at a time.
constexpr int piece = 1 << 18;
}

// Files above a megabyte are hashed beside the decoding and their buffer is faulted in from
// both ends; frame counts around the pieces the file is read in catch a bin or a value lost
// where two pieces meet.
TEST (SampleCache, LoadGivesWhatAWholeFileDecodeGives)
{
    morvtest::TempFolder temp;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        int channels, bits, frames;
        juce::AudioFormat* format = nullptr;   // WAV when none
        int cutBytes = 0;                      // taken off the end: the header claims more
        bool nonFinite = false;                // NaN and infinities where pieces meet
        int wholeFramesLeft = 0;               // after the cut
    };
    const Case cases[] = {
        { "one-frame.wav", 1, 16, 1 },
        { "three-frames-8-bit.wav", 2, 8, 3 },
        { "mono-24-bit-one-past-a-piece.wav", 1, 24, piece + 1 },
        { "stereo-16-bit.wav", 2, 16, 1600000 },
        { "stereo-24-bit-odd.wav", 2, 24, 3 * piece + 77 },
        { "three-channels.wav", 3, 16, 600001 },
        { "float-with-non-finite.wav", 2, 32, 2 * piece + 5, nullptr, 0, true },
        { "stereo-cut-short.wav", 2, 16, 700000, nullptr, 40, false, 700000 - 10 },
        // Its pad byte, two frames and a third of one.
        { "mono-24-bit-cut-mid-frame.wav", 1, 24, piece + 3, nullptr, 8, false, piece },
        { "stereo.flac", 2, 16, 600000, &flac },
        // Decoded in blocks first, then moved into the sample piece by piece.
        { "stereo-one-past-a-piece.ogg", 2, 16, piece + 1, &ogg },
        { "three-channels.ogg", 3, 16, 70001, &ogg },
    };

    for (auto& c : cases)
    {
        auto file = temp.folder.getChildFile (c.name);
        auto audio = noise (c.channels, c.frames, (juce::uint32) c.frames);
        if (c.nonFinite)
            for (int i : { piece - 1, piece, 2 * piece, c.frames - 1 })
                audio.setSample (i % c.channels, i, i % 2 == 0 ? nan : -inf);

        juce::WavAudioFormat wav;
        ASSERT_TRUE (writeAudio (file, c.format != nullptr ? *c.format : wav, audio, 44100, c.bits)) << c.name;
        if (c.cutBytes > 0)
        {
            ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) (file.getSize() - c.cutBytes)), 0);
        }

        expectLoadIsWholeFileDecode (file, c.cutBytes > 0 ? c.wholeFramesLeft : c.frames, c.name);
    }
}

namespace
{
// A WAV file of random bytes, so every bit pattern of every sample size turns up, with an
// odd-sized chunk (and its pad byte) between the format and the data.
juce::MemoryBlock randomWav (int channels, int bits, int format, int frames, int junkBytes, int bitsField = 0)
{
    const auto frameBytes = channels * bits / 8;
    const auto dataBytes = (juce::uint32) (frames * frameBytes);
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (0);   // the size, once known
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort ((short) format);
    out.writeShort ((short) channels);
    out.writeInt (44100);
    out.writeInt (44100 * frameBytes);
    out.writeShort ((short) frameBytes);
    out.writeShort ((short) (bitsField != 0 ? bitsField : bits));
    if (junkBytes > 0)
    {
        out.write ("junk", 4);
        out.writeInt (junkBytes);
        out.writeRepeatedByte (0x55, (size_t) junkBytes + (size_t) (junkBytes & 1));
    }
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    auto state = (juce::uint32) frames * 2654435761u;
    for (juce::uint32 i = 0; i < dataBytes; ++i)
        out.writeByte ((char) ((state = state * 1664525u + 1013904223u) >> 24));
    auto bytes = out.getMemoryBlock();
    const auto riffSize = juce::ByteOrder::swapIfBigEndian ((juce::uint32) bytes.getSize() - 8);
    bytes.copyFrom (&riffSize, 4, 4);
    return bytes;
}
}

// The layouts the loader reads straight from the file, against the framework's reader of
// the same bytes.
TEST (SampleCache, PlainWavLayoutsLoadAsTheFrameworkReadsThem)
{
    morvtest::TempFolder temp;

    struct Case { const char* name; int channels, bits, format, frames, junkBytes, bitsField = 0; };
    const Case cases[] = {
        { "8-bit-mono.wav", 1, 8, 1, piece + 9, 0 },
        { "16-bit-stereo-after-odd-chunk.wav", 2, 16, 1, 2 * piece + 3, 7 },
        { "16-bit-mono.wav", 1, 16, 1, 100001, 1 },
        { "24-bit-stereo.wav", 2, 24, 1, piece - 1, 12 },
        { "32-bit-integer-stereo.wav", 2, 32, 1, 70001, 3 },
        { "float-stereo.wav", 2, 32, 3, 50001, 0 },
        { "16-bit-five-channels.wav", 5, 16, 1, 30001, 5 },
        { "24-bit-four-channels.wav", 4, 24, 1, 30001, 0 },
        { "frame-size-from-byte-rate.wav", 2, 16, 1, 30001, 0, 100 },
        { "two-frames.wav", 2, 16, 1, 2, 0 },
    };

    for (auto& c : cases)
    {
        auto file = temp.folder.getChildFile (c.name);
        const auto bytes = randomWav (c.channels, c.bits, c.format, c.frames, c.junkBytes, c.bitsField);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize())) << c.name;
        expectLoadIsWholeFileDecode (file, c.frames, c.name);
    }
}

// Whenever the stop request first says yes, the load ends empty and keeps nothing, and the
// next load of the file is whole. Ogg Vorbis is decoded whole before its sample is allocated.
TEST (SampleCache, StopMidFileLeavesNothingBehind)
{
    morvtest::TempFolder temp;
    juce::OggVorbisAudioFormat ogg;
    const auto wav = temp.folder.getChildFile ("long.wav"), vorbis = temp.folder.getChildFile ("long.ogg");
    ASSERT_TRUE (writeWav (wav, noise (2, 2000000, 7), 48000));
    ASSERT_TRUE (writeAudio (vorbis, ogg, noise (2, 300000, 7), 48000));

    for (const auto& file : { wav, vorbis })
    {
        SCOPED_TRACE (file.getFileName());
        const WholeFileDecode expected (file);

        SampleCache cache;
        for (int yesFrom : { 1, 2, 3, 5, 9, 17, 33, 100000 })
        {
            // The decoder and the hash thread both ask.
            std::atomic<int> asked { 0 };
            juce::String error;
            auto sample = cache.load (file, error, [&] { return ++asked >= yesFrom; });

            EXPECT_EQ (sample == nullptr, asked >= yesFrom) << yesFrom;
            EXPECT_TRUE (error.isEmpty()) << yesFrom;
            if (sample != nullptr)
            {
                expected.expectSameAs (*sample, "load asked " + juce::String (asked.load()) + " times");
                sample.reset();
                cache.purge();
            }
        }

        juce::String error;
        auto sample = cache.load (file, error);
        ASSERT_NE (sample, nullptr);
        expected.expectSameAs (*sample, "after the stops");
    }
}

// The hash starts before the file is judged; a refused file must end it, not leave it to
// read gigabytes.
TEST (SampleCache, RefusedLargeFileIsNotReadToItsEnd)
{
    morvtest::TempFolder temp;
    auto file = temp.folder.getChildFile ("twelve-bit.wav");
    ASSERT_TRUE (morvtest::writeSparseFile (file, juce::int64 (1) << 30, wavHeader (2, 44100, 12, 44100 * 60 * 3)));

    auto bytesReadSoFar = []
    {
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/self/io").loadFileAsString());
        for (auto& line : lines)
            if (line.startsWith ("rchar:"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        return juce::int64 (-1);
    };

    const auto before = bytesReadSoFar();
    SampleCache cache;
    juce::String error;
    EXPECT_EQ (cache.load (file, error), nullptr);
    EXPECT_EQ (error, tr ("Kein lesbares Audioformat: ") + file.getFileName());
    EXPECT_LT (bytesReadSoFar() - before, juce::int64 (64) << 20);
}
