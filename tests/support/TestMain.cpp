#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "editor/text/Translation.h"

#ifdef MORV_SANITIZER_DIR
// Defaults the sanitizer runtimes ask for at start-up; the environment still overrides them.
extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1:suppressions=" MORV_SANITIZER_DIR "/ubsan.supp";
}

extern "C" const char* __lsan_default_options()
{
    return "suppressions=" MORV_SANITIZER_DIR "/lsan.supp";
}

extern "C" const char* __tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1";
}
#endif

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Timers, change messages and the message manager exist; no window is ever opened here.
    juce::ScopedJuceInitialiser_GUI juce;
    // Tests compare the German source texts; the machine's locale and settings must not matter.
    setLanguageOverride (0);
    return RUN_ALL_TESTS();
}
