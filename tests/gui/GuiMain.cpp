#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/text/Translation.h"
#include "gui/GuiDriver.h"

#include <dlfcn.h>
#include <iostream>

namespace
{
// Under a bare Xvfb (no window manager) JUCE asks for atoms that do not exist; Xlib's default
// handler would end the process on the first BadAtom. JUCE has loaded libX11 by now.
void installXErrorHandler()
{
    auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (x11 == nullptr)
        x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (x11 != nullptr)
        if (auto* setHandler = (void* (*) (int (*) (void*, void*))) dlsym (x11, "XSetErrorHandler"))
            setHandler ([] (void*, void*) { return 0; });
}
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::cerr << "No display: run under xvfb-run." << std::endl;
        return 77;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    // Opens the X display, which loads libX11 for the handler.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        std::cerr << "The X display could not be opened." << std::endl;
        return 77;
    }
    installXErrorHandler();

    // Tests compare German texts; those that switch to another language restore German.
    setLanguageOverride (0);
    const int result = RUN_ALL_TESTS();
    morvgui::closeSharedWindow();
    return result;
}
