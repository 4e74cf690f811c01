/*
 * Drives a real processor and its editor, built by EditorFixture, and checks that the editor's own
 * timer carries processor state into the title, status line, notice, missing-samples bar, cell
 * labels and buttons. Each test changes the processor: it saves a kit, posts a message, edits the
 * kit through ProcessorTestAccess and broadcasts the change, or loads a file. Then pumpUntil runs
 * the message loop until the editor shows the result, so no expectation assumes an immediate
 * refresh. OpenGate keeps loads from files under a given folder waiting until it leaves scope,
 * which holds jobs pending while the status line is checked. ScopedLanguage switches the
 * translation for one block.
 */
#include "gui/EditorFixture.h"

#include "editor/ParamKnob.h"
#include "editor/text/Translation.h"
#include "support/Deadline.h"
#include "support/OpenGate.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"
#include "support/TestSamples.h"
#include "support/WavFiles.h"

// How the editor follows the processor: title, status line and its hold, "Lädt …", the
// notice for long texts, the cell name, the missing-samples bar, the impulse length and the
// MIDI-selected cell, each seen in a real window with the editor's own timer running.

using namespace morvgui;

namespace
{
// Builds strings from UTF-8 bytes, because the expected German, Russian and symbol texts hold
// non-ASCII characters.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// Error texts and processor messages on the status line are drawn in this colour.
const juce::Colour orange (Palette::orange);
// Informational status texts such as "Lädt …" and the MIDI-select notes use this colour.
const juce::Colour dim (Palette::dimText);

// Derives from the fixture only so these tests get a suite name of their own.
class EditorStatus : public EditorFixture {};
} // namespace

TEST_F (EditorStatus, TitleNamesTheKitAndSaysWhenItWasNeverSaved)
{
    // A kit that was never saved shows the placeholder name and has no path to offer as a tooltip.
    EXPECT_EQ (editor->getTitleLabel().getText(), utf8 ("Kit: Neues Kit (nicht gespeichert)"));
    EXPECT_TRUE (editor->getTitleLabel().getTooltip().isEmpty());

    morvtest::TempFolder temp;
    const auto file = temp.folder.getChildFile ("Funk Kit.quib");
    juce::String error;
    // Saving through the processor is enough; the editor is not told directly.
    ASSERT_TRUE (processor().saveKit (file, false, error)) << error;
    // The title drops the extension and shows only the name, while the tooltip below carries the
    // full path.
    EXPECT_TRUE (pumpUntil ([&] { return editor->getTitleLabel().getText() == "Kit: Funk Kit"; }))
        << editor->getTitleLabel().getText();
    EXPECT_EQ (editor->getTitleLabel().getTooltip(), file.getFullPathName());

    {
        // Language 1 is English, as the expected title shows; the scope puts the previous language
        // back at its end.
        ScopedLanguage english (1);
        // A new kit is unsaved again, so the title falls back to the translated placeholder.
        processor().newKit();
        EXPECT_TRUE (pumpUntil ([&] { return editor->getTitleLabel().getText() == "Kit: New kit (not saved)"; }))
            << "\"Kit: \" stays, the rest is translated: " << editor->getTitleLabel().getText();
    }
}

