/*
 * Drives a SlicerPanel built on a real GuiProcessor, both alone in a window (SlicerPanelTest) and
 * on its tab in the full editor (SlicerInEditor). Kit state is changed through
 * ProcessorTestAccess::editKit and read back with getCell. A test chooses the panel's cell by
 * setting `current` and calling refresh, and collects statuses and cell selections through the
 * panel's callbacks. File dialogs, replace questions and external drags are replaced through the
 * panel's chooseFile, confirmReplace and startExternalDrag members. Test loops come from
 * loopWithHits, which writes decaying bursts into silence at known frames, so transient detection
 * has known answers.
 */
#include "gui/EditorFixture.h"
#include "gui/GuiDriver.h"
#include "gui/GuiProcessor.h"

#include "panels/SliceAnalysis.h"
#include "panels/SlicerPanel.h"
#include "support/FileSizeLimit.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"
#include "support/TestSamples.h"

#include <algorithm>
#include <cmath>
#include <iostream>

// The slicer panel through a real window on a real processor: what it shows for a loop,
// cutting by a grid, spreading slices over cells without taking the user's cells, the groove's
// keys, the file dialogs (through the panel's seams), the drag of the groove, auditions and a
// generated drum loop that survives slicing, spreading and replaying its groove.

using namespace morvgui;

namespace
{
using Mods = juce::ModifierKeys;
using Cells = std::vector<int>;
// Default md5 text for loop layers and their samples. Tests that need a second, different loop
// pass their own value.
constexpr const char* loopMd5 = "00112233445566778899aabbccddeeff";

// Builds a one-file layer and writes the same path and md5 into the sample itself, so the layer
// and its audio agree. The sample pointer is moved into the layer, but the caller's own shared
// pointer still refers to the same data.
Layer loopLayer (std::shared_ptr<quib::SampleData> sample, const juce::String& name = "Loop.wav", const juce::String& md5 = loopMd5)
{
    Layer layer;
    layer.path = "/loops/" + name;
    layer.file = name;
    layer.size = 1000;
    layer.md5 = md5;
    sample->path = layer.path;
    sample->md5 = md5;
    layer.sample = std::move (sample);
    return layer;
}

// Bursts that start from silence at the given sample positions: a decaying tone of `hz`.
void addHit (quib::SampleData& s, int start, float gain, float hz, float tauSeconds, float noise, juce::Random& random)
{
    const int length = s.audio.getNumSamples();
    // The burst lasts 0.15 s, cut short at the end of the buffer. If `start` is at or past the
    // end, span is zero or less and nothing is written.
    const int span = std::min ((int) (0.15 * s.sampleRate), length - start);
    for (int t = 0; t < span; ++t)
    {
        // The last 400 frames fade linearly to zero so the burst ends without a step, for example
        // t = span - 200 gives 0.5. With a span under 400, even the first frame is scaled down.
        const float tail = t > span - 400 ? (float) (span - t) / 400.0f : 1.0f;
        const float env = gain * std::exp (-(float) t / (tauSeconds * (float) s.sampleRate)) * tail;
        const float tone = std::cos (juce::MathConstants<float>::twoPi * hz * (float) t / (float) s.sampleRate);
        // noise = 0 gives a pure tone, and 0.15 mixes 85 % tone with 15 % uniform noise in [-1,
        // 1).
        const float v = env * ((1.0f - noise) * tone + noise * (random.nextFloat() * 2.0f - 1.0f));
        // Every channel gets the same value. setSample overwrites, so overlapping hits are not
        // summed and the later hit wins.
        for (int ch = 0; ch < s.audio.getNumChannels(); ++ch)
            s.audio.setSample (ch, start + t, v);
    }
}

std::shared_ptr<quib::SampleData> loopWithHits (int length, const std::vector<int>& hits, double rate = 44100.0)
{
    auto s = morvtest::makeSample (length, rate, 2, 0.0f, 0.0f);
    // A fixed seed makes the noise, and so the detected onsets, the same on every run.
    juce::Random random (5);
    for (size_t i = 0; i < hits.size(); ++i)
        addHit (*s, hits[i], 0.8f, i % 2 == 0 ? 80.0f : 190.0f, i % 2 == 0 ? 0.05f : 0.03f, i % 2 == 0 ? 0.0f : 0.15f, random);
    return s;
}

juce::File screens()
{
    // Pictures go to a `screens` folder under the test output directory, which is created on first
    // use.
    auto folder = juce::File (MORV_TEST_OUTPUT_DIR).getChildFile ("screens");
    folder.createDirectory();
    return folder;
}

class SlicerPanelTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // 1000 × 720 leaves room for the compact panel at 928 × 248 and for the large one at 928 ×
        // 664 in the picture test.
        window->setSize (1000, 720);
        reset();
    }

    void TearDown() override
    {
        // The panel goes first, before the base class tears down the rest.
        owned.reset();
        GuiTest::TearDown();
    }

    // A fresh processor and panel, the panel placed as the editor places it.
    void reset()
    {
        // The old panel holds a reference to the old processor, so it must be destroyed before
        // `gui` is replaced.
        owned.reset();
        gui = std::make_unique<GuiProcessor>();
        owned = std::make_unique<SlicerPanel> (gui->processor);
        panel = owned.get();
        window->place (*panel, { 10, 10, 928, 248 });
        // The panel asks for its cell through this lambda, so a test changes the shown cell by
        // setting `current` and calling refresh.
        panel->getCurrentCell = [this] { return current; };
        panel->onStatus = [this] (const juce::String& text, bool) { statuses.add (text); };
        panel->onSelectCells = [this] (Cells cells) { selections.push_back (cells); };
        // Cleared after wiring, so each reset starts with empty status and selection lists.
        statuses.clear();
        selections.clear();
        current = 0;
        pump (10);
    }

    void edit (const std::function<void (Kit&)>& change) { ProcessorTestAccess::editKit (gui->processor, change); }
    Cell cell (int i) const { return gui->processor.getCell (i); }

    // Cell `source` holds `sample` with the given markers and settings.
    void loadLoop (int source, std::shared_ptr<quib::SampleData> sample, std::vector<float> markers = {}, int bars = 0, int grid = 0)
    {
        // The lambda captures by reference and relies on editKit running the change before it
        // returns.
        edit ([&] (Kit& kit)
        {
            auto& c = kit.cells[(size_t) source];
            // Replaces every layer of the cell with the single loop. Empty markers with bars 0
            // make the panel pick transients and guess the bars itself, as the second test shows.
            c.layers = { loopLayer (sample) };
            c.slices = markers;
            c.sliceBars = bars;
            c.sliceGrid = grid;
        });
        current = source;
        // refresh must come after `current` is set, or the panel would keep showing the previous
        // cell.
        panel->refresh();
    }

    // A cell with its own name and its own md5 counts as the user's sound rather than a slice of
    // the loop. The re-spread tests check that it survives unchanged.
    void putUserSample (int index)
    {
        edit ([&] (Kit& kit)
        {
            kit.cells[(size_t) index].name = "Meine Snare";
            kit.cells[(size_t) index].layers = { loopLayer (morvtest::makeSample (100), "Snare.wav", "ffffffffffffffffffffffffffffffff") };
        });
    }

    // One bar in eight equal parts gives seven markers.
    std::vector<float> eighths() const { return equalDivisions (1, 8); }

    std::unique_ptr<GuiProcessor> gui;
    std::unique_ptr<SlicerPanel> owned;
    SlicerPanel* panel = nullptr;
    int current = 0;
    juce::StringArray statuses;
    std::vector<Cells> selections;
    // 4 s at 44100 Hz with hits at 0.125, 0.375 and 0.625 of the loop, which gives three markers
    // when transients are picked.
    std::shared_ptr<quib::SampleData> fourSeconds = loopWithHits (176400, { 22050, 66150, 110250 });
};

