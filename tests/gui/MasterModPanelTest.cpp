/*
 * Drives the master modulation panel inside a test window through its row, knob and choice
 * accessors, and checks what reaches the processor's master slots and host parameters. The fixture
 * builds a GuiProcessor, a panel bound to it, and a ChangeCounter listening on the processor's
 * broadcaster. Each broadcast refreshes the panel, so slots written straight to the processor show
 * up in the rows once the message loop is pumped. Menus are walked with pickFromMenu and read with
 * menuEntries, and stored() reads a row's slot back from the processor.
 */
#include "gui/GuiDriver.h"
#include "gui/GuiProcessor.h"
#include "gui/MenuPick.h"

#include "editor/text/Translation.h"
#include "panels/MasterModPanel.h"
#include "processor/model/ModTargets.h"
#include "processor/model/ParamTables.h"

#include <set>

// The master modulation panel in a real window: its 48 targets in seven groups, rows that
// write the kit's master slots (an unchanged row sends nothing), "×", the controller box, and
// the two LFOs that follow host automation.

using namespace morvgui;

namespace
{
// Builds a ModSlot in field order source, target, cc, amount, off; off defaults to false, so most
// calls give only four values.
ModSlot slot (int source, int target, int cc, float amount, bool off = false) { return { source, target, cc, amount, off }; }

// Counts broadcasts and can run a callback on each, so a test can both assert how many changes
// were sent and keep the panel in step with the processor.
struct ChangeCounter : juce::ChangeListener
{
    std::function<void()> onChange;
    int count = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        ++count;
        // An empty onChange is skipped, so the counter also works on its own.
        if (onChange)
            onChange();
    }
};

// Translates a UTF-8 source string with tr, so expectations match the language the panel's menus
// and labels are built in; fromUTF8 keeps non-ASCII characters such as the dash intact.
juce::String text (const char* german) { return tr (juce::String::fromUTF8 (german)); }

class MasterModPanelTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // Refreshing on every broadcast lets setMasterModSlot calls reach the rows without an
        // explicit refresh; TearDown removes the listener again before the fixture's members go
        // away.
        changes.onChange = [this] { panel.refresh(); };
        gui->processor.getBroadcaster().addChangeListener (&changes);
        window->setSize (960, 700);
        // The panel gets 928 × 218; every bound in LayoutAndPicture is relative to this size.
        window->place (panel, { 16, 16, 928, 218 });
        panel.refresh();
        pump (10);
    }

    void TearDown() override
    {
        gui->processor.getBroadcaster().removeChangeListener (&changes);
        GuiTest::TearDown();
    }

    // Row number and slot index are the same; the row is cast to size_t to index the processor's
    // slot array.
    ModSlot stored (int row) const { return gui->processor.getMasterModSlots()[(size_t) row]; }

    // Declared before panel, so the panel is built on a live processor and destroyed before it.
    std::unique_ptr<GuiProcessor> gui = std::make_unique<GuiProcessor>();
    MasterModPanel panel { gui->processor };
    ChangeCounter changes;
};
}

TEST_F (MasterModPanelTest, TargetMenuHoldsExactly48ModulatableParametersInSevenGroups)
{
    // 49 entries: one leading entry with id 1 and no submenu, then the 48 targets.
    const auto entries = menuEntries (panel.getRow (0).target);
    ASSERT_EQ (entries.size(), 49u);
    EXPECT_EQ (entries.front().id, 1);
    EXPECT_TRUE (entries.front().path.isEmpty());

    juce::StringArray groups;
    std::map<juce::String, int> counts;
    std::set<int> targets;
    // Starts at 1 to skip the leading entry; every other item sits exactly one submenu deep, and
    // its id is its list position plus one, e.g. index 5 has id 6.
    for (size_t i = 1; i < entries.size(); ++i)
    {
        const auto& e = entries[i];
        ASSERT_EQ (e.path.size(), 1) << e.text;
        groups.addIfNotAlreadyThere (e.path[0]);
        ++counts[e.path[0]];
        EXPECT_EQ (e.id, (int) i + 1) << "ids run in list order";
        // targetForId maps a menu id back to a master parameter index; no choice-kind parameter
        // may be offered.
        const int target = MasterModPanel::targetForId (e.id);
        targets.insert (target);
        EXPECT_NE (masterSpec (target).kind, quib::ParamSpec::choice)
            << masterParamId (target) << ": no switch, sync, mode or shape";
        EXPECT_EQ (e.text, tr (juce::String::fromUTF8 (masterSpec (target).label)));
        EXPECT_EQ (e.path[0], tr (juce::String::fromUTF8 (masterParamGroup (target))));
    }
    // 48 distinct indices for 48 items means no target appears twice.
    EXPECT_EQ (targets.size(), 48u);
    for (const char* id : { "irLen", "irSize", "irReverse", "mLfo1Sync", "mLfo1Shape", "d1On", "d2On", "hallOn", "irOn", "limiter" })
        for (int t : targets)
            EXPECT_NE (masterParamId (t), id);

    juce::StringArray expected;
    for (const char* g : { "Delay 1", "Delay 2", "Hall", "Master", "LFO 1", "LFO 2", "IR" })
        expected.add (text (g));
    EXPECT_EQ (groups, expected);
    // 11 + 11 + 8 + 11 + 5 = 46, so the two LFO groups hold the remaining 2 between them; since
    // both appear in the group list, each holds exactly one.
    EXPECT_EQ (counts[text ("Delay 1")], 11);
    EXPECT_EQ (counts[text ("Delay 2")], 11);
    EXPECT_EQ (counts[text ("Hall")], 8);
    EXPECT_EQ (counts[text ("Master")], 11);
    EXPECT_EQ (counts[text ("IR")], 5);
}

