/*
 * Edits and reads the processor's kit. Each setter checks its indices and values, then hands a
 * lambda to applyKitEdit. That helper runs the lambda under kitLock, republishes the kit to the
 * engine only for edits that affect sound, and always sends a change message. Getters take the
 * same lock and return copies. Multi-cell edits skip invalid cell indices one by one, while
 * single-cell edits do nothing for an invalid cell. Parameter values are clamped to their spec,
 * and non-finite values drop the edit.
 */
#include "processor/MorvelintaqueProcessor.h"

#include "engine/SynthPresets.h"
#include "kit/DroppedFiles.h"
#include "kit/SampleFiles.h"

#include <cmath>

namespace
{
bool isCellIndex (int cell) { return cell >= 0 && cell < Kit::numCells; }
bool isCellParam (int param) { return param >= 0 && param < quib::numCellParams; }

// Visits only the valid indices, in list order; a repeated index is visited again.
template <typename Visit>
void forEachCell (Kit& kit, const std::vector<int>& cells, Visit&& visit)
{
    for (const int c : cells)
        if (isCellIndex (c))
            visit (kit.cells[(size_t) c]);
}

float clampToSpec (const quib::ParamSpec& spec, float value)
{
    return juce::jlimit (spec.min, spec.max, value);
}

const char* drumName (int type)
{
    static const char* const names[] = { "Bassdrum", "Rimshot", "Snare", "Klatschen", "Zap", "Tom tief",
                                         "HiHat zu", "Tom mittel", "HiHat offen", "Tom hoch", "Becken", "Kuhglocke" };
    // Types beyond either end fall back to the first or last name.
    return names[juce::jlimit (0, 11, type)];
}
}

// The edit runs entirely under kitLock, so no reader sees a half-made change. Publishing and
// broadcasting happen after the lock is released. audible is false only for layout and display
// edits (grid size, names, colours, display flags), which are not republished to the engine.
void MorvelintaqueProcessor::applyKitEdit (bool audible, const std::function<void (Kit&)>& edit)
{
    {
        const juce::ScopedLock lock (kitLock);
        edit (kit);
    }

    if (audible)
        publishEngineKit();

    broadcaster.sendChangeMessage();
}

//==============================================================================
std::pair<int, int> MorvelintaqueProcessor::getGridSize() const
{
    const juce::ScopedLock lock (kitLock);
    return { kit.rows, kit.columns };
}

void MorvelintaqueProcessor::setGridSize (int rows, int columns)
{
    applyKitEdit (false, [&] (Kit& k)
    {
        // For example, setGridSize (0, 20) stores 1 row and 16 columns.
        k.rows = juce::jlimit (1, 8, rows);
        k.columns = juce::jlimit (1, 16, columns);
    });
}

void MorvelintaqueProcessor::setConsecutiveKeys (const std::vector<int>& cells, int firstNote)
{
    applyKitEdit (true, [&] (Kit& k)
    {
        // The note follows the position in the list, not the count of valid cells, so a skipped
        // invalid index still uses up a note.
        for (size_t i = 0; i < cells.size(); ++i)
        {
            if (! isCellIndex (cells[i]))
                continue;

            // Computed in 64 bits so that firstNote plus the offset cannot overflow. Notes outside
            // 0..127 unassign the cell with -1; for example, firstNote 126 over three cells gives
            // 126, 127 and -1.
            const auto note = (juce::int64) firstNote + (juce::int64) i;
            auto& cell = k.cells[(size_t) cells[i]];
            cell.keyLow = cell.keyHigh = (note >= 0 && note <= 127) ? (int) note : -1;
        }
    });
}

void MorvelintaqueProcessor::clearCell (int cell)
{
    if (! isCellIndex (cell))
        return;

    applyKitEdit (true, [&] (Kit& k)
    {
        auto& target = k.cells[(size_t) cell];
        // Everything except the key range returns to a default Cell, so the cleared cell still
        // answers the same keys.
        Cell fresh;
        fresh.keyLow = target.keyLow;
        fresh.keyHigh = target.keyHigh;
        target = std::move (fresh);

        // Mappings aimed at the cleared cell go too. updateMidiFlags then re-derives whether
        // controllers are still wanted; it can run here because the lambda already holds kitLock.
        auto& mappings = k.midiMappings;
        mappings.erase (std::remove_if (mappings.begin(), mappings.end(),
                                        [cell] (const MidiMapping& m) { return m.cell == cell; }),
                        mappings.end());
        updateMidiFlags();
    });
}

bool MorvelintaqueProcessor::getShowSampleNames() const
{
    const juce::ScopedLock lock (kitLock);
    return kit.showSampleNames;
}

bool MorvelintaqueProcessor::getFullColour() const
{
    const juce::ScopedLock lock (kitLock);
    return kit.fullColour;
}

void MorvelintaqueProcessor::setShowSampleNames (bool show)
{
    applyKitEdit (false, [&] (Kit& k) { k.showSampleNames = show; });
}

