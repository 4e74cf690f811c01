/*
 * Tests findMissingFiles, which looks for many FileIdentity entries at once, and findMissingFile,
 * which looks for one. Both try the stored path and the path relative to the kit folder before
 * walking the search roots, and match files by name, size and MD5. The fixture gives each test a
 * "gone" folder for files that have vanished, a kit folder and a root. The abort callback it
 * passes only counts calls and never stops the walk; the expectations count one call for each
 * audio file the walk visits, so walked serves as a visit count. A FoundFile comes back for each
 * identity, in order: an empty path means nothing was found, and changed marks a fallback whose
 * content differs.
 */
#include "kit/FileSearch.h"
#include "support/Deadline.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Files whose bytes follow from a seed, so two files agree in content exactly when their seeds
// and sizes do.
juce::File writeFile (const juce::File& file, juce::uint32 seed, int size)
{
    file.getParentDirectory().createDirectory();
    juce::MemoryBlock bytes ((size_t) size);
    // Spreading the seed first keeps small seeds such as 1 and 2 apart. Each byte is then the top
    // eight bits of one linear congruential step, because the low bits of such a generator repeat
    // quickly.
    auto state = seed * 2654435761u + 1u;
    for (int i = 0; i < size; ++i)
        static_cast<char*> (bytes.getData())[i] = (char) ((state = state * 1664525u + 1013904223u) >> 24);
    // Replaces any earlier file at this path, so a test can rewrite a vanished path with other
    // content.
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

// The identity a kit stored for a file that then went away.
FileIdentity storedIdentity (const juce::File& gone, juce::uint32 seed, int size)
{
    // The file is written, its identity is taken from the real bytes, and then it is deleted, so
    // the identity describes content that is no longer at its path.
    writeFile (gone, seed, size);
    auto id = FileIdentity::fromFile (gone);
    gone.deleteFile();
    return id;
}

bool makeLink (const juce::File& link, const juce::File& target)
{
    // The target is stored as given, so a relative target such as "a/b/../b" is resolved against
    // the link's folder when it is followed.
    return symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}

struct FileSearch : ::testing::Test
{
    morvtest::TempFolder temp;
    juce::File gone = temp.folder.getChildFile ("gone");
    juce::File kitFolder = temp.folder.getChildFile ("kit");
    juce::File root = temp.folder.getChildFile ("root");
    int walked = 0;

    FileSearch()
    {
        kitFolder.createDirectory();
        root.createDirectory();
    }

    std::function<bool()> countingAbort() { return [this] { ++walked; return false; }; }

    std::vector<FoundFile> find (const std::vector<FileIdentity>& ids, const juce::StringArray& roots)
    {
        // Every search of the fixture uses kitFolder as the base for relative paths and counts
        // visits in walked.
        return findMissingFiles (ids, kitFolder, roots, countingAbort());
    }
};
}

TEST_F (FileSearch, KnownPlacesAreTriedBeforeAnyWalk)
{
    auto id = storedIdentity (gone.getChildFile ("kick.wav"), 1, 300);
    id.relative = "Samples/kick.wav";
    const auto besideKit = writeFile (kitFolder.getChildFile ("Samples/kick.wav"), 1, 300);
    // This copy in the root would match as well; finding the copy beside the kit with walked at 0
    // shows the root was never entered.
    writeFile (root.getChildFile ("kick.wav"), 1, 300);

    auto stored = storedIdentity (gone.getChildFile ("snare.wav"), 2, 200);
    // Writing at the stored path recreates the deleted file in "gone" with the same content.
    const auto atStoredPath = writeFile (juce::File (stored.path), 2, 200);

    const auto found = find ({ id, stored }, { root.getFullPathName() });

    ASSERT_EQ (found.size(), 2u);
    EXPECT_EQ (found[0].path, besideKit.getFullPathName());
    EXPECT_EQ (found[1].path, atStoredPath.getFullPathName());
    EXPECT_FALSE (found[0].changed || found[1].changed);
    EXPECT_EQ (walked, 0) << "nothing was walked";
}

