// What WAV and AIFF files hold beside their sound (metadata chunks that claim more than they
// hold, metadata the framework would keep at many times its size, chunks by the hundred
// thousand): the sample loads (or is refused) in little memory and without hanging, through
// every way a user brings a file in, and the instrument closes afterwards. What such a load
// costs in time is measured by bench/SampleMetadataBench.cpp.

#include "editor/text/Translation.h"
#include "kit/CheckedAiffFormat.h"
#include "kit/CheckedBufferedStream.h"
#include "kit/CheckedWavFormat.h"
#include "kit/HostText.h"
#include "kit/SampleCache.h"
#include "kit/SampleFiles.h"
#include "kit/SampleLimits.h"
#include "support/ChunkFiles.h"
#include "support/Deadline.h"
#include "support/FlacBytes.h"
#include "support/LargeFiles.h"
#include "support/Mp3Bytes.h"
#include "support/OggBytes.h"
#include "support/ProcessorTestAccess.h"
#include "support/ResidentMemory.h"
#include "support/ResourceLimits.h"
#include "support/RealtimeGuard.h"
#include "support/SanitizerBuild.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using morvtest::Bytes;
using morvtest::Chunk;

constexpr int soundFrames = 100;
constexpr juce::int64 hundredMegabytes = 100 * 1024 * 1024;
// Enough for a reader led astray to show, and quick to hash while other tests run.
constexpr juce::int64 thirtyTwoMegabytes = 32 * 1024 * 1024;

using morvtest::statusKb;

// The file: its bytes, then as many zeros again as `hole` says, taking no disk space.
struct Fixture
{
    juce::MemoryBlock bytes;
    juce::int64 hole = 0;

    bool writeTo (const juce::File& file) const
    {
        if (hole > 0)
            return morvtest::writeSparseFile (file, (juce::int64) bytes.getSize() + hole, bytes);
        return file.replaceWithData (bytes.getData(), bytes.getSize());
    }
};

juce::MemoryBlock soundWith (std::vector<Chunk> metadata)
{
    std::vector<Chunk> chunks { morvtest::monoFormatChunk(), morvtest::monoDataChunk (soundFrames) };
    chunks.insert (chunks.end(), metadata.begin(), metadata.end());
    return morvtest::wavFile (chunks);
}

// Metadata first, then 100 MB (or `zeros`) that a reader led astray would take for a text.
Fixture beforeAHundredMegabytes (Chunk metadata, juce::int64 zeros = hundredMegabytes)
{
    return { morvtest::wavFile ({ morvtest::monoFormatChunk(), metadata, morvtest::monoDataChunk (soundFrames),
                                  Chunk::claiming ("JUNK", (juce::uint32) zeros, {}) }),
             zeros };
}

juce::MemoryBlock label (const char* type, juce::uint32 id, const std::string& text)
{
    return Bytes().text (type).le32 ((juce::uint32) (4 + text.size() + 1)).le32 (id).text (text).u8 (0)
               .zeros ((text.size() + 1) & 1).block();
}

juce::MemoryBlock region (juce::uint32 id, const std::string& text)
{
    return Bytes().text ("ltxt").le32 ((juce::uint32) (20 + text.size() + 1)).le32 (id).le32 (100).text ("rgn ")
               .zeros (8).text (text).u8 (0).zeros ((text.size() + 1) & 1).block();
}

// 100,000 elements, each inside the one before.
juce::MemoryBlock deepXml()
{
    Bytes b;
    for (int i = 0; i < 100000; ++i)
        b.text ("<a>");
    for (int i = 0; i < 100000; ++i)
        b.text ("</a>");
    return b.block();
}

juce::MemoryBlock honestXml (int notes = 2000)
{
    Bytes b;
    b.text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML><IXML_VERSION>1.5</IXML_VERSION><PROJECT>Field</PROJECT>");
    for (int i = 0; i < notes; ++i)
        b.text ("<NOTE>take " + std::to_string (i) + " on the hill, wind from the west</NOTE>");
    b.text ("</BWFXML>");
    return b.block();
}

juce::MemoryBlock honestWav()
{
    Bytes broadcast;
    broadcast.text ("Kick from the stage").zeros (256 - 19).zeros (602 - 256);
    for (int i = 0; i < 2000; ++i)
        broadcast.text ("A=PCM,F=44100,W=16,M=mono,T=take " + std::to_string (i) + "\r\n");

    Bytes sampler;
    sampler.zeros (28).le32 (1000).zeros (4);
    for (juce::uint32 i = 0; i < 1000; ++i)
        sampler.le32 (i).le32 (0).le32 (i).le32 (i + 10).le32 (0).le32 (0);

    Bytes cues;
    cues.le32 (2000);
    for (juce::uint32 i = 0; i < 2000; ++i)
        cues.le32 (i).le32 (i).text ("data").le32 (0).le32 (0).le32 (i % soundFrames);

    Bytes labels;
    labels.text ("adtl");
    for (juce::uint32 i = 0; i < 500; ++i)
        labels.add (label ("labl", i, "hit " + std::to_string (i))).add (label ("note", i, "odd"))
              .add (region (i, "verse"));

    Bytes info;
    info.text ("INFO").text ("INAM").le32 (6).text ("Kicks").u8 (0).text ("ICMT").le32 (4).text ("dry").u8 (0);

    return soundWith ({ Chunk::of ("bext", broadcast.block()), Chunk::of ("smpl", sampler.block()),
                        Chunk::of ("cue ", cues.block()), Chunk::of ("LIST", labels.block()),
                        Chunk::of ("LIST", info.block()), Chunk::of ("iXML", honestXml()),
                        Chunk::of ("acid", Bytes().le32 (1).le16 (60).zeros (14).block()) });
}

juce::MemoryBlock honestAiff()
{
    Bytes markers;
    markers.be16 (100);
    for (int i = 0; i < 100; ++i)
        markers.be16 (i + 1).be32 ((juce::uint32) i).u8 (4).text ("mark").u8 (0);

    Bytes comments;
    comments.be16 (10);
    for (int i = 0; i < 10; ++i)
        comments.be32 (0).be16 (i + 1).be16 (5).text ("notes").u8 (0);

    Bytes categories;
    categories.zeros (4);
    for (const char* tag : { "Drums", "Kick", "Dry" })
        categories.text (tag).zeros (50 - std::strlen (tag));

    return morvtest::aiffFile (soundFrames, { Chunk::of ("MARK", markers.block()), Chunk::of ("COMT", comments.block()),
                                              Chunk::of ("INST", Bytes().u8 (60).zeros (19).block()),
                                              Chunk::of ("cate", categories.block()) });
}

// 20,000 category tags: the framework makes a string from each to the chunk's end.
juce::MemoryBlock manyCategories()
{
    Bytes b;
    b.zeros (4);
    for (int i = 0; i < 20000; ++i)
        b.text ("Abc").text (std::string (47, 'x'));
    return b.block();
}

juce::MemoryBlock flacFile (size_t junkBefore)
{
    juce::MemoryOutputStream out;
    out.writeRepeatedByte (0, junkBefore);
    out << morvtest::monoFlac (soundFrames);
    return out.getMemoryBlock();
}

struct Case
{
    const char* name;
    Fixture file;
    bool loads;                // else refused as unreadable
    bool hidden;               // a chunk of it is hidden from the framework's reader
    int frames = soundFrames;
    bool ramp = true;          // frame i holds i * 64, and frames past the sound zero
    const char* refusal = nullptr;   // what a refused file is named as, where not the way's word for unreadable
    std::vector<float> expected = {};   // where not empty: the frames the sample holds, in place of the ramp
    std::vector<float> expectedRight = {};   // where not empty: those of its second channel
};

// A chunk header cut short by the file's end.
juce::MemoryBlock cutHeader (const char* bytes, size_t size) { return juce::MemoryBlock (bytes, size); }

// A category chunk of `length` bytes: its four-byte header, then a tag as long as fits.
Chunk categoryOf (juce::uint32 length)
{
    return Chunk::of ("cate", Bytes().zeros (4).text (std::string ("Abcdef").substr (0, length - 4)).block());
}

// `unit` repeated as often as fits in `bytes`.
juce::MemoryBlock repeated (const juce::MemoryBlock& unit, size_t bytes)
{
    juce::MemoryBlock block (bytes / unit.getSize() * unit.getSize());
    auto* data = static_cast<char*> (block.getData());
    if (block.getSize() > 0)
        std::memcpy (data, unit.getData(), unit.getSize());
    for (size_t done = unit.getSize(); done < block.getSize(); done *= 2)
        std::memcpy (data + done, data, std::min (done, block.getSize() - done));
    return block;
}

// A list of `count` labels holding only their id, or of regions holding only their fields.
juce::MemoryBlock labelList (int count, bool regions)
{
    const auto entry = regions ? Bytes().text ("ltxt").le32 (20).le32 (1).le32 (100).text ("rgn ").zeros (8).block()
                               : Bytes().text ("labl").le32 (4).le32 (1).block();
    return Bytes().text ("adtl").add (repeated (entry, (size_t) count * entry.getSize())).block();
}

juce::MemoryBlock wavWithTail (const juce::MemoryBlock& tail) { return morvtest::withTail (soundWith ({}), tail); }
juce::MemoryBlock aiffWithTail (const juce::MemoryBlock& tail) { return morvtest::withTail (morvtest::aiffFile (soundFrames, {}), tail); }

constexpr size_t kB = 1024, MB = 1024 * 1024;

using morvtest::monoAiffFormat;
using morvtest::rampFrames;

// AIFF chunks under a FORM that claims `formSize` bytes, whatever they hold.
juce::MemoryBlock aiffOf (const char* form, juce::uint32 formSize, const std::vector<Chunk>& chunks)
{
    return morvtest::withOuterSize (morvtest::riffFile (chunks, "FORM", form, true), formSize);
}

// A format chunk that claims nothing, cut short by the file's end eight bytes after its name:
// the reader takes the next chunk's header for its sample rate, and reads the rest of the
// rate from memory it never filled. That next header claims 4 GB the reader would allocate.
const juce::MemoryBlock formatCutInsideItsRate = Bytes().text ("COMM").be32 (0).text ("INST").be32 (0xfffffff0u).block();

