#include "kit/SampleCache.h"
#include "kit/SampleFiles.h"
#include "kit/HostText.h"
#include "kit/Mp3AudioFormat.h"
#include "kit/SampleLimits.h"
#include "kit/VorbisFrames.h"
#include "editor/text/Translation.h"
#include "support/BytesRead.h"
#include "support/FlacBytes.h"
#include "support/Mp3Bytes.h"
#include "support/OggBytes.h"
#include "support/ProcessorTestAccess.h"
#include "support/ResidentMemory.h"
#include "support/ResourceLimits.h"
#include "support/SanitizerBuild.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <utility>

// Compressed files from anywhere: headers that claim more audio than the file holds, headers
// that change while the file decodes, and MP3 frames crafted against decoders. The loader
// refuses them, or loads what is really there without trusting the claim.

namespace
{
using morvtest::streamInfo;
using morvtest::flacHeaderOnly;

const char* const unreadable = "Kein lesbares Audioformat: ";

// 44.1 kHz stereo FLAC frames under three STREAMINFO blocks: one that describes them, one that
// claims fewer bytes than its fields (where `shortBlock`), and a last one of `rate`, `channels` and
// `totalSamples`.
juce::MemoryBlock flacUnderThreeStreamInfos (const morvtest::FlacParts& stereo, bool shortBlock, int rate, int channels,
                                             juce::uint64 totalSamples)
{
    juce::MemoryOutputStream out;
    out.write ("fLaC", 4);
    const juce::uint8 first[] = { 0x00, 0, 0, 34 }, claimsNoBytes[] = { 0x00, 0, 0, 0 }, last[] = { 0x80, 0, 0, 34 };
    out.write (first, 4);
    out << streamInfo (44100, 2, 20000);
    if (shortBlock)
    {
        out.write (claimsNoBytes, 4);
        out << streamInfo (44100, 2, 20000);
    }
    out.write (last, 4);
    out << streamInfo (rate, channels, totalSamples);
    for (const auto& frame : stereo.frames)
        out << frame;
    return out.getMemoryBlock();
}

juce::AudioBuffer<float> sine (int channels, int frames, float cyclesPerSample)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, 0.5f * std::sin (juce::MathConstants<float>::twoPi * cyclesPerSample * (float) i));
    return audio;
}

// The same stream with the granule positions of its pages after the first that ends a packet
// raised by `frames`: the reader reports that much more length, which decoding never reaches.
juce::MemoryBlock withLaterGranulesRaisedBy (juce::MemoryBlock ogg, juce::int64 frames)
{
    bool firstAudioPage = true;
    return morvtest::withPagesEdited (std::move (ogg), [&] (juce::uint8* header)
    {
        juce::int64 granule = 0;
        for (size_t i = 8; i-- > 0;)
            granule = (granule << 8) | header[6 + i];

        if (granule <= 0 || std::exchange (firstAudioPage, false))
            return false;

        granule += frames;
        for (size_t i = 0; i < 8; ++i)
            header[6 + i] = (juce::uint8) (granule >> (8 * i));
        return true;
    });
}

using morvtest::withSerial;

// Two streams chained as `cat a.ogg b.ogg` chains them, the second at `secondQuality` under
// `secondSerial`.
juce::MemoryBlock chainedOgg (const juce::AudioBuffer<float>& first, double firstRate,
                              const juce::AudioBuffer<float>& second, double secondRate,
                              int secondQuality = 0, juce::uint32 secondSerial = 0x5678)
{
    return morvtest::chainOf ({ withSerial (morvtest::oggVorbis (first, firstRate), 0x1234),
                                withSerial (morvtest::oggVorbis (second, secondRate, secondQuality), secondSerial) });
}

// Ogg Vorbis inside a WAV file, which the framework's WAV reader hands to its Ogg reader.
juce::MemoryBlock inWav (const juce::MemoryBlock& ogg)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (ogg.getSize() + 28));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (0x674f);   // Ogg Vorbis, mode 1
    out.writeShort (2);
    out.writeInt (8000);
    out.writeInt (16000);
    out.writeShort (4);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) ogg.getSize());
    out << ogg;
    return out.getMemoryBlock();
}

class BitWriter
{
public:
    void write (juce::uint32 value, int bits)
    {
        for (int b = bits - 1; b >= 0; --b)
        {
            if (used % 8 == 0)
                bytes.push_back (0);
            if ((value >> b) & 1u)
                bytes.back() |= (juce::uint8) (0x80u >> (used % 8));
            ++used;
        }
    }

    std::vector<juce::uint8> bytes;

private:
    size_t used = 0;
};

