/*
 * Runs SampleBrowser against a real GuiProcessor and window. The fixture builds a browser fed by
 * the processor, with its current cell bound to a member the tests set. Helpers find tree rows and
 * place rows, click them, read stored settings straight from the settings file, and render blocks
 * to measure what a preview sounds like. Tests go from the search filter, including its thread
 * use, through the order of places and their menus, the start folder, selection and loading into
 * cells, and the preview options and their playback. They then cover dropped folders, listing
 * speed, drag and drop into the full editor, shutdown during drags, and translation.
 */
#include "gui/GuiDriver.h"
#include "gui/GuiProcessor.h"

#include "editor/MorvelintaqueEditor.h"
#include "kit/CellPresets.h"
#include "panels/SampleBrowser.h"
#include "processor/model/UserSettings.h"
#include "support/ProcessorTestAccess.h"
#include "support/SanitizerBuild.h"
#include "support/TestHelpers.h"
#include "support/WavFiles.h"

#include <atomic>
#include <thread>
#include <time.h>

// The sample browser through a real window: places, search, selection and preview, loading
// into cells, the option toggles, dropped folders and what closing does to a preview.

using namespace morvgui;

namespace
{
using Names = std::vector<juce::String>;

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// A new PropertiesFile is opened on every call, so the value comes from what the browser actually
// saved, not from a cached object.
juce::String setting (const char* key)
{
    juce::PropertiesFile file (settingsOptions());
    return file.getValue (key);
}

// Writes bytes zero bytes, creating the parent folder first, so a file of a known size exists
// without being valid audio.
void writeBytes (const juce::File& file, int bytes)
{
    file.getParentDirectory().createDirectory();
    juce::MemoryBlock block ((size_t) bytes, true);
    file.replaceWithData (block.getData(), block.getSize());
}

// Processor time the calling thread has used, in milliseconds.
double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    // Converts to milliseconds: for example, 1 s and 500000 ns gives 1000.5 ms.
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

// getMagnitude returns the largest absolute sample per channel, so the result is the loudest
// sample in any channel; an empty buffer gives 0.
float peakOf (const juce::AudioBuffer<float>& b)
{
    float peak = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        peak = juce::jmax (peak, b.getMagnitude (ch, 0, b.getNumSamples()));
    return peak;
}

juce::PopupMenu::Item* findItem (juce::PopupMenu& menu, const juce::String& text)
{
    // Passing true to the iterator walks submenus as well; the pointer returned points into menu
    // and stays valid only while menu exists.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().text == text)
            return &it.getItem();
    return nullptr;
}

Names itemTexts (const juce::PopupMenu& menu)
{
    Names texts;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        texts.push_back (it.getItem().isSeparator ? juce::String ("---") : it.getItem().text);
    return texts;
}

class SampleBrowserTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // The sample rate and block size match render's 512-sample blocks and the 48000-sample
        // tones used in the preview tests.
        gui->processor.prepareToPlay (48000.0, 512);
        browser = std::make_unique<SampleBrowser> (gui->processor);
        // The browser asks this callback for the target cell each time, so changing currentCell in
        // a test changes where loads and in-cell previews go.
        browser->getCurrentCell = [this] { return currentCell; };
        window->setSize (400, 760);
        window->place (*browser, { 0, 0, 340, 720 });
        // A few message-loop passes let the window lay out and paint before the first test step.
        pump (10);
    }

    void TearDown() override
    {
        // The browser is destroyed before the base teardown runs, while the window and processor
        // it uses still exist.
        browser.reset();
        GuiTest::TearDown();
    }

    // Shows `folder` and waits until the tree lists what the scan found.
    void open (const juce::File& folder)
    {
        browser->setFolder (folder);
        settle();
    }

    void settle()
    {
        // Typed text reaches the browser through a posted message: until it is handled, the
        // listing still shown is the one the text is about to replace.
        pump (5);
        EXPECT_TRUE (pumpUntil ([&] { return ! browser->isListing(); }));
        pump (5);
    }

    juce::TreeViewItem* row (const juce::String& name)
    {
        auto* root = browser->getFileTree().getRootItem();
        // A missing root item or missing name gives nullptr; rows are matched by the file name
        // taken from each item's unique name, which is a full path.
        for (int i = 0; root != nullptr && i < root->getNumSubItems(); ++i)
            if (juce::File (root->getSubItem (i)->getUniqueName()).getFileName() == name)
                return root->getSubItem (i);
        return nullptr;
    }

    Names listed()
    {
        Names names;
        auto* root = browser->getFileTree().getRootItem();
        for (int i = 0; root != nullptr && i < root->getNumSubItems(); ++i)
            names.push_back (juce::File (root->getSubItem (i)->getUniqueName()).getFileName());
        // Sorted with std::sort, which compares strings exactly, so upper case comes before lower;
        // the expected lists are written in that order.
        std::sort (names.begin(), names.end());
        return names;
    }

    void clickRow (const juce::String& name, juce::ModifierKeys keys = {})
    {
        auto* item = row (name);
        ASSERT_NE (item, nullptr) << name;
        auto& tree = browser->getFileTree();
        const auto pos = item->getItemPosition (true).toFloat();
        // Clicking 60 px in from the row's left edge hits the row's text instead of the
        // indentation in front of it.
        mouse.click (tree, { pos.getX() + 60.0f, pos.getCentreY() }, keys);
        pump (5);
    }

    // The folder of the highlighted place, or nothing when no place is highlighted.
    juce::String highlightedPlace()
    {
        auto& list = browser->getPlacesList();
        EXPECT_LE (list.getNumSelectedRows(), 1);
        // getSelectedRow returns -1 when no row is selected, and a StringArray index out of range
        // gives an empty string, so no highlight comes back as "".
        return browser->getPlacePaths()[list.getSelectedRow()];
    }

    void clickPlace (int row, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier)
    {
        auto& list = browser->getPlacesList();
        const auto bounds = list.getRowPosition (row, true).toFloat();
        // A click outside the visible list would miss the row without any error, so the row's
        // visibility is checked first.
        ASSERT_TRUE (list.getLocalBounds().toFloat().contains (bounds.getCentre())) << "row " << row << " is in view";
        // The x position of 40 is inside every place row; the y position is the row's centre.
        mouse.click (list, { 40.0f, bounds.getCentreY() }, {}, buttons);
        pump (5);
    }

    juce::AudioBuffer<float> render()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        // One block of two channels, cleared first, so any non-zero sample in it comes from the
        // processor, such as a preview.
        gui->processor.processBlock (buffer, midi);
        return buffer;
    }

    std::unique_ptr<GuiProcessor> gui = std::make_unique<GuiProcessor>();
    std::unique_ptr<SampleBrowser> browser;
    // The temporary folder holds the files each test creates; the tests also use it as HOME, as
    // the shell-name test's comment says.
    morvtest::TempFolder temp;
    int currentCell = 0;
};
}