TEST_F (FileSearch, FindsMovedFilesByNameAndRenamedFilesByContent)
{
    struct Case { const char* what; const char* storedName; const char* nameInRoot; };
    const Case cases[] = {
        { "moved, same name", "kick.wav", "deep/er/kick.wav" },
        { "name in other letter case", "kick.wav", "KICK.wav" },
        { "upper-case extension", "Hat.WAV", "sub/Hat.WAV" },
        { "renamed", "snare.wav", "drums/Snare 2.aif" },
    };
    // The seed grows with each case, so each case gets its own folder and content that matches
    // none of the others.
    juce::uint32 seed = 10;
    for (const auto& c : cases)
    {
        const auto folder = root.getChildFile (juce::String (++seed));
        // The decoy has the right size, so only the content check can set it apart from the moved
        // file.
        writeFile (folder.getChildFile ("decoy.wav"), seed + 100, 500);   // same size, other content
        const auto id = storedIdentity (gone.getChildFile (c.storedName), seed, 500);
        const auto moved = writeFile (folder.getChildFile (c.nameInRoot), seed, 500);

        const auto found = find ({ id }, { folder.getFullPathName() });
        EXPECT_EQ (found[0].path, moved.getFullPathName()) << c.what;
        EXPECT_FALSE (found[0].changed) << c.what;
    }
}

TEST_F (FileSearch, ChangedFilesAreTakenOnlyAsMarkedFallbacks)
{
    // Stored path still there with other content beats a same-name file in a root.
    auto atPath = storedIdentity (gone.getChildFile ("a.wav"), 1, 100);
    // The rewritten file even has another size, 120, yet it beats a.wav in the root, which has the
    // stored size of 100.
    const auto rewritten = writeFile (juce::File (atPath.path), 99, 120);
    writeFile (root.getChildFile ("a.wav"), 98, 100);

    // Relative place with other content.
    auto relative = storedIdentity (gone.getChildFile ("b.wav"), 2, 100);
    relative.relative = "S/b.wav";
    const auto besideKit = writeFile (kitFolder.getChildFile ("S/b.wav"), 97, 100);

    // Same name in a root, other content.
    const auto byName = storedIdentity (gone.getChildFile ("c.wav"), 3, 100);
    const auto sameName = writeFile (root.getChildFile ("x/c.wav"), 96, 100);

    // Same content under another name wins over a changed file of the same name.
    const auto both = storedIdentity (gone.getChildFile ("d.wav"), 4, 100);
    writeFile (root.getChildFile ("d.wav"), 95, 100);
    const auto renamed = writeFile (root.getChildFile ("y/renamed.flac"), 4, 100);

    // Nowhere at all.
    const auto lost = storedIdentity (gone.getChildFile ("e.wav"), 5, 100);

    const auto found = find ({ atPath, relative, byName, both, lost }, { root.getFullPathName() });

    EXPECT_EQ (found[0].path, rewritten.getFullPathName());
    EXPECT_TRUE (found[0].changed);
    EXPECT_EQ (found[1].path, besideKit.getFullPathName());
    EXPECT_TRUE (found[1].changed);
    EXPECT_EQ (found[2].path, sameName.getFullPathName());
    EXPECT_TRUE (found[2].changed);
    // Entry d shows that a content match under another name, found unchanged, ranks above a
    // changed file with the stored name.
    EXPECT_EQ (found[3].path, renamed.getFullPathName());
    EXPECT_FALSE (found[3].changed);
    // An identity that is found nowhere gives an empty path with changed left false.
    EXPECT_TRUE (found[4].path.isEmpty());
    EXPECT_FALSE (found[4].changed);
}

TEST_F (FileSearch, UnknownSizeAndMd5AcceptAnyFileOfTheNameButNeverContent)
{
    const auto only = writeFile (root.getChildFile ("only.wav"), 1, 64);
    FileIdentity nameOnly;
    nameOnly.path = gone.getChildFile ("only.wav").getFullPathName();
    nameOnly.file = "only.wav";

    // Right size, no MD5: content alone cannot prove anything.
    FileIdentity noMd5 = nameOnly;
    noMd5.file = "other.wav";
    noMd5.size = 64;

    const auto found = find ({ nameOnly, noMd5 }, { root.getFullPathName() });
    EXPECT_EQ (found[0].path, only.getFullPathName());
    EXPECT_FALSE (found[0].changed);
    EXPECT_TRUE (found[1].path.isEmpty());
}

