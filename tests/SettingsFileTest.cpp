/*
 * Tests for the user settings file: where it lives, what an absent file gives, how stored texts
 * are parsed on reading, which additions and removals are accepted and announced, that keys other
 * parts store survive, that the bytes match the framework's own properties format, and that a save
 * cut short by a full disk leaves the old file. The helpers read and write the file through a
 * separate juce::PropertiesFile built from settingsOptions(), so each check sees what is on disk
 * rather than what a processor holds in memory.
 */
#include "processor/model/UserSettings.h"
#include "editor/text/Translation.h"
#include "kit/CellPresets.h"
#include "support/FileSizeLimit.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <functional>

namespace
{
// Each test gets its own home and temp members; the settings path is derived from the user home
// directory, as the first test checks.
struct SettingsFile : ::testing::Test
{
    morvtest::ScopedHome home;
    morvtest::TempFolder temp;

    // Constructing a PropertiesFile only to ask for its path; the following test checks that
    // reading the settings creates no file.
    static juce::File file() { return juce::PropertiesFile (settingsOptions()).getFile(); }

    // The PropertiesFile destructor saves pending changes, so the values are on disk once this
    // returns.
    static void store (std::initializer_list<std::pair<const char*, juce::String>> values)
    {
        juce::PropertiesFile settings (settingsOptions());
        for (auto& v : values)
            settings.setValue (v.first, v.second);
    }

    // "<absent>" tells a missing key apart from one stored as an empty string, which is what
    // removing the last search root leaves.
    static juce::String stored (const char* key)
    {
        return juce::PropertiesFile (settingsOptions()).getValue (key, "<absent>");
    }