TEST_F (MasterModPanelTest, Delay2FeedbackIsStoredAsIndex17AndShownAgain)
{
    auto& row = panel.getRow (4);
    ASSERT_TRUE (pickFromMenu (mouse, row.target, { text ("Delay 2"), text ("Feedback") }));
    // idForTarget is the inverse of targetForId, so after a refresh the box selects the item that
    // was picked.
    EXPECT_EQ (stored (4).target, 17);
    ASSERT_EQ (masterParamId (17), "d2Feedback");
    panel.refresh();
    EXPECT_EQ (row.target.getSelectedId(), MasterModPanel::idForTarget (17));
    EXPECT_EQ (row.target.getText(), text ("Feedback"));
    EXPECT_EQ (panel.getRow (5).target.getText(), text ("–")) << "an empty row shows the dash";
}

TEST_F (MasterModPanelTest, ControllerSourceShowsTheControllerBox)
{
    auto& row = panel.getRow (2);
    // The controller box stays hidden until the source is Controller.
    EXPECT_FALSE (row.controller.isVisible());
    ASSERT_TRUE (pickFromMenu (mouse, row.source, { text ("Controller") }));
    // Controller is stored as source 4, and the slot's cc of 74 is what the box shows.
    EXPECT_EQ (stored (2).source, 4);
    EXPECT_EQ (stored (2).cc, 74);
    EXPECT_TRUE (row.controller.isVisible());
    EXPECT_EQ (row.controller.getText(), "CC 74");
}

TEST_F (MasterModPanelTest, UnchangedCommitSendsNothingAndClearResetsTheSlot)
{
    // The slot goes straight to the processor; the listener's refresh shows it as source id 2
    // (source + 1), amount 50 (0.5 × 100), a source box at alpha 0.4 because the slot is off, and
    // "Aus" on the button.
    gui->processor.setMasterModSlot (1, slot (1, 17, 30, 0.5f, true));
    pump (20);
    auto& row = panel.getRow (1);
    EXPECT_EQ (row.source.getSelectedId(), 2);
    EXPECT_EQ (row.amount.getValue(), 50.0);
    EXPECT_EQ (row.source.getAlpha(), 0.4f);
    EXPECT_EQ (row.onOff.getButtonText(), tr ("Aus"));

    // Reset so only what commitRow sends is counted; committing values equal to the stored slot
    // sends no broadcast.
    changes.count = 0;
    panel.commitRow (1);
    pump (30);
    EXPECT_EQ (changes.count, 0) << "nothing changed, nothing sent";
    EXPECT_EQ (stored (1), slot (1, 17, 30, 0.5f, true));

    // The on/off click flips only the off flag, sends one broadcast, and highlights the row number
    // of an active slot.
    mouse.click (row.onOff);
    pump (30);
    EXPECT_EQ (changes.count, 1);
    EXPECT_EQ (stored (1), slot (1, 17, 30, 0.5f, false));
    EXPECT_EQ (row.number.findColour (juce::Label::textColourId), juce::Colour (Palette::highlight));

    // Clear resets source, target, cc and amount to 0, -1, 74 and 0, hides the on/off button and
    // dims the row number.
    mouse.click (row.clear);
    pump (30);
    EXPECT_EQ (stored (1), slot (0, -1, 74, 0.0f));
    EXPECT_FALSE (row.onOff.isVisible());
    EXPECT_EQ (row.number.findColour (juce::Label::textColourId), juce::Colour (Palette::dimText));
}