TEST_F (SampleBrowserTest, SearchWordsMustAllOccurInTheFilesOwnName)
{
    // A case is shown only if the file has a listed audio or preset extension and every search
    // word occurs in its own name, ignoring letter case.
    struct Case { const char* path; const char* search; bool shown; };
    const Case cases[] = {
        { "/s/Kick 808.WAV", "", true },
        { "/s/notes.txt", "", false },
        { "/s/Lead.quibzelle", "", true },
        { "/s/Kick 808.WAV", "kick 808", true },
        { "/s/kick_909.wav", "kick 808", false },
        { "/s/808 snare.flac", "kick 808", false },
        { "/s/kick 808.txt", "kick 808", false },
        { "/s/kick/snare.wav", "kick", false },       // the folder's name is not the file's
        { "/s/808/kick.aif", "kick 808", false },
        { "/s/KICK808.mp3", "808  kick", true },      // doubled blanks make empty words
        { "/s/hat.ogg", "wav", false },
        { "/s/hat.wav", ".wav", true },               // the extension is part of the name
    };
    SampleBrowser::SearchFilter filter;
    for (const auto& c : cases)
    {
        filter.setSearchText (c.search);
        EXPECT_EQ (filter.isFileSuitable (juce::File (c.path)), c.shown) << c.path << " / " << c.search;
        // Folders are always suitable, whatever the search, so the tree can still be navigated
        // while filtering.
        EXPECT_TRUE (filter.isDirectorySuitable (juce::File (c.path).getParentDirectory()));
    }
}

TEST_F (SampleBrowserTest, TypedSearchListsMatchesAndEveryFolderAndEscapeClearsIt)
{
    const auto folder = temp.folder.getChildFile ("Drums");
    // Only the first three of these have audio extensions; the .txt file is there to show it is
    // never listed.
    for (auto* name : { "Kick 808.WAV", "kick_909.wav", "808 snare.flac", "kick 808.txt" })
        writeBytes (folder.getChildFile (name), 100);
    folder.getChildFile ("sub").createDirectory();
    writeBytes (folder.getChildFile ("kick").getChildFile ("snare.wav"), 100);
    // The leading dot makes the file hidden, and it is left out even though it has a .wav
    // extension.
    writeBytes (folder.getChildFile (".hidden.wav"), 100);
    open (folder);
    EXPECT_EQ (listed(), (Names { "808 snare.flac", "Kick 808.WAV", "kick", "kick_909.wav", "sub" }));

    mouse.click (browser->getSearchBox());
    // Leading, trailing and extra blanks are dropped from the stored search text, as the next
    // check shows.
    mouse.type (*window, "  kick 808 ");
    settle();
    EXPECT_EQ (browser->getSearchFilter().getSearchText(), "kick 808");
    // Only one file contains both words; both folders stay, because folders are always listed.
    EXPECT_EQ (listed(), (Names { "Kick 808.WAV", "kick", "sub" }));

    mouse.key (*window, juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (pumpUntil ([&] { return browser->getSearchBox().isEmpty(); }));
    settle();
    EXPECT_EQ (browser->getSearchFilter().getSearchText(), "");
    EXPECT_EQ (listed(), (Names { "808 snare.flac", "Kick 808.WAV", "kick", "kick_909.wav", "sub" }));
}

// Two hundred thousand replacements of different lengths (0 to 39 trailing x's) race with a thread
// that keeps reading the filter.
TEST_F (SampleBrowserTest, SearchTextIsSwappedWholeWhileTheScanReadsIt)
{
    // Without the lock the scan thread copies a text the message thread is freeing.
    SampleBrowser::SearchFilter filter;
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 };
    std::thread scan ([&]
    {
        const juce::File file ("/s/kick 808 snare with a longer name.wav");
        while (! stop)
        {
            filter.isFileSuitable (file);
            ++reads;
        }
    });
    for (int i = 0; i < 200000; ++i)
        filter.setSearchText (juce::String ("kick ") + juce::String (i) + juce::String::repeatedString ("x", i % 40));
    stop = true;
    scan.join();
    // The read count proves the scan thread really ran at the same time as the writes, so the race
    // was exercised.
    EXPECT_GT (reads.load(), 0);
}

TEST_F (SampleBrowserTest, PlacesComeInOrderAndOptionalOnesOnlyWhenTheyExist)
{
    const juce::File home ("~");
    const auto a = temp.folder.getChildFile ("Alpha Kit"), b = temp.folder.getChildFile ("Beta");
    a.createDirectory();
    b.createDirectory();
    // Sample folders come first in the places list, in the order they were added, each with the "♪
    // " prefix.
    gui->processor.addSearchRoot (a.getFullPathName());
    gui->processor.addSearchRoot (b.getFullPathName());

    const auto common = [&] (Names labels, juce::StringArray paths)
    {
        return std::pair<Names, juce::StringArray> (labels, paths);
    };
    const auto special = [] (juce::File::SpecialLocationType type) { return juce::File::getSpecialLocation (type).getFullPathName(); };

    browser->refreshPlaces();
    // Without a preset folder and without a configured download folder, seven places are listed;
    // both optional rows are absent.
    auto expected = common ({ utf8 ("♪ Alpha Kit"), utf8 ("♪ Beta"), "Benutzerordner", "Schreibtisch", "Musik", "Dokumente", "/" },
                            { a.getFullPathName(), b.getFullPathName(), home.getFullPathName(),
                              special (juce::File::userDesktopDirectory), special (juce::File::userMusicDirectory),
                              special (juce::File::userDocumentsDirectory), "/" });
    EXPECT_EQ (Names (browser->getPlaceLabels().begin(), browser->getPlaceLabels().end()), expected.first) << "no presets, no downloads";
    EXPECT_EQ (browser->getPlacePaths(), expected.second);

    // The download folder as the user's folder list names it.
    const auto fetched = home.getChildFile ("Fetched");
    fetched.createDirectory();
    home.getChildFile (".config").createDirectory();
    // The download folder is read from the user-dirs.dirs file, with $HOME expanded to the home
    // folder, giving the Fetched folder made above.
    home.getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    // Creating the preset folder brings its row in, right after the sample folders.
    getPresetFolder().createDirectory();
    browser->refreshPlaces();
    expected = common ({ utf8 ("♪ Alpha Kit"), utf8 ("♪ Beta"), "Zellen-Presets", "Benutzerordner", "Schreibtisch", "Musik",
                         "Dokumente", "Downloads", "/" },
                       { a.getFullPathName(), b.getFullPathName(), getPresetFolder().getFullPathName(), home.getFullPathName(),
                         special (juce::File::userDesktopDirectory), special (juce::File::userMusicDirectory),
                         special (juce::File::userDocumentsDirectory), fetched.getFullPathName(), "/" });
    EXPECT_EQ (Names (browser->getPlaceLabels().begin(), browser->getPlaceLabels().end()), expected.first) << "both optional rows";
    EXPECT_EQ (browser->getPlacePaths(), expected.second);
    EXPECT_EQ (browser->getPlacesList().getModel()->getNumRows(), 9);

    // A click on a row shows the place; one that does not exist changes nothing.
    mouse.click (browser->getPlacesList(), { 40.0f, 22.0f * 1 + 11.0f });
    EXPECT_EQ (browser->getCurrentFolder(), b);
    EXPECT_EQ (browser->getFolderLabel().getText(), "Beta") << "the folder's own name";
    EXPECT_EQ (browser->getFolderLabel().getTooltip(), b.getFullPathName());
    // Row 5 is the music folder, which does not exist in this environment, so the click must
    // change nothing.
    mouse.click (browser->getPlacesList(), { 40.0f, 22.0f * 5 + 11.0f });
    EXPECT_EQ (browser->getCurrentFolder(), b) << "a missing music folder opens nothing";
    EXPECT_EQ (highlightedPlace(), b.getFullPathName()) << "nor is it highlighted";
}

