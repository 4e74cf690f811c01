/*
 * Renders images for people to inspect rather than checking behaviour. It produces a sheet with
 * each shared editor control once per state column, snapshotted at scale 1 and 2, and a strip of
 * translated interface strings with one line per language. ControlSheet builds all rows through
 * addRow in its constructor, then positions and parents the controls; cellArea repeats the same
 * vertical walk so the test can re-snapshot one cell. The sheet test captures the resting picture
 * first, then presses each row's dragged-column control via pressTarget and pastes that cell's
 * fresh snapshot over the picture before releasing.
 */
#include "gui/GuiDriver.h"

#include "editor/MidiSelectButton.h"
#include "editor/NumberField.h"
#include "editor/ParamChoice.h"
#include "editor/ParamKnob.h"
#include "editor/text/Translation.h"

// Pictures for people to look at (test-output/gui): every shared control in every state at
// 100 % and 200 %, and one line of interface text per language.

using namespace morvgui;

namespace
{
// The enum values double as column positions across the sheet, and numColumns must stay last
// because it sizes every row's array. columnNames must give one label per column in the same
// order, since paint indexes it by column.
enum Column { normal, dragged, disabled, learning, mapped, toggledOn, numColumns };
const char* const columnNames[] = { "normal", "dragged", "disabled", "learning", "mapped", "on" };

// Sizes in sheet pixels. A row occupies its height plus gap, and its controls sit gap / 2 below
// the row's top.
constexpr int headerHeight = 22, rowLabelWidth = 92, cellWidth = 100, gap = 8;

// One row of the sheet: a control of one kind in every column where the state applies.
struct Row
{
    juce::String name;
    int height = 0;
    // An empty pointer means the state does not apply to this kind of control, so the cell stays
    // blank.
    std::array<std::unique_ptr<juce::Component>, numColumns> controls;
};

class ControlSheet : public juce::Component
{
public:
    ControlSheet()
    {
        // Each knob row is given a parameter and the value it shows; the two pan rows use one
        // positive and one negative value.
        addKnobRow ("knob 40", 40, quib::P::volume, -12.0f);
        addKnobRow ("knob 60", 60, quib::P::cutoff, 2000.0f);
        addKnobRow ("pan 40", 40, quib::P::pan, 0.5f);
        addKnobRow ("pan 60", 60, quib::P::pan, -0.3f);
        addRow ("choice", 43, [] (Column column) -> std::unique_ptr<juce::Component>
        {
            // Choices have no learn, mapped or toggled state, so these cells are left empty.
            if (column == learning || column == mapped || column == toggledOn)
                return {};
            auto choice = std::make_unique<ParamChoice>();
            choice->bind (quib::P::filterOn, "Filter");
            // Set without notification so that building the sheet is not taken as an edit.
            choice->box.setSelectedId (2, juce::dontSendNotification);
            return choice;
        });
        addRow ("number field", 22, [] (Column column) -> std::unique_ptr<juce::Component>
        {
            if (column == learning || column == mapped || column == toggledOn)
                return {};
            auto field = std::make_unique<NumberField> (quib::P::attack, "A:");
            field->showValue (12.5f);
            return field;
        });
        addRow ("MIDI button", 24, [] (Column column) -> std::unique_ptr<juce::Component>
        {
            if (column == learning || column == mapped)
                return {};
            auto button = std::make_unique<MidiSelectButton>();
            // Only the toggledOn column shows the button switched on; every other column, dragged
            // included, starts off.
            button->setToggleState (column == toggledOn, juce::dontSendNotification);
            return button;
        });

        // y starts below the column headings and advances by height + gap per row. cellArea and
        // paint walk the rows the same way, so all three must change together.
        int y = headerHeight;
        for (auto& row : rows)
        {
            for (int c = 0; c < numColumns; ++c)
                if (auto& control = row.controls[(size_t) c])
                {
                    // The width depends on the kind of control: 24 for the MIDI button, 64 for
                    // knobs, 92 for the rest. The control is centred in its 100-pixel cell; for
                    // example, a knob in column 1 gets x = 92 + 100 + (100 - 64) / 2 = 210.
                    const int width = dynamic_cast<MidiSelectButton*> (control.get()) != nullptr ? 24
                                    : dynamic_cast<ParamKnob*> (control.get()) != nullptr ? 64 : 92;
                    control->setBounds (rowLabelWidth + c * cellWidth + (cellWidth - width) / 2, y + gap / 2, width, row.height);
                    // The disabled column is made here, after creation, rather than by the row's
                    // factory.
                    if (c == disabled)
                        control->setEnabled (false);
                    addAndMakeVisible (*control);
                }
            y += row.height + gap;
        }
        // The width covers the label column plus six cells: 92 + 6 × 100 = 692.
        setSize (rowLabelWidth + numColumns * cellWidth, y);
    }

