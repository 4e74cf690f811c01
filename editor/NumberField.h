#pragma once

#include "processor/model/CellParams.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

// A compact value box for one cell parameter: caption on the left, value on the right.
// Dragging right or up raises the value (200 px cover the range, 2000 px with Shift); a
// double click opens a text field where Return commits and Escape or a click elsewhere
// cancels. While the user drags or types, the owner's refresh (showValue) is ignored.
// Message thread only.
class NumberField : public juce::Component,
                    public juce::SettableTooltipClient
{
public:
    NumberField (int cellParam, const juce::String& caption);
    ~NumberField() override;

    // Clamps to the parameter's range, stores, repaints and tells onChange.
    void setValue (float newValue);
    // The owner's refresh: stores the value as it is, without telling onChange; ignored while
    // the user drags or types.
    void showValue (float newValue);

    bool isDragging() const noexcept { return dragging; }
    bool isTyping() const noexcept   { return editor != nullptr; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void (float)> onChange;
    int param;
    juce::String label;   // drawn as it is, never translated
    float value = 0.0f;

private:
    const quib::ParamSpec& spec() const { return cellSpec (param); }
    juce::Rectangle<int> editorBounds() const;
    // Runs after the current message: closes `typing` if it is still the open field, then
    // commits `text` when given. Does nothing once the field is gone.
    void closeEditorLater (juce::Component* typing, std::optional<juce::String> text);

    double dragStartNormalised = 0.0;
    bool dragging = false;
    std::unique_ptr<juce::TextEditor> editor;

    JUCE_DECLARE_WEAK_REFERENCEABLE (NumberField)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NumberField)
};
