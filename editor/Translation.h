#pragma once

#include <juce_core/juce_core.h>

// Translates a German interface text into the current interface language.
// Safe on any thread; lock-free after the first call.
juce::String tr (const juce::String& source);
juce::String tr (const char* source);
juce::String tr (const juce::String& source, const juce::String& a1);
juce::String tr (const juce::String& source, const juce::String& a1, const juce::String& a2);
juce::String tr (const juce::String& source, const juce::String& a1, const juce::String& a2, const juce::String& a3);

// Letter-spacing level 0..2 from the user settings, read once and cached process-wide.
int letterSpacingSetting();