TEST_F (FileSearch, OneFileServesEveryIdentityItMatches)
{
    const auto a = storedIdentity (gone.getChildFile ("loop.wav"), 7, 256);
    // b copies a's size and MD5 under another name and path, so it can only be matched by content,
    // and by the same file that serves a.
    auto b = a;
    b.path = gone.getChildFile ("elsewhere/loop copy.wav").getFullPathName();
    b.file = "loop copy.wav";
    const auto file = writeFile (root.getChildFile ("loop.wav"), 7, 256);

    const auto found = find ({ a, b }, { root.getFullPathName() });
    EXPECT_EQ (found[0].path, file.getFullPathName());
    EXPECT_EQ (found[1].path, file.getFullPathName());
}

TEST_F (FileSearch, OnlyAudioFilesAreWalked)
{
    const auto id = storedIdentity (gone.getChildFile ("kick.wav"), 1, 100);
    // Neither file has an audio extension, and folder.wav is a folder, so the walk does not take
    // it for a file.
    writeFile (root.getChildFile ("kick.txt"), 1, 100);
    writeFile (root.getChildFile ("kick.wav.bak"), 1, 100);
    root.getChildFile ("folder.wav").createDirectory();
    writeFile (root.getChildFile ("folder.wav/inside.mp3"), 2, 10);

    const auto found = find ({ id }, { root.getFullPathName() });
    EXPECT_TRUE (found[0].path.isEmpty());
    EXPECT_EQ (walked, 1) << "only inside.mp3 is an audio file";
}

TEST_F (FileSearch, NestedRepeatedAndLinkedRootsAreWalkedOnce)
{
    for (int i = 0; i < 3; ++i)
        writeFile (root.getChildFile ("f" + juce::String (i) + ".wav"), (juce::uint32) i, 10);
    for (int i = 0; i < 2; ++i)
        writeFile (root.getChildFile ("sub/g" + juce::String (i) + ".wav"), (juce::uint32) i, 10);
    const auto alias = temp.folder.getChildFile ("alias");
    ASSERT_TRUE (makeLink (alias, root));

    const auto id = storedIdentity (gone.getChildFile ("never.wav"), 1, 99);
    // The root holds five files. The roots name sub, the root with and without a trailing slash,
    // the root again and a link to it, a missing folder and a relative path; five visits show that
    // each file is met once and the last two add nothing. The identity is never found, so nothing
    // stops the walk early.
    const juce::StringArray roots { root.getChildFile ("sub").getFullPathName(), root.getFullPathName(),
                                    root.getFullPathName() + "/", root.getFullPathName(),
                                    alias.getFullPathName(), temp.folder.getChildFile ("absent").getFullPathName(),
                                    "relative/folder" };
    find ({ id }, roots);
    EXPECT_EQ (walked, 5);
}

TEST_F (FileSearch, SymlinkCyclesEndAndLinkedFoldersAreStillSearched)
{
    writeFile (root.getChildFile ("a/one.wav"), 1, 10);
    writeFile (root.getChildFile ("a/b/two.wav"), 2, 10);
    ASSERT_TRUE (makeLink (root.getChildFile ("a/b/up"), root));
    ASSERT_TRUE (makeLink (root.getChildFile ("a/self"), root.getChildFile ("a")));
    // "up", "self" and "sideways" each lead back into folders already walked; "sideways" names its
    // target through "..", so this only ends if a folder is recognised however its path is
    // spelled.
    ASSERT_TRUE (makeLink (root.getChildFile ("a/b/sideways"), root.getChildFile ("a/b/../b")));

    // Two folders that lead into each other through links only.
    const auto outside = temp.folder.getChildFile ("outside");
    writeFile (outside.getChildFile ("x/target.wav"), 3, 10);
    writeFile (outside.getChildFile ("y/three.wav"), 4, 10);
    ASSERT_TRUE (makeLink (outside.getChildFile ("x/toY"), outside.getChildFile ("y")));
    ASSERT_TRUE (makeLink (outside.getChildFile ("y/toX"), outside.getChildFile ("x")));
    ASSERT_TRUE (makeLink (root.getChildFile ("linked"), outside.getChildFile ("x")));

    const auto id = storedIdentity (gone.getChildFile ("renamed.wav"), 3, 10);
    const auto never = storedIdentity (gone.getChildFile ("never.wav"), 9, 10);
    const auto found = find ({ id, never }, { root.getFullPathName() });

    // The file is reported under the path the walk took through the link, not under the outside
    // folder it points to.
    EXPECT_EQ (found[0].path, root.getChildFile ("linked/target.wav").getFullPathName());
    EXPECT_TRUE (found[1].path.isEmpty());
    EXPECT_EQ (walked, 4) << "one.wav, two.wav, target.wav and three.wav, each once";
}

