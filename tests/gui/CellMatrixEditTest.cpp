#include "gui/CellMatrixFixture.h"

#include "processor/model/ModTargets.h"
#include "support/TestHelpers.h"
#include "support/WavFiles.h"

// Editing cells from the grid beyond clicks and drags: the context menu (built and walked,
// and once opened and chosen with the mouse), the inline rename, and drops of files, cell
// presets, host text and items from the sample browser.

using namespace morvgui;

namespace
{
// A copy of one popup item's visible state and callbacks, taken when the menu is walked, so a test
// can check the item or run its action later without showing the menu.
struct MenuLine
{
    juce::String text;
    bool header = false, enabled = false, ticked = false, image = false;
    int id = 0;
    std::function<void()> action;
    const juce::PopupMenu* subMenu = nullptr;   // lives as long as the walked menu
};

// The menu's lines without separators, submenus as one line.
std::vector<MenuLine> linesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuLine> lines;
    // The iterator is built with false so it does not descend into submenus; a submenu stays one
    // line, and its subMenu pointer can be walked on its own.
    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
    {
        const auto& item = it.getItem();
        // Separators are dropped so indices such as one[0] and colours[j] match the visible items
        // in order.
        if (! item.isSeparator)
            lines.push_back ({ item.text, item.isSectionHeader, item.isEnabled, item.isTicked, item.image != nullptr,
                               item.itemID, item.action, item.subMenu.get() });
    }
    return lines;
}

// The texts of the lines, joined with " | ".
juce::String textsOf (const std::vector<MenuLine>& lines)
{
    juce::StringArray texts;
    for (const auto& line : lines)
        texts.add (line.text);
    return texts.joinIntoString (" | ");
}

// Decodes the literal explicitly as UTF-8 so texts with "ü", "–" or "…" compare equal to the
// menu's strings.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// Returns the first line whose text starts with the prefix, so "Zelle als Preset" finds "Zelle als
// Preset speichern …". With no match it adds a non-fatal failure and returns a disabled line with
// a no-op action and an empty submenu, so a caller that runs action() or walks subMenu goes on
// without crashing.
MenuLine lineNamed (const std::vector<MenuLine>& lines, const juce::String& prefix)
{
    for (const auto& line : lines)
        if (line.text.startsWith (prefix))
            return line;
    // Static, so the returned pointer stays valid after this function returns.
    static const juce::PopupMenu emptyMenu;
    ADD_FAILURE() << "no menu line " << prefix;
    return { {}, false, false, false, false, 0, [] {}, &emptyMenu };
}

class CellMatrixEdits : public CellMatrixTest
{
protected:
    void TearDown() override
    {
        // The clipboard is the display's; leave nothing of ours for other tests.
        juce::SystemClipboard::copyTextToClipboard ({});
        CellMatrixTest::TearDown();
    }

    // Short WAV files in the temporary folder, named in order.
    juce::StringArray writeWavs (int n, const juce::String& stem = "Hit ")
    {
        // Full paths are returned so they can be handed on as dropped files; the numbered names
        // ("Hit 1.wav", "Hit 2.wav", …) let a test tell which file landed in which cell.
        juce::StringArray paths;
        for (int i = 1; i <= n; ++i)
        {
            const auto file = temp.folder.getChildFile (stem + juce::String (i) + ".wav");
            EXPECT_TRUE (morvtest::writeWav (file, 0.1f * (float) i, 480));
            paths.add (file.getFullPathName());
        }
        return paths;
    }

    // A drag from another program, through the window's peer as X delivers it.
    void dropFromOutside (juce::Point<float> inGrid, const juce::StringArray& files, const juce::String& text = {})
    {
        juce::ComponentPeer::DragInfo info;
        info.files = files;
        info.text = text;
        // The point is given in grid coordinates and converted to the window's, the component the
        // peer belongs to.
        info.position = window->getLocalPoint (&grid, inGrid).roundToInt();
        auto* peer = window->getPeer();
        // A move comes before the drop so the target under the point is found and entered first,
        // as in a real drag.
        peer->handleDragMove (info);
        peer->handleDragDrop (info);
        pump (20);   // the peer hands the drop on asynchronously
    }

