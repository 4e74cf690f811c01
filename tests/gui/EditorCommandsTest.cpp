/*
 * Exercises the editor's kit, sample and preset commands end to end. The editor's dialogHandler is
 * replaced, so each file dialog is recorded as a Request and its answer callback is held until the
 * test calls answer. EditorCommandsTest builds a fresh GuiProcessor and editor for each test,
 * places the editor in the driver window, and keeps only the newest pending answer. Confirmation
 * windows opened inside the editor are reached through getConfirmWindow and driven by mouse clicks
 * and keys. MenuEntry and entriesOf copy a PopupMenu into plain values, so that the preset-menu
 * tests can compare texts and call actions directly.
 */
#include "gui/GuiDriver.h"
#include "gui/GuiProcessor.h"

#include "editor/MorvelintaqueEditor.h"
#include "editor/text/Translation.h"
#include "kit/CellPresets.h"
#include "kit/KitFiles.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"
#include "support/WavFiles.h"

// The kit, sample and preset commands driven as a person would: toolbar clicks, keys in the
// question, cells clicked while a dialog is open, and the dialog answered through the editor's
// dialog handler in place of the platform's window.

using namespace morvgui;

namespace
{
using Request = MorvelintaqueEditor::DialogRequest;
using Flags = juce::FileBrowserComponent::FileChooserFlags;
// Request::flags values these tests expect for opening a file, choosing a folder and saving.
constexpr int openFile = 5, openFolder = 9, saveFile = 134;

// Needed for expected texts with umlauts and the ellipsis character.
juce::String u (const char* text) { return juce::String::fromUTF8 (text); }

class EditorCommandsTest : public GuiTest
{
protected:
    // The editor comes from the processor's createEditor and is cast. The handler records every
    // request and overwrites any held answer, so an earlier dialog can then be answered only
    // through a copy taken before.
    void SetUp() override
    {
        GuiTest::SetUp();
        editor.reset (dynamic_cast<MorvelintaqueEditor*> (gui->processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        window->setSize (1000, 800);
        window->place (*editor, editor->getBounds().withPosition (0, 0));
        editor->dialogHandler = [this] (const Request& request, std::function<void (const juce::File&)> answer)
        {
            requests.push_back (request);
            pendingAnswer = std::move (answer);
        };
        pump (10);
    }

    void TearDown() override
    {
        // The editor is destroyed before the base fixture's teardown runs.
        editor.reset();
        GuiTest::TearDown();
    }

    // Answers the dialog that is open now, as the person closing it would.
    void answer (const juce::File& file)
    {
        // The answer is moved out and cleared before it is called, so that a callback which opens
        // another dialog leaves that dialog's answer in place.
        ASSERT_TRUE (pendingAnswer != nullptr) << "no dialog is open";
        auto a = std::move (pendingAnswer);
        pendingAnswer = nullptr;
        a (file);
    }

    void clickCell (int cell)
    {
        auto& grid = editor->getCellMatrix();
        // Clicks the cell's centre, as a person selecting it would.
        mouse.click (grid, grid.cellBounds (cell).getCentre());
    }

    // With `cell` and `current` selected and `current` the current cell, right-clicks `cell`
    // and chooses "Sample laden …" in its menu.
    void loadFromMenuOf (int cell, int current)
    {
        auto& grid = editor->getCellMatrix();
        // Expects `cell` to be the only selected cell beforehand, as the callers ensure by
        // clicking it. The ctrl-click then adds `current` and makes it current, giving the
        // selection { cell, current }.
        mouse.click (grid, grid.cellBounds (current).getCentre(), juce::ModifierKeys (juce::ModifierKeys::ctrlModifier));
        ASSERT_EQ (grid.getCurrentCell(), current);
        mouse.click (grid, grid.cellBounds (cell).getCentre(), {}, juce::ModifierKeys::rightButtonModifier);
        ASSERT_EQ (grid.getSelection(), (std::vector<int> { cell, current }));
        ASSERT_EQ (grid.getCurrentCell(), current) << "a right click on a selected cell keeps the current cell";
        const auto text = u ("Sample laden …");
        ASSERT_TRUE (pumpUntil ([&] { return Driver::findMenuItem (text) != nullptr; }));
        pump (300);   // a menu ignores a release in its first quarter second
        auto* item = Driver::findMenuItem (text);
        // Moving onto the item first lets the menu highlight it before the click.
        mouse.move (*item, item->getLocalBounds().toFloat().getCentre());
        pump (30);
        mouse.click (*item);
        ASSERT_TRUE (pumpUntil ([] { return ! Driver::isAnyMenuShowing(); }));
        pump (10);
    }

    // Returns false if the jobs have not finished when pumpUntil gives up.
    bool jobsDone() { return pumpUntil ([this] { return gui->processor.getPendingJobs() == 0; }); }

    juce::String status() { return editor->getStatusLabel().getText(); }

    std::unique_ptr<GuiProcessor> gui = std::make_unique<GuiProcessor>();
    std::unique_ptr<MorvelintaqueEditor> editor;
    std::vector<Request> requests;
    std::function<void (const juce::File&)> pendingAnswer;
    morvtest::TempFolder temp;
};

// Null when no confirm window is open or it is not an AlertWindow.
juce::AlertWindow* alertOf (MorvelintaqueEditor& editor)
{
    return dynamic_cast<juce::AlertWindow*> (editor.getConfirmWindow());
}

// Searches direct children only, by button text.
juce::Button* buttonNamed (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == text)
            return b;
    return nullptr;
}
}

// Cell 0 is named so that emptying shows up as a blank name. Escape and Abbrechen must keep the
// kit and Return must empty it; Return comes last because after it there would be nothing left to
// empty.
TEST_F (EditorCommandsTest, NewKitAsksInsideTheEditorReturnEmptiesEscapeAndCancelKeep)
{
    gui->processor.renameCell (0, "Kick");
    auto* newButton = editor->findToolbarButton ("Neu");
    ASSERT_NE (newButton, nullptr);

    struct Case { const char* how; bool empties; };
    const Case cases[] = { { "Escape", false }, { "Abbrechen", false }, { "Return", true } };
    for (const auto& c : cases)
    {
        mouse.click (*newButton);
        auto* alert = alertOf (*editor);
        ASSERT_NE (alert, nullptr) << c.how;
        EXPECT_EQ (alert->getParentComponent(), editor.get()) << "shown inside the editor";
        EXPECT_TRUE (alert->isCurrentlyModal());
        // The question is centred in the editor.
        EXPECT_EQ (alert->getBounds().getCentre(), juce::Point<int> (editor->getWidth() / 2, editor->getHeight() / 2));
        EXPECT_EQ (alert->getName(), "Neues Kit");
        EXPECT_EQ (alert->getDescription(),
                   u ("Neues Kit. Das aktuelle Kit wird geleert. Nicht gespeicherte Änderungen gehen verloren."));
        ASSERT_EQ (alert->getNumButtons(), 2);
        EXPECT_NE (buttonNamed (*alert, "Leeren"), nullptr);
        auto* cancel = buttonNamed (*alert, "Abbrechen");
        ASSERT_NE (cancel, nullptr);

        if (juce::String (c.how) == "Abbrechen")
            mouse.click (*cancel);
        else
            mouse.key (*editor, juce::KeyPress (juce::String (c.how) == "Return" ? juce::KeyPress::returnKey
                                                                               : juce::KeyPress::escapeKey));
        EXPECT_TRUE (pumpUntil ([&] { return editor->getConfirmWindow() == nullptr; })) << c.how << ": the window goes";
        EXPECT_EQ (gui->processor.getCell (0).name.isEmpty(), c.empties) << c.how;
    }
}

// The question's icon stands whole in the column left of the text: none of it reaches the
// window's edge (the framework's own drawing lets it run off the top left corner).
TEST_F (EditorCommandsTest, TheQuestionShowsItsIconWhole)
{
    mouse.click (*editor->findToolbarButton ("Neu"));
    auto* alert = alertOf (*editor);
    ASSERT_NE (alert, nullptr);
    pump (10);
    const auto image = alert->createComponentSnapshot (alert->getLocalBounds(), true, 1.0f);
    const auto ground = alert->findColour (juce::AlertWindow::backgroundColourId);
    // The scan stops at the topmost button, so that only the area above the buttons is searched
    // for the icon.
    int buttonTop = alert->getHeight();
    for (auto* child : alert->getChildren())
        if (dynamic_cast<juce::Button*> (child) != nullptr)
            buttonTop = juce::jmin (buttonTop, child->getY());

    // Pixels unlike the ground in the column left of the text, the frame's rounded corners left out.
    juce::Rectangle<int> ink;
    for (int y = 2; y < buttonTop; ++y)
        for (int x = 2; x < 80; ++x)
        {
            // Skips the 4 × 4 corner where the frame's rounding differs from the ground.
            if (x < 6 && y < 6)
                continue;
            const auto c = image.getPixelAt (x, y);
            const int difference = std::abs (c.getRed() - ground.getRed()) + std::abs (c.getGreen() - ground.getGreen())
                                 + std::abs (c.getBlue() - ground.getBlue());
            // A summed channel difference above 24 counts as ink, and each such pixel grows the
            // bounding rectangle.
            if (difference > 24)
                ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });
        }
    EXPECT_TRUE (writePng (image, morvtest::testOutputFolder().getChildFile ("screens").getChildFile ("question-new-kit.png")));
    ASSERT_FALSE (ink.isEmpty()) << "an icon is drawn";
    // The icon must keep 6 pixels from the top and left edges, end by x = 78, and stay 4 pixels
    // above the buttons.
    EXPECT_GE (ink.getX(), 6) << ink.toString();
    EXPECT_GE (ink.getY(), 6) << ink.toString();
    EXPECT_LE (ink.getRight(), 78) << ink.toString();
    EXPECT_LE (ink.getBottom(), buttonTop - 4) << ink.toString();
    // Closes the question so the test ends with no modal window.
    mouse.key (*editor, juce::KeyPress (juce::KeyPress::escapeKey));
}