// A WAVE_FORMAT_EXTENSIBLE format after the sound, cut short by the file's end two bytes into
// the last eight of its sub-format, which the reader reads into memory it never filled.
juce::MemoryBlock extensibleFormatCutInsideItsSubFormat()
{
    return Bytes().text ("fmt ").le32 (40).le16 (0xfffe).le16 (1).le32 (44100).le32 (88200).le16 (2).le16 (16)
                  .le16 (22).le16 (16).le32 (4).le32 (1).le16 (0).le16 (0x10).u8 (0x80).u8 (0).block();
}

// A chirp over noise, so that a frame out of place shows.
juce::AudioBuffer<float> chirpOf (int channels, int frames)
{
    juce::AudioBuffer<float> audio (channels, frames);
    auto noise = 7u;
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
        {
            noise = noise * 1664525u + 1013904223u;
            audio.setSample (ch, i, 0.3f * std::sin (1.0e-5f * (float) i * (float) (i + ch)) + 0.2f * (float) (noise >> 24) / 255.0f);
        }
    return audio;
}

// The ramp as Ogg Vorbis, which gives back only something near it.
juce::MemoryBlock oggRamp()
{
    juce::AudioBuffer<float> ramp (1, soundFrames);
    for (int i = 0; i < soundFrames; ++i)
        ramp.setSample (0, i, (float) (i * 64) / 32768.0f);
    return morvtest::oggVorbis (ramp, 44100.0);
}

// Noise a few steps either side of zero, as in a quiet recording: its 16-bit samples hold bytes
// such as FF FB, which an MP3 reader takes for frame syncs.
std::vector<juce::int16> quietNoise()
{
    juce::Random random (1);
    std::vector<juce::int16> noise (1000);
    for (auto& sample : noise)
        sample = (juce::int16) (random.nextInt (9) - 4);
    return noise;
}

// u-law at 44.1 kHz, near silence (0xFF) but for a faint click every 288 bytes, each of which
// reads as an MPEG frame header (96 kbit/s at 48 kHz, mono) to a reader that guesses.
juce::MemoryBlock clicksInULaw()
{
    Bytes sound;
    for (int click = 0; click < 8; ++click)
        sound.u8 (0xff).u8 (0xfb).u8 (0x74).add (repeated (Bytes().u8 (0xff).block(), 285));
    const auto bytes = sound.block();
    return morvtest::wavFile ({ Chunk::of ("fmt ", Bytes().le16 (7).le16 (1).le32 (44100).le32 (44100).le16 (1).le16 (8).le16 (0).block()),
                                Chunk::of ("fact", Bytes().le32 ((juce::uint32) bytes.getSize()).block()), Chunk::of ("data", bytes) });
}

// Channel 0 of what the cache loads from `bytes` named `name`; empty when it loads nothing.
std::vector<float> framesLoadedAs (const juce::MemoryBlock& bytes, const char* name)
{
    morvtest::TempFolder temp;
    const auto file = temp.folder.getChildFile (name);
    if (! file.replaceWithData (bytes.getData(), bytes.getSize()))
        return {};

    SampleCache cache;
    juce::String error;
    const auto sample = cache.load (file, error);
    if (sample == nullptr)
        return {};
    const auto* frames = sample->audio.getReadPointer (0);
    return { frames, frames + sample->audio.getNumSamples() };
}

