/*
 * Exercises a WaveEditor in a real window at the 592 by 168 size it has inside the full editor,
 * mostly through simulated mouse input. Results are read back from both the processor and the
 * editor's accessors. The fixture sends the wave editor's setCellParam callback to the processor
 * for the fixture's selection, the way the editor's own callback is described, and logs every
 * note-on and note-off of the processor's keyboard state so tests can check what a press plays.
 * show and showSample set the shown cell and the selection together and then refresh. setParams
 * writes one cell's parameters directly and refreshes. In the whole view the waveform spans x 8 to
 * 584, so a fraction f of the sample sits at 8 + f * 576. Two tests build the complete editor to
 * follow edits across the cell grid and MIDI selection.
 */
#include "gui/EditorFixture.h"
#include "gui/GuiDriver.h"
#include "gui/GuiProcessor.h"

#include "editor/MorvelintaqueEditor.h"
#include "panels/CellMatrix.h"
#include "panels/WaveEditor.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"
#include "support/WavFiles.h"

#include <cmath>

// The wave editor through a real window: what it names and labels, the markers and envelope
// handles under the mouse with their limits, zoom, the synth rendering, the browser preview,
// the note a click plays, drops and the edits that reach the selected cells. Default kit:
// cell i sits on key 36 + i.

using namespace morvgui;
using namespace quib;

namespace
{
using Mods = juce::ModifierKeys;

// Decodes the literal as UTF-8. Expected texts hold non-ASCII characters that a plain char*
// conversion would not keep.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// A decaying two-tone sample of `seconds` at `rate`, with its display bins.
std::shared_ptr<SampleData> makeTone (double seconds, double rate, int channels, const juce::String& path)
{
    auto s = std::make_shared<SampleData>();
    // Rounds to whole frames. For example, 1.0 s at 44100 gives 44100 frames, and 0.001 s gives
    // 44.
    const int n = (int) std::llround (seconds * rate);
    s->audio.setSize (channels, n);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            // The envelope exp(-3t/seconds) falls to e^-3, about 0.05, at the end whatever the
            // length. The first term makes three cycles every 50 ms. The second term's phase
            // shifts by the channel number, so stereo channels differ.
            s->audio.setSample (ch, i, (float) (std::exp (-3.0 * t / seconds) * (0.7 * std::sin (2 * juce::MathConstants<double>::pi * 3.0 * i / (0.05 * rate))
                                                                                     + 0.25 * std::sin (t * 1900.0 + ch))));
        }
    s->sampleRate = rate;
    s->path = path;
    s->peaks.assign ((size_t) SampleData::numPeakBins, {});
    for (int j = 0; j < SampleData::numPeakBins; ++j)
    {
        // Splits the n frames evenly over the bins, using 64-bit products so n * j cannot overflow
        // int.
        const int k0 = (int) ((juce::int64) n * j / SampleData::numPeakBins);
        // Each bin spans at least one frame, but never reaches past n. When n is smaller than the
        // bin count, a bin whose start is already n stays empty.
        const int k1 = juce::jmin (n, juce::jmax (k0 + 1, (int) ((juce::int64) n * (j + 1) / SampleData::numPeakBins)));
        // One min/max pair covers all channels together.
        for (int ch = 0; ch < channels; ++ch)
            for (int k = k0; k < k1; ++k)
            {
                s->peaks[(size_t) j].min = juce::jmin (s->peaks[(size_t) j].min, s->audio.getSample (ch, k));
                s->peaks[(size_t) j].max = juce::jmax (s->peaks[(size_t) j].max, s->audio.getSample (ch, k));
            }
    }
    return s;
}

// Records note events in order. A note-off always logs velocity 0, so tests compare note numbers
// only.
struct KeyLog : juce::MidiKeyboardState::Listener
{
    struct Event { bool on; int note; float velocity; };
    void handleNoteOn (juce::MidiKeyboardState*, int, int note, float velocity) override { events.push_back ({ true, note, velocity }); }
    void handleNoteOff (juce::MidiKeyboardState*, int, int note, float) override { events.push_back ({ false, note, 0.0f }); }
    std::vector<Event> events;
};

// Depth-first search that returns the root itself if it matches, otherwise the first match in
// child order.
template <typename Type>
Type* findIn (juce::Component& root)
{
    if (auto* found = dynamic_cast<Type*> (&root))
        return found;
    for (auto* child : root.getChildren())
        if (auto* found = findIn<Type> (*child))
            return found;
    return nullptr;
}

