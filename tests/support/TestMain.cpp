#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "editor/text/Translation.h"

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Timers, change messages and the message manager exist; no window is ever opened here.
    juce::ScopedJuceInitialiser_GUI juce;
    // Tests compare the German source texts; the machine's locale and settings must not matter.
    setLanguageOverride (0);
    return RUN_ALL_TESTS();
}