std::vector<Case> filesMadeHere()
{
    const auto labelPastTheEnd = Bytes().text ("adtl").add (label ("labl", 1, "label")).block();
    auto oddLabelsWithoutPad = Chunk::of ("LIST", Bytes().text ("adtl").add (label ("labl", 1, "label")).u8 (7).block());
    oddLabelsWithoutPad.padded = false;
    auto oddInfoWithoutPad = Chunk::of ("LIST", Bytes().text ("INFO").text ("INAM").le32 (3).text ("ab").u8 (0).block());
    oddInfoWithoutPad.padded = false;
    auto eightBitOdd = morvtest::monoFormatChunk();
    eightBitOdd.bytes = Bytes().le16 (1).le16 (1).le32 (44100).le32 (44100).le16 (1).le16 (8).block();
    auto oddSound = Chunk::of ("data", juce::MemoryBlock (101, true));
    oddSound.padded = false;
    auto truncated = morvtest::monoDataChunk (soundFrames);
    truncated.claimed += 40;
    auto cutInsideAFrame = Chunk::claiming ("data", 4 * soundFrames, Bytes().add (rampFrames (soundFrames)).u8 (1).block());
    cutInsideAFrame.padded = false;
    auto cutInsideTheFirstFrame = Chunk::claiming ("data", 4 * soundFrames, Bytes().u8 (1).block());
    cutInsideTheFirstFrame.padded = false;

    // A sub-chunk of length 0xffffffff, whose end the framework adds in 32 bits: it steps 8
    // bytes on. Here onto the list's last byte, with no pad byte after it at the file's end.
    auto wrapAtTheEnd = Chunk::of ("LIST", Bytes().text ("adtl").text ("zzzz").le32 (0xffffffffu).u8 (1).block());
    wrapAtTheEnd.padded = false;
    const auto wrapOntoAShortLabel = Bytes().text ("adtl").text ("zzzz").le32 (0xffffffffu).text ("labl").le32 (2).zeros (2).block();

    const auto fmt = morvtest::monoFormatChunk();
    const auto data = morvtest::monoDataChunk (soundFrames);
    const auto empty = [] (const char* name) { return Chunk::of (name, {}); };

    // RF64 whose data header is cut short right after its name, ds64 giving a sound of 2^63 - 1
    // bytes: the reader's walk wrapped below the file's start and began again at the top.
    const auto rf64 = Bytes().text ("RF64").le32 (4).text ("WAVE").text ("ds64").le32 (28)
                          .le32 (1000).le32 (0).le32 (0xffffffffu).le32 (0x7fffffffu).zeros (12)
                          .add (Bytes().text ("fmt ").le32 (16).add (morvtest::monoFormatChunk().bytes).block())
                          .text ("data").block();
    const auto category = Bytes().text ("cate").be32 (6).add (categoryOf (6).bytes).block();
    const auto xml = Bytes().text ("iXML").le32 (2).text ("<a").block();
    const auto unknown = Bytes().text ("abcd").le32 (2).text ("zz").block();
    const auto emptyBroadcast = Bytes().text ("bext").le32 (0).block();
    const auto labels = Bytes().text ("LIST").le32 ((juce::uint32) labelList (87380, false).getSize()).add (labelList (87380, false)).block();

    Bytes cues;
    cues.le32 (43690);
    for (juce::uint32 i = 0; i < 43690; ++i)
        cues.le32 (i).le32 (i).text ("data").le32 (0).le32 (0).le32 (i % soundFrames);

    Bytes loops;
    loops.zeros (28).le32 (43689).zeros (4);
    for (juce::uint32 i = 0; i < 43689; ++i)
        loops.le32 (i).le32 (0).le32 (i).le32 (i + 10).le32 (0).le32 (0);

    // An AIFC: its version, then the sound's two chunks, then `after`. The framework's reader
    // stops at the first chunk it does not know after these three.
    const auto aifc = [] (std::vector<Chunk> after)
    {
        auto file = morvtest::aiffFile (soundFrames, after, { Chunk::of ("FVER", Bytes().be32 (0xa2805140u).block()) });
        file.copyFrom ("AIFC", 8, 4);
        return file;
    };
    // RF64: a ds64 of odd length (29 bytes, then its pad byte) giving `soundBytes` for the sound,
    // then the sound's two chunks and `after`.
    const auto rf64With = [] (juce::uint64 soundBytes, std::vector<Chunk> after)
    {
        after.insert (after.begin(), { morvtest::monoFormatChunk(), morvtest::monoDataChunk (soundFrames) });
        auto chunks = morvtest::wavFile (after);
        chunks.removeSection (0, 12);
        const auto riffBytes = (juce::uint64) (4 + 8 + 29 + 1 + chunks.getSize());
        return Bytes().text ("RF64").le32 (0xffffffffu).text ("WAVE").text ("ds64").le32 (29)
                   .le32 ((juce::uint32) riffBytes).le32 ((juce::uint32) (riffBytes >> 32))
                   .le32 ((juce::uint32) soundBytes).le32 ((juce::uint32) (soundBytes >> 32))
                   .le32 (soundFrames).le32 (0).le32 (0).u8 (0).u8 (0)
                   .add (chunks).block();
    };
    const auto oddJunk = Chunk::of ("JUNK", Bytes().text ("abc").block());
    const auto unknownAiff = Bytes().text ("abcd").be32 (2).text ("zz").block();

    // AIFF pieces: mono 16-bit formats, the table's sound, and a note.
    const auto aiff = [] (const std::vector<Chunk>& chunks, const char* form = "AIFF") { return morvtest::riffFile (chunks, "FORM", form, true); };
    const auto comm = [] (juce::uint32 frames) { return Chunk::of ("COMM", monoAiffFormat (frames)); };
    const auto commNone = Chunk::of ("COMM", Bytes().add (monoAiffFormat (soundFrames)).text ("NONE").u8 (0).u8 (0).block());
    const auto version = Chunk::of ("FVER", Bytes().be32 (0xa2805140u).block());
    const auto ssnd = Chunk::of ("SSND", Bytes().zeros (8).add (rampFrames (soundFrames, true)).block());
    const auto note = Chunk::of ("ANNO", Bytes().text (std::string (480, 'n')).block());
    const auto offsetSound = [] (int offset)
    {
        return Chunk::of ("SSND", Bytes().be32 ((juce::uint32) offset).be32 (0).add (rampFrames (soundFrames, true)).block());
    };
    auto fourBits = monoAiffFormat (soundFrames);
    static_cast<char*> (fourBits.getData())[7] = 4;
    const auto twelveBits = Chunk::of ("fmt ", Bytes().le16 (1).le16 (1).le32 (44100).le32 (88200).le16 (2).le16 (12).block());
    // Bits per sample above 64 take the frame size from the byte rate: 9 channels of 8 bits in 10 bytes.
    const auto nineChannels = Chunk::of ("fmt ", Bytes().le16 (1).le16 (9).le32 (44100).le32 (441000).le16 (10).le16 (72).block());

    const auto ogg = oggRamp();
    const auto oggFrames = framesLoadedAs (ogg, "ramp.ogg");
    juce::MemoryBlock noise (4096);
    juce::Random (62).fillBitsRandomly (noise.getData(), noise.getSize());
    const auto oggAboveZero = morvtest::oggStartingAboveGranuleZero();
    const auto oggAboveZeroDecoded = morvtest::vorbisFileDecode (oggAboveZero);
    const auto chirp = morvtest::oggChirp();
    const auto lastGranule = morvtest::lastGranuleOf (chirp);
    const auto vorbisCase = [] (const char* name, const juce::MemoryBlock& bytes) -> Case
    {
        const auto decoded = morvtest::vorbisFileDecode (bytes);
        return { name, { bytes }, true, false, (int) decoded.size(), false, nullptr, decoded };
    };
    // FLAC: 20 blocks of 4096 frames and a short one.
    constexpr int flacFrames = 20 * 4096 + 1000;
    const auto flacStereo = morvtest::encodedFlac (morvtest::flacTestSignal (2, 16, flacFrames), 2, 16, 44100, 4096);
    const auto flacMono = morvtest::encodedFlac (morvtest::flacTestSignal (1, 16, flacFrames), 1, 16, 44100, 4096);
    const auto flacParts = morvtest::flacPartsOf (flacStereo);
    auto metadataPastTheEnd = flacStereo;
    static_cast<juce::uint8*> (metadataPastTheEnd.getData())[43] = 0xff;   // the block after STREAMINFO
    const auto flacCase = [] (const char* name, const juce::MemoryBlock& bytes) -> Case
    {
        const auto decoded = morvtest::flacDecode (bytes);
        const auto first = decoded.empty() ? std::vector<float>() : decoded[0];
        const auto second = decoded.size() > 1 ? decoded[1] : std::vector<float>();
        return { name, { bytes }, true, false, (int) first.size(), false, nullptr, first, second };
    };
    const auto flacWithout = [&flacParts] (size_t first, size_t count)
    {
        auto parts = flacParts;
        parts.frames.erase (parts.frames.begin() + (std::ptrdiff_t) first, parts.frames.begin() + (std::ptrdiff_t) (first + count));
        return parts.joined();
    };
    const auto flacOf = [] (int channels, int bits, int frames, int blockSize)
    {
        return morvtest::encodedFlac (morvtest::flacTestSignal (channels, bits, frames), channels, bits, 44100, blockSize);
    };
    std::vector<juce::int16> blocksOf65536 (2 * 65536 + 3000);
    for (size_t i = 0; i < blocksOf65536.size(); ++i)
        blocksOf65536[i] = (juce::int16) ((int) (i * 37 % 20000) - 10000);

    const auto quiet = quietNoise();
    const auto quietFrames = (int) quiet.size();
    Bytes quietLittle, quietBig;
    std::vector<float> quietExpected;
    for (auto sample : quiet)
    {
        quietLittle.le16 (sample);
        quietBig.be16 (sample);
        quietExpected.push_back ((float) sample / 32768.0f);
    }
    const auto quietWav = morvtest::wavFile ({ fmt, Chunk::of ("data", quietLittle.block()) });
    const auto quietAiff = aiff ({ comm ((juce::uint32) quietFrames), Chunk::of ("SSND", Bytes().zeros (8).add (quietBig.block()).block()) });

    // MPEG-1 Layer III in a WAV file (format 0x55), as some converters wrap it.
    const auto mp3Frames = morvtest::layerThreeFrames (8);
    const auto mp3InAWav = morvtest::wavFile ({ Chunk::of ("fmt ", Bytes().le16 (0x55).le16 (2).le32 (48000).le32 (16000).le16 (1).le16 (0)
                                                                          .le16 (12).le16 (1).le32 (2).le16 (384).le16 (1).le16 (0).block()),
                                                Chunk::of ("fact", Bytes().le32 (8 * 1152).block()), Chunk::of ("data", mp3Frames) });
    // An ID3v2.4 tag of ten bytes of padding (its size synchsafe), then the frames.
    const auto taggedMp3 = Bytes().text ("ID3").u8 (4).u8 (0).u8 (0).u8 (0).u8 (0).u8 (0).u8 (10).zeros (10).add (mp3Frames).block();
    // LAME's frames in the runs' channel modes, spliced: it plays what libmpg123 decodes of the
    // first `runsPlayed` runs, every frame in the first frame's channels.
    const auto splicedMp3 = [] (const char* name, const std::vector<morvtest::Mp3Run>& runs,
                                size_t runsPlayed = std::numeric_limits<size_t>::max()) -> Case
    {
        const std::vector<morvtest::Mp3Run> played (runs.begin(), runs.begin() + (std::ptrdiff_t) std::min (runsPlayed, runs.size()));
        const auto frames = morvtest::splicedFrames (played);
        const auto decoded = morvtest::mpg123Decode (morvtest::lameSplice (played), runs.front().mode == MONO ? 1 : 2);
        EXPECT_EQ (decoded.getNumSamples(), frames) << name;
        std::vector<float> expected ((size_t) frames, std::nanf (""));
        std::copy_n (decoded.getReadPointer (0), std::min (frames, decoded.getNumSamples()), expected.begin());
        return { name, { morvtest::lameSplice (runs) }, true, false, frames, false, nullptr, expected };
    };
    // Free format (no bitrate in the header): MPEG-1 Layer II at 48 kHz, mono, frames of 300
    // bytes allocating no subband, so silent.
    Bytes freeFormatLayerTwo;
    for (int f = 0; f < 20; ++f)
        freeFormatLayerTwo.u8 (0xff).u8 (0xfd).u8 (0x04).u8 (0xc0).zeros (296);
    // RF64 whose data header claims half the sound: its length is the one ds64 gives.
    const auto rf64ClaimingHalf = Bytes().text ("RF64").le32 (0xffffffffu).text ("WAVE").text ("ds64").le32 (28)
                                      .le32 (4 + 36 + 24 + 8 + 2 * soundFrames).le32 (0).le32 (2 * soundFrames).le32 (0)
                                      .le32 (soundFrames).le32 (0).le32 (0)
                                      .text ("fmt ").le32 (16).add (morvtest::monoFormatChunk().bytes)
                                      .text ("data").le32 (soundFrames).add (rampFrames (soundFrames)).block();
    // RF64 whose sound, as long as ds64 says, comes before its format.
    const auto rf64SoundFirst = Bytes().text ("RF64").le32 (0xffffffffu).text ("WAVE").text ("ds64").le32 (28)
                                    .le32 (4 + 36 + 8 + 2 * soundFrames + 24).le32 (0).le32 (2 * soundFrames).le32 (0)
                                    .le32 (soundFrames).le32 (0).le32 (0)
                                    .text ("data").le32 (0xffffffffu).add (rampFrames (soundFrames))
                                    .text ("fmt ").le32 (16).add (morvtest::monoFormatChunk().bytes).block();
    const auto uLaw = Chunk::of ("fmt ", Bytes().le16 (7).le16 (1).le32 (44100).le32 (44100).le16 (1).le16 (8).block());
    // Float formats of 16 bits: the framework's readers take the 16-bit ramp's bits for floats,
    // up to 10^38.
    const auto floatOf16Bits = Chunk::of ("fmt ", Bytes().le16 (3).le16 (1).le32 (44100).le32 (88200).le16 (2).le16 (16).block());
    const auto fl32Of16Bits = Chunk::of ("COMM", Bytes().add (monoAiffFormat (soundFrames)).text ("fl32").u8 (0).u8 (0).block());
    // 32-bit float ramp frames, infinities and NaN among them from frame 40 on.
    Bytes floats;
    std::vector<float> finiteRamp;
    for (int i = 0; i < soundFrames; ++i)
    {
        const auto inf = std::numeric_limits<float>::infinity();
        const auto value = i == 40 ? inf : i == 41 ? -inf : i == 70 ? std::nanf ("") : (float) (i * 64) / 32768.0f;
        juce::uint32 bits;
        std::memcpy (&bits, &value, sizeof (bits));
        floats.le32 (bits);
        finiteRamp.push_back (std::isfinite (value) ? value : 0.0f);
    }
    const auto floatFormat = Chunk::of ("fmt ", Bytes().le16 (3).le16 (1).le32 (44100).le32 (176400).le16 (4).le16 (32).block());
    // Ogg Vorbis streams joined as `cat` joins files. A link is a chirp under `serial`, stereo at
    // 44.1 kHz and the encoder's lowest quality unless told. Under the serial number of the link
    // before it, as an encoder that always uses the same one writes them, libvorbisfile takes a
    // link for more of that one and decodes it with that one's setup; another quality or lowpass
    // changes the setup header.
    const auto link = [] (juce::uint32 serial, int quality = 0, int channels = 2, double rate = 44100.0,
                          const juce::StringPairArray& tags = {})
    {
        return morvtest::withSerial (morvtest::oggVorbis (chirpOf (channels, 20000), rate, quality, tags), serial);
    };
    using morvtest::chainOf;
    const auto chained = [&] (int channels, double rate, int quality, juce::uint32 serial)
    {
        return chainOf ({ link (1111), link (serial, quality, channels, rate) });
    };
    const auto repeatedSerialAround = [&] (int channels, double rate)
    {
        return chainOf ({ link (1111), link (2222, 0, channels, rate), link (1111) });
    };
    // Links that differ from the first in one header alone: in the setup (another quality, with
    // the first one's identification header, as a lowpass of its own would make it), and in the
    // comments. Checked, so that each row holds the one rule it is for.
    const auto firstLink = link (1111);
    const auto otherSetup = morvtest::withIdentificationOf (link (1111, 9), firstLink);
    juce::StringPairArray otherTags;
    otherTags.set (juce::OggVorbisAudioFormat::id3title, "Snare");
    otherTags.set (juce::OggVorbisAudioFormat::id3artist, "Morvelintaque");
    const auto tagged = link (1111, 0, 2, 44100.0, otherTags);
    const auto headersOf = [] (const juce::MemoryBlock& stream)
    {
        auto packets = morvtest::vorbisPackets (stream);
        packets.resize (3);
        return packets;
    };
    const auto ofFirst = headersOf (firstLink), ofOtherSetup = headersOf (otherSetup), ofTagged = headersOf (tagged);
    EXPECT_TRUE (ofOtherSetup[0] == ofFirst[0] && ofOtherSetup[1] == ofFirst[1] && ofOtherSetup[2] != ofFirst[2]) << "only the setup header differs";
    EXPECT_TRUE (ofTagged[0] == ofFirst[0] && ofTagged[1] != ofFirst[1] && ofTagged[2] == ofFirst[2]) << "only the comments differ";

    Bytes markers, comments;
    markers.be16 (65535);
    comments.be16 (65535);
    for (int i = 0; i < 65535; ++i)
    {
        markers.be16 (i + 1).be32 ((juce::uint32) i).u8 (0).u8 (0);
        comments.be32 (0).be16 (i + 1).be16 (0);
    }

    return {
        // A label list that claims a megabyte past the file's end: the walk of its labels
        // stood still at the end for ever.
        { "labels-past-the-end.wav", { soundWith ({ Chunk::claiming ("LIST", 0x00100000, labelPastTheEnd) }) }, true, true },
        { "labels-without-their-last-pad-byte.wav", { soundWith ({ oddLabelsWithoutPad }) }, true, true },
        { "label-walk-wrapping-onto-the-files-end.wav", { soundWith ({ wrapAtTheEnd }) }, true, true },
        { "label-walk-wrapping-onto-a-short-label.wav",
          beforeAHundredMegabytes (Chunk::of ("LIST", wrapOntoAShortLabel), thirtyTwoMegabytes), true, true },
        // Counts of 2^28 loops or cue points in chunks that claim more than the file holds.
        { "sampler-claims-2^28-loops.wav",
          { soundWith ({ Chunk::claiming ("smpl", 0x10000000, Bytes().zeros (28).le32 (1u << 28).zeros (28).block()) }) }, true, true },
        { "sampler-claims-2^31-bytes.wav",
          { soundWith ({ Chunk::claiming ("smpl", 0x7fffffff, Bytes().zeros (28).le32 (1u << 28).zeros (28).block()) }) }, true, true },
        { "cue-claims-2^28-points.wav",
          { soundWith ({ Chunk::claiming ("cue ", 0x10000000, Bytes().le32 (1u << 28).zeros (24).block()) }) }, true, true },
        { "broadcast-claims-256MB.wav",
          { soundWith ({ Chunk::claiming ("bext", 0x10000000, Bytes().zeros (602).text (std::string (64, 'h')).block()) }) }, true, true },
        { "broadcast-claims-2GB.wav",
          { soundWith ({ Chunk::claiming ("bext", 0x80000000u, Bytes().zeros (602).text (std::string (64, 'h')).block()) }) }, true, true },
        // Claims the framework allocates unchecked: a machine that refuses 4 GB crashed.
        { "broadcast-claims-4GB.wav", { soundWith ({ Chunk::claiming ("bext", 0xfffffff0u, Bytes().zeros (700).block()) }) }, true, true },
        { "sampler-claims-4GB.wav", { soundWith ({ Chunk::claiming ("smpl", 0xfffffff0u, Bytes().zeros (60).block()) }) }, true, true },
        { "instrument-claims-4GB.wav", { soundWith ({ Chunk::claiming ("inst", 0xfffffff0u, Bytes().zeros (8).block()) }) }, true, true },
        { "cue-claims-4GB.wav", { soundWith ({ Chunk::claiming ("cue ", 0xfffffff0u, Bytes().zeros (28).block()) }) }, true, true },
        // Text lengths below the fields before them read the rest of the file.
        { "region-shorter-than-its-fields.wav",
          beforeAHundredMegabytes (Chunk::of ("LIST", Bytes().text ("adtl").text ("ltxt").le32 (4).le32 (1).block())), true, true },
        { "label-shorter-than-its-id.wav",
          beforeAHundredMegabytes (Chunk::of ("LIST", Bytes().text ("adtl").text ("labl").le32 (2).zeros (2).block())), true, true },
        // XML the framework's parser recurses on without end, or loops on.
        { "xml-100000-deep.wav", { soundWith ({ Chunk::of ("iXML", deepXml()) }) }, true, true },
        { "xml-instruction-inside-an-element.wav", { soundWith ({ Chunk::of ("iXML", Bytes().text ("<a><?x?>text</a>").block()) }) }, true, true },
        { "axml-instruction-inside-an-element.wav", { soundWith ({ Chunk::of ("axml", Bytes().text ("<a><?x?>text</a>").block()) }) }, true, true },
        // AIFF: counts of 65535 in chunks of a few bytes, a claim the framework allocates
        // unchecked, and category tags whose strings cost the square of the chunk.
        { "markers-claimed-65535.aif",
          { morvtest::aiffFile (soundFrames, { Chunk::of ("MARK", Bytes().be16 (65535).zeros (8).block()) }) }, true, true },
        { "comments-claimed-65535.aif",
          { morvtest::aiffFile (soundFrames, { Chunk::of ("COMT", Bytes().be16 (65535).zeros (8).block()) }) }, true, true },
        { "instrument-claims-4GB.aif",
          { morvtest::aiffFile (soundFrames, { Chunk::claiming ("INST", 0xfffffff0u, Bytes().zeros (20).block()) }) }, true, true },
        { "category-tags-1MB.aif", { morvtest::aiffFile (soundFrames, { Chunk::of ("cate", manyCategories()) }) }, true, true },
        { "category-shorter-than-its-header.aif",
          { morvtest::aiffFile (soundFrames, { Chunk::of ("cate", Bytes().zeros (2).block()),
                                               Chunk::claiming ("ANNO", (juce::uint32) hundredMegabytes, {}) }),
            hundredMegabytes }, true, true },
        // Tags tested three bytes at a time: one or two bytes are read past.
        { "category-of-5-bytes.aif", { morvtest::aiffFile (soundFrames, { categoryOf (5) }) }, true, true },
        { "category-of-6-bytes.aif", { morvtest::aiffFile (soundFrames, { categoryOf (6) }) }, true, true },
        // A gigabyte of zeros named .flac: the library searched all of it for its marker.
        { "no-flac-1GB.flac", { {}, juce::int64 (1) << 30 }, false, false },

        // Each a case that only one rule hides: a claim of exactly the largest metadata chunk
        // with little behind it (the framework walks loops, markers to the claimed size), a chunk
        // that really holds 32 MB, a label whose text runs to the file's end.
        { "sampler-claims-a-mebibyte-holding-36-bytes.wav",
          { soundWith ({ Chunk::claiming ("smpl", 0x100000, Bytes().zeros (28).le32 (1u << 28).zeros (4).block()) }) }, true, true },
        { "markers-claim-a-mebibyte.aif",
          { morvtest::aiffFile (soundFrames, { Chunk::claiming ("MARK", 0x100000, Bytes().be16 (65535).block()) }) }, true, true },
        { "broadcast-holding-32MB.wav", { soundWith ({ Chunk::claiming ("bext", (juce::uint32) thirtyTwoMegabytes, {}) }), thirtyTwoMegabytes },
          true, true },
        { "instrument-holding-32MB.aif",
          { morvtest::aiffFile (soundFrames, { Chunk::claiming ("INST", (juce::uint32) thirtyTwoMegabytes, {}) }), thirtyTwoMegabytes },
          true, true },
        { "label-text-claims-4GB.wav",
          beforeAHundredMegabytes (Chunk::of ("LIST", Bytes().text ("adtl").text ("labl").le32 (0xfffffff0u).le32 (1).block()),
                                   thirtyTwoMegabytes),
          true, true },

        // What loads today still loads: honest metadata, files without their last pad byte, a
        // recording cut short, FLAC behind a little junk.
        { "honest-metadata.wav", { honestWav() }, true, true },
        { "honest-metadata.aif", { honestAiff() }, true, true },
        { "info-without-its-last-pad-byte.wav", { soundWith ({ oddInfoWithoutPad }) }, true, true },
        { "sound-without-its-last-pad-byte.wav", { morvtest::wavFile ({ eightBitOdd, oddSound }) }, true, false, 101, false },
        { "recording-cut-short.wav", { morvtest::wavFile ({ morvtest::monoFormatChunk(), truncated }) }, true, false },
        { "plain.wav", { soundWith ({}) }, true, false },
        { "plain.aif", { morvtest::aiffFile (soundFrames, {}) }, true, false },
        { "plain.flac", { flacFile (0) }, true, false },
        { "flac-after-some-junk.flac", { flacFile (1000) }, true, false },
        // Empty metadata chunks before and after the sound: one claiming nothing, hidden, would
        // end the framework's WAV walk before the sound. The AIFF reader reads past one, and
        // does not stop at an unknown chunk before the sound, so it is hidden.
        { "empty-ixml-before-the-sound.wav", { morvtest::wavFile ({ fmt, empty ("iXML"), data }) }, true, false },
        { "empty-axml-before-the-sound.wav", { morvtest::wavFile ({ fmt, empty ("axml"), data }) }, true, false },
        { "empty-list-before-the-sound.wav", { morvtest::wavFile ({ fmt, empty ("LIST"), data }) }, true, false },
        { "empty-ixml-after-the-sound.wav", { soundWith ({ empty ("iXML") }) }, true, false },
        { "empty-markers-before-the-sound.aif",
          { morvtest::aiffFile (soundFrames, {}, { Chunk::of ("MARK", Bytes().be16 (0).block()) }) }, true, true },
        { "empty-markers-claiming-nothing-before-the-sound.aif",
          { morvtest::aiffFile (soundFrames, {}, { Chunk::of ("MARK", {}) }) }, true, true },
        { "category-of-7-bytes.aif", { morvtest::aiffFile (soundFrames, { categoryOf (7) }) }, true, true },
        { "category-with-a-genre.aif",
          { morvtest::aiffFile (soundFrames, { Chunk::of ("cate", Bytes().zeros (4).text ("Jazz").zeros (114).text ("Drums")
                                                                      .zeros (45).block()) }) }, true, true },
        // A format chunk that ends inside its sample rate, after the sound or before it.
        { "rate-cut-short-after-the-sound.aif", { morvtest::withTail (morvtest::aiffFile (soundFrames, {}), formatCutInsideItsRate) },
          false, false },
        { "rate-cut-short-after-the-sound.aifc",
          { morvtest::withTail (aiffOf ("AIFC", 0, { Chunk::of ("FVER", Bytes().be32 (0xa2805140u).block()),
                                                     Chunk::of ("COMM", Bytes().add (monoAiffFormat (soundFrames)).text ("NONE").u8 (0).u8 (0).block()),
                                                     Chunk::of ("SSND", Bytes().zeros (8).add (rampFrames (soundFrames, true)).block()) }),
                                formatCutInsideItsRate) },
          false, false },
        { "rate-cut-short-after-the-sound-alone.aif",
          { morvtest::withTail (aiffOf ("AIFF", 0, { Chunk::of ("SSND", Bytes().zeros (8).add (rampFrames (soundFrames, true)).block()) }),
                                formatCutInsideItsRate) },
          false, false },
        { "sub-format-cut-short-after-the-sound.wav", { wavWithTail (extensibleFormatCutInsideItsSubFormat()) }, false, false },
        // The extensions the instrument offers for WAV files.
        { "sound.wave", { soundWith ({}) }, true, false },
        { "SOUND.WAVE", { soundWith ({}) }, true, false },
        // Written to a pipe, the sizes left at the writer's placeholders: a converter's WAV
        // (every size 0xffffffff, a list of tags before the sound), another's (sizes just under
        // 2 GB) and an editor's AIFF (a billion frames, a comment before the format).
        { "written-to-a-pipe-by-a-converter.wav",
          { Bytes().text ("RIFF").le32 (0xffffffffu).text ("WAVE").text ("fmt ").le32 (16).add (morvtest::monoFormatChunk().bytes)
                   .text ("LIST").le32 (26).text ("INFO").text ("ISFT").le32 (14).text ("Lavf59.27.100").u8 (0)
                   .text ("data").le32 (0xffffffffu).add (rampFrames (soundFrames)).block() },
          true, true },
        { "written-to-a-pipe-by-another-converter.wav",
          { Bytes().text ("RIFF").le32 (0x7ffff024u).text ("WAVE").text ("fmt ").le32 (16).add (morvtest::monoFormatChunk().bytes)
                   .text ("data").le32 (0x7ffff000u).add (rampFrames (soundFrames)).block() },
          true, false },
        { "written-to-a-pipe-by-an-editor.aif",
          { aiffOf ("AIFF", 0x7f000050u, { Chunk::of ("COMT", Bytes().be16 (1).be32 (0xe74719c9u).be16 (0).be16 (16)
                                                                  .text ("Processed by SoX").block()),
                                          Chunk::of ("COMM", monoAiffFormat (0x3f800000u)),
                                          Chunk::claiming ("SSND", 0x7f000008u, Bytes().zeros (8).add (rampFrames (soundFrames, true)).block()) }) },
          true, true },
        // Cut short: the sound claims twice the frames there are, or what is there ends inside
        // a frame. Not one whole frame is nothing to load.
        { "recording-cut-short.aif",
          { aiffOf ("AIFF", 4 + 26 + 16 + 4 * soundFrames, { Chunk::of ("COMM", monoAiffFormat (2 * soundFrames)),
                                 Chunk::claiming ("SSND", 8 + 4 * soundFrames, Bytes().zeros (8).add (rampFrames (soundFrames, true)).block()) }) },
          true, false },
        { "rf64-cut-short.wav",
          { Bytes().text ("RF64").le32 (0xffffffffu).text ("WAVE").text ("ds64").le32 (28).le32 (4 + 24 + 36 + 8 + 4 * soundFrames).le32 (0)
                   .le32 (4 * soundFrames).le32 (0).zeros (12).text ("fmt ").le32 (16).add (morvtest::monoFormatChunk().bytes)
                   .text ("data").le32 (0xffffffffu).add (rampFrames (soundFrames)).block() },
          true, false },
        { "recording-cut-inside-a-frame.wav", { morvtest::wavFile ({ fmt, cutInsideAFrame }) }, true, false },
        { "recording-cut-inside-its-first-frame.wav", { morvtest::wavFile ({ fmt, cutInsideTheFirstFrame }) }, false, false },
        // A format and no sound chunk: the reader would read its frames from wherever a start it
        // never set points (a header played as a click, a note as a burst).
        { "format-and-nothing-else.aif", { aiff ({ comm (soundFrames) }) }, false, false },
        { "format-and-a-note-and-no-sound.aif", { aiff ({ comm (soundFrames), note }) }, false, false },
        { "format-and-a-note-and-no-sound.aifc", { aiff ({ version, commNone, note }, "AIFC") }, false, false },
        // The sound ends where its chunk does, whatever the format claims: the chunks after it
        // are no sound. One before its format is weighed against a frame size not yet set.
        { "sound-before-a-format-claiming-1000-frames.aif", { aiff ({ ssnd, comm (1000) }) }, false, false },
        { "format-claiming-200-frames-before-the-sound-and-a-note.aif",
          { aiff ({ comm (2 * soundFrames), ssnd, Chunk::of ("ANNO", juce::MemoryBlock (512, true)) }) }, true, false },
        // WAV counts a sound before its format against a frame size of none, as holding nothing,
        // and so one after a format the reader cannot read and before one it can: refused as
        // unreadable, not as empty. Where a later sound follows the format, that one is read.
        { "sound-before-its-format.wav", { morvtest::wavFile ({ data, fmt }) }, false, false },
        { "sound-before-an-unknown-chunk-before-its-format.wav",
          { morvtest::wavFile ({ data, Chunk::of ("abcd", Bytes().text ("zz").block()), fmt }) }, false, false },
        { "rf64-sound-before-its-format.wav", { rf64SoundFirst }, false, false },
        { "sound-between-a-u-law-format-and-a-plain-one.wav", { morvtest::wavFile ({ uLaw, data, fmt }) }, false, false },
        { "silence-before-the-format-and-the-sound-after-it.wav",
          { morvtest::wavFile ({ Chunk::of ("data", juce::MemoryBlock (300, true)), fmt, data }) }, true, false },
        // Where the sound's offset puts it before the file, or into its chunk's own fields.
        { "sound-offset-before-the-file.aif", { aiff ({ comm (soundFrames), offsetSound (-1000) }) }, false, false },
        { "sound-offset-into-its-own-fields.aif", { aiff ({ comm (soundFrames), offsetSound (-4) }) }, false, false },
        // Sizes the framework takes a frame of no bytes from, or cannot convert.
        { "four-bits.aif", { aiff ({ Chunk::of ("COMM", fourBits), ssnd }) }, false, false, soundFrames, true, "Leere Datei: " },
        { "twelve-bits.wav", { morvtest::wavFile ({ twelveBits, data }) }, false, false },
        { "float-format-of-16-bits.wav", { morvtest::wavFile ({ floatOf16Bits, data }) }, false, false },
        { "fl32-of-16-bits.aifc", { aiff ({ version, fl32Of16Bits, ssnd }, "AIFC") }, false, false },
        // Infinities and NaN are silence, through every way in.
        { "float-with-infinities-and-nan.wav", { morvtest::wavFile ({ floatFormat, Chunk::of ("data", floats.block()) }) }, true, false,
          soundFrames, false, nullptr, finiteRamp },
        { "nine-channels-in-frames-of-ten-bytes.wav", { morvtest::wavFile ({ nineChannels, Chunk::of ("data", juce::MemoryBlock (10 * soundFrames, true)) }) },
          true, false, soundFrames, false },
        // Chunk headers cut short by the file's end, right after the sound.
        { "xml-header-cut-after-the-sound.wav", { morvtest::withTail (soundWith ({}), cutHeader ("iXML\0\0", 6)) }, true, false },
        { "list-name-cut-after-the-sound.wav", { morvtest::withTail (soundWith ({}), cutHeader ("LIST", 4)) }, true, false },
        { "marker-header-cut-after-the-sound.aif",
          { morvtest::withTail (morvtest::aiffFile (soundFrames, {}), cutHeader ("MARK\0\0", 6)) }, true, false },
        { "marker-name-cut-after-the-sound.aif",
          { morvtest::withTail (morvtest::aiffFile (soundFrames, {}), cutHeader ("MARK", 4)) }, true, false },
        // What a file holds beside its sound costs no more than its bytes, however many chunks
        // it has: a file of more chunks than any real one is refused.
        { "rf64-data-header-cut-short.wav", { rf64 }, false, false },
        // Every chunk hidden; the reader reads a few bytes of each.
        { "categories-of-6-bytes-512kB.aif", { aiffWithTail (repeated (category, 512 * kB)) }, true, true },
        { "categories-of-6-bytes-2MB.aif", { aiffWithTail (repeated (category, 2 * MB)) }, false, false },
        { "categories-of-6-bytes-32MB.aif", { aiffWithTail (repeated (category, 32 * MB)) }, false, false },
        { "xml-of-2-bytes-512kB.wav", { wavWithTail (repeated (xml, 512 * kB)) }, true, true },
        { "xml-of-2-bytes-1MB.wav", { wavWithTail (repeated (xml, MB)) }, false, false },
        // None hidden: walked by both.
        { "unknown-chunks-of-10-bytes-512kB.wav", { wavWithTail (repeated (unknown, 512 * kB)) }, true, false },
        { "unknown-chunks-of-10-bytes-32MB.wav", { wavWithTail (repeated (unknown, 32 * MB)) }, false, false },
        // Metadata that claims nothing, whose few fields the framework still parses.
        { "empty-broadcasts-256kB.wav", { wavWithTail (repeated (emptyBroadcast, 256 * kB)) }, true, false },
        { "empty-broadcasts-32MB.wav", { wavWithTail (repeated (emptyBroadcast, 32 * MB)) }, false, false },
        // Metadata the framework would keep at many times its size, each chunk under 1 MB.
        { "cue-of-43690-points.wav", { soundWith ({ Chunk::of ("cue ", cues.block()) }) }, true, true },
        { "sampler-of-43689-loops.wav", { soundWith ({ Chunk::of ("smpl", loops.block()) }) }, true, true },
        { "regions-37448.wav", { soundWith ({ Chunk::of ("LIST", labelList (37448, true)) }) }, true, true },
        { "labels-87380.wav", { soundWith ({ Chunk::of ("LIST", labelList (87380, false)) }) }, true, true },
        { "markers-65535.aif", { morvtest::aiffFile (soundFrames, { Chunk::of ("MARK", markers.block()) }) }, true, true },
        { "comments-65535.aif", { morvtest::aiffFile (soundFrames, { Chunk::of ("COMT", comments.block()) }) }, true, true },
        // Labels are numbered across lists, so lists add up.
        { "label-lists-8MB.wav", { wavWithTail (repeated (labels, 8 * MB)) }, true, true },
        { "label-lists-32MB.wav", { wavWithTail (repeated (labels, 32 * MB)) }, true, true },
        { "category-of-55-bytes.aif",
          { morvtest::aiffFile (soundFrames, { Chunk::of ("cate", Bytes().zeros (4).text ("Drums").zeros (46).block()) }) }, true, true },

        // Each held by one rule of the walk alone: without it the walk loses step with the
        // reader's, or lets a chunk through, and the reader meets what it allocates or keeps
        // whole (4 GB, 32 MB); and the chunk limit at its edge.
        { "tracktion-holding-32MB.wav", { soundWith ({ Chunk::claiming ("Trkn", (juce::uint32) thirtyTwoMegabytes, {}) }), thirtyTwoMegabytes },
          true, true },
        { "upper-case-instrument-claims-4GB.wav", { soundWith ({ Chunk::claiming ("INST", 0xfffffff0u, Bytes().zeros (8).block()) }) },
          true, true },
        { "aifc-beats-before-an-instrument-claiming-4GB.aif",
          { aifc ({ Chunk::of ("basc", Bytes().zeros (84).block()), Chunk::claiming ("INST", 0xfffffff0u, Bytes().zeros (20).block()) }) },
          true, true },
        { "rf64-odd-ds64-before-a-broadcast-claiming-4GB.wav",
          { rf64With (2 * soundFrames, { Chunk::claiming ("bext", 0xfffffff0u, Bytes().zeros (8).block()) }) }, true, true },
        { "odd-chunk-before-a-sampler-claiming-4GB.wav",
          { soundWith ({ oddJunk, Chunk::claiming ("smpl", 0xfffffff0u, Bytes().zeros (60).block()) }) }, true, true },
        { "odd-chunk-before-an-instrument-claiming-4GB.aif",
          { morvtest::aiffFile (soundFrames, { Chunk::of ("ANNO", Bytes().text ("abc").block()),
                                               Chunk::claiming ("INST", 0xfffffff0u, Bytes().zeros (20).block()) }) }, true, true },
        // No sound length in ds64: the reader steps over the data chunk as far as the chunk
        // claims, and finds no frames in it.
        { "rf64-without-a-sound-length-before-a-cue-claiming-4GB.wav",
          { rf64With (0, { Chunk::claiming ("cue ", 0xfffffff0u, Bytes().zeros (28).block()) }) }, false, true, soundFrames, true,
          "Leere Datei: " },
        // With the sound's two chunks, as many chunks as a file may hold, and one more.
        { "unknown-chunks-65536.wav", { wavWithTail (repeated (unknown, (quib::maxFileChunks - 2) * unknown.getSize())) }, true, false },
        { "unknown-chunks-65537.wav", { wavWithTail (repeated (unknown, (quib::maxFileChunks - 1) * unknown.getSize())) }, false, false },
        { "unknown-chunks-65536.aif", { aiffWithTail (repeated (unknownAiff, (quib::maxFileChunks - 2) * unknownAiff.getSize())) },
          true, false },
        { "unknown-chunks-65537.aif", { aiffWithTail (repeated (unknownAiff, (quib::maxFileChunks - 1) * unknownAiff.getSize())) },
          false, false },

        // Named with another format's extension, as kits from other programs name them: each
        // opens by the signature it starts with. MP3 has no signature to go by, and noise none.
        { "aiff-named.wav", { morvtest::aiffFile (soundFrames, {}) }, true, false },
        { "wav-named.aif", { soundWith ({}) }, true, false },
        { "flac-named.ogg", { flacFile (0) }, true, false },
        { "ogg-named.flac", { ogg }, true, false, (int) oggFrames.size(), false, nullptr, oggFrames },
        { "mp3-named.wav", { morvtest::layerThreeFrames (8) }, false, false },
        { "noise-named.wav", { noise }, false, false },
        // A signature is read by its format alone, whatever the name: quiet sound that an MP3
        // reader finds frame syncs in loads as it is, and what its format refuses is refused,
        // FLAC in an Ogg stream too (the FLAC reader finds its marker in the first page).
        { "wav-named.mp3", { quietWav }, true, false, quietFrames, false, nullptr, quietExpected },
        { "aiff-named.mp3", { quietAiff }, true, false, quietFrames, false, nullptr, quietExpected },
        { "flac-named.mp3", { morvtest::verbatimMonoFlac (quiet) }, true, false, quietFrames, false, nullptr, quietExpected },
        { "rf64-named.aif", { rf64ClaimingHalf }, true, false },
        { "ogg-flac.flac", { morvtest::monoOggFlac (soundFrames) }, false, false },
        { "u-law-named.mp3", { clicksInULaw() }, false, false },
        { "mp3-in-a-wav.mp3", { mp3InAWav }, false, false },
        // An ID3 tag is no signature: it heads FLAC files too.
        { "tagged-mp3-named.wav", { taggedMp3 }, false, false },
        // MP3 frames switching between mono, stereo, joint stereo and dual channel at one rate
        // play whole; where the rate changes the stream ends. Free format loads as it is.
        splicedMp3 ("mono-then-dual-channel-then-mono.mp3", { { MONO, 48000, 10 }, { DUAL_CHANNEL, 48000, 100 }, { MONO, 48000, 18 } }),
        splicedMp3 ("stereo-with-one-joint-stereo-frame.mp3",
                    { { STEREO, 48000, 26 }, { JOINT_STEREO, 48000, 1 }, { STEREO, 48000, 189 } }),
        splicedMp3 ("joint-stereo-then-stereo-then-mono.mp3",
                    { { JOINT_STEREO, 44100, 20 }, { STEREO, 44100, 20 }, { MONO, 44100, 20 } }),
        splicedMp3 ("mono-then-joint-stereo-at-22-kHz.mp3", { { MONO, 22050, 30 }, { JOINT_STEREO, 22050, 30 } }),
        splicedMp3 ("stereo-then-48-kHz.mp3", { { STEREO, 44100, 20 }, { STEREO, 48000, 20 } }, 1),
        splicedMp3 ("mono-then-stereo-then-joint-stereo-at-48-kHz.mp3",
                    { { MONO, 44100, 12 }, { STEREO, 44100, 8 }, { JOINT_STEREO, 48000, 10 } }, 2),
        { "free-format-layer-2.mp3", { freeFormatLayerTwo.block() }, true, false, 20 * 1152, false },
        // Ogg Vorbis plays what libvorbisfile decodes from the stream's start to its end,
        // whatever granule position the stream starts at.
        { "starting-above-granule-0.ogg", { oggAboveZero }, true, false, (int) oggAboveZeroDecoded.size(), true, nullptr,
          oggAboveZeroDecoded },
        // Granule positions that claim other than what decodes: it is what decodes that loads.
        vorbisCase ("first-audio-page-at-granule-2^40.ogg", morvtest::withFirstAudioGranule (chirp, ogg_int64_t (1) << 40)),
        vorbisCase ("last-page-at-granule--1.ogg", morvtest::withLastGranule (chirp, -1)),
        vorbisCase ("last-page-at-granule-0.ogg", morvtest::withLastGranule (chirp, 0)),
        vorbisCase ("last-page-at-granule-2^32.ogg", morvtest::withLastGranule (chirp, ogg_int64_t (1) << 32)),
        vorbisCase ("last-page-1000-past-its-frames.ogg", morvtest::withLastGranule (chirp, lastGranule + 1000)),
        vorbisCase ("last-page-1000-before-its-frames.ogg", morvtest::withLastGranule (chirp, lastGranule - 1000)),
        // A chained stream the decoder plays whatever serial number it reuses.
        { "chain-repeating-its-first-serial-around-mono-at-22-kHz.ogg", { repeatedSerialAround (1, 22050.0) }, false, false },
        { "chain-repeating-its-first-serial-around-mono.ogg", { repeatedSerialAround (1, 44100.0) }, false, false },
        { "chain-repeating-its-first-serial-around-22-kHz.ogg", { repeatedSerialAround (2, 22050.0) }, false, false },
        { "stereo-then-mono-under-one-serial.ogg", { chained (1, 44100.0, 0, 1111) }, false, false },
        { "44.1-then-22-kHz-under-one-serial.ogg", { chained (2, 22050.0, 0, 1111) }, false, false },
        // Under one serial number the decoder decodes the second stream with the first one's
        // setup, which only identical headers make right; each stream under a serial number of
        // its own is decoded with its own.
        { "low-then-high-quality-under-one-serial.ogg", { chained (2, 44100.0, 9, 1111) }, false, false },
        vorbisCase ("low-then-high-quality.ogg", chained (2, 44100.0, 9, 2222)),
        vorbisCase ("two-of-one-quality-under-one-serial.ogg", chained (2, 44100.0, 0, 1111)),
        // The setup header alone tells the decoder how to decode; the comments change nothing.
        { "setup-alone-differing-under-one-serial.ogg", { chainOf ({ firstLink, otherSetup }) }, false, false },
        vorbisCase ("comments-alone-differing-under-one-serial.ogg", chainOf ({ firstLink, tagged })),
        // Only the link just before counts: the third is refused under the second's serial number,
        // though its headers are the first one's, and plays under the first's, though they differ.
        { "third-under-the-seconds-serial-at-another-quality.ogg", { chainOf ({ link (7), link (9, 9), link (9) }) }, false, false },
        vorbisCase ("third-under-the-firsts-serial-at-another-quality.ogg", chainOf ({ link (7), link (9, 9), link (7, 9) })),

        // FLAC frames of another bit depth, channel count or rate than STREAMINFO's: scaled by
        // STREAMINFO's depth they would play as noise or at -48 dB, given channels they lack
        // they would repeat an earlier frame's.
        { "frames-going-16-8-24-bits.flac", { morvtest::splicedFlac ({ { 2, 16, 44100, 4 }, { 2, 8, 44100, 4 }, { 2, 24, 44100, 4 } }) },
          false, false },
        { "frames-going-4-2-1-channels.flac", { morvtest::splicedFlac ({ { 4, 16, 44100, 4 }, { 2, 16, 44100, 4 }, { 1, 16, 44100, 4 } }) },
          false, false },
        { "frames-going-1-2-channels.flac", { morvtest::splicedFlac ({ { 1, 16, 44100, 4 }, { 2, 16, 44100, 4 } }) }, false, false },
        { "frames-going-44.1-48-kHz.flac", { morvtest::splicedFlac ({ { 2, 16, 44100, 4 }, { 2, 16, 48000, 4 } }) }, false, false },
        { "streaminfo-24-bits-over-16-bit-frames.flac", { morvtest::withClaim (flacStereo, 44100, 2, flacFrames, 24) }, false, false },
        { "streaminfo-5-channels-over-mono-frames.flac", { morvtest::withClaim (flacMono, 44100, 5, flacFrames) }, false, false },
        // Nothing decodes: a metadata block that claims to reach past the file's end.
        { "metadata-block-past-the-end.flac", { metadataPastTheEnd }, false, false },
        // What libFLAC hands over from the stream's start to its end, whatever STREAMINFO's
        // length says.
        flacCase ("first-half.flac", juce::MemoryBlock (flacStereo.getData(), flacStereo.getSize() / 2)),
        flacCase ("200-bytes-damaged-in-the-middle.flac", morvtest::withDamage (flacStereo, flacStereo.getSize() / 2, 200)),
        flacCase ("first-frame-damaged.flac", morvtest::withDamage (flacStereo, flacParts.head.getSize() + 2, 4)),
        flacCase ("blocks-of-one-frame.flac", morvtest::verbatimMonoFlac (quietNoise(), 1)),
        flacCase ("holding-three-times-its-claim.flac", morvtest::withClaim (flacStereo, 44100, 2, flacFrames / 3)),
        flacCase ("claiming-no-length.flac", morvtest::withClaim (flacStereo, 44100, 2, 0)),
        // Frames play in the order libFLAC hands them over, whatever their numbers say: a stream
        // whose first frames were lost starts with the first it holds, frames numbered over
        // earlier ones or all 0 play where they come, and a frame numbered far ahead follows
        // libFLAC's own silence of at most 50 blocks.
        flacCase ("first-3-frames-lost.flac", flacWithout (0, 3)),
        flacCase ("3-seconds-with-its-first-20-of-33-frames-lost.flac", [&]
                  {
                      auto parts = morvtest::flacPartsOf (flacOf (2, 16, 3 * 44100, 4096));
                      parts.frames.erase (parts.frames.begin(), parts.frames.begin() + 20);
                      return parts.joined();
                  }()),
        flacCase ("a-frame-lost-in-the-middle.flac", flacWithout (10, 1)),
        flacCase ("only-frame-numbered-as-the-second.flac", morvtest::withFramesNumbered (flacOf (2, 16, 4096, 4096), [] (size_t) { return 1u; })),
        flacCase ("four-frames-of-20-all-numbered-0.flac", morvtest::withFramesNumbered (flacOf (2, 16, 80, 20), [] (size_t) { return 0u; })),
        flacCase ("a-frame-numbered-over-earlier-frames.flac", morvtest::withFramesNumbered (flacStereo, [] (size_t i) { return i == 6 ? 2u : i; })),
        flacCase ("a-frame-numbered-past-ten-minutes.flac",
                  morvtest::withFramesNumbered (flacStereo, [] (size_t i) { return i == 9 ? 44100u * 660 / 4096 : i; })),
        flacCase ("streaminfo-block-size-under-its-frames.flac", morvtest::withClaim (flacOf (2, 16, flacFrames, 16384), 44100, 2,
                                                                                      flacFrames, 16, 4096)),
        flacCase ("blocks-of-65536-under-streaminfo-block-size-0.flac", morvtest::verbatimMonoFlac (blocksOf65536, 65536)),
        // Blocks that straddle the loader's reads, as `flac -0` writes them.
        flacCase ("blocks-of-1152.flac", flacOf (2, 16, flacFrames, 1152)),
        // Every bit depth FLAC holds, each frame scaled by its own.
        flacCase ("8-bits.flac", flacOf (2, 8, flacFrames, 4096)),
        flacCase ("12-bits.flac", flacOf (2, 12, flacFrames, 4096)),
        flacCase ("16-bits.flac", flacOf (2, 16, flacFrames, 4096)),
        flacCase ("20-bits.flac", flacOf (2, 20, flacFrames, 4096)),
        flacCase ("24-bits.flac", flacOf (2, 24, flacFrames, 4096)),
        flacCase ("32-bits.flac", flacOf (2, 32, flacFrames, 4096)),
        // A stream of no frames that claims none is empty, as `flac` writes one from no samples.
        { "no-frames-claiming-none.flac", { flacOf (2, 16, 0, 4096) }, false, false, soundFrames, true, "Leere Datei: " },
        // Two STREAMINFOs that differ leave no telling which holds, whichever the frames match.
        { "second-streaminfo-of-24-bits-over-16-bit-frames.flac", { morvtest::withSecondStreamInfo (flacStereo, 24) }, false, false },
        { "second-streaminfo-of-24-bits-over-24-bit-frames.flac",
          { morvtest::withSecondStreamInfo (morvtest::withClaim (flacOf (2, 24, flacFrames, 4096), 44100, 2, flacFrames, 16), 24) },
          false, false },
    };
}

