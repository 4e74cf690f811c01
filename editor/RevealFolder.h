#pragma once

#include <juce_core/juce_core.h>

// Opens `folder` in the system's file manager. On Linux juce::File::revealToUser hands the path
// to /bin/sh inside double quotes, so a folder name holding $(…), ` or " would run as a
// command; here the path reaches xdg-open as one argument and no shell sees it.
void revealFolder (const juce::File& folder);