// The slicer on its page in the real editor, with all 128 cells in the grid.
class SlicerInEditor : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        // 8 × 16 shows all 128 cells in the grid, so clickCell can reach any index.
        processor().setGridSize (8, 16);
        pump (10);
    }

    void edit (const std::function<void (Kit&)>& change) { ProcessorTestAccess::editKit (processor(), change); }
    Cell cell (int i) { return processor().getCell (i); }
    SlicerPanel& slicer() { return editor->getSlicer(); }

    // Cell `source` holds `sample` cut at `markers`; the cell is clicked and the slicer shown.
    void showLoop (int source, std::shared_ptr<quib::SampleData> sample, std::vector<float> markers,
                   const juce::String& name = "Loop.wav", const juce::String& md5 = loopMd5)
    {
        edit ([&] (Kit& kit)
        {
            auto& c = kit.cells[(size_t) source];
            c.layers = { loopLayer (sample, name, md5) };
            c.slices = markers;
            c.sliceBars = 1;
        });
        // Clicking the cell makes it current, and tab 4 brings the slicer page forward.
        clickCell (source);
        mouse.click (editor->getTab (4));
        pump (10);
    }

    void putUserSound (int index)
    {
        edit ([&] (Kit& kit)
        {
            kit.cells[(size_t) index].layers = { loopLayer (morvtest::makeSample (100), "Sound.wav",
                                                            "ffffffffffffffffffffffffffffffff") };
        });
        // Cell numbers shown to the user start at 1, so index 4 is named with 5.
        processor().renameCell (index, "Mein Sound " + juce::String (index + 1));   // tells the editor
    }

    void clickCell (int index)
    {
        auto& grid = editor->getCellMatrix();
        // Clicks the centre of the cell's bounds in the matrix, the same as a user selecting it.
        mouse.click (grid, grid.cellBounds (index).getCentre());
        pump (10);
    }

    // Null while no confirm window is open, or when the open window is not an AlertWindow.
    juce::AlertWindow* question() { return dynamic_cast<juce::AlertWindow*> (editor->getConfirmWindow()); }
};
}

TEST_F (SlicerPanelTest, ShowsNameSlicesLengthAndTempoOfTheLoop)
{
    loadLoop (0, fourSeconds, { 0.25f, 0.5f, 0.75f }, 2);
    // Two bars over 4 s is 8 beats in 4 s, which is 120 BPM. The labels use a decimal comma.
    EXPECT_EQ (panel->bpmLabel.getText(), "120,0 BPM");
    EXPECT_EQ (panel->infoLabel.getText(), juce::String::fromUTF8 ("Loop.wav  \xc2\xb7  4 Slices  \xc2\xb7  4,00 s"));
    // Three markers make 4 slices. They would go to cells 1 to 4, shown to the user as 2–5.
    EXPECT_EQ (panel->distributeButton.getButtonText(), juce::String::fromUTF8 ("Auf Zellen 2\xe2\x80\x93" "5 verteilen"));
    EXPECT_EQ (panel->getMarkers(), (std::vector<float> { 0.25f, 0.5f, 0.75f })) << "stored markers are shown unchanged";

    current = 40;
    panel->refresh();
    // Cell 40 holds no sample, so the panel must clear the tempo and drop the cell range from the
    // button.
    EXPECT_EQ (panel->infoLabel.getText(), "Kein Sample in der gewählten Zelle");
    EXPECT_EQ (panel->bpmLabel.getText(), "");
    EXPECT_EQ (panel->distributeButton.getButtonText(), "Auf Zellen verteilen");
}

TEST_F (SlicerPanelTest, ACellWithoutMarkersGetsItsTransientsStoredAndItsBarsGuessed)
{
    loadLoop (0, fourSeconds);
    // With bars 0 and no markers, 4 s at 120 BPM is guessed as 2 bars, and the three hits give
    // three markers.
    EXPECT_EQ (panel->getBars(), 2) << "4 s is 2 bars at 120 BPM";
    EXPECT_EQ (panel->getMarkers().size(), 3u);
    // The picked markers must be written to the cell at once, not only shown.
    EXPECT_EQ (cell (0).slices, panel->getMarkers()) << "picked markers are stored at once";
}

TEST_F (SlicerPanelTest, SixteenthsOverTwoBarsGive31MarkersAndDisableTheSlider)
{
    loadLoop (0, fourSeconds, {}, 2);
    mouse.click (panel->cutCombo);
    // The popup is asynchronous, so the test waits until its item exists.
    ASSERT_TRUE (pumpUntil ([] { return Driver::findMenuItem ("Gleich lang 1/16") != nullptr; }));
    pump (300);   // the menu ignores a release in its first quarter second
    auto* item = Driver::findMenuItem ("Gleich lang 1/16");
    ASSERT_NE (item, nullptr);
    // Hovering before the click lets the menu register the item under the mouse.
    mouse.move (*item, item->getLocalBounds().toFloat().getCentre());
    pump (60);
    mouse.click (*item);
    // The choice may land after the click returns, so the test waits for grid 16.
    pumpUntil ([this] { return panel->getGrid() == 16; });

    EXPECT_EQ (panel->getMarkers(), equalDivisions (2, 16));
    // Sixteenths over 2 bars make 32 slices, which is 31 markers.
    EXPECT_EQ (panel->getMarkers().size(), 31u);
    // Under a grid the sensitivity slider is disabled and its label faded to 0.4.
    EXPECT_FALSE (panel->sensitivitySlider.isEnabled());
    EXPECT_EQ (panel->sensitivityLabel.getAlpha(), 0.4f);
    EXPECT_EQ (cell (0).sliceGrid, 16);

    // Id 1000 brings back transient cutting: the slider is enabled again and the markers equal the
    // onsets picked at the slider's current value.
    panel->cutCombo.setSelectedId (1000, juce::sendNotificationSync);
    EXPECT_TRUE (panel->sensitivitySlider.isEnabled());
    EXPECT_EQ (panel->getMarkers(), pickOnsets (detectOnsets (*fourSeconds), (float) panel->sensitivitySlider.getValue(), *fourSeconds));
}

TEST_F (SlicerPanelTest, AStoredGridRulesTheSliderWhenTheCellIsShown)
{
    loadLoop (0, fourSeconds, equalDivisions (1, 16), 1, 16);
    EXPECT_EQ (panel->getGrid(), 16);
    EXPECT_FALSE (panel->sensitivitySlider.isEnabled());
    // Grid ids equal their division count, so sixteenths have id 16.
    EXPECT_EQ (panel->cutCombo.getSelectedId(), 16);

    panel->sensitivitySlider.setValue (0.9, juce::sendNotificationSync);
    // Moving the slider under a grid must leave the grid markers alone.
    EXPECT_EQ (panel->getMarkers(), equalDivisions (1, 16)) << "the slider must not re-pick transients under a grid";
}

TEST_F (SlicerPanelTest, DistributesSixteenSlicesFromCellZero)
{
    loadLoop (0, fourSeconds, equalDivisions (1, 16), 1, 16);
    mouse.click (panel->distributeButton);

    // 15 markers make 16 slices on cells 1 to 16, shown as 2–17.
    EXPECT_EQ (statuses, juce::StringArray { juce::String::fromUTF8 ("16 Slices auf Zellen 2\xe2\x80\x93" "17 verteilt") });
    Cells expected;
    for (int i = 1; i <= 16; ++i)
        expected.push_back (i);
    // onSelectCells fires once with every target cell.
    ASSERT_EQ (selections, std::vector<Cells> { expected });
    EXPECT_EQ (panel->distributeButton.getButtonText(), juce::String::fromUTF8 ("Verteilt auf Zellen 2\xe2\x80\x93" "17"));
    for (int i = 0; i < 16; ++i)
    {
        // Cell 1 starts at 0, and each later cell starts at the marker before it.
        EXPECT_EQ (cell (i + 1).params[quib::P::start], i == 0 ? 0.0f : panel->getMarkers()[(size_t) i - 1]);
        // Slice names are the loop's file name without its extension plus a two-digit, one-based
        // number.
        EXPECT_EQ (cell (i + 1).name, "Loop " + juce::String (i + 1).paddedLeft ('0', 2));
    }

    // A slice cell shows the whole loop of its source, and a marker drag re-spreads silently.
    current = 5;
    panel->refresh();
    // Cell 5 holds a slice of cell 0, so the panel must show the source loop instead.
    EXPECT_EQ (panel->getSourceCell(), 0);
    statuses.clear();
    selections.clear();
    // Cell 5 plays slice 4 (cells 1 to 16 hold slices 0 to 15), and slice 4 starts at marker 3,
    // which is the marker dragged here.
    const float x = panel->view.timeToX (panel->getMarkers()[3]);
    mouse.drag (panel->view, { x, 80.0f }, { x + 6.0f, 80.0f });
    EXPECT_TRUE (statuses.isEmpty());
    EXPECT_EQ (selections, std::vector<Cells> { expected });
    // The re-spread must give cell 5 the moved marker's start without any status message.
    EXPECT_EQ (cell (5).params[quib::P::start], panel->getMarkers()[3]);
}