TEST_F (SampleBrowserTest, StartFolderIsTheStoredOneElseTheFirstSampleFolderElseMusic)
{
    // Root is created in every case; whether it counts as a sample folder depends on rootListed.
    const auto stored = temp.folder.getChildFile ("Stored"), root = temp.folder.getChildFile ("Root");
    const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    struct Case { juce::String browserFolder; bool storedExists, rootListed, musicExists; juce::File expected; const char* what; };
    const Case cases[] = {
        { stored.getFullPathName(), true, true, true, stored, "the stored folder" },
        { "Stored", true, true, true, root, "a relative path is not taken" },
        { "C:\\Samples", true, true, true, root, "nor a path of another system" },
        { stored.getFullPathName(), false, true, true, root, "a deleted stored folder gives way to the first sample folder" },
        { stored.getFullPathName(), false, false, true, music, "then to the music folder" },
        { stored.getFullPathName(), false, false, false, {}, "a missing music folder shows nothing" },
    };
    for (const auto& c : cases)
    {
        // The fixture's browser is dropped so that only the browser built for each case reads the
        // stored folder.
        browser.reset();
        stored.deleteRecursively();
        music.deleteRecursively();
        root.createDirectory();
        if (c.storedExists) stored.createDirectory();
        if (c.musicExists)  music.createDirectory();
        gui->processor.removeSearchRoot (root.getFullPathName());
        if (c.rootListed)
            gui->processor.addSearchRoot (root.getFullPathName());
        auto ui = gui->processor.getUiState();
        ui.browserFolder = c.browserFolder;
        // The stored start folder is part of the UI state that a new browser reads when it is
        // constructed.
        gui->processor.setUiState (ui);

        SampleBrowser fresh (gui->processor);
        // Order of choice: the stored folder if it is an existing absolute path on this system,
        // then the first sample folder, then the music folder, and otherwise an empty File.
        EXPECT_EQ (fresh.getCurrentFolder(), c.expected) << c.what;
    }
}

TEST_F (SampleBrowserTest, PlaceMenusHideRemoveAndShowPlacesAgain)
{
    const auto a = temp.folder.getChildFile ("Alpha");
    a.createDirectory();
    gui->processor.addSearchRoot (a.getFullPathName());
    browser->refreshPlaces();
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getFullPathName();
    // The desktop must come after the sample folder in row 0, so it is a built-in place and not a
    // sample folder.
    const int desktopRow = browser->getPlacePaths().indexOf (desktop);
    ASSERT_GT (desktopRow, 0);

    auto menu = browser->placeMenu (desktopRow);
    EXPECT_EQ (itemTexts (menu), (Names { utf8 ("Öffnen"), "Im Explorer zeigen", "---", "Aus der Liste ausblenden",
                                          "Ausgeblendete Orte wieder zeigen" }));
    EXPECT_FALSE (findItem (menu, "Ausgeblendete Orte wieder zeigen")->isEnabled) << "nothing hidden yet";
    // Calling the item's action directly runs what choosing it would run, without opening a menu.
    findItem (menu, "Aus der Liste ausblenden")->action();
    EXPECT_FALSE (browser->getPlacePaths().contains (desktop));
    // Hidden places are stored in the settings file; with one place hidden, the stored value is
    // exactly that path.
    EXPECT_EQ (setting ("hiddenPlaces"), desktop);

    auto rootMenu = browser->placeMenu (0);
    // This menu was built before the desktop was shown again and is used later, so its remove
    // action must still work then.
    EXPECT_EQ (itemTexts (rootMenu), (Names { utf8 ("Öffnen"), "Im Explorer zeigen", "---", "Aus den Sample-Ordnern entfernen",
                                              "Ausgeblendete Orte wieder zeigen" }))
        << "a sample folder is removed, never hidden";
    auto background = browser->backgroundMenu();
    ASSERT_NE (findItem (background, "Ausgeblendete Orte wieder zeigen"), nullptr);
    EXPECT_TRUE (findItem (background, "Ausgeblendete Orte wieder zeigen")->isEnabled);
    findItem (background, "Ausgeblendete Orte wieder zeigen")->action();
    EXPECT_TRUE (browser->getPlacePaths().contains (desktop));
    EXPECT_EQ (setting ("hiddenPlaces"), "");

    findItem (rootMenu, "Aus den Sample-Ordnern entfernen")->action();
    EXPECT_FALSE (browser->getPlacePaths().contains (a.getFullPathName()));
    // Once the only sample folder is removed, the stored list of search roots is empty.
    EXPECT_EQ (setting ("searchRoots"), "");

    // Only the same letters hide a place.
    gui->processor.addHiddenPlace (desktop.toUpperCase());
    browser->refreshPlaces();
    EXPECT_TRUE (browser->getPlacePaths().contains (desktop));

    // A right click on a row opens its menu in the window.
    mouse.click (browser->getPlacesList(), { 40.0f, 11.0f }, {}, juce::ModifierKeys::rightButtonModifier);
    EXPECT_TRUE (pumpUntil ([] { return Driver::findMenuItem ("Aus der Liste ausblenden") != nullptr; }));
    // The open menu is dismissed, and the loop runs for a while to let it close before the test
    // ends.
    juce::PopupMenu::dismissAllActiveMenus();
    pump (20);
}