// The wave editor at its size in the editor, on a fresh processor; its edits go to the
// processor for `selection` as the editor's callback does.
class WaveEditorTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // With the timer stopped, the play-position update runs only when a test calls
        // timerCallback itself.
        wave.stopTimer();
        // Routes the editor's parameter edits to every cell in the fixture's selection, with the
        // shown cell passed along. This is how an edit reaches several cells.
        wave.setCellParam = [this] (int param, float value)
        {
            p().setCellParam (selection, param, value, wave.cellIndex, false);
        };
        // keys is destroyed before gui, so TearDown must remove it first. Otherwise the
        // processor's keyboard state would hold a dangling listener.
        p().getKeyboardState().addListener (&keys);
        window->setSize (640, 220);
        window->place (wave, { 20, 20, 592, 168 });
        pump (10);
    }

    void TearDown() override
    {
        p().getKeyboardState().removeListener (&keys);
        GuiTest::TearDown();
    }

    MorvelintaqueProcessor& p() { return gui->processor; }

    // Gives `cell` the sample as its one layer and shows that cell.
    void showSample (int cell, std::shared_ptr<SampleData> sample)
    {
        ProcessorTestAccess::editKit (p(), [&] (Kit& kit)
        {
            Layer layer;
            layer.path = sample->path;
            layer.file = juce::File (sample->path).getFileName();
            layer.sample = sample;
            kit.cells[(size_t) cell].layers = { layer };
        });
        show (cell);
    }

    // The order matters: refresh comes last, so it reads the new cell index.
    void show (int cell)
    {
        wave.cellIndex = cell;
        selection = { cell };
        wave.refresh();
    }

    // Writes straight to the shown cell, bypassing the selection, and refreshes once after all the
    // values are in.
    void setParams (std::initializer_list<std::pair<int, float>> values)
    {
        for (auto [param, value] : values)
            p().setOneCellParam (wave.cellIndex, param, value);
        wave.refresh();
    }

    // Reads the processor's value, not the editor's own copy of the cell.
    float param (int which) { return p().getCellParam (wave.cellIndex, which); }

    juce::StringArray labelTexts() const
    {
        juce::StringArray texts;
        for (const auto& label : wave.timeLabels())
            texts.add (label.text);
        return texts;
    }

    // Wheel with modifier keys held, through the peer.
    void wheel (juce::Point<float> pos, float deltaY, Mods held)
    {
        mouse.move (wave, pos, held);
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        wave.getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                                          window->getLocalPoint (&wave, pos), juce::Time::currentTimeMillis() + 5000, details);
        // Clears the global modifier state, so a held Shift or Ctrl cannot leak into later
        // simulated input.
        juce::ModifierKeys::currentModifiers = {};
    }

    // Checks channel 1 only, across all 128 notes.
    bool anyNoteOn()
    {
        for (int n = 0; n < 128; ++n)
            if (p().getKeyboardState().isNoteOn (1, n))
                return true;
        return false;
    }

    juce::Image snapshot() { return wave.createComponentSnapshot (wave.getLocalBounds(), true, 1.0f); }

    std::unique_ptr<GuiProcessor> gui = std::make_unique<GuiProcessor>();
    WaveEditor wave { gui->processor };
    std::vector<int> selection { 0 };
    KeyLog keys;
    // y 130 lies below the marker grab height and away from any handle, so a press here hits no
    // part.
    const juce::Point<float> emptySpot { 300.0f, 130.0f };   // on the waveform, away from every part
};
}

TEST_F (WaveEditorTest, TitleAndInfoLineNameTheFileLengthRateChannelsAndLayers)
{
    showSample (0, makeTone (1.0, 44100.0, 2, "/home/someone/Samples/Kicks/x.wav"));
    // Only the file name is shown. The folders in the path never appear in the title.
    EXPECT_EQ (wave.titleText(), "x.wav") << "the file's own name, not its folder";
    const auto info = wave.infoText();
    // The info line uses decimal commas, and its parts are joined by a separator with two spaces
    // on each side.
    for (auto* part : { "1,00 s", "44,1 kHz", "Stereo", "Layer 1/1" })
        EXPECT_TRUE (info.contains (utf8 (part))) << part << " in " << info;
    EXPECT_EQ (info, utf8 ("1,00 s  \xc2\xb7  44,1 kHz  \xc2\xb7  Stereo  \xc2\xb7  Layer 1/1"));

    showSample (1, makeTone (0.5, 48000.0, 1, "/tmp/m.aif"));
    EXPECT_EQ (wave.infoText(), utf8 ("0,50 s  \xc2\xb7  48,0 kHz  \xc2\xb7  Mono  \xc2\xb7  Layer 1/1"));

    // The layer is only a path marked missing, with no sample. The title names the file plus a
    // missing mark, and the info line stays empty.
    ProcessorTestAccess::editKit (p(), [] (Kit& kit)
    {
        Layer gone;
        gone.path = "/elsewhere/lost snare.wav";
        gone.file = "lost snare.wav";
        gone.missing = true;
        kit.cells[2].layers = { gone };
    });
    show (2);
    EXPECT_EQ (wave.titleText(), utf8 ("lost snare.wav \xe2\x80\x93 fehlt"));
    EXPECT_EQ (wave.infoText(), juce::String());
    show (3);
    EXPECT_EQ (wave.titleText(), "Kein Sample");
}

TEST_F (WaveEditorTest, WholeViewLabelsTheTimeGridUpToTheZoomButtons)
{
    struct Case { double seconds; std::vector<const char*> labels; };
    // Each length gets a grid step of a fifth of the sample, and labels switch from ms to seconds
    // at 1 s. Only four labels fit: the fifth, at 0.8 of the sample, would sit at 8 + 0.8 * 576 =
    // 468.8, past the auto-zoom button at x 458.
    const Case cases[] = {
        { 1.0, { "0 ms", "200 ms", "400 ms", "600 ms" } },
        { 2.5, { "0 ms", "500 ms", "1,0 s", "1,5 s" } },
        { 10.0, { "0 ms", "2 s", "4 s", "6 s" } },
    };
    // Each case uses a fresh cell, so the view starts whole every time.
    int cell = 0;
    for (const auto& c : cases)
    {
        showSample (cell++, makeTone (c.seconds, 44100.0, 1, "/tmp/t.wav"));
        juce::StringArray expected;
        for (auto* l : c.labels)
            expected.add (l);
        EXPECT_EQ (labelTexts(), expected) << c.seconds << " s";
    }
    EXPECT_EQ (wave.getAutoZoomButton().getBounds(), juce::Rectangle<int> (458, 150, 76, 17));
    EXPECT_EQ (wave.getWholeButton().getBounds(), juce::Rectangle<int> (538, 150, 46, 17));
    // The six fields are 91 wide on a 97-pixel pitch: 8, then 8 + 4 * 97 = 396 and 8 + 5 * 97 =
    // 493.
    EXPECT_EQ (wave.field (0).getBounds(), juce::Rectangle<int> (8, 24, 91, 21));
    EXPECT_EQ (wave.field (4).getBounds(), juce::Rectangle<int> (396, 24, 91, 21));
    EXPECT_EQ (wave.field (5).getBounds(), juce::Rectangle<int> (493, 24, 91, 21));
}