TEST_F (EditorCommandsTest, ANewQuestionReplacesAnOpenOne)
{
    int confirmed = 0;
    editor->confirmInside ("A", "first", "Ja", [&] { ++confirmed; });
    // The second question replaces the first. Return confirms only B, so confirmed becomes 10, not
    // 11.
    editor->confirmInside ("B", "second", "Ja", [&] { confirmed += 10; });
    ASSERT_NE (alertOf (*editor), nullptr);
    EXPECT_EQ (alertOf (*editor)->getName(), "B");
    mouse.key (*editor, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (pumpUntil ([&] { return editor->getConfirmWindow() == nullptr; }));
    EXPECT_EQ (confirmed, 10);
}

// The first save of a new kit starts at "Neues Kit.quib" in Documents. An answer without an
// extension is saved with ".quib", and the saved file becomes the kit's file and the start of the
// next save dialog.
TEST_F (EditorCommandsTest, SavingANewKitStartsInDocumentsAndNamesTheFileWritten)
{
    mouse.click (*editor->findToolbarButton (u ("Speichern …")));
    ASSERT_EQ (requests.size(), 1u);
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    EXPECT_EQ (requests[0].title, "Kit speichern");
    EXPECT_EQ (requests[0].start, documents.getChildFile ("Neues Kit.quib"));
    EXPECT_EQ (requests[0].pattern, "*.quib");
    EXPECT_EQ (requests[0].flags, saveFile);

    answer (temp.folder.getChildFile ("Drums"));
    EXPECT_EQ (status(), "Gespeichert: Drums.quib");
    EXPECT_EQ (editor->getStatusLabel().findColour (juce::Label::textColourId), juce::Colour (Palette::dimText));
    EXPECT_TRUE (temp.folder.getChildFile ("Drums.quib").existsAsFile());
    EXPECT_EQ (gui->processor.getKitFile(), temp.folder.getChildFile ("Drums.quib"));

    mouse.click (*editor->findToolbarButton (u ("Speichern …")));
    EXPECT_EQ (requests.back().start, temp.folder.getChildFile ("Drums.quib")) << "then the kit's own file";
}

// The dialog asked about "Drums"; the save writes "Drums.quib". An existing file of that name
// must survive until a dialog has asked about it.
TEST_F (EditorCommandsTest, AnExistingFileIsReplacedOnlyAfterTheDialogAskedAboutIt)
{
    // Gives cell 0 source 1 so that a cell preset can be saved from it; the preset menu test shows
    // that an empty sample cell cannot save.
    gui->processor.setCellSource ({ 0 }, 1);
    struct Case { const char* what; const char* extension; std::function<void (MorvelintaqueEditor&)> command; };
    const Case cases[] = {
        { "kit", ".quib", [] (MorvelintaqueEditor& e) { e.saveKitFile(); } },
        { "preset", ".quibzelle", [] (MorvelintaqueEditor& e) { e.saveCellPreset (0); } },
    };
    for (const auto& c : cases)
    {
        // The answer lacks the extension, so the save would write `written`, which already holds
        // "keep me".
        const auto typed = temp.folder.getChildFile (juce::String ("Drums-") + c.what);
        const auto written = typed.withFileExtension (c.extension);
        ASSERT_TRUE (written.replaceWithText ("keep me"));
        requests.clear();

        c.command (*editor);
        // Answering with the name without its extension only reopens the dialog about the full
        // name, which must start at `written` and save nothing yet.
        answer (typed);
        EXPECT_EQ (written.loadFileAsString(), "keep me") << c.what << ": not replaced without a question";
        ASSERT_TRUE (pumpUntil ([&] { return requests.size() == 2; })) << c.what << ": the dialog comes back";
        EXPECT_EQ (requests[1].start, written) << c.what << ": about the file that would be written";
        EXPECT_EQ (requests[1].flags, saveFile);

        const auto statusBefore = status();
        // An empty file cancels; both the file and the status must stay as they were.
        answer ({});
        pump (20);
        EXPECT_EQ (written.loadFileAsString(), "keep me") << c.what << ": cancelled";
        EXPECT_EQ (status(), statusBefore) << c.what;

        c.command (*editor);
        // Answering with the full name the dialog asked about lets the save overwrite it; both
        // kinds of file are expected to contain "QuibKit".
        answer (written);   // the platform asked about this very name and the person agreed
        EXPECT_NE (written.loadFileAsString(), "keep me") << c.what;
        EXPECT_TRUE (written.loadFileAsString().contains ("QuibKit")) << c.what;
    }
    // The status is that of the last case, the preset.
    EXPECT_EQ (status(), u ("Preset gespeichert: Drums-preset.quibzelle"));
}

// Each way of choosing a sample must load it into the cell that was current when its dialog
// opened. Cell 5 is clicked before answering and must keep its missing layer. Titles number cells
// from 1, so cell 2 appears as "Zelle 3".
TEST_F (EditorCommandsTest, ChosenFilesGoToTheCellTheDialogWasOpenedFor)
{
    const auto wav = temp.folder.getChildFile ("good.wav");
    ASSERT_TRUE (morvtest::writeWav (wav, 0.5f));
    const auto missingLayer = [] (int cell)
    {
        Layer missing;
        missing.path = "/nowhere/snare" + juce::String (cell) + ".wav";
        missing.file = "snare" + juce::String (cell) + ".wav";
        missing.missing = true;
        return missing;
    };
    ProcessorTestAccess::editKit (gui->processor, [&] (Kit& kit) { kit.cells[5].layers = { missingLayer (5) }; });

    struct Case { const char* what; std::function<void()> open; juce::String title; };
    const Case cases[] = {
        { "Sample …", [&] { mouse.click (*buttonNamed (editor->getContent(), u ("Sample …"))); }, u ("Sample für Zelle 3") },
        { "Datei zuordnen …", [&] { editor->assignMissing(); }, u ("Ersatz für snare2.wav") },
        { "Sample laden … in the menu of a selected cell that is not current", [&] { loadFromMenuOf (2, 4); },
          u ("Sample für Zelle 3") },
    };
    for (const auto& c : cases)
    {
        // Cell 2 is reset with a missing layer in every pass, so that "Datei zuordnen …" has
        // something to replace and an earlier pass's load does not carry over.
        ProcessorTestAccess::editKit (gui->processor, [&] (Kit& kit) { kit.cells[2].layers = { missingLayer (2) }; });
        clickCell (2);
        requests.clear();
        c.open();
        ASSERT_EQ (requests.size(), 1u) << c.what;
        EXPECT_EQ (requests[0].title, c.title) << c.what;
        EXPECT_EQ (requests[0].pattern, "*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg;*.mp3");
        EXPECT_EQ (requests[0].flags, openFile);

        clickCell (5);   // another cell becomes current while the dialog is open
        answer (wav);
        ASSERT_TRUE (jobsDone());
        const auto two = gui->processor.getCell (2), five = gui->processor.getCell (5);
        ASSERT_EQ (two.layers.size(), 1u) << c.what;
        EXPECT_NE (two.layers[0].sample, nullptr) << c.what << ": the cell the dialog named";
        EXPECT_EQ (two.layers[0].file, "good.wav") << c.what;
        EXPECT_TRUE (five.layers[0].missing) << c.what << ": the cell clicked meanwhile keeps its missing layer";
        EXPECT_EQ (five.layers[0].sample, nullptr) << c.what;
    }
}

// Cell 1 has no missing layer, so no dialog is asked for.
TEST_F (EditorCommandsTest, AssignWithoutAMissingLayerOpensNoDialog)
{
    clickCell (1);
    editor->assignMissing();
    EXPECT_TRUE (requests.empty());
}

// Each command is answered twice, with an empty file and with an unfit one, and neither answer may
// change the status, the cell, the kit file, the jobs, the search roots, the impulse response or
// the preset settings.
TEST_F (EditorCommandsTest, CancelledOrUnfitAnswersChangeNothing)
{
    const auto textFile = temp.folder.getChildFile ("notes.txt");
    ASSERT_TRUE (textFile.replaceWithText ("x"));
    gui->processor.renameCell (0, "Kick");
    gui->processor.setCellSource ({ 0 }, 1);

    struct Case { const char* what; std::function<void()> open; juce::File unfit; };
    const Case cases[] = {
        { "load kit", [&] { editor->loadKitFile(); }, temp.folder },
        { "save kit", [&] { editor->saveKitFile(); }, {} },
        { "search", [&] { editor->searchMissing(); }, textFile },
        { "sample", [&] { editor->chooseSample(); }, temp.folder },
        { "load preset", [&] { editor->loadCellPreset (0); }, temp.folder.getChildFile ("missing.quibzelle") },
        { "save preset", [&] { editor->saveCellPreset (0); }, {} },
        { "impulse", [&] { editor->browseIr(); }, textFile },
    };
    // Captured before the loop so that any change of the preset folder or the last preset
    // directory shows up.
    const auto presetFolder = getPresetFolder(), lastPresetDir = getLastPresetDir();
    for (const auto& c : cases)
    {
        for (const auto& reply : { juce::File(), c.unfit })
        {
            c.open();
            answer (reply);
            pump (10);
            EXPECT_TRUE (status().isEmpty()) << c.what;
            EXPECT_EQ (gui->processor.getCell (0).name, "Kick") << c.what;
            EXPECT_EQ (gui->processor.getKitFile(), juce::File()) << c.what;
            EXPECT_EQ (gui->processor.getPendingJobs(), 0) << c.what;
            EXPECT_TRUE (gui->processor.getSearchRoots().isEmpty()) << c.what;
            EXPECT_EQ (gui->processor.getIrLayer().file, juce::String()) << c.what;
            EXPECT_EQ (getPresetFolder(), presetFolder) << c.what;
            EXPECT_EQ (getLastPresetDir(), lastPresetDir) << c.what;
        }
    }
    // Only notes.txt may remain in the temporary folder.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "nothing written";
}

TEST_F (EditorCommandsTest, OnlyTheNewestDialogIsAnswered)
{
    const auto wav = temp.folder.getChildFile ("late.wav");
    ASSERT_TRUE (morvtest::writeWav (wav, 0.5f));
    editor->chooseSample();
    // Keeps a copy of the first answer, because opening the search dialog replaces the held one.
    auto first = pendingAnswer;
    editor->searchMissing();
    // Answering the replaced dialog must be ignored; cell 0 gets no layer.
    first (wav);
    ASSERT_TRUE (jobsDone());
    EXPECT_TRUE (gui->processor.getCell (0).layers.empty()) << "the replaced dialog's answer is dropped";
}

// A preset loaded into cell 5 goes to the whole selection only when the selection contains 5, and
// otherwise only to cell 5. newKit resets all cells in each pass, and source 1 marks a cell the
// preset reached; cells 0 to 11 are checked.
TEST_F (EditorCommandsTest, LoadCellPresetTakesTheSelectionOnlyWhenItHoldsTheCell)
{
    const auto preset = temp.folder.getChildFile ("Clap.quibzelle");
    gui->processor.applyDrumPreset ({ 0 }, 0, 3);
    juce::String error;
    ASSERT_TRUE (gui->processor.saveCellPreset (0, preset, error)) << error;

    struct Case { std::vector<int> selection; std::vector<int> loaded; };
    const Case cases[] = { { { 2, 3 }, { 5 } }, { { 2, 5, 9 }, { 2, 5, 9 } } };
    for (const auto& c : cases)
    {
        gui->processor.newKit();
        editor->getCellMatrix().setSelection (c.selection, c.selection.front());
        editor->loadCellPreset (5);
        ASSERT_EQ (requests.back().title, "Zellen-Preset laden");
        EXPECT_EQ (requests.back().pattern, "*.quibzelle");
        EXPECT_EQ (requests.back().flags, openFile);
        answer (preset);
        for (int cell = 0; cell < 12; ++cell)
        {
            const bool expected = std::find (c.loaded.begin(), c.loaded.end(), cell) != c.loaded.end();
            EXPECT_EQ (gui->processor.getCell (cell).source == 1, expected) << "cell " << cell;
        }
        EXPECT_EQ (getLastPresetDir(), temp.folder) << "remembered for the next dialog";
    }
}

//==============================================================================
namespace
{
// A plain copy of one popup menu item, its submenu copied recursively, and its action kept so that
// a test can run it without showing the menu.
struct MenuEntry
{
    juce::String text;
    bool enabled = true, header = false, separator = false;
    std::vector<MenuEntry> sub;
    std::function<void()> action;
};

// The iterator visits only this menu's own items; submenus are copied by recursion.
std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        MenuEntry e { item.text, item.isEnabled, item.isSectionHeader, item.isSeparator, {}, item.action };
        if (item.subMenu != nullptr)
            e.sub = entriesOf (*item.subMenu);
        entries.push_back (e);
    }
    return entries;
}