    bool loadsSettle()
    {
        // Returns false if pumpUntil gives up before the processor reports no pending jobs;
        // callers assert on it.
        return pumpUntil ([this] { return gui->processor.getPendingJobs() == 0; });
    }

    // A cell counts as holding a sample when it has at least one layer.
    bool hasSample (int cell) { return ! gui->processor.getCell (cell).layers.empty(); }

    morvtest::TempFolder temp;
};
}

//==============================================================================
TEST_F (CellMatrixEdits, MenuOfOneCellAndOfThreeCells)
{
    auto& p = gui->processor;
    // Cell 3 gets a drum preset and colour 4; cell 4 stays empty and uncoloured, which the
    // one-cell menu shows.
    p.applyDrumPreset ({ 3 }, 0, 0);
    p.setColour ({ 3 }, 4);
    grid.refresh();

    grid.setSelection ({ 4 }, 4);
    // The header "Zelle 5" is the 1-based number of cell index 4; with one cell selected no
    // chromatic-keys line appears, and the copy line names a single cell.
    const auto menuOne = grid.buildMenu (4);
    const auto one = linesOf (menuOne);
    EXPECT_EQ (textsOf (one), utf8 ("Zelle 5 | Sample laden … | Zellen-Preset laden … | Zelle als Preset speichern … | "
                                    "Umbenennen … | Zelle kopieren | Zellen einfügen (ab hier) | Farbe | Mute | Solo | "
                                    "Matrix zeigt Samplenamen statt Zellnamen | Zelle leeren"));
    EXPECT_TRUE (one[0].header);
    EXPECT_FALSE (lineNamed (one, "Zelle als Preset").enabled) << "an empty sample cell has nothing to save";
    const auto& noColour = linesOf (*lineNamed (one, "Farbe").subMenu);
    EXPECT_TRUE (noColour[0].ticked) << "\"Keine\" for an uncoloured cell";

    grid.setSelection ({ 2, 3, 4 }, 3);
    const auto menuThree = grid.buildMenu (3);
    const auto three = linesOf (menuThree);
    // The labels follow the selection size ("3 Zellen", "3 Zellen kopieren", "Zellen leeren"),
    // while the preset, save and rename lines keep their single-cell wording.
    EXPECT_EQ (textsOf (three), utf8 ("3 Zellen | Sample laden … | Zellen-Preset laden … | Zelle als Preset speichern … | "
                                      "Umbenennen … | 3 Zellen kopieren | Zellen einfügen (ab hier) | Farbe | Mute | Solo | "
                                      "Tasten chromatisch ab D1 | Matrix zeigt Samplenamen statt Zellnamen | Zellen leeren"))
        << "the keys start at the lowest selected cell's key, 38";
    EXPECT_TRUE (lineNamed (three, "Zelle als Preset").enabled) << "a synth cell without layers";

    const auto colours = linesOf (*lineNamed (three, "Farbe").subMenu);
    ASSERT_EQ (colours.size(), 13u);
    EXPECT_EQ (colours[0].text, "Keine");
    EXPECT_FALSE (colours[0].ticked);
    const char* names[] = { "Rot", "Orange", "Gelb", "Grün", "Türkis", "Blau", "Indigo", "Violett", "Pink", "Rosa", "Grau", "Braun" };
    for (int j = 1; j <= 12; ++j)
    {
        const auto& line = colours[(size_t) j];
        EXPECT_EQ (line.text, juce::String (juce::CharPointer_UTF8 (names[j - 1])));
        EXPECT_EQ (line.id, j) << "colours come back as their number";
        EXPECT_EQ (line.ticked, j == 4) << line.text;
        EXPECT_TRUE (line.image) << "a swatch";
        EXPECT_TRUE (line.action == nullptr) << line.text;
    }
}

