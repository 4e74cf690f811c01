#pragma once

#include "panels/PlaceholderPanel.h"

#include <functional>
#include <vector>

class MorvelintaqueProcessor;

// The waveform and amplitude envelope of the current cell.
// For now a placeholder with the members and callbacks the editor wires. Message thread.
class WaveEditor : public PlaceholderPanel
{
public:
    explicit WaveEditor (MorvelintaqueProcessor&);

    std::function<void (int param, float value)> setCellParam;
    std::function<juce::StringArray()> getBrowserSelection;

private:
    MorvelintaqueProcessor& processor;
};