void MorvelintaqueProcessor::setFullColour (bool full)
{
    applyKitEdit (false, [&] (Kit& k) { k.fullColour = full; });
}

void MorvelintaqueProcessor::renameCell (int cell, const juce::String& name)
{
    if (! isCellIndex (cell))
        return;

    applyKitEdit (false, [&] (Kit& k) { k.cells[(size_t) cell].name = name.trim(); });
}

void MorvelintaqueProcessor::setColour (const std::vector<int>& cells, int colour)
{
    applyKitEdit (false, [&] (Kit& k)
    {
        forEachCell (k, cells, [&] (Cell& c) { c.colour = juce::jlimit (0, 12, colour); });
    });
}

void MorvelintaqueProcessor::setSolo (const std::vector<int>& cells, bool solo)
{
    applyKitEdit (true, [&] (Kit& k) { forEachCell (k, cells, [&] (Cell& c) { c.solo = solo; }); });
}

void MorvelintaqueProcessor::setMute (const std::vector<int>& cells, bool mute)
{
    applyKitEdit (true, [&] (Kit& k) { forEachCell (k, cells, [&] (Cell& c) { c.mute = mute; }); });
}

void MorvelintaqueProcessor::setKeyRange (int cell, int low, int high)
{
    if (! isCellIndex (cell))
        return;

    applyKitEdit (true, [&] (Kit& k)
    {
        auto& c = k.cells[(size_t) cell];

        // Any low below -1 unassigns the cell; a low of exactly -1 reaches the same result through
        // the next two lines.
        if (low < -1)
        {
            c.keyLow = c.keyHigh = -1;
            return;
        }

        c.keyLow = juce::jmin (low, 127);
        // keyHigh is raised to keyLow when smaller, so the range never inverts. For example, (60,
        // 40) stores 60..60 and (200, 0) stores 127..127.
        c.keyHigh = low == -1 ? -1 : juce::jmax (c.keyLow, juce::jmin (high, 127));
    });
}

void MorvelintaqueProcessor::moveCell (int from, int to, bool copy, bool keepKeys)
{
    if (from == to || ! isCellIndex (from) || ! isCellIndex (to))
        return;

    applyKitEdit (true, [&] (Kit& k)
    {
        auto& source = k.cells[(size_t) from];
        auto& target = k.cells[(size_t) to];

        // A copy overwrites the target except for its key range and clears its sliceTarget. The
        // source and the MIDI mappings are left as they were.
        if (copy)
        {
            const int keyLow = target.keyLow, keyHigh = target.keyHigh;
            target = source;
            target.keyLow = keyLow;
            target.keyHigh = keyHigh;
            target.sliceTarget = -1;
            return;
        }

        // The key ranges are taken before the swap, so keepKeys can put each range back on its
        // original position afterwards.
        const std::pair<int, int> fromKeys { source.keyLow, source.keyHigh }, toKeys { target.keyLow, target.keyHigh };
        std::swap (source, target);

        // Mappings follow their cells across the swap.
        for (auto& m : k.midiMappings)
        {
            if (m.cell == from)    m.cell = to;
            else if (m.cell == to) m.cell = from;
        }

        if (keepKeys)
        {
            std::tie (source.keyLow, source.keyHigh) = fromKeys;
            std::tie (target.keyLow, target.keyHigh) = toKeys;
        }
    });
}

void MorvelintaqueProcessor::applyDrumPreset (const std::vector<int>& cells, int style, int drumType)
{
    // The clamped type both picks the preset and indexes drumName's twelve names; the style is
    // kept to 0..4.
    const int type = drumType < 0 ? 0 : juce::jmin (drumType, 11);
    const auto preset = synthPresetParams (juce::jlimit (0, 4, style), type);

    applyKitEdit (true, [&] (Kit& k)
    {
        forEachCell (k, cells, [&] (Cell& c)
        {
            c.synth = preset;
            // Source 1 is the same value for which setCellSource gives an unnamed cell the name
            // "Synth".
            c.source = 1;
            c.name = drumName (type);   // stored untranslated
        });
    });
}

void MorvelintaqueProcessor::setCellSynthParam (const std::vector<int>& cells, int synthParam, float value)
{
    // A bad index or a non-finite value drops the whole edit. The clamp is done once, before
    // locking, and applies the same to every cell.
    if (synthParam < 0 || synthParam >= numSynthParams || ! std::isfinite (value))
        return;

    const float v = clampToSpec (synthSpec (synthParam), value);
    applyKitEdit (true, [&] (Kit& k)
    {
        forEachCell (k, cells, [&] (Cell& c) { setSynthParam (c.synth, synthParam, v); });
    });
}

void MorvelintaqueProcessor::setCellSource (const std::vector<int>& cells, int source)
{
    applyKitEdit (true, [&] (Kit& k)
    {
        forEachCell (k, cells, [&] (Cell& c)
        {
            // The source is stored without a range test.
            c.source = source;

            if (source == 1 && c.name.isEmpty())
                c.name = "Synth";
        });
    });
}