    // Finds the row by address, so the argument must be a reference into rows, not a copy. For a
    // row it does not hold, it returns an empty rectangle. The area spans the whole cell,
    // including the gap around the control.
    juce::Rectangle<int> cellArea (const Row& row, int column) const
    {
        int y = headerHeight;
        for (auto& r : rows)
        {
            if (&r == &row)
                return { rowLabelWidth + column * cellWidth, y, cellWidth, row.height + gap };
            y += r.height + gap;
        }
        return {};
    }

    // Draws only the background, the column headings and the row names; the controls paint
    // themselves as child components.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (Palette::panel));
        g.setColour (juce::Colour (Palette::dimText));
        g.setFont (uiFont (12.0f));
        for (int c = 0; c < numColumns; ++c)
            g.drawText (columnNames[c], rowLabelWidth + c * cellWidth, 0, cellWidth, headerHeight, juce::Justification::centred);
        int y = headerHeight;
        for (auto& row : rows)
        {
            g.drawText (row.name, 6, y, rowLabelWidth - 6, row.height + gap, juce::Justification::centredLeft);
            y += row.height + gap;
        }
    }

    // Public so the test can walk the rows and reach each row's dragged-column control.
    std::vector<Row> rows;

private:
    // make is called once per column, in column order, and a null result leaves that cell empty.
    // Because the controls are held by unique_ptr, moving the row into the vector does not move
    // the components themselves.
    void addRow (const juce::String& name, int height, const std::function<std::unique_ptr<juce::Component> (Column)>& make)
    {
        Row row;
        row.name = name;
        row.height = height;
        for (int c = 0; c < numColumns; ++c)
            row.controls[(size_t) c] = make ((Column) c);
        rows.push_back (std::move (row));
    }

    // Caption 17, knob, value box 16.
    void addKnobRow (const juce::String& name, int knobSize, int param, float value)
    {
        // The lambda copies param and value because it is called after addKnobRow's arguments
        // would otherwise be gone. For example, a 40-pixel knob gives a row height of 73.
        addRow (name, 17 + knobSize + 16, [=] (Column column) -> std::unique_ptr<juce::Component>
        {
            if (column == toggledOn)
                return {};
            auto knob = std::make_unique<ParamKnob>();
            knob->bindCell (param, "Tooltip");
            knob->slider.setValue (value, juce::dontSendNotification);
            // The learning and mapped columns differ only in the setLearnState call; the other
            // columns keep the knob's default learn state.
            if (column == learning)
                knob->setLearnState (-1, true);
            if (column == mapped)
                knob->setLearnState (74, false);
            return knob;
        });
    }
};

// Where to press each kind of control so that it shows its dragged state.
juce::Component& pressTarget (juce::Component& control, juce::Point<float>& at, juce::Point<float>& moveBy)
{
    // A knob is pressed on its slider, centred in the area above the bottom 16 pixels, and dragged
    // up 12 pixels.
    if (auto* knob = dynamic_cast<ParamKnob*> (&control))
    {
        at = { knob->slider.getWidth() / 2.0f, (knob->slider.getHeight() - 16) / 2.0f };
        moveBy = { 0.0f, -12.0f };
        return knob->slider;
    }
    // A choice is only pressed, on its box. moveBy is left as the caller passed it, a zero point,
    // so no drag follows.
    if (auto* choice = dynamic_cast<ParamChoice*> (&control))
    {
        at = choice->box.getLocalBounds().toFloat().getCentre();
        return choice->box;
    }
    // Any other control is pressed at its centre. A number field is also dragged 10 pixels to the
    // right, while the MIDI button is only pressed.
    at = control.getLocalBounds().toFloat().getCentre();
    if (dynamic_cast<NumberField*> (&control) != nullptr)
        moveBy = { 10.0f, 0.0f };
    return control;
}

using ControlPicturesTest = GuiTest;