    // The folder is created because addSearchRoot refuses paths that are not existing folders.
    juce::File folder (const char* name)
    {
        auto f = temp.folder.getChildFile (name);
        f.createDirectory();
        return f;
    }
};

// Broadcaster messages are asynchronous and coalesce, so delivered() dispatches whatever is
// pending and returns the count since the previous call, resetting it to zero; three changes made
// between two calls count as one.
struct ChangeCounter : juce::ChangeListener
{
    explicit ChangeCounter (MorvelintaqueProcessor& p) : processor (p) { processor.getBroadcaster().addChangeListener (this); }
    // Removes itself from the processor's broadcaster, so it must not outlive the processor it was
    // given.
    ~ChangeCounter() override { processor.getBroadcaster().removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int delivered() { processor.getBroadcaster().dispatchPendingMessages(); return std::exchange (count, 0); }

    MorvelintaqueProcessor& processor;
    int count = 0;
};
}

TEST_F (SettingsFile, LivesInTheUserConfigurationFolderAsXml)
{
    const auto expected = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                              .getChildFile (".config/Ostrel Soft/Morvelintaque/Morvelintaque.settings");
    EXPECT_EQ (file(), expected);

    MorvelintaqueProcessor processor;
    processor.saveSettings();
    // saveSettings writes the searchRoots key even when it holds no roots.
    const auto xml = juce::parseXML (expected);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PROPERTIES"));
    EXPECT_NE (xml->getChildByAttribute ("name", "searchRoots"), nullptr);
}

TEST_F (SettingsFile, NoFileGivesTheDefaults)
{
    MorvelintaqueProcessor processor;
    EXPECT_TRUE (processor.getSearchRoots().isEmpty());
    EXPECT_TRUE (processor.getHiddenPlaces().isEmpty());
    // The pair is (previewInContext, previewLoop), as the stored keys in the round-trip test show;
    // the defaults are true and false.
    EXPECT_EQ (ProcessorTestAccess::previewOptions (processor), std::make_pair (true, false));
    EXPECT_FALSE (file().exists()) << "reading writes nothing";
}

TEST_F (SettingsFile, StoredTextsAreReadByTheirRules)
{
    const auto drums = folder ("Drums");
    const auto loops = folder ("Loops");
    // Traced: the blank line, "relative/folder", the upper-cased repeat of Drums and "C:\Samples"
    // are dropped, the trailing "/" on Loops is dropped, and the absent folder is kept, so reading
    // does not require a root to exist, unlike addSearchRoot.
    store ({ { "searchRoots", drums.getFullPathName() + "\n\nrelative/folder\r\n" + drums.getFullPathName().toUpperCase()
                                  + "\nC:\\Samples\n" + loops.getFullPathName() + "/\n" + temp.folder.getChildFile ("absent").getFullPathName() },
             { "hiddenPlaces", "Desktop\n  \n\nMusic\nMusic" },
             { "previewInContext", "0" },
             { "previewLoop", "7" } });

    MorvelintaqueProcessor processor;
    EXPECT_EQ (processor.getSearchRoots(),
               (juce::StringArray { drums.getFullPathName(), loops.getFullPathName(),
                                    temp.folder.getChildFile ("absent").getFullPathName() }));
    // Reading drops blank and whitespace-only lines but keeps the repeated "Music", unlike
    // addHiddenPlace, which drops repeats.
    EXPECT_EQ (processor.getHiddenPlaces(), (juce::StringArray { "Desktop", "Music", "Music" }));
    // "0" reads as false and "7" reads as true.
    EXPECT_EQ (ProcessorTestAccess::previewOptions (processor), std::make_pair (false, true));
}

TEST_F (SettingsFile, EveryKeyRoundTripsThroughANewInstance)
{
    const auto drums = folder ("Drums");
    const auto loops = folder ("Loops");
    {
        MorvelintaqueProcessor writer;
        writer.addSearchRoot (drums.getFullPathName());
        writer.addSearchRoot (loops.getFullPathName());
        writer.addHiddenPlace ("Desktop");
        writer.addHiddenPlace ("Music");
        ProcessorTestAccess::setPreviewOptions (writer, false, true);
        writer.saveSettings();
    }
    // Lists are joined with "\n" and have no trailing newline; booleans are written as "0" or "1".
    EXPECT_EQ (stored ("searchRoots"), drums.getFullPathName() + "\n" + loops.getFullPathName());
    EXPECT_EQ (stored ("hiddenPlaces"), "Desktop\nMusic");
    EXPECT_EQ (stored ("previewInContext"), "0");
    EXPECT_EQ (stored ("previewLoop"), "1");

    MorvelintaqueProcessor reader;
    EXPECT_EQ (reader.getSearchRoots(), (juce::StringArray { drums.getFullPathName(), loops.getFullPathName() }));
    EXPECT_EQ (reader.getHiddenPlaces(), (juce::StringArray { "Desktop", "Music" }));
    EXPECT_EQ (ProcessorTestAccess::previewOptions (reader), std::make_pair (false, true));
}

TEST_F (SettingsFile, SearchRootsAreExistingFoldersListedOnce)
{
    MorvelintaqueProcessor processor;
    ChangeCounter changes (processor);
    const auto drums = folder ("Drums");
    const auto aFile = temp.folder.getChildFile ("kick.wav");
    aFile.replaceWithText ("x");

    // Three kinds of rejected paths: a file, a missing path and a relative path. None of them
    // sends a message or writes the file.
    for (auto path : { aFile.getFullPathName(), temp.folder.getChildFile ("absent").getFullPathName(), juce::String ("relative") })
    {
        processor.addSearchRoot (path);
        EXPECT_EQ (changes.delivered(), 0) << path;
    }
    EXPECT_FALSE (file().exists()) << "nothing to add, nothing written";

    processor.addSearchRoot (drums.getFullPathName());
    // A trailing "/" is treated as the same root, so this second call adds nothing.
    processor.addSearchRoot (drums.getFullPathName() + "/");
    EXPECT_EQ (changes.delivered(), 1) << "two additions, the second a repeat; messages coalesce";
    EXPECT_EQ (processor.getSearchRoots(), juce::StringArray { drums.getFullPathName() });
    EXPECT_EQ (stored ("searchRoots"), drums.getFullPathName());

    processor.removeSearchRoot (temp.folder.getChildFile ("unlisted").getFullPathName());
    EXPECT_EQ (changes.delivered(), 1) << "removing an unlisted root still tells the editor";
    processor.removeSearchRoot (drums.getFullPathName().toUpperCase());
    EXPECT_TRUE (processor.getSearchRoots().isEmpty()) << "removal ignores letter case";
    // The key stays present with an empty value; it is not removed.
    EXPECT_EQ (stored ("searchRoots"), "");
}

TEST_F (SettingsFile, HiddenPlacesAreExactTextsUntilAllAreShownAgain)
{
    MorvelintaqueProcessor processor;
    ChangeCounter changes (processor);
    // Repeats are found by exact text: "desktop" differs from "Desktop" and is kept, while the
    // second "Desktop" is dropped.
    for (auto* entry : { "Desktop", "desktop", "Desktop" })
        processor.addHiddenPlace (entry);
    EXPECT_EQ (processor.getHiddenPlaces(), (juce::StringArray { "Desktop", "desktop" }));
    EXPECT_EQ (stored ("hiddenPlaces"), "Desktop\ndesktop");
    EXPECT_EQ (changes.delivered(), 1);

    processor.clearHiddenPlaces();
    EXPECT_TRUE (processor.getHiddenPlaces().isEmpty());
    EXPECT_EQ (stored ("hiddenPlaces"), "");
    EXPECT_EQ (changes.delivered(), 1);
}

TEST_F (SettingsFile, WritesKeepKeysOthersStored)
{
    // Keys this processor never writes must survive its save, so the save has to merge with what
    // is on disk rather than replace it.
    store ({ { "presetFolder", "/some/presets" }, { "language", "3" } });
    MorvelintaqueProcessor processor;
    processor.addHiddenPlace ("Desktop");
    processor.saveSettings();
    EXPECT_EQ (stored ("presetFolder"), "/some/presets");
    EXPECT_EQ (stored ("language"), "3");
}

// Files written before still read: the text is the framework's own XML form, byte for byte,
// including its habit of storing a value that parses as XML as a child element.
TEST_F (SettingsFile, WrittenInTheFrameworksOwnForm)
{
    // The values cover non-ASCII text, XML special characters, and a value that parses as XML and
    // is therefore stored as a child element.
    const std::pair<const char*, juce::String> values[] = {
        { "searchRoots", "/a/Drums\n/b/Loops" },
        { "hiddenPlaces", juce::String::fromUTF8 ("Schreibtisch\nMusik \xc3\xa4\xe2\x80\xa6 \"<&>\"") },
        { "windowState", "<UI width=\"900\" height=\"600\"/>" },
        { "language", "3" },
    };

    const auto frameworkFile = temp.folder.getChildFile ("framework.settings");
    {
        juce::PropertiesFile framework (frameworkFile, settingsOptions());
        for (auto& v : values)
            framework.setValue (v.first, v.second);
        ASSERT_TRUE (framework.save());
    }
    {
        UserSettingsFile ours;
        for (auto& v : values)
            ours.setValue (v.first, v.second);
        EXPECT_TRUE (ours.saveIfNeeded());
    }

    juce::MemoryBlock expected, written;
    ASSERT_TRUE (frameworkFile.loadFileAsData (expected));
    // UserSettingsFile writes to the same path as file(), and the bytes it writes must equal what
    // juce::PropertiesFile wrote for the same values.
    ASSERT_TRUE (file().loadFileAsData (written));
    EXPECT_EQ (written, expected);
    for (auto& v : values)
        EXPECT_EQ (stored (v.first), v.second) << v.first;
}

// A disk that fills up stops root as well as anyone. Whichever part of the program writes the
// file, a save that runs out of room leaves the previous file as it was, so nothing the user
// chose is lost at the next start, and the next save with room writes it whole.
TEST_F (SettingsFile, SaveThatRunsOutOfRoomKeepsThePreviousSettings)
{
    const auto presets = folder ("Presets");
    struct Case
    {
        const char* name;
        std::function<void (MorvelintaqueProcessor&)> write;
        const char* key;
        juce::String value;
    };
    // Each case goes through a different writer of the file: the processor's own settings, the
    // preview loop, setLanguage and setPresetFolder.
    const Case cases[] = {
        { "processor settings", [] (MorvelintaqueProcessor& p) { p.addHiddenPlace ("Desktop"); }, "hiddenPlaces", "Desktop" },
        { "preview loop", [] (MorvelintaqueProcessor& p) { p.setPreviewLoop (true); }, "previewLoop", "1" },
        { "language", [] (MorvelintaqueProcessor&) { setLanguage (2); }, "language", "2" },
        { "preset folder", [&] (MorvelintaqueProcessor&) { setPresetFolder (presets); }, "presetFolder", presets.getFullPathName() },
    };
    // The cap must stay below the size of the previous file (checked below), so rewriting that
    // file in full cannot fit.
    constexpr rlim_t cap = 1024;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto settingsFolder = file().getParentDirectory();
        // Each case starts from an empty settings folder, so nothing left by an earlier case is
        // counted.
        settingsFolder.deleteRecursively();

        const auto drums = folder ("Drums");
        // 400 repeats of the 5-byte "kept " add 2000 bytes, which lifts the file above the
        // 1024-byte cap.
        const auto notes = juce::String::repeatedString ("kept ", 400);
        store ({ { "searchRoots", drums.getFullPathName() },
                 { "previewInContext", "0" },
                 { "letterSpacing", "2" },
                 { "notes", notes } });
        const auto previous = file().loadFileAsString();
        ASSERT_GT ((rlim_t) previous.getNumBytesAsUTF8(), cap);

        MorvelintaqueProcessor processor;
        // Called here and again at the end of each case, so no cached translation settings carry
        // from one case into the next.
        translation_detail::forgetCachedSettings();
        {
            // The limit lasts only for this block, so the checks and the later uncapped save run
            // without it.
            morvtest::FileSizeLimit full (cap);
            ASSERT_TRUE (full.holds());
            c.write (processor);
        }

        const auto after = file().loadFileAsString();
        EXPECT_TRUE (after == previous) << "the file holds " << after.getNumBytesAsUTF8() << " of "
                                         << previous.getNumBytesAsUTF8() << " bytes";
        // Only the settings file itself may remain; a temporary file left behind by the failed
        // write would make the count 2.
        EXPECT_EQ (settingsFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1)
            << "no temporary file stays";

        MorvelintaqueProcessor next;
        EXPECT_EQ (next.getSearchRoots(), juce::StringArray { drums.getFullPathName() });
        EXPECT_EQ (ProcessorTestAccess::previewOptions (next).first, false);

        // The same write without the cap must now store its value and keep the keys written before
        // it.
        c.write (next);
        EXPECT_EQ (stored (c.key), c.value) << "with room again";
        EXPECT_TRUE (stored ("notes") == notes) << "a key another part stored";
        EXPECT_EQ (stored ("letterSpacing"), "2");
        translation_detail::forgetCachedSettings();
    }
}
