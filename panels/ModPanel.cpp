/*
 * Holds the row type shared by both modulation panels, the target menu builders and the per-cell
 * modulation panel. ModRow turns a ModSlot into control states with show and turns them back with
 * compose, and both panels wire every row control to commitRow. The cell panel reads the current
 * cell and writes each row to all cells from getSelectedCells; its mod-envelope and LFO knobs and
 * choices send through setCellParam. Target ids: 1 is the dash, a cell target is 2 plus its
 * position in cellModTargets, and a synth target is synthIdBase plus the synth parameter number,
 * which becomes slot target synthTargetBase plus that number.
 */
#include "panels/ModPanel.h"

#include "editor/OstrelLookAndFeel.h"
#include "editor/TranslationUi.h"
#include "editor/text/Translation.h"
#include "processor/MorvelintaqueProcessor.h"
#include "processor/model/ModTargets.h"
#include "processor/model/ParamTables.h"

namespace
{
namespace P = quib::P;

constexpr juce::uint32 amountBackground = 0xff1d3b66;
// Slot targets from 1000 upward address synth parameters, and their menu ids start at 2000, a
// range apart from the cell target ids that start at 2.
constexpr int synthTargetBase = 1000;
constexpr int synthIdBase = 2000;

const juce::String dash = juce::String::fromUTF8 ("–");

// Which section of the cell target menu a cell parameter belongs to.
const char* sectionOf (int param)
{
    // Any parameter not listed falls into "Modulation". The returned German names are also the
    // keys that fillCellTargetMenu orders its sections by.
    if (param >= 0 && param <= 5)                                   return "Sample";
    if (param >= 8 && param <= 12)                                  return "Hüllkurve";
    if (param == 13 || param == 14)                                 return "Pitch-Hüllkurve";
    if (param == 19 || param == 20 || (param >= 54 && param <= 58)) return "Filter";
    if (param == 21 || param == 22 || param == 47 || param == 65)   return "Sättigung";
    if ((param >= 23 && param <= 27) || param == 48 || param == 49) return "Kompressor";
    if (param == 28 || param == 29 || param == 53 || param == 76)   return "Sends";
    if ((param >= 39 && param <= 45) || param == 66)                return "EQ";
    return "Modulation";
}

void addDash (juce::ComboBox& box)
{
    const auto text = tr (dash);
    // If the dash translates to empty text, no id-1 item is added.
    if (text.isNotEmpty())
        box.getRootMenu()->addItem (1, text);
}

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

constexpr int knobParams[7] { P::modAttack, P::modHold, P::modDecay, P::modSustain, P::modRelease, P::modEnvVel, P::lfoRate };
constexpr const char* knobTips[7] {
    "Anstieg der Mod-Hüllkurve",
    "Haltezeit oben",
    "Abfall auf den Sustain-Wert",
    "Wert, solange die Note gehalten wird (Gate)",
    "Ausklingen nach Note-Aus (Gate) bzw. am Ende der Stimme",
    "Velocity-Einfluss: 0 % = immer voll, 100 % = ganz nach Anschlag",
    "LFO-Geschwindigkeit (wenn Sync = frei)",
};
constexpr int choiceParams[3] { P::lfoSync, P::lfoShape, P::lfoPhaseMode };
constexpr const char* choiceTips[3] {
    "Zum Tempo der DAW synchron (T = Triole)",
    "Kurvenform des LFO",
    "Neustart: der LFO beginnt mit jeder Note von vorn. Durchlaufend: er läuft je Zelle weiter, über den ganzen Groove – mit Sync rastet er bei laufender DAW auf dem Takt ein.",
};
}