// What the named program writes to a pipe (its standard output, which it cannot seek back
// in), empty when it is not installed or fails.
juce::MemoryBlock writtenToAPipe (const juce::StringArray& command)
{
    juce::ChildProcess program;
    if (! program.start (command, juce::ChildProcess::wantStdOut))
        return {};

    juce::MemoryOutputStream out;
    char buffer[4096];
    for (int n; (n = program.readProcessOutput (buffer, (int) sizeof (buffer))) > 0;)
        out.write (buffer, (size_t) n);

    if (! program.waitForProcessToFinish (10000) || program.getExitCode() != 0)
        return {};
    return out.getMemoryBlock();
}

// The table's sound as converters write it to a pipe, where they are installed: their sizes
// are placeholders, and the comments and tags they add are hidden like any other.
std::vector<Case> writtenByInstalledPrograms()
{
    juce::TemporaryFile raw;
    const auto ramp = rampFrames (soundFrames);
    if (! raw.getFile().replaceWithData (ramp.getData(), ramp.getSize()))
        return {};

    const auto rawPath = raw.getFile().getFullPathName();
    // Read through a pipe too, sox does not know the length when it writes the header.
    const juce::StringArray sox { "sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "1", "-L",
                                  "|cat '" + rawPath + "'" };
    const auto withOutput = [] (juce::StringArray command, const juce::StringArray& output)
    {
        command.addArray (output);
        return command;
    };

    struct Program { const char* name; juce::StringArray command; bool hidden; };
    const Program programs[] = {
        { "written-to-a-pipe-by-sox.wav", withOutput (sox, { "-t", "wav", "-" }), false },
        { "written-to-a-pipe-by-sox.aif", withOutput (sox, { "-t", "aiff", "-" }), true },
        { "written-to-a-pipe-by-ffmpeg.wav",
          { "ffmpeg", "-nostdin", "-loglevel", "error", "-f", "s16le", "-ar", "44100", "-ac", "1", "-i", rawPath, "-f", "wav", "pipe:1" },
          true },
    };

    std::vector<Case> found;
    for (const auto& p : programs)
        if (auto bytes = writtenToAPipe (p.command); ! bytes.isEmpty())
            found.push_back ({ p.name, { std::move (bytes) }, true, p.hidden });
    return found;
}

