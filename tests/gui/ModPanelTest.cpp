/*
 * Each test builds a ModPanel over a GuiProcessor and drives it through the GuiTest window and
 * mouse. Results are read back from the panel's widgets or from the processor's stored cell slots.
 * The fixture does the editor's wiring: its lambdas give the panel a selection and a focus cell,
 * and they route parameter writes to the processor. A change listener calls refresh on every
 * processor broadcast, so slots written straight on the processor reach the rows once the message
 * loop is pumped. The last two tests instead create the real editor and find the panels inside it.
 */
#include "gui/GuiDriver.h"
#include "gui/GuiProcessor.h"
#include "gui/MenuPick.h"

#include "editor/MorvelintaqueEditor.h"
#include "editor/text/Translation.h"
#include "panels/MasterModPanel.h"
#include "panels/ModPanel.h"
#include "panels/SynthPanel.h"
#include "panels/CellMatrix.h"
#include "processor/model/ModTargets.h"

#include <cmath>

// The cell modulation panel in a real window, wired to a processor as the editor wires it:
// rows read and write the slots of the selected cells, the target menu's sections and synth
// targets, the amount's text, the envelope and LFO controls; and, in the real editor, a
// modulation routed through the panel's menus that is heard when the mod wheel moves.

using namespace morvgui;

namespace
{
namespace P = quib::P;
using Cells = std::vector<int>;

// Builds a ModSlot in field order: source, target, cc, amount, off. Off defaults to false, so most
// cases read as rows that are switched on.
ModSlot slot (int source, int target, int cc, float amount, bool off = false) { return { source, target, cc, amount, off }; }

// Counts the processor's change messages; the editor refreshes the panel on each of them.
struct ChangeCounter : juce::ChangeListener
{
    // Optional hook that runs after each counted message; the fixture points it at panel.refresh.
    std::function<void()> onChange;
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        // Counts first and then runs the hook, so a refresh that itself triggers a broadcast is
        // still counted.
        ++count;
        if (onChange)
            onChange();
    }
};

class ModPanelTest : public GuiTest
{
protected:
    // The panel's callbacks read selection and current when they are called, so select can change
    // them later without rewiring. setCellParam writes to the whole selection with current as the
    // focus, and it always reports success.
    void SetUp() override
    {
        GuiTest::SetUp();
        panel.getCurrentCell = [this] { return current; };
        panel.getSelectedCells = [this] { return selection; };
        panel.setCellParam = [this] (int param, float value)
        {
            gui->processor.setCellParam (selection, param, value, current, false);
            return true;
        };
        changes.onChange = [this] { panel.refresh(); };
        // Without this listener, slots written directly on the processor would never show in the
        // rows. TearDown removes it because changes is destroyed before gui (members die in
        // reverse order), and the broadcaster would otherwise keep a pointer to it.
        gui->processor.getBroadcaster().addChangeListener (&changes);
        window->setSize (960, 700);
        window->place (panel, { 16, 16, 928, 248 });
        panel.refresh();
        pump (10);
    }

    void TearDown() override
    {
        gui->processor.getBroadcaster().removeChangeListener (&changes);
        GuiTest::TearDown();
    }

    // Only changes what the panel's callbacks return and refreshes at once. The processor is not
    // touched, so title and rows follow the new focus without waiting for a broadcast.
    void select (Cells cells, int focus)
    {
        selection = std::move (cells);
        current = focus;
        panel.refresh();
    }

    // Reads the slot straight from the processor, so checks do not depend on what the panel shows.
    ModSlot stored (int cell, int row) const { return gui->processor.getCell (cell).mods[(size_t) row]; }