TEST_F (ControlPicturesTest, SheetOfEveryControlInEveryStateAt100And200Percent)
{
    for (float scale : { 1.0f, 2.0f })
    {
        // Tags any failure with the scale of the pass it happened in.
        SCOPED_TRACE (scale);
        // A fresh sheet each time: pressing the dragged column turns knobs and toggles the button.
        ControlSheet sheet;
        // Leaves a 10-pixel margin around the sheet inside the window.
        window->setSize (sheet.getWidth() + 20, sheet.getHeight() + 20);
        window->place (sheet, sheet.getBounds().withPosition (10, 10));
        pump();

        // Nothing under the mouse for the resting states.
        mouse.move (*window, { 1.0f, 1.0f });
        // At scale 2 the picture has twice the sheet's pixel size, which the width check below
        // relies on.
        auto picture = sheet.createComponentSnapshot (sheet.getLocalBounds(), true, scale);

        // The dragged column: one control at a time under a held button, drawn into the sheet.
        for (auto& row : sheet.rows)
        {
            // Casting the Column enum indexes the array directly.
            auto* control = row.controls[dragged].get();
            if (control == nullptr)
                continue;
            juce::Point<float> at, moveBy;
            auto& target = pressTarget (*control, at, moveBy);
            mouse.press (target, at);
            // Only a control that pressTarget gave a movement is dragged; the others show their
            // state from the press alone.
            if (! moveBy.isOrigin())
                mouse.dragTo (target, at + moveBy);

            const auto area = sheet.cellArea (row, dragged);
            // The cell is snapshotted while the button is still held. It is pasted at the area's
            // position times the scale, because the picture is in scaled pixels; at 2.0, a cell at
            // x = 192 lands at 384.
            const auto cell = sheet.createComponentSnapshot (area, true, scale);
            {
                // The Graphics context is kept to this block so that it is done drawing into the
                // picture before the mouse is released.
                juce::Graphics g (picture);
                g.drawImageAt (cell, juce::roundToInt (area.getX() * scale), juce::roundToInt (area.getY() * scale));
            }
            mouse.release();
            // A press on the choice opens its menu once the loop runs; close it again.
            pump();
            juce::PopupMenu::dismissAllActiveMenus();
            // A second pump lets the dismissed menu go before the next row's press.
            pump();
        }

        // The name carries the scale as a percentage: controls-100.png or controls-200.png.
        const auto file = pictureFolder().getChildFile ("controls-" + juce::String (juce::roundToInt (scale * 100)) + ".png");
        EXPECT_TRUE (writePng (picture, file)) << file.getFullPathName();
        EXPECT_EQ (picture.getWidth(), juce::roundToInt (sheet.getWidth() * scale));
        // The sheet is a local of this pass, so it is detached from the window before it is
        // destroyed.
        window->removeChildComponent (&sheet);
    }
}

TEST_F (ControlPicturesTest, OneLineOfInterfaceTextInEveryLanguage)
{
    // The sources are German interface strings stored as UTF-8 bytes, so each goes through
    // fromUTF8 before tr.
    const char* const sources[] = { "Pegel", "Mitte|pan", "Größe", "Nachhall", "lernt …", "Sample laden …" };
    const int lineHeight = 30, width = 900;
    // One 30-pixel line per language, plus 6 pixels above the first line and 6 below the last.
    juce::Image picture (juce::Image::ARGB, width, lineHeight * numLanguages + 12, true);
    {
        juce::Graphics g (picture);
        g.fillAll (juce::Colour (Palette::background));
        for (int language = 0; language < numLanguages; ++language)
        {
            // Switches tr's language for this pass only.
            ScopedLanguage scope (language);
            juce::StringArray texts;
            for (auto* source : sources)
                texts.add (tr (juce::String::fromUTF8 (source)));
            // The source starts with a newline, which is trimmed after translation so that the
            // line stays single.
            texts.add (tr ("\nRechtsklick: MIDI lernen").trim());

            g.setFont (spacedUiFont (15.0f, juce::Font::bold));
            g.setColour (juce::Colour (Palette::dimText));
            const int y = 6 + language * lineHeight;
            g.drawText (languageName (language), 8, y, 80, lineHeight, juce::Justification::centredLeft);
            g.setColour (juce::Colour (Palette::text));
            g.drawText (texts.joinIntoString (juce::String::fromUTF8 (" · ")), 92, y, width - 100, lineHeight,
                        juce::Justification::centredLeft);
        }
    }
    const auto file = pictureFolder().getChildFile ("languages.png");
    EXPECT_TRUE (writePng (picture, file)) << file.getFullPathName();
}
}