TEST_F (WaveEditorTest, MarkersKeepTheirOrderAndStayInsideTheSample)
{
    showSample (0, makeTone (1.0, 44100.0, 2, "/tmp/a.wav"));
    struct Case { float start, end; int part; float toX; int param; float expected; const char* what; };
    const Case cases[] = {
        { 0.2f, 0.6f, WaveEditor::startMarker, 500.0f, P::start, 0.599f, "start stops before the end" },
        { 0.2f, 0.6f, WaveEditor::endMarker, 30.0f, P::end, 0.201f, "end stops after the start" },
        { 0.2f, 0.6f, WaveEditor::startMarker, -40.0f, P::start, 0.0f, "start stops at the sample's beginning" },
        { 0.2f, 0.6f, WaveEditor::endMarker, 700.0f, P::end, 1.0f, "end stops at the sample's end" },
        { 0.2f, 0.6f, WaveEditor::startMarker, 8.0f + 0.4f * 576.0f, P::start, 0.4f, "start follows the mouse" },
    };
    for (const auto& c : cases)
    {
        // Start, end and one-shot mode are reset on every case, so the cases do not depend on one
        // another.
        setParams ({ { P::start, c.start }, { P::end, c.end }, { P::envMode, 0.0f } });
        // The press is at y 120, below the envelope handles, so the marker line itself is grabbed.
        // The ASSERT makes sure of that before the drag.
        const auto from = juce::Point<float> (wave.partPosition (c.part).x, 120.0f);
        ASSERT_EQ (wave.partAt (from), c.part) << c.what;
        mouse.drag (wave, from, { c.toX, 120.0f });
        EXPECT_NEAR (param (c.param), c.expected, 1.0e-4f) << c.what;
        // The editor's own cell copy must already hold the new value, without a refresh.
        EXPECT_NEAR (wave.getCell().params[c.param], c.expected, 1.0e-4f) << "the picture follows at once: " << c.what;
    }
    // The value labels use a decimal point and ms, unlike the info line.
    EXPECT_EQ (wave.valueLabelText (WaveEditor::startMarker), "Start 400.0 ms");
    EXPECT_EQ (wave.valueLabelText (WaveEditor::endMarker), "Ende 600.0 ms");
    EXPECT_TRUE (keys.events.empty()) << "grabbing a marker plays nothing";
}

TEST_F (WaveEditorTest, EnvelopeHandlesFollowTheMouseWithinTheirLimits)
{
    showSample (0, makeTone (1.0, 44100.0, 2, "/tmp/a.wav"));
    // On a 1 s sample in the whole view, 576 pixels cover 1000 ms, which is 0.576 pixels per
    // millisecond.
    const float msToPx = 576.0f / 1000.0f;
    struct Case { int part; float dx, y; int param; float expected; const char* what; };
    const Case cases[] = {
        { WaveEditor::attackHandle, -200.0f, 60.0f, P::attack, 0.0f, "attack never below 0" },
        { WaveEditor::attackHandle, 50.0f * msToPx, 60.0f, P::attack, 150.0f, "attack follows the mouse" },
        { WaveEditor::holdHandle, -300.0f, 60.0f, P::hold, 0.0f, "hold never below 0" },
        { WaveEditor::decayHandle, -300.0f, 0.0f, P::decay, 1.0f, "decay never below 1 ms" },
        { WaveEditor::decayHandle, 0.0f, 0.0f, P::sustain, 1.0f, "sustain at most 1" },
        { WaveEditor::decayHandle, 0.0f, 160.0f, P::sustain, 0.0f, "sustain at least 0" },
        { WaveEditor::releaseHandle, -300.0f, 141.0f, P::release, 1.0f, "release never below 1 ms" },
    };
    for (const auto& c : cases)
    {
        // Every case starts from the same envelope: attack 100, hold 50, decay 200, sustain 0.5
        // and release 100, over the whole sample.
        setParams ({ { P::start, 0.0f }, { P::end, 1.0f }, { P::envMode, 1.0f }, { P::attack, 100.0f },
                     { P::hold, 50.0f }, { P::decay, 200.0f }, { P::sustain, 0.5f }, { P::release, 100.0f } });
        const auto from = wave.partPosition (c.part);
        ASSERT_EQ (wave.partAt (from), c.part) << c.what;
        mouse.drag (wave, from, { from.x + c.dx, c.y });
        EXPECT_NEAR (param (c.param), c.expected, 0.5f) << c.what;
    }

    // Reversed: the envelope starts at the later marker and runs left, so right is shorter.
    setParams ({ { P::start, 0.2f }, { P::end, 0.8f }, { P::reverse, 1.0f }, { P::attack, 100.0f }, { P::hold, 30.0f } });
    const auto attack = wave.partPosition (WaveEditor::attackHandle);
    // Reversed, the attack runs left from the end marker at 0.8. 100 ms is 0.1 of the sample, so
    // the handle sits at 8 + 0.7 * 576 = 411.2.
    EXPECT_NEAR (attack.x, 8.0f + (0.8f - 0.1f) * 576.0f, 0.01f);
    mouse.drag (wave, attack, attack.translated (40.0f * msToPx, 0.0f));
    // Moving the handle 40 ms to the right shortens the attack from 100 to 60 ms.
    EXPECT_NEAR (param (P::attack), 60.0f, 0.5f);
}