    // Types into the amount's text box as a person does: click it, type, Return.
    void typeAmount (ModRow& row, const juce::String& text)
    {
        juce::Label* box = nullptr;
        // Keeps the last Label child of the amount control. That label is the editable text box.
        for (auto* child : row.amount.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                box = label;
        // An ASSERT in a void helper only leaves this helper; the calling test goes on.
        ASSERT_NE (box, nullptr);
        mouse.click (*box);
        ASSERT_TRUE (pumpUntil ([&] { return box->getCurrentTextEditor() != nullptr; })) << "the amount box did not open";
        // Ctrl+A selects the old text so the typed text replaces it rather than adding to it.
        mouse.key (*window, juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
        mouse.type (*window, text);
        mouse.key (*window, juce::KeyPress (juce::KeyPress::returnKey));
        // Lets the commit, the processor write and the broadcast-driven refresh all run before the
        // caller checks.
        pump (20);
    }

    // Declared before panel, because panel is built on gui->processor and members are constructed
    // in declaration order.
    std::unique_ptr<GuiProcessor> gui = std::make_unique<GuiProcessor>();
    ModPanel panel { gui->processor };
    ChangeCounter changes;
    Cells selection { 0 };
    int current = 0;
};

// Source strings are German and contain umlauts, so they are read as UTF-8 and then translated.
// Expectations built this way hold in whatever language is active.
juce::String text (const char* german) { return tr (juce::String::fromUTF8 (german)); }

template <typename Wanted>
Wanted* findIn (juce::Component& root)
{
    // Depth-first search that can return root itself; among siblings, the first match in child
    // order wins.
    if (auto* found = dynamic_cast<Wanted*> (&root))
        return found;
    for (auto* child : root.getChildren())
        if (auto* found = findIn<Wanted> (*child))
            return found;
    return nullptr;
}

juce::StringArray submenuNames (juce::ComboBox& box)
{
    juce::StringArray names;
    // Only top-level items that open a submenu are kept, in menu order; leaf entries such as the
    // empty one are skipped.
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
        if (it.getItem().subMenu != nullptr)
            names.add (it.getItem().text);
    return names;
}
}

TEST_F (ModPanelTest, TitleCountsTheSelectionAndARowEditWritesTheWholeRowToAllOfIt)
{
    // The title numbers cells from 1, so cell 4 shows as "5".
    select ({ 4 }, 4);
    EXPECT_EQ (panel.getTitle().getText(), tr ("Modulation  ·  Zelle %1", "5"));

    gui->processor.setCellModSlot ({ 4 }, 2, slot (2, P::cutoff, 11, 0.2f));
    gui->processor.setCellModSlot ({ 7 }, 2, slot (8, P::pan, 74, -0.5f, true));
    // With three cells selected, the title gains a count suffix showing 3.
    select ({ 4, 7, 9 }, 4);
    EXPECT_EQ (panel.getTitle().getText(),
               tr ("Modulation  ·  Zelle %1", "5") + tr ("  ·  gilt für %1 Zellen", "3"));

    pump (20);
    // The counter is reset only after pumping, so broadcasts from the earlier slot writes are not
    // counted; a refresh on its own must not write back to the processor.
    changes.count = 0;
    panel.refresh();
    pump (20);
    EXPECT_EQ (changes.count, 0) << "filling the rows writes nothing";

    // Typed amounts: digits, sign and decimal point or comma count, everything else is dropped.
    struct Case { const char* typed; double shown; const char* text; };
    // Traces: "12.6%" becomes 12.6, shown and stored as whole percent 13, so 0.13 is stored.
    // "-12,4 %" reads the comma as a decimal point, giving -12.4 and then -12. "abc" keeps no
    // digits and gives 0.
    const Case cases[] = { { "+35 %", 35.0, "+35 %" }, { "abc", 0.0, "0 %" }, { "-40", -40.0, "-40 %" }, { "12.6%", 13.0, "+13 %" }, { "-12,4 %", -12.0, "-12 %" } };
    for (const auto& c : cases)
    {
        typeAmount (panel.getRow (2), c.typed);
        EXPECT_EQ (panel.getRow (2).amount.getValue(), c.shown) << c.typed;
        EXPECT_EQ (panel.getRow (2).amount.getTextFromValue (panel.getRow (2).amount.getValue()), c.text) << c.typed;
        // Every selected cell gets the focus cell's whole row (source 2, cutoff, cc 11) with the
        // new amount. Cell 7's earlier pan slot in row 2 is therefore overwritten.
        for (int cell : { 4, 7, 9 })
            EXPECT_EQ (stored (cell, 2), slot (2, P::cutoff, 11, (float) (c.shown / 100.0))) << "cell " << cell << " after " << c.typed;
    }
    // Cell 7's row 1 was never written, so it still equals a default slot.
    EXPECT_EQ (stored (7, 1), ModSlot {}) << "other rows stay";
}

TEST_F (ModPanelTest, TargetMenuHasNineSectionsAndTheSynthTargets)
{
    // menuEntries flattens the menu into one list, and each entry carries its id, its text and its
    // submenu path.
    const auto entries = menuEntries (panel.getRow (0).target);
    ASSERT_FALSE (entries.empty());
    EXPECT_EQ (entries.front().text, tr (juce::String::fromUTF8 ("–")));
    EXPECT_EQ (entries.front().id, 1);
    // The expected size is written as the sum of the leading empty entry and two further groups,
    // 65 entries in all.
    EXPECT_EQ (entries.size(), 1u + 44u + 20u);

    juce::StringArray sections;
    std::map<juce::String, std::vector<int>> idsBySection;
    // Sections are collected in the order they first appear. Ids are grouped by their full path
    // joined with " > ", so synth entries are keyed like "Synth > Oszillator 1".
    for (const auto& e : entries)
        if (! e.path.isEmpty())
        {
            const auto key = e.path.joinIntoString (" > ");
            if (! sections.contains (e.path[0]))
                sections.add (e.path[0]);
            idsBySection[key].push_back (e.id);
        }
    juce::StringArray expected;
    for (const char* s : { "Sample", "Hüllkurve", "Pitch-Hüllkurve", "Filter", "EQ", "Sättigung", "Kompressor", "Sends", "Modulation", "Synth" })
        expected.add (text (s));
    EXPECT_EQ (sections, expected);

    EXPECT_EQ (idsBySection[text ("Sends")], (std::vector<int> { 19, 20, 21, 45 }));
    EXPECT_EQ (idsBySection[text ("Modulation")], (std::vector<int> { 22 }));
    EXPECT_EQ (idsBySection[text ("Sample")], (std::vector<int> { 2, 3, 4, 5, 6, 30 }));
    // Synth entries use menu ids of 2000 + K. The next test shows that the stored target is 1000 +
    // K.
    EXPECT_EQ (idsBySection[text ("Synth") + " > " + text ("Oszillator 1")], (std::vector<int> { 2001, 2002, 2003, 2004 }));
    EXPECT_EQ (idsBySection[text ("Synth") + " > " + text ("Verstärker")], (std::vector<int> { 2020, 2021, 2022, 2024 }));
}

TEST_F (ModPanelTest, SynthTargetChosenFromTheMenuIsStoredAs1000PlusKAndShownAgain)
{
    select ({ 2, 3 }, 2);
    auto& row = panel.getRow (0);
    // Worked case: "Tonhöhe" under Oszillator 1 has menu id 2001, so both selected cells store
    // 1001, and reading the slot back selects id 2001 again.
    ASSERT_TRUE (pickFromMenu (mouse, row.target, { text ("Synth"), text ("Oszillator 1"), text ("Tonhöhe") }));
    for (int cell : { 2, 3 })
        EXPECT_EQ (stored (cell, 0).target, 1001) << cell;
    EXPECT_EQ (row.target.getSelectedId(), 2001);
    EXPECT_EQ (row.target.getText(), text ("Tonhöhe"));

    // What a stored target shows as.
    struct Case { int target; const char* shown; };
    // 1024 is synth K = 24, which the menu lists as id 2024 under Verstärker. Stored targets that
    // have no menu entry, such as envMode or -1, show the empty entry.
    const Case cases[] = { { P::cutoff, "Filter Cutoff" }, { 1024, "Pegel" }, { P::sendD, "Send IR" }, { P::lfoRate, "LFO Rate" },
                           { P::envMode, "–" }, { -1, "–" } };
    for (const auto& c : cases)
    {
        // Written on the processor, not through the panel; the broadcast refresh after the pump is
        // what updates row 5.
        gui->processor.setCellModSlot ({ 2 }, 5, slot (1, c.target, 74, 0.5f));
        pump (20);
        EXPECT_EQ (panel.getRow (5).target.getText(), text (c.shown)) << c.target;
    }
}

TEST_F (ModPanelTest, ControllerSourceShowsItsControllerBoxAndOtherSourcesHideIt)
{
    auto& row = panel.getRow (1);
    EXPECT_FALSE (row.controller.isVisible());
    // Source menu id "Controller" stores source 5. The cc that is shown comes from the slot's
    // existing cc of 74.
    ASSERT_TRUE (pickFromMenu (mouse, row.source, { text ("Controller") }));
    EXPECT_EQ (stored (0, 1).source, 5);
    EXPECT_EQ (stored (0, 1).cc, 74);
    EXPECT_TRUE (row.controller.isVisible());
    EXPECT_EQ (row.controller.getText(), "CC 74");

    // Another source hides the box and keeps the number.
    row.source.setSelectedId (9, juce::sendNotificationSync);
    pump (20);
    EXPECT_EQ (stored (0, 1).source, 8);
    EXPECT_EQ (stored (0, 1).cc, 74);
    EXPECT_FALSE (row.controller.isVisible());
}

TEST_F (ModPanelTest, RowsShowTheirSlotAndClearEmptiesTheSelectedCells)
{
    struct Case { ModSlot s; bool onOffShown; bool lit; float alpha; const char* what; };
    // From these cases: the number lights only with a source, a target of 0 or more, a non-zero
    // amount and the row switched on. On/off is hidden only when both source and target are unset.
    // Turning the row off dims source, target and amount to 0.4.
    const Case cases[] = {
        { slot (2, P::cutoff, 74, 0.5f), true, true, 1.0f, "active" },
        { slot (2, -1, 74, 0.5f), true, false, 1.0f, "source without target" },
        { slot (0, P::pan, 74, 0.5f), true, false, 1.0f, "target without source" },
        { slot (0, -1, 74, 0.5f), false, false, 1.0f, "neither" },
        { slot (2, P::cutoff, 74, 0.0f), true, false, 1.0f, "no amount" },
        { slot (2, P::cutoff, 74, 0.5f, true), true, false, 0.4f, "off keeps its settings" },
    };
    for (const auto& c : cases)
    {
        gui->processor.setCellModSlot ({ 0 }, 3, c.s);
        pump (20);
        auto& row = panel.getRow (3);
        EXPECT_EQ (row.onOff.isVisible(), c.onOffShown) << c.what;
        EXPECT_EQ (row.number.findColour (juce::Label::textColourId),
                   juce::Colour (c.lit ? Palette::highlight : Palette::dimText)) << c.what;
        EXPECT_EQ (row.onOff.getToggleState(), ! c.s.off) << c.what;
        EXPECT_EQ (row.onOff.getButtonText(), tr (c.s.off ? "Aus" : "An")) << c.what;
        for (juce::Component* comp : { (juce::Component*) &row.source, (juce::Component*) &row.target, (juce::Component*) &row.amount })
            EXPECT_EQ (comp->getAlpha(), c.alpha) << c.what;
        // The amount is shown in percent, so a stored 0.5 reads 50.
        EXPECT_EQ (row.source.getSelectedId(), c.s.source + 1) << c.what;
        EXPECT_EQ (row.amount.getValue(), c.s.amount * 100.0) << c.what;
    }

    // The on/off button turns the row off and on without losing it.
    gui->processor.setCellModSlot ({ 0, 1 }, 3, slot (4, P::tune, 20, -0.3f));
    // The slot is written to both cells before select, so both rows match and the click writes to
    // both.
    select ({ 0, 1 }, 0);
    mouse.click (panel.getRow (3).onOff);
    pump (20);
    for (int cell : { 0, 1 })
        EXPECT_EQ (stored (cell, 3), slot (4, P::tune, 20, -0.3f, true)) << cell;

    // Clear resets every selected cell's row to source 0, target -1, cc 74 and amount 0. This
    // hides on/off and selects menu id 1.
    mouse.click (panel.getRow (3).clear);
    pump (20);
    for (int cell : { 0, 1 })
        EXPECT_EQ (stored (cell, 3), slot (0, -1, 74, 0.0f)) << cell;
    EXPECT_FALSE (panel.getRow (3).onOff.isVisible());
    EXPECT_EQ (panel.getRow (3).target.getSelectedId(), 1);
}

TEST_F (ModPanelTest, EnvelopeAndLfoControlsEditTheSelectionAndSyncDimsTheRate)
{
    select ({ 5, 6 }, 5);
    auto& decay = panel.getKnob (2);
    const float before = gui->processor.getCellParam (5, P::modDecay);
    // Dragging 40 px upward from the knob's centre must raise decay. Both selected cells receive
    // the same value.
    mouse.drag (decay.slider, decay.slider.getLocalBounds().toFloat().getCentre(),
                decay.slider.getLocalBounds().toFloat().getCentre().translated (0.0f, -40.0f));
    pump (20);
    const float after = gui->processor.getCellParam (5, P::modDecay);
    EXPECT_GT (after, before);
    EXPECT_EQ (gui->processor.getCellParam (6, P::modDecay), after);

    auto& rate = panel.getKnob (6);
    EXPECT_EQ (rate.getAlpha(), 1.0f);
    // Choice ids are the stored value + 1, so id 6 stores lfoSync 5.
    panel.getChoice (0).box.setSelectedId (6, juce::sendNotificationSync);   // "1/4"
    pump (20);
    for (int cell : { 5, 6 })
        EXPECT_EQ (gui->processor.getCellParam (cell, P::lfoSync), 5.0f) << cell;
    EXPECT_EQ (rate.getAlpha(), 0.4f);
    // Sync set back to 0 on the processor restores the rate knob through the broadcast refresh.
    gui->processor.setCellParam ({ 5 }, P::lfoSync, 0.0f, 5, false);
    pump (20);
    EXPECT_EQ (rate.getAlpha(), 1.0f);
}

TEST_F (ModPanelTest, LayoutAndPicture)
{
    // Bounds for the 928 x 248 panel placed in SetUp.
    EXPECT_EQ (panel.getTitle().getBounds(), juce::Rectangle<int> (10, 6, 598, 22));
    EXPECT_EQ (panel.getMasterButton().getBounds(), juce::Rectangle<int> (608, 6, 210, 22));
    auto& row = panel.getRow (7);
    EXPECT_EQ (row.number.getBounds(), juce::Rectangle<int> (10, 196, 16, 21));
    EXPECT_EQ (row.target.getBounds(), juce::Rectangle<int> (266, 196, 164, 21));
    EXPECT_EQ (row.clear.getBounds(), juce::Rectangle<int> (562, 196, 26, 21));
    EXPECT_EQ (row.amount.getBounds(), juce::Rectangle<int> (438, 196, 118, 21));
    // Knobs are 52 px wide in a row from x 602, so knob 5 starts at 602 + 260. Knob 6 starts a
    // second row at the same x.
    EXPECT_EQ (panel.getKnob (5).getBounds(), juce::Rectangle<int> (602 + 5 * 52, 44, 52, 86));
    EXPECT_EQ (panel.getKnob (6).getBounds(), juce::Rectangle<int> (602, 152, 52, 86));
    EXPECT_EQ (panel.getChoice (0).getBounds(), juce::Rectangle<int> (662, 150, 125, 44));
    EXPECT_EQ (panel.getChoice (2).getBounds(), juce::Rectangle<int> (793, 150, 125, 44));
    EXPECT_EQ (panel.getChoice (1).getBounds(), juce::Rectangle<int> (662, 196, 256, 44));
    EXPECT_TRUE (panel.getEnvelopeHeading().getTooltip().startsWith ("Velocity, Zufall: je Anschlag.")) << "the hidden hint became its tooltip";

    // Shrinking the panel this far must not give any child a negative width.
    panel.setSize (40, 30);   // nothing goes negative
    for (auto* child : panel.getChildren())
        EXPECT_GE (child->getWidth(), 0);
    // The full size is restored so the snapshot below uses the normal layout.
    panel.setSize (928, 248);

    select ({ 0, 1, 2 }, 0);
    gui->processor.setCellModSlot ({ 0 }, 0, slot (2, P::cutoff, 74, 0.6f));
    gui->processor.setCellModSlot ({ 0 }, 1, slot (5, P::sendA, 21, -0.35f));
    gui->processor.setCellModSlot ({ 0 }, 2, slot (8, 1001, 74, 0.25f, true));
    gui->processor.setCellModSlot ({ 0 }, 3, slot (1, -1, 74, 0.0f));
    pump (20);
    // The snapshot includes children and is written at scale 1 into the picture folder.
    EXPECT_TRUE (writePng (panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f),
                           panelPictureFolder().getChildFile ("mod-panel.png")));
}

