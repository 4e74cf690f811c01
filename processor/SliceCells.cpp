/*
 * Splits a cell's sample into slices and copies each slice into a cell of its own. setSlices
 * stores sorted marker positions on a cell. spreadSlicesToCells turns those markers into start/end
 * bounds and writes one cell per slice from a target index. It records that target and count on
 * the source cell, so a later spread can clear cells it no longer reaches and findSliceSource can
 * lead from a slice cell back to its source. suggestSliceTarget and findFreeCells choose where a
 * spread should land. All kit reads and writes happen under kitLock, and publishing and change
 * messages follow only after the lock is released.
 */
#include "processor/MorvelintaqueProcessor.h"

#include <algorithm>

namespace
{
bool isCellIndex (int cell) { return cell >= 0 && cell < Kit::numCells; }

// A cell is free only when it has no layers and its source field is not 1; firstFreeRun looks for
// runs of such cells.
bool isFree (const Cell& cell) { return cell.layers.empty() && cell.source != 1; }

// The sample's file name without extension and a blank: every slice cell's name starts with it.
juce::String slicePrefix (const Cell& source)
{
    // Needs at least one layer, which callers check first: "kick.wav" gives "kick ", and a name
    // without a dot stays whole, plus the blank.
    return source.layers.front().file.upToLastOccurrenceOf (".", false, false) + " ";
}

// Whether `cell` still holds a slice of `source`: same sample (by MD5) and the prefix kept.
// A renamed or reloaded cell belongs to the user again.
bool isSliceCellOf (const Cell& cell, const Cell& source, const juce::String& prefix)
{
    return cell.source != 1 && ! cell.layers.empty()
        && cell.layers.front().md5 == source.layers.front().md5
        && cell.name.startsWith (prefix);
}

// Every field returns to its default except the key range, so a cleared slot still answers to the
// same keys.
Cell clearedKeepingKeys (const Cell& old)
{
    Cell fresh;
    fresh.keyLow = old.keyLow;
    fresh.keyHigh = old.keyHigh;
    return fresh;
}

// Scans from after + 1 (0 when after is negative) for `count` consecutive free cells, so after 3
// with count 2 returns 4 when cells 4 and 5 are free. With no free run, the fallback is after + 1
// pulled back so the run fits the grid, and those cells may be occupied.
int firstFreeRun (const Kit& kit, int after, int count)
{
    if (count <= 0)
        return after + 1;

    for (int i = std::max (0, after + 1); i + count <= Kit::numCells; ++i)
    {
        bool allFree = true;
        for (int j = i; j < i + count && allFree; ++j)
            allFree = isFree (kit.cells[(size_t) j]);

        if (allFree)
            return i;
    }

    return std::max (0, std::min (after + 1, Kit::numCells - count));
}
}

// An invalid index changes nothing; a negative grid keeps the stored grid, while sensitivity and
// bars are always overwritten.
void MorvelintaqueProcessor::setSlices (int cell, std::vector<float> markers, float sensitivity, int bars, int grid)
{
    if (! isCellIndex (cell))
        return;

    // spreadSlicesToCells reads the markers in stored order as consecutive bounds, and sorting
    // here keeps each slice's start at or below its end.
    std::sort (markers.begin(), markers.end());

    {
        const juce::ScopedLock lock (kitLock);
        auto& c = kit.cells[(size_t) cell];
        c.slices = std::move (markers);
        c.sliceSens = sensitivity;
        c.sliceBars = bars;
        if (grid >= 0)
            c.sliceGrid = grid;
    }

    broadcaster.sendChangeMessage();
}