void MorvelintaqueProcessor::setCellModSlot (const std::vector<int>& cells, int slotIndex, const ModSlot& slot)
{
    if (slotIndex < 0 || slotIndex >= 8)
        return;

    applyKitEdit (true, [&] (Kit& k)
    {
        forEachCell (k, cells, [&] (Cell& c) { c.mods[(size_t) slotIndex] = slot; });
    });
}

void MorvelintaqueProcessor::setCellParam (const std::vector<int>& cells, int param, float value,
                                           int referenceCell, bool relative)
{
    if (! isCellParam (param) || ! std::isfinite (value))
        return;

    const auto& spec = cellSpec (param);
    const float v = clampToSpec (spec, value);

    applyKitEdit (true, [&] (Kit& k)
    {
        const auto range = spec.range();
        // The reference index is clamped rather than rejected. Its old value is read before the
        // loop changes anything.
        const int reference = juce::jlimit (0, Kit::numCells - 1, referenceCell);
        const double delta = range.convertTo0to1 (v) - range.convertTo0to1 (k.cells[(size_t) reference].params[param]);
        // In relative mode, the reference's change, measured in normalised 0..1 units, is added to
        // every other listed cell so the group moves together. Choice parameters are always set to
        // v outright. For example, on a linear 0..100 range with the reference at 40 and v at 50,
        // delta is 0.1: a cell at 70 goes to 80, and one at 95 stops at 100.
        const bool moveEach = relative && spec.kind != quib::ParamSpec::choice;

        for (const int c : cells)
        {
            if (! isCellIndex (c))
                continue;

            auto& stored = k.cells[(size_t) c].params[param];

            if (moveEach && c != reference)
            {
                // Not snapped to the range's step: relative moves keep in-between values.
                const double n = juce::jlimit (0.0, 1.0, range.convertTo0to1 (stored) + delta);
                stored = clampToSpec (spec, (float) range.convertFrom0to1 (n));
            }
            else
            {
                stored = v;
            }
        }

        // The reference always ends at v, even when it is not among cells.
        k.cells[(size_t) reference].params[param] = v;
    });
}

float MorvelintaqueProcessor::getCellParam (int cell, int param) const
{
    // Invalid indices read as 0.
    if (! isCellIndex (cell) || ! isCellParam (param))
        return 0.0f;

    const juce::ScopedLock lock (kitLock);
    return kit.cells[(size_t) cell].params[param];
}

void MorvelintaqueProcessor::setOneCellParam (int cell, int param, float value)
{
    if (! isCellIndex (cell) || ! isCellParam (param) || ! std::isfinite (value))
        return;

    const float v = clampToSpec (cellSpec (param), value);
    applyKitEdit (true, [&] (Kit& k) { k.cells[(size_t) cell].params[param] = v; });
}

Cell MorvelintaqueProcessor::getCell (int cell) const
{
    const juce::ScopedLock lock (kitLock);
    // An out-of-range index is clamped to the nearest cell instead of failing.
    return kit.cells[(size_t) juce::jlimit (0, Kit::numCells - 1, cell)];
}

juce::String MorvelintaqueProcessor::getKitName() const
{
    const juce::ScopedLock lock (kitLock);
    return kit.name;
}

juce::File MorvelintaqueProcessor::getKitFile() const
{
    const juce::ScopedLock lock (kitLock);
    // An empty or relative stored path yields a default File, and getKitFolder passes that
    // through.
    return kitFile.isNotEmpty() && juce::File::isAbsolutePath (kitFile) ? juce::File (kitFile) : juce::File();
}

juce::File MorvelintaqueProcessor::getKitFolder() const
{
    const auto file = getKitFile();
    return file == juce::File() ? juce::File() : file.getParentDirectory();
}

int MorvelintaqueProcessor::countMissingSamples() const
{
    const juce::ScopedLock lock (kitLock);
    return kit.countMissingSamples();
}

void MorvelintaqueProcessor::loadFilesIntoCells (int firstCell, juce::StringArray paths)
{
    // Files are loaded in compareFileNames order; paths that compare equal keep their given order.
    if (paths.size() >= 2)
        std::stable_sort (paths.begin(), paths.end(),
                          [] (const juce::String& a, const juce::String& b) { return compareFileNames (a, b) < 0; });

    int cell = firstCell;

    for (const auto& path : paths)
    {
        // Loading stops after the last cell. Paths that are empty, relative or not audio files are
        // skipped without using up a cell.
        if (cell >= Kit::numCells)
            break;

        if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
            continue;

        const juce::File file (path);

        if (! isAudioFile (file))
            continue;

        // With a negative firstCell, each accepted file still advances the counter, so files are
        // passed over unloaded until it reaches cell 0.
        if (isCellIndex (cell))
            loadSample (cell, file);

        ++cell;
    }
}
