#pragma once

#include "processor/MorvelintaqueProcessor.h"
#include <juce_gui_basics/juce_gui_basics.h>

class MorvelintaqueEditor : public juce::AudioProcessorEditor,
                            private juce::ChangeListener,
                            private juce::Timer
{
public:
    explicit MorvelintaqueEditor (MorvelintaqueProcessor&);
    ~MorvelintaqueEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Re-reads everything shown from the processor; message thread.
    void refresh();

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    MorvelintaqueProcessor& processor;
    UiState ui;
    juce::String kitName;
    int pendingJobs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MorvelintaqueEditor)
};