TEST_F (CellMatrixEdits, MenuActionsUseWhatTheyCapturedWhenTheMenuWasBuilt)
{
    auto& p = gui->processor;
    p.applyDrumPreset ({ 2, 3, 4, 7 }, 0, 0);
    // Cell 7 gets a preset but no colour, so it can show that actions stay on the cells selected
    // when the menu was built.
    p.setColour ({ 2, 3, 4 }, 5);
    grid.refresh();
    std::vector<std::pair<juce::String, int>> calls;
    grid.onLoadSample = [&] (int cell) { calls.push_back ({ "sample", cell }); };
    grid.onLoadPreset = [&] (int cell) { calls.push_back ({ "load preset", cell }); };
    grid.onSavePreset = [&] (int cell) { calls.push_back ({ "save preset", cell }); };

    grid.setSelection ({ 2, 3, 4 }, 3);
    const auto built = grid.buildMenu (3);
    const auto menu = linesOf (built);
    const auto colours = linesOf (*lineNamed (menu, "Farbe").subMenu);
    grid.setSelection ({ 7 }, 7);   // the menu keeps acting on 2, 3 and 4

    lineNamed (menu, "Mute").action();
    lineNamed (menu, "Solo").action();
    colours[0].action();
    for (int c : { 2, 3, 4 })
    {
        EXPECT_TRUE (p.getCell (c).mute) << c;
        EXPECT_TRUE (p.getCell (c).solo) << c;
        EXPECT_EQ (p.getCell (c).colour, 0) << c << ": \"Keine\"";
    }
    EXPECT_FALSE (p.getCell (7).mute || p.getCell (7).solo);

    lineNamed (menu, "Matrix zeigt").action();
    EXPECT_TRUE (p.getShowSampleNames());

    // The three file lines report the clicked cell 3 alone, not the whole selection.
    for (auto* text : { "Sample laden", "Zellen-Preset laden", "Zelle als Preset" })
        lineNamed (menu, text).action();
    EXPECT_EQ (calls, (std::vector<std::pair<juce::String, int>> { { "sample", 3 }, { "load preset", 3 }, { "save preset", 3 } }))
        << "the file items pass the clicked cell alone";

    // Clearing sets the source of cells 2 to 4 back to 0, while cell 7 keeps its preset's source
    // 1.
    lineNamed (menu, "Zellen leeren").action();
    for (int c : { 2, 3, 4 })
        EXPECT_EQ (p.getCell (c).source, 0) << c;
    EXPECT_EQ (p.getCell (7).source, 1) << "outside the menu selection";
}

TEST_F (CellMatrixEdits, ChromaticKeysFrom36RunOutAt127)
{
    // 8 x 16 gives 128 cells; the key range with -1 takes away the lowest cell's key, so the
    // chromatic line falls back to starting at 36.
    gui->processor.setGridSize (8, 16);
    gui->processor.setKeyRange (0, -1, -1);
    grid.refresh();
    Cells hundred;
    for (int c = 0; c < 100; ++c)
        hundred.push_back (c);
    grid.setSelection (hundred, 0);

    const auto& chromatic = lineNamed (linesOf (grid.buildMenu (0)), "Tasten chromatisch ab ");
    EXPECT_EQ (chromatic.text, "Tasten chromatisch ab C1") << "the lowest cell has no key: from 36";
    chromatic.action();
    // Cell c gets key 36 + c, so cell 91 reaches 127; cells 92 to 99 would pass 127 and are left
    // without a key (-1).
    for (int c = 0; c < 100; ++c)
    {
        const auto cell = gui->processor.getCell (c);
        const int expected = c < 92 ? 36 + c : -1;
        EXPECT_EQ (cell.keyLow, expected) << c;
        EXPECT_EQ (cell.keyHigh, expected) << c;
    }
}

