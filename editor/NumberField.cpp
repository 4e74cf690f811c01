/*
 * Implements the drag-and-type value box for one cell parameter. A press records where the value
 * sits in the parameter's normalised range, and each drag event moves from that point by the
 * horizontal minus the vertical pointer distance, then goes through setValue, which clamps and
 * calls onChange. A double click lays a child TextEditor over the box; Return, Escape and focus
 * loss all go through closeEditorLater, which posts the close and the commit to the message queue.
 * While dragging is set or the editor exists, showValue drops the owner's updates so they cannot
 * overwrite the value under the user's hand.
 */
#include "editor/NumberField.h"

#include "editor/OstrelLookAndFeel.h"
#include "editor/text/Translation.h"

#include <cmath>

NumberField::NumberField (int cellParam, const juce::String& caption)
    : param (cellParam), label (caption)
{
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    // Needed for the hover outline in paint, which depends on isMouseOver.
    setRepaintsOnMouseActivity (true);
    setTooltip (tr ("Ziehen: ändern (Shift: fein) · Doppelklick: eintippen"));
}

NumberField::~NumberField() = default;

void NumberField::setValue (float newValue)
{
    // Clamped before storing, so onChange never gets an out-of-range value; typing past the
    // maximum commits the maximum.
    value = juce::jlimit (spec().min, spec().max, newValue);
    repaint();
    if (onChange)
        onChange (value);
}

void NumberField::showValue (float newValue)
{
    if (dragging || editor != nullptr)
        return;
    // Only a changed value repaints; a NaN on either side counts as a change.
    if (newValue != value || std::isnan (newValue) || std::isnan (value))
    {
        value = newValue;
        repaint();
    }
}

void NumberField::mouseDown (const juce::MouseEvent&)
{
    const auto range = spec().range();
    // showValue stores values unclamped, so the value is pulled into the range before normalising,
    // and the drag always starts from a point inside 0..1.
    dragStartNormalised = juce::jlimit (0.0, 1.0, range.convertTo0to1 (juce::jlimit (range.start, range.end, (double) value)));
    dragging = true;
    repaint();
}

void NumberField::mouseDrag (const juce::MouseEvent& e)
{
    const int dx = e.getDistanceFromDragStartX();
    const int dy = e.getDistanceFromDragStartY();
    // 0.005 per pixel covers the whole range in 200 px, and Shift covers it in 2000 px. Distances
    // are measured from the press, so toggling Shift mid-drag rescales the whole offset. Example:
    // start 0.5, 40 px right and 20 px up gives (40 + 20) * 0.005 = 0.3, so 0.8.
    const double step = e.mods.isShiftDown() ? 0.0005 : 0.005;
    const double fraction = juce::jlimit (0.0, 1.0, dragStartNormalised + (dx - dy) * step);
    setValue ((float) spec().range().convertFrom0to1 (fraction));
}

void NumberField::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
    repaint();
}

void NumberField::mouseDoubleClick (const juce::MouseEvent&)
{
    // Replaces any field already open; a close posted by the old one then finds its SafePointer
    // null and leaves this one alone.
    editor = std::make_unique<juce::TextEditor>();
    auto& typing = *editor;
    typing.setColour (juce::TextEditor::backgroundColourId, juce::Colour (Palette::background));
    typing.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    typing.setColour (juce::TextEditor::outlineColourId, juce::Colour (Palette::highlight));
    typing.setJustification (juce::Justification::centredRight);
    typing.setFont (spacedUiFont (12.0f, juce::Font::bold));
    typing.setText (spec().format (value), false);
    typing.applyFontToAllText (spacedUiFont (12.0f, juce::Font::bold));
    typing.selectAll();

    // The lambdas capture the editor by reference, which holds because the editor owns them and
    // they run only while it exists.
    typing.onReturnKey = [this, &typing] { closeEditorLater (&typing, typing.getText()); };
    typing.onEscapeKey = [this, &typing] { closeEditorLater (&typing, std::nullopt); };
    typing.onFocusLost = [this, &typing] { closeEditorLater (&typing, std::nullopt); };

    typing.setBounds (editorBounds());
    addAndMakeVisible (typing);
    typing.grabKeyboardFocus();
    repaint();
}

void NumberField::closeEditorLater (juce::Component* typing, std::optional<juce::String> text)
{
    // Posted rather than done here: the editor is inside its own key or focus callback.
    juce::MessageManager::callAsync ([field = juce::WeakReference<NumberField> (this),
                                      closing = juce::Component::SafePointer<juce::Component> (typing),
                                      text = std::move (text)]
    {
        // The field may have been destroyed before the posted call runs.
        if (field == nullptr)
            return;
        // A double click may have opened a new field since; a late cancel must not close it.
        if (closing != nullptr && field->editor.get() == closing.getComponent())
            field->editor.reset();
        // Only Return passes text. It is committed through setValue, which clamps and calls
        // onChange, even when a newer field has replaced the sender. A cancel just repaints so the
        // value text comes back.
        if (text.has_value())
            field->setValue (parseValueText (*text, field->spec()));
        else
            field->repaint();
    });
}

juce::Rectangle<int> NumberField::editorBounds() const
{
    // A 2 px inset on each side leaves the frame visible; jmax stops boxes under 4 px from giving
    // a negative size.
    return { 2, 2, juce::jmax (0, getWidth() - 4), juce::jmax (0, getHeight() - 4) };
}

void NumberField::resized()
{
    if (editor != nullptr)
        editor->setBounds (editorBounds());
}

void NumberField::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (juce::Colour (Palette::background).withAlpha ((juce::uint8) 0xD1));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    g.setColour (juce::Colour (dragging || isMouseOver() ? Palette::highlight : Palette::outline));
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 4.0f, 1.0f);

    // While typing, only the frame is painted; the editor shows the text.
    if (editor != nullptr)
        return;

    g.setFont (spacedUiFont (12.5f, juce::Font::bold));
    const juce::Rectangle<int> area (6, 0, juce::jmax (0, getWidth() - 12), getHeight());
    g.setColour (juce::Colour (Palette::text));
    g.drawText (label, area, juce::Justification::centredLeft, true);
    // The value turns the highlight colour during a drag; the caption is drawn untranslated.
    g.setColour (juce::Colour (dragging ? Palette::highlight : Palette::white));
    g.drawText (spec().format (value), area, juce::Justification::centredRight, true);
}