TEST_F (MasterModPanelTest, LfoControlsFollowHostAutomationWithoutARefresh)
{
    auto& tree = gui->processor.getParameterTree();
    auto* rate = tree.getParameter ("mLfo1Rate");
    auto* sync = tree.getParameter ("mLfo2Sync");
    ASSERT_NE (rate, nullptr);
    ASSERT_NE (sync, nullptr);

    // Both values arrive through the host alone; the panel must follow after pumping with no
    // refresh call. Sync value 9 shows as id 10, and choice 2 is the first choice of the lower LFO
    // half.
    rate->setValueNotifyingHost (rate->convertTo0to1 (7.5f));
    sync->setValueNotifyingHost (sync->convertTo0to1 (9.0f));
    pump (30);
    EXPECT_NEAR (panel.getRateKnob (0).slider.getValue(), 7.5, 1.0e-3);
    EXPECT_EQ (panel.getChoice (2).box.getSelectedId(), 10);
    EXPECT_EQ (panel.getChoice (2).box.getText(), "1/4");

    // And the other way: a drag on the knob moves the host parameter.
    auto& knob = panel.getRateKnob (1).slider;
    // The drag starts at the knob's centre and moves 30 px up, which must raise the rate.
    const float before = tree.getRawParameterValue ("mLfo2Rate")->load();
    mouse.drag (knob, knob.getLocalBounds().toFloat().getCentre(), knob.getLocalBounds().toFloat().getCentre().translated (0.0f, -30.0f));
    pump (20);
    EXPECT_GT (tree.getRawParameterValue ("mLfo2Rate")->load(), before);
}

TEST_F (MasterModPanelTest, LayoutAndPicture)
{
    auto& row = panel.getRow (0);
    // Row 0 runs left to right: source 64 + 112 = 176, a 4 px gap to the controller at 180, 180 +
    // 76 + 4 = 260 for the target, 260 + 170 + 8 = 438 for the amount, and 438 + 128 + 6 = 572 for
    // "×".
    EXPECT_EQ (row.source.getBounds(), juce::Rectangle<int> (64, 40, 112, 21));
    EXPECT_EQ (row.controller.getBounds(), juce::Rectangle<int> (180, 40, 76, 21));
    EXPECT_EQ (row.target.getBounds(), juce::Rectangle<int> (260, 40, 170, 21));
    EXPECT_EQ (row.clear.getBounds(), juce::Rectangle<int> (572, 40, 26, 21));
    EXPECT_EQ (row.amount.getBounds(), juce::Rectangle<int> (438, 40, 128, 21));
    // Rows are 22 px apart: 40 + 7 × 22 = 194 for the eighth row.
    EXPECT_EQ (panel.getRow (7).number.getBounds(), juce::Rectangle<int> (10, 194, 16, 21));
    // LFO column from x 612, halves of (218 - 8) / 2 = 105 from y 4.
    EXPECT_EQ (panel.getRateKnob (0).getBounds(), juce::Rectangle<int> (612, 20, 64, 84));
    // Each knob sits 16 px into its half: 4 + 16 = 20 and 4 + 105 + 16 = 125.
    EXPECT_EQ (panel.getRateKnob (1).getBounds(), juce::Rectangle<int> (612, 125, 64, 84));
    // Choices are 44 px apart within a half, and the lower half repeats them 105 px further down:
    // 62 + 105 = 167.
    EXPECT_EQ (panel.getChoice (0).getBounds(), juce::Rectangle<int> (684, 18, 234, 44));
    EXPECT_EQ (panel.getChoice (1).getBounds(), juce::Rectangle<int> (684, 62, 234, 44));
    EXPECT_EQ (panel.getChoice (3).getBounds(), juce::Rectangle<int> (684, 167, 234, 44));

    // A panel far too small for its layout must still give no child a negative width; the size is
    // restored for the picture.
    panel.setSize (50, 20);
    for (auto* child : panel.getChildren())
        EXPECT_GE (child->getWidth(), 0);
    panel.setSize (928, 218);

    // A positive amount, a negative amount and an off slot with its own controller, so the picture
    // shows each row style.
    gui->processor.setMasterModSlot (0, slot (1, 17, 74, 0.6f));
    gui->processor.setMasterModSlot (1, slot (5, 30, 74, -0.25f));
    gui->processor.setMasterModSlot (2, slot (4, 52, 21, 0.4f, true));
    pump (20);
    EXPECT_TRUE (writePng (panel.createComponentSnapshot (panel.getLocalBounds(), true, 1.0f),
                           panelPictureFolder().getChildFile ("master-mod-panel.png")));
}
