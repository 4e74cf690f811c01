// Where a WAV or AIFF file's sound lies is taken from the header walk, not from fields the
// framework's readers keep to themselves (and may leave unset): the walk must find the sound
// exactly where the framework's reader reads it, and the frames a file holds never reach past
// its sound chunk or before it.

#include "kit/CheckedAiffFormat.h"
#include "kit/CheckedWavFormat.h"
#include "kit/DecodedFrames.h"
#include "kit/SampleCache.h"
#include "kit/SampleFiles.h"
#include "kit/UncompressedReader.h"
#include "support/ChunkFiles.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <memory>

namespace
{
using morvtest::Bytes;
using morvtest::Chunk;

// Stands in for a reader's stream, remembering where the reader last moved it.
class MoveWatch : public juce::InputStream
{
public:
    explicit MoveWatch (const juce::MemoryBlock& bytes) : source (bytes, false) {}

    juce::int64 getTotalLength() override              { return source.getTotalLength(); }
    bool isExhausted() override                        { return source.isExhausted(); }
    int read (void* destBuffer, int maxBytes) override { return source.read (destBuffer, maxBytes); }
    juce::int64 getPosition() override                 { return source.getPosition(); }

    bool setPosition (juce::int64 newPosition) override
    {
        lastMove = newPosition;
        return source.setPosition (newPosition);
    }

    juce::int64 lastMove = -1;

private:
    juce::MemoryInputStream source;
};

juce::MemoryBlock fmtOf (int tag, int channels, int rate, int bytesPerSecond, int blockAlign, int bits)
{
    return Bytes().le16 (tag).le16 (channels).le32 ((juce::uint32) rate).le32 ((juce::uint32) bytesPerSecond)
                  .le16 (blockAlign).le16 (bits).block();
}

// `bytes` bytes counting up from `first`, so that frames read from the wrong place differ.
juce::MemoryBlock counting (size_t bytes, int first = 1)
{
    Bytes b;
    for (size_t i = 0; i < bytes; ++i)
        b.u8 ((int) ((i * 7 + (size_t) first) & 0xff));
    return b.block();
}

Chunk aiffFormat (int channels, juce::uint32 frames, int bits)
{
    const juce::uint8 rate[] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    Bytes b;
    b.be16 (channels).be32 (frames).be16 (bits);
    b.out.write (rate, sizeof (rate));
    return Chunk::of ("COMM", b.block());
}

Chunk sound (juce::int32 offset, const juce::MemoryBlock& frames)
{
    return Chunk::of ("SSND", Bytes().be32 ((juce::uint32) offset).be32 (0).zeros (offset > 0 ? (size_t) offset : 0)
                                     .add (frames).block());
}

juce::MemoryBlock aiff (const std::vector<Chunk>& chunks, const char* form = "AIFF")
{
    return morvtest::riffFile (chunks, "FORM", form, true);
}

// The first 9 channels of 8 bits each, in frames of 10 bytes: the frame size comes from the
// byte rate, as bits per sample above 64 ask.
juce::MemoryBlock nineChannelsInTenBytes (int frames)
{
    return morvtest::wavFile ({ Chunk::of ("fmt ", fmtOf (1, 9, 44100, 441000, 10, 72)),
                                Chunk::of ("data", counting ((size_t) frames * 10)) });
}

struct Layouts
{
    const char* name;
    juce::MemoryBlock bytes;
};

std::vector<Layouts> layouts()
{
    const auto stereo24 = Chunk::of ("fmt ", fmtOf (1, 2, 48000, 288000, 6, 24));
    const auto extensible = Chunk::of ("fmt ", Bytes().add (fmtOf (0xfffe, 2, 44100, 176400, 4, 16)).le16 (22).le16 (16)
                                                      .le32 (3).le32 (1).le16 (0).le16 (0x10)
                                                      .add (Bytes().u8 (0x80).u8 (0).u8 (0).u8 (0xaa).u8 (0).u8 (0x38).u8 (0x9b).u8 (0x71).block())
                                                      .block());
    auto odd = Chunk::of ("JUNK", Bytes().text ("abc").block());
    const auto sowt = Chunk::of ("COMM", Bytes().add (aiffFormat (2, 50, 16).bytes).text ("sowt").u8 (0).u8 (0).block());

    return {
        { "plain.wav", morvtest::wavFile ({ morvtest::monoFormatChunk(), morvtest::monoDataChunk (50) }) },
        { "stereo-24-bit-after-an-odd-chunk.wav", morvtest::wavFile ({ stereo24, odd, Chunk::of ("data", counting (6 * 40)) }) },
        { "extensible.wav", morvtest::wavFile ({ extensible, Chunk::of ("data", counting (4 * 40)) }) },
        { "nine-channels-in-ten-bytes.wav", nineChannelsInTenBytes (40) },
        // The sound meets a later format that changes the frame size, and the reader reads by the last.
        { "two-formats-around-the-sound.wav",
          morvtest::wavFile ({ morvtest::monoFormatChunk(), Chunk::of ("data", counting (200)), stereo24 }) },
        { "two-sounds.wav", morvtest::wavFile ({ morvtest::monoFormatChunk(), Chunk::of ("data", counting (40)),
                                                 Chunk::of ("data", counting (80, 3)) }) },
        { "plain.aif", morvtest::aiffFile (50, {}) },
        { "offset-of-12.aif", aiff ({ aiffFormat (1, 40, 16), sound (12, counting (80)) }) },
        { "little-endian.aifc", aiff ({ Chunk::of ("FVER", Bytes().be32 (0xa2805140u).block()), sowt, sound (0, counting (200)) }, "AIFC") },
        { "two-sounds.aif", aiff ({ aiffFormat (1, 40, 16), sound (0, counting (80)), sound (4, counting (80, 5)) }) },
        { "24-bit-stereo.aif", aiff ({ aiffFormat (2, 30, 24), sound (0, counting (180)) }) },
    };
}

std::unique_ptr<juce::AudioFormatReader> checkedReaderFor (const juce::String& name, const juce::MemoryBlock& bytes)
{
    auto* stream = new juce::MemoryInputStream (bytes, false);
    CheckedWavFormat wav;
    CheckedAiffFormat aif;
    auto& format = name.endsWith (".wav") ? static_cast<juce::AudioFormat&> (wav) : static_cast<juce::AudioFormat&> (aif);
    return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (stream, true));
}
}