TEST_F (ModPanelTest, ModWheelRoutedThroughTheMenusOpensTheFilterWhenCcOneMoves)
{
    auto& p = gui->processor;
    // The audio part below needs the processor prepared at 48 kHz with 512-sample blocks.
    p.prepareToPlay (48000.0, 512);
    // A long noise voice through the cell's 24 dB low-pass at 500 Hz.
    p.applyDrumPreset ({ 0 }, 0, 0);
    for (auto [id, value] : { std::pair { 4, 0.0f }, { 11, 1.0f }, { 13, 2.0f }, { 21, 2.0f }, { 16, 20000.0f }, { 14, 0.0f } })
        p.setCellSynthParam ({ 0 }, id, value);
    p.setCellParam ({ 0 }, P::filterType, 4.0f, 0, false);
    p.setCellParam ({ 0 }, P::cutoff, 500.0f, 0, false);

    // createEditor hands over a raw pointer; the unique_ptr owns it, and editor.reset at the end
    // destroys the editor explicitly.
    auto editor = std::unique_ptr<MorvelintaqueEditor> (dynamic_cast<MorvelintaqueEditor*> (p.createEditor()));
    ASSERT_NE (editor, nullptr);
    window->setSize (1000, 800);
    window->place (*editor, editor->getBounds().withPosition (0, 0));
    pump (10);
    // Tab index 2 opens page 3, the page that holds the cell modulation panel.
    mouse.click (editor->getTab (2));
    ASSERT_EQ (editor->getPage(), 3);

    auto* shown = findIn<ModPanel> (*editor);
    ASSERT_NE (shown, nullptr);
    ASSERT_TRUE (shown->isShowing());

    auto& row = shown->getRow (0);
    ASSERT_TRUE (pickFromMenu (mouse, row.source, { text ("Modwheel") }));
    ASSERT_TRUE (pickFromMenu (mouse, row.target, { text ("Filter"), text ("Filter Cutoff") }));
    typeAmount (row, "100");
    // Modwheel is stored as source 2. The cc stays 74, and typing "100" stores an amount of 1.0.
    EXPECT_EQ (p.getCell (0).mods[0], slot (2, P::cutoff, 74, 1.0f));
    EXPECT_EQ (row.number.findColour (juce::Label::textColourId), juce::Colour (Palette::highlight)) << "the editor refreshed the panel";

    // Share of the signal's energy in its first difference: grows with the high frequencies.
    const auto brightness = [&] (int wheel)
    {
        double total = 0.0, diff = 0.0;
        float last = 0.0f;
        // Twelve blocks of 512 frames: the CC 1 value and the note on go in block 0, and the note
        // off starts block 11. Blocks 0 and 1 are skipped to leave out the note's onset.
        for (int block = 0; block < 12; ++block)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            buffer.clear();
            juce::MidiBuffer midi;
            if (block == 0)
            {
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, wheel), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 1);
            }
            if (block == 11)
                midi.addEvent (juce::MidiMessage::noteOff (1, 36), 0);
            p.processBlock (buffer, midi);
            if (block < 2)
                continue;
            for (int i = 0; i < 512; ++i)
            {
                const float x = buffer.getSample (0, i);
                total += (double) x * x;
                // Only channel 0 is measured. last carries across blocks so the first difference
                // of each block is continuous.
                diff += (double) (x - last) * (x - last);
                last = x;
            }
        }
        EXPECT_GT (total, 1.0e-3) << "the cell sounds";
        // jmax avoids dividing by zero when the cell makes no sound.
        return diff / juce::jmax (total, 1.0e-12);
    };
    // Both runs use the same processor and cell, and only the wheel value sent before the note
    // differs.
    const double closed = brightness (0);
    const double open = brightness (127);
    EXPECT_GT (open, 3.0 * closed) << "closed " << closed << ", open " << open;

    // The master button switches the editor to page 14.
    mouse.click (shown->getMasterButton());
    EXPECT_EQ (editor->getPage(), 14) << "the master modulation opens";
    editor.reset();
}

