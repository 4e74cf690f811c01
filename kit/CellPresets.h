#pragma once

#include "processor/model/KitModel.h"

#include <juce_core/juce_core.h>
#include <optional>

// Cell preset files (".quibzelle": a one-cell kit document with copies of its samples beside
// it) and the two remembered preset folders.

// The cell of a preset file, its layers pointed at the copies beside the preset where those
// exist, relative paths cleared; no sample is loaded. Empty with `error` set when the file is
// no preset. Any thread: touches no processor state.
std::optional<Cell> readCellPreset (const juce::File& preset, juce::String& error);

// The folder the preset menu lists: the "presetFolder" setting when it names an existing
// folder, else Documents/Morvelintaque/Zellen-Presets (which is not created here).
juce::File getPresetFolder();
void setPresetFolder (const juce::File& folder);

// The folder of the last preset chosen or saved in a dialog, else the preset folder.
juce::File getLastPresetDir();
void setLastPresetDir (const juce::File& folder);