TEST_F (SampleBrowserTest, HighlightNamesTheShownFolderWhenThePlacesChange)
{
    const auto dropped = temp.folder.getChildFile ("Dropped"), chosen = temp.folder.getChildFile ("Chosen");
    for (auto& f : { dropped, chosen })
        f.createDirectory();
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getFullPathName();
    // The filesystem root is always the last place, which makes it a stable row to highlight.
    const auto lastPlace = [&] { return browser->getPlacePaths().size() - 1; };
    ASSERT_EQ (browser->getPlacePaths()[lastPlace()], "/");

    clickPlace (lastPlace());
    EXPECT_EQ (highlightedPlace(), "/");

    // A dropped folder joins the sample folders at the top and is shown.
    browser->filesDropped ({ dropped.getFullPathName() }, 10, 10);
    EXPECT_EQ (browser->getCurrentFolder(), dropped);
    EXPECT_EQ (highlightedPlace(), dropped.getFullPathName()) << "dropped";

    // "+ Ordner …" opens the framework's own dialog here; a path typed into it is chosen.
    clickPlace (lastPlace());
    EXPECT_EQ (highlightedPlace(), "/");
    mouse.click (browser->getAddFolderButton());
    juce::FileChooserDialogBox* dialog = nullptr;
    // The dialog is a window of its own on the desktop, so it is found among the desktop's
    // components.
    ASSERT_TRUE (pumpUntil ([&]
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && dialog == nullptr; ++i)
            dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Desktop::getInstance().getComponent (i));
        return dialog != nullptr && dialog->isShowing();
    })) << "the folder dialog opens";
    // A depth-first search that returns the first component matching wanted, or nullptr when none
    // matches.
    const auto findIn = [] (juce::Component& parent, const std::function<bool (juce::Component&)>& wanted)
    {
        std::function<juce::Component* (juce::Component&)> walk = [&] (juce::Component& c) -> juce::Component*
        {
            if (wanted (c))
                return &c;
            for (auto* child : c.getChildren())
                if (auto* found = walk (*child))
                    return found;
            return nullptr;
        };
        return walk (parent);
    };
    auto* nameBox = findIn (*dialog, [] (juce::Component& c) { return dynamic_cast<juce::TextEditor*> (&c) != nullptr && c.isShowing(); });
    auto* openButton = findIn (*dialog, [] (juce::Component& c)
    {
        auto* button = dynamic_cast<juce::TextButton*> (&c);
        // The button is found by its translated text, which is the text the framework gives it.
        return button != nullptr && button->getButtonText() == TRANS ("Open");
    });
    ASSERT_NE (nameBox, nullptr);
    ASSERT_NE (openButton, nullptr);
    mouse.click (*nameBox);
    mouse.type (*dialog, chosen.getFullPathName());
    // The Open button enables itself only after the typed path is taken in, so the click waits for
    // that.
    ASSERT_TRUE (pumpUntil ([&] { return openButton->isEnabled(); }));
    mouse.click (*openButton);
    ASSERT_TRUE (pumpUntil ([&] { return browser->getCurrentFolder() == chosen; })) << "the chosen folder is shown";
    // Index 1 shows that a folder added through the dialog goes in after the sample folder dropped
    // earlier.
    EXPECT_EQ (browser->getPlacePaths()[1], chosen.getFullPathName()) << "a sample folder, after the dropped one";
    EXPECT_EQ (highlightedPlace(), chosen.getFullPathName()) << "chosen";

    // Places removed through their menus: the desktop above the highlight, then the shown folder.
    const int desktopRow = browser->getPlacePaths().indexOf (desktop);
    ASSERT_GT (desktopRow, 1);
    // The right click has to go through the real list, because the menu item is clicked later like
    // a user would.
    clickPlace (desktopRow, juce::ModifierKeys::rightButtonModifier);
    ASSERT_TRUE (pumpUntil ([] { return Driver::findMenuItem ("Aus der Liste ausblenden") != nullptr; }));
    pump (300);   // a menu ignores a release in its first quarter second
    auto* hide = Driver::findMenuItem ("Aus der Liste ausblenden");
    // Moving over the item first makes it the menu's current item before it is clicked.
    mouse.move (*hide, hide->getLocalBounds().toFloat().getCentre());
    pump (30);
    mouse.click (*hide);
    ASSERT_TRUE (pumpUntil ([&] { return ! browser->getPlacePaths().contains (desktop); })) << "the desktop is hidden";
    // Hiding a row above the highlight moves the shown folder's row up by one; the highlight has
    // to follow it by path.
    EXPECT_EQ (highlightedPlace(), chosen.getFullPathName()) << "after a place above it was hidden";

    pump (20);
    // The image is written to the screens folder so the highlight can be looked at after the run.
    auto picture = screensFolder().getChildFile ("browser-places-highlight.png");
    EXPECT_TRUE (writePng (browser->createComponentSnapshot (browser->getLocalBounds(), true, 1.0f), picture));

    auto menu = browser->placeMenu (browser->getPlacePaths().indexOf (chosen.getFullPathName()));
    auto* remove = findItem (menu, "Aus den Sample-Ordnern entfernen");
    ASSERT_NE (remove, nullptr);
    remove->action();
    EXPECT_EQ (browser->getCurrentFolder(), chosen) << "still shown, no longer a place";
    // An empty result means no row is selected, because the shown folder is no longer among the
    // places.
    EXPECT_EQ (highlightedPlace(), juce::String()) << "after the shown folder left the places";
}

TEST_F (SampleBrowserTest, ShowingAPlaceNeverRunsItsNameAsACommand)
{
    // "cd" alone goes to HOME, the test's own folder, so a shell would leave "pwned" there.
    const auto evil = temp.folder.getChildFile ("x$(cd;touch pwned)`cd;touch pwned2`");
    ASSERT_TRUE (evil.createDirectory());
    gui->processor.addSearchRoot (evil.getFullPathName());
    browser->refreshPlaces();
    ASSERT_EQ (browser->getPlacePaths()[0], evil.getFullPathName());

    auto menu = browser->placeMenu (0);
    auto* reveal = findItem (menu, "Im Explorer zeigen");
    ASSERT_NE (reveal, nullptr);
    reveal->action();
    // The wait gives any process the reveal action started time to run before the home folder is
    // checked.
    juce::Thread::sleep (300);
    EXPECT_FALSE (juce::File ("~/pwned").exists());
    EXPECT_FALSE (juce::File ("~/pwned2").exists());
}

