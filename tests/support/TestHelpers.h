#pragma once

#include <juce_core/juce_core.h>
#include "editor/text/Translation.h"

namespace morvtest
{
// A temporary folder removed with everything in it when the object goes.
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    juce::File folder;
};

// Points HOME (and so the user settings file) at a temporary folder for the object's life.
struct ScopedHome
{
    ScopedHome();
    ~ScopedHome();
    TempFolder home;
    juce::String previous;
};

// Forces a language for the scope of a test and puts back what was in force before.
struct ScopedLanguage
{
    explicit ScopedLanguage (int language) : previous (languageOverride()) { setLanguageOverride (language); }
    ~ScopedLanguage() { setLanguageOverride (previous); }
    int previous;
};

// Folder for files a test leaves behind for a person to inspect (for example rendered audio).
juce::File testOutputFolder();
}