// Searches one level only; the pointer stays valid while `entries` lives.
const MenuEntry* find (const std::vector<MenuEntry>& entries, const juce::String& text)
{
    for (const auto& e : entries)
        if (e.text == text)
            return &e;
    return nullptr;
}

// The items top to bottom, "--" for a separator, joined by " | ".
juce::String texts (const std::vector<MenuEntry>& entries)
{
    juce::StringArray result;
    for (const auto& e : entries)
        result.add (e.separator ? "--" : e.text);
    return result.joinIntoString (" | ");
}
}

// The preset folder is empty, so the load section shows only its placeholder. Saving needs a cell
// with a source or layers, and the header counts the cells when several are selected.
TEST_F (EditorCommandsTest, PresetMenuFollowsTheCellAndTheSelection)
{
    setPresetFolder (temp.folder);
    gui->processor.setCellSource ({ 1 }, 1);

    struct Case { const char* what; std::vector<int> selection; bool canSave; juce::String header; };
    const Case cases[] = {
        { "empty sample cell", { 0 }, false, "Laden" },
        { "synth cell without layers", { 1 }, true, "Laden" },
        { "three cells", { 1, 4, 6 }, true, "Laden in 3 Zellen" },
    };
    for (const auto& c : cases)
    {
        editor->getCellMatrix().setSelection (c.selection, c.selection.front());
        const auto entries = entriesOf (editor->buildPresetMenu());
        const juce::StringArray expected { u ("Zelle als Preset speichern …"), "--", c.header,
                                           "(noch keine Presets im Preset-Ordner)", "--", u ("Aus Datei laden …"),
                                           tr ("Preset-Ordner im Finder zeigen"),
                                           u ("Preset-Ordner wählen …  (") + temp.folder.getFileName() + ")" };
        EXPECT_EQ (texts (entries), expected.joinIntoString (" | ")) << c.what;
        EXPECT_EQ (entries[0].enabled, c.canSave) << c.what;
        EXPECT_TRUE (entries[2].header) << c.what;
        // The placeholder is shown disabled.
        EXPECT_FALSE (entries[3].enabled) << c.what;
    }
}

