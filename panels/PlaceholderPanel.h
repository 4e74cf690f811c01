#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Base of the panels that later work fills in: a quiet frame with the panel's name, so the
// editor's layout can be seen and tested before the panels exist. Message thread.
class PlaceholderPanel : public juce::Component
{
public:
    explicit PlaceholderPanel (const juce::String& name);

    void paint (juce::Graphics&) override;
};
