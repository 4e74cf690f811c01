#include "processor/MorvelintaqueProcessor.h"

#include "kit/CellsClipboard.h"

#include <algorithm>
#include <map>

namespace
{
bool isCellIndex (juce::int64 i) { return i >= 0 && i < Kit::numCells; }

// Moves a pasted cell's keys along; a range that would leave the keyboard stays where it was.
void shiftKeys (Cell& cell, int shift)
{
    if (cell.keyLow < 0)
        return;

    const int low = cell.keyLow + shift;
    if (low >= 0 && std::max (cell.keyLow, cell.keyHigh) + shift <= 127)
    {
        cell.keyHigh = std::max (low, cell.keyHigh + shift);
        cell.keyLow = low;
    }
}

// The first cell of a pasted cell's spread slices, moved with it; -1 once they no longer fit.
int movedSliceTarget (const Cell& cell, juce::int64 offset)
{
    if (cell.sliceTarget < 0)
        return cell.sliceTarget;

    const auto moved = cell.sliceTarget + offset;
    return moved < 0 || moved + cell.sliceCount > Kit::numCells ? -1 : (int) moved;
}
}

juce::String MorvelintaqueProcessor::copyCellsToText (std::vector<int> cells)
{
    std::sort (cells.begin(), cells.end());
    cells.erase (std::unique (cells.begin(), cells.end()), cells.end());

    Kit copied;
    {
        const juce::ScopedLock lock (kitLock);
        for (const int c : cells)
            if (isCellIndex (c))
                copied.cells[(size_t) c] = kit.cells[(size_t) c];
    }

    return writeCellsClipboardText (copied, cells);
}

std::vector<int> MorvelintaqueProcessor::pasteCellsFromText (const juce::String& text, int targetCell)
{
    auto clip = readCellsClipboardText (text);
    if (! clip.has_value())
        return {};

    const auto& slots = clip->slots;
    const juce::int64 offset = (juce::int64) targetCell - slots.front();
    std::vector<int> written;

    // Whatever the paste replaces is released after the lock.
    std::vector<Cell> replaced;
    std::shared_ptr<quib::SampleData> endedPreviewSample;
    std::optional<Cell> endedPreviewPreset;
    int currentGeneration = 0;

    {
        const juce::ScopedLock lock (kitLock);

        // The first copied cell with keys decides whether keys move along and by how much.
        std::optional<int> shift;
        for (const int s : slots)
        {
            const auto& source = clip->kit.cells[(size_t) s];
            if (source.keyLow < 0)
                continue;
            const auto d = s + offset;
            if (isCellIndex (d) && kit.cells[(size_t) d].keyLow >= 0)
                shift = kit.cells[(size_t) d].keyLow - source.keyLow;
            break;
        }

        for (const int s : slots)
        {
            const auto d = s + offset;
            if (! isCellIndex (d))
                continue;

            const auto cell = (int) d;
            auto& live = kit.cells[(size_t) cell];
            auto pasted = std::move (clip->kit.cells[(size_t) s]);

            if (shift.has_value())
            {
                shiftKeys (pasted, *shift);
            }
            else
            {
                pasted.keyLow = live.keyLow;
                pasted.keyHigh = live.keyHigh;
            }

            pasted.sliceTarget = movedSliceTarget (pasted, offset);
            replaced.push_back (std::exchange (live, std::move (pasted)));

            auto& mappings = kit.midiMappings;
            mappings.erase (std::remove_if (mappings.begin(), mappings.end(), [cell] (const MidiMapping& m) { return m.cell == cell; }),
                            mappings.end());

            if (previewCell == cell)
            {
                previewCell = -1;
                endedPreviewSample = std::move (previewSample);
                endedPreviewPreset = std::move (previewPreset);
                previewSample.reset();
                previewPreset.reset();
            }

            written.push_back (cell);
        }

        // Pasted layers whose audio the kit already holds play it at once. The first loaded
        // layer of each MD5, in cell and layer order, is the one shared; one pass over the kit
        // keeps this linear however many layers a pasted text brings.
        std::map<juce::String, std::shared_ptr<quib::SampleData>> loaded;
        for (const auto& c : kit.cells)
            for (const auto& layer : c.layers)
                if (layer.sample != nullptr && layer.md5.isNotEmpty())
                    loaded.emplace (layer.md5, layer.sample);

        for (const int cell : written)
        {
            for (auto& layer : kit.cells[(size_t) cell].layers)
            {
                if (layer.sample != nullptr || layer.md5.isEmpty())
                    continue;
                if (const auto found = loaded.find (layer.md5); found != loaded.end())
                    layer.sample = found->second;
            }
        }

        updateMidiFlags();
        currentGeneration = generation;
    }

    publishEngineKit();
    broadcaster.sendChangeMessage();
    queueResolve (currentGeneration);
    return written;
}