// The preset menu lists folders before presets, sorts the presets by name (a before b although b
// was written first), and leaves out "Empty". Of the two sample folders, only "Kick samples"
// appears, and descent stops below four levels.
TEST_F (EditorCommandsTest, PresetTreeGoesFourLevelsDownAndSkipsSampleFolders)
{
    const auto root = temp.folder.getChildFile ("Presets");
    gui->processor.applyDrumPreset ({ 1 }, 0, 3);
    const auto writePreset = [this] (const juce::File& file)
    {
        juce::String error;
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (gui->processor.saveCellPreset (1, file, error)) << error;
    };
    writePreset (root.getChildFile ("A/B/C/D/E/x.quibzelle"));
    writePreset (root.getChildFile ("A/B/C/D/y.quibzelle"));
    writePreset (root.getChildFile ("Kick Samples/z.quibzelle"));
    writePreset (root.getChildFile ("Kick samples/w.quibzelle"));
    writePreset (root.getChildFile ("b.quibzelle"));
    writePreset (root.getChildFile ("a.quibzelle"));
    root.getChildFile ("Empty").createDirectory();
    setPresetFolder (root);

    const auto entries = entriesOf (editor->buildPresetMenu());
    const juce::StringArray expected { u ("Zelle als Preset speichern …"), "--", "Laden", "A", "Kick samples", "a", "b", "--",
                                       u ("Aus Datei laden …"), tr ("Preset-Ordner im Finder zeigen"),
                                       u ("Preset-Ordner wählen …  (Presets)") };
    EXPECT_EQ (texts (entries), expected.joinIntoString (" | "));
    const auto* level = find (entries, "A");
    for (const char* name : { "B", "C", "D" })
    {
        ASSERT_NE (level, nullptr);
        level = find (level->sub, name);
    }
    ASSERT_NE (level, nullptr);
    // D's submenu lists only y; E, one level deeper, is not entered.
    EXPECT_EQ (texts (level->sub), "y") << "E lies five levels down and is not entered";

    // Choosing a preset loads it into the selection as it is when chosen.
    const auto* a = find (entries, "a");
    ASSERT_NE (a, nullptr);
    editor->getCellMatrix().setSelection ({ 3 }, 3);
    // The selection is changed after the menu was built, so the preset goes to cell 3, the
    // selection at the time of choosing.
    a->action();
    EXPECT_EQ (status(), "Preset geladen: a");
    EXPECT_EQ (gui->processor.getCell (3).source, 1);
}