// MPEG-1 Layer I at 48 kHz and 384 kbit/s: 384 bytes and 384 frames each. Only subband 0 of
// the first channel carries a signal, so a second channel decodes to exact silence.
juce::MemoryBlock layerOneFrames (int channels, int numFrames)
{
    juce::MemoryOutputStream out;
    for (int f = 0; f < numFrames; ++f)
    {
        BitWriter frame;
        frame.write (0xffff, 16);                                   // sync, MPEG-1, Layer I, no CRC
        frame.write (0xc4, 8);                                      // 384 kbit/s, 48 kHz
        frame.write (channels == 1 ? 0xc0 : 0x00, 8);               // mono or stereo
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < channels; ++ch)
                frame.write (sb == 0 && ch == 0 ? 3 : 0, 4);        // 4-bit samples
        frame.write (8, 6);                                         // scale factor
        for (int s = 0; s < 12; ++s)
            frame.write (s % 2 == 0 ? 15 : 0, 4);
        frame.bytes.resize (384);
        out.write (frame.bytes.data(), frame.bytes.size());
    }
    return out.getMemoryBlock();
}

// A seed of the audio-header fuzzer: its first byte only picks the extension.
juce::MemoryBlock fuzzSeed (const char* name)
{
    juce::MemoryBlock seed;
    juce::File (MORV_FUZZ_CORPUS_DIR).getChildFile ("SampleHeaderFuzz").getChildFile (name).loadFileAsData (seed);
    return seed.getSize() > 0 ? juce::MemoryBlock (static_cast<const char*> (seed.getData()) + 1, seed.getSize() - 1)
                              : juce::MemoryBlock();
}

long residentKb()
{
    long pages = 0, resident = 0;
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (statm);
    }
    return resident * (::sysconf (_SC_PAGESIZE) / 1024);
}

long peakResidentKb()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

float peakOf (const juce::AudioBuffer<float>& audio, int channel, int start, int frames)
{
    return audio.getMagnitude (channel, start, std::min (frames, audio.getNumSamples() - start));
}

std::shared_ptr<quib::SampleData> loadBytes (const juce::File& folder, const char* name, const juce::MemoryBlock& bytes,
                                             juce::String& error)
{
    auto file = folder.getChildFile (name);
    if (! file.replaceWithData (bytes.getData(), bytes.getSize()))
        return {};
    SampleCache cache;
    return cache.load (file, error);
}
}

TEST (SampleDecoding, CompressedFilesCostTheMemoryOfWhatTheyHoldNotOfWhatTheyClaim)
{
    morvtest::TempFolder temp;
    const auto twoSeconds = morvtest::oggVorbis (sine (2, 96000, 0.01f), 48000);
    ASSERT_GT (twoSeconds.getSize(), 1000u);

    // Ten seconds of digital silence pack into a few hundred bytes, and are all really there.
    juce::MemoryBlock silentFlac;
    {
        juce::FlacAudioFormat flac;
        juce::AudioBuffer<float> silence (2, 480000);
        silence.clear();
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::MemoryOutputStream (silentFlac, false),
                                                                               48000, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples());
    }

    // Each claims at least `claim` frames and decodes to between `minFrames` and `maxFrames`;
    // one that decodes to nothing is refused.
    struct Case { const char* name; juce::MemoryBlock bytes; juce::int64 claim; int minFrames, maxFrames; };
    const Case cases[] = {
        // 42 bytes claiming ten minutes of 384 kHz stereo: 1.8 GB of nothing.
        { "header-only.flac", flacHeaderOnly (384000, 2, juce::uint64 (384000) * 599), 384000 * 599, 0, 0 },
        { "padding-only.flac", flacHeaderOnly (96000, 2, juce::uint64 (96000) * 599, 16384), 96000 * 599, 0, 0 },
        { "ten-seconds-of-silence.flac", silentFlac, 480000, 480000, 480000 },
        { "two-seconds-claim-ten-minutes.ogg", withLaterGranulesRaisedBy (twoSeconds, 48000 * 590), 48000 * 590, 96000, 98048 },
        { "two-seconds-claim-five-minutes.ogg", withLaterGranulesRaisedBy (twoSeconds, 48000 * 300), 48000 * 300, 96000, 98048 },
        // Its Xing header claims 24000 frames of 1152.
        { "eight-frames-claim-ten-minutes.mp3", morvtest::layerThreeFrames (8, 24000), 8 * 1152, 8 * 1152, 8 * 1152 },
    };

    for (auto& c : cases)
    {
        // The claims are real: the readers report them.
        auto file = temp.folder.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        std::unique_ptr<juce::AudioFormatReader> reader (sharedFormatManager().createReaderFor (file));
        ASSERT_NE (reader, nullptr) << c.name;
        EXPECT_GE (reader->lengthInSamples, c.claim) << c.name;
    }

    const auto peakBefore = peakResidentKb();

    for (auto& c : cases)
    {
        const auto residentBefore = residentKb();
        juce::String error;
        auto sample = loadBytes (temp.folder, c.name, c.bytes, error);

        if (c.maxFrames == 0)
        {
            EXPECT_TRUE (sample == nullptr) << c.name << " loaded " << sample->audio.getNumSamples() << " frames";
            EXPECT_EQ (error, tr (unreadable) + c.name) << c.name;
            continue;
        }

        ASSERT_NE (sample, nullptr) << c.name << " " << error;
        EXPECT_GE (sample->audio.getNumSamples(), c.minFrames) << c.name;
        EXPECT_LE (sample->audio.getNumSamples(), c.maxFrames) << c.name;
        EXPECT_LT (residentKb() - residentBefore, 64 * 1024) << c.name;

        if (juce::String (c.name).endsWith (".ogg"))
        {
            EXPECT_GT (peakOf (sample->audio, 1, 0, 4000), 0.3f) << c.name;   // the sound itself is all there
        }
    }

    EXPECT_LT (peakResidentKb() - peakBefore, 64 * 1024);
}