TEST_F (SampleBrowserTest, ThreeFilesLoadedFromCell126FillTheLastTwoCellsInNameOrder)
{
    for (auto* name : { "c.wav", "a.wav", "b.wav" })
        ASSERT_TRUE (morvtest::writeWav (temp.folder.getChildFile (name), 0.25f, 480));
    writeBytes (temp.folder.getChildFile ("z.quibzelle"), 10);
    open (temp.folder);
    // With in-cell preview off, clicking rows starts no preview jobs that could hold up
    // waitForJobs.
    gui->processor.setPreviewInContext (false);   // no preview jobs in the way
    currentCell = 126;

    clickRow ("a.wav");
    // A shift-click selects the range from a.wav to c.wav, which includes b.wav, and a ctrl-click
    // adds the preset, giving 4 paths.
    clickRow ("c.wav", juce::ModifierKeys::shiftModifier);
    clickRow ("z.quibzelle", juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ (browser->getSelectedPaths().size(), 4) << "files in between selected";
    mouse.click (browser->getLoadButton());
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (gui->processor));

    const auto name = [&] (int cell)
    {
        const auto c = gui->processor.getCell (cell);
        return c.layers.empty() ? juce::String() : juce::File (c.layers[0].path).getFileName();
    };
    // Loading starts at cell 126; a.wav and b.wav take the last two cells, and nothing moves back
    // into the cell before 126.
    EXPECT_EQ (name (126), "a.wav");
    EXPECT_EQ (name (127), "b.wav");
    EXPECT_EQ (name (125), "");
}

TEST_F (SampleBrowserTest, WithoutAudioOnlyAPresetSelectedFirstIsLoaded)
{
    // Cell 5 is given a source and a name so that the saved preset has something to restore.
    gui->processor.setCellSource ({ 5 }, 1);
    gui->processor.renameCell (5, "Lead");
    juce::String error;
    ASSERT_TRUE (gui->processor.saveCellPreset (5, temp.folder.getChildFile ("Lead.quibzelle"), error)) << error;
    temp.folder.getChildFile ("A folder").createDirectory();
    temp.folder.getChildFile ("Z folder").createDirectory();
    open (temp.folder);
    gui->processor.setPreviewInContext (false);
    // With two cells selected, the first selected item decides what is loaded into cells 7 and 8.
    browser->getSelectedCells = [] { return std::vector<int> { 7, 8 }; };

    clickRow ("A folder");
    clickRow ("Lead.quibzelle", juce::ModifierKeys::ctrlModifier);
    mouse.click (browser->getLoadButton());
    // The folder was selected first, so nothing is loaded and cell 7 keeps its empty name.
    EXPECT_EQ (gui->processor.getCell (7).name, "") << "a folder came first";

    clickRow ("Lead.quibzelle");
    clickRow ("Z folder", juce::ModifierKeys::ctrlModifier);
    mouse.click (browser->getLoadButton());
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (gui->processor));
    EXPECT_EQ (gui->processor.getCell (7).name, "Lead");
    EXPECT_EQ (gui->processor.getCell (8).name, "Lead");
    // The preset sets the name, while keyLow stays at the cell's own key of 36 + 8 = 44.
    EXPECT_EQ (gui->processor.getCell (8).keyLow, 36 + 8) << "the cells keep their keys";
}

TEST_F (SampleBrowserTest, InCellPreviewOffDisablesItsDependantsAndIsStored)
{
    // syncOptions brings the toggles in line with the processor's settings before their states are
    // checked.
    browser->syncOptions();
    for (auto* b : { &browser->getCellParamsButton(), &browser->getRawButton(), &browser->getBackButton() })
        EXPECT_TRUE (b->isEnabled());
    EXPECT_TRUE (browser->getCellParamsButton().getToggleState());
    EXPECT_FALSE (browser->getRawButton().getToggleState());

    mouse.click (browser->getInCellToggle());
    EXPECT_FALSE (gui->processor.isPreviewInContext());
    // The setting is stored as "0" or "1" in the settings file.
    EXPECT_EQ (setting ("previewInContext"), "0");
    for (auto* b : { &browser->getCellParamsButton(), &browser->getRawButton(), &browser->getBackButton() })
        EXPECT_FALSE (b->isEnabled()) << b->getButtonText();

    mouse.click (browser->getInCellToggle());
    EXPECT_EQ (setting ("previewInContext"), "1");
    // Raw and cell parameters act as a pair of choices: selecting raw turns the cell-parameters
    // button off.
    mouse.click (browser->getRawButton());
    EXPECT_FALSE (gui->processor.isPreviewWithCellParams());
    EXPECT_TRUE (browser->getRawButton().getToggleState());
    EXPECT_FALSE (browser->getCellParamsButton().getToggleState());

    mouse.click (browser->getLoopToggle());
    EXPECT_EQ (setting ("previewLoop"), "1");
    mouse.click (browser->getPlayOnSelectToggle());
    EXPECT_FALSE (gui->processor.isPlayOnSelect());
}

TEST_F (SampleBrowserTest, DroppedFoldersJoinTheSampleFoldersAndTheFirstIsShown)
{
    const auto old = temp.folder.getChildFile ("Old"), one = temp.folder.getChildFile ("One"), two = temp.folder.getChildFile ("Two");
    for (auto& f : { old, one, two })
        f.createDirectory();
    const auto file = temp.folder.getChildFile ("loose.wav");
    writeBytes (file, 10);
    gui->processor.addSearchRoot (old.getFullPathName());

    // A file on its own is not accepted; a drop counts only if it contains at least one folder.
    EXPECT_FALSE (browser->isInterestedInFileDrag ({ file.getFullPathName() })) << "files alone are not taken";
    const juce::StringArray drop { file.getFullPathName(), one.getFullPathName(), two.getFullPathName() };
    ASSERT_TRUE (browser->isInterestedInFileDrag (drop));
    browser->fileDragEnter (drop, 10, 10);
    // The drag-over state is set on entry, presumably to show a highlight, and cleared again by
    // the drop.
    EXPECT_TRUE (browser->isFoldersDraggedOver());
    browser->filesDropped (drop, 10, 10);
    EXPECT_FALSE (browser->isFoldersDraggedOver());

    // The dropped folders are added after the existing sample folder, in drop order, joined by
    // newlines; the loose file is ignored.
    EXPECT_EQ (setting ("searchRoots"), old.getFullPathName() + "\n" + one.getFullPathName() + "\n" + two.getFullPathName());
    EXPECT_EQ (browser->getCurrentFolder(), one);
    // Label 0 is still Old, so the new folders take rows 1 and 2.
    EXPECT_EQ (browser->getPlaceLabels()[1], utf8 ("♪ One"));
    EXPECT_EQ (browser->getPlaceLabels()[2], utf8 ("♪ Two"));
}