TEST_F (SlicerPanelTest, ReSpreadingNeverTakesTheUsersCells)
{
    struct Case
    {
        int source;
        std::vector<float> markers;
        int grid;
        int userCell;
        std::function<void (SlicerPanel&, Driver&)> edit;
        int grooveNotes;   // after the refused re-spread: only cells that really play a slice count
        const char* what;
    };
    // Seven hits at even spacing give transient cutting enough onsets to grow the slice count.
    const auto seven = loopWithHits (176400, { 6000, 30000, 55000, 80000, 105000, 130000, 150000 });
    // The cases are: a marker added at 0.97 needs a 17th cell; two bars of sixteenths need 32
    // cells; from cell 110, 32 slices no longer fit after it (111 to 142), so the range moves
    // before it to 78 to 109, which includes cell 108; and a sensitivity drag from 0 adds onsets
    // that need cell 3.
    const Case cases[] = {
        { 0, equalDivisions (1, 16), 16, 17,
          [] (SlicerPanel& p, Driver& d) { d.click (p.view, { p.view.timeToX (0.97f), 80.0f }, {}, Mods::rightButtonModifier); },
          15, "an added marker needs the cell after the spread" },
        { 0, equalDivisions (1, 16), 16, 17,
          [] (SlicerPanel& p, Driver&) { p.barsCombo.setSelectedId (2, juce::sendNotificationSync); },
          0, "a larger count from the bars" },
        { 110, equalDivisions (1, 16), 16, 108,
          [] (SlicerPanel& p, Driver&) { p.barsCombo.setSelectedId (2, juce::sendNotificationSync); },
          0, "a larger count moves the range down over earlier cells" },
        { 0, { 0.5f }, 0, 3,
          [] (SlicerPanel& p, Driver& d)
          {
              const auto& s = p.sensitivitySlider;
              d.drag (p.sensitivitySlider, { 2.0f, s.getHeight() / 2.0f }, { s.getWidth() - 2.0f, s.getHeight() / 2.0f });
          },
          0, "every step of a sensitivity drag" },
    };

    for (const auto& c : cases)
    {
        reset();
        edit ([&] (Kit& kit)
        {
            for (int i = 0; i < Kit::numCells; ++i)
                kit.cells[(size_t) i].keyLow = i;
        });
        loadLoop (c.source, seven, c.markers, 1, c.grid);
        // Set without notification, so the loaded markers are not re-picked before the first
        // spread.
        panel->sensitivitySlider.setValue (0.0, juce::dontSendNotification);
        // The first spread happens while every target is still free, and the user's sample arrives
        // only afterwards.
        panel->distributeToCells();
        // getCell returns a copy, so `before` and `slices` stay as they were after the change
        // below.
        const auto before = cell (c.source);
        ASSERT_GE (before.sliceTarget, 0) << c.what;
        std::vector<Cell> slices;
        for (int i = 0; i < before.sliceCount; ++i)
            slices.push_back (cell (before.sliceTarget + i));
        putUserSample (c.userCell);
        statuses.clear();

        c.edit (*panel, mouse);

        EXPECT_EQ (cell (c.userCell).name, "Meine Snare") << c.what;
        ASSERT_EQ (cell (c.userCell).layers.size(), 1u) << c.what;
        EXPECT_EQ (cell (c.userCell).layers[0].file, "Snare.wav") << c.what;
        // A refused re-spread must leave the source's target, its count and every slice cell
        // exactly as before.
        EXPECT_EQ (cell (c.source).sliceTarget, before.sliceTarget) << c.what;
        EXPECT_EQ (cell (c.source).sliceCount, before.sliceCount) << c.what;
        for (size_t i = 0; i < slices.size(); ++i)
        {
            EXPECT_EQ (cell (before.sliceTarget + (int) i).params[quib::P::start], slices[i].params[quib::P::start]) << c.what;
            EXPECT_EQ (cell (before.sliceTarget + (int) i).name, slices[i].name) << c.what;
        }
        ASSERT_FALSE (statuses.isEmpty()) << c.what;
        // The last status must be the refusal. A slider drag may report once per step, so only the
        // last one is checked.
        EXPECT_TRUE (statuses[statuses.size() - 1].startsWith ("Kein Platz")) << c.what;

        juce::MidiFile midi;
        panel->buildGroove (midi);
        int notes = 0;
        for (auto* e : *midi.getTrack (0))
            notes += e->message.isNoteOn() ? 1 : 0;
        EXPECT_EQ (notes, c.grooveNotes) << c.what;
    }
}

TEST_F (SlicerPanelTest, TheSpreadNeverCoversItsSourceAndTheGrooveUsesTheCellsThatPlay)
{
    edit ([] (Kit& kit)
    {
        for (int i = 0; i < Kit::numCells; ++i)
            kit.cells[(size_t) i].keyLow = i;
    });
    // Cell 120 with 16 slices: only cells 121 to 127 (seven cells) follow it, so the range must
    // fall to 104–119.
    loadLoop (120, fourSeconds, equalDivisions (1, 16), 2, 16);

    Cells expected;
    for (int i = 104; i < 120; ++i)
        expected.push_back (i);
    EXPECT_EQ (panel->targetCells(), expected) << "no room after cell 120: the cells before it";

    panel->distributeToCells();
    const auto source = cell (120);
    EXPECT_EQ (source.layers.size(), 1u);
    // The source keeps its loop layer and its empty name. The spread never writes over it.
    EXPECT_EQ (source.name, "") << "the source keeps its loop";
    // The slice starts are 0 followed by each marker, in order.
    std::vector<float> bounds { 0.0f };
    bounds.insert (bounds.end(), panel->getMarkers().begin(), panel->getMarkers().end());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (cell (104 + i).params[quib::P::start], bounds[(size_t) i]) << "slice " << i;

    juce::MidiFile midi;
    panel->buildGroove (midi);
    std::vector<int> keys;
    for (auto* e : *midi.getTrack (0))
        if (e->message.isNoteOn())
            keys.push_back (e->message.getNoteNumber());
    // With keyLow = i, the keys equal the cell indices 104 to 119, in slice order.
    EXPECT_EQ (keys, expected);
}

