/*
 * Tests compareFileNames and classifyDroppedFiles against real files in a temporary folder. The
 * touch helper makes empty files along with their folders, and namesOf cuts returned paths down to
 * bare file names, so expectations do not depend on where the temporary folder lies. The cases
 * cover natural name ordering, which dropped items count as audio or as a cell preset, the cap of
 * 128 audio files, and folder walks through symbolic links that lead back up the tree.
 */
#include "kit/DroppedFiles.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace
{
// Empty files are enough: classifying looks at names and kinds, never at content.
juce::File touch (const juce::File& file)
{
    // The folder is made first, so a nested path such as "top/sub/deep.wav" can be touched in one
    // call.
    file.getParentDirectory().createDirectory();
    file.create();
    return file;
}

// Keeps each path's last component in the same order, so a result compares equal to a list of bare
// names.
juce::StringArray namesOf (const juce::StringArray& paths)
{
    juce::StringArray names;
    for (auto& p : paths)
        names.add (juce::File (p).getFileName());
    return names;
}
}

TEST (DroppedFiles, FileNamesCompareNaturallyByNameOnly)
{
    struct Case { const char* a; const char* b; int sign; };
    const Case cases[] = {
        { "/x/Kick 2.wav", "/x/Kick 10.wav", -1 },
        { "/z/a.wav", "/a/b.wav", -1 },          // folders do not count
        { "/x/KICK.wav", "/y/kick.wav", 0 },     // nor does letter case
        { "C:\\Drums\\b.wav", "C:\\Alt\\a.wav", 1 },
    };
    for (const auto& c : cases)
    {
        const int r = compareFileNames (c.a, c.b);
        // Only the sign is checked: (r > 0) - (r < 0) maps any negative result to -1, zero to 0
        // and any positive result to 1, so compareFileNames may return any magnitude.
        EXPECT_EQ ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST (DroppedFiles, FoldersGiveTheirAudioFilesPresetsTheFirstOne)
{
    morvtest::TempFolder temp;
    const auto& root = temp.folder;

    // A folder with audio at its top level gives only those.
    touch (root.getChildFile ("top/b.wav"));
    touch (root.getChildFile ("top/A.WAV"));
    touch (root.getChildFile ("top/notes.txt"));
    touch (root.getChildFile ("top/.hidden.wav"));
    touch (root.getChildFile ("top/sub/deep.wav"));
    // A folder holding only subfolders is walked recursively; hidden folders are not entered.
    touch (root.getChildFile ("nested/one/x 10.flac"));
    touch (root.getChildFile ("nested/two/x 9.ogg"));
    touch (root.getChildFile ("nested/.secret/y.wav"));
    // Both preset extensions count, in either letter case, so the preset test only has to settle
    // which of two presets is kept.
    const auto presetA = touch (root.getChildFile ("a.quibzelle"));
    const auto presetB = touch (root.getChildFile ("b.QUIBZELLE"));
    const auto loose = touch (root.getChildFile ("loose.mp3"));

    struct Case { const char* what; juce::StringArray paths; juce::StringArray names; juce::String preset; };
    // The recursive case expects "x 10.flac" before "x 9.ogg": walked files come in path order,
    // and "one" sorts before "two" before the numbers are ever compared.
    const Case cases[] = {
        { "top level only", { root.getChildFile ("top").getFullPathName() }, { "A.WAV", "b.wav" }, {} },
        { "recursive when the top is empty", { root.getChildFile ("nested").getFullPathName() }, { "x 10.flac", "x 9.ogg" }, {} },
        { "two presets keep the first", { presetB.getFullPathName(), presetA.getFullPathName() }, {}, presetB.getFullPathName() },
        { "preset and audio both", { presetA.getFullPathName(), loose.getFullPathName() }, { "loose.mp3" }, presetA.getFullPathName() },
        { "missing, relative and empty paths", { "", "relative.wav", root.getChildFile ("gone.wav").getFullPathName() }, {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = classifyDroppedFiles (c.paths);
        EXPECT_EQ (namesOf (result.audioFiles), c.names);
        EXPECT_EQ (result.cellPreset, c.preset);
    }
}

TEST (DroppedFiles, AtMost128FilesInNaturalPathOrder)
{
    morvtest::TempFolder temp;
    juce::StringArray dropped;
    // The files are dropped from s200 down to s1. The expected s1 to s128 shows that the result is
    // sorted before it is cut to 128, rather than keeping the first 128 dropped (s200 down to
    // s73).
    for (int i = 200; i >= 1; --i)
        dropped.add (touch (temp.folder.getChildFile ("loose/s" + juce::String (i) + ".wav")).getFullPathName());

    auto result = classifyDroppedFiles (dropped);
    ASSERT_EQ (result.audioFiles.size(), 128);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ (juce::File (result.audioFiles[i]).getFileName(), "s" + juce::String (i + 1) + ".wav");

    // A big folder gives at most 128 of its files, however many it holds.
    for (int i = 0; i < 300; ++i)
        touch (temp.folder.getChildFile ("big/f" + juce::String (i) + ".wav"));
    // The folder's 300 files and one loose file still give 128, so the cap applies to the whole
    // result, not to each dropped item.
    result = classifyDroppedFiles ({ temp.folder.getChildFile ("big").getFullPathName(),
                                     temp.folder.getChildFile ("loose/s1.wav").getFullPathName() });
    EXPECT_EQ (result.audioFiles.size(), 128);
}

TEST (DroppedFiles, FolderWalksSkipLinkCycles)
{
    morvtest::TempFolder temp;
    const auto drop = temp.folder.getChildFile ("drop");
    touch (drop.getChildFile ("sub/a.wav"));
    // "back" points at the dropped folder, ".." from sub reaches it as well, and "." is sub
    // itself; following any of them would meet a.wav again, so a single a.wav shows that each
    // cycle is cut.
    ASSERT_EQ (symlink (drop.getFullPathName().toRawUTF8(), drop.getChildFile ("sub/back").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink ("..", drop.getChildFile ("sub/up").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink (".", drop.getChildFile ("sub/here").getFullPathName().toRawUTF8()), 0);

    const auto result = classifyDroppedFiles ({ drop.getFullPathName() });
    EXPECT_EQ (namesOf (result.audioFiles), juce::StringArray { "a.wav" });
}