TEST_F (SampleBrowserTest, HintShowsTheFilesOwnNameAndItsSize)
{
    const auto kickFolder = temp.folder.getChildFile ("kick");
    writeBytes (kickFolder.getChildFile ("Kick 808.WAV"), 3000);
    writeBytes (kickFolder.getChildFile ("Lead.quibzelle"), 50);
    open (kickFolder);
    // With play on select off, clicking rows only changes the selection and the hint.
    gui->processor.setPlayOnSelect (false);
    const auto first = browser->getHintLabel().getText();
    EXPECT_TRUE (first.startsWith ("Datei markieren: sie spielt sofort")) << first;

    clickRow ("Kick 808.WAV");
    // A 3000-byte file is shown as "3 KB" on a second line under the file's own name.
    EXPECT_EQ (browser->getHintLabel().getText(), "Kick 808.WAV\n3 KB");
    clickRow ("Lead.quibzelle");
    EXPECT_TRUE (browser->getHintLabel().getText().startsWith ("Lead.quibzelle\nZellen-Preset")) << browser->getHintLabel().getText();
    EXPECT_EQ (browser->getSelectedPaths(), juce::StringArray { kickFolder.getChildFile ("Lead.quibzelle").getFullPathName() });

    clickRow ("Kick 808.WAV");
    // Down moves the selection from the WAV file to the preset in the row below, and the hint
    // follows.
    mouse.key (*window, juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_TRUE (pumpUntil ([&] { return browser->getHintLabel().getText().startsWith ("Lead.quibzelle"); })) << "arrow keys step";

    mouse.click (browser->getBackButton());
    EXPECT_EQ (browser->getHintLabel().getText(), first);
    // Back clears the selection and returns the hint to its starting text.
    EXPECT_TRUE (browser->getSelectedPaths().isEmpty());
}

TEST_F (SampleBrowserTest, PreviewOfTheChosenFileIsHeardUntilStopp)
{
    ASSERT_TRUE (morvtest::writeWav (temp.folder.getChildFile ("tone.wav"), 0.5f, 48000));
    open (temp.folder);
    // With in-cell preview off, the file plays on its own, so a 0.5 tone through the master chain
    // at 0.8 peaks at 0.5 × 0.8 = 0.4.
    gui->processor.setPreviewInContext (false);   // heard by itself, after the master chain at 0.8

    EXPECT_LT (peakOf (render()), 1.0e-6f);
    clickRow ("tone.wav");
    float peak = 0.0f;
    // The preview starts through a job, so blocks are rendered until one is no longer silent.
    EXPECT_TRUE (pumpUntil ([&] { peak = peakOf (render()); return peak > 0.0f; }));
    EXPECT_NEAR (peak, 0.4f, 0.01f);

    mouse.click (browser->getStopButton());
    // The first render after Stop holds the fade-out, so only the next block has to be silent.
    render();
    EXPECT_LT (peakOf (render()), 1.0e-6f) << "silent after a fade";

    // In the cell, "■ Stopp" silences but leaves the file in place; "↺ Zurück" ends it.
    gui->processor.setPreviewInContext (true);
    browser->syncOptions();
    currentCell = 3;
    // The row is already selected, so two ctrl-clicks take it out of the selection and put it
    // back, which selects it again now that in-cell preview is on.
    clickRow ("tone.wav", juce::ModifierKeys::ctrlModifier);
    clickRow ("tone.wav", juce::ModifierKeys::ctrlModifier);
    ASSERT_TRUE (pumpUntil ([&] { return gui->processor.getPreviewSample (3) != nullptr; }));
    mouse.click (browser->getStopButton());
    // In the cell, Stop only silences the sound; the preview sample stays in cell 3.
    EXPECT_NE (gui->processor.getPreviewSample (3), nullptr);
    mouse.click (browser->getBackButton());
    EXPECT_EQ (gui->processor.getPreviewSample (3), nullptr);
}

// Files named .wave, in any letter case, are WAV files to the browser: listed, heard and loaded.
TEST_F (SampleBrowserTest, WaveFilesAreListedHeardAndLoaded)
{
    ASSERT_TRUE (morvtest::writeWav (temp.folder.getChildFile ("tone.WAVE"), 0.5f, 48000));
    ASSERT_TRUE (morvtest::writeWav (temp.folder.getChildFile ("soft.wave"), 0.25f, 480));
    open (temp.folder);
    // Both .wave files are listed, one with the extension in upper case and one in lower case.
    EXPECT_EQ (listed(), (Names { "soft.wave", "tone.WAVE" }));
    gui->processor.setPreviewInContext (false);

    clickRow ("tone.WAVE");
    float peak = 0.0f;
    EXPECT_TRUE (pumpUntil ([&] { peak = peakOf (render()); return peak > 0.0f; }));
    // Same peak as the .wav preview, 0.5 × 0.8 = 0.4, so the file was read as WAV data.
    EXPECT_NEAR (peak, 0.4f, 0.01f);
    mouse.click (browser->getStopButton());

    currentCell = 2;
    clickRow ("soft.wave");
    mouse.click (browser->getLoadButton());
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (gui->processor));
    const auto cell = gui->processor.getCell (2);
    ASSERT_EQ (cell.layers.size(), 1u);
    ASSERT_NE (cell.layers[0].sample, nullptr);
    EXPECT_EQ (cell.layers[0].sample->audio.getNumSamples(), 480);
    // An empty status message means the load did not report any error.
    EXPECT_EQ (gui->processor.takeStatusMessage(), "");
}

TEST_F (SampleBrowserTest, ClosingTheEditorEndsAnInCellPreview)
{
    // The editor has its own browser, so the fixture's browser is dropped to leave a single one.
    browser.reset();
    ASSERT_TRUE (morvtest::writeWav (temp.folder.getChildFile ("tone.wav"), 0.5f, 4800));
    std::unique_ptr<MorvelintaqueEditor> editor (dynamic_cast<MorvelintaqueEditor*> (gui->processor.createEditor()));
    window->setSize (1400, 800);
    window->place (*editor, editor->getBounds().withPosition (0, 0));
    editor->setBrowserVisible (true);
    pump (10);

    auto& inEditor = editor->getSampleBrowser();
    inEditor.setFolder (temp.folder);
    ASSERT_TRUE (pumpUntil ([&] { auto* r = inEditor.getFileTree().getRootItem(); return r != nullptr && r->getNumSubItems() == 1; }));
    auto* item = inEditor.getFileTree().getRootItem()->getSubItem (0);
    mouse.click (inEditor.getFileTree(), { 60.0f, item->getItemPosition (true).toFloat().getCentreY() });
    // The editor's browser starts at cell 0, so a click on the only row previews into cell 0.
    ASSERT_TRUE (pumpUntil ([&] { return gui->processor.getPreviewSample (0) != nullptr; })) << "previewed in the current cell";

    editor.reset();
    // Destroying the editor alone must remove the preview, with no message-loop pass in between.
    EXPECT_FALSE (ProcessorTestAccess::hasPreview (gui->processor));
    EXPECT_EQ (gui->processor.getPreviewSample (0), nullptr);
}

