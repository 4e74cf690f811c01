#include "kit/SampleFiles.h"
#include "support/BytesRead.h"
#include "support/Deadline.h"
#include "support/LargeFiles.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
juce::File writeText (const juce::File& folder, const juce::String& name, const juce::String& text)
{
    auto file = folder.getChildFile (name);
    file.replaceWithText (text, false, false, "\n");
    return file;
}

const juce::String zeroDigest ("00000000000000000000000000000000");
}

TEST (SampleFiles, Md5IsLowercaseHexOfTheWholeFileAndZerosWhenUnreadable)
{
    morvtest::TempFolder temp;
    struct Case { const char* text; const char* md5; };
    const Case cases[] = {
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
    };
    for (auto& c : cases)
        EXPECT_EQ (md5OfFile (writeText (temp.folder, "f.bin", c.text)), c.md5) << c.text;

    // Longer than one 512-byte piece, so the tail must be hashed too.
    juce::String long1 = juce::String::repeatedString ("x", 1500);
    auto a = md5OfFile (writeText (temp.folder, "a.bin", long1));
    auto b = md5OfFile (writeText (temp.folder, "b.bin", long1 + "y"));
    EXPECT_NE (a, b);

    EXPECT_EQ (md5OfFile (temp.folder.getChildFile ("missing.wav")), zeroDigest);
}

TEST (SampleFiles, IdentityFromFileFillsEverythingButRelative)
{
    morvtest::TempFolder temp;
    auto file = writeText (temp.folder, "Snare 01.wav", "abc");
    auto identity = FileIdentity::fromFile (file);
    EXPECT_EQ (identity.path, file.getFullPathName());
    EXPECT_TRUE (identity.relative.isEmpty());
    EXPECT_EQ (identity.file, "Snare 01.wav");
    EXPECT_EQ (identity.size, 3);
    EXPECT_EQ (identity.md5, "900150983cd24fb0d6963f7d28e17f72");

    auto missing = FileIdentity::fromFile (temp.folder.getChildFile ("gone.wav"));
    EXPECT_EQ (missing.file, "gone.wav");
    EXPECT_EQ (missing.size, 0);
    EXPECT_EQ (missing.md5, zeroDigest);
}

TEST (SampleFiles, IdentityMatchesOnlyWhatItPins)
{
    morvtest::TempFolder temp;
    auto file = writeText (temp.folder, "hat.wav", "abc");
    auto folder = temp.folder.getChildFile ("folder.wav");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const juce::String md5 ("900150983cd24fb0d6963f7d28e17f72");

    struct Case { const char* what; juce::File file; juce::int64 size; juce::String md5; bool matches; };
    const Case cases[] = {
        { "nothing pinned", file, 0, {}, true },
        { "size and md5 right", file, 3, md5, true },
        { "md5 right, size unset", file, -1, md5, true },
        { "size wrong", file, 4, md5, false },
        { "md5 wrong", file, 3, "900150983cd24fb0d6963f7d28e17f73", false },
        { "md5 in upper case", file, 3, md5.toUpperCase(), false },
        { "missing file", temp.folder.getChildFile ("none.wav"), 0, {}, false },
        { "folder", folder, 0, {}, false },
        { "no path", juce::File(), 0, {}, false },
    };

    Md5Memo memo;
    for (auto& c : cases)
    {
        FileIdentity identity;
        identity.path = c.file.getFullPathName();
        identity.size = c.size;
        identity.md5 = c.md5;
        EXPECT_EQ (matchesIdentity (c.file, identity), c.matches) << c.what;
        EXPECT_EQ (matchesIdentityCached (memo, c.file, identity), c.matches) << c.what;
    }
}