// A stop request ends an Ogg Vorbis load within a few milliseconds' work (here, well before a
// quarter of the stream), where the stream is counted without keeping anything and where it is
// decoded into its sample; the load ends with nothing and no error.
TEST (SampleDecoding, OggDecodeEndsSoonAfterAStopRequest)
{
    morvtest::TempFolder temp;
    const auto bytes = morvtest::oggVorbis (sine (2, 480000, 0.01f), 48000);
    const auto file = temp.folder.getChildFile ("ten-seconds.ogg");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    ASSERT_EQ (VorbisFrames (file).skip (480001), 480000);

    for (int yesFrom : { 1, 3 })
    {
        int asked = 0;
        EXPECT_LT (VorbisFrames (file).skip (480001, [&] { return ++asked >= yesFrom; }), 120000) << yesFrom;
    }

    // Its claim taken, and a claim of nothing, which is counted first.
    const auto claimingNothing = temp.folder.getChildFile ("claiming-nothing.ogg");
    const auto zero = morvtest::withLastGranule (bytes, 0);
    ASSERT_TRUE (claimingNothing.replaceWithData (zero.getData(), zero.getSize()));

    for (const auto& [f, decoded] : { std::pair { file, morvtest::vorbisFileDecode (bytes).size() },
                                      std::pair { claimingNothing, morvtest::vorbisFileDecode (zero).size() } })
    {
        for (int yesFrom : { 1, 2, 3 })
        {
            SampleCache cache;
            juce::String error;
            int asked = 0;
            EXPECT_EQ (cache.load (f, error, [&] { return ++asked >= yesFrom; }), nullptr) << f.getFileName() << " " << yesFrom;
            EXPECT_EQ (error, "");
        }

        SampleCache cache;
        juce::String error;
        const auto whole = cache.load (f, error);
        ASSERT_NE (whole, nullptr) << error;
        EXPECT_EQ (whole->audio.getNumSamples(), (int) decoded);
    }
}

// The walk over an Ogg file's pages, which the loader takes before it decodes, reads no further
// once a stop is asked for: here a short stream followed by 64 MB that hold no page.
TEST (SampleDecoding, OggPageWalkReadsNoFurtherOnceStopped)
{
    morvtest::TempFolder temp;
    const auto file = temp.folder.getChildFile ("short-then-64-MB.ogg");
    {
        const auto bytes = morvtest::oggVorbis (sine (2, 4800, 0.01f), 48000);
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out.write (bytes.getData(), bytes.getSize());
        out.writeRepeatedByte (0x55, (size_t) 64 << 20);
    }

    struct Case { const char* name; std::function<bool()> stop; juce::int64 leastRead, mostRead; };
    const Case cases[] = {
        { "asked to stop", [] { return true; }, 0, juce::int64 (4) << 20 },
        { "never asked", {}, juce::int64 (64) << 20, std::numeric_limits<juce::int64>::max() },
    };

    for (const auto& c : cases)
    {
        const auto before = morvtest::bytesReadSoFar();
        if (before < 0)
            GTEST_SKIP() << "the system does not tell what a process read";
        VorbisPages::of (file, c.stop);
        const auto read = morvtest::bytesReadSoFar() - before;
        EXPECT_GE (read, c.leastRead) << c.name;
        EXPECT_LE (read, c.mostRead) << c.name;
    }
}

