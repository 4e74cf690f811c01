#include "editor/ParamKnob.h"

#include "editor/OstrelLookAndFeel.h"
#include "editor/text/Translation.h"
#include "processor/MorvelintaqueProcessor.h"

namespace
{
constexpr int captionHeight = 17;
const juce::String rightClickHint ("\nRechtsklick: MIDI lernen");
}

//==============================================================================
void ParamKnob::LearnSlider::mouseDown (const juce::MouseEvent& e)
{
    rightClickActive = e.mods.isRightButtonDown();
    if (rightClickActive)
    {
        // The menu replaces the press: no drag starts and the value stays.
        if (onRightClick)
            onRightClick();
        return;
    }
    juce::Slider::mouseDown (e);
}

void ParamKnob::LearnSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (rightClickActive || ! isEnabled())
        return;
    juce::Slider::mouseDrag (e);
}

void ParamKnob::LearnSlider::mouseUp (const juce::MouseEvent& e)
{
    if (! rightClickActive)
        juce::Slider::mouseUp (e);
    rightClickActive = false;
}

void ParamKnob::LearnSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Two quick right clicks open the menu twice; they must not reset the knob either. The
    // double click arrives after the second release, so ask the event, not the gesture flag.
    if (! e.mods.isRightButtonDown())
        juce::Slider::mouseDoubleClick (e);
}

//==============================================================================
ParamKnob::ParamKnob()
{
    label.setJustificationType (juce::Justification::centred);
    // Most of the label's side padding goes to the text: a knob is only 54 units wide on
    // two-row pages, and captions in some languages need all of it.
    label.setBorderSize ({ 1, 2, 1, 2 });
    label.setFont (spacedUiFont (12.5f, juce::Font::bold));
    label.setColour (juce::Label::textColourId, juce::Colour (Palette::text));
    // Clicks on the caption reach the knob's owner, not the label.
    label.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (label);

    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 64, 16);
    slider.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f,
                                juce::MathConstants<float>::pi * 2.75f, true);
    slider.onRightClick = [this]
    {
        if (onMenu)
            onMenu();
    };
    addAndMakeVisible (slider);
}

ParamKnob::~ParamKnob() = default;

void ParamKnob::bindCell (int cellParam, const juce::String& tooltip)
{
    param = cellParam;
    bindToSpec (cellSpec (cellParam), tooltip);
}

void ParamKnob::bindSpec (const quib::ParamSpec& spec, const juce::String& tooltip)
{
    bindToSpec (spec, tooltip);
}

void ParamKnob::bindToSpec (const quib::ParamSpec& specToUse, const juce::String& tooltip)
{
    labelSource = juce::String::fromUTF8 (specToUse.label != nullptr ? specToUse.label : "");
    tooltipSource = sourceOf (tooltip);
    label.setText (tr (labelSource), juce::dontSendNotification);

    slider.setNormalisableRange (specToUse.range());
    slider.setDoubleClickReturnValue (true, (double) specToUse.def);

    // Own copies: the caller's record need not outlive the knob, and the value text is made
    // at every redraw so units and the pan centre follow the language.
    auto spec = std::make_shared<const quib::ParamSpec> (specToUse);
    slider.textFromValueFunction = [spec] (double v) { return spec->format ((float) v); };
    slider.valueFromTextFunction = [spec] (const juce::String& text)
    {
        return (double) parseValueText (text, *spec);
    };

    slider.setTooltip (tooltipText (tooltip));
    slider.updateText();
    slider.onValueChange = [this]
    {
        if (onValueChange)
            onValueChange ((float) slider.getValue());
    };
}

void ParamKnob::attachHostParameter (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId,
                                     const juce::String& caption, const juce::String& tooltip)
{
    hostParamId = paramId;
    labelSource = sourceOf (caption);
    tooltipSource = sourceOf (tooltip);
    label.setText (tr (labelSource), juce::dontSendNotification);
    slider.setTooltip (tooltipText (tooltip));
    // The attachment carries changes to the host parameter.
    slider.onValueChange = nullptr;

    std::unique_ptr<juce::SliderParameterAttachment> replacement;
    if (auto* parameter = tree.getParameter (paramId))
        replacement = std::make_unique<juce::SliderParameterAttachment> (*parameter, slider, tree.undoManager);
    // The old attachment goes only once the new one holds the slider.
    std::swap (attachment, replacement);
}

void ParamKnob::updateFromCell (const MorvelintaqueProcessor& processor, int cell)
{
    if (param < 0 || param >= quib::numCellParams || slider.isMouseButtonDown (true))
        return;
    slider.setValue (processor.getCellParam (cell, param), juce::dontSendNotification);
}

juce::String ParamKnob::baseTooltip() const
{
    return tooltipProvider ? tooltipProvider() : tooltipText (tooltipSource);
}

void ParamKnob::setLearnState (int controller, bool learning)
{
    const auto colour = learning ? Palette::orange : controller >= 0 ? Palette::highlight : Palette::dimText;
    label.setColour (juce::Label::textColourId, juce::Colour (colour));
    label.setText (learning ? tr ("lernt …") : tr (labelSource), juce::dontSendNotification);

    auto tip = baseTooltip();
    if (controller >= 0)
        tip << "\nMIDI: CC " << juce::String (controller);
    slider.setTooltip (tip + tr (rightClickHint));
}

void ParamKnob::retranslate()
{
    label.setText (tr (labelSource), juce::dontSendNotification);
    // The mapping line comes back with the editor's refresh that follows a language change.
    slider.setTooltip (baseTooltip() + tr (rightClickHint));
    slider.updateText();
}

int ParamKnob::captionHeightFor (int height)
{
    return height <= 16 ? height : captionHeight;
}

void ParamKnob::resized()
{
    const int c = captionHeightFor (getHeight());
    label.setBounds (0, 0, getWidth(), c);
    slider.setBounds (0, c, getWidth(), getHeight() - c);
}

bool ParamKnob::hitTest (int x, int y)
{
    // The window's zoom hands a press to a component by rounding it to whole base units, so a
    // press up to half a unit beside a knob lands in the knob's first or last column, or in the
    // first row of its caption. Knobs stand edge to edge (the four main knobs, the knobs of a
    // group), so that strip shows the neighbour's value box: leaving it to no one keeps a press
    // in one knob's value box from reaching its neighbour. The caption does nothing on a click.
    return x > 0 && x < getWidth() - 1 && y >= captionHeightFor (getHeight());
}
