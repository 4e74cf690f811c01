/*
 * Builds the drum-synth editing panel: a factory pad menu, a sample/synth source toggle and knobs
 * or choice boxes for synth parameters in five framed groups. Every control writes through the
 * processor to the cells that getSelectedCells returns, and does nothing while that callback is
 * unset. The constructor creates one control per parameter id and keeps it by id in knobs or
 * choices; layoutGroup looks them up there to place them, and refresh reads the current cell back
 * into them. Texts go through tr, and retranslate rebuilds the pad names.
 */
#include "panels/SynthPanel.h"

#include "editor/OstrelLookAndFeel.h"
#include "editor/text/Translation.h"
#include "processor/MorvelintaqueProcessor.h"
#include "processor/model/ModTargets.h"
#include "processor/model/ParamTables.h"

namespace
{
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// The order matters: a style's index s and a type's index t make up the pad's item id in
// fillPadBox, which applyFactoryPad decodes back into these indices.
constexpr const char* styleNames[5] { "Analog-Klassik", "Techno", "Industrie", "Weltraum", "Grundklang" };
constexpr const char* typeNames[12] { "Bassdrum", "Rimshot", "Snare", "Klatschen", "Zap", "Tom tief",
                                      "HiHat zu", "Tom mittel", "HiHat offen", "Tom hoch", "Becken", "Kuhglocke" };
// Height of each group frame; resized also uses it to place the second row below the first.
constexpr int groupHeight = 93;
constexpr juce::uint32 groupOutline = 0xff1d3b66;

// A choice parameter is laid out as a 92 px box, any other as a 56 px knob.
bool isChoice (int id) { return synthSpec (id).kind == quib::ParamSpec::choice; }
}

// Item ids are s * 100 + t + 1, so style 2 and type 5 give 206; id 0 stays free for the "nothing
// selected" text.
void SynthPanel::fillPadBox()
{
    padBox.clear (juce::dontSendNotification);
    for (int s = 0; s < 5; ++s)
    {
        const auto style = tr (utf8 (styleNames[s]));
        // A style whose translation is empty gets no heading, but its twelve items are still
        // added.
        if (style.isNotEmpty())
            padBox.addSectionHeading (style);
        for (int t = 0; t < 12; ++t)
            padBox.addItem (style + juce::String::fromUTF8 (" · ") + tr (utf8 (typeNames[t])), s * 100 + t + 1);
    }
}

void SynthPanel::retranslate()
{
    // The pad names are joined from two texts, which the editor's re-translation cannot trace
    // back: build them again in the new language.
    fillPadBox();
}