std::vector<Case> cases()
{
    auto all = filesMadeHere();
    for (auto& c : writtenByInstalledPrograms())
        all.push_back (std::move (c));
    return all;
}

// What one way in made of a file: the sample's frame count (-1: none) and the texts it posted.
struct Outcome
{
    int frames = -1;
    int firstFrame = 0;   // the file's frame the sample starts at
    float step = 0.0f;    // how far a frame may lie from the file's: a cut is written in 24 bits
    juce::String text;
    const char* refusal = "Kein lesbares Audioformat: ";   // what it said of a file it could not read
    std::shared_ptr<quib::SampleData> sample;

    void take (std::shared_ptr<quib::SampleData> s)
    {
        sample = std::move (s);
        frames = sample != nullptr ? sample->audio.getNumSamples() : -1;
    }
};

struct Way
{
    const char* name;
    std::function<Outcome (const juce::File&)> load;
};

// A region from a few frames in to the end, as a host drags it: cut into a file of its own,
// which is then loaded as any sample. A file the import cannot read is named as such; one that
// holds too few frames for the region is handed on whole, for the loader to judge.
constexpr int regionStart = 10;

Outcome importRegionOf (const juce::File& file, const juce::File& folder)
{
    Outcome o;
    const auto text = "<vst-xml><region><filename>" + file.getFullPathName() + "</filename><start>"
                    + juce::String (regionStart) + "</start><end>-1</end></region></vst-xml>";
    const auto result = importHostRegions (text, folder);

    if (! result.failures.isEmpty())
    {
        o.text = tr ("Nicht lesbar: ") + result.failures.joinIntoString (", ");
        o.refusal = "Nicht lesbar: ";
    }

    if (result.files.size() == 1)
    {
        const juce::File cut (result.files[0]);
        SampleCache cache;
        juce::String error;
        o.take (cache.load (cut, error));
        o.text += error;
        o.firstFrame = cut != file ? regionStart : 0;
        o.step = cut != file ? 1.0f / (1 << 22) : 0.0f;
        if (cut != file)
            cut.deleteFile();
    }

    return o;
}