TEST_F (CellMatrixEdits, PasteNeedsCellsOnTheClipboardAndCarriesThemToAnotherInstance)
{
    juce::SystemClipboard::copyTextToClipboard ("Kick, Snare");
    // Text that is not copied cells leaves the paste line disabled.
    EXPECT_FALSE (lineNamed (linesOf (grid.buildMenu (0)), utf8 ("Zellen einfügen")).enabled) << "plain text";

    // Cells 2 and 3 get a preset and cell 3 a custom name, so the paste in the other instance can
    // show both preset names and custom names arriving.
    gui->processor.applyDrumPreset ({ 2, 3 }, 1, 2);
    gui->processor.renameCell (3, "Zweite");
    grid.refresh();
    juce::String status;
    grid.onStatus = [&] (const juce::String& text, bool) { status = text; };
    grid.setSelection ({ 2, 3 }, 2);
    lineNamed (linesOf (grid.buildMenu (2)), "2 Zellen kopieren").action();
    EXPECT_EQ (status, utf8 ("In die Zwischenablage kopiert – in einer anderen Instanz: Rechtsklick > Einfügen"));

    // Another instance: its own processor and grid.
    auto other = std::make_unique<GuiProcessor>();
    CellMatrix otherGrid (other->processor);
    otherGrid.onStatus = [&] (const juce::String& text, bool) { status = text; };
    const auto paste = lineNamed (linesOf (otherGrid.buildMenu (10)), utf8 ("Zellen einfügen"));
    ASSERT_TRUE (paste.enabled);
    // The clipboard changes after the other menu is built; the paste still inserts the cells it
    // saw then.
    juce::SystemClipboard::copyTextToClipboard ("changed after the menu was built");
    paste.action();

    EXPECT_EQ (other->processor.getCell (10).source, 1);
    EXPECT_EQ (other->processor.getCell (10).name, "Snare");
    EXPECT_EQ (other->processor.getCell (11).name, "Zweite");
    // Pasted cells take the target's own keys (46 at cell 10), not those of the copied cells.
    EXPECT_EQ (other->processor.getCell (10).keyLow, 46) << "the target's keys";
    // Only two cells were copied, so cell 12 stays empty.
    EXPECT_EQ (other->processor.getCell (12).source, 0);
    EXPECT_EQ (otherGrid.getSelection(), (Cells { 10, 11 }));
    EXPECT_EQ (otherGrid.getCurrentCell(), 10);
    EXPECT_EQ (status, utf8 ("2 Zellen eingefügt"));
}

TEST_F (CellMatrixEdits, ColourChosenWithTheMouseColoursTheWholeSelection)
{
    grid.setSelection ({ 1, 2, 3 }, 1);
    mouse.click (grid, inside (2), {}, Mods::rightButtonModifier);
    EXPECT_EQ (grid.getSelection(), (Cells { 1, 2, 3 })) << "a right click on a selected cell keeps the selection";
    // A right click opens the menu asynchronously, so the test waits until its items exist.
    ASSERT_TRUE (pumpUntil ([] { return Driver::findMenuItem ("Farbe") != nullptr; })) << "the menu opens";
    EXPECT_NE (Driver::findMenuItem ("3 Zellen kopieren"), nullptr);

    // A menu ignores a release in its first quarter second, as after a real click.
    pump (300);
    auto* colourItem = Driver::findMenuItem ("Farbe");
    mouse.move (*colourItem, colourItem->getLocalBounds().toFloat().getCentre());
    ASSERT_TRUE (pumpUntil ([] { return Driver::findMenuItem ("Blau") != nullptr; })) << "the submenu opens";
    pump (300);
    // "Blau" is the sixth colour name, so choosing it sets colour 6 on every selected cell, while
    // cell 4 outside the selection stays 0.
    auto* blue = Driver::findMenuItem ("Blau");
    mouse.move (*blue, blue->getLocalBounds().toFloat().getCentre());
    pump (30);
    mouse.click (*blue);
    EXPECT_TRUE (pumpUntil ([&] { return gui->processor.getCell (3).colour == 6; }));
    for (int c : { 1, 2, 3 })
        EXPECT_EQ (gui->processor.getCell (c).colour, 6) << c;
    EXPECT_EQ (gui->processor.getCell (4).colour, 0);

    // On a cell outside the selection the right click selects it alone first.
    mouse.click (grid, inside (6), {}, Mods::rightButtonModifier);
    EXPECT_EQ (grid.getSelection(), Cells { 6 });
    EXPECT_TRUE (pumpUntil ([] { return Driver::findMenuItem ("Zelle 7") != nullptr; }));
    // The open menu is dismissed so it does not outlast this test.
    juce::PopupMenu::dismissAllActiveMenus();
    pump (10);
}