TEST_F (ModPanelTest, EditorRefillsTheTargetMenusInANewLanguageAndShowsANewSelection)
{
    // The cell slot targets sendA and the master slot targets 17, so each panel's row 0 has a
    // target name to retranslate.
    gui->processor.setCellModSlot ({ 0 }, 0, slot (2, P::sendA, 74, 0.5f));
    gui->processor.setMasterModSlot (0, slot (1, 17, 74, 0.5f));
    auto editor = std::unique_ptr<MorvelintaqueEditor> (dynamic_cast<MorvelintaqueEditor*> (gui->processor.createEditor()));
    ASSERT_NE (editor, nullptr);
    window->setSize (1000, 800);
    window->place (*editor, editor->getBounds().withPosition (0, 0));
    editor->setPage (3);
    pump (10);
    auto* cellPanel = findIn<ModPanel> (*editor);
    auto* masterPanel = findIn<MasterModPanel> (*editor);
    ASSERT_TRUE (cellPanel != nullptr && masterPanel != nullptr);
    const auto germanSections = submenuNames (cellPanel->getRow (0).target);
    {
        // Language 1 is English while the scope lasts. The editor refills its menus later, so the
        // test waits for the tab text.
        ScopedLanguage english (1);
        ASSERT_TRUE (pumpUntil ([&] { return editor->getTab (0).getButtonText() == "Cell"; }));
        const auto sections = submenuNames (cellPanel->getRow (0).target);
        EXPECT_NE (sections, germanSections);
        // Index 0 of the section list is "Sample", so index 1 and index 9 are the second and the
        // last of the ten sections.
        EXPECT_EQ (sections[1], tr (juce::String::fromUTF8 ("Hüllkurve")));
        EXPECT_EQ (sections[9], tr ("Synth"));
        EXPECT_EQ (cellPanel->getRow (0).target.getText(), tr ("Send Hall")) << "the row still shows its target";
        EXPECT_EQ (cellPanel->getRow (0).onOff.getButtonText(), tr ("An"));
        EXPECT_EQ (masterPanel->getRow (0).target.getText(), tr ("Feedback"));
        EXPECT_EQ (submenuNames (masterPanel->getRow (0).target)[4], tr ("LFO 1"));
    }
    // When the scope ends the language reverts, and the menus refill to the German names captured
    // earlier.
    EXPECT_TRUE (pumpUntil ([&] { return submenuNames (cellPanel->getRow (0).target) == germanSections; }));

    // Another selection shows at once on the modulation and the synth page.
    auto* grid = findIn<CellMatrix> (*editor);
    ASSERT_NE (grid, nullptr);
    // Ctrl-click adds cell 2 to the selection and makes it the focus, so the title reads cell 3 of
    // 2 selected cells.
    mouse.click (*grid, grid->cellBounds (2).getCentre(), juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ (cellPanel->getTitle().getText(), tr ("Modulation  ·  Zelle %1", "3") + tr ("  ·  gilt für %1 Zellen", "2"));
    EXPECT_EQ (cellPanel->getRow (0).target.getSelectedId(), 1) << "cell 3 has no modulation";
    editor->setPage (4);
    auto* synthPanel = findIn<SynthPanel> (*editor);
    ASSERT_NE (synthPanel, nullptr);
    // The synth page must also follow a selection change made while it is showing.
    mouse.click (*grid, grid->cellBounds (4).getCentre(), juce::ModifierKeys::ctrlModifier);
    EXPECT_TRUE (synthPanel->getTitle().getText().startsWith (tr ("Synth  ·  Zelle %1", "5")));
    editor.reset();
}