TEST_F (EditorStatus, ProcessorTextsUpTo90CodePointsGoToTheStatusLineLongerOnesToTheNotice)
{
    // 90 code points, one of them two bytes in UTF-8: still the status line.
    const auto ninety = utf8 ("ä") + juce::String::repeatedString ("x", 89);
    // The limit counts code points, not bytes: "ä" plus 89 "x" is 90 characters but 91 bytes in
    // UTF-8, and it still goes to the status line.
    ASSERT_EQ (ninety.length(), 90);
    ASSERT_EQ (ninety.getNumBytesAsUTF8(), (size_t) 91);
    processor().postMessage (ninety);
    EXPECT_TRUE (pumpUntil ([&] { return statusText() == ninety; }));
    EXPECT_EQ (statusColour(), orange);
    EXPECT_FALSE (editor->getNotice().isVisible());

    // One code point more, 91, sends the text to the notice instead.
    const auto ninetyOne = ninety + "y";
    processor().postMessage (ninetyOne);
    auto& notice = editor->getNotice();
    EXPECT_TRUE (pumpUntil ([&] { return notice.isVisible(); }));
    EXPECT_EQ (notice.body.getText(), ninetyOne);
    // The long text leaves the status line as it was, still showing the 90-character text.
    EXPECT_EQ (statusText(), ninety) << "the status line is not touched";
    // The editor consumed the message, so a second take returns nothing.
    EXPECT_TRUE (processor().takeStatusMessage().isEmpty()) << "the text was taken";

    ASSERT_TRUE (notice.ok.isShowing());
    EXPECT_EQ (notice.ok.getButtonText(), "OK");
    mouse.click (notice.ok);
    // Checked right after the click, without pumping: OK hides the notice at once.
    EXPECT_FALSE (notice.isVisible()) << "OK closes the notice";
}

TEST_F (EditorStatus, LoadingShowsLaedtWhileJobsRunAndClearsAfter)
{
    morvtest::TempFolder temp;
    const auto slow = temp.folder.getChildFile ("slow");
    const auto wav = slow.getChildFile ("kick.wav");
    ASSERT_TRUE (morvtest::writeWav (wav, 0.5f));

    {
        // While the gate lives, the load of kick.wav from the slow folder cannot finish, so a job
        // stays pending.
        morvtest::OpenGate gate (slow);
        processor().loadSample (0, wav);
        // Waits until the load is really held at its file; only then is a pending job certain.
        ASSERT_TRUE (gate.waitForHeld (morvtest::hangMs));
        EXPECT_TRUE (pumpUntil ([&] { return statusText() == utf8 ("Lädt …"); }));
        // "Lädt …" is informational, so it uses the dim colour rather than orange.
        EXPECT_EQ (statusColour(), dim);
    }
    // The gate is gone, so the held load runs to its end.
    EXPECT_TRUE (pumpUntil ([&] { return processor().getPendingJobs() == 0; }));
    // Marks when the jobs ended so the hold time of the last "Lädt …" can be measured.
    const auto ended = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (pumpUntil ([&] { return statusText().isEmpty(); })) << "cleared after its ten ticks";
    // The test expects the ten-tick hold to last at least 200 ms, so the text must not clear in
    // the tick in which the jobs end.
    EXPECT_GE (juce::Time::getMillisecondCounter() - ended, 200u) << "not at once: the last \"Lädt …\" stays ten ticks";
    // The sample did arrive in cell 0 once the gate opened.
    EXPECT_FALSE (processor().getCell (0).layers.empty());
}

TEST_F (EditorStatus, AFailedLoadAmongSeveralKeepsItsErrorWhileTheOthersFinish)
{
    morvtest::TempFolder temp;
    const auto broken = temp.folder.getChildFile ("broken.wav");
    // A text file with a .wav name, so the load fails to read audio.
    ASSERT_TRUE (broken.replaceWithText ("no audio in here"));
    const auto slow = temp.folder.getChildFile ("slow");
    const juce::File good[] = { slow.getChildFile ("a.wav"), slow.getChildFile ("b.wav") };
    for (auto& f : good)
        ASSERT_TRUE (morvtest::writeWav (f, 0.25f));

    juce::String error;
    {
        morvtest::OpenGate gate (slow);
        // The broken file sits outside the gated folder, so it fails at once, while the two good
        // loads after it are held.
        processor().loadSample (0, broken);
        processor().loadSample (1, good[0]);
        processor().loadSample (2, good[1]);
        // The broken file has failed once the next load is held at its file.
        ASSERT_TRUE (gate.waitForHeld (morvtest::hangMs));
        ASSERT_TRUE (pumpUntil ([&] { return statusColour() == orange && statusText().isNotEmpty(); }))
            << "the failure reaches the status line: " << statusText();
        // Keeps the shown error to compare against after the other loads.
        error = statusText();
        EXPECT_TRUE (error.contains ("broken.wav")) << error;

        // Jobs still run for ten ticks and more.
        pump (400);
        // The gate still holds the good loads, so jobs remain while the error is checked.
        EXPECT_GT (processor().getPendingJobs(), 0);
        EXPECT_EQ (statusText(), error) << "\"Lädt …\" must not replace the error";
        EXPECT_EQ (statusColour(), orange);
    }

    EXPECT_TRUE (pumpUntil ([&] { return processor().getPendingJobs() == 0; }));
    // Gives the editor some ticks after the last job before the status line is read.
    pump (100);
    EXPECT_FALSE (processor().getCell (1).layers.empty());
    EXPECT_FALSE (processor().getCell (2).layers.empty());
    // The error outlives the "Lädt …" phase; finishing other loads does not clear it while it is
    // still within its hold.
    EXPECT_EQ (statusText(), error) << "still within its hold after the other loads";
}