//==============================================================================
TEST_F (CellMatrixEdits, RenameTrimsTabsOnAndEscapeOrAnUnchangedTextKeepTheName)
{
    auto& p = gui->processor;
    int changes = 0;
    // Counts change messages from the processor's broadcaster, so the test can show that an
    // unchanged name sends none.
    struct Counter : juce::ChangeListener
    {
        explicit Counter (int& n) : count (n) {}
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int& count;
    } counter (changes);
    p.getBroadcaster().addChangeListener (&counter);
    const auto typeAndPress = [&] (const juce::String& text, const juce::KeyPress& key)
    {
        mouse.type (*window, text);
        mouse.key (*window, key);
        pump (10);
        grid.refresh();   // as the editor does on the change message
    };

    lineNamed (linesOf (grid.buildMenu (3)), "Umbenennen").action();
    auto* editor = grid.getRenameEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (editor->hasKeyboardFocus (false));
    // Return stores the name trimmed, hides the editor, ends the rename (-1) and gives the
    // keyboard focus back to the grid.
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (365, 20, 101, 24)) << "over cell 3 at (361.125, 17), 109.375 x 41";
    typeAndPress ("  Kick  ", juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (p.getCell (3).name, "Kick") << "stored without the blanks";
    EXPECT_FALSE (editor->isVisible());
    EXPECT_EQ (grid.getRenameCell(), -1);
    EXPECT_TRUE (grid.hasKeyboardFocus (false)) << "Shift+M and Shift+S work on at once";

    changes = 0;
    grid.rename (3);
    EXPECT_EQ (editor->getText(), "Kick");
    // The editor opens with the current name, so pressing Return without typing leaves "Kick" and
    // sends no change message.
    typeAndPress ({}, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (changes, 0) << "an unchanged text changes nothing";

    grid.rename (3);
    typeAndPress ("Snare", juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (p.getCell (3).name, "Kick") << "Escape";
    EXPECT_FALSE (editor->isVisible());

    // Cell 31 is the last of the default grid; Tab stores its name and moves the editor to cell 0.
    grid.rename (31);
    typeAndPress ("Letzte", juce::KeyPress (juce::KeyPress::tabKey));
    EXPECT_EQ (p.getCell (31).name, "Letzte");
    EXPECT_TRUE (pumpUntil ([&] { return grid.getRenameCell() == 0; })) << "Tab wraps from the last cell to the first";
    EXPECT_TRUE (editor->isVisible() && editor->hasKeyboardFocus (false));
    // The editor sits 3 pixels below the cell's top edge, rounded to whole pixels.
    EXPECT_EQ (editor->getY(), juce::roundToInt (grid.cellBounds (0).getY() + 3.0f));

    mouse.type (*window, "Erste");
    // A click away from the editor takes its focus and keeps the typed name, unlike Escape.
    mouse.click (*window, { 980.0f, 480.0f });   // elsewhere: the focus leaves and the name is kept
    pump (10);
    EXPECT_EQ (p.getCell (0).name, "Erste");
    EXPECT_FALSE (editor->isVisible());

    // 32 and -1 both lie outside the grid, so neither opens the editor.
    grid.rename (32);
    grid.rename (-1);
    EXPECT_FALSE (editor->isVisible()) << "cells outside the grid are not renamed";
    p.getBroadcaster().removeChangeListener (&counter);
}

TEST_F (CellMatrixEdits, EmptyingASampleCellsNameShowsItsSampleName)
{
    const auto wav = writeWavs (1, "Rimshot ");
    gui->processor.loadSample (5, juce::File (wav[0]));
    ASSERT_TRUE (loadsSettle());
    gui->processor.renameCell (5, "Eigener Name");
    grid.refresh();
    grid.rename (5);
    // Delete clears the selected name and Return stores the empty text; the displayed name then
    // falls back to the sample's file stem, "Rimshot 1".
    mouse.key (*window, juce::KeyPress (juce::KeyPress::deleteKey));   // the text is selected
    mouse.key (*window, juce::KeyPress (juce::KeyPress::returnKey));
    pump (10);
    EXPECT_EQ (gui->processor.getCell (5).name, "");
    EXPECT_EQ (cellDisplayName (gui->processor.getCell (5)), "Rimshot 1");
}

//==============================================================================
TEST_F (CellMatrixEdits, FilesDroppedFromOutsideFillCellsFromTheDropCell)
{
    auto& p = gui->processor;
    p.setGridSize (8, 16);
    grid.refresh();
    const auto wavs = writeWavs (5);

    // Audio files, folders and files with the cell-preset extension are wanted, even when the
    // preset does not exist; a list that holds an unwanted file is refused as a whole.
    EXPECT_TRUE (grid.isInterestedInFileDrag (wavs));
    EXPECT_TRUE (grid.isInterestedInFileDrag ({ temp.folder.getFullPathName() }));
    EXPECT_TRUE (grid.isInterestedInFileDrag ({ "/nowhere/Kick.quibzelle" }));
    EXPECT_FALSE (grid.isInterestedInFileDrag ({ temp.folder.getChildFile ("notes.txt").getFullPathName(), "/nowhere/a.wav" }));

    // Five files dropped on cell 126 of a 128-cell grid fill only 126 and 127; the other three are
    // not placed anywhere.
    dropFromOutside (inside (126), wavs);
    EXPECT_EQ (grid.getSelection(), (Cells { 126, 127 })) << "the selection stops at the last cell";
    EXPECT_EQ (grid.getCurrentCell(), 126);
    EXPECT_EQ (grid.getDropHoverCell(), -1);
    ASSERT_TRUE (loadsSettle());
    EXPECT_TRUE (hasSample (126) && hasSample (127));
    EXPECT_EQ (p.getCell (126).layers[0].file, "Hit 1.wav");
    for (int c = 0; c < 126; ++c)
        ASSERT_FALSE (hasSample (c)) << c;

    // Two pixels right of cell 3 lies in the gap between cells, where a drop hits no cell.
    const auto gap = juce::Point<float> (grid.cellBounds (3).getRight() + 2.0f, grid.cellBounds (3).getCentreY());
    dropFromOutside (gap, wavs);
    ASSERT_TRUE (loadsSettle());
    EXPECT_FALSE (hasSample (3) || hasSample (4)) << "a drop in a gap does nothing";

    // Host text naming files: imported only when it lands on a cell.
    const auto uris = juce::URL (juce::File (wavs[1])).toString (false) + "\n" + juce::URL (juce::File (wavs[2])).toString (false);
    ASSERT_TRUE (grid.isInterestedInTextDrag (uris));
    EXPECT_FALSE (grid.isInterestedInTextDrag ("just some words"));
    EXPECT_FALSE (grid.isInterestedInTextDrag (p.copyCellsToText ({ 1 }))) << "copied cells come in by paste only";
    // The same file text is dropped first on the gap, where it is ignored, then on cell 20, which
    // takes "Hit 2.wav" and "Hit 3.wav" into cells 20 and 21.
    dropFromOutside (gap, {}, uris);
    dropFromOutside (inside (20), {}, uris);
    ASSERT_TRUE (loadsSettle());
    EXPECT_TRUE (hasSample (20) && hasSample (21));
    EXPECT_EQ (p.getCell (20).layers[0].file, "Hit 2.wav");
    EXPECT_FALSE (hasSample (3) || hasSample (22));
    EXPECT_EQ (grid.getSelection(), (Cells { 20, 21 }));
}

TEST_F (CellMatrixEdits, ACellPresetDroppedInASelectionLoadsIntoAllOfIt)
{
    auto& p = gui->processor;
    // Cell 30 is saved as a preset and then cleared, so only the file carries the preset.
    p.applyDrumPreset ({ 30 }, 0, 2);
    const auto preset = temp.folder.getChildFile ("Snare.quibzelle");
    juce::String error;
    ASSERT_TRUE (p.saveCellPreset (30, preset, error)) << error;
    p.clearCell (30);
    grid.refresh();

    grid.setSelection ({ 1, 2, 3, 4 }, 1);
    // Dropped on cell 3 inside the selection, the preset loads into all four cells; each keeps its
    // key (36 + c), and cell 3 becomes the current cell.
    dropFromOutside (inside (3), { preset.getFullPathName() });
    for (int c : { 1, 2, 3, 4 })
    {
        EXPECT_EQ (p.getCell (c).source, 1) << c;
        EXPECT_EQ (p.getCell (c).keyLow, 36 + c) << c << " keeps its keys";
    }
    EXPECT_EQ (p.getCell (5).source, 0);
    EXPECT_EQ (grid.getSelection(), (Cells { 1, 2, 3, 4 }));
    EXPECT_EQ (grid.getCurrentCell(), 3);

    dropFromOutside (inside (9), { preset.getFullPathName() });
    EXPECT_EQ (p.getCell (9).source, 1);
    EXPECT_EQ (grid.getSelection(), Cells { 9 }) << "outside the selection: that cell alone";

    // With audio files beside it the preset is ignored.
    const auto wavs = writeWavs (1);
    // With an audio file in the same drop, cell 12 loads the sample and its source stays 0.
    dropFromOutside (inside (12), { preset.getFullPathName(), wavs[0] });
    ASSERT_TRUE (loadsSettle());
    EXPECT_EQ (p.getCell (12).source, 0);
    EXPECT_TRUE (hasSample (12));
}

namespace
{
// Stands in for the editor with its sample browser: a drag container holding the grid and a
// source that starts an item drag with its description.
struct DragHost : juce::Component, juce::DragAndDropContainer
{
    // A drag source that starts one item drag per gesture, carrying its description, which the
    // grid checks before accepting.
    struct Source : juce::Component
    {
        void mouseDrag (const juce::MouseEvent&) override
        {
            // Guarded by isDragAndDropActive so the repeated mouseDrag calls of one gesture do not
            // start the drag again.
            if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this))
                if (! container->isDragAndDropActive())
                    container->startDragging (description, this);
        }
        juce::String description;
    };

    Source source;
};
}

