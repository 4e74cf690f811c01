#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The small "MIDI" toggle that lets incoming notes select cells. It draws a MIDI socket in
// place of its text; the owner sets the tooltip and reacts to the toggle. Message thread.
class MidiSelectButton : public juce::Button
{
public:
    MidiSelectButton();

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiSelectButton)
};