TEST_F (SlicerPanelTest, TooManySlicesOrAWildCurrentCellStayInsideTheGrid)
{
    current = 300;
    panel->refresh();
    // An out-of-range cell is clamped to 0..127.
    EXPECT_EQ (panel->getSourceCell(), 127);
    current = -5;
    panel->refresh();
    EXPECT_EQ (panel->getSourceCell(), 0);

    std::vector<float> many;
    // 199 markers make 200 slices, more than the 127 cells besides the source.
    for (int i = 1; i < 200; ++i)
        many.push_back ((float) i / 200.0f);
    loadLoop (0, fourSeconds, many, 2);
    EXPECT_TRUE (panel->targetCells().empty());
    // With no target range, the button drops the cell numbers.
    EXPECT_EQ (panel->distributeButton.getButtonText(), "Auf Zellen verteilen");

    mouse.click (panel->distributeButton);
    // sliceTarget -1 means no spread happened, and cell 1 stays empty.
    EXPECT_EQ (cell (0).sliceTarget, -1);
    EXPECT_TRUE (cell (1).layers.empty());
    ASSERT_EQ (statuses.size(), 1);
    EXPECT_TRUE (statuses[0].startsWith ("Kein Platz für 200 Slices"));

    juce::MidiFile midi;
    panel->buildGroove (midi);
    // Even without a spread, buildGroove writes a file with exactly one track.
    EXPECT_EQ (midi.getNumTracks(), 1);
}

TEST_F (SlicerPanelTest, MidiSaveAsksAboutTheFileItReallyWrites)
{
    morvtest::TempFolder temp;
    loadLoop (0, fourSeconds, { 0.25f, 0.5f, 0.75f }, 2);
    const auto existing = temp.folder.getChildFile ("x.mid");

    // Each case gives the name the dialog returns, the answer to the replace question, whether the
    // panel asked, and whether x.mid was written.
    struct Case { const char* chosen; bool answer; bool asked; bool replaced; const char* what; };
    // The extension is always replaced with .mid. For x.txt the dialog checked another name, so
    // the panel itself must ask about the existing x.mid. For x.mid the dialog already asked. For
    // y, the file y.mid is new.
    const Case cases[] = {
        { "x.txt", false, true, false, "another extension over an existing groove: asked, declined" },
        { "x.txt", true, true, true, "asked, accepted" },
        { "x.mid", true, false, true, "the dialog itself asked about this name" },
        { "y", true, false, true, "a new name needs no question" },
    };
    for (const auto& c : cases)
    {
        // Each case restores x.mid as "old" and removes y.mid, so the cases cannot affect one
        // another.
        ASSERT_TRUE (existing.replaceWithText ("old"));
        temp.folder.getChildFile ("y.mid").deleteFile();
        statuses.clear();
        juce::StringArray asked;
        juce::String title;
        panel->chooseFile = [&] (const juce::String& t, const juce::File& start, bool folder, std::function<void (const juce::File&)> done)
        {
            title = t;
            // The dialog starts at the loop's file name with .mid.
            EXPECT_EQ (start.getFileName(), "Loop.mid");
            EXPECT_FALSE (folder);
            done (temp.folder.getChildFile (c.chosen));
        };
        panel->confirmReplace = [&] (const juce::String& question, std::function<void (bool)> done)
        {
            asked.add (question);
            done (c.answer);
        };
        mouse.click (panel->saveMidiButton);

        EXPECT_EQ (title, "MIDI-Groove speichern");
        EXPECT_EQ (asked, c.asked ? juce::StringArray { "x.mid gibt es schon. Ersetzen?" } : juce::StringArray()) << c.what;
        // The file actually written is the chosen name up to its first dot, plus .mid.
        const auto written = temp.folder.getChildFile (juce::String (c.chosen).upToFirstOccurrenceOf (".", false, false) + ".mid");
        if (c.replaced)
        {
            EXPECT_TRUE (written.loadFileAsString().startsWith ("MThd")) << c.what;
            EXPECT_EQ (statuses, juce::StringArray { "Gespeichert: " + written.getFileName() }) << c.what;
        }
        else
        {
            EXPECT_EQ (existing.loadFileAsString(), "old") << c.what;
            EXPECT_TRUE (statuses.isEmpty()) << c.what;
        }
        // The chosen .txt name itself must never be created.
        EXPECT_FALSE (temp.folder.getChildFile ("x.txt").exists()) << c.what;
    }

    panel->chooseFile = [&] (const juce::String&, const juce::File&, bool, std::function<void (const juce::File&)> done)
    {
        // The size limit holds only while `done` runs, so the write fails. The panel must report
        // it and leave no partial file.
        morvtest::FileSizeLimit full (20);
        done (temp.folder.getChildFile ("full.mid"));
    };
    statuses.clear();
    mouse.click (panel->saveMidiButton);
    EXPECT_EQ (statuses, juce::StringArray { "Schreiben fehlgeschlagen: full.mid" }) << "a full disk is reported";
    EXPECT_FALSE (temp.folder.getChildFile ("full.mid").exists());

    // An empty file from the dialog means it was cancelled.
    panel->chooseFile = [&] (const juce::String&, const juce::File&, bool, std::function<void (const juce::File&)> done) { done ({}); };
    statuses.clear();
    mouse.click (panel->saveMidiButton);
    EXPECT_TRUE (statuses.isEmpty()) << "a cancelled dialog says nothing";
}

// A 70-second loop of one bar is slower than a groove file can hold: the file gets the
// slowest tempo it holds, and the status says so when the groove is saved or dragged out.
TEST_F (SlicerPanelTest, ALoopTooSlowForTheGrooveFileIsWrittenAtItsSlowestTempoAndSaysSo)
{
    morvtest::TempFolder temp;
    // 70 s of mono audio at 2000 Hz. One bar of 4 beats in 70 s is about 3.43 BPM.
    auto longLoop = morvtest::makeSample (70 * 2000, 2000.0, 1);
    loadLoop (0, longLoop, { 0.5f }, 1);
    // Returns the last tempo event of track 0 in seconds per quarter, or 0 if the file cannot be
    // read.
    const auto tempoOf = [] (const juce::File& file)
    {
        juce::FileInputStream in (file);
        juce::MidiFile midi;
        double tempo = 0.0;
        if (midi.readFrom (in))
            for (auto* e : *midi.getTrack (0))
                if (e->message.isTempoMetaEvent())
                    tempo = e->message.getTempoSecondsPerQuarterNote();
        return tempo;
    };

    panel->chooseFile = [&] (const juce::String&, const juce::File&, bool, std::function<void (const juce::File&)> done)
    {
        done (temp.folder.getChildFile ("Long.mid"));
    };
    mouse.click (panel->saveMidiButton);
    EXPECT_EQ (statuses.joinIntoString ("|"), juce::String::fromUTF8 ("Gespeichert: Long.mid  ·  MIDI-Tempo auf 3,58 BPM begrenzt"));
    // The MIDI tempo field holds at most 16777215 µs per quarter, and 60 / 16.777215 ≈ 3.58 BPM.
    EXPECT_DOUBLE_EQ (tempoOf (temp.folder.getChildFile ("Long.mid")), 16.777215);

    juce::File dragged;
    // Capturing the file instead of starting a real drag lets the test read what was handed out.
    panel->midiDragArea.startExternalDrag = [&] (const juce::File& f) { dragged = f; };
    statuses.clear();
    const auto centre = panel->midiDragArea.getLocalBounds().getCentre().toFloat();
    mouse.drag (panel->midiDragArea, centre, centre + juce::Point<float> (40.0f, 0.0f));
    EXPECT_EQ (statuses.joinIntoString ("|"), "MIDI-Tempo auf 3,58 BPM begrenzt");
    EXPECT_DOUBLE_EQ (tempoOf (dragged), 16.777215);
    dragged.deleteFile();

    // 4 s in one bar is 60 BPM, within range, so no notice appears.
    loadLoop (0, fourSeconds, { 0.5f }, 1);
    statuses.clear();
    mouse.drag (panel->midiDragArea, centre, centre + juce::Point<float> (40.0f, 0.0f));
    EXPECT_TRUE (statuses.isEmpty()) << "a loop of 60 BPM fits";
    dragged.deleteFile();
}