SynthPanel::SynthPanel (MorvelintaqueProcessor& p) : processor (p)
{
    titleLabel.setFont (spacedUiFont (11.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, Palette::colour (Palette::lightBlue));
    addAndMakeVisible (titleLabel);

    padCaption.setText (tr ("Werks-Pad"), juce::dontSendNotification);
    padCaption.setFont (spacedUiFont (11.0f, juce::Font::bold));
    padCaption.setColour (juce::Label::textColourId, Palette::colour (Palette::dimText));
    padCaption.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (padCaption);

    fillPadBox();
    padBox.setTextWhenNothingSelected (tr ("Werks-Pad laden …"));
    padBox.setTooltip (tr ("Werkssounds des Drum-Synths – als Ausgangspunkt gedacht: laden und nach Geschmack weiterdrehen"));
    padBox.onChange = [this] { applyFactoryPad(); };
    addAndMakeVisible (padBox);

    sourceButton.setButtonText (tr ("Zurück zu Sample"));
    sourceButton.setTooltip (tr ("Die Zelle spielt wieder ihr Sample (die Synth-Einstellungen bleiben erhalten)"));
    // Toggles by what the current cell plays: source 1 (synth) switches the selected cells to 0
    // (sample), anything else switches them to 1. The current cell is clamped to 0..127 and taken
    // as 0 without getCurrentCell.
    sourceButton.onClick = [this]
    {
        if (! getSelectedCells)
            return;
        const int current = getCurrentCell ? getCurrentCell() : 0;
        const bool synth = processor.getCell (juce::jlimit (0, 127, current)).source == 1;
        processor.setCellSource (getSelectedCells(), synth ? 0 : 1);
    };
    closeButton.setButtonText (tr ("Schließen"));
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (sourceButton);
    addAndMakeVisible (closeButton);

    hintLabel.setFont (spacedUiFont (11.0f));
    hintLabel.setColour (juce::Label::textColourId, Palette::colour (Palette::dimText));
    hintLabel.setJustificationType (juce::Justification::topLeft);
    hintLabel.setText (tr ("Danach wirken wie beim Sample: Hüllkurve, Filter, Velocity, Modulation, Sättigung, Kompressor, Sends und Ausgang der Zelle."),
                       juce::dontSendNotification);
    addAndMakeVisible (hintLabel);

    // Each group lists the synth parameter ids it shows, in left-to-right order; the empty third
    // field is its frame, which resized fills in. Group names are translation keys, translated
    // when drawn.
    groups = {
        { "Oszillator 1", { 0, 1, 2, 3, 4 }, {} },
        { "Oszillator 2", { 5, 6, 7, 8, 9 }, {} },
        { utf8 ("Geräusch"), { 10, 11, 12, 13, 14 }, {} },
        { "Filter", { 15, 16, 17, 18, 19 }, {} },
        { utf8 ("Verstärker"), { 20, 21, 22, 24 }, {} },
    };
    for (const auto& group : groups)
    {
        for (const int id : group.ids)
        {
            const auto& spec = synthSpec (id);
            const auto label = utf8 (spec.label);
            if (isChoice (id))
            {
                auto choice = std::make_unique<ParamChoice>();
                choice->bindSpec (spec, tr (label));
                choice->onChange = [this, id] (float v) { edit (id, v); };
                addAndMakeVisible (*choice);
                choices[id] = std::move (choice);
            }
            else
            {
                auto knob = std::make_unique<ParamKnob>();
                // The group name and label are captured untranslated, so the tooltip is translated
                // again each time it is shown and follows a language change.
                const auto groupName = group.name;
                knob->bindSpec (spec, tr (groupName) + ": " + tr (label));
                knob->tooltipProvider = [groupName, label] { return tr (groupName) + ": " + tr (label); };
                knob->onValueChange = [this, id] (float v) { edit (id, v); };
                addAndMakeVisible (*knob);
                knobs[id] = std::move (knob);
            }
        }
    }
}

SynthPanel::~SynthPanel() = default;

// Null for an id without a knob, such as a choice parameter; layoutGroup relies on this to tell
// the two apart.
ParamKnob* SynthPanel::getKnob (int synthId)
{
    const auto it = knobs.find (synthId);
    return it != knobs.end() ? it->second.get() : nullptr;
}

ParamChoice* SynthPanel::getChoice (int synthId)
{
    const auto it = choices.find (synthId);
    return it != choices.end() ? it->second.get() : nullptr;
}

void SynthPanel::edit (int synthId, float value)
{
    if (getSelectedCells)
        processor.setCellSynthParam (getSelectedCells(), synthId, value);
}

void SynthPanel::applyFactoryPad()
{
    // The selected id is decoded back into style and type: 206 gives (205 / 100, 205 % 100) =
    // style 2, type 5; the type is capped at 11.
    const int k = padBox.getSelectedId();
    if (k > 0 && getSelectedCells)
        processor.applyDrumPreset (getSelectedCells(), (k - 1) / 100, juce::jmin ((k - 1) % 100, 11));
    // Back to "Werks-Pad laden …", so the same pad can be chosen again.
    padBox.setSelectedId (0, juce::dontSendNotification);
}

void SynthPanel::refresh()
{
    // The title and controls show the current cell only, while the count of selected cells just
    // adds a note to the title.
    const int current = getCurrentCell ? getCurrentCell() : 0;
    const auto cell = processor.getCell (juce::jlimit (0, 127, current));
    const auto cells = getSelectedCells ? getSelectedCells() : std::vector<int> { current };
    const bool synth = cell.source == 1;

    auto title = tr ("Synth  ·  Zelle %1", juce::String (current + 1)) + juce::String::fromUTF8 ("  ·  ")
               + cellDisplayName (cell);
    if (cells.size() >= 2)
        title += tr ("  ·  gilt für %1 Zellen", juce::String ((int) cells.size()));
    if (! synth)
        title += tr ("  ·  spielt gerade das Sample");
    titleLabel.setText (title, juce::dontSendNotification);

    // A knob the user is dragging is not overwritten, so a refresh during the drag does not make
    // it jump back.
    for (auto& [id, knob] : knobs)
        if (! knob->slider.isMouseButtonDown (true))
            knob->slider.setValue (getSynthParam (cell.synth, id), juce::dontSendNotification);
    for (auto& [id, choice] : choices)
        choice->box.setSelectedId (juce::roundToInt (getSynthParam (cell.synth, id)) + 1, juce::dontSendNotification);

    sourceButton.setButtonText (synth ? tr ("Zurück zu Sample") : tr ("Synth spielen"));
    // Switching back is disabled when the cell plays the synth and has no sample layers to return
    // to.
    sourceButton.setEnabled (! (synth && cell.layers.empty()));
}

// Twelve pixels of padding plus each control's width, matching the steps layoutGroup takes; a
// group of five knobs is 12 + 5 × 56 = 292.
int SynthPanel::groupWidth (const Group& group) const
{
    int width = 12;
    for (const int id : group.ids)
        width += isChoice (id) ? 92 : 56;
    return width;
}

void SynthPanel::layoutGroup (const Group& group, juce::Rectangle<int> bounds)
{
    // Controls start 6 px inside the frame; choices sit 31 px down, knobs 11 px, leaving the top
    // strip for the group title.
    int x = bounds.getX() + 6;
    for (const int id : group.ids)
    {
        if (auto* choice = getChoice (id))
        {
            choice->setBounds (x, bounds.getY() + 31, 86, 40);
            x += 92;
        }
        else if (auto* knob = getKnob (id))
        {
            knob->setBounds (x, bounds.getY() + 11, 56, 80);
            x += 56;
        }
    }
}

// c is the width still free in the top row and b the usable height; r, the top row height, is
// capped at 24 and every size is clamped at 0 so a tiny panel gives no negative bounds.
void SynthPanel::resized()
{
    const int W = getWidth(), H = getHeight();
    int c = juce::jmax (W - 20, 0);
    const int b = juce::jmax (H - 12, 0);
    const int r = juce::jmin (b, 24);
    const int itemHeight = juce::jmax (r - 2, 0);

    // The top row fills from its right end leftwards.
    auto take = [&c] (int width)
    {
        const int taken = juce::jmin (c, width);
        c -= taken;
        return taken;
    };
    int width = take (100);
    closeButton.setBounds (10 + c, 7, width, itemHeight);
    take (8);
    width = take (140);
    sourceButton.setBounds (10 + c, 7, width, itemHeight);
    take (8);
    width = take (250);
    padBox.setBounds (10 + c, 7, width, itemHeight);
    width = take (80);
    padCaption.setBounds (10 + c, 6, width, r);
    titleLabel.setBounds (10, 6, c, r);

    // y1 is the first group row below the title row plus a 2 px gap, y2 the second row one group
    // height plus 6 px lower; each step is capped by the height left, so neither row starts below
    // b.
    const int y1 = 6 + r + juce::jmin (b - r, 2);
    const int rest = b - r - juce::jmin (b - r, 2);
    const int y2 = y1 + juce::jmin (rest, groupHeight) + juce::jmin (rest - juce::jmin (rest, groupHeight), 6);

    int x1 = 10;
    int x = 10;
    // Groups 0 and 1 form the first row; at group 2 x1 keeps where that row ended and x restarts
    // at 10 for the second row, so the hint label fills the space right of the first row.
    for (size_t g = 0; g < groups.size(); ++g)
    {
        if (g == 2)
        {
            x1 = x;
            x = 10;
        }
        auto& group = groups[g];
        group.bounds = { x, g < 2 ? y1 : y2, groupWidth (group), groupHeight };
        layoutGroup (group, group.bounds);
        x += group.bounds.getWidth() + 10;
    }
    hintLabel.setBounds (x1 + 6, y1 + 8, juce::jmax (0, W - 16 - x1), 85);
}

// Draws a translucent rounded background with an outline and a short highlight bar at the top
// left, then each group's frame and its translated name in the frame's top 18 px.
void SynthPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (Palette::colour (Palette::background).withAlpha ((juce::uint8) 0xb2));
    g.fillRoundedRectangle (bounds, 10.0f);
    g.setColour (Palette::colour (Palette::outline));
    g.drawRoundedRectangle (0.5f, 0.5f, bounds.getWidth() - 1.0f, bounds.getHeight() - 1.0f, 10.0f, 1.0f);
    g.setColour (Palette::colour (Palette::highlight));
    g.fillRoundedRectangle (10.0f, 1.0f, 26.0f, 2.5f, 1.25f);

    for (const auto& group : groups)
    {
        const auto area = group.bounds.toFloat();
        g.setColour (Palette::colour (Palette::panel).withAlpha ((juce::uint8) 0x80));
        g.fillRoundedRectangle (area, 8.0f);
        g.setColour (juce::Colour (groupOutline));
        g.drawRoundedRectangle (area.getX() + 0.5f, area.getY() + 0.5f, area.getWidth() - 1.0f, area.getHeight() - 1.0f, 8.0f, 1.0f);
        g.setColour (Palette::colour (Palette::lightBlue));
        g.setFont (spacedUiFont (10.5f, juce::Font::bold));
        g.drawText (tr (group.name), group.bounds.getX() + 8, group.bounds.getY(), group.bounds.getWidth() - 8, 18,
                    juce::Justification::centredLeft, true);
    }
}