// An Ogg Vorbis stream is as long as it decodes, whatever its granule positions claim; one that
// decodes to more than a sample may hold is counted and refused without its sound ever being
// kept. Here stereo at 768 kHz a few blocks past the decoded-bytes bound (349.5 s), claiming its true
// length, and the same claiming a thousand frames.
TEST (SampleDecoding, OggTooLargeToKeepIsCountedAndRefusedWithoutKeepingItsSound)
{
    morvtest::TempFolder temp;
    const auto most = quib::maxDecodedBytes / (2 * (juce::int64) sizeof (float));
    const auto tooLarge = morvtest::withRate (morvtest::longSilence (2, most + 4096), 768000);

    for (const auto& [name, bytes] : { std::pair { "claiming-its-length.ogg", tooLarge },
                                       std::pair { "claiming-a-thousand-frames.ogg", morvtest::withLastGranule (tooLarge, 1000) } })
    {
        SCOPED_TRACE (name);
        const auto file = temp.folder.getChildFile (name);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        std::shared_ptr<quib::SampleData> sample;
        juce::String error;
        const auto growthKb = morvtest::peakGrowthKb ([&] { sample = SampleCache().load (file, error); });
        EXPECT_EQ (sample, nullptr);
        EXPECT_EQ (error, tr (unreadable) + name);

        if (morvtest::memoryIsOurs())
        {
            EXPECT_LT (growthKb, 64 * 1024);
        }
    }
}

// What an Ogg Vorbis header says (a rate no sample may have) refuses the stream before a frame
// of it is decoded, in the loader and in the import of host regions alike.
TEST (SampleDecoding, OggRefusedForItsHeaderIsNeverDecoded)
{
    morvtest::TempFolder temp;
    const auto file = temp.folder.getChildFile ("five-hundred-hertz.ogg");
    const auto bytes = morvtest::withRate (morvtest::longSilence (2, 20000000), 500);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    int asked = 0;
    juce::String error;
    EXPECT_EQ (SampleCache().load (file, error, [&] { ++asked; return false; }), nullptr);
    EXPECT_EQ (error, tr (unreadable) + file.getFileName());
    EXPECT_EQ (asked, 0) << "decoding asks whether to stop";

    quib::DawRegion region;
    region.file = file.getFullPathName();
    for (auto [start, end] : { std::pair<juce::int64, juce::int64> { 0, 1000 }, { 1000, -1 } })
    {
        juce::String cutError;
        EXPECT_EQ (writeRegionAsWav (region, start, end, temp.folder.getChildFile ("cuts"), cutError), "");
        EXPECT_EQ (cutError, tr ("Nicht lesbar: ") + file.getFileName());
    }
}

