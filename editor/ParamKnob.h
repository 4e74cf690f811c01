#pragma once

#include "processor/model/CellParams.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class MorvelintaqueProcessor;

// A caption above a rotary knob with an editable value box, for one continuous parameter:
// a cell parameter (bindCell), a ParamSpec of its own (bindSpec) or a host parameter
// (attachHostParameter). A right click asks for the knob's menu and never moves the knob; a
// double click returns it to the default. Captions and tooltips are German sources shown
// through tr; the knob keeps them and re-translates itself. Message thread only.
class ParamKnob : public juce::Component
{
public:
    // The knob itself: a right press goes to onRightClick instead of the slider, and the
    // gesture it starts never turns the knob.
    class LearnSlider : public juce::Slider
    {
    public:
        std::function<void()> onRightClick;
        bool rightClickActive = false;   // the current gesture began with the right button

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;
    };

    ParamKnob();
    ~ParamKnob() override;

    // Binds to cell parameter `cellParam`: range, default, value text and typed text come
    // from cellSpec; changes go to onValueChange.
    void bindCell (int cellParam, const juce::String& tooltip);
    // As bindCell with a copy of `spec`; param stays unbound, so updateFromCell ignores it.
    void bindSpec (const quib::ParamSpec& spec, const juce::String& tooltip);
    // Keeps knob and host parameter `paramId` in step both ways (no attachment when the tree
    // has no such parameter). Changes go to the host parameter, not to onValueChange.
    void attachHostParameter (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId,
                              const juce::String& caption, const juce::String& tooltip);

    // Shows cell `cell`'s value without notification; a knob being dragged keeps what the
    // user is doing.
    void updateFromCell (const MorvelintaqueProcessor& processor, int cell);
    // controller: the mapped CC or -1; learning: waiting for a controller.
    void setLearnState (int controller, bool learning);
    void retranslate();

    void resized() override;
    // Neither the caption nor the knob's outermost column takes a press (see the source).
    bool hitTest (int x, int y) override;

    juce::Label label;
    LearnSlider slider;
    std::function<void (float)> onValueChange;
    std::function<void()> onMenu;
    std::function<juce::String()> tooltipProvider;   // replaces the stored tooltip source when set
    int param = quib::numCellParams;                 // numCellParams: not bound to a cell parameter
    juce::String hostParamId;
    juce::String labelSource;
    juce::String tooltipSource;
    // Declared last so it goes first: it talks to the slider while it is destroyed.
    std::unique_ptr<juce::SliderParameterAttachment> attachment;

private:
    void bindToSpec (const quib::ParamSpec& spec, const juce::String& tooltip);
    static int captionHeightFor (int height);
    juce::String baseTooltip() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParamKnob)
};