TEST_F (SampleBrowserTest, TenThousandFilesListWithoutStallingTheMessageThread)
{
    const auto big = temp.folder.getChildFile ("big");
    big.createDirectory();
    for (int i = 0; i < 10000; ++i)
        big.getChildFile ("s" + juce::String ((i * 7919) % 10000).paddedLeft ('0', 5) + ".wav").create();

    // The stall is how long a message posted now waits before it runs, as a click would: in
    // wall time, and in the message thread's own processor time, which other programs on a
    // busy machine do not stretch.
    pumpUntil ([] { return false; }, 100);   // the window's first paints are not the listing's
    double longestWall = 0.0, longestCpu = 0.0;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    browser->setFolder (big);
    const auto listedAll = [&]
    {
        auto* root = browser->getFileTree().getRootItem();
        return ! browser->isListing() && root != nullptr && root->getNumSubItems() == 10000;
    };
    // Each pass measures one message's wait; the loop stops once the listing is complete, or after
    // 10 s.
    while (! listedAll() && juce::Time::getMillisecondCounterHiRes() - start < 10000.0)
    {
        // ranCpu stays at -1 until the posted message runs and writes the thread's processor time
        // into it.
        auto ranCpu = std::make_shared<double> (-1.0);
        const auto postedWall = juce::Time::getMillisecondCounterHiRes();
        const auto postedCpu = threadCpuMs();
        juce::MessageManager::callAsync ([ranCpu] { *ranCpu = threadCpuMs(); });
        // Single-message pumps keep running until the posted message has run, so the wait covers
        // any listing work queued ahead of it.
        while (*ranCpu < 0.0)
            pump (1);
        longestWall = juce::jmax (longestWall, juce::Time::getMillisecondCounterHiRes() - postedWall);
        longestCpu = juce::jmax (longestCpu, *ranCpu - postedCpu);
    }
    const auto total = juce::Time::getMillisecondCounterHiRes() - start;
    std::cout << "10000 files listed in " << juce::roundToInt (total) << " ms; longest message-thread stall "
              << juce::String (longestCpu, 1) << " ms of its own work, " << juce::String (longestWall, 1)
              << " ms wall" << std::endl;
    ASSERT_TRUE (listedAll());
    // Only the processor-time stall is checked, with 20 ms scaled by the sanitizer slowdown; wall
    // time is just printed.
    EXPECT_LT (longestCpu, 20.0 * morvtest::sanitizerSlowdown);

    auto* root = browser->getFileTree().getRootItem();
    EXPECT_EQ (juce::File (root->getSubItem (0)->getUniqueName()).getFileName(), "s00000.wav");
    // The first and last rows are s00000 and s09999, so the tree is sorted by name and not in
    // creation order.
    EXPECT_EQ (juce::File (root->getSubItem (9999)->getUniqueName()).getFileName(), "s09999.wav") << "in name order";
}

TEST_F (SampleBrowserTest, PicturesDockedAndOverlaidWithASearch)
{
    browser.reset();
    const auto folder = temp.folder.getChildFile ("Drums");
    for (auto* name : { "Kick 808.WAV", "kick_909.wav", "808 snare.flac", "Kick Deep.aif", "Lead.quibzelle" })
        writeBytes (folder.getChildFile (name), 3000);
    folder.getChildFile ("Loops").createDirectory();
    gui->processor.addSearchRoot (folder.getFullPathName());

    std::unique_ptr<MorvelintaqueEditor> editor (dynamic_cast<MorvelintaqueEditor*> (gui->processor.createEditor()));
    window->setSize (1400, 800);
    window->place (*editor, editor->getBounds().withPosition (0, 0));
    editor->setBrowserVisible (true);
    auto& inEditor = editor->getSampleBrowser();
    inEditor.setFolder (folder);
    // Passing true sends the change notification, as typing would.
    inEditor.getSearchBox().setText ("kick", true);
    // Four rows: the three files whose names contain "kick" plus the Loops folder, which is always
    // listed.
    EXPECT_TRUE (pumpUntil ([&] { auto* r = inEditor.getFileTree().getRootItem(); return r != nullptr && r->getNumSubItems() == 4; }));

    auto folderShot = morvtest::testOutputFolder().getChildFile ("screens");
    folderShot.createDirectory();
    for (bool overlay : { false, true })
    {
        editor->setBrowserOverlay (overlay);
        pump (20);
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        // The editor is 1300 px wide with the browser docked and 960 px with it overlaid.
        EXPECT_EQ (image.getWidth(), overlay ? 960 : 1300);
        EXPECT_TRUE (writePng (image, folderShot.getChildFile (overlay ? "browser-overlay-search.png" : "browser-docked-search.png")));
    }
    editor.reset();
}


TEST_F (SampleBrowserTest, RowsDraggedOntoTheImpulseSlotCarryTheBrowserDescription)
{
    browser.reset();
    const auto hall = temp.folder.getChildFile ("hall.wav");
    ASSERT_TRUE (morvtest::writeWav (hall, 0.5f, 4800));
    gui->processor.setPreviewInContext (false);
    gui->processor.setPlayOnSelect (false);
    std::unique_ptr<MorvelintaqueEditor> editor (dynamic_cast<MorvelintaqueEditor*> (gui->processor.createEditor()));
    window->setSize (1400, 800);
    window->place (*editor, editor->getBounds().withPosition (0, 0));
    editor->setBrowserVisible (true);
    // Page 12 is the page on which the impulse slot is showing, as the next assertion requires.
    editor->setPage (12);
    pump (10);

    auto& inEditor = editor->getSampleBrowser();
    inEditor.setFolder (temp.folder);
    ASSERT_TRUE (pumpUntil ([&] { auto* r = inEditor.getFileTree().getRootItem(); return r != nullptr && r->getNumSubItems() == 1; }));
    auto& tree = inEditor.getFileTree();
    const juce::Point<float> rowPos (60.0f, tree.getRootItem()->getSubItem (0)->getItemPosition (true).toFloat().getCentreY());
    mouse.click (tree, rowPos);
    pump (10);

    auto& slot = editor->getIrSlot();
    ASSERT_TRUE (slot.isShowing());
    // The slot's centre is converted into the tree's coordinates, so one drag from the row can end
    // on the slot.
    const auto target = tree.getLocalPoint (&slot, slot.getLocalBounds().getCentre()).toFloat();
    mouse.drag (tree, rowPos, target);
    // The drag image fades out in a window of its own, which must be gone before JUCE shuts down.
    EXPECT_TRUE (pumpUntil ([] { return ! juce::Desktop::getInstance().getAnimator().isAnimating(); }));
    // The drop loads the file through a job, which has to finish before the impulse sample is
    // checked.
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (gui->processor));
    ASSERT_TRUE (pumpUntil ([&] { return gui->processor.getIrSample() != nullptr; }));
    // The impulse layer stores the file's own name and not its full path.
    EXPECT_EQ (gui->processor.getIrLayer().file, "hall.wav");
    editor.reset();
}