TEST_F (WaveEditorTest, HandlesArePreferredReleaseFirstAndWinOverMarkers)
{
    // 1024 ms: every handle lands on an exact pixel position, so equal distances are equal.
    showSample (0, makeTone (1.024, 1000.0, 2, "/tmp/a.wav"));
    // attack and hold both 0: both handles sit on the start marker's line at y 60.
    setParams ({ { P::start, 0.25f }, { P::end, 0.3f }, { P::envMode, 1.0f }, { P::attack, 0.0f }, { P::hold, 0.0f },
                 { P::decay, 1.0f }, { P::sustain, 0.0f }, { P::release, 1.0f } });
    // 1024 frames at 1000 Hz give 576 / 1024 = 0.5625 pixels per millisecond. This factor is exact
    // in binary floating point, so the positions compared below are exact.
    const auto hold = wave.partPosition (WaveEditor::holdHandle);
    EXPECT_EQ (hold, wave.partPosition (WaveEditor::attackHandle));
    // When the hold and attack handles overlap, the hold handle is chosen.
    EXPECT_EQ (wave.partAt (hold), WaveEditor::holdHandle) << "hold before attack";
    // 3 pixels below the handles still picks the hold handle over the start marker's line. At y
    // 100, with no handle near, the marker is picked.
    EXPECT_EQ (wave.partAt ({ hold.x, 63.0f }), WaveEditor::holdHandle) << "a handle wins over the start marker";
    EXPECT_EQ (wave.partAt ({ hold.x, 100.0f }), WaveEditor::startMarker) << "the marker where no handle is near";

    // Decay and release handles on the bottom line, 21 ms apart: the midpoint is as near to both.
    const auto decay = wave.partPosition (WaveEditor::decayHandle);
    const auto release = wave.partPosition (WaveEditor::releaseHandle);
    ASSERT_EQ (decay.y, release.y);
    const juce::Point<float> middle ((decay.x + release.x) / 2.0f, decay.y);
    // The tie-break below is meaningful only if both distances are exactly equal, so the test
    // stops when they are not.
    ASSERT_EQ (middle.getDistanceFrom (decay), middle.getDistanceFrom (release));
    EXPECT_EQ (wave.partAt (middle), WaveEditor::releaseHandle) << "release before decay";
    EXPECT_EQ (wave.partAt (middle.translated (-1.0f, 0.0f)), WaveEditor::decayHandle) << "the nearer one otherwise";

    // One-shot mode: no release handle to grab; the release field dims.
    EXPECT_EQ (wave.field (4).getAlpha(), 1.0f);
    setParams ({ { P::envMode, 0.0f } });
    // In one-shot mode the release handle's old position grabs nothing, and the midpoint now goes
    // to the decay handle.
    EXPECT_EQ (wave.partAt (release), WaveEditor::none);
    EXPECT_EQ (wave.partAt (middle), WaveEditor::decayHandle);
    EXPECT_NEAR (wave.field (4).getAlpha(), 0.45f, 0.5f / 255.0f);
}

TEST_F (WaveEditorTest, DoubleClickOnTheDecayHandleRestoresDecayAndSustain)
{
    showSample (0, makeTone (1.0, 44100.0, 2, "/tmp/a.wav"));
    setParams ({ { P::decay, 500.0f }, { P::sustain, 0.3f }, { P::attack, 40.0f } });
    // A double-click resets decay and sustain to their spec defaults without playing a note.
    mouse.doubleClick (wave, wave.partPosition (WaveEditor::decayHandle));
    EXPECT_EQ (param (P::decay), cellSpec (P::decay).def);
    EXPECT_EQ (param (P::sustain), cellSpec (P::sustain).def);
    EXPECT_EQ (param (P::attack), 40.0f) << "the other handles keep their values";
    EXPECT_TRUE (keys.events.empty());
}

TEST_F (WaveEditorTest, ZoomStopsAtTwoMillisecondsOrATenThousandthAndAtTheWhole)
{
    struct Case { double seconds; float minSpan; };
    // Twelve shift-wheel steps reach the smallest span each length allows. A 1 ms sample is
    // shorter than the 2 ms floor, so its view cannot narrow at all and stays whole.
    const Case cases[] = { { 1.0, 0.002f }, { 10.0, 0.0002f }, { 20.0, 0.0002f }, { 0.001, 1.0f } };
    int cell = 0;
    for (const auto& c : cases)
    {
        showSample (cell++, makeTone (c.seconds, 44100.0, 1, "/tmp/z.wav"));
        for (int i = 0; i < 12; ++i)
            wheel (emptySpot, 1.0f, Mods::shiftModifier);
        EXPECT_NEAR (wave.getViewEnd() - wave.getViewStart(), c.minSpan, c.minSpan * 1.0e-3f) << c.seconds << " s";
        EXPECT_GE (wave.getViewStart(), 0.0f);
        EXPECT_LE (wave.getViewEnd(), 1.0f + 1.0e-6f);
        // Ctrl with a downward wheel zooms back out. The view must land exactly on 0 to 1, not
        // merely close to it.
        for (int i = 0; i < 12; ++i)
            wheel (emptySpot, -1.0f, Mods::ctrlModifier);
        EXPECT_EQ (wave.getViewStart(), 0.0f);
        EXPECT_EQ (wave.getViewEnd(), 1.0f);
    }
}