TEST_F (EditorStatus, CellNameFollowsTheLanguage)
{
    // Language indices are paired with the name each should show for the first cell: 0 German, 1
    // English, 6 Russian.
    const std::pair<int, const char*> cases[] = { { 0, "Zelle 1" }, { 1, "Cell 1" }, { 6, "Ячейка 1" } };
    for (const auto& [language, text] : cases)
    {
        ScopedLanguage scoped (language);
        // The binding is copied into the capture, because a structured binding cannot be captured
        // by name in C++17 lambdas.
        EXPECT_TRUE (pumpUntil ([&, text = text] { return editor->getCellNameLabel().getText() == utf8 (text); }))
            << editor->getCellNameLabel().getText();
    }
    // Back in the default language after the scopes; the label numbers cells from one, so index 11
    // reads "Zelle 12".
    selectCells ({ 11 });
    EXPECT_EQ (editor->getCellNameLabel().getText(), "Zelle 12");
}

TEST_F (EditorStatus, MissingBarCountsDistinctFilesAndNamesThoseOfTheCurrentCell)
{
    EXPECT_FALSE (editor->getMissingBar().isVisible());

    // A layer flagged as missing, with a path under a folder that does not exist and the given
    // hash.
    const auto missingLayer = [] (const char* file, const char* md5)
    {
        Layer layer;
        layer.file = file;
        layer.path = juce::String ("/gone/") + file;
        layer.md5 = md5;
        layer.missing = true;
        return layer;
    };
    // Two different hashes; which one cell 5 gets decides whether the bar counts one file or two.
    const juce::String md5a ("0123456789abcdef0123456789abcdef"), md5b ("fedcba9876543210fedcba9876543210");

    struct Case
    {
        const char* secondMd5;
        const char* text;
    };
    // The same hash in both cells counts as one missing sample; a different hash counts as two,
    // though the file name is the same. The names after the colon are those of the current cell,
    // here cell 0.
    const Case cases[] = {
        { "0123456789abcdef0123456789abcdef", "1 Sample fehlt: snare.wav" },
        { "fedcba9876543210fedcba9876543210", "2 Samples fehlen: snare.wav" },
    };
    for (const auto& c : cases)
    {
        // The kit is changed behind the processor's back, so the broadcast below is what makes the
        // editor look again.
        ProcessorTestAccess::editKit (processor(), [&] (Kit& kit)
        {
            kit.cells[0].layers = { missingLayer ("snare.wav", md5a.toRawUTF8()) };
            kit.cells[5].layers = { missingLayer ("snare.wav", c.secondMd5) };
        });
        processor().getBroadcaster().sendChangeMessage();
        EXPECT_TRUE (pumpUntil ([&] { return editor->getMissingLabel().getText() == utf8 (c.text); }))
            << editor->getMissingLabel().getText();
        EXPECT_TRUE (editor->getMissingBar().isVisible());
    }

    // Cell 1 misses nothing, so the label keeps the count but drops the list of names.
    selectCells ({ 1 });
    EXPECT_EQ (editor->getMissingLabel().getText(), "2 Samples fehlen") << "the current cell misses nothing";
    for (auto* button : { &editor->getSearchFolderButton(), &editor->getLocateFileButton() })
        EXPECT_TRUE (button->isShowing()) << button->getButtonText();
    EXPECT_EQ (editor->getSearchFolderButton().getButtonText(), utf8 ("Ordner durchsuchen …"));
    EXPECT_EQ (editor->getLocateFileButton().getButtonText(), utf8 ("Datei zuordnen …"));

    // With no missing layer left, the next refresh hides the bar.
    ProcessorTestAccess::editKit (processor(), [] (Kit& kit) { kit.cells[0].layers.clear(); kit.cells[5].layers.clear(); });
    processor().getBroadcaster().sendChangeMessage();
    EXPECT_TRUE (pumpUntil ([&] { return ! editor->getMissingBar().isVisible(); }));
}