//==============================================================================
void ModRow::setUp (int row, float numberFontHeight)
{
    number.setText (juce::String (row + 1), juce::dontSendNotification);
    number.setFont (spacedUiFont (numberFontHeight, juce::Font::bold));
    number.setColour (juce::Label::textColourId, Palette::colour (Palette::dimText));

    // A controller id is the CC number plus 1, so CC 0 is id 1; compose maps ids below 2 to CC 0.
    for (int j = 0; j < 128; ++j)
        controller.addItem ("CC " + juce::String (j), j + 1);

    amount.setSliderStyle (juce::Slider::LinearHorizontal);
    amount.setTextBoxStyle (juce::Slider::TextBoxRight, false, 52, 20);
    amount.setTextBoxIsEditable (true);
    // Amount is shown in percent from -100 to 100 in whole steps; show multiplies the slot's
    // amount by 100 and compose divides by 100.
    amount.setRange (-100.0, 100.0, 1.0);
    amount.setDoubleClickReturnValue (true, 0.0);
    amount.setColour (juce::Slider::trackColourId, Palette::colour (Palette::orange));
    amount.setColour (juce::Slider::backgroundColourId, juce::Colour (amountBackground));
    amount.setColour (juce::Slider::thumbColourId, Palette::colour (Palette::highlight));
    amount.textFromValueFunction = [] (double v) { return amountText (v); };
    amount.valueFromTextFunction = [] (const juce::String& t) { return amountFromText (t); };
    amount.updateText();

    clear.setButtonText (tr ("×"));
    clear.setTooltip (tr ("Zeile leeren"));

    onOff.setClickingTogglesState (true);
    onOff.setTooltip (tr ("Diese Modulation an/aus – die Einstellungen bleiben erhalten"));
    onOff.setColour (juce::TextButton::buttonOnColourId, Palette::colour (Palette::orange));
    onOff.setColour (juce::TextButton::textColourOnId, Palette::colour (Palette::background));
    markNoTranslate (onOff);
    // The button starts switched on, and setOnOffButton sets its label to match.
    setOnOffButton (onOff, true);
}

void ModRow::addSources (std::initializer_list<const char*> germanNames)
{
    int id = 1;
    for (const auto* name : germanNames)
    {
        // An empty translation drops the item but the id still advances, so every source keeps its
        // id, and compose its source number, whatever the language.
        const auto text = tr (utf8 (name));
        if (text.isNotEmpty())
            source.addItem (text, id);
        ++id;
    }
}

void ModRow::show (const ModSlot& slot, int targetId, int controllerSource)
{
    // Source and CC ids are the slot values plus one; dontSendNotification keeps these calls from
    // firing commitRow.
    source.setSelectedId (slot.source + 1, juce::dontSendNotification);
    controller.setSelectedId (slot.cc + 1, juce::dontSendNotification);
    // The CC box is shown only for the caller's Controller source number: 4 in the master panel, 5
    // in the cell panel.
    controller.setVisible (slot.source == controllerSource);
    target.setSelectedId (targetId, juce::dontSendNotification);
    // A slider being dragged keeps its value, so a refresh during the drag does not make it jump.
    if (! amount.isMouseButtonDown (true))
        amount.setValue (slot.amount * 100.0, juce::dontSendNotification);

    // A row counts as active only with a real source, a target, a non-zero amount and the slot
    // switched on, and only then is its number highlighted. Velocity with amount 0 stays dim.
    const bool active = slot.source >= 1 && slot.target >= 0 && slot.amount != 0.0f && ! slot.off;
    number.setColour (juce::Label::textColourId, Palette::colour (active ? Palette::highlight : Palette::dimText));
    setOnOffButton (onOff, ! slot.off);
    // The on/off button is hidden only while the row has neither a source nor a target.
    onOff.setVisible (! (slot.source < 1 && slot.target < 0));

    const float alpha = slot.off ? 0.4f : 1.0f;
    for (juce::Component* c : { (juce::Component*) &source, (juce::Component*) &controller,
                                (juce::Component*) &target, (juce::Component*) &amount })
        c->setAlpha (alpha);
}