// n markers make n + 1 slices: markers {0.25, 0.5} give bounds {0, 0.25, 0.5, 1}, so cells
// first..first+2 get (0, 0.25), (0.25, 0.5) and (0.5, 1). Targets off the grid or equal to the
// source are skipped, so the returned list of filled cells can be shorter than the count.
std::vector<int> MorvelintaqueProcessor::spreadSlicesToCells (int sourceIndex, int first)
{
    std::vector<int> filled;

    if (! isCellIndex (sourceIndex))
        return filled;

    {
        const juce::ScopedLock lock (kitLock);
        // A copy, because the loop writes into kit.cells, and the source's own entry is updated
        // only after the loop.
        const Cell source = kit.cells[(size_t) sourceIndex];

        if (source.layers.empty())
            return filled;

        const auto prefix = slicePrefix (source);
        std::vector<float> bounds { 0.0f };
        bounds.insert (bounds.end(), source.slices.begin(), source.slices.end());
        bounds.push_back (1.0f);
        const int count = (int) source.slices.size() + 1;

        for (int i = 0; i < count; ++i)
        {
            // first + i in 64 bits: a wild first target must not wrap into the grid.
            const auto target = (juce::int64) first + i;
            if (target < 0 || target >= Kit::numCells || target == sourceIndex)
                continue;

            const int w = (int) target;
            auto& cell = kit.cells[(size_t) w];

            // A cell that still holds a slice of this sample keeps its parameters and MIDI
            // mappings. Any other cell is wiped except for its keys, takes the source's output,
            // and loses every MIDI mapping aimed at it.
            if (! isSliceCellOf (cell, source, prefix))
            {
                cell = clearedKeepingKeys (cell);
                cell.params[quib::P::output] = source.params[quib::P::output];
                auto& maps = kit.midiMappings;
                maps.erase (std::remove_if (maps.begin(), maps.end(), [w] (const MidiMapping& m) { return m.cell == w; }),
                            maps.end());
            }

            // The number follows the slice, not the cell: slice index 0 is named "kick 01" and
            // index 11 is "kick 12", even when a target was skipped.
            cell.name = prefix + juce::String (i + 1).paddedLeft ('0', 2);
            cell.layers = { source.layers.front() };
            cell.params[quib::P::start] = bounds[(size_t) i];
            cell.params[quib::P::end] = bounds[(size_t) i + 1];
            filled.push_back (w);
        }

        // Cells of a longer earlier spread that this one no longer reaches.
        const auto oldFirst = (juce::int64) source.sliceTarget;
        const auto oldEnd = std::min<juce::int64> (Kit::numCells, oldFirst + source.sliceCount);
        // For example, an old spread over 10..14 followed by a new one over 10..12 clears cells 13
        // and 14, but only if they still pass isSliceCellOf.
        if (oldFirst >= 0 && source.sliceCount > 0)
        {
            for (auto j = oldFirst; j < oldEnd; ++j)
            {
                const bool inNewSpread = j >= first && j <= (juce::int64) first + count - 1;
                auto& cell = kit.cells[(size_t) j];
                if (! inNewSpread && j != sourceIndex && isSliceCellOf (cell, source, prefix))
                    cell = clearedKeepingKeys (cell);
            }
        }

        // The requested range is stored even when part of it fell off the grid, and the next
        // spread and findSliceSource use it.
        auto& src = kit.cells[(size_t) sourceIndex];
        src.sliceTarget = first;
        src.sliceCount = count;

        // Targets ascend, so the last filled cell is the highest. With 4 columns and 2 rows, a
        // filled cell 9 needs 10 cells, so rows becomes 3; growth stops at 8 rows.
        if (! filled.empty())
            while (kit.rows * kit.columns < filled.back() + 1 && kit.rows < 8)
                ++kit.rows;

        updateMidiFlags();   // mappings of replaced cells may be gone
    }

    publishEngineKit();
    broadcaster.sendChangeMessage();
    return filled;
}

// Another cell counts as the source when its recorded spread range contains `cell` and its first
// layer has the same MD5. The lowest such index wins. An invalid, empty or source-1 cell, or a
// cell with no match, returns itself.
int MorvelintaqueProcessor::findSliceSource (int cell) const
{
    const juce::ScopedLock lock (kitLock);

    if (! isCellIndex (cell))
        return cell;

    const auto& given = kit.cells[(size_t) cell];
    if (given.layers.empty() || given.source == 1)
        return cell;

    for (int i = 0; i < Kit::numCells; ++i)
    {
        const auto& candidate = kit.cells[(size_t) i];
        if (i == cell || candidate.sliceTarget < 0 || candidate.layers.empty())
            continue;

        // Summed in 64 bits so that a large sliceTarget plus sliceCount cannot overflow.
        const bool covers = cell >= candidate.sliceTarget
                         && (juce::int64) cell <= (juce::int64) candidate.sliceTarget + candidate.sliceCount - 1;

        if (covers && candidate.layers.front().md5 == given.layers.front().md5)
            return i;
    }

    return cell;
}

// When the source already has a target, that target is reused, pulled back so that count cells
// fit: a target of numCells - 2 with count 4 becomes numCells - 4. Otherwise the first free run
// after the source is used.
int MorvelintaqueProcessor::suggestSliceTarget (int source, int count) const
{
    const juce::ScopedLock lock (kitLock);

    if (count <= 0)
        return source + 1;

    if (isCellIndex (source) && kit.cells[(size_t) source].sliceTarget >= 0)
        return std::min (kit.cells[(size_t) source].sliceTarget, Kit::numCells - count);

    return firstFreeRun (kit, source, count);
}

int MorvelintaqueProcessor::findFreeCells (int cell, int count) const
{
    const juce::ScopedLock lock (kitLock);
    return firstFreeRun (kit, cell, count);
}