TEST_F (SlicerPanelTest, SlicesAreWrittenIntoANewFolderBesideTheChosenOne)
{
    morvtest::TempFolder temp;
    loadLoop (0, fourSeconds, equalDivisions (1, 16), 2, 16);
    panel->chooseFile = [&] (const juce::String& title, const juce::File& start, bool folder, std::function<void (const juce::File&)> done)
    {
        EXPECT_EQ (title, "Ordner für die Slices wählen");
        // The dialog opens in the loop's own folder, taken from its layer path.
        EXPECT_EQ (start.getFullPathName(), "/loops");
        EXPECT_TRUE (folder);
        done (temp.folder);
    };
    mouse.click (panel->saveWavButton);
    // The slices folder is named from the loop's file name, inside the chosen folder.
    const auto slices = temp.folder.getChildFile ("Loop Slices");
    EXPECT_EQ (statuses, juce::StringArray { "16 Slices geschrieben nach " + slices.getFullPathName() });
    // Sixteen equal slices give sixteen WAV files.
    EXPECT_EQ (slices.getNumberOfChildFiles (juce::File::findFiles, "*.wav"), 16);
}

TEST_F (SlicerPanelTest, ExportsWriteTheLoopShownWhenTheirDialogOpened)
{
    morvtest::TempFolder temp;
    edit ([] (Kit& kit)
    {
        for (int i = 0; i < Kit::numCells; ++i)
            kit.cells[(size_t) i].keyLow = i;
    });
    loadLoop (0, fourSeconds, { 0.25f, 0.5f, 0.75f }, 2);
    // Another loop, longer and cut in eighths, in a cell that becomes current while the dialog is open.
    edit ([] (Kit& kit)
    {
        // Cell 40 holds a 6 s loop cut in eighths, seven markers in all, which differs from cell
        // 0's three.
        auto& other = kit.cells[40];
        other.layers = { loopLayer (loopWithHits (264600, { 1000 }), "Other.wav", "ffeeddccbbaa99887766554433221100") };
        other.slices = equalDivisions (1, 8);
        other.sliceBars = 1;
    });

    struct Case
    {
        const char* what;
        juce::Button& button;
        juce::File answer;
        std::function<void()> check;
    };
    // The groove's tempo in microseconds per quarter and its keys.
    const auto groove = [] (const juce::File& file)
    {
        juce::FileInputStream in (file);
        juce::MidiFile midi;
        std::pair<int, std::vector<int>> read { 0, {} };
        // Returns {0, {}} when the file is missing, unreadable or does not have exactly one track.
        if (! in.openedOk() || ! midi.readFrom (in) || midi.getNumTracks() != 1)
            return read;
        for (auto* e : *midi.getTrack (0))
        {
            if (e->message.isTempoMetaEvent())
                read.first = juce::roundToInt (e->message.getTempoSecondsPerQuarterNote() * 1.0e6);
            if (e->message.isNoteOn())
                read.second.push_back (e->message.getNoteNumber());
        }
        return read;
    };
    const Case cases[] = {
        { "MIDI speichern", panel->saveMidiButton, temp.folder.getChildFile ("groove.mid"), [&]
          {
              EXPECT_EQ (groove (temp.folder.getChildFile ("groove.mid")), std::make_pair (500000, std::vector<int> { 1, 2, 3, 4 }))
                  << "the 2-bar loop of cell 0 at 120 BPM on the keys of cells 1 to 4";
          } },
        { "Slices als WAV", panel->saveWavButton, temp.folder, [&]
          {
              const auto slices = temp.folder.getChildFile ("Loop Slices");
              EXPECT_EQ (slices.getNumberOfChildFiles (juce::File::findFiles, "*.wav"), 4);
              // Cell 40's slices must not be written, neither in their own folder nor in cell 0's
              // count.
              EXPECT_FALSE (temp.folder.getChildFile ("Other Slices").exists());
              EXPECT_EQ (statuses.joinIntoString ("|"), "4 Slices geschrieben nach " + slices.getFullPathName());
          } },
    };
    for (const auto& c : cases)
    {
        current = 0;
        panel->refresh();
        statuses.clear();
        // Holding on to `done` without calling it keeps the dialog open until the test calls
        // close().
        std::function<void (const juce::File&)> close;
        panel->chooseFile = [&] (const juce::String&, const juce::File&, bool, std::function<void (const juce::File&)> done)
        {
            close = std::move (done);
        };
        mouse.click (c.button);
        ASSERT_TRUE (close != nullptr) << c.what;

        current = 40;   // as MIDI select or a click on the grid does while the dialog is open
        panel->refresh();
        ASSERT_EQ (panel->getSourceCell(), 40);
        // The panel now shows cell 40's seven markers, so an export that read the panel at this
        // point would write the wrong loop.
        ASSERT_EQ (panel->getMarkers().size(), 7u);
        // Ends the dialog. The check then proves that the loop captured at the click was written.
        close (c.answer);
        c.check();
    }
}

TEST_F (SlicerPanelTest, SliceExportAsksOnceBeforeReplacingAndKeepsOtherFiles)
{
    loadLoop (0, fourSeconds, { 0.25f, 0.5f, 0.75f }, 2);
    struct Case
    {
        juce::StringArray existing;
        bool answer;
        const char* question;   // empty: not asked
        bool written;
    };
    // The cases are: no files; Loop 09, which is not among the four names this export writes, so
    // no question; a single clash, where the question names the file; and three clashes, where it
    // gives the count and the folder. Each clash case is run declined and then accepted.
    const Case cases[] = {
        { {}, true, "", true },
        { { "Loop 09.wav" }, true, "", true },   // an earlier, longer export's slice is no file of this one
        { { "Loop 02.wav", "Loop 09.wav" }, false, "Loop 02.wav gibt es schon. Ersetzen?", false },
        { { "Loop 02.wav", "Loop 09.wav" }, true, "Loop 02.wav gibt es schon. Ersetzen?", true },
        { { "Loop 01.wav", "Loop 03.wav", "Loop 04.wav" }, false, "3 Slice-Dateien gibt es schon in Loop Slices. Ersetzen?", false },
        { { "Loop 01.wav", "Loop 03.wav", "Loop 04.wav" }, true, "3 Slice-Dateien gibt es schon in Loop Slices. Ersetzen?", true },
    };
    for (const auto& c : cases)
    {
        // A new temp folder per case, so files left by one case never meet the next.
        morvtest::TempFolder temp;
        const auto slices = temp.folder.getChildFile ("Loop Slices");
        ASSERT_TRUE (slices.createDirectory());
        for (const auto& name : c.existing)
            ASSERT_TRUE (slices.getChildFile (name).replaceWithText ("old"));
        const auto what = c.existing.joinIntoString (", ") + (c.answer ? " replaced" : " kept");

        statuses.clear();
        juce::StringArray asked;
        panel->chooseFile = [&] (const juce::String&, const juce::File&, bool, std::function<void (const juce::File&)> done)
        {
            done (temp.folder);
        };
        panel->confirmReplace = [&] (const juce::String& question, std::function<void (bool)> done)
        {
            asked.add (question);
            done (c.answer);
        };
        mouse.click (panel->saveWavButton);

        EXPECT_EQ (asked.joinIntoString ("|"), c.question) << what;
        for (int i = 1; i <= 4; ++i)
        {
            // Four slices are named Loop 01 to Loop 04, a single digit after a zero.
            const auto file = slices.getChildFile ("Loop 0" + juce::String (i) + ".wav");
            const bool wasThere = c.existing.contains (file.getFileName());
            if (c.written)
                EXPECT_TRUE (file.loadFileAsString().startsWith ("RIFF")) << what << ": " << file.getFileName();
            else
                EXPECT_EQ (file.existsAsFile() ? file.loadFileAsString() : juce::String(), juce::String (wasThere ? "old" : ""))
                    << what << ": " << file.getFileName();
        }
        // A file outside this export's names is never deleted, whatever the answer.
        if (c.existing.contains ("Loop 09.wav"))
        {
            EXPECT_EQ (slices.getChildFile ("Loop 09.wav").loadFileAsString(), "old") << what << ": never deleted";
        }
        EXPECT_EQ (statuses.joinIntoString ("|"), c.written ? "4 Slices geschrieben nach " + slices.getFullPathName() : juce::String())
            << what;
    }
}