TEST_F (WaveEditorTest, AutoZoomFollowsTheRegionUntilWheelOrWhole)
{
    showSample (0, makeTone (1.0, 44100.0, 2, "/tmp/a.wav"));
    setParams ({ { P::start, 0.3f }, { P::end, 0.5f } });
    mouse.click (wave.getAutoZoomButton());
    EXPECT_TRUE (wave.isAutoZoom());
    // The fit adds a 6 % margin on each side of the region: the span 0.3 to 0.5 is 0.2, and a
    // margin of 0.012 gives 0.288 to 0.512.
    EXPECT_NEAR (wave.getViewStart(), 0.288f, 1.0e-5f);
    EXPECT_NEAR (wave.getViewEnd(), 0.512f, 1.0e-5f);

    setParams ({ { P::end, 0.7f } });
    // With the end at 0.7 the span is 0.4 and the margin 0.024, giving 0.276 to 0.724.
    EXPECT_NEAR (wave.getViewEnd(), 0.724f, 1.0e-5f) << "a refresh re-fits";

    // A plain wheel scrolls the view left of the fitted start and switches auto-zoom off.
    wheel (emptySpot, 0.5f, {});   // scrolls and ends Auto-Zoom
    EXPECT_FALSE (wave.isAutoZoom());
    EXPECT_FALSE (wave.getAutoZoomButton().getToggleState());
    EXPECT_LT (wave.getViewStart(), 0.276f);

    // Turning auto-zoom back on and then pressing Whole must leave it off again, with the whole
    // sample in view.
    mouse.click (wave.getAutoZoomButton());
    mouse.click (wave.getWholeButton());
    EXPECT_FALSE (wave.isAutoZoom());
    EXPECT_FALSE (wave.getAutoZoomButton().getToggleState());
    EXPECT_EQ (wave.getViewStart(), 0.0f);
    EXPECT_EQ (wave.getViewEnd(), 1.0f);

    // The view survives a refresh of the same sample and resets for another cell.
    wheel (emptySpot, 1.0f, Mods::shiftModifier);
    const float span = wave.getViewEnd() - wave.getViewStart();
    ASSERT_LT (span, 1.0f);
    wave.refresh();
    EXPECT_EQ (wave.getViewEnd() - wave.getViewStart(), span);
    show (1);
    // Showing another cell and coming back resets the zoom, while a plain refresh of the same cell
    // keeps it.
    show (0);
    EXPECT_EQ (wave.getViewEnd() - wave.getViewStart(), 1.0f);
}

TEST_F (WaveEditorTest, SynthCellShowsItsRenderedVoiceCachedWhileTheSettingsAreEqual)
{
    // Cell 4 gets a drum preset and has no sample, so the editor renders the synth voice as a
    // stereo 44.1 kHz sample with full display bins.
    p().applyDrumPreset ({ 4 }, 0, 0);
    show (4);
    EXPECT_EQ (wave.titleText(), "Synth: Bassdrum");
    ASSERT_NE (wave.getShownSample(), nullptr);
    EXPECT_TRUE (wave.infoText().endsWith ("Synth"));
    const auto first = wave.getShownSample();
    EXPECT_EQ (first->sampleRate, 44100.0);
    EXPECT_EQ (first->audio.getNumChannels(), 2);
    EXPECT_EQ ((int) first->peaks.size(), SampleData::numPeakBins);
    wave.refresh();
    EXPECT_EQ (wave.getShownSample(), first) << "equal settings reuse the rendering";
    // Another cell with equal settings gets the very same rendering object, so the cache depends
    // on the settings, not on the cell.
    p().applyDrumPreset ({ 5 }, 0, 0);
    show (5);
    EXPECT_EQ (wave.getShownSample(), first) << "also in another cell";

    struct Case { std::vector<std::pair<int, float>> synth; int samples; const char* seconds; };
    // A long decay caps the rendering at maxSynthSamples, shown as 3,00 s. A voice that is silent
    // at once keeps only 64 frames.
    const Case cases[] = {
        { { { 21, 5.0f }, { 4, 1.0f } }, WaveEditor::maxSynthSamples, "3,00 s" },        // never silent within 3 s
        { { { 4, 0.0f }, { 11, 0.0f }, { 14, 0.0f } }, 64, "0,00 s" },                    // silent at once
    };
    for (const auto& c : cases)
    {
        for (auto [id, value] : c.synth)
            p().setCellSynthParam ({ 4 }, id, value);
        show (4);
        ASSERT_NE (wave.getShownSample(), nullptr);
        EXPECT_NE (wave.getShownSample(), first);
        EXPECT_EQ (wave.getShownSample()->audio.getNumSamples(), c.samples);
        EXPECT_TRUE (wave.infoText().startsWith (utf8 (c.seconds))) << wave.infoText();
    }
    // Bins come from the left channel alone: a voice panned hard right leaves them flat.
    p().setCellSynthParam ({ 4 }, 4, 1.0f);
    p().setCellSynthParam ({ 4 }, 21, 0.3f);
    p().setCellSynthParam ({ 4 }, 25, 1.0f);
    show (4);
    const auto panned = wave.getShownSample();
    ASSERT_NE (panned, nullptr);
    const float leftPeak = panned->audio.getMagnitude (0, 0, panned->audio.getNumSamples());
    ASSERT_GT (panned->audio.getMagnitude (1, 0, panned->audio.getNumSamples()), 2.0f * leftPeak + 0.01f);
    float binPeak = 0.0f;
    for (const auto& bin : panned->peaks)
        binPeak = juce::jmax (binPeak, bin.max, -bin.min);
    EXPECT_NEAR (binPeak, leftPeak, 1.0e-6f);
}

