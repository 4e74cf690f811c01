/*
 * Drives a SynthPanel placed in a real test window against a GuiProcessor's processor. Each test
 * acts through mouse clicks, drags, menu picks or combo-box selections, then reads the processor's
 * cells and the panel's widgets back. The fixture stands in for the editor: the panel asks for the
 * current and selected cells through two callbacks that read the fixture's own fields, and
 * select() changes those fields and refreshes. giveSample edits the kit directly to give a cell
 * one sample layer. Expected texts are German literals passed through tr, so they follow the
 * translation in force rather than one fixed language.
 */
#include "gui/GuiDriver.h"
#include "gui/GuiProcessor.h"
#include "gui/MenuPick.h"

#include "editor/text/Translation.h"
#include "panels/SynthPanel.h"
#include "processor/model/ParamTables.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestSamples.h"

// The synth panel in a real window: its title, the source button, knob edits that keep a
// sample cell on its sample, the factory pads and the layout of its top row and groups.

using namespace morvgui;

namespace
{
using Cells = std::vector<int>;

// The literal is decoded as UTF-8 before translation, so characters such as "ü" or "…" in an
// expected text survive and match the panel's own strings.
juce::String text (const char* german) { return tr (juce::String::fromUTF8 (german)); }

// Tests share one panel on one processor, placed at 928 by 248. Every position checked in
// LayoutAndPicture is relative to that size.
class SynthPanelTest : public GuiTest
{
protected:
    void SetUp() override
    {
        // Must run first, because it creates the window that the panel is placed in below.
        GuiTest::SetUp();
        // Both lambdas capture this and read the fields each time they are called. Changing
        // selection or current therefore has no visible effect until the panel is refreshed.
        panel.getCurrentCell = [this] { return current; };
        panel.getSelectedCells = [this] { return selection; };
        window->setSize (960, 760);
        window->place (panel, { 16, 16, 928, 248 });
        // Builds the title, button and knobs from the cell-0 state before any test acts.
        panel.refresh();
        pump (10);
    }

    // Takes the cell list by value and moves it in. The refresh is what makes the title, source
    // button and knobs show the new focus.
    void select (Cells cells, int focus)
    {
        selection = std::move (cells);
        current = focus;
        panel.refresh();
    }

    // Replaces every layer of the cell with one layer on a 480-frame generated sample. The title
    // then shows the layer's name, which the first test expects as "Kick".
    void giveSample (int cell)
    {
        ProcessorTestAccess::editKit (gui->processor, [cell] (Kit& kit)
        {
            Layer layer;
            layer.file = "Kick.wav";
            layer.sample = morvtest::makeSample (480);
            // The cast is needed because the cell number arrives as int while cells is indexed by
            // size_t. A cell outside the kit is not checked here.
            kit.cells[(size_t) cell].layers = { layer };
        });
    }

    // gui is declared before panel, so it is constructed first and the panel's initializer can use
    // gui->processor. Destruction runs the other way, so the panel goes before the processor it
    // refers to.
    std::unique_ptr<GuiProcessor> gui = std::make_unique<GuiProcessor>();
    SynthPanel panel { gui->processor };
    Cells selection { 0 };
    int current = 0;
};
}