ModSlot ModRow::compose (int targetValue) const
{
    ModSlot slot;
    const int sourceId = source.getSelectedId();
    const int controllerId = controller.getSelectedId();
    // Id 0 (nothing selected) and id 1 (dash) both give source 0; any id n from 2 upward gives n −
    // 1, so the cell panel's "LFO" (id 9) becomes source 8.
    slot.source = sourceId < 2 ? 0 : sourceId - 1;
    slot.target = targetValue;
    slot.cc = controllerId < 2 ? 0 : controllerId - 1;
    slot.amount = (float) (amount.getValue() / 100.0);
    slot.off = ! onOff.getToggleState();
    return slot;
}

juce::String ModRow::amountText (double value)
{
    // Rounded to whole percent, with a plus only for positive values: 12.6 gives "+13 %" and -3
    // gives "-3 %".
    const int rounded = juce::roundToInt (value);
    return (rounded > 0 ? "+" : "") + juce::String (rounded) + " %";
}

// After a comma becomes a point, everything except digits, signs and points is stripped: "12,5 %"
// becomes 12.5, which the slider's step of 1 then snaps.
double ModRow::amountFromText (const juce::String& text)
{
    // A decimal comma, as German users type it, must not vanish and turn "12,5" into 125.
    return text.replaceCharacter (',', '.').retainCharacters ("0123456789-+.").getDoubleValue();
}

//==============================================================================
void fillCellTargetMenu (juce::ComboBox& box)
{
    // Rebuilds the box from scratch: the dash, then one submenu per section in a fixed order, then
    // the Synth submenu.
    box.clear (juce::dontSendNotification);
    addDash (box);

    // Known sections in menu order. A section name missing from this list is appended at the end,
    // so no target is left out.
    std::vector<juce::String> order;
    for (const char* s : { "Sample", "Hüllkurve", "Pitch-Hüllkurve", "Filter", "EQ", "Sättigung", "Kompressor", "Sends", "Modulation" })
        order.push_back (utf8 (s));
    std::vector<juce::PopupMenu> menus (order.size());

    const auto& targets = cellModTargets();
    for (size_t e = 0; e < targets.size(); ++e)
    {
        const auto section = utf8 (sectionOf (targets[e].index));
        auto at = std::find (order.begin(), order.end(), section);
        if (at == order.end())
        {
            order.push_back (section);
            menus.emplace_back();
            at = order.end() - 1;
        }
        // An item's id is the target's position plus 2, matching ModPanel::targetForId. The German
        // section key is kept, and it is translated only when the submenu is added.
        menus[(size_t) (at - order.begin())].addItem ((int) e + 2, tr (utf8 (targets[e].name)));
    }

    auto* root = box.getRootMenu();
    // Sections with no targets are left out.
    for (size_t i = 0; i < order.size(); ++i)
        if (menus[i].getNumItems() > 0)
            root->addSubMenu (tr (order[i]), menus[i]);

    // Only the synth parameter numbers listed in these groups are offered, and each item's id is
    // synthIdBase plus its number.
    struct Group { const char* name; std::initializer_list<int> ids; };
    const Group synthGroups[] {
        { "Oszillator 1", { 1, 2, 3, 4 } },
        { "Oszillator 2", { 6, 7, 8, 9 } },
        { "Geräusch", { 11, 12, 13, 14 } },
        { "Filter", { 16, 17, 18, 19 } },
        { "Verstärker", { 20, 21, 22, 24 } },
    };
    juce::PopupMenu synth;
    for (const auto& group : synthGroups)
    {
        juce::PopupMenu sub;
        for (int k : group.ids)
            sub.addItem (synthIdBase + k, tr (utf8 (synthSpec (k).label)));
        synth.addSubMenu (tr (utf8 (group.name)), sub);
    }
    root->addSubMenu (tr ("Synth"), synth);
}

