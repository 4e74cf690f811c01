/*
 * Saves one kit cell as a single-cell kit file and loads such a file into one or several cells.
 * Saving copies the cell under the kit lock into cell 0 of a 1×1 kit named after the target file.
 * Loading reads the preset, then installPresetCell swaps it in under the lock, keeping the
 * target's key range and dropping the target's MIDI mappings and any preview on it. After
 * unlocking, it publishes the engine kit, notifies listeners and queues a resolve.
 */
#include "processor/MorvelintaqueProcessor.h"

#include "editor/text/Translation.h"
#include "kit/CellPresets.h"
#include "kit/KitFiles.h"

#include <algorithm>

bool MorvelintaqueProcessor::saveCellPreset (int cell, const juce::File& file, juce::String& error, juce::StringArray* samplesNotCopied)
{
    const auto target = file.withFileExtension ("quibzelle");

    Kit preset;
    juce::File relativeBase;   // the cell's relative paths start from the kit's folder
    // An out-of-range index leaves preset.cells[0] default-constructed, and the empty check below
    // then decides.
    if (cell >= 0 && cell < Kit::numCells)
    {
        const juce::ScopedLock lock (kitLock);
        preset.cells[0] = kit.cells[(size_t) cell];
        if (kitFile.isNotEmpty())
            relativeBase = juce::File (kitFile).getParentDirectory();
    }

    auto& saved = preset.cells[0];
    // A cell without layers is refused unless its source is 1; such a cell also keeps its own name
    // below.
    if (saved.layers.empty() && saved.source != 1)
    {
        error = tr ("Die Zelle ist leer.");
        return false;
    }

    preset.name = target.getFileNameWithoutExtension();
    preset.rows = 1;
    preset.columns = 1;
    if (saved.source != 1)
        saved.name = preset.name;

    return writeKitFile (preset, target, true, error, relativeBase, samplesNotCopied);
}

bool MorvelintaqueProcessor::loadCellPreset (int cell, const juce::File& preset, juce::String& error)
{
    if (cell < 0 || cell >= Kit::numCells)
        return false;

    auto loaded = readCellPreset (preset, error);
    if (! loaded.has_value())
        return false;

    installPresetCell (cell, std::move (*loaded));
    return true;
}

bool MorvelintaqueProcessor::loadCellPresetToCells (const std::vector<int>& cells, const juce::File& preset, juce::String& error)
{
    // An empty list gives false. A failing cell makes the result false, but the remaining cells
    // are still loaded.
    bool ok = ! cells.empty();
    for (const int cell : cells)
        if (! loadCellPreset (cell, preset, error))
            ok = false;
    return ok;
}

void MorvelintaqueProcessor::installPresetCell (int cell, Cell preset)
{
    int currentGeneration = 0;
    std::shared_ptr<quib::SampleData> droppedSample;   // these go after the lock
    std::optional<Cell> droppedPreset;
    {
        const juce::ScopedLock lock (kitLock);
        auto& target = kit.cells[(size_t) cell];
        preset.keyLow = target.keyLow;
        preset.keyHigh = target.keyHigh;
        std::swap (target, preset);   // the old cell goes after the lock

        auto& mappings = kit.midiMappings;
        mappings.erase (std::remove_if (mappings.begin(), mappings.end(), [cell] (const MidiMapping& m) { return m.cell == cell; }),
                        mappings.end());
        updateMidiFlags();

        if (previewCell == cell)
        {
            previewCell = -1;
            droppedSample = std::exchange (previewSample, {});
            droppedPreset = std::exchange (previewPreset, std::nullopt);
        }
        // Read under the lock, so the resolve is queued for the kit this cell went into.
        currentGeneration = generation;
    }

    publishEngineKit();
    broadcaster.sendChangeMessage();
    queueResolve (currentGeneration);
}
