#pragma once

#include "processor/model/KitModel.h"

#include <juce_core/juce_core.h>
#include <optional>
#include <vector>

// The text of copied cells: a "MorvelintaqueZellen" document holding the copied slot numbers
// and a "QuibKit" with the cells in their own slots. Plain functions of their arguments.

// Whether pasting should be offered: the text opens with an XML header (after blanks) and
// names the clipboard's root element somewhere.
bool isCellsClipboardText (const juce::String& text);

// The document for the listed slots of `cells`, written without a base folder so every layer
// keeps its absolute path. The slots are written as given.
juce::String writeCellsClipboardText (const Kit& cells, const std::vector<int>& slots);

struct ClipboardCells
{
    Kit kit;                  // the copied cells, each in its own slot
    std::vector<int> slots;   // distinct slots 0..127, ascending; never empty
};

// The cells of a clipboard text, or nothing when the text is no cells clipboard text, cannot
// be parsed, lacks its kit or names no valid slot. The text comes from outside: it is bounded
// in size and parsed from memory only.
std::optional<ClipboardCells> readCellsClipboardText (const juce::String& text);