TEST_F (SlicerPanelTest, AClickedSliceIsAuditionedAndLitFor300Milliseconds)
{
    loadLoop (0, fourSeconds, { 0.25f, 0.5f, 0.75f }, 2);
    // 0.6 lies in slice 2 (0.5 to 0.75). The click must queue an audition of the loop's sample and
    // light that slice.
    mouse.click (panel->view, { panel->view.timeToX (0.6f), 80.0f });
    const auto audition = ProcessorTestAccess::pendingAudition (gui->processor);
    ASSERT_NE (audition, nullptr);
    EXPECT_EQ (audition->sample, fourSeconds);
    EXPECT_EQ (panel->view.getPlayingSlice(), 2);

    // A second audition within the 300 ms starts them again.
    pump (100);
    ASSERT_EQ (panel->view.getPlayingSlice(), 2);
    // The time is taken before the second click, so the wait below is measured from that click.
    const auto again = juce::Time::getMillisecondCounter();
    mouse.click (panel->view, { panel->view.timeToX (0.3f), 80.0f });
    EXPECT_EQ (panel->view.getPlayingSlice(), 1);
    ASSERT_TRUE (pumpUntil ([this] { return panel->view.getPlayingSlice() == -1; }));
    // The light lasts 300 ms from the latest audition. 290 allows for timer slack.
    EXPECT_GE (juce::Time::getMillisecondCounter() - again, 290u);
}

TEST_F (SlicerPanelTest, DraggingTheGrooveOutWritesItOncePerGesture)
{
    juce::Array<juce::File> dragged;
    panel->midiDragArea.startExternalDrag = [&] (const juce::File& f) { dragged.add (f); };
    const auto centre = panel->midiDragArea.getLocalBounds().getCentre().toFloat();

    mouse.drag (panel->midiDragArea, centre, centre + juce::Point<float> (40.0f, 0.0f));
    // With no sample, no groove file is written or handed out.
    EXPECT_TRUE (dragged.isEmpty()) << "no sample, no file";

    loadLoop (0, fourSeconds, { 0.25f, 0.5f, 0.75f }, 2);
    mouse.drag (panel->midiDragArea, centre, centre + juce::Point<float> (40.0f, 0.0f));
    // One press-move-release makes exactly one handed-out file.
    ASSERT_EQ (dragged.size(), 1) << "one drag per press";
    // The temporary file is named after the loop and its tempo and lies in its own folder.
    EXPECT_EQ (dragged[0].getFileName(), "Loop 120 BPM.mid");
    EXPECT_EQ (dragged[0].getParentDirectory().getFileName(), "Morvelintaque");
    EXPECT_TRUE (dragged[0].loadFileAsString().startsWith ("MThd"));

    // A 2-pixel move stays under the threshold and hands out nothing.
    mouse.drag (panel->midiDragArea, centre, centre + juce::Point<float> (2.0f, 0.0f));
    EXPECT_EQ (dragged.size(), 1) << "3 px or less is no drag";
    mouse.drag (panel->midiDragArea, centre, centre + juce::Point<float> (40.0f, 0.0f));
    EXPECT_EQ (dragged.size(), 2);

    // The next write goes to this same path, so deleting it lets the failed write below be seen by
    // the file's absence.
    dragged[0].deleteFile();
    {
        morvtest::FileSizeLimit full (20);
        // holds() confirms the limit takes effect here, or the failure below could not happen.
        ASSERT_TRUE (full.holds());
        mouse.drag (panel->midiDragArea, centre, centre + juce::Point<float> (40.0f, 0.0f));
    }
    EXPECT_EQ (dragged.size(), 2) << "a groove that could not be written is not dragged";
    EXPECT_FALSE (dragged[0].exists());
}

TEST_F (SlicerPanelTest, AGeneratedDrumLoopReplaysThroughItsSliceCells)
{
    // 1 bar of 88320 samples: one groove tick is exactly 23 samples, so the replayed notes
    // land on the sample where each slice began.
    const int length = 3840 * 23;
    std::vector<int> hits;
    for (int tick : { 0, 480, 1080, 1440, 1920, 2460, 2880, 3360 })
        hits.push_back (tick * 23);
    const auto loop = loopWithHits (length, hits);
    loadLoop (0, loop, {}, 1);

    const auto& markers = panel->getMarkers();
    // The hit at frame 0 starts the loop and needs no marker, so 8 hits give 7 markers.
    ASSERT_EQ (markers.size(), hits.size() - 1);
    for (size_t i = 0; i < markers.size(); ++i)
        EXPECT_LE (std::abs (markers[i] * (double) length - hits[i + 1]), 0.002 * 44100.0) << "hit " << i + 1;

    mouse.click (panel->distributeButton);
    ASSERT_EQ (cell (0).sliceCount, 8);

    juce::MidiFile midi;
    panel->buildGroove (midi);
    // Seconds per tick times the sample rate. One bar of 88320 frames gives a tempo for which this
    // comes to 23 frames per tick.
    const double samplesPerTick = 60.0 / (panel->tempo() * 960.0) * 44100.0;
    std::vector<std::pair<int, juce::MidiMessage>> events;
    for (auto* e : *midi.getTrack (0))
        if (e->message.isNoteOnOrOff())
            events.emplace_back (juce::roundToInt (e->message.getTimeStamp() * samplesPerTick), e->message);
    // A note-on and a note-off for each of the 8 slices.
    ASSERT_EQ (events.size(), 16u);

    auto& processor = gui->processor;
    processor.prepareToPlay (44100.0, 512);
    // The extra 8192 frames leave room for the last slice's tail and for lags up to 4096 in the
    // correlation.
    const int total = length + 8192;
    juce::AudioBuffer<float> out (2, total);
    out.clear();
    for (int done = 0; done < total; done += 512)
    {
        const int n = std::min (512, total - done);
        juce::AudioBuffer<float> block (2, n);
        block.clear();
        juce::MidiBuffer notes;
        // Each event goes into the block that contains its frame, at its offset within that block.
        for (const auto& [at, message] : events)
            if (at >= done && at < done + n)
                notes.addEvent (message, at - done);
        processor.processBlock (block, notes);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, done, block, ch, 0, n);
    }

    double best = 0.0;
    const float* original = loop->audio.getReadPointer (0);
    const float* played = out.getReadPointer (0);
    // The best normalised cross-correlation of channel 0 over lags 0 to 4095, stopping as soon as
    // it passes 0.99.
    for (int lag = 0; lag < 4096; ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (int i = 0; i < length; ++i)
        {
            xy += (double) original[i] * played[i + lag];
            xx += (double) original[i] * original[i];
            yy += (double) played[i + lag] * played[i + lag];
        }
        // A lag where either signal is silent would divide by zero, so it is skipped.
        if (xx > 0.0 && yy > 0.0)
            best = std::max (best, xy / std::sqrt (xx * yy));
        if (best > 0.99)
            break;
    }
    EXPECT_GT (best, 0.95);
    std::cout << "[ correlation of the replayed loop: " << best << " ]" << std::endl;
}

TEST_F (SlicerPanelTest, PicturesOfTheCompactAndLargeSlicer)
{
    loadLoop (0, loopWithHits (176400, { 6000, 30000, 55000, 80000, 105000, 130000, 150000 }), {}, 2);
    mouse.click (panel->view, { panel->view.timeToX (0.4f), 80.0f });
    ASSERT_FALSE (panel->getMarkers().empty());
    writePng (panel->createComponentSnapshot (panel->getLocalBounds()), screens().getChildFile ("slicer-compact.png"));

    bool told = false;
    // `told` stays true only if the callback reports the large size.
    panel->onSizeChanged = [&] (bool large) { told = large; };
    mouse.click (panel->sizeToggle);
    EXPECT_TRUE (told);
    EXPECT_TRUE (panel->isLarge());
    EXPECT_EQ (panel->sizeToggle.getButtonText(), juce::String::fromUTF8 ("\xe2\xa4\xa1 Klein"));
    panel->setBounds (10, 10, 928, 664);
    // At the large size the view keeps 10 pixels on each side (928 - 20 = 908) and starts 34
    // pixels down.
    EXPECT_EQ (panel->view.getBounds(), juce::Rectangle<int> (10, 34, 908, 554));
    writePng (panel->createComponentSnapshot (panel->getLocalBounds()), screens().getChildFile ("slicer-large.png"));
}