TEST_F (FileSearch, HashesOnlyFilesWhoseSizeMatches)
{
    const auto id = storedIdentity (gone.getChildFile ("kick.wav"), 1, 300);
    const auto named = storedIdentity (gone.getChildFile ("snare.wav"), 2, 400);
    juce::StringArray expectedHashed;
    for (int i = 0; i < 20; ++i)
        writeFile (root.getChildFile ("other" + juce::String (i) + ".wav"), (juce::uint32) (100 + i), 301 + i);
    for (int i = 0; i < 3; ++i)
        expectedHashed.add (writeFile (root.getChildFile ("same size " + juce::String (i) + ".wav"),
                                       (juce::uint32) (200 + i), 300).getFullPathName());
    writeFile (root.getChildFile ("snare.wav"), 2, 401);   // same name, other size: not hashed
    expectedHashed.add (writeFile (root.getChildFile ("z/snare.wav"), 2, 400).getFullPathName());
    expectedHashed.add (writeFile (root.getChildFile ("renamed.wav"), 1, 300).getFullPathName());

    Md5Memo memo;
    // This overload takes no kit folder, an empty abort and a memo that keeps the MD5 of each file
    // it hashed, keyed by path.
    const auto found = findMissingFiles ({ id, named }, {}, { root.getFullPathName() }, {}, memo);
    EXPECT_EQ (found[0].path, expectedHashed[expectedHashed.size() - 1]);
    EXPECT_EQ (found[1].path, root.getChildFile ("z/snare.wav").getFullPathName());

    juce::StringArray hashed;
    for (auto& entry : memo)
        hashed.add (entry.first);
    // The same-size files are hashed only if the walk meets them before both are found.
    for (auto& path : hashed)
        EXPECT_TRUE (expectedHashed.contains (path)) << path;
    // Both files that were found had to be hashed, since only a hash could match them.
    EXPECT_TRUE (hashed.contains (found[0].path) && hashed.contains (found[1].path));
}

TEST_F (FileSearch, AbortEndsTheWalkAndSkipsTheFallbacks)
{
    for (int i = 0; i < 10; ++i)
        writeFile (root.getChildFile ("f" + juce::String (i) + ".wav"), (juce::uint32) i, 10);
    auto stored = storedIdentity (gone.getChildFile ("kept.wav"), 1, 50);
    writeFile (juce::File (stored.path), 2, 50);   // would be a changed fallback

    int calls = 0;
    // The callback stops the walk on its third call. Exactly three calls show that the walk ends
    // at the first true, and the rewritten file at the stored path, which would have been a
    // changed fallback, is not taken afterwards.
    const auto found = findMissingFiles ({ stored }, {}, { root.getFullPathName() }, [&] { return ++calls >= 3; });
    EXPECT_EQ (calls, 3);
    EXPECT_TRUE (found[0].path.isEmpty());
    EXPECT_FALSE (found[0].changed);
}

TEST_F (FileSearch, WalkStopsWhenEverythingIsFound)
{
    const auto id = storedIdentity (gone.getChildFile ("one.wav"), 1, 10);
    writeFile (root.getChildFile ("one.wav"), 1, 10);
    const auto second = temp.folder.getChildFile ("second");
    for (int i = 0; i < 5; ++i)
        writeFile (second.getChildFile ("f" + juce::String (i) + ".wav"), (juce::uint32) i, 10);

    find ({ id }, { root.getFullPathName(), second.getFullPathName() });
    // One visit shows that the second root is never entered once one.wav has been found in the
    // first.
    EXPECT_EQ (walked, 1);
}

//==============================================================================
TEST_F (FileSearch, SingleIdentitySearchFindsVerifiedFilesOnly)
{
    struct Case { const char* what; juce::String inRoot; juce::uint32 seed; int size; bool found; };
    const Case cases[] = {
        { "moved", "a/kick.wav", 1, 100, true },
        { "renamed", "b/renamed.ogg", 1, 100, true },
        { "same name, changed content", "c/kick.wav", 2, 100, false },
        { "same name, other size", "d/kick.wav", 1, 90, false },
    };
    const auto id = storedIdentity (gone.getChildFile ("kick.wav"), 1, 100);
    for (const auto& c : cases)
    {
        const auto folder = root.getChildFile (c.what);
        const auto file = writeFile (folder.getChildFile (c.inRoot), c.seed, c.size);
        // The folder is listed twice as a root. The two failing cases show that, unlike the batch
        // search, the single search takes no changed fallback.
        const auto result = findMissingFile (id, {}, { folder.getFullPathName(), folder.getFullPathName() });
        EXPECT_EQ (result, c.found ? file.getFullPathName() : juce::String()) << c.what;
    }
}