void fillMasterTargetMenu (juce::ComboBox& box)
{
    box.clear (juce::dontSendNotification);
    addDash (box);

    // Master targets are grouped under their translated masterParamGroup, with groups in order of
    // first appearance. Item ids are list position plus 2, matching MasterModPanel::targetForId.
    std::vector<juce::String> groups;
    std::vector<juce::PopupMenu> menus;
    const auto& targets = masterModTargets();
    for (size_t i = 0; i < targets.size(); ++i)
    {
        const auto group = tr (utf8 (masterParamGroup (targets[i])));
        auto at = std::find (groups.begin(), groups.end(), group);
        if (at == groups.end())
        {
            groups.push_back (group);
            menus.emplace_back();
            at = groups.end() - 1;
        }
        menus[(size_t) (at - groups.begin())].addItem ((int) i + 2, tr (utf8 (masterSpec (targets[i]).label)));
    }

    auto* root = box.getRootMenu();
    for (size_t i = 0; i < groups.size(); ++i)
        root->addSubMenu (groups[i], menus[i]);
}

void setOnOffButton (juce::Button& button, bool on)
{
    // Set without notification so that no onClick, and therefore no commit, fires; the label
    // always follows the state.
    button.setToggleState (on, juce::dontSendNotification);
    button.setButtonText (tr (on ? "An" : "Aus"));
}

//==============================================================================
ModPanel::ModPanel (MorvelintaqueProcessor& p) : processor (p)
{
    for (auto* heading : { &titleLabel, &envelopeHeading, &lfoHeading })
    {
        heading->setFont (spacedUiFont (11.0f, juce::Font::bold));
        heading->setColour (juce::Label::textColourId, Palette::colour (Palette::lightBlue));
        addAndMakeVisible (*heading);
    }
    envelopeHeading.setText (tr ("Mod-Hüllkurve"), juce::dontSendNotification);
    lfoHeading.setText (tr ("LFO"), juce::dontSendNotification);

    hintLabel.setFont (spacedUiFont (11.0f));
    hintLabel.setColour (juce::Label::textColourId, Palette::colour (Palette::dimText));
    hintLabel.setJustificationType (juce::Justification::topLeft);
    hintLabel.setText (tr ("Velocity, Zufall: je Anschlag. Modwheel, Aftertouch, Controller, Hüllkurve, LFO: laufend (Hüllkurve und LFO starten mit jedem Anschlag neu). Sends und Sättigung gelten für die ganze Zelle."),
                       juce::dontSendNotification);
    // A hidden child: resized keeps it hidden and uses its text as the envelope heading's tooltip.
    addChildComponent (hintLabel);

    masterButton.setButtonText (tr ("Delays & Hall modulieren …"));
    masterButton.setTooltip (tr ("Delays, Hall und Master gibt es nur einmal – ihre Parameter moduliert die Master-Modulation (Tab Master > Modulation). Hier je Zelle: die Sends."));
    // Opening the master tab is done through onOpenMaster; nothing happens when it is unset.
    masterButton.onClick = [this]
    {
        if (onOpenMaster)
            onOpenMaster();
    };
    addAndMakeVisible (masterButton);

    for (int r = 0; r < 8; ++r)
    {
        auto& row = rows[(size_t) r];
        row.setUp (r, 11.0f);
        row.addSources ({ "–", "Velocity", "Modwheel", "Aftertouch", "Pitchbend", "Controller", "Zufall",
                          "Mod-Hüllkurve", "LFO", "Amp-Hüllkurve" });
        fillCellTargetMenu (row.target);
        row.amount.setTooltip (tr ("Menge in Prozent des Reglerwegs; negativ kehrt die Richtung um. Doppelklick: 0"));

        row.source.onChange = [this, r] { commitRow (r); };
        row.controller.onChange = [this, r] { commitRow (r); };
        row.target.onChange = [this, r] { commitRow (r); };
        row.amount.onValueChange = [this, r] { commitRow (r); };
        row.onOff.onClick = [this, r] { commitRow (r); };
        // Clearing empties row r in every selected cell, not only the current one, and does
        // nothing without getSelectedCells.
        row.clear.onClick = [this, r]
        {
            if (getSelectedCells)
                processor.setCellModSlot (getSelectedCells(), r, ModSlot {});
        };

        for (juce::Component* c : { (juce::Component*) &row.number, (juce::Component*) &row.onOff,
                                    (juce::Component*) &row.source, (juce::Component*) &row.controller,
                                    (juce::Component*) &row.target, (juce::Component*) &row.amount,
                                    (juce::Component*) &row.clear })
            addAndMakeVisible (c);
    }

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& knob = knobs[i];
        const int param = knobParams[i];
        // Knobs are bound by cell parameter number and report changes only through setCellParam,
        // so nothing is written while it is unset.
        knob.bindCell (param, tr (utf8 (knobTips[i])));
        knob.onValueChange = [this, param] (float v)
        {
            if (setCellParam)
                setCellParam (param, v);
        };
        addAndMakeVisible (knob);
    }
    for (size_t i = 0; i < choices.size(); ++i)
    {
        auto& choice = choices[i];
        const int param = choiceParams[i];
        choice.bind (param, tr (utf8 (choiceTips[i])));
        choice.onChange = [this, param] (float v)
        {
            if (setCellParam)
                setCellParam (param, v);
        };
        addAndMakeVisible (choice);
    }
}

