#pragma once

#include <juce_core/juce_core.h>

// What a drop of paths holds for the kit: audio files (folders replaced by the audio files
// inside them) and the first cell preset. Message thread; touches the file system.
struct DroppedFiles
{
    static constexpr int maxFiles = 128;

    juce::StringArray audioFiles;   // full paths, natural order of the full path, at most 128
    juce::String cellPreset;        // the first ".quibzelle" file, or empty
};

// Natural comparison (digit runs by value, letter case ignored) of the file names of two paths.
int compareFileNames (const juce::String& a, const juce::String& b);

DroppedFiles classifyDroppedFiles (const juce::StringArray& paths);

// Whether a drag of these paths offers anything a cell takes (an audio file, a folder, a cell
// preset): cheap, for while the drag is over a target.
bool offersCellContent (const juce::StringArray& paths);