// The framework's own reader, on a stream that remembers its seeks, reads frames 0 and 1 where
// the walk says they lie.
TEST (UncompressedReader, TheWalkFindsTheSoundWhereTheFrameworksReaderReadsIt)
{
    for (const auto& c : layouts())
    {
        SCOPED_TRACE (c.name);
        const auto checked = checkedReaderFor (c.name, c.bytes);
        ASSERT_NE (checked, nullptr);
        const auto* uncompressed = dynamic_cast<const UncompressedReader*> (checked.get());
        ASSERT_NE (uncompressed, nullptr);

        auto* watch = new MoveWatch (c.bytes);
        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aif;
        std::unique_ptr<juce::AudioFormatReader> framework (juce::String (c.name).endsWith (".wav") ? wav.createReaderFor (watch, true)
                                                                                                   : aif.createReaderFor (watch, true));
        ASSERT_NE (framework, nullptr);
        ASSERT_GE (framework->lengthInSamples, 2);
        EXPECT_EQ (checked->lengthInSamples, framework->lengthInSamples);

        juce::int64 moves[2] = {};
        for (int frame = 0; frame < 2; ++frame)
        {
            int scratch[1];
            int* channels[2] = { scratch, nullptr };
            watch->lastMove = -1;
            framework->read (channels, 1, frame, 1, false);
            moves[frame] = watch->lastMove;
        }

        EXPECT_EQ (uncompressed->layout.start, moves[0]);
        EXPECT_EQ (uncompressed->layout.frameBytes, moves[1] - moves[0]);
        EXPECT_GE (uncompressed->layout.end, uncompressed->layout.start);
    }
}