//==============================================================================
TEST_F (SlicerPanelTest, WithoutAWayToAskTheSpreadReplacesNoCell)
{
    for (int i = 1; i < Kit::numCells; ++i)
        putUserSample (i);
    loadLoop (0, fourSeconds, eighths(), 1);
    mouse.click (panel->distributeButton);
    EXPECT_EQ (cell (0).sliceTarget, -1);
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ (cell (i).name, "Meine Snare") << i;
    ASSERT_EQ (statuses.size(), 1);
    EXPECT_TRUE (statuses[0].startsWith ("Kein Platz"));
}

TEST_F (SlicerInEditor, ASpreadOverTheUsersCellsAsksFirstAndCancelChangesNothing)
{
    struct Case
    {
        const char* what;
        int source;
        std::vector<int> userCells;
        bool spreadBefore;   // four slices spread first, then a fifth marker added in the view
        const char* question;
        const char* spreadStatus;
        const char* picture;
    };
    std::vector<int> fullKit, beforeLast;
    for (int i = 1; i < Kit::numCells; ++i)
        fullKit.push_back (i);
    for (int i = 119; i < 127; ++i)
        beforeLast.push_back (i);
    // Case 1: from cell 127 nothing follows, so 8 slices fall on cells 119–126 (shown as 120–127).
    // Case 2: a full kit with the source in cell 0, so cells 1–8. Case 3: four slices spread first
    // on cells 1–4, then a fifth slice needs cell 5, and the question uses the singular form.
    const Case cases[] = {
        { "a loop in cell 128 with the user's sounds in cells 120 to 127", 127, beforeLast, false,
          "Die Slices kommen auf die Zellen 120–127. 8 davon sind belegt und werden ersetzt, mit Samples, Einstellungen und MIDI-Zuordnungen.",
          "8 Slices auf Zellen 120–127 verteilt", "slicer-replace-question.png" },
        { "a full kit with the loop in cell 1", 0, fullKit, false,
          "Die Slices kommen auf die Zellen 2–9. 8 davon sind belegt und werden ersetzt, mit Samples, Einstellungen und MIDI-Zuordnungen.",
          "8 Slices auf Zellen 2–9 verteilt", nullptr },
        { "one slice more than the loop's own spread, onto a user's cell", 0, { 5 }, true,
          "Die Slices kommen auf die Zellen 2–6. Eine davon ist belegt und wird ersetzt, mit Sample, Einstellungen und MIDI-Zuordnungen.",
          "5 Slices auf Zellen 2–6 verteilt", nullptr },
    };

    for (const auto& c : cases)
    {
        // Each case starts from a new kit with the full grid.
        processor().newKit();
        processor().setGridSize (8, 16);
        pump (10);
        showLoop (c.source, loopWithHits (176400, { 6000, 30000, 55000, 80000 }),
                  c.spreadBefore ? equalDivisions (1, 4) : equalDivisions (1, 8));
        ASSERT_EQ (slicer().getSourceCell(), c.source) << c.what;
        if (c.spreadBefore)
        {
            mouse.click (slicer().distributeButton);
            // The first spread lands on free cells, so no question may open.
            ASSERT_EQ (editor->getConfirmWindow(), nullptr) << c.what << ": free cells need no question";
            ASSERT_EQ (cell (c.source).sliceTarget, c.source + 1) << c.what;
        }
        for (int i : c.userCells)
            putUserSound (i);
        pump (10);
        if (c.spreadBefore)
        {
            auto& view = slicer().view;
            mouse.click (view, { view.timeToX (0.9f), 80.0f }, {}, juce::ModifierKeys::rightButtonModifier);
            ASSERT_EQ (slicer().getMarkers().size(), 4u) << c.what;
        }
        // Snapshot of the whole kit, compared after each refused answer.
        const auto before = processor().getKitCopy();

        const auto keptEverything = [&] (const char* answer)
        {
            const auto now = processor().getKitCopy();
            for (int i = 0; i < Kit::numCells; ++i)
            {
                const auto& a = before.cells[(size_t) i];
                const auto& b = now.cells[(size_t) i];
                EXPECT_EQ (b.name, a.name) << c.what << ", " << answer << ": cell " << i;
                EXPECT_EQ (b.layers.size(), a.layers.size()) << c.what << ", " << answer << ": cell " << i;
                EXPECT_EQ (b.sliceTarget, a.sliceTarget) << c.what << ", " << answer << ": cell " << i;
            }
        };

        // Escape and the cancel button must change nothing. Return comes last and accepts, so the
        // order of this list matters.
        for (const char* answer : { "Escape", "Abbrechen", "Return" })
        {
            mouse.click (slicer().distributeButton);
            auto* alert = question();
            ASSERT_NE (alert, nullptr) << c.what << ": asked before " << answer;
            // The question must open inside the editor, not in a separate window.
            EXPECT_EQ (alert->getParentComponent(), editor.get()) << "the editor's own question window";
            EXPECT_EQ (alert->getName(), "Auf Zellen verteilen");
            EXPECT_EQ (alert->getDescription(), "Auf Zellen verteilen. " + juce::String::fromUTF8 (c.question)) << c.what;
            ASSERT_EQ (alert->getNumButtons(), 2);
            // The picture is taken only while the first question is open.
            if (c.picture != nullptr && juce::String (answer) == "Escape")
            {
                pump (50);
                EXPECT_TRUE (writePng (editor->createComponentSnapshot (editor->getLocalBounds()), screens().getChildFile (c.picture)));
            }

            if (juce::String (answer) == "Abbrechen")
            {
                juce::Button* cancel = nullptr;
                for (auto* child : alert->getChildren())
                    if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == "Abbrechen")
                        cancel = b;
                ASSERT_NE (cancel, nullptr);
                mouse.click (*cancel);
            }
            else
            {
                mouse.key (*editor, juce::KeyPress (juce::String (answer) == "Return" ? juce::KeyPress::returnKey
                                                                                       : juce::KeyPress::escapeKey));
            }
            // Each answer must close the window before the next click.
            EXPECT_TRUE (pumpUntil ([&] { return editor->getConfirmWindow() == nullptr; })) << c.what << ": " << answer;
            if (juce::String (answer) != "Return")
            {
                keptEverything (answer);
                // A refusal must not show the spread's status.
                EXPECT_NE (statusText(), juce::String::fromUTF8 (c.spreadStatus)) << c.what << ": " << answer;
            }
        }

        // After Return the spread happened: the status names it, and the cells carry the slice
        // names.
        EXPECT_EQ (statusText(), juce::String::fromUTF8 (c.spreadStatus)) << c.what;
        const auto spread = cell (c.source);
        ASSERT_GE (spread.sliceTarget, 0) << c.what;
        for (int i = 0; i < spread.sliceCount; ++i)
            EXPECT_EQ (cell (spread.sliceTarget + i).name, "Loop " + juce::String (i + 1).paddedLeft ('0', 2)) << c.what;
    }
}

