#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Timers, change messages and the message manager exist; no window is ever opened here.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
