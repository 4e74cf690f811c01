#pragma once

#include "processor/MorvelintaqueProcessor.h"
#include <functional>

// Test-only access to the processor's model and hand-off slots.
struct ProcessorTestAccess
{
    // Edits the kit under the kit lock, then publishes, as an edit operation would.
    static void editKit (MorvelintaqueProcessor& p, const std::function<void (Kit&)>& edit)
    {
        {
            const juce::ScopedLock lock (p.kitLock);
            edit (p.kit);
        }
        p.publishEngineKit();
    }

    // Only while no processBlock runs.
    static std::shared_ptr<const quib::EngineKit> currentSnapshot (MorvelintaqueProcessor& p) { return p.kitCurrent; }

    static void setLearnWanted (MorvelintaqueProcessor& p, bool controllers, bool notes)
    {
        p.controllersWanted = controllers;
        p.notesWanted = notes;
    }

    static void requestStopCell (MorvelintaqueProcessor& p, int cell) { p.stopCellRequest = cell; }
};
