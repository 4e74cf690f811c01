#pragma once

#include "processor/model/CellParams.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class MorvelintaqueProcessor;

// A caption above a combo box whose items are a choice parameter's choices: choice i has
// item id i + 1, so an index is always the selected id minus 1. Bound to a cell parameter
// (bind), any ParamSpec (bindSpec) or a host parameter (attachHostParameter). Message
// thread only.
class ParamChoice : public juce::Component
{
public:
    ParamChoice();
    ~ParamChoice() override;

    void bind (int cellParam, const juce::String& tooltip);
    // `spec` is kept by pointer: it must outlive the choice (the parameter tables do).
    void bindSpec (const quib::ParamSpec& spec, const juce::String& tooltip);
    // Fills the items from `spec` (all choices need texts: the attachment maps item indices
    // onto the parameter's range) and keeps box and host parameter `paramId` in step.
    void attachHostParameter (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId,
                              const quib::ParamSpec& spec, const juce::String& tooltip);

    // Selects cell `cell`'s value without notification; nothing while attached to the host.
    void updateFromCell (const MorvelintaqueProcessor& processor, int cell);
    void retranslate();

    void resized() override;

    juce::Label label;
    juce::ComboBox box;
    const quib::ParamSpec* spec = nullptr;
    juce::String tooltipSource;
    std::function<juce::String()> tooltipProvider;
    std::unique_ptr<juce::ComboBoxParameterAttachment> attachment;
    std::function<void (float)> onChange;   // the picked choice's index
    int param = quib::numCellParams;        // numCellParams: not bound to a cell parameter

private:
    void fill (const quib::ParamSpec& specToUse, const juce::String& tooltip);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParamChoice)
};