TEST_F (SynthPanelTest, TitleAndSourceButtonFollowTheCurrentCell)
{
    auto& p = gui->processor;
    // Cell 1 has only a sample. Cell 3 is switched to synth and then given a sample. Cell 2 is
    // synth with nothing to return to. Cell numbers are zero-based, while the title counts from
    // one: cell 1 reads "Zelle 2".
    giveSample (1);
    p.setCellSource ({ 2, 3 }, 1);
    giveSample (3);

    struct Case { Cells cells; int focus; juce::String title; juce::String button; bool enabled; };
    const auto dot = juce::String::fromUTF8 ("  ·  ");
    // Each case pairs a selection with its title, button text and button state. Cell 1 plays its
    // sample, so the button offers the synth. Cell 2 is synth without a sample, so "Zurück zu
    // Sample" is disabled. Cell 3 is synth with a sample, so the same button is enabled. The
    // three-cell selection adds the "gilt für 3 Zellen" part to the title.
    const Case cases[] = {
        { { 1 }, 1, tr ("Synth  ·  Zelle %1", "2") + dot + "Kick" + tr ("  ·  spielt gerade das Sample"), text ("Synth spielen"), true },
        { { 2, 3, 5 }, 2, tr ("Synth  ·  Zelle %1", "3") + dot + "Synth" + tr ("  ·  gilt für %1 Zellen", "3"), text ("Zurück zu Sample"), false },
        { { 3 }, 3, tr ("Synth  ·  Zelle %1", "4") + dot + "Synth", text ("Zurück zu Sample"), true },
    };
    for (const auto& c : cases)
    {
        select (c.cells, c.focus);
        EXPECT_EQ (panel.getTitle().getText(), c.title);
        EXPECT_EQ (panel.getSourceButton().getButtonText(), c.button) << c.title;
        EXPECT_EQ (panel.getSourceButton().isEnabled(), c.enabled) << c.title;
    }

    // A synth cell with a sample goes back to it; the selection follows the current cell.
    select ({ 3, 1 }, 3);
    // Cell 3 is synth, so the button sets source 0 on the whole selection. Cell 1 was already on
    // its sample and stays at 0.
    mouse.click (panel.getSourceButton());
    EXPECT_EQ (p.getCell (3).source, 0);
    EXPECT_EQ (p.getCell (1).source, 0);
    // Focus cell 1 plays its sample, so the click turns both cells to synth. Cell 4 switches too,
    // even though it has no sample.
    select ({ 1, 4 }, 1);
    mouse.click (panel.getSourceButton());
    EXPECT_EQ (p.getCell (1).source, 1);
    EXPECT_EQ (p.getCell (4).source, 1);
}

TEST_F (SynthPanelTest, KnobsEditTheSelectionAndASampleCellKeepsPlayingItsSample)
{
    giveSample (6);
    select ({ 6, 7 }, 6);
    // Knob 1 is the pitch knob, as the layout test also names it. A missing knob aborts the test
    // before the drag dereferences it.
    auto* pitch = panel.getKnob (1);
    ASSERT_NE (pitch, nullptr);
    const float before = gui->processor.getCell (6).synth.pitch;
    // An upward drag of 30 pixels from the knob's centre must raise the value.
    mouse.drag (pitch->slider, pitch->slider.getLocalBounds().toFloat().getCentre(),
                pitch->slider.getLocalBounds().toFloat().getCentre().translated (0.0f, -30.0f));
    // A copy of the cell is taken after the drag, so the later checks compare against one fixed
    // snapshot.
    const auto six = gui->processor.getCell (6);
    EXPECT_GT (six.synth.pitch, before);
    // The edit is written to every selected cell. Cell 7, which has no sample, ends up on exactly
    // the same pitch as cell 6.
    EXPECT_EQ (gui->processor.getCell (7).synth.pitch, six.synth.pitch);
    EXPECT_EQ (six.source, 0) << "the sample cell keeps its sample";

    // Synchronous notification makes the edit land before the next line reads the cells. Here item
    // id 3 stores filter type 2, one below the id.
    panel.getChoice (15)->box.setSelectedId (3, juce::sendNotificationSync);   // "Hochpass"
    EXPECT_EQ (gui->processor.getCell (6).synth.filterType, 2);
    EXPECT_EQ (gui->processor.getCell (7).synth.filterType, 2);

    // A refresh during a drag leaves the knob where the hand holds it.
    auto& slider = panel.getKnob (16)->slider;
    // The button stays down after this press and the drag, so the refresh below happens in the
    // middle of a drag.
    mouse.press (slider, slider.getLocalBounds().toFloat().getCentre());
    mouse.dragTo (slider, slider.getLocalBounds().toFloat().getCentre().translated (0.0f, -20.0f));
    const double held = slider.getValue();
    // Changes parameter 16 on cell 8, which is not in the selection, and then refreshes the panel
    // while the slider is still held.
    gui->processor.setCellSynthParam ({ 8 }, 16, 100.0f);
    panel.refresh();
    EXPECT_EQ (slider.getValue(), held);
    // Releasing ends the drag, so no button is left held for later input.
    mouse.release();

    EXPECT_EQ (panel.getKnob (0), nullptr) << "the wave is a choice";
    // None of these parameter ids gets a control in the panel, neither a knob nor a choice.
    for (int hidden : { 23, 25, 26, 27 })
        EXPECT_TRUE (panel.getKnob (hidden) == nullptr && panel.getChoice (hidden) == nullptr) << hidden;
}