// The ways a sample enters the instrument; with `regionsTo`, also as a host's region cut into
// that folder.
std::vector<Way> waysInto (MorvelintaqueProcessor& p, const juce::File& regionsTo = {})
{
    std::vector<Way> ways {
        { "sample cache", [] (const juce::File& file)
          {
              SampleCache cache;
              Outcome o;
              o.take (cache.load (file, o.text));
              return o;
          } },
        { "cell", [&p] (const juce::File& file)
          {
              p.loadSample (0, file);
              Outcome o;
              if (! ProcessorTestAccess::waitForJobs (p, morvtest::hangMs))
                  return o;
              o.text = p.takeStatusMessage();
              const auto cell = p.getCell (0);
              if (! cell.layers.empty() && cell.layers[0].path == file.getFullPathName() && cell.layers[0].sample != nullptr)
                  o.take (cell.layers[0].sample);
              return o;
          } },
        { "preview", [&p] (const juce::File& file)
          {
              p.setPreview (0, file.getFullPathName());
              Outcome o;
              if (! ProcessorTestAccess::waitForJobs (p, morvtest::hangMs))
                  return o;
              o.text = p.takeStatusMessage();
              if (auto sample = p.getPreviewSample (0); sample != nullptr && sample->path == file.getFullPathName())
                  o.take (sample);
              return o;
          } },
    };

    if (regionsTo != juce::File())
        ways.push_back ({ "region import", [regionsTo] (const juce::File& file) { return importRegionOf (file, regionsTo); } });
    return ways;
}