// The last menu entry chooses the folder. Its dialog starts at the parent of the current preset
// folder, and after the answer the folder is kept and the next preset dialog starts there.
TEST_F (EditorCommandsTest, ChoosingThePresetFolderKeepsItAndStartsTheNextDialogThere)
{
    const auto chosen = temp.folder.getChildFile ("My Presets");
    ASSERT_TRUE (chosen.createDirectory());
    const auto entries = entriesOf (editor->buildPresetMenu());
    const auto before = getPresetFolder();
    entries.back().action();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].title, u ("Ordner für Zellen-Presets wählen"));
    EXPECT_EQ (requests[0].start, before.getParentDirectory());
    EXPECT_EQ (requests[0].flags, openFolder);

    answer (chosen);
    EXPECT_EQ (status(), "Preset-Ordner: " + chosen.getFullPathName());
    EXPECT_EQ (getPresetFolder(), chosen);
    editor->loadCellPreset (0);
    EXPECT_EQ (requests.back().start, chosen);
}

TEST_F (EditorCommandsTest, ImpulseResponseSuccessIsToldOnceLoadedAndAFailureNever)
{
    const auto hall = temp.folder.getChildFile ("hall.wav");
    ASSERT_TRUE (morvtest::writeWav (hall, 0.5f, 4800));
    const auto broken = temp.folder.getChildFile ("broken.wav");
    ASSERT_TRUE (broken.replaceWithText ("RIFF but not really"));

    editor->browseIr();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].title, u ("Impulsantwort (Audiodatei) wählen"));
    EXPECT_EQ (requests[0].flags, openFile);
    // The broken file has a RIFF header text but no audio, so it must produce an error naming the
    // file, not a success, and no impulse sample.
    answer (broken);
    ASSERT_TRUE (jobsDone());
    pump (50);
    EXPECT_FALSE (status().startsWith ("IR geladen")) << "a file that does not load is no success";
    EXPECT_TRUE (pumpUntil ([&] { return status().contains ("broken.wav"); }))
        << "its error is shown instead: " << status();
    EXPECT_EQ (gui->processor.getIrSample(), nullptr);

    // Goes through the slot's own callback rather than the dialog. Success is reported only after
    // the background load.
    editor->getIrSlot().onFileChosen (hall.getFullPathName());
    EXPECT_FALSE (status().startsWith ("IR geladen")) << "not before the file is read";
    ASSERT_TRUE (pumpUntil ([&] { return status().startsWith ("IR geladen"); }));
    EXPECT_EQ (status(), "IR geladen: hall.wav") << "the file's own name";
    EXPECT_NE (gui->processor.getIrSample(), nullptr);

    editor->browseIr();
    // The next browse starts in the folder of the loaded file.
    EXPECT_EQ (requests.back().start, temp.folder) << "the loaded response's folder";
}