TEST_F (EditorStatus, ImpulseLengthFollowsTheSampleAndIrSizeAndRedrawsTheIrLenText)
{
    // Master knob 61 is the one bound to the "irLen" host parameter, as the next assertion
    // confirms.
    auto* irLen = editor->getMasterKnob (61);
    ASSERT_NE (irLen, nullptr);
    ASSERT_EQ (irLen->hostParamId, "irLen");
    // The master page's text reads the shown length; a stand-in does the same here.
    irLen->slider.textFromValueFunction = [this] (double) { return juce::String (editor->getIrLength(), 2) + " s"; };
    // Reads the slider's text box, which is a Label child of the slider.
    const auto shownText = [&]
    {
        for (auto* child : irLen->slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label->getText();
        return juce::String();
    };

    // No IR is loaded yet, so the stored length is zero.
    EXPECT_TRUE (pumpUntil ([&] { return editor->getIrLength() == 0.0; })) << "the first tick stores 0";

    morvtest::TempFolder temp;
    const auto ten = temp.folder.getChildFile ("ten seconds.wav");
    ASSERT_TRUE (morvtest::writeWav (ten, 0.1f, 80000, 8000.0));
    // The file is named for ten seconds; the cases below show what length the editor derives from
    // it.
    processor().loadIr (ten.getFullPathName());

    auto* irSize = processor().getParameterTree().getParameter ("irSize");
    ASSERT_NE (irSize, nullptr);
    struct Case { float size; double seconds; const char* text; };
    // Sizes 1 and 2 both give 6 s, so the shown length stops at 6 s however long the file is; size
    // 0.25 gives 5 s.
    const Case cases[] = { { 1.0f, 6.0, "6.00 s" }, { 0.25f, 5.0, "5.00 s" }, { 2.0f, 6.0, "6.00 s" } };
    for (const auto& c : cases)
    {
        // The parameter takes a normalised value, so the real size is converted to the 0..1 range
        // first.
        irSize->setValueNotifyingHost (irSize->convertTo0to1 (c.size));
        EXPECT_TRUE (pumpUntil ([&] { return std::abs (editor->getIrLength() - c.seconds) < 1e-9; }))
            << "irSize " << c.size << ": " << editor->getIrLength();
        // Read without further pumping: when the editor stores a new length it also redraws the
        // irLen text.
        EXPECT_EQ (shownText(), c.text);
    }

    // Clearing the IR brings the length back to zero and the text to "0.00 s".
    processor().clearIr();
    EXPECT_TRUE (pumpUntil ([&] { return editor->getIrLength() == 0.0; }));
    EXPECT_EQ (shownText(), "0.00 s");
}

TEST_F (EditorStatus, MidiSelectionFollowsTheUiStateAndStatesItsSwitch)
{
    auto& button = editor->getMidiSelectButton();
    // One click turns MIDI selection on in the UI state, lights the button and explains the switch
    // on the status line.
    mouse.click (button);
    EXPECT_TRUE (processor().getUiState().midiSelect);
    EXPECT_TRUE (button.getToggleState());
    EXPECT_EQ (statusText(), utf8 ("Eingehende MIDI-Noten wählen jetzt die Zelle"));
    EXPECT_EQ (statusColour(), dim);

    // Set by the editor itself, the button and the status text change at once, without a tick.
    editor->setSelectCellByMidi (false);
    EXPECT_FALSE (button.getToggleState()) << "at once";
    EXPECT_EQ (statusText(), "Zellwahl per MIDI aus");

    auto ui = processor().getUiState();
    ui.midiSelect = true;   // as a state restore would
    // Set on the processor only, the change reaches the button on the editor's next tick.
    processor().setUiState (ui);
    EXPECT_TRUE (pumpUntil ([&] { return button.getToggleState(); })) << "the editor's tick follows the restored state";

    // A note on cell 5's key selects it alone.
    selectCells ({ 2, 3 });
    // The processor needs a sample rate and block size before processBlock can run.
    processor().prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Key 36 + 5 belongs to cell 5 in this kit.
    midi.addEvent (juce::MidiMessage::noteOn (1, 36 + 5, (juce::uint8) 100), 0);
    processor().processBlock (buffer, midi);
    EXPECT_TRUE (pumpUntil ([&] { return editor->getCellMatrix().getCurrentCell() == 5; }));
    // The earlier selection of cells 2 and 3 is replaced, not extended.
    EXPECT_EQ (editor->getCellMatrix().getSelection(), std::vector<int> { 5 });
    EXPECT_EQ (editor->getCellNameLabel().getText(), "Zelle 6") << "the editor refreshed";
    // Undoes prepareToPlay so the fixture finds the processor as before.
    processor().releaseResources();
}

TEST_F (EditorStatus, CellInfoSynthButtonAndSearchFolderTooltipFollowTheProcessor)
{
    const juce::Colour highlight (Palette::highlight), text (Palette::text);
    EXPECT_EQ (editor->getCellInfoLabel().getText(), utf8 ("leer – Sample in die Zelle ziehen"));
    EXPECT_EQ (editor->getSynthButton().findColour (juce::TextButton::textColourOffId), text);

    ProcessorTestAccess::editKit (processor(), [] (Kit& kit)
    {
        Layer layer;
        layer.file = "kick.wav";
        kit.cells[0].layers = { layer, layer };
        // Output 2 is shown one-based as "Out 3"; envMode 1 is shown as "Gate".
        kit.cells[0].params[quib::P::output] = 2.0f;
        kit.cells[0].params[quib::P::envMode] = 1.0f;
    });
    processor().getBroadcaster().sendChangeMessage();
    EXPECT_TRUE (pumpUntil ([&] { return editor->getCellInfoLabel().getText() == utf8 ("kick\n2 Layer · Out 3 · Gate"); }))
        << editor->getCellInfoLabel().getText();

    // Turning cell 0 into a synth changes its name to "Synth"; the output stays, and no "Gate" is
    // shown.
    processor().setCellSource ({ 0 }, 1);
    EXPECT_TRUE (pumpUntil ([&] { return editor->getCellInfoLabel().getText() == utf8 ("Synth\nSynth · Out 3"); }))
        << editor->getCellInfoLabel().getText();
    EXPECT_TRUE (editor->getSynthButton().getToggleState());
    // The synth button's off-state text colour changes from the text colour to the highlight while
    // the cell is a synth.
    EXPECT_EQ (editor->getSynthButton().findColour (juce::TextButton::textColourOffId), highlight);

    morvtest::TempFolder temp;
    processor().addSearchRoot (temp.folder.getFullPathName());
    // The toolbar button is found by its German caption.
    auto* folderButton = dynamic_cast<juce::TextButton*> (editor->findToolbarButton (utf8 ("Sample-Ordner …")));
    ASSERT_NE (folderButton, nullptr);
    // The tooltip is the explanation followed by each search root on its own line, indented by two
    // spaces.
    const auto expected = utf8 ("Ordner, in denen fehlende Samples gesucht werden. Klicken fügt einen hinzu und sucht sofort.")
                        + "\n  " + temp.folder.getFullPathName();
    EXPECT_TRUE (pumpUntil ([&] { return folderButton->getTooltip() == expected; })) << folderButton->getTooltip();
}

TEST_F (EditorStatus, ReportsArrivingTogetherOrInTurnAllReachTheNotice)
{
    const auto a = utf8 ("Kein lesbares Audioformat: Broken Snare.wav");
    const auto b = utf8 ("Kein lesbares Audioformat: Broken Kick.wav");
    const auto longA = a + juce::String::repeatedString (" a", 30);
    const auto longB = b + juce::String::repeatedString (" b", 30);
    struct Case
    {
        juce::String first, second;
        bool firstShownBefore;   // the editor has shown the first text when the second comes
        juce::String statusAfter;
        const char* what;
    };
    const Case cases[] = {
        { a, b, false, {}, "two texts posted before one refresh" },
        { a, b, true, a, "a second text while the first is held on the status line" },
        { longA, longB, true, {}, "a second long text while the notice is open" },
    };

    for (const auto& c : cases)
    {
        // A fresh editor for each case, so no notice or held status from the case before is left
        // over.
        editor.reset (dynamic_cast<MorvelintaqueEditor*> (gui->processor.createEditor()));
        window->place (*editor, editor->getBounds().withPosition (0, 0));
        auto& notice = editor->getNotice();

        processor().postMessage (c.first);
        if (c.firstShownBefore)
            ASSERT_TRUE (pumpUntil ([&] { return statusText() == c.first || notice.isVisible(); })) << c.what;
        processor().postMessage (c.second);

        ASSERT_TRUE (pumpUntil ([&] { return notice.isVisible() && notice.body.getText().contains (c.second); }))
            << c.what << ": " << notice.body.getText() << " / " << statusText();
        // Both texts reach the notice, joined by a newline, whether they came before one refresh
        // or in turn.
        EXPECT_EQ (notice.body.getText(), c.first + "\n" + c.second) << c.what;
        // Only the second case leaves the first text on the status line; the others leave it
        // empty.
        EXPECT_EQ (statusText(), c.statusAfter) << c.what;

        mouse.click (notice.ok);
        EXPECT_FALSE (notice.isVisible()) << c.what;
    }
}

TEST_F (EditorStatus, TwoBrokenFilesDroppedOnTheGridAreBothNamed)
{
    morvtest::TempFolder temp;
    juce::StringArray dropped;
    for (auto* name : { "Broken Snare.wav", "Broken Kick.wav" })
    {
        const auto file = temp.folder.getChildFile (name);
        ASSERT_TRUE (file.replaceWithText ("no audio in here"));
        dropped.add (file.getFullPathName());
    }

    auto& grid = editor->getCellMatrix();
    juce::ComponentPeer::DragInfo info;
    info.files = dropped;
    // The centre of cell 0, converted from grid to window coordinates, because the peer takes
    // window positions.
    info.position = window->getLocalPoint (&grid, grid.cellBounds (0).getCentre()).roundToInt();
    // A move precedes the drop, as with a real drag, so the grid has seen the drag before the
    // files arrive.
    window->getPeer()->handleDragMove (info);
    window->getPeer()->handleDragDrop (info);

    // Each name may end up in the notice or on the status line, so both are searched together.
    const auto shown = [&] { return editor->getNotice().body.getText() + "\n" + statusText(); };
    EXPECT_TRUE (pumpUntil ([&] { return shown().contains ("Broken Snare.wav") && shown().contains ("Broken Kick.wav"); }))
        << shown();
    EXPECT_TRUE (editor->getNotice().isVisible());
}

TEST_F (EditorStatus, AStatusTooLongForItsLineIsItsTooltipForAsLongAsItIsShown)
{
    auto& line = editor->getStatusLabel();
    const auto loadError = utf8 ("Kein lesbares Audioformat: Snare Rimshot Tight 01.wav");
    // Short enough for the status line, so the text goes there and not to the notice.
    ASSERT_LE (loadError.length(), 90);

    processor().postMessage (loadError);
    ASSERT_TRUE (pumpUntil ([&] { return statusText() == loadError; }));
    // The line is too narrow for this text, so it cuts it.
    EXPECT_FALSE (line.fits (loadError)) << "the line cuts it";
    EXPECT_EQ (line.getTooltip(), loadError);

    // Resting the mouse on the line shows the whole text.
    mouse.move (line, line.getLocalBounds().getCentre().toFloat());
    juce::TooltipWindow* tips = nullptr;
    // The editor owns a tooltip window among its children; the last one found is used.
    for (auto* child : editor->getChildren())
        if (auto* t = dynamic_cast<juce::TooltipWindow*> (child))
            tips = t;
    ASSERT_NE (tips, nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return tips->isVisible(); })) << "the tooltip shows";
    EXPECT_EQ (tips->getTipFor (line), loadError);
    // Moves the pointer off the line so the tooltip does not linger over the next check.
    mouse.move (*editor, { 2.0f, 2.0f });

    editor->showStatus (utf8 ("Gespeichert"), false);
    EXPECT_TRUE (line.fits (statusText()));
    // A text that fits clears the tooltip left by the previous one.
    EXPECT_EQ (line.getTooltip(), "") << "a text shown whole needs no tooltip";
}