// Every case through every way, each in a few megabytes and without hanging; then the
// instrument closes.
void loadEveryCaseEveryWay()
{
    morvtest::ScopedHome home;
    morvtest::TempFolder temp;
    auto processor = std::make_unique<MorvelintaqueProcessor>();
    processor->setPreviewInContext (true);
    const auto cuts = temp.folder.getChildFile ("cuts");

    // What the first load of all sets up once (format readers, texts) is no file's cost.
    const auto warmUp = temp.folder.getChildFile ("warm-up.wav");
    ASSERT_TRUE (warmUp.replaceWithData (soundWith ({}).getData(), soundWith ({}).getSize()));
    for (const auto& way : waysInto (*processor, cuts))
    {
        const auto o = way.load (warmUp);
        ASSERT_EQ (o.frames + o.firstFrame, soundFrames) << way.name;
    }

    for (const auto& c : cases())
    {
        for (const auto& way : waysInto (*processor, cuts))
        {
            SCOPED_TRACE (juce::String (c.name) + " through the " + way.name);
            // A file of its own for each way: the processor's cache would hand the second the
            // first one's result.
            const auto file = temp.folder.getChildFile (way.name).getChildFile (c.name);
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (c.file.writeTo (file));
            auto outcome = std::make_shared<Outcome>();

            bool finished = false;
            const auto growthKb = morvtest::peakGrowthKb ([&]
            {
                finished = morvtest::finishesWithin (morvtest::hangMs, [outcome, load = way.load, file] { *outcome = load (file); });
            });

            if (! finished)
            {
                ADD_FAILURE() << "still loading after " << morvtest::hangMs << " ms";
                processor.release();   // its pool is stuck: closing it would wait for ever
                return;
            }

            if (morvtest::memoryIsOurs())
            {
                EXPECT_LT (growthKb, 8 * 1024) << "kB above what was resident";
            }

            if (c.loads)
            {
                const auto first = outcome->firstFrame;
                EXPECT_EQ (outcome->frames, c.frames - first);
                EXPECT_EQ (outcome->text, "");
                if (! c.expected.empty() && outcome->frames == c.frames - first)
                {
                    const auto& audio = outcome->sample->audio;
                    const auto compared = c.expectedRight.empty() ? 1 : 2;
                    EXPECT_GE (audio.getNumChannels(), compared);
                    for (int ch = 0; ch < std::min (audio.getNumChannels(), compared); ++ch)
                    {
                        const auto& expected = ch == 0 ? c.expected : c.expectedRight;
                        auto i = first;
                        while (i < c.frames && std::abs (audio.getSample (ch, i - first) - expected[(size_t) i]) <= outcome->step)
                            ++i;
                        EXPECT_EQ (i, c.frames) << "the first frame out of place in channel " << ch;
                    }
                }
                else if (c.ramp && outcome->frames == c.frames - first)
                {
                    for (int i = first; i < c.frames; ++i)
                        ASSERT_EQ (outcome->sample->audio.getSample (0, i - first), i < soundFrames ? (float) (i * 64) / 32768.0f : 0.0f)
                            << "frame " << i;
                }
            }
            else
            {
                EXPECT_EQ (outcome->frames, -1);
                EXPECT_EQ (outcome->text, tr (c.refusal != nullptr ? c.refusal : outcome->refusal) + c.name);
            }

            file.deleteFile();
        }
    }

    const auto closed = morvtest::finishesWithin (morvtest::hangMs, [p = processor.get()] { delete p; });
    EXPECT_TRUE (closed) << "the instrument did not close within " << morvtest::hangMs << " ms";
    processor.release();
}

}

