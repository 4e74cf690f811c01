/*
 * Builds the master modulation tab: eight ModRows that edit the processor's master slots and, for
 * each master LFO, a rate knob and two choice boxes attached directly to host parameters. Row
 * edits flow one way: every row control's change handler calls commitRow, which composes the row
 * and passes it to setMasterModSlot, and refresh reads the slots back into the rows. The updating
 * flag, set while refresh or refillTargetMenus change controls, keeps those changes from being
 * written back. A target box id is the target's position in masterModTargets plus two, and id 1 is
 * the dash for no target.
 */
#include "panels/MasterModPanel.h"

#include "editor/OstrelLookAndFeel.h"
#include "editor/text/Translation.h"
#include "processor/MorvelintaqueProcessor.h"
#include "processor/model/ModTargets.h"
#include "processor/model/ParamTables.h"

namespace
{
const juce::String dash = juce::String::fromUTF8 ("–");
// Master parameter numbers for LFO 1 and LFO 2, passed to masterParamId and masterSpec; index 0 is
// LFO 1.
constexpr int rateParams[2] { 53, 56 };
constexpr int syncParams[2] { 54, 57 };
constexpr int shapeParams[2] { 55, 58 };
}

MasterModPanel::MasterModPanel (MorvelintaqueProcessor& p) : processor (p)
{
    titleLabel.setFont (spacedUiFont (13.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, Palette::colour (Palette::lightBlue));
    titleLabel.setText (tr ("Master-Modulation  ·  gilt für das ganze Kit  ·  z. B. Modwheel → Delay 2 Feedback"),
                        juce::dontSendNotification);
    addAndMakeVisible (titleLabel);

    for (int r = 0; r < 8; ++r)
    {
        auto& row = rows[(size_t) r];
        row.setUp (r, 12.0f);
        // Source ids count from 1, so the dash (id 1) composes to source 0 and "Controller" (id 5)
        // to source 4. That 4 is the value refresh passes to show so that the CC box appears.
        row.addSources ({ "–", "Modwheel", "Aftertouch", "Pitchbend", "Controller", "LFO 1", "LFO 2" });
        fillMasterTargetMenu (row.target);
        // This text is shown while no item is selected, for instance when the dash translated to
        // empty text and addDash added no id-1 item.
        row.target.setTextWhenNothingSelected (tr (dash));

        row.source.onChange = [this, r] { commitRow (r); };
        row.controller.onChange = [this, r] { commitRow (r); };
        row.target.onChange = [this, r] { commitRow (r); };
        row.amount.onValueChange = [this, r] { commitRow (r); };
        row.onOff.onClick = [this, r] { commitRow (r); };
        // Clear skips compose and writes a default ModSlot for row r directly.
        row.clear.onClick = [this, r] { processor.setMasterModSlot (r, ModSlot {}); };

        for (juce::Component* c : { (juce::Component*) &row.number, (juce::Component*) &row.onOff,
                                    (juce::Component*) &row.source, (juce::Component*) &row.controller,
                                    (juce::Component*) &row.target, (juce::Component*) &row.amount,
                                    (juce::Component*) &row.clear })
            addAndMakeVisible (c);
    }

    auto& tree = processor.getParameterTree();
    for (size_t n = 0; n < 2; ++n)
    {
        auto& label = lfoLabels[n];
        label.setFont (spacedUiFont (13.0f, juce::Font::bold));
        label.setColour (juce::Label::textColourId, Palette::colour (Palette::lightBlue));
        label.setText (tr (n == 0 ? "LFO 1" : "LFO 2"), juce::dontSendNotification);
        addAndMakeVisible (label);

        rateKnobs[n].attachHostParameter (tree, masterParamId (rateParams[n]), "Rate",
                                          tr ("Geschwindigkeit (wenn Sync = frei)"));
        addAndMakeVisible (rateKnobs[n]);

        // choices take sync at n * 2 and shape at n * 2 + 1, so n = 1 fills choices[2] and
        // choices[3].
        choices[n * 2].attachHostParameter (tree, masterParamId (syncParams[n]), masterSpec (syncParams[n]),
                                            tr ("Zum Tempo der DAW synchron (T = Triole, . = punktiert)"));
        choices[n * 2 + 1].attachHostParameter (tree, masterParamId (shapeParams[n]), masterSpec (shapeParams[n]),
                                                tr ("Kurvenform"));
        addAndMakeVisible (choices[n * 2]);
        addAndMakeVisible (choices[n * 2 + 1]);
    }
}

MasterModPanel::~MasterModPanel() = default;

int MasterModPanel::targetForId (int id)
{
    const auto& targets = masterModTargets();
    // Ids 0 and 1, meaning nothing selected or the dash, and ids past the list give -1 for no
    // target. Id 2 is the first master target.
    if (id < 2 || id - 2 >= (int) targets.size())
        return -1;
    return targets[(size_t) (id - 2)];
}

int MasterModPanel::idForTarget (int target)
{
    const auto& targets = masterModTargets();
    for (size_t i = 0; i < targets.size(); ++i)
        if (targets[i] == target)
            return (int) i + 2;
    // A target not found in the list, -1 included, maps to the dash id 1.
    return 1;
}

void MasterModPanel::refillTargetMenus()
{
    // Refilling clears each box and with it its selection. The guard stops any change made during
    // the rebuild from committing a row, and the boxes show nothing until the next refresh.
    const juce::ScopedValueSetter<bool> guard (updating, true);
    for (auto& row : rows)
    {
        fillMasterTargetMenu (row.target);
        row.target.setTextWhenNothingSelected (tr (dash));
    }
}

void MasterModPanel::refresh()
{
    // The slots are fetched once and row r shows slot r; the guard keeps any change made while
    // showing from reaching commitRow.
    const auto slots = processor.getMasterModSlots();
    const juce::ScopedValueSetter<bool> guard (updating, true);
    for (size_t r = 0; r < rows.size(); ++r)
        rows[r].show (slots[r], idForTarget (slots[r].target), 4);
}

void MasterModPanel::commitRow (int row)
{
    // Ignored while refresh or a refill is setting controls, and for a row outside the eight.
    if (updating || row < 0 || row >= (int) rows.size())
        return;
    const auto& r = rows[(size_t) row];
    // Every control of the row is read afresh, so a change to one control writes the whole slot.
    processor.setMasterModSlot (row, r.compose (targetForId (r.target.getSelectedId())));
}

void MasterModPanel::resized()
{
    const int W = getWidth(), H = getHeight();
    auto w = [] (int width) { return juce::jmax (0, width); };

    titleLabel.setBounds (10, 4, w (W - 20), 20);

    // The rows use the width to the left of a 340 px LFO column starting at a. The amount slider
    // fills the gap between the target box and the clear button, clamped to 0. Example: W = 900
    // gives a = 560, the clear button at 544 and an amount width of 570 − 26 − 6 − 438 = 100.
    const int a = W - 340;
    for (size_t r = 0; r < rows.size(); ++r)
    {
        auto& row = rows[r];
        const int y = 40 + 22 * (int) r;
        const int clearRight = a + 10;
        row.number.setBounds (10, y, 16, 21);
        row.onOff.setBounds (26, y, 34, 21);
        row.source.setBounds (64, y, 112, 21);
        row.controller.setBounds (180, y, 76, 21);
        row.target.setBounds (260, y, 170, 21);
        row.clear.setBounds (clearRight - 26, y, 26, 21);
        row.amount.setBounds (438, y, w (clearRight - 26 - 6 - 438), 21);
    }

    const int x = a + 24;
    const int columnWidth = w (W - 20 - a - 14);
    // Each LFO gets half of the height below a 4 px margin: H = 200 gives half = 96, so LFO 2
    // starts at y = 100.
    const int half = w (H - 8) / 2;
    for (size_t n = 0; n < 2; ++n)
    {
        const int top = 4 + (int) n * half;
        lfoLabels[n].setBounds (x, top, columnWidth, 16);
        const int knobTop = top + 16;
        rateKnobs[n].setBounds (x, knobTop, 64, 84);
        // The choices sit at a + 96, to the right of the 64 px knob, with sync above shape, each
        // 44 px tall.
        choices[n * 2].setBounds (a + 96, knobTop - 2, w (columnWidth - 72), 44);
        choices[n * 2 + 1].setBounds (a + 96, knobTop - 2 + 44, w (columnWidth - 72), 44);
    }
}

void MasterModPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (Palette::colour (Palette::background).withAlpha ((juce::uint8) 0xb2));
    g.fillRoundedRectangle (bounds, 10.0f);
    g.setColour (Palette::colour (Palette::outline));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 10.0f, 1.0f);

    g.setColour (Palette::colour (Palette::dimText));
    g.setFont (spacedUiFont (12.0f, juce::Font::bold));
    const auto& first = rows[0];
    // The column headings sit 17 px above the first row and line up with its source, target and
    // amount boxes, so they follow resized.
    const int y = first.source.getY() - 17;
    g.drawText (tr ("Quelle"), first.source.getX() + 2, y, 140, 15, juce::Justification::centredLeft, true);
    g.drawText (tr ("Ziel"), first.target.getX() + 2, y, 140, 15, juce::Justification::centredLeft, true);
    g.drawText (tr ("Menge"), first.amount.getX() + 2, y, 140, 15, juce::Justification::centredLeft, true);
}
