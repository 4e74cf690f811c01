// The streams the sample loader reads files through: the checked buffer under every reader,
// and the patched view that hides metadata chunks from the framework's readers.

#include "kit/CheckedBufferedStream.h"
#include "kit/PatchedInputStream.h"
#include "support/ChunkFiles.h"
#include "support/Deadline.h"
#include "support/SanitizerBuild.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace
{
juce::MemoryBlock counting (int size)
{
    juce::MemoryBlock block ((size_t) size);
    for (int i = 0; i < size; ++i)
        block[i] = (char) i;
    return block;
}

std::unique_ptr<CheckedBufferedStream> bufferedOver (const juce::MemoryBlock& bytes, int bufferBytes = 256)
{
    return std::make_unique<CheckedBufferedStream> (std::make_unique<juce::MemoryInputStream> (bytes, false), bufferBytes);
}
}

// A place before the start cannot be sought: the stream says so and reads on from where it
// stood, instead of starting again at the top (where a reader's walk of chunks would go round
// for ever).
TEST (CheckedStreams, SeekBeforeTheStartFailsAndTheStreamStaysWhereItWas)
{
    const auto bytes = counting (1000);

    for (const auto target : { juce::int64 (-1), juce::int64 (-600), std::numeric_limits<juce::int64>::min() })
    {
        SCOPED_TRACE (target);
        auto in = bufferedOver (bytes);
        ASSERT_TRUE (in->setPosition (700));
        EXPECT_FALSE (in->setPosition (target));
        EXPECT_EQ (in->getPosition(), 700);
        EXPECT_EQ ((juce::uint8) in->readByte(), (juce::uint8) (700 & 0xff));
        EXPECT_TRUE (in->setPosition (0));
        EXPECT_EQ (in->readByte(), 0);
    }
}

// The framework's WAV reader on an RF64 file whose ds64 gives a sound of 2^63 - 1 bytes and
// whose data header is cut short: it adds that length to where it stands, which wraps below
// the start. Through the checked buffer its walk ends at the file's end.
TEST (CheckedStreams, ReaderWalkThatWrapsBelowTheStartEnds)
{
    if (morvtest::sanitizedBuild)
        GTEST_SKIP() << "the framework's sum overflows, which the sanitizers stop at";

    using morvtest::Bytes;
    const auto file = Bytes().text ("RF64").le32 (4).text ("WAVE").text ("ds64").le32 (28)
                          .le32 (1000).le32 (0).le32 (0xffffffffu).le32 (0x7fffffffu).zeros (12)
                          .text ("fmt ").le32 (16).add (morvtest::monoFormatChunk().bytes)
                          .text ("data").block();
    ASSERT_EQ (file.getSize(), 76u);

    const auto ended = morvtest::finishesWithin (morvtest::hangMs, [file]
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (bufferedOver (file, 1 << 18).release(), true));
    });
    EXPECT_TRUE (ended) << "the reader's walk went round for ever";
}

// Every byte of a read reaches the reader as the patches say, however many patches there are,
// in whatever order they were given, and wherever a read starts and ends.
TEST (CheckedStreams, PatchedViewShowsEveryPatchedByteOfEveryRead)
{
    const auto bytes = counting (4096);
    std::vector<StreamPatch> patches;
    for (juce::int64 at = 4096 - 12; at >= 2; at -= 10)   // backwards, 4 patched bytes in every 10
        patches.push_back (StreamPatch::hidingChunkAt (at));

    auto expected = bytes;
    for (const auto& p : patches)
        for (int i = 0; i < 4; ++i)
            expected[(int) p.offset + i] = p.bytes[(size_t) i];

    for (const int piece : { 1, 3, 4, 7, 64, 4096 })
    {
        SCOPED_TRACE (piece);
        PatchedInputStream view (new juce::MemoryInputStream (bytes, false), patches);
        juce::MemoryBlock seen;
        char buffer[4096];
        while (const auto got = view.read (buffer, piece))
            seen.append (buffer, (size_t) got);
        EXPECT_TRUE (seen == expected);
    }
}