TEST_F (WaveEditorTest, BrowserPreviewIntoAnEmptyCellShowsTheFileInAnOrangeFrameWithoutFields)
{
    show (6);
    // An empty cell shows no Whole button.
    EXPECT_FALSE (wave.getWholeButton().isVisible());
    // The preview goes into cell 6 only. The title, the orange frame and the hidden fields hold
    // just while cell 6 is shown.
    ProcessorTestAccess::setPreview (p(), 6, makeTone (0.8, 48000.0, 2, "/home/someone/Loops/break 120.wav"), std::nullopt);
    wave.refresh();
    EXPECT_TRUE (wave.isPreviewing());
    EXPECT_EQ (wave.titleText(), utf8 ("Vorhören: break 120.wav"));
    EXPECT_TRUE (wave.titleIsOrange());
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE (wave.field (i).isVisible()) << "field " << i;
    EXPECT_TRUE (wave.getWholeButton().isVisible());
    EXPECT_TRUE (wave.getAutoZoomButton().isVisible());
    const auto image = snapshot();
    // x 296 is the middle of the 592-pixel top edge, where the frame colour is sampled.
    EXPECT_EQ (image.getPixelAt (296, 0), juce::Colour (Palette::orange)) << "the frame";

    show (7);
    EXPECT_FALSE (wave.isPreviewing()) << "only in the previewed cell";
    EXPECT_EQ (snapshot().getPixelAt (296, 0), juce::Colour (Palette::outline));
}

TEST_F (WaveEditorTest, PressOnTheWaveformPlaysTheLowKeyAndReleasesThePressedKey)
{
    showSample (0, makeTone (1.0, 44100.0, 2, "/tmp/a.wav"));
    showSample (5, makeTone (1.0, 44100.0, 2, "/tmp/b.wav"));
    struct Case { const char* what; std::function<void()> whileHeld; };
    // Each case changes something while the button is held: nothing, the shown cell, or the cell's
    // key. Release must still stop key 36, the key that was pressed, and leave no note on.
    const Case cases[] = {
        { "nothing changes", [] {} },
        { "the shown cell changes (MIDI select)", [this] { show (5); } },
        { "the cell's key changes", [this] { p().setKeyRange (0, 50, 50); wave.refresh(); } },
    };
    for (const auto& c : cases)
    {
        // Restores cell 0's key to 36 each round, since the third case moves it to 50.
        p().setKeyRange (0, 36, 36);
        show (0);
        keys.events.clear();
        mouse.press (wave, emptySpot);
        ASSERT_EQ (keys.events.size(), 1u) << c.what;
        EXPECT_TRUE (keys.events[0].on);
        EXPECT_EQ (keys.events[0].note, 36);
        // A press on the waveform plays at velocity 0.85.
        EXPECT_NEAR (keys.events[0].velocity, 0.85f, 0.005f);
        c.whileHeld();
        mouse.release();
        EXPECT_FALSE (anyNoteOn()) << "no note left on: " << c.what;
        ASSERT_EQ (keys.events.size(), 2u) << c.what;
        EXPECT_EQ (keys.events[1].note, 36) << c.what;
    }

    // A key range of -1 gives the cell no key, so a click sends no note at all.
    p().setKeyRange (0, -1, -1);
    show (0);
    keys.events.clear();
    mouse.click (wave, emptySpot);
    EXPECT_TRUE (keys.events.empty()) << "a cell without a key plays nothing";
}

TEST_F (WaveEditorTest, PlayCursorFollowsTheEnginesPlayhead)
{
    p().prepareToPlay (44100.0, 512);
    showSample (0, makeTone (1.0, 44100.0, 2, "/tmp/a.wav"));
    // Calling through the juce::Timer base reaches the override whatever its access in WaveEditor.
    // This replaces the timer stopped in SetUp.
    juce::Timer& ticks = wave;
    ticks.timerCallback();
    EXPECT_EQ (wave.getPlayPosition(), -1.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Key 36 is cell 0's default key. The MIDI buffer is cleared after the first block, so the
    // note starts only once.
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, 1.0f), 0);
    for (int i = 0; i < 20; ++i)
    {
        buffer.clear();
        p().processBlock (buffer, midi);
        midi.clear();
    }
    ticks.timerCallback();
    // 20 blocks of 512 frames at 44100 Hz is about 0.232 s. On this 1 s sample, that is also the
    // expected fraction of the sample.
    EXPECT_NEAR (wave.getPlayPosition(), 20.0f * 512.0f / 44100.0f, 0.02f);
}