// A FLAC frame lost to damage in the middle is silence of its own length, as libFLAC hands it
// over, so every later frame plays where the file puts it and the sample is as long as the
// undamaged one, in both channels. A first frame lost leaves no silence: the sample starts with
// the first frame libFLAC decodes, one block shorter.
TEST (SampleDecoding, FlacFramesLostToDamageLeaveSilenceWhereTheyWereInTheMiddleOnly)
{
    morvtest::TempFolder temp;
    constexpr int blockSize = 4096, frames = 30 * blockSize + 500;
    const auto signal = morvtest::flacTestSignal (2, 16, frames);
    const auto bytes = morvtest::encodedFlac (signal, 2, 16, 48000, blockSize);
    const auto firstFrame = morvtest::flacPartsOf (bytes).head.getSize();

    struct Case { const char* name; size_t offset, count; int blocksLostFirst; };
    const Case cases[] = {
        { "200-bytes-in-the-middle.flac", bytes.getSize() / 2, 200, 0 },
        { "one-byte-two-thirds-in.flac", bytes.getSize() * 2 / 3, 1, 0 },
        { "first-frame-header.flac", firstFrame + 1, 3, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String error;
        const auto sample = loadBytes (temp.folder, c.name, morvtest::withDamage (bytes, c.offset, c.count), error);
        ASSERT_NE (sample, nullptr) << error;
        ASSERT_EQ (sample->audio.getNumChannels(), 2);
        const auto shift = c.blocksLostFirst * blockSize;
        ASSERT_EQ (sample->audio.getNumSamples(), frames - shift);

        // Where the sample differs from the sound encoded from the first frame it holds on.
        int first = frames, last = -1;
        for (int i = 0; i < frames - shift; ++i)
            for (int ch = 0; ch < 2; ++ch)
                if (sample->audio.getSample (ch, i) != (float) signal[(size_t) (2 * (i + shift) + ch)] / 32768.0f)
                {
                    first = std::min (first, i);
                    last = i;
                }

        if (shift > 0)
        {
            EXPECT_EQ (last, -1) << "the sample differs from frame " << first << " on";
            continue;
        }

        // One run of whole blocks, silent.
        ASSERT_GE (last, first) << "the damage changed nothing";
        const auto runStart = first / blockSize * blockSize, runEnd = (last / blockSize + 1) * blockSize;
        EXPECT_LE (runEnd - runStart, 3 * blockSize);
        for (int i = runStart; i < std::min (runEnd, frames); ++i)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (sample->audio.getSample (ch, i), 0.0f) << "frame " << i << " of a lost block";
    }
}

// A FLAC stream cut short, at its end or at its start, costs the memory of the frames it holds,
// not of the length its STREAMINFO claims, which its last frame's number still reaches where its
// start was lost; a whole one loads all its frames, as long as they are.
TEST (SampleDecoding, FlacCutShortCostsTheMemoryOfWhatItHolds)
{
    morvtest::TempFolder temp;
    constexpr int frames = 60 * 48000;   // 23 MB of stereo floats
    const auto bytes = morvtest::encodedFlac (morvtest::flacTestSignal (2, 16, frames), 2, 16, 48000, 4096);
    const auto half = juce::MemoryBlock (bytes.getData(), bytes.getSize() / 2);
    const auto halfDecoded = (int) morvtest::flacDecode (half)[0].size();
    ASSERT_GT (halfDecoded, frames / 3);
    auto lastQuarter = morvtest::flacPartsOf (bytes);
    lastQuarter.frames.erase (lastQuarter.frames.begin(), lastQuarter.frames.begin() + (std::ptrdiff_t) (lastQuarter.frames.size() * 3 / 4));
    const auto lastQuarterDecoded = (int) morvtest::flacDecode (lastQuarter.joined())[0].size();
    ASSERT_LT (lastQuarterDecoded, frames / 3);

    for (const auto& [name, data, length] : { std::tuple { "a-minute.flac", bytes, frames },
                                              std::tuple { "first-half-of-a-minute.flac", half, halfDecoded },
                                              std::tuple { "last-quarter-of-a-minute.flac", lastQuarter.joined(), lastQuarterDecoded } })
    {
        SCOPED_TRACE (name);
        juce::String error;
        std::shared_ptr<quib::SampleData> sample;
        const auto growthKb = morvtest::peakGrowthKb ([&] { sample = loadBytes (temp.folder, name, data, error); });
        ASSERT_NE (sample, nullptr) << error;
        EXPECT_EQ (sample->audio.getNumSamples(), length);

        if (morvtest::memoryIsOurs())
        {
            EXPECT_LT (growthKb, (juce::int64) length * 8 / 1024 + 4 * 1024) << "kB for " << length * 8 / 1024 << " kB of sound";
        }
    }
}

// A FLAC claim costs the file nothing: one claiming more than its bytes could code loads what
// it holds where the address space left could not hold its claim, through the loader and a
// region reaching into the claim. Gigabytes over a few frames, and a claim within every bound on
// a sample but of a thousand frames a byte: no coding packs sound that tight, so it is counted.
TEST (SampleDecoding, FlacClaimingMoreThanTheAddressSpaceLeftLoadsWhatItHolds)
{
    if (! morvtest::memoryIsOurs())
        GTEST_SKIP() << "the sanitizers and valgrind reserve address space of their own";

    morvtest::TempFolder temp;
    constexpr int held = 10000;
    const auto sound = morvtest::encodedFlac (morvtest::flacTestSignal (2, 16, held), 2, 16, 768000);
    const auto most = quib::maxDecodedBytes / (2 * (juce::int64) sizeof (float));
    const auto tight = (juce::int64) sound.getSize() * 1000;
    ASSERT_LT (tight, quib::mostDecodedFrames (768000, 2));
    ASSERT_GT ((double) tight, 4 * quib::mostCodedFramesPerByte * (double) sound.getSize());
    // Half of it more than the 64 MB a malloc arena that earlier threads left may still hand out.
    ASSERT_GT (tight * 2 * (juce::int64) sizeof (float), juce::int64 (256) << 20);

    struct Case { const char* name; juce::int64 claim; };
    const Case cases[] = { { "claiming-two-gigabytes.flac", most }, { "claiming-a-thousand-frames-a-byte.flac", tight } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = morvtest::withClaim (sound, 768000, 2, (juce::uint64) c.claim);
        const auto file = temp.folder.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        const auto claimBytes = c.claim * 2 * (juce::int64) sizeof (float);

        // Room for half the claim.
        morvtest::AddressSpaceLimit capped ((rlim_t) (morvtest::statusKb ("VmSize") * 1024 + claimBytes / 2));
        ASSERT_TRUE (capped.holds());
        juce::String error;
        const auto sample = SampleCache().load (file, error);
        ASSERT_NE (sample, nullptr) << error;
        EXPECT_EQ (sample->audio.getNumSamples(), held);

        // A region reaching into the claim is cut from what decodes.
        quib::DawRegion region;
        region.file = file.getFullPathName();
        juce::String cutError;
        const auto cut = writeRegionAsWav (region, 100, c.claim - 1, temp.folder.getChildFile ("cuts"), cutError);
        ASSERT_NE (cut, "") << cutError;
        std::unique_ptr<juce::AudioFormatReader> reader (sharedFormatManager().createReaderFor (juce::File (cut)));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, held - 100);
        reader.reset();
        juce::File (cut).deleteFile();
    }
}