TEST_F (SynthPanelTest, TechnoSnareOnFourCellsMakesFourEqualSnaresAndResetsTheBox)
{
    auto& p = gui->processor;
    // Parameter 25 is set away from 0 on two of the cells, so the pad has something to write back.
    p.setCellSynthParam ({ 1, 2 }, 25, 0.7f);   // pan: the pad sets it back to 0
    // Cell 2 also gets a sample. The check below expects it to end on synth like the others.
    giveSample (2);
    select ({ 1, 2, 3, 4 }, 1);
    // The menu item's text is style, a dot with single spaces, then type. ASSERT stops the test if
    // no such item can be picked, since every later check would be meaningless.
    ASSERT_TRUE (pickFromMenu (mouse, panel.getPadBox(), { text ("Techno") + juce::String::fromUTF8 (" · ") + text ("Snare") }));
    pump (10);

    // Lists every synth parameter of the pad. The loop below compares all SynthParams::count ids,
    // so any field left out here is compared against its SynthParams default.
    SynthParams want;
    want.wave1 = 1; want.pitch = 210; want.pitchEnv = 7; want.pitchDecay = 0.02f; want.oscLevel = 0.8f;
    want.wave2 = 0; want.detune = 9; want.mix = 0.4f; want.fm = 0; want.ring = 0;
    want.noiseType = 0; want.noise = 0.85f; want.noiseColour = 0.75f; want.noiseDecay = 0.18f; want.click = 0.3f;
    want.filterType = 0; want.cutoff = 9500; want.resonance = 0.1f; want.filterEnv = 0; want.filterDecay = 0.1f;
    want.attack = 0; want.decay = 0.1f; want.drive = 0.25f; want.level = -2;
    want.group = 0; want.pan = 0; want.velocity = 0; want.room = 0;
    for (int cell : { 1, 2, 3, 4 })
    {
        const auto c = p.getCell (cell);
        EXPECT_EQ (c.source, 1) << cell;
        EXPECT_EQ (c.name, "Snare") << cell;
        for (int id = 0; id < SynthParams::count; ++id)
            EXPECT_FLOAT_EQ (getSynthParam (c.synth, id), getSynthParam (want, id)) << "cell " << cell << ", " << synthSpec (id).id;
    }
    EXPECT_EQ (p.getCell (5).source, 0) << "outside the selection";
    // After applying a pad, the box goes back to id 0 and shows its placeholder. This lets the
    // same pad be picked again.
    EXPECT_EQ (panel.getPadBox().getSelectedId(), 0);
    EXPECT_EQ (panel.getPadBox().getText(), juce::String()) << "so it shows its text for no selection";
    EXPECT_EQ (panel.getPadBox().getTextWhenNothingSelected(), text ("Werks-Pad laden …"));
}