TEST (SampleMetadata, ChunksClaimingMoreThanTheFileHoldsCostNothingAndTheSoundLoads)
{
    loadEveryCaseEveryWay();
}

// A machine that refuses to hand out 4 GB at once: the framework's unchecked allocations of
// what a chunk claims crashed there, and counts that ran on ran out of memory.
TEST (SampleMetadata, UnderAThreeGigabyteAddressSpaceTheSameHolds)
{
    if (! morvtest::memoryIsOurs())
        GTEST_SKIP() << "the sanitizers and valgrind reserve address space of their own";

    const rlim_t limit = rlim_t (3000) * 1000 * 1000;
    ASSERT_LT (statusKb ("VmSize") * 1024, (juce::int64) limit / 2);
    morvtest::AddressSpaceLimit capped (limit);
    ASSERT_TRUE (capped.holds());
    loadEveryCaseEveryWay();
}

// Every metadata chunk that claims something is hidden from the framework (in AIFF even one
// claiming nothing), in its view only: the file is untouched, and the framework keeps none of
// the metadata, however honest.
TEST (SampleMetadata, EveryMetadataChunkIsHiddenFromTheFramework)
{
    morvtest::TempFolder temp;

    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        const auto name = juce::String (c.name);
        if (name.endsWith (".flac"))
            continue;

        const auto file = temp.folder.getChildFile (c.name);
        ASSERT_TRUE (c.file.writeTo (file));
        auto opened = file.createInputStream();
        ASSERT_NE (opened, nullptr);
        CheckedBufferedStream in (std::move (opened), 1 << 18);
        const auto patches = name.endsWith (".aif") ? CheckedAiffFormat::checkHeader (in).patches
                                                    : CheckedWavFormat::checkHeader (in).patches;
        EXPECT_EQ (! patches.empty(), c.hidden);
        EXPECT_EQ (in.getPosition(), 0);
    }

    for (const auto& [name, bytes] : { std::pair { "honest.wav", honestWav() }, std::pair { "honest.aif", honestAiff() } })
    {
        SCOPED_TRACE (name);
        const auto file = temp.folder.getChildFile (name);
        const auto before = bytes;
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        std::unique_ptr<juce::AudioFormatReader> reader (sharedFormatManager().createReaderFor (file));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, soundFrames);
        EXPECT_EQ (reader->metadataValues.getAllKeys(), juce::StringArray());
        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after));
        EXPECT_TRUE (after == before);
    }
}

// The framework's readers read a sample rate (AIFF) and the end of a sub-format (WAV) into
// memory they never clear: where the file ends inside such a field, what they decide comes from
// whatever that memory held, so the check refuses the file. Complete, the same fields pass.
TEST (SampleMetadata, AHeaderEndingInsideAFieldTheReaderNeverClearsIsRefused)
{
    const auto aiff = morvtest::aiffFile (soundFrames, {});
    const auto wav = soundWith ({});
    const auto rateComplete = Bytes().add (formatCutInsideItsRate).zeros (10).block();
    const auto subFormatComplete = Bytes().add (extensibleFormatCutInsideItsSubFormat()).zeros (6).block();

    struct Case { const char* name; juce::MemoryBlock bytes; bool safe; };
    const Case cases[] = {
        { "rate cut short.aif", morvtest::withTail (aiff, formatCutInsideItsRate), false },
        { "rate cut short, one byte of it there.aif", morvtest::withTail (aiff, Bytes().text ("COMM").be32 (0).zeros (9).block()), false },
        { "rate complete.aif", morvtest::withTail (aiff, rateComplete), true },
        { "format header cut short.aif", morvtest::withTail (aiff, cutHeader ("COMM\0\0", 6)), false },
        { "note header cut short.aif", morvtest::withTail (aiff, cutHeader ("ANNO\0\0", 6)), true },
        { "sub-format cut short.wav", morvtest::withTail (wav, extensibleFormatCutInsideItsSubFormat()), false },
        { "sub-format one byte short.wav", morvtest::withTail (wav, Bytes().add (extensibleFormatCutInsideItsSubFormat()).zeros (5).block()), false },
        { "sub-format complete.wav", morvtest::withTail (wav, subFormatComplete), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryInputStream in (c.bytes, false);
        const auto safe = juce::String (c.name).endsWith (".aif") ? CheckedAiffFormat::checkHeader (in).safe
                                                                  : CheckedWavFormat::checkHeader (in).safe;
        EXPECT_EQ (safe, c.safe);
    }
}

// Out of memory while a header is read (the read buffer): the file is unreadable, nothing
// more. Neither the caller nor the pool's thread is taken down, nothing is cached, and once
// memory is there again the same file loads. A metadata text larger than the memory left is
// never read, so its file loads all the same.
TEST (SampleMetadata, ReadingThatRunsOutOfMemoryIsAnErrorAndTheFileLoadsLater)
{
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "needs the allocation hooks, which the sanitizers replace";

    struct Case { const char* name; juce::MemoryBlock bytes; size_t ceiling; int frames; bool loadsUnderTheCeiling; };
    const Case cases[] = {
        // Larger than the read buffer, which is then allocated whole.
        { "read-buffer.wav", morvtest::wavFile ({ morvtest::monoFormatChunk(), morvtest::monoDataChunk (200000) }),
          128 * 1024, 200000, false },
        { "xml-of-600kB.wav", soundWith ({ Chunk::of ("iXML", honestXml (12000)) }), 512 * 1024, soundFrames, true },
    };

    morvtest::ScopedHome home;
    morvtest::TempFolder temp;
    auto processor = std::make_unique<MorvelintaqueProcessor>();
    processor->setPreviewInContext (true);

    for (const auto& c : cases)
    {
        for (const auto& way : waysInto (*processor))
        {
            SCOPED_TRACE (juce::String (c.name) + " through the " + way.name);
            const auto file = temp.folder.getChildFile (way.name).getChildFile (c.name);
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
            auto outcome = std::make_shared<Outcome>();
            bool finished = false;
            {
                morvtest::AllocationCeiling ceiling (c.ceiling);
                finished = morvtest::finishesWithin (morvtest::hangMs, [outcome, load = way.load, file] { *outcome = load (file); });
            }

            if (! finished)
            {
                ADD_FAILURE() << "the load never ended";
                processor.release();
                return;
            }

            EXPECT_EQ (outcome->frames, c.loadsUnderTheCeiling ? c.frames : -1);
            EXPECT_EQ (outcome->text, c.loadsUnderTheCeiling ? juce::String() : tr ("Kein lesbares Audioformat: ") + c.name);

            EXPECT_EQ (way.load (file).frames, c.frames);
        }
    }

    EXPECT_TRUE (morvtest::finishesWithin (morvtest::hangMs, [p = processor.get()] { delete p; }));
    processor.release();
}