TEST_F (SampleBrowserTest, ClosingTheWindowAtAnyMomentOfADragLeavesNoFadeForShutdown)
{
    // The drag image fades out in a window of its own; JUCE's shutdown would delete a window
    // still fading after the windowing system, and crash.
    browser.reset();
    const auto kick = temp.folder.getChildFile ("kick.wav");
    ASSERT_TRUE (morvtest::writeWav (kick, 0.5f, 4800));
    gui->processor.setPreviewInContext (false);
    gui->processor.setPlayOnSelect (false);
    auto& desktop = juce::Desktop::getInstance();

    for (const bool dropped : { false, true })
    {
        const char* what = dropped ? "closed right after the drop" : "closed while the row is dragged";
        std::unique_ptr<MorvelintaqueEditor> editor (dynamic_cast<MorvelintaqueEditor*> (gui->processor.createEditor()));
        window->setSize (1400, 800);
        window->place (*editor, editor->getBounds().withPosition (0, 0));
        editor->setBrowserVisible (true);
        pump (10);
        // Counting the desktop windows first shows that the drag image adds one and that closing
        // takes it away again.
        const int windowsBefore = desktop.getNumComponents();

        auto& inEditor = editor->getSampleBrowser();
        inEditor.setFolder (temp.folder);
        ASSERT_TRUE (pumpUntil ([&] { auto* r = inEditor.getFileTree().getRootItem(); return r != nullptr && r->getNumSubItems() == 1; }));
        auto& tree = inEditor.getFileTree();
        const juce::Point<float> rowPos (60.0f, tree.getRootItem()->getSubItem (0)->getItemPosition (true).toFloat().getCentreY());
        mouse.click (tree, rowPos);
        pump (10);

        auto& grid = editor->getCellMatrix();
        // Cell 3 in the editor's grid is the drag target; the path to it lies in the tree's
        // coordinates.
        const auto target = tree.getLocalPoint (&grid, grid.cellBounds (3).getCentre()).toFloat();
        mouse.press (tree, rowPos);
        for (int step = 1; step <= 8; ++step)
            mouse.dragTo (tree, rowPos + (target - rowPos) * ((float) step / 8.0f));
        ASSERT_TRUE (editor->isDragAndDropActive()) << what;
        ASSERT_GT (desktop.getNumComponents(), windowsBefore) << "the drag image is a window of its own";
        if (dropped)
        {
            mouse.release();
            // After the drop the image is still fading, which is the case that closing must
            // handle.
            ASSERT_TRUE (desktop.getAnimator().isAnimating()) << "the image fades out";
        }

        editor.reset();
        // Resetting the editor must stop the fade and remove the image window at once, without
        // running the message loop.
        EXPECT_FALSE (desktop.getAnimator().isAnimating()) << what;
        EXPECT_EQ (desktop.getNumComponents(), windowsBefore) << what << ": no window is left";
        if (! dropped)
            mouse.release();
        // The later pumps show that no image window comes back after the release and the queued
        // messages have run.
        pump (20);
        EXPECT_EQ (desktop.getNumComponents(), windowsBefore) << what;
    }
}

TEST_F (SampleBrowserTest, RetranslateRewritesTextsPlacesAndTheEmptySearchText)
{
    {
        morvtest::ScopedLanguage english (1);
        browser->retranslate();
        EXPECT_EQ (browser->getSearchBox().getTextToShowWhenEmpty(), juce::String::fromUTF8 ("Search …"));
        EXPECT_TRUE (browser->getPlaceLabels().contains ("Home folder"));
        // The load button's English text is the translation of its German source text, and it must
        // differ from that source.
        EXPECT_EQ (browser->getLoadButton().getButtonText(), tr ("In Zelle laden"));
        EXPECT_NE (browser->getLoadButton().getButtonText(), "In Zelle laden");
        // The English hint must not keep the German opening "Datei markieren".
        EXPECT_FALSE (browser->getHintLabel().getText().startsWith ("Datei markieren"));
    }
    // Outside the scope the language is German again, and a second retranslate brings back the
    // German place label and hint.
    browser->retranslate();
    EXPECT_TRUE (browser->getPlaceLabels().contains ("Benutzerordner"));
    EXPECT_TRUE (browser->getHintLabel().getText().startsWith ("Datei markieren"));
}

TEST_F (SampleBrowserTest, CloseButtonShowsItsArrowInEveryLanguage)
{
    // "«" is also the Russian rendering of the opening quotation mark „, so a lookup would
    // take it for that row and show „ or 「 instead.
    browser.reset();
    std::unique_ptr<MorvelintaqueEditor> editor (dynamic_cast<MorvelintaqueEditor*> (gui->processor.createEditor()));
    window->setSize (1400, 800);
    window->place (*editor, editor->getBounds().withPosition (0, 0));
    editor->setBrowserVisible (true);
    pump (10);
    auto& inEditor = editor->getSampleBrowser();

    for (int language = 0; language < numLanguages; ++language)
    {
        ScopedLanguage scoped (language);
        // The expected tooltip is taken from the translation table for each language, so only the
        // arrow's text is fixed.
        const auto tooltip = tr ("Browser zuklappen (beendet das Vorhören)");
        // The editor's browser picks up a language switch through the message loop, so its tooltip
        // is awaited rather than read at once.
        EXPECT_TRUE (pumpUntil ([&] { return inEditor.getCloseButton().getTooltip() == tooltip; }))
            << "the editor follows the switch to language " << language;
        EXPECT_EQ (inEditor.getCloseButton().getButtonText(), utf8 ("«")) << "after a switch to language " << language;

        // A browser built while the language is active must show the same arrow and tooltip as one
        // that was switched later.
        SampleBrowser madeNow (gui->processor);
        EXPECT_EQ (madeNow.getCloseButton().getButtonText(), utf8 ("«")) << "made in language " << language;
        EXPECT_EQ (madeNow.getCloseButton().getTooltip(), tooltip) << "the tooltip is translated";
    }
    // After the last scope ends, the editor's browser has to return to the German tooltip.
    EXPECT_TRUE (pumpUntil ([&] { return inEditor.getCloseButton().getTooltip() == utf8 ("Browser zuklappen (beendet das Vorhören)"); }));
    EXPECT_EQ (inEditor.getCloseButton().getButtonText(), utf8 ("«"));
    editor.reset();
}