ModPanel::~ModPanel() = default;

int ModPanel::targetForId (int id)
{
    // Example: id 2003 gives target 1003, and id 5 gives the index of the fourth cell target. Ids
    // 0 and 1 and ids past the cell list give -1.
    if (id >= synthIdBase)
        return id - synthIdBase + synthTargetBase;
    const auto& targets = cellModTargets();
    if (id < 2 || id - 2 >= (int) targets.size())
        return -1;
    return targets[(size_t) (id - 2)].index;
}

int ModPanel::idForTarget (int target)
{
    // A target outside the synth range is searched in the cell list and gives the dash id 1 when
    // not found.
    if (target >= synthTargetBase && target < synthTargetBase + numSynthParams)
        return target - synthTargetBase + synthIdBase;
    const auto& targets = cellModTargets();
    for (size_t e = 0; e < targets.size(); ++e)
        if (targets[e].index == target)
            return (int) e + 2;
    return 1;
}

void ModPanel::refillTargetMenus()
{
    const juce::ScopedValueSetter<bool> guard (updating, true);
    for (auto& row : rows)
        fillCellTargetMenu (row.target);
}

void ModPanel::refresh()
{
    // Without getCurrentCell, cell 0 is used. The cell is read at the clamped index, and without
    // getSelectedCells the selection is the current cell alone.
    const int current = getCurrentCell ? getCurrentCell() : 0;
    const int index = juce::jlimit (0, Kit::numCells - 1, current);
    const auto cell = processor.getCell (index);
    const auto cells = getSelectedCells ? getSelectedCells() : std::vector<int> { current };

    auto title = tr ("Modulation  ·  Zelle %1", juce::String (current + 1));
    // Example: current cell 2 with cells {2, 5, 7} gives "Zelle 3" plus the note for 3 cells.
    if (cells.size() >= 2)
        title += tr ("  ·  gilt für %1 Zellen", juce::String ((int) cells.size()));
    titleLabel.setText (title, juce::dontSendNotification);

    {
        // The guard covers only the rows; the knobs and choices are updated after it ends.
        const juce::ScopedValueSetter<bool> guard (updating, true);
        for (size_t r = 0; r < rows.size(); ++r)
        {
            const auto& slot = cell.mods[r];
            // 5 is this panel's source number for "Controller" (id 6), the source that shows the
            // CC box.
            rows[r].show (slot, idForTarget (slot.target), 5);
        }
    }

    for (auto& knob : knobs)
        knob.updateFromCell (processor, index);
    for (auto& choice : choices)
        choice.updateFromCell (processor, index);
    // The LFO rate knob at index 6 is dimmed while sync is 0.5 or above, since its tooltip says
    // the rate applies only when Sync is free.
    knobs[6].setAlpha (cell.params[P::lfoSync] >= 0.5f ? 0.4f : 1.0f);
}