// A save with samples that could not copy them all still writes the kit or the preset; the
// status line says how many samples were left out, in the warning colour, and the notice names
// them (the first five, then how many more), in the interface's language.
TEST_F (EditorCommandsTest, SaveWithSamplesTellsHowManySamplesItCouldNotCopy)
{
    const auto here = temp.folder.getChildFile ("sources/here.wav");
    ASSERT_TRUE (morvtest::writeWav (here, 0.5f));
    struct Case { const char* what; bool preset; int missing; int language; const char* status; const char* named; };
    const Case cases[] = {
        { "kit, all copied", false, 0, 0, "Gespeichert: Drums.quib", nullptr },
        { "kit, one missing", false, 1, 0, "Gespeichert: Drums.quib – 1 Sample fehlt und wurde nicht kopiert",
          "Nicht kopiert: gone0.wav" },
        { "kit, three missing", false, 3, 0, "Gespeichert: Drums.quib – 3 Samples fehlen und wurden nicht kopiert",
          "Nicht kopiert: gone0.wav, gone1.wav, gone2.wav" },
        { "kit, three missing, English", false, 3, 1, "Saved: Drums.quib – 3 samples are missing and were not copied",
          "Not copied: gone0.wav, gone1.wav, gone2.wav" },
        { "kit, eight missing", false, 8, 0, "Gespeichert: Drums.quib – 8 Samples fehlen und wurden nicht kopiert",
          "Nicht kopiert: gone0.wav, gone1.wav, gone2.wav, gone3.wav, gone4.wav und 3 weitere" },
        { "preset, two missing", true, 2, 0, "Preset gespeichert: Pad.quibzelle – 2 Samples fehlen und wurden nicht kopiert",
          "Nicht kopiert: gone0.wav, gone1.wav" },
    };
    auto* saveButton = editor->findToolbarButton (u ("Speichern …"));
    ASSERT_NE (saveButton, nullptr);
    auto& notice = editor->getNotice();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScopedLanguage language (c.language);
        // Clears the previous case's notice so that its visibility is checked fresh.
        if (notice.isVisible())
            mouse.click (notice.ok);
        ProcessorTestAccess::editKit (gui->processor, [&] (Kit& kit)
        {
            Layer found;
            // The found layer takes its identity from an existing file, so the save can copy it.
            static_cast<FileIdentity&> (found) = FileIdentity::fromFile (here);
            kit.cells[0].layers = { found };
            for (int i = 0; i < c.missing; ++i)
            {
                Layer missing;
                missing.file = "gone" + juce::String (i) + ".wav";
                missing.path = temp.folder.getChildFile ("sources").getChildFile (missing.file).getFullPathName();
                missing.md5 = "0123456789abcdef0123456789abcde" + juce::String (i);
                kit.cells[0].layers.push_back (missing);
            }
        });

        // Each case saves into its own folder named after the case, so that the written files do
        // not collide.
        const auto folder = temp.folder.getChildFile (c.what);
        if (c.preset)
            editor->saveCellPreset (0);
        else
            mouse.click (*saveButton);
        answer (folder.getChildFile (c.preset ? "Pad" : "Drums"));

        EXPECT_EQ (status(), u (c.status));
        EXPECT_EQ (editor->getStatusLabel().findColour (juce::Label::textColourId),
                   c.missing > 0 ? juce::Colour (Palette::orange) : juce::Colour (Palette::dimText));
        EXPECT_EQ (notice.isVisible(), c.named != nullptr);
        if (c.named != nullptr)
        {
            // The notice repeats the status line, then the names on a second line.
            EXPECT_EQ (notice.body.getText(), u (c.status) + "\n" + u (c.named));
        }
        const auto written = folder.getChildFile (c.preset ? "Pad.quibzelle" : "Drums.quib");
        EXPECT_TRUE (written.existsAsFile());
        // The one sample that exists is copied in every case, whatever is missing.
        EXPECT_TRUE (samplesFolderFor (written).getChildFile ("here.wav").existsAsFile());
    }
}