// A kit may name a sample with an extension the browser does not offer, such as ".aifc", which
// the loader reads all the same: both searches find it by the name the kit stored.
TEST_F (FileSearch, SampleUnderAnExtensionNotOfferedIsFoundByItsName)
{
    const auto id = storedIdentity (gone.getChildFile ("snare.aifc"), 1, 100);
    const auto moved = writeFile (root.getChildFile ("moved/snare.aifc"), 1, 100);

    EXPECT_EQ (find ({ id }, { root.getFullPathName() }).front().path, moved.getFullPathName());
    EXPECT_EQ (findMissingFile (id, {}, { root.getFullPathName() }), moved.getFullPathName());
}

TEST_F (FileSearch, SingleIdentitySearchTriesRelativeThenAbsolutePath)
{
    auto id = storedIdentity (gone.getChildFile ("kick.wav"), 1, 100);
    id.relative = "S/kick.wav";
    // At first only the absolute path holds the file; once a copy exists beside the kit, the
    // relative path wins.
    const auto atPath = writeFile (juce::File (id.path), 1, 100);
    EXPECT_EQ (findMissingFile (id, kitFolder, {}), atPath.getFullPathName());

    const auto besideKit = writeFile (kitFolder.getChildFile ("S/kick.wav"), 1, 100);
    EXPECT_EQ (findMissingFile (id, kitFolder, {}), besideKit.getFullPathName());
}

TEST_F (FileSearch, NamesAFileNeedsPathRelativeOrMd5)
{
    FileIdentity id;
    id.file = "only-a-name.wav";
    id.size = 10;
    EXPECT_FALSE (namesAFile (id));
    // Name and size alone do not name a file; setting any one of path, relative or md5 through the
    // member pointer is enough.
    for (juce::String FileIdentity::* field : { &FileIdentity::path, &FileIdentity::relative, &FileIdentity::md5 })
    {
        auto named = id;
        named.*field = "x";
        EXPECT_TRUE (namesAFile (named));
    }
}

// Devices and pipes of a sample's name are neither hashed nor taken as fallbacks, wherever they
// lie: at the stored path, relative to the kit or in a search root.
TEST_F (FileSearch, DevicesAndPipesAreNeverReadOrTaken)
{
    const auto pipe = root.getChildFile ("snare.wav");
    // The pipe, the links to /dev/zero and /dev/zero itself lie at the stored path, beside the kit
    // and in the root. Every identity carries an MD5, so matching any of them would mean reading
    // the device or the pipe.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (makeLink (root.getChildFile ("kick.wav"), juce::File ("/dev/zero")));
    ASSERT_TRUE (makeLink (kitFolder.getChildFile ("hat.wav"), juce::File ("/dev/zero")));

    auto named = [] (const char* name, const juce::String& path = {})
    {
        FileIdentity id;
        id.file = name;
        id.path = path;
        id.md5 = "0123456789abcdef0123456789abcdef";
        return id;
    };
    auto hat = named ("hat.wav");
    hat.relative = "hat.wav";
    const std::vector<FileIdentity> ids { named ("kick.wav"), named ("snare.wav"), named ("zero", "/dev/zero"), hat };

    auto found = std::make_shared<juce::StringArray>();
    const juce::StringArray roots { root.getFullPathName() };
    // Both searches run under finishesWithin. Everything the lambda uses is captured by value or
    // through a shared pointer, so nothing it touches lives in this test's stack frame, and
    // reading the pipe would show up as a failure within hangMs.
    ASSERT_TRUE (morvtest::finishesWithin (morvtest::hangMs, [found, ids, roots, base = kitFolder]
    {
        for (const auto& f : findMissingFiles (ids, base, roots, {}))
            found->add (f.path);
        for (const auto& id : ids)
            found->add (findMissingFile (id, base, roots));
    })) << "the search still reads a device";
    // Joining to an empty string means every path the two searches returned was empty.
    EXPECT_EQ (found->joinIntoString (""), "");
}
