#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Options of the user settings file shared by every instance and both programs.
// Each access opens the file afresh, so one instance sees what another wrote.
// On Linux the file is ~/.config/Ostrel Soft/Morvelintaque/Morvelintaque.settings.
juce::PropertiesFile::Options settingsOptions();