TEST_F (SlicerInEditor, AMarkerDragStaysWithItsLoopWhenMidiSelectsAnotherCell)
{
    // Default keys: cell i on key 36 + i. Cell 1 holds the loop being cut, cell 40 another one.
    processor().prepareToPlay (44100.0, 512);
    edit ([] (Kit& kit)
    {
        auto& other = kit.cells[40];
        other.layers = { loopLayer (loopWithHits (264600, { 1000 }), "Other.wav", "ffeeddccbbaa99887766554433221100") };
        other.slices = { 0.2f, 0.8f };
        other.sliceBars = 1;
    });
    showLoop (1, loopWithHits (176400, { 22050, 66150, 110250 }), { 0.25f, 0.5f, 0.75f });
    ASSERT_EQ (slicer().getSourceCell(), 1);

    auto& view = slicer().view;
    const float from = view.timeToX (0.5f), to = view.timeToX (0.6f);
    // The gesture is split so a MIDI selection can arrive between the press and the release.
    mouse.press (view, { from, 80.0f });
    mouse.dragTo (view, { (from + to) / 2.0f, 80.0f });
    // Default keys put cell i on 36 + i, so this note selects cell 40.
    selectByMidiNote (*editor, processor(), 36 + 40);
    ASSERT_EQ (editor->getCellMatrix().getCurrentCell(), 40) << "MIDI selected cell 40 in mid-drag";
    mouse.dragTo (view, { to, 80.0f });
    mouse.release();

    ASSERT_EQ (cell (1).slices.size(), 3u);
    // Marker 1, at 0.5, must move to about 0.6 in cell 1's loop.
    EXPECT_NEAR (cell (1).slices[1], 0.6f, 0.002f) << "the dragged loop took the marker";
    EXPECT_EQ (cell (40).slices, (std::vector<float> { 0.2f, 0.8f })) << "the loop selected meanwhile is untouched";
    // Only after mouse-up does the slicer switch to the cell that became current.
    EXPECT_EQ (slicer().getSourceCell(), 40) << "after mouse-up the slicer follows the current cell";
    EXPECT_EQ (slicer().getMarkers(), (std::vector<float> { 0.2f, 0.8f }));
    processor().releaseResources();
}

// The groove gives a note only to a slice that a cell plays. A cut the spread could not follow
// leaves none: "MIDI speichern" opens no dialog, the drag hands nothing out, and the status says
// why and what to do, as an error. Slices whose cell now holds another sound are left out of the
// groove, and the status says how many, as a warning.
TEST_F (SlicerInEditor, AGrooveLeavesOutSlicesWithoutACellAndIsNotWrittenWithoutAny)
{
    struct Case
    {
        const char* what;
        std::vector<int> userCells;   // after the eighths were spread over cells 2 to 9
        bool sixteenths;              // then cut again, in sixteenths that no longer fit
        const char* saved;            // the status after saving as Groove, or nullptr when nothing is saved
        const char* dragged;          // the status after a drag, or nullptr when nothing is dragged
        const char* picture;
    };
    // Case 1: cell 9 is taken, so sixteenths cannot be spread. The eight cells no longer match any
    // slice, no notes remain, and nothing is saved. Cases 2 and 3: one or three of cells 1–8 are
    // taken, and those slices are left out.
    const Case cases[] = {
        { "no slice has a cell", { 9 }, true, nullptr, nullptr, "slicer-groove-without-cells.png" },
        { "one slice's cell holds another sound", { 4 }, false,
          "Gespeichert: Groove.mid  ·  1 Slice ohne Zelle ausgelassen", "1 Slice ohne Zelle ausgelassen", nullptr },
        { "three slices' cells hold other sounds", { 2, 4, 6 }, false,
          "Gespeichert: Groove.mid  ·  3 Slices ohne Zelle ausgelassen", "3 Slices ohne Zelle ausgelassen", nullptr },
    };
    const auto noGroove = juce::String::fromUTF8 ("Keine Slice auf Zellen: erst verteilen");
    const auto keysIn = [] (const juce::File& file)
    {
        juce::FileInputStream in (file);
        juce::MidiFile midi;
        std::vector<int> keys;
        if (in.openedOk() && midi.readFrom (in) && midi.getNumTracks() == 1)
            for (auto* e : *midi.getTrack (0))
                if (e->message.isNoteOn())
                    keys.push_back (e->message.getNoteNumber());
        return keys;
    };

    // The error must fit the status line whole.
    ASSERT_TRUE (editor->getStatusLabel().fits (noGroove)) << "the error and what to do read whole in the status line";
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor().newKit();
        processor().setGridSize (8, 16);
        pump (10);
        showLoop (0, loopWithHits (176400, { 6000, 30000, 55000, 80000 }), equalDivisions (1, 8));
        mouse.click (slicer().distributeButton);
        // The eighths go to the free cells 1–8.
        ASSERT_EQ (cell (0).sliceTarget, 1);
        for (int i : c.userCells)
            putUserSound (i);
        pump (10);
        if (c.sixteenths)
        {
            slicer().cutCombo.setSelectedId (16, juce::sendNotificationSync);
            ASSERT_EQ (slicer().getMarkers().size(), 15u);
            // Cell 9 blocks the 16-cell range, so the spread keeps its 8 cells.
            ASSERT_EQ (cell (0).sliceCount, 8) << "cell 10 leaves no room for the sixteenths";
        }
        // The keys of the spread cells (default keys: cell i on 36 + i) that still play their slice.
        std::vector<int> playing;
        // The expected keys are cells 1–8 without the taken ones, on key 36 + i, in slice order.
        if (! c.sixteenths)
            for (int i = 1; i <= 8; ++i)
                if (std::find (c.userCells.begin(), c.userCells.end(), i) == c.userCells.end())
                    playing.push_back (36 + i);

        morvtest::TempFolder temp;
        const auto groove = temp.folder.getChildFile ("Groove.mid");
        bool asked = false;
        slicer().chooseFile = [&] (const juce::String&, const juce::File&, bool, std::function<void (const juce::File&)> done)
        {
            asked = true;
            done (groove);
        };
        // The status is cleared first, so the text checked comes only from this action.
        editor->showStatus ({}, false);
        mouse.click (slicer().saveMidiButton);
        pump (10);
        EXPECT_EQ (asked, c.saved != nullptr) << "a dialog only for a groove with notes";
        EXPECT_EQ (groove.existsAsFile(), c.saved != nullptr);
        EXPECT_EQ (statusText(), c.saved != nullptr ? juce::String::fromUTF8 (c.saved) : noGroove);
        // Errors and warnings share the same colour.
        EXPECT_EQ (statusColour(), juce::Colour (Palette::orange)) << "an error or a warning";
        if (c.saved != nullptr)
        {
            EXPECT_EQ (keysIn (groove), playing);
        }
        if (c.picture != nullptr)
        {
            EXPECT_TRUE (writePng (editor->createComponentSnapshot (editor->getLocalBounds()), screens().getChildFile (c.picture)));
        }

        // The drag's temporary file is named after the loop and its tempo: 4 s in one bar is 60
        // BPM.
        const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getChildFile ("Morvelintaque").getChildFile ("Loop 60 BPM.mid");
        // Removed beforehand, so its absence after the drag shows that nothing was written.
        temporary.deleteFile();
        juce::Array<juce::File> dragged;
        slicer().midiDragArea.startExternalDrag = [&] (const juce::File& f) { dragged.add (f); };
        editor->showStatus ({}, false);
        const auto centre = slicer().midiDragArea.getLocalBounds().getCentre().toFloat();
        mouse.drag (slicer().midiDragArea, centre, centre + juce::Point<float> (40.0f, 0.0f));
        EXPECT_EQ (statusText(), c.dragged != nullptr ? juce::String::fromUTF8 (c.dragged) : noGroove);
        EXPECT_EQ (statusColour(), juce::Colour (Palette::orange));
        if (c.dragged == nullptr)
        {
            EXPECT_TRUE (dragged.isEmpty());
            EXPECT_FALSE (temporary.exists()) << "no file without a note";
        }
        else
        {
            ASSERT_EQ (dragged.size(), 1);
            EXPECT_EQ (dragged[0], temporary);
            // The dragged groove holds the same keys as the saved one.
            EXPECT_EQ (keysIn (dragged[0]), playing);
        }
        temporary.deleteFile();
    }
}
