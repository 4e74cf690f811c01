/*
 * Keeps the kit's MIDI controller mappings and the learn state, and turns incoming learn events
 * into key ranges, mappings and parameter values. learnMode 1 learns a controller for cell
 * parameters, 2 learns one for a host parameter, 3 learns keys, and 0 means idle. Mapping edits go
 * through editMappingState, which changes state under kitLock, re-derives controllersWanted and
 * notesWanted, then broadcasts. drainLearnFifo applies queued events under the same lock and sets
 * host parameters only after releasing it.
 */
#include "processor/MorvelintaqueProcessor.h"

#include <algorithm>

namespace
{
bool isCellIndex (int cell) { return cell >= 0 && cell < Kit::numCells; }
bool isCellParam (int param) { return param >= 0 && param < quib::numCellParams; }

// Host mappings are the ones whose cell is below 0; only those for hostId are removed.
void eraseHostMappings (std::vector<MidiMapping>& mappings, const juce::String& hostId)
{
    mappings.erase (std::remove_if (mappings.begin(), mappings.end(),
                                    [&] (const MidiMapping& m) { return m.cell < 0 && m.hostId == hostId; }),
                    mappings.end());
}

void eraseCellMappings (std::vector<MidiMapping>& mappings, int cell, int param)
{
    mappings.erase (std::remove_if (mappings.begin(), mappings.end(),
                                    [&] (const MidiMapping& m) { return m.cell == cell && m.param == param; }),
                    mappings.end());
}

MidiMapping hostMapping (int controller, const juce::String& hostId)
{
    MidiMapping m;
    m.cc = controller;
    // Channel 0 makes the mapping answer on every channel, as the channel test in drainLearnFifo
    // shows.
    m.channel = 0;
    m.cell = -1;
    m.param = -1;
    m.hostId = hostId;
    return m;
}

MidiMapping cellMapping (int controller, int cell, int param)
{
    MidiMapping m;
    m.cc = controller;
    m.channel = 0;
    m.cell = cell;
    m.param = param;
    return m;
}

// The plain value a controller position gives: skewed like the parameter's control, never
// snapped to whole steps.
float controllerValue (int param, float proportion)
{
    const auto& spec = cellSpec (param);
    const auto x = (float) spec.range().convertFrom0to1 (juce::jlimit (0.0, 1.0, (double) proportion));
    return juce::jlimit (spec.min, spec.max, x);
}
}

//==============================================================================
void MorvelintaqueProcessor::updateMidiFlags()
{
    // Reads the kit and the learn state without locking, so every caller must already hold
    // kitLock.
    controllersWanted = ! kit.midiMappings.empty() || learnMode == 1 || learnMode == 2;
    notesWanted = learnMode == 3 || uiState.midiSelect;
}

int MorvelintaqueProcessor::hostParamController (const juce::String& hostId) const
{
    const juce::ScopedLock lock (kitLock);
    // The first matching mapping wins; -1 means unmapped.
    for (const auto& m : kit.midiMappings)
        if (m.cell < 0 && m.hostId == hostId)
            return m.cc;
    return -1;
}

int MorvelintaqueProcessor::cellParamController (int cell, int param) const
{
    const juce::ScopedLock lock (kitLock);
    for (const auto& m : kit.midiMappings)
        if (m.cell == cell && m.param == param)
            return m.cc;
    return -1;
}

void MorvelintaqueProcessor::removeHostParamMappings (const juce::String& hostId)
{
    editMappingState ([&]
    {
        eraseHostMappings (kit.midiMappings, hostId);
    });
}

void MorvelintaqueProcessor::removeCellParamMappings (int cell, int param)
{
    editMappingState ([&]
    {
        eraseCellMappings (kit.midiMappings, cell, param);
    });
}

void MorvelintaqueProcessor::mapHostParam (const juce::String& hostId, int controller)
{
    editMappingState ([&]
    {
        eraseHostMappings (kit.midiMappings, hostId);
        kit.midiMappings.push_back (hostMapping (controller, hostId));
    });
}

void MorvelintaqueProcessor::mapCellParam (const std::vector<int>& cells, int param, int controller)
{
    editMappingState ([&]
    {
        // Erasing before each push keeps one mapping per cell and parameter, even when a cell
        // repeats in the list. Cells are not range-checked here; drainLearnFifo skips invalid ones
        // when it applies values.
        for (const int cell : cells)
        {
            eraseCellMappings (kit.midiMappings, cell, param);
            kit.midiMappings.push_back (cellMapping (controller, cell, param));
        }
    });
}

void MorvelintaqueProcessor::learnKeys (const std::vector<int>& cells, bool chromatic)
{
    editMappingState ([&]
    {
        // Starting any learn replaces whichever learn was pending.
        learnMode = 3;
        learnCells = cells;
        learnChromatic = chromatic;
    });
}

void MorvelintaqueProcessor::learnHostParam (const juce::String& hostId)
{
    editMappingState ([&]
    {
        learnMode = 2;
        learnHostId = hostId;
    });
}

void MorvelintaqueProcessor::learnCellParam (const std::vector<int>& cells, int param)
{
    editMappingState ([&]
    {
        learnMode = 1;
        learnCells = cells;
        learnParam = param;
    });
}

bool MorvelintaqueProcessor::isLearningKeys() const
{
    const juce::ScopedLock lock (kitLock);
    return learnMode == 3;
}