TEST_F (EditorStatus, ASlicerErrorKeepsItsHoldWhileJobsRun)
{
    std::vector<float> markers;
    // 199 markers split the loop into 200 slices, the count named in the error below.
    for (int i = 1; i < 200; ++i)
        markers.push_back ((float) i / 200.0f);
    ProcessorTestAccess::editKit (processor(), [&] (Kit& kit)
    {
        Layer layer;
        layer.file = "Loop.wav";
        layer.path = "/loops/Loop.wav";
        layer.sample = morvtest::makeSample (96000);
        kit.cells[0].layers = { layer };
        kit.cells[0].slices = markers;
        kit.cells[0].sliceBars = 2;
    });
    // Page 2 is the slicer, whose distribute button is clicked below.
    editor->setPage (2);
    auto& slicer = editor->getSlicer();
    slicer.refresh();
    // Lets the slicer take the edited kit before the load starts.
    pump (10);

    morvtest::TempFolder temp;
    const auto slow = temp.folder.getChildFile ("slow");
    const auto wav = slow.getChildFile ("kick.wav");
    ASSERT_TRUE (morvtest::writeWav (wav, 0.5f));
    // Holds a load on cell 5 so jobs stay pending and "Lädt …" is shown.
    morvtest::OpenGate gate (slow);
    processor().loadSample (5, wav);
    ASSERT_TRUE (gate.waitForHeld (morvtest::hangMs));
    ASSERT_TRUE (pumpUntil ([&] { return statusText() == utf8 ("Lädt …"); }));

    mouse.click (slicer.distributeButton);
    // The slicer's error replaces "Lädt …" at once, without pumping.
    ASSERT_TRUE (statusText().startsWith (utf8 ("Kein Platz für 200 Slices"))) << statusText();
    EXPECT_EQ (statusColour(), orange);
    // Longer than ten ticks while the load is still held.
    pump (400);
    EXPECT_GT (processor().getPendingJobs(), 0);
    EXPECT_TRUE (statusText().startsWith (utf8 ("Kein Platz für 200 Slices"))) << "\"Lädt …\" must not replace it: " << statusText();
}
