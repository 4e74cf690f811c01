#pragma once

#include "panels/PlaceholderPanel.h"

#include <functional>
#include <vector>

class MorvelintaqueProcessor;

// The impulse-response slot of the convolution reverb.
// For now a placeholder with the members and callbacks the editor wires. Message thread.
class IrSlot : public PlaceholderPanel, public juce::SettableTooltipClient
{
public:
    explicit IrSlot (MorvelintaqueProcessor&);

    std::function<void()> onBrowse;
    std::function<void()> onClear;
    std::function<void (const juce::String& path)> onFileChosen;
    std::function<juce::StringArray()> getBrowserSelection;

private:
    MorvelintaqueProcessor& processor;
};