void ModPanel::commitRow (int row)
{
    // Without getSelectedCells there is nowhere to write, so the edit is dropped.
    if (updating || ! getSelectedCells || row < 0 || row >= (int) rows.size())
        return;
    const auto& r = rows[(size_t) row];
    // The composed slot goes to row `row` of every selected cell, replacing whatever those cells
    // held there.
    processor.setCellModSlot (getSelectedCells(), row, r.compose (targetForId (r.target.getSelectedId())));
}

void ModPanel::resized()
{
    const int W = getWidth();
    auto w = [] (int width) { return juce::jmax (0, width); };

    titleLabel.setBounds (10, 6, w (W - 330), 22);
    // The button starts at W − 320, and the jmin works out to 210 for any width, so it ends at W −
    // 110.
    masterButton.setBounds (W - 320, 6, w (juce::jmin (210, W - 110 - (W - 320))), 22);

    // Rows fill the width to the left of a 350 px column. Example: W = 900 gives a = 550, the
    // clear button at 534 and an amount width of 560 − 26 − 6 − 438 = 90.
    const int a = W - 350;
    for (size_t r = 0; r < rows.size(); ++r)
    {
        auto& row = rows[r];
        const int y = 42 + 22 * (int) r;
        const int clearRight = a + 10;
        row.number.setBounds (10, y, 16, 21);
        row.onOff.setBounds (26, y, 34, 21);
        row.source.setBounds (64, y, 118, 21);
        row.controller.setBounds (186, y, 76, 21);
        row.target.setBounds (266, y, 164, 21);
        row.clear.setBounds (clearRight - 26, y, 26, 21);
        row.amount.setBounds (438, y, w (clearRight - 26 - 6 - 438), 21);
    }

    const int x0 = a + 24;
    const int area = 316;
    envelopeHeading.setBounds (x0, 28, area, 16);
    // The right column is a fixed 316 px: 316 / 6 = 52 stays under the 64 cap, so the six envelope
    // knobs are 52 px wide each in one row.
    const int knobWidth = juce::jmin (64, area / 6);
    for (int i = 0; i < 6; ++i)
        knobs[(size_t) i].setBounds (x0 + i * knobWidth, 44, knobWidth, 86);
    lfoHeading.setBounds (x0, 136, 120, 16);
    knobs[6].setBounds (x0, 152, knobWidth, 86);
    const int right = x0 + knobWidth + 8;
    // Below the rate knob, sync (0) and phase mode (2) sit side by side, each (316 − 52 − 14) / 2
    // = 125 px wide, with shape (1) spanning both underneath.
    const int half = (area - knobWidth - 14) / 2;
    choices[0].setBounds (right, 150, half, 44);
    choices[2].setBounds (right + half + 6, 150, half, 44);
    choices[1].setBounds (right, 196, area - knobWidth - 8, 44);

    // The hint is never shown inline; on each layout its text becomes the envelope heading's
    // tooltip.
    hintLabel.setVisible (false);
    envelopeHeading.setTooltip (hintLabel.getText());
}

void ModPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (Palette::colour (Palette::background).withAlpha ((juce::uint8) 0xb2));
    g.fillRoundedRectangle (bounds, 10.0f);
    g.setColour (Palette::colour (Palette::outline));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 10.0f, 1.0f);
    g.setColour (Palette::colour (Palette::highlight));
    // A short highlight bar along the top edge, at the left.
    g.fillRoundedRectangle (10.0f, 1.0f, 26.0f, 2.5f, 1.25f);

    g.setColour (Palette::colour (Palette::dimText));
    g.setFont (spacedUiFont (10.0f, juce::Font::bold));
    const auto& first = rows[0];
    // The column headings sit 17 px above the first row, aligned with its boxes, as in the master
    // panel but in a smaller font.
    const int y = first.source.getY() - 17;
    g.drawText (tr ("Quelle"), first.source.getX() + 2, y, 140, 15, juce::Justification::centredLeft, true);
    g.drawText (tr ("Ziel"), first.target.getX() + 2, y, 140, 15, juce::Justification::centredLeft, true);
    g.drawText (tr ("Menge"), first.amount.getX() + 2, y, 140, 15, juce::Justification::centredLeft, true);
}