TEST_F (WaveEditorTest, DropsAcceptAudioFoldersPresetsAndBrowserItemsAndLoadIntoTheCell)
{
    morvtest::TempFolder temp;
    const auto a = temp.folder.getChildFile ("a.wav"), b = temp.folder.getChildFile ("b.wav");
    ASSERT_TRUE (morvtest::writeWav (a, 0.5f));
    ASSERT_TRUE (morvtest::writeWav (b, 0.25f));
    temp.folder.getChildFile ("notes.txt").replaceWithText ("x");

    struct Case { juce::StringArray paths; bool interested; };
    // A wav file and a folder are accepted. A preset name is accepted even though no such file
    // exists. A text file and a wav path that does not exist are refused.
    const Case cases[] = {
        { { a.getFullPathName() }, true },
        { { temp.folder.getFullPathName() }, true },
        { { temp.folder.getChildFile ("none.quibzelle").getFullPathName() }, true },
        { { temp.folder.getChildFile ("notes.txt").getFullPathName() }, false },
        { { temp.folder.getChildFile ("gone.wav").getFullPathName() }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (wave.isInterestedInFileDrag (c.paths), c.interested) << c.paths[0];

    // Only drags described as "morvelintaque-browser" interest the editor.
    juce::DragAndDropTarget::SourceDetails browserItem ("morvelintaque-browser", nullptr, {});
    juce::DragAndDropTarget::SourceDetails otherItem ("cell", nullptr, {});
    EXPECT_TRUE (wave.isInterestedInDragSource (browserItem));
    EXPECT_FALSE (wave.isInterestedInDragSource (otherItem));

    show (9);
    wave.itemDragEnter (browserItem);
    EXPECT_TRUE (wave.isDropHover());
    wave.getBrowserSelection = [&] { return juce::StringArray { b.getFullPathName() }; };
    // The paths come from getBrowserSelection, not from the drag description. Loading runs as a
    // job, so the test waits before reading cell 9.
    wave.itemDropped (browserItem);
    EXPECT_FALSE (wave.isDropHover());
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (p()));
    ASSERT_EQ (p().getCell (9).layers.size(), 1u);
    EXPECT_EQ (p().getCell (9).layers[0].file, "b.wav");

    // Two audio files and a preset: the files fill this cell and the next, the preset is ignored.
    wave.filesDropped ({ b.getFullPathName(), temp.folder.getChildFile ("x.quibzelle").getFullPathName(), a.getFullPathName() }, 10, 10);
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (p()));
    EXPECT_EQ (p().getCell (9).layers[0].file, "a.wav");
    ASSERT_EQ (p().getCell (10).layers.size(), 1u);
    EXPECT_EQ (p().getCell (10).layers[0].file, "b.wav");

    // A host's list of file addresses.
    const auto uri = juce::URL (b).toString (false);
    EXPECT_TRUE (wave.isInterestedInTextDrag (uri));
    EXPECT_FALSE (wave.isInterestedInTextDrag ("just words"));
    show (12);
    wave.textDropped (uri, 10, 10);
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (p()));
    ASSERT_EQ (p().getCell (12).layers.size(), 1u);
    EXPECT_EQ (p().getCell (12).layers[0].file, "b.wav");
}

TEST_F (WaveEditorTest, EditsInTheRealEditorReachEverySelectedCell)
{
    ProcessorTestAccess::editKit (p(), [] (Kit& kit)
    {
        for (int c : { 1, 2 })
        {
            Layer layer;
            layer.path = "/tmp/s.wav";
            layer.file = "s.wav";
            layer.sample = makeTone (1.0, 44100.0, 2, "/tmp/s.wav");
            kit.cells[(size_t) c].layers = { layer };
        }
    });
    // The full editor is placed in a window large enough for it. The wave editor found inside it
    // must have the fixture's 592 by 168 size.
    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (p().createEditor());
    window->setSize (2000, 1600);
    window->place (*editor, editor->getBounds().withPosition (0, 0));
    pump (10);
    auto* grid = findIn<CellMatrix> (*editor);
    auto* editorWave = findIn<WaveEditor> (*editor);
    ASSERT_TRUE (grid != nullptr && editorWave != nullptr);
    EXPECT_EQ (editorWave->getLocalBounds(), juce::Rectangle<int> (592, 168));

    grid->setSelection ({ 1, 2 }, 2);
    EXPECT_EQ (editorWave->cellIndex, 2) << "the wave editor follows the current cell";
    EXPECT_EQ (editorWave->titleText(), "s.wav");
    const auto start = editorWave->partPosition (WaveEditor::startMarker);
    // Drags the start marker from 0 by a quarter of the 576-pixel waveform. Both selected cells
    // reach 0.25, and cell 0 outside the selection stays at 0.
    mouse.drag (*editorWave, { start.x, 120.0f }, { start.x + 0.25f * 576.0f, 120.0f });
    for (int c : { 1, 2 })
        EXPECT_NEAR (p().getCellParam (c, P::start), 0.25f, 1.0e-3f) << "cell " << c;
    EXPECT_EQ (p().getCellParam (0, P::start), 0.0f);
    editor.reset();
}