bool MorvelintaqueProcessor::isLearningHostParam (const juce::String& hostId) const
{
    const juce::ScopedLock lock (kitLock);
    return learnMode == 2 && learnHostId == hostId;
}

bool MorvelintaqueProcessor::isLearningCellParam (int cell, int param) const
{
    const juce::ScopedLock lock (kitLock);
    return learnMode == 1 && param == learnParam
        && std::find (learnCells.begin(), learnCells.end(), cell) != learnCells.end();
}

bool MorvelintaqueProcessor::isLearning() const
{
    const juce::ScopedLock lock (kitLock);
    return learnMode != 0;
}

void MorvelintaqueProcessor::cancelLearn()
{
    editMappingState ([&]
    {
        learnMode = 0;
        // The current snapshot keeps playing the preview until the next publish.
        previewCell = -1;
        previewSample = nullptr;
        previewPreset.reset();
    });
}

//==============================================================================
void MorvelintaqueProcessor::drainLearnFifo()
{
    // At most 1024 events are handled per call.
    MidiLearnEvent events[1024];
    const int numEvents = readLearnEvents (events, (int) std::size (events));
    if (numEvents == 0)
        return;

    bool publish = false, announce = false;
    std::vector<std::pair<juce::String, float>> hostUpdates;
    {
        const juce::ScopedLock lock (kitLock);

        for (int i = 0; i < numEvents; ++i)
        {
            const auto& e = events[i];

            if (e.isNote != 0)
            {
                if (learnMode == 3)
                {
                    // Each listed cell receives key. In chromatic mode key rises by one per list
                    // entry, invalid entries included, and keys past 127 unassign. For example,
                    // note 126 with cells {0, 1, 2} gives 126, 127 and -1.
                    int key = e.number;
                    for (const int cell : learnCells)
                    {
                        if (isCellIndex (cell))
                        {
                            auto& c = kit.cells[(size_t) cell];
                            c.keyLow = c.keyHigh = key <= 127 ? key : -1;
                        }
                        if (learnChromatic)
                            ++key;
                    }
                    // One note ends key learning; later notes in the same batch go to the
                    // selection branch instead.
                    learnMode = 0;
                    publish = announce = true;
                }
                else if (uiState.midiSelect)
                {
                    // A cell matches when its keyLow is set and the note lies within
                    // keyLow..max(keyLow, keyHigh). The first match that has layers or source 1
                    // wins, otherwise the first match at all. For example, if cells 2 and 5 cover
                    // note 36 and only 5 has layers, 5 is selected.
                    int firstCandidate = -1, firstWithSound = -1;
                    for (int cell = 0; cell < Kit::numCells && firstWithSound < 0; ++cell)
                    {
                        const auto& c = kit.cells[(size_t) cell];
                        if (c.keyLow < 0 || e.number < c.keyLow || e.number > std::max (c.keyLow, c.keyHigh))
                            continue;
                        if (firstCandidate < 0)
                            firstCandidate = cell;
                        if (! c.layers.empty() || c.source == 1)
                            firstWithSound = cell;
                    }
                    const int winner = firstWithSound >= 0 ? firstWithSound : firstCandidate;
                    if (winner >= 0)
                        midiSelectedCell.exchange (winner);
                }
                continue;
            }

            // The first controller event completes a pending cell or host learn with its own
            // controller number.
            if (learnMode == 1)
            {
                for (const int cell : learnCells)
                {
                    eraseCellMappings (kit.midiMappings, cell, learnParam);
                    kit.midiMappings.push_back (cellMapping (e.number, cell, learnParam));
                }
                learnMode = 0;
                announce = true;
            }
            else if (learnMode == 2)
            {
                eraseHostMappings (kit.midiMappings, learnHostId);
                kit.midiMappings.push_back (hostMapping (e.number, learnHostId));
                learnMode = 0;
                announce = true;
            }

            // Also the controller that just completed a learn: it applies at once.
            const float v = (float) e.value / 127.0f;
            // The value is mapped from 0..127 to 0..1. For example, 64 gives about 0.504, which a
            // linear 0..10 parameter stores as about 5.04, unsnapped.
            for (const auto& m : kit.midiMappings)
            {
                if (m.cc != e.number || (m.channel != 0 && m.channel != e.channel))
                    continue;

                if (m.cell < 0)
                {
                    // Host values are only collected here; they are set after the lock is
                    // released.
                    hostUpdates.emplace_back (m.hostId, v);
                }
                else if (isCellIndex (m.cell) && isCellParam (m.param))
                {
                    kit.cells[(size_t) m.cell].params[m.param] = controllerValue (m.param, v);
                    publish = announce = true;
                }
            }
        }

        // A learn may have ended above, so the flags are re-derived before unlocking.
        updateMidiFlags();
    }

    // Outside the kit lock: the host's parameter callbacks may call back into us.
    for (const auto& [hostId, value] : hostUpdates)
        if (auto* param = parameters.getParameter (hostId))
            param->setValueNotifyingHost (value);

    if (publish)
        publishEngineKit();
    if (announce)
        broadcaster.sendChangeMessage();
}

void MorvelintaqueProcessor::editMappingState (const std::function<void()>& edit)
{
    {
        const juce::ScopedLock lock (kitLock);
        // The edit and the flag update share one lock, so the flags never disagree with the
        // mappings and learn state.
        edit();
        updateMidiFlags();
    }
    broadcaster.sendChangeMessage();
}