TEST (SampleFiles, MemoHashesEachPathOnceAndOnlyForTheRightSize)
{
    morvtest::TempFolder temp;
    auto file = writeText (temp.folder, "tom.wav", "abc");
    FileIdentity wrongSize;
    wrongSize.size = 99;
    wrongSize.md5 = "900150983cd24fb0d6963f7d28e17f72";

    Md5Memo memo;
    EXPECT_FALSE (matchesIdentityCached (memo, file, wrongSize));
    EXPECT_TRUE (memo.empty());

    EXPECT_EQ (cachedMd5 (memo, file), "900150983cd24fb0d6963f7d28e17f72");
    // The memo answers for the whole search, even if the file changes meanwhile.
    file.replaceWithText ("abcd");
    EXPECT_EQ (cachedMd5 (memo, file), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ (memo.size(), (size_t) 1);
}

TEST (SampleFiles, AudioFilesAreExistingFilesWithASampleExtension)
{
    morvtest::TempFolder temp;
    struct Case { const char* name; bool isAudio; };
    const Case files[] = {
        { "a.wav", true }, { "b.WAVE", true }, { "c.aif", true }, { "d.Aiff", true },
        { "e.flac", true }, { "f.OGG", true }, { "g.mp3", true },
        { "h.txt", false }, { "i.wav.bak", false }, { "wav", false },
        { "j.aifc", false },   // read when a kit names it, but not offered
    };
    for (auto& c : files)
        EXPECT_EQ (isAudioFile (writeText (temp.folder, c.name, "x")), c.isAudio) << c.name;

    auto folder = temp.folder.getChildFile ("drums.wav");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    EXPECT_FALSE (isAudioFile (folder));
    EXPECT_FALSE (isAudioFile (temp.folder.getChildFile ("missing.wav")));
}

TEST (SampleFiles, SharedFormatManagerReadsTheBasicFormats)
{
    auto& formats = sharedFormatManager();
    EXPECT_EQ (&formats, &sharedFormatManager());
    juce::StringArray names;
    for (auto* format : formats)
        names.add (format->getFormatName());
    for (auto* expected : { "WAV file", "AIFF file", "FLAC file", "Ogg-Vorbis file", "MP3 file" })
        EXPECT_TRUE (names.contains (expected)) << expected;
}

// Only regular files are samples: a device would be hashed forever and a pipe blocks whoever
// opens it, so neither is opened. A file that holds more than its size says (the kernel's files
// of size 0) is read no further than one byte past its size and matches nothing.
TEST (SampleFiles, OnlyRegularFilesAreReadAndNeverPastTheirSize)
{
    morvtest::TempFolder temp;
    const auto zeroLink = temp.folder.getChildFile ("zero.wav");
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (zeroLink, true));
    const auto pipe = temp.folder.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto status = juce::File ("/proc/self/status");
    ASSERT_EQ (status.getSize(), 0);

    FileIdentity anyContent;   // no size, no MD5: any regular file of the path matches
    FileIdentity someContent;
    someContent.md5 = "900150983cd24fb0d6963f7d28e17f72";
    struct Case { juce::File file; bool regular; };
    const Case cases[] = {
        { juce::File ("/dev/zero"), false }, { zeroLink, false }, { pipe, false }, { temp.folder, false },
        { status, true }, { writeText (temp.folder, "kick.wav", "abc"), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName());
        EXPECT_EQ (isRegularFile (c.file), c.regular);
        EXPECT_EQ (matchesIdentity (c.file, anyContent), c.regular);
        EXPECT_EQ (isAudioFile (c.file), c.file.getFileName() == "kick.wav");

        // What hashes the file, on a thread of its own: it may never return.
        auto results = std::make_shared<std::pair<juce::String, bool>>();
        ASSERT_TRUE (morvtest::finishesWithin (morvtest::hangMs, [results, file = c.file, someContent]
        {
            *results = { md5OfFile (file), matchesIdentity (file, someContent) };
        })) << "still reading";
        EXPECT_EQ (results->first == zeroDigest, c.file.getFileName() != "kick.wav");
        EXPECT_EQ (results->second, c.file.getFileName() == "kick.wav");
    }
}

// A hash of a large file reads a few buffers more once it is asked to stop, gives no digest
// then, and is not kept in the memo; a small file is hashed without asking at all.
TEST (SampleFiles, HashingStopsWhenAskedAndKeepsNothing)
{
    morvtest::TempFolder temp;
    const auto big = temp.folder.getChildFile ("big.bin");
    ASSERT_TRUE (morvtest::writeSparseFile (big, juce::int64 (2) << 30));

    std::atomic<int> asked { 0 };
    const StopCheck stopAtOnce = [&] { ++asked; return true; };
    const auto start = juce::Time::getMillisecondCounter();
    const auto readBefore = morvtest::bytesReadSoFar();
    EXPECT_EQ (md5OfFile (big, stopAtOnce), "");
    Md5Memo memo;
    EXPECT_EQ (cachedMd5 (memo, big, stopAtOnce), "");
    EXPECT_TRUE (memo.empty());
    FileIdentity sized;
    sized.size = big.getSize();
    sized.md5 = zeroDigest;   // not even the digest of an unreadable file matches a stopped hash
    EXPECT_FALSE (matchesIdentity (big, sized, stopAtOnce));
    EXPECT_LT (morvtest::bytesReadSoFar() - readBefore, juce::int64 (16) << 20) << "of three times 2 GB";
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) morvtest::hangMs);

    asked = 0;
    EXPECT_EQ (md5OfFile (writeText (temp.folder, "small.bin", "abc"), stopAtOnce), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ (asked.load(), 0);
}