TEST_F (WaveEditorTest, ADragStaysWithItsCellsWhenMidiSelectsAnotherCell)
{
    // Cells 1 and 2 hold a 1 s sample, cell 5 a 2 s one; default keys: cell i on key 36 + i.
    ProcessorTestAccess::editKit (p(), [] (Kit& kit)
    {
        for (int c : { 1, 2, 5 })
        {
            const juce::String path = c == 5 ? "/tmp/long.wav" : "/tmp/s.wav";
            Layer layer;
            layer.path = path;
            layer.file = juce::File (path).getFileName();
            layer.sample = makeTone (c == 5 ? 2.0 : 1.0, 44100.0, 2, path);
            kit.cells[(size_t) c].layers = { layer };
        }
    });
    p().prepareToPlay (44100.0, 512);
    auto owned = std::unique_ptr<juce::AudioProcessorEditor> (p().createEditor());
    auto& editor = dynamic_cast<MorvelintaqueEditor&> (*owned);
    window->setSize (2000, 1600);
    window->place (editor, editor.getBounds().withPosition (0, 0));
    pump (10);
    auto& grid = editor.getCellMatrix();
    auto* editorWave = findIn<WaveEditor> (editor);
    ASSERT_NE (editorWave, nullptr);

    // Where each part ends: the start marker at a quarter, the decay handle at 400 ms and half level.
    const float waveW = 576.0f, envH = 81.0f;
    struct Case
    {
        const char* what;
        int part;
        juce::Point<float> to;
        std::vector<std::pair<int, float>> expected;
    };
    const Case cases[] = {
        { "start marker", WaveEditor::startMarker, { 8.0f + 0.25f * waveW, 120.0f }, { { P::start, 0.25f } } },
        { "decay handle", WaveEditor::decayHandle, { 8.0f + 0.4f * waveW, 60.0f + 0.5f * envH },
          { { P::decay, 400.0f }, { P::sustain, 0.5f } } },
    };
    for (const auto& c : cases)
    {
        // Resets the three cells before each case: attack and hold to 0, everything else to its
        // default. This makes the handle positions predictable.
        for (int cell : { 1, 2, 5 })
            for (int param : { P::start, P::attack, P::hold, P::decay, P::sustain })
                p().setOneCellParam (cell, param, param == P::attack || param == P::hold ? 0.0f : cellSpec (param).def);
        grid.setSelection ({ 1, 2 }, 2);
        ASSERT_EQ (editorWave->cellIndex, 2) << c.what;
        // Cell 5's values are copied before the drag, so the check can prove that the drag never
        // touched it.
        const auto before = p().getCell (5);

        auto from = editorWave->partPosition (c.part);
        // Lifts the press to y 120, below the handles at the sample's start, so the start marker
        // is grabbed.
        if (c.part == WaveEditor::startMarker)
            from.y = 120.0f;   // below the handles at the sample's start
        mouse.press (*editorWave, from);
        mouse.dragTo (*editorWave, (from + c.to) * 0.5f);
        // Key 41 belongs to cell 5, so MIDI makes cell 5 current while the drag is halfway.
        selectByMidiNote (editor, p(), 36 + 5);
        ASSERT_EQ (grid.getCurrentCell(), 5) << c.what << ": MIDI selected cell 5 in mid-drag";
        // The drag ends through a point 1 pixel short of the target, then on the target itself.
        mouse.dragTo (*editorWave, c.to - juce::Point<float> (1.0f, 1.0f));
        mouse.dragTo (*editorWave, c.to);
        mouse.release();

        for (const auto& [param, value] : c.expected)
        {
            for (int cell : { 1, 2 })
                EXPECT_NEAR (p().getCellParam (cell, param), value, 0.003f * std::max (1.0f, value))
                    << c.what << ": cell " << cell << ", parameter " << param;
            EXPECT_EQ (p().getCellParam (5, param), before.params[param]) << c.what << ": the cell selected meanwhile";
        }
        EXPECT_EQ (editorWave->cellIndex, 5) << c.what;
        // Only after mouse-up does the wave editor switch to cell 5, with its 2 s sample.
        EXPECT_EQ (editorWave->titleText(), "long.wav") << c.what << ": after mouse-up the wave editor shows the current cell";
    }
    owned.reset();
    // Balances the prepareToPlay above, after the editor is gone.
    p().releaseResources();
}

TEST_F (WaveEditorTest, PicturesOfASampleASynthAndAPreview)
{
    auto folder = morvtest::testOutputFolder().getChildFile ("screens");
    folder.createDirectory();
    // Fills the panel colour first, so transparent pixels in the snapshot show the panel
    // background in the PNG.
    auto save = [&] (const juce::String& name)
    {
        auto image = juce::Image (juce::Image::ARGB, wave.getWidth(), wave.getHeight(), true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colour (Palette::panel));
            g.drawImageAt (snapshot(), 0, 0);
        }
        EXPECT_TRUE (writePng (image, folder.getChildFile (name)));
    };

    showSample (0, makeTone (1.2, 44100.0, 2, "/home/someone/Samples/Snare Tight.wav"));
    setParams ({ { P::start, 0.08f }, { P::end, 0.72f }, { P::envMode, 1.0f }, { P::attack, 30.0f }, { P::hold, 40.0f },
                 { P::decay, 180.0f }, { P::sustain, 0.45f }, { P::release, 160.0f } });
    // Hovering over the decay handle puts that state into the sample picture. Moving to (5, 5)
    // afterwards keeps the hover out of the next two pictures.
    mouse.move (wave, wave.partPosition (WaveEditor::decayHandle));
    save ("wave-editor-sample.png");
    mouse.move (wave, { 5.0f, 5.0f });

    p().applyDrumPreset ({ 1 }, 0, 2);
    show (1);
    save ("wave-editor-synth.png");

    // The preview goes into cell 3, which holds no sample, and that cell is shown for the third
    // picture.
    ProcessorTestAccess::setPreview (p(), 3, makeTone (0.8, 48000.0, 2, "/home/someone/Loops/break 120.wav"), std::nullopt);
    show (3);
    save ("wave-editor-preview.png");
}
