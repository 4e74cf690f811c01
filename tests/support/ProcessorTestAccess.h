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

    static std::pair<bool, bool> learnWanted (MorvelintaqueProcessor& p)
    {
        return { p.controllersWanted.load(), p.notesWanted.load() };
    }

    // Sets an in-cell preview's fields as the preview job would, without publishing.
    static void setPreview (MorvelintaqueProcessor& p, int cell, std::shared_ptr<quib::SampleData> sample,
                            std::optional<Cell> preset)
    {
        const juce::ScopedLock lock (p.kitLock);
        p.previewCell = cell;
        p.previewSample = std::move (sample);
        p.previewPreset = std::move (preset);
    }

    static bool hasPreview (MorvelintaqueProcessor& p)
    {
        const juce::ScopedLock lock (p.kitLock);
        return p.previewCell >= 0 || p.previewSample != nullptr || p.previewPreset.has_value();
    }

    static void requestStopCell (MorvelintaqueProcessor& p, int cell) { p.stopCellRequest = cell; }

    // Number of snapshots built so far: unchanged across an operation that publishes nothing.
    static juce::int64 snapshotsBuilt (MorvelintaqueProcessor& p)
    {
        const juce::ScopedLock lock (p.kitLock);
        return p.lastBuild;
    }
};