// A STREAMINFO block claiming fewer bytes than its fields ends libFLAC's reading of the metadata,
// and libFLAC decodes nothing of the stream: the loader refuses it, whatever the STREAMINFO after
// it says, although frames that the first one describes follow. Without that block they load.
TEST (SampleDecoding, FlacWithAStreamInfoShorterThanItsFieldsIsRefusedThoughFramesFollow)
{
    morvtest::TempFolder temp;
    constexpr int frames = 20000;
    const auto stereo = morvtest::flacPartsOf (morvtest::encodedFlac (morvtest::flacTestSignal (2, 16, frames), 2, 16, 44100, 4096));
    struct Case { const char* name; bool shortBlock; int rate; int channels; juce::uint64 frames; };
    const Case cases[] = {
        { "then-the-same.flac", true, 44100, 2, frames },
        { "then-a-rate-beyond-every-bound.flac", true, 1048575, 2, frames },
        { "then-8-channels.flac", true, 44100, 8, frames },
        { "then-20-times-the-length.flac", true, 44100, 2, 20 * frames },
        { "without-the-short-block.flac", false, 44100, 2, frames },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = flacUnderThreeStreamInfos (stereo, c.shortBlock, c.rate, c.channels, c.frames);
        const auto decoded = morvtest::flacDecode (bytes);
        juce::String error;
        auto sample = loadBytes (temp.folder, c.name, bytes, error);

        if (c.shortBlock)
        {
            EXPECT_TRUE (decoded.empty() || decoded[0].empty()) << "libFLAC decoded " << decoded[0].size() << " frames";
            EXPECT_TRUE (sample == nullptr) << "loaded " << sample->audio.getNumSamples() << " frames";
            EXPECT_EQ (error, tr (unreadable) + c.name);
            continue;
        }

        ASSERT_NE (sample, nullptr) << error;
        ASSERT_EQ (decoded.size(), 2u);
        ASSERT_EQ (sample->audio.getNumSamples(), frames);
        for (int ch = 0; ch < 2; ++ch)
        {
            int i = 0;
            while (i < frames && sample->audio.getSample (ch, i) == decoded[(size_t) ch][(size_t) i])
                ++i;
            EXPECT_EQ (i, frames) << "the first frame unlike libFLAC's in channel " << ch;
        }
    }
}

TEST (Mp3Decoding, LayerOneFramesDecodeIntoTheirOwnChannels)
{
    morvtest::TempFolder temp;
    for (int channels : { 1, 2 })
    {
        const auto name = juce::String (channels) + "ch.mp3";
        juce::String error;
        auto sample = loadBytes (temp.folder, name.toRawUTF8(), layerOneFrames (channels, 20), error);
        ASSERT_NE (sample, nullptr) << name << " " << error;
        EXPECT_EQ (sample->sampleRate, 48000.0) << name;
        EXPECT_EQ (sample->audio.getNumChannels(), channels) << name;
        EXPECT_EQ (sample->audio.getNumSamples(), 20 * 384) << name;
        EXPECT_GT (peakOf (sample->audio, 0, 1000, 5000), 0.01f) << name;
        if (channels == 2)
        {
            EXPECT_EQ (peakOf (sample->audio, 1, 0, 20 * 384), 0.0f) << name;
        }
    }
}

TEST (Mp3Decoding, LengthCountsTheFramesInTheFileNotItsInfoHeader)
{
    morvtest::TempFolder temp;
    juce::String error;
    // The Xing header claims 1000 frames (24 s); 20 follow it.
    auto sample = loadBytes (temp.folder, "claims-more.mp3", morvtest::layerThreeFrames (20, 1000), error);
    ASSERT_NE (sample, nullptr) << error;
    EXPECT_EQ (sample->audio.getNumSamples(), 20 * 1152);
    EXPECT_EQ (sample->sampleRate, 48000.0);
}