// What a file holds is taken only from its sound chunk: not past the chunk's end, not before its
// start, not from a frame size of nothing, and not from a reader whose layout no walk found. A
// sound before its format opens no reader (-1): that reader weighs it against a frame size it
// has not set.
TEST (UncompressedReader, TheFramesHeldLieInsideTheSoundChunk)
{
    struct Case { const char* name; juce::MemoryBlock bytes; juce::int64 frames; };
    const Case cases[] = {
        { "sound-before-a-format-claiming-more.aif", aiff ({ sound (0, counting (200)), aiffFormat (1, 1000, 16) }), -1 },
        { "sound-before-its-format.aif", aiff ({ sound (0, counting (80)), aiffFormat (1, 40, 16) }), -1 },
        { "sound-before-its-format.wav", morvtest::wavFile ({ Chunk::of ("data", counting (200)), morvtest::monoFormatChunk() }), -1 },
        { "sound-before-a-note.aif", aiff ({ aiffFormat (1, 200, 16), sound (0, counting (200)), Chunk::of ("ANNO", counting (512)) }), 100 },
        { "sound-cut-short.aif", morvtest::withOuterSize (aiff ({ aiffFormat (1, 100, 16),
                                                                  Chunk { "SSND", 208, Bytes().zeros (8).add (counting (101)).block(), false } }), 1000),
          50 },
        // An offset that puts the sound past the file's end holds nothing, not fewer than nothing.
        { "offset-past-the-files-end.aif", aiff ({ aiffFormat (1, 100, 16), Chunk::claiming ("SSND", 0x7f000008u, Bytes().be32 (4000).be32 (0).add (counting (200)).block()) }), 0 },
        // Before the chunk's own fields: the header would play.
        { "offset-into-the-chunks-own-fields.aif", aiff ({ aiffFormat (1, 100, 16), sound (-4, counting (200)) }), 0 },
        // Four bits: a frame of no bytes.
        { "four-bits.aif", aiff ({ aiffFormat (1, 100, 4), sound (0, counting (100)) }), 0 },
        { "nine-channels-in-ten-bytes.wav", nineChannelsInTenBytes (600), 600 },
        { "sound-claiming-less-than-the-file.wav",
          morvtest::wavFile ({ morvtest::monoFormatChunk(), Chunk::claiming ("data", 100, counting (300)) }), 50 },
        // Counted in 2-byte frames, read in 6-byte ones: the later format would read on into the note.
        { "format-widening-the-frames-after-the-sound.wav",
          morvtest::wavFile ({ morvtest::monoFormatChunk(), Chunk::of ("data", counting (200)),
                               Chunk::of ("fmt ", fmtOf (1, 2, 48000, 288000, 6, 24)), Chunk::of ("note", counting (1000)) }), 33 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reader = checkedReaderFor (c.name, c.bytes);
        ASSERT_EQ (reader != nullptr, c.frames >= 0);
        if (reader != nullptr)
        {
            EXPECT_EQ (framesHeld (*reader, (juce::int64) c.bytes.getSize()), c.frames);
        }
    }

    // The framework's reader alone, with no walk behind it.
    const auto plain = morvtest::wavFile ({ morvtest::monoFormatChunk(), morvtest::monoDataChunk (50) });
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> unchecked (wav.createReaderFor (new juce::MemoryInputStream (plain, false), true));
    ASSERT_NE (unchecked, nullptr);
    EXPECT_EQ (framesHeld (*unchecked, (juce::int64) plain.getSize()), 0);
}

// Frames wider than their channels and bits say are read by the framework's reader, not
// straight from the file as plain frames are: what loads is what that reader reads.
TEST (UncompressedReader, FramesWiderThanTheirSamplesLoadAsTheFrameworkReadsThem)
{
    morvtest::TempFolder temp;
    const auto file = temp.folder.getChildFile ("nine-channels.wav");
    const auto bytes = nineChannelsInTenBytes (600);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    SampleCache cache;
    juce::String error;
    const auto sample = cache.load (file, error);
    ASSERT_NE (sample, nullptr) << error;
    ASSERT_EQ (sample->audio.getNumSamples(), 600);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> framework (wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    ASSERT_NE (framework, nullptr);
    juce::AudioBuffer<float> expected (2, 600);
    framework->read (&expected, 0, 600, 0, true, true);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 600; ++i)
            ASSERT_EQ (sample->audio.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << ", frame " << i;
}

// Without a sound chunk the framework's AIFF readers, streamed or mapped, would read frames from a
// start they never set: neither is opened.
TEST (UncompressedReader, AnAiffWithoutASoundChunkOpensNoReader)
{
    morvtest::TempFolder temp;
    const auto file = temp.folder.getChildFile ("format-alone.aif");
    const auto bytes = aiff ({ aiffFormat (1, 100, 16), Chunk::of ("ANNO", counting (480)) });
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    CheckedAiffFormat format;
    std::unique_ptr<juce::AudioFormatReader> streamed (format.createReaderFor (new juce::FileInputStream (file), true));
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (format.createMemoryMappedReader (new juce::FileInputStream (file)));
    EXPECT_EQ (streamed, nullptr);
    EXPECT_EQ (mapped, nullptr);
}