TEST_F (SynthPanelTest, PadItemsNameStyleAndTypeAndGrundklangIsOneVoice)
{
    auto& box = panel.getPadBox();
    // 60 pad items. The ids below put the style in the hundreds and the type in the last digits:
    // 201 is Industrie's first item, and 401 to 412 are Grundklang's twelve.
    EXPECT_EQ (box.getNumItems(), 60);
    EXPECT_EQ (box.getItemText (box.indexOfItemId (201)), text ("Industrie") + juce::String::fromUTF8 (" · ") + text ("Bassdrum"));
    EXPECT_EQ (box.getItemText (box.indexOfItemId (412)), text ("Grundklang") + juce::String::fromUTF8 (" · ") + text ("Kuhglocke"));

    auto& p = gui->processor;
    select ({ 9 }, 9);
    box.setSelectedId (201, juce::sendNotificationSync);
    const auto kick = p.getCell (9).synth;
    EXPECT_EQ (p.getCell (9).name, "Bassdrum");
    EXPECT_FLOAT_EQ (kick.resonance, 0.3f);
    EXPECT_FLOAT_EQ (kick.drive, 0.65f);
    EXPECT_FLOAT_EQ (kick.level, -3.0f);
    EXPECT_FLOAT_EQ (kick.fm, 0.3f);
    EXPECT_EQ (kick.wave2, 2);
    EXPECT_FLOAT_EQ (kick.detune, -12.0f);
    EXPECT_FLOAT_EQ (kick.decay, 0.6f);
    EXPECT_FLOAT_EQ (kick.pitch, 48.0f);
    EXPECT_EQ (box.getSelectedId(), 0);

    // The same pad twice in a row applies twice.
    p.setCellSynthParam ({ 9 }, 21, 1.5f);
    box.setSelectedId (201, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (p.getCell (9).synth.decay, 0.6f);

    // Loads each of the twelve Grundklang types into its own cell, 20 to 31. Each step selects the
    // cell first, so every pad lands in one cell only.
    for (int t = 0; t < 12; ++t)
    {
        select ({ 20 + t }, 20 + t);
        box.setSelectedId (401 + t, juce::sendNotificationSync);
    }
    const auto first = p.getCell (20);
    EXPECT_FLOAT_EQ (first.synth.level, -6.0f);
    EXPECT_FLOAT_EQ (first.synth.pitch, 200.0f);
    EXPECT_FLOAT_EQ (first.synth.cutoff, 12000.0f);
    // All twelve types share every parameter value with cell 20. Only the cell name tells them
    // apart.
    for (int t = 1; t < 12; ++t)
    {
        const auto c = p.getCell (20 + t);
        for (int id = 0; id < SynthParams::count; ++id)
            EXPECT_EQ (getSynthParam (c.synth, id), getSynthParam (first.synth, id)) << "type " << t << ", " << synthSpec (id).id;
        EXPECT_NE (c.name, first.name) << "only the name tells the type";
    }

    // Without the editor's selection the pad writes nothing and still resets.
    panel.getSelectedCells = nullptr;
    box.setSelectedId (105, juce::sendNotificationSync);
    EXPECT_EQ (p.getCell (0).source, 0);
    EXPECT_EQ (box.getSelectedId(), 0);
}

TEST_F (SynthPanelTest, LayoutAndPicture)
{
    struct Case { juce::Component* c; juce::Rectangle<int> bounds; const char* what; };
    // Expected bounds are in panel coordinates. The amp-level knob is the fourth in the fifth
    // group: 686 for the group's left edge, 6 of inset and three knobs of 56 give x = 860.
    const Case top[] = {
        { &panel.getCloseButton(), { 818, 7, 100, 22 }, "close" },
        { &panel.getSourceButton(), { 670, 7, 140, 22 }, "source" },
        { &panel.getPadBox(), { 412, 7, 250, 22 }, "pad box" },
        { &panel.getPadCaption(), { 332, 6, 80, 24 }, "pad caption" },
        { &panel.getTitle(), { 10, 6, 322, 24 }, "title" },
        { &panel.getHint(), { 692, 40, 226, 85 }, "hint" },
        { panel.getChoice (0), { 16, 63, 86, 40 }, "first wave" },
        { panel.getKnob (1), { 108, 43, 56, 80 }, "pitch" },
        { panel.getKnob (24), { 686 + 6 + 3 * 56, 142, 56, 80 }, "amp level" },
    };
    for (const auto& c : top)
        EXPECT_EQ (c.c->getBounds(), c.bounds) << c.what;

    // Two rows of groups. Each group is 93 high, and the row gap is 131 - 125 = 6. The first four
    // groups are 328 wide with a 10-pixel gap (338 to 348); the fifth is 236 wide.
    const juce::Rectangle<int> groups[] = { { 10, 32, 328, 93 }, { 348, 32, 328, 93 }, { 10, 131, 328, 93 },
                                            { 348, 131, 328, 93 }, { 686, 131, 236, 93 } };
    ASSERT_EQ (panel.getGroups().size(), 5u);
    for (size_t g = 0; g < 5; ++g)
    {
        EXPECT_EQ (panel.getGroups()[g].bounds, groups[g]) << g;
        EXPECT_EQ (panel.groupWidth (panel.getGroups()[g]), groups[g].getWidth()) << g;
    }

    // A narrow panel: the buttons take what room there is, nothing goes negative.
    panel.setSize (200, 30);
    EXPECT_EQ (panel.getCloseButton().getBounds(), juce::Rectangle<int> (90, 7, 100, 16));
    EXPECT_EQ (panel.getSourceButton().getBounds(), juce::Rectangle<int> (10, 7, 72, 16));
    EXPECT_EQ (panel.getPadBox().getWidth(), 0);
    EXPECT_EQ (panel.getTitle().getWidth(), 0);
    for (auto* child : panel.getChildren())
        EXPECT_GE (child->getWidth(), 0);
    // Restores the fixture size so the picture below is taken at the normal layout.
    panel.setSize (928, 248);

    gui->processor.applyDrumPreset ({ 0, 1 }, 1, 2);
    select ({ 0, 1 }, 0);
    // Writes the panel's current look to a PNG after a drum preset on two cells. The test only
    // checks that the file was written.
    EXPECT_TRUE (writePng (panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f),
                           panelPictureFolder().getChildFile ("synth-panel.png")));
}