TEST_F (CellMatrixEdits, BrowserItemsDropTheBrowserSelection)
{
    DragHost host;
    window->place (host, { 0, 0, 1000, 300 });
    host.addAndMakeVisible (grid);
    grid.setBounds (10, 10, 928, 196);
    host.addAndMakeVisible (host.source);
    host.source.setBounds (10, 230, 200, 40);
    pump (10);

    const auto wavs = writeWavs (2);
    int asked = 0;
    // Counts how often the grid asks for the browser's selection; it asks only when a browser item
    // is dropped.
    grid.getBrowserSelection = [&] { ++asked; return wavs; };

    const auto dragToCell = [&] (const juce::String& description, int cell)
    {
        host.source.description = description;
        mouse.press (host.source, { 20.0f, 20.0f });
        // The first short move starts the drag at the source, and the second one brings it over
        // the target cell.
        mouse.dragTo (host.source, { 30.0f, 20.0f });
        mouse.dragTo (host.source, host.source.getLocalPoint (&grid, inside (cell)));
        // The hover cell is read before release, because after the drop it is -1 again.
        const int hover = grid.getDropHoverCell();
        mouse.release();
        EXPECT_TRUE (pumpUntil ([&] { return ! host.isDragAndDropActive(); })) << "the drag ends";
        return hover;
    };

    EXPECT_EQ (dragToCell ("something else", 9), -1) << "refused";
    ASSERT_TRUE (loadsSettle());
    EXPECT_FALSE (hasSample (9));
    EXPECT_EQ (asked, 0);

    EXPECT_EQ (dragToCell ("morvelintaque-browser", 9), 9) << "the target is framed";
    ASSERT_TRUE (loadsSettle());
    EXPECT_EQ (asked, 1);
    EXPECT_TRUE (hasSample (9) && hasSample (10));
    EXPECT_FALSE (hasSample (11));
    EXPECT_EQ (grid.getSelection(), (Cells { 9, 10 }));
    EXPECT_EQ (grid.getDropHoverCell(), -1);

    // Without this callback the grid still frames the target, but it has no files to load.
    grid.getBrowserSelection = nullptr;
    EXPECT_EQ (dragToCell ("morvelintaque-browser", 20), 20);
    ASSERT_TRUE (loadsSettle());
    EXPECT_FALSE (hasSample (20)) << "without the browser's callback nothing is dropped";
    // The fixture's grid is taken out of the local host before the host is destroyed, so it is not
    // left with a destroyed parent.
    host.removeChildComponent (&grid);
}