// Frames switching between mono, stereo, joint stereo and dual channel decode to the first
// frame's channels, as libmpg123 decodes them when only those are allowed, to the stream's
// end or to the first frame at another rate: reading stops exactly there, wherever a read
// starts, and nothing past it plays.
TEST (Mp3Decoding, ChannelModesSwitchingDecodeToTheFirstFramesChannelsUpToARateChange)
{
    using morvtest::Mp3Run;
    struct Case { const char* name; std::vector<Mp3Run> runs; size_t runsPlayed; int monoRun = -1; };
    const Case cases[] = {
        { "stereo with mono frames", { { STEREO, 48000, 10 }, { MONO, 48000, 10 }, { DUAL_CHANNEL, 48000, 10 } }, 3, 1 },
        { "mono with stereo frames", { { MONO, 32000, 10 }, { JOINT_STEREO, 32000, 10 }, { STEREO, 32000, 10 } }, 3 },
        { "stereo, mono, then 44.1 kHz", { { JOINT_STEREO, 48000, 10 }, { MONO, 48000, 10 }, { STEREO, 44100, 10 } }, 2, 1 },
        { "mono then 24 kHz", { { MONO, 48000, 10 }, { STEREO, 24000, 20 } }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto channels = c.runs.front().mode == MONO ? 1 : 2;
        const std::vector<Mp3Run> played (c.runs.begin(), c.runs.begin() + (std::ptrdiff_t) c.runsPlayed);
        const auto frames = morvtest::splicedFrames (played);
        const auto decoded = morvtest::mpg123Decode (morvtest::lameSplice (played), channels);
        ASSERT_EQ (decoded.getNumSamples(), frames);

        Mp3AudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (
            format.createReaderFor (new juce::MemoryInputStream (morvtest::lameSplice (c.runs), true), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, (unsigned int) channels);
        EXPECT_EQ (reader->lengthInSamples, frames);

        // Whole; across the end; then from within the stream, which seeks back. A seek rebuilds
        // the decoder's filter state in another order, which may change the last bit.
        const std::pair<int, int> reads[] = { { 0, frames }, { frames - 3000, 6000 }, { frames + 100, 500 },
                                              { frames / 2 + 7, 5000 }, { 100, 3000 } };
        for (const auto& [start, length] : reads)
        {
            juce::AudioBuffer<float> audio (channels, length);
            for (int ch = 0; ch < channels; ++ch)
                juce::FloatVectorOperations::fill (audio.getWritePointer (ch), std::nanf (""), length);
            ASSERT_TRUE (reader->read (&audio, 0, length, start, true, true));

            for (int ch = 0; ch < channels; ++ch)
            {
                int i = 0;
                while (i < length && std::abs (audio.getSample (ch, i) - (start + i < frames ? decoded.getSample (ch, start + i) : 0.0f)) <= 1.0e-6f)
                    ++i;
                EXPECT_EQ (i, length) << "channel " << ch << " of " << length << " frames from " << start << ": the first out of place";
            }
        }

        // A mono frame gives a stereo stream's two channels the same.
        if (c.monoRun >= 0)
        {
            const auto from = morvtest::splicedFrames ({ c.runs.begin(), c.runs.begin() + c.monoRun });
            const auto to = from + morvtest::splicedFrames ({ c.runs[(size_t) c.monoRun] });
            juce::AudioBuffer<float> audio (2, to - from);
            ASSERT_TRUE (reader->read (&audio, 0, to - from, from, true, true));
            EXPECT_GT (audio.getMagnitude (0, 0, to - from), 0.1f);
            for (int i = 0; i < to - from; ++i)
                ASSERT_EQ (audio.getSample (0, i), audio.getSample (1, i)) << "frame " << from + i;
        }
    }
}

TEST (Mp3Decoding, CraftedGranulesDecodeWithinTheirArrays)
{
    // The framework's decoder wrote one float past a granule array on this file; under the
    // sanitizers any such write stops the test.
    morvtest::TempFolder temp;
    const auto bytes = fuzzSeed ("regression-mp3-granule-bounds");
    ASSERT_GT (bytes.getSize(), 0u);

    juce::String error;
    auto sample = loadBytes (temp.folder, "granules.mp3", bytes, error);
    if (sample == nullptr)
    {
        EXPECT_EQ (error, tr (unreadable) + "granules.mp3");
        return;
    }

    for (int ch = 0; ch < sample->audio.getNumChannels(); ++ch)
        for (int i = 0; i < sample->audio.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (sample->audio.getSample (ch, i)));
}

TEST (SampleDecoding, ChainedOggLoadsOnlyWhenItsStreamsAgree)
{
    // The framework's Ogg reader copies as many channels as the first stream has, and reads
    // past the decoder's arrays where a later stream has fewer; under the sanitizers that
    // stops the test, without them it crashes or plays the later stream wrong.
    morvtest::TempFolder temp;
    const auto stereo = sine (2, 800, 0.05f), mono = sine (1, 800, 0.03f);
    struct Case { const char* name; juce::MemoryBlock bytes; bool loads; };
    const Case cases[] = {
        { "stereo-then-stereo.ogg", chainedOgg (stereo, 8000, stereo, 8000), true },
        { "stereo-then-mono.ogg", chainedOgg (stereo, 8000, mono, 8000), false },
        { "mono-then-stereo.ogg", chainedOgg (mono, 8000, stereo, 8000), false },
        { "rates-differ.ogg", chainedOgg (stereo, 8000, stereo, 16000), false },
        { "stereo-then-stereo-in.wav", inWav (chainedOgg (stereo, 8000, stereo, 8000)), true },
        { "stereo-then-mono-in.wav", inWav (chainedOgg (stereo, 8000, mono, 8000)), false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String error;
        auto sample = loadBytes (temp.folder, c.name, c.bytes, error);

        // Every other way in (the import of host regions) opens files through the same formats.
        std::unique_ptr<juce::AudioFormatReader> reader (sharedFormatManager().createReaderFor (temp.folder.getChildFile (c.name)));
        EXPECT_EQ (reader != nullptr, c.loads);

        if (! c.loads)
        {
            EXPECT_TRUE (sample == nullptr) << "loaded " << sample->audio.getNumChannels() << " channels";
            EXPECT_EQ (error, tr (unreadable) + c.name);
            continue;
        }

        // Both streams, the second one heard too.
        ASSERT_NE (sample, nullptr) << error;
        EXPECT_EQ (sample->audio.getNumChannels(), 2);
        EXPECT_EQ (sample->sampleRate, 8000.0);
        EXPECT_GE (sample->audio.getNumSamples(), 1600);
        EXPECT_GT (peakOf (sample->audio, 1, 1000, 400), 0.3f);
    }
}

namespace
{
// Loads `bytes` as chained.ogg by every way a sample enters: each must refuse it.
void refusedByEveryWayIn (const juce::MemoryBlock& bytes)
{
    morvtest::ScopedHome home;
    morvtest::TempFolder temp;
    const auto file = temp.folder.getChildFile ("chained.ogg");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto layerText = "<Cell slot=\"0\"><Layer path=\"" + file.getFullPathName() + "\"/></Cell>";

    using Open = std::function<void (MorvelintaqueProcessor&)>;
    struct Way { const char* what; Open open; };
    const Way ways[] = {
        { "browser preview", [&] (MorvelintaqueProcessor& p)
          {
              ProcessorTestAccess::setPreviewOptions (p, false, false);
              p.setPreview (0, file.getFullPathName());
          } },
        { "preview in the cell", [&] (MorvelintaqueProcessor& p) { p.setPreview (0, file.getFullPathName()); } },
        { "sample load", [&] (MorvelintaqueProcessor& p) { p.loadSample (0, file); } },
        { "kit layer", [&] (MorvelintaqueProcessor& p)
          {
              const auto kit = temp.folder.getChildFile ("Chained.quib");
              kit.replaceWithText ("<QuibKit version=\"1\">" + layerText + "</QuibKit>");
              p.loadKit (kit);
          } },
        { "state chunk layer", [&] (MorvelintaqueProcessor& p)
          {
              juce::MemoryBlock chunk;
              if (auto xml = juce::parseXML ("<MorvelintaqueState version=\"1\"><QuibKit version=\"1\">" + layerText
                                             + "</QuibKit></MorvelintaqueState>"))
                  juce::AudioProcessor::copyXmlToBinary (*xml, chunk);
              p.setStateInformation (chunk.getData(), (int) chunk.getSize());
          } },
        { "impulse response", [&] (MorvelintaqueProcessor& p) { p.loadIr (file.getFullPathName()); } },
    };

    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.what);
        MorvelintaqueProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        way.open (processor);
        ASSERT_TRUE (ProcessorTestAccess::waitForJobs (processor));

        const auto kit = processor.getKitCopy();
        for (const auto& layer : kit.cells[0].layers)
            EXPECT_EQ (layer.sample, nullptr);
        EXPECT_EQ (processor.getIrSample(), nullptr);
        EXPECT_EQ (processor.getPreviewSample (0), nullptr);
        if (const auto audition = ProcessorTestAccess::pendingAudition (processor))
        {
            EXPECT_EQ (audition->sample, nullptr);
        }
        EXPECT_TRUE (processor.takeStatusMessage().contains (tr (unreadable) + "chained.ogg"));
    }
}
}

// The file that crashed the host from a click in the sample browser, and one that would play as
// noise, reach no reader by any way in: each ends with nothing loaded and the process alive.
TEST (SampleDecoding, UnevenChainedOggIsRefusedByEveryWayIn)
{
    // Stereo then mono; and two streams under one serial number, at the encoder's lowest and at
    // nearly its highest quality, whose setup headers differ.
    const std::pair<const char*, juce::MemoryBlock> chains[] = {
        { "stereo then mono", chainedOgg (sine (2, 800, 0.05f), 8000, sine (1, 800, 0.03f), 8000) },
        { "two qualities under one serial number", chainedOgg (sine (2, 8000, 0.05f), 44100, sine (2, 8000, 0.03f), 44100, 9, 0x1234) },
    };
    for (const auto& [what, bytes] : chains)
    {
        SCOPED_TRACE (what);
        refusedByEveryWayIn (bytes);
    }
}