// A sample whose file was deleted after its sound was loaded cannot be copied by a save with
// samples. The warning names the file and stays readable in the notice past the status line's
// hold and past the search that the save queued for a sample it did copy; a report arriving
// meanwhile joins it without repeating it. Only "OK" takes it away.
TEST_F (EditorCommandsTest, ASaveThatLeftASampleBehindKeepsItsWarningUntilItIsRead)
{
    const auto sources = temp.folder.getChildFile ("sources");
    const auto kick = sources.getChildFile ("kick.wav"), snare = sources.getChildFile ("snare.wav");
    ASSERT_TRUE (morvtest::writeWav (kick, 0.5f));
    ASSERT_TRUE (morvtest::writeWav (snare, 0.25f));
    gui->processor.loadSample (0, kick);
    ASSERT_TRUE (jobsDone());
    ASSERT_EQ (gui->processor.getCell (0).layers.size(), 1u);
    ASSERT_NE (gui->processor.getCell (0).layers[0].sample, nullptr);
    ASSERT_TRUE (kick.deleteFile());
    // A sound not loaded yet: the save copies its file and queues the search that loads the copy.
    ProcessorTestAccess::editKit (gui->processor, [&] (Kit& kit)
    {
        Layer waiting;
        static_cast<FileIdentity&> (waiting) = FileIdentity::fromFile (snare);
        kit.cells[1].layers = { waiting };
    });
    pump (20);

    auto* saveButton = editor->findToolbarButton (u ("Speichern …"));
    ASSERT_NE (saveButton, nullptr);
    mouse.click (*saveButton);
    answer (temp.folder.getChildFile ("K2"));

    const auto warning = u ("Gespeichert: K2.quib – 1 Sample fehlt und wurde nicht kopiert");
    const auto named = warning + "\n" + u ("Nicht kopiert: kick.wav");
    auto& notice = editor->getNotice();
    EXPECT_EQ (status(), warning);
    EXPECT_EQ (editor->getStatusLabel().findColour (juce::Label::textColourId), juce::Colour (Palette::orange));
    ASSERT_TRUE (notice.isVisible());
    EXPECT_EQ (notice.body.getText(), named);

    ASSERT_TRUE (jobsDone());
    const auto copied = samplesFolderFor (temp.folder.getChildFile ("K2.quib")).getChildFile ("snare.wav");
    EXPECT_TRUE (pumpUntil ([&] { return gui->processor.getCell (1).layers[0].sample != nullptr; }))
        << "the queued search loads the copy";
    EXPECT_EQ (gui->processor.getCell (1).layers[0].path, copied.getFullPathName());

    const auto report = u ("Nicht lesbar: hat.wav");
    // A further message while the notice is open must be appended to it.
    gui->processor.postMessage (report);
    EXPECT_TRUE (pumpUntil ([&] { return notice.body.getText().contains (report); }));

    // Far past the status line's hold of 180 ticks.
    for (int tick = 0; tick < 400; ++tick)
        ((juce::Timer&) *editor).timerCallback();
    EXPECT_TRUE (status().isEmpty()) << "the status line's hold ran out";
    ASSERT_TRUE (notice.isVisible());
    // The status line is empty, but the notice keeps the warning and the report, each once.
    EXPECT_EQ (notice.body.getText(), named + "\n" + report);
    pump (20);
    EXPECT_TRUE (writePng (editor->createComponentSnapshot (editor->getLocalBounds()),
                           screensFolder().getChildFile ("notice-save-left-samples-behind.png")));

    mouse.click (notice.ok);
    EXPECT_FALSE (notice.isVisible());
}
