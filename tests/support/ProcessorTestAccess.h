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

    // Preview: hand-off slots (only while no processBlock runs), the held note and its deadline.
    static std::shared_ptr<MorvelintaqueProcessor::Audition> pendingAudition (MorvelintaqueProcessor& p) { return p.auditionPending; }
    static std::shared_ptr<MorvelintaqueProcessor::Audition> currentAudition (MorvelintaqueProcessor& p) { return p.auditionCurrent; }
    static int heldPreviewNote (MorvelintaqueProcessor& p) { return p.heldPreviewNote.load(); }
    static juce::uint32 previewNoteOffAt (MorvelintaqueProcessor& p) { return p.previewNoteOffAt.load(); }
    static int stopCellRequest (MorvelintaqueProcessor& p) { return p.stopCellRequest.load(); }

    static int previewCell (MorvelintaqueProcessor& p)
    {
        const juce::ScopedLock lock (p.kitLock);
        return p.previewCell;
    }

    static std::optional<Cell> previewPreset (MorvelintaqueProcessor& p)
    {
        const juce::ScopedLock lock (p.kitLock);
        return p.previewPreset;
    }

    // Queues `job` on the samples pool, so later jobs wait behind it.
    static void runOnSamplesPool (MorvelintaqueProcessor& p, std::function<void()> job) { p.samplesPool.addJob (std::move (job)); }

    // Background jobs, generations and the missing-sample search.
    static void runJob (MorvelintaqueProcessor& p, std::function<void()> job, const juce::String& subject = "test.wav")
    {
        p.runJob (std::move (job), subject);
    }
    static void runSearch (MorvelintaqueProcessor& p, std::function<void()> job, const juce::String& subject = "Test Kit")
    {
        p.runSearch (std::move (job), subject);
    }

    // Queues the resolve job for the current kit generation, as a kit load does.
    static void queueResolve (MorvelintaqueProcessor& p)
    {
        int current = 0;
        {
            const juce::ScopedLock lock (p.kitLock);
            current = p.generation;
        }
        p.queueResolve (current);
    }

    // Replaces the kit as a whole, raising the generation as a kit load does; publishes.
    static void replaceKit (MorvelintaqueProcessor& p, Kit newKit, const juce::String& kitFile = {})
    {
        {
            const juce::ScopedLock lock (p.kitLock);
            p.kit = std::move (newKit);
            p.kitFile = kitFile;
            ++p.generation;
        }
        p.publishEngineKit();
    }

    static void setShuttingDown (MorvelintaqueProcessor& p) { p.shuttingDown = true; }

    // The lock that publishers and processBlock share for the snapshot slots.
    static juce::SpinLock& handoffLock (MorvelintaqueProcessor& p) { return p.handoffLock; }

    static std::pair<bool, bool> previewOptions (MorvelintaqueProcessor& p)
    {
        const juce::ScopedLock lock (p.kitLock);
        return { p.previewInContext, p.previewLoop };
    }

    static void setPreviewOptions (MorvelintaqueProcessor& p, bool inContext, bool loop)
    {
        const juce::ScopedLock lock (p.kitLock);
        p.previewInContext = inContext;
        p.previewLoop = loop;
    }

    static SampleCache& sampleCache (MorvelintaqueProcessor& p) { return p.sampleCache; }
    // Impulse-response slot and the samples pool.
    static void addSamplesJob (MorvelintaqueProcessor& p, std::function<void()> job) { p.samplesPool.addJob (std::move (job)); }
    static void waitForSamplesPool (MorvelintaqueProcessor& p) { p.samplesPool.waitUntilIdle(); }
    static bool samplesPoolRunsAJob (MorvelintaqueProcessor& p) { return p.samplesPool.isRunningJob(); }
    static bool rebuildBusy (MorvelintaqueProcessor& p) { return p.impulseMemo.rebuildBusy.load(); }

    // Raises the kit generation as replacing the whole kit does.
    static void raiseGeneration (MorvelintaqueProcessor& p)
    {
        const juce::ScopedLock lock (p.kitLock);
        ++p.generation;
    }

    // Kit files, state and presets.
    static juce::String kitFile (MorvelintaqueProcessor& p)
    {
        const juce::ScopedLock lock (p.kitLock);
        return p.kitFile;
    }

    static int generation (MorvelintaqueProcessor& p)
    {
        const juce::ScopedLock lock (p.kitLock);
        return p.generation;
    }

    // Waits until every counted job has finished; false after timeoutMs.
    static bool waitForJobs (MorvelintaqueProcessor& p, int timeoutMs = 20000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (p.getPendingJobs() > 0)
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::Thread::sleep (1);
        }
        return true;
    }

    // The on-screen keyboard's notes the last processBlock rendered (the host's stay in its buffer).
    static const juce::MidiBuffer& lastBlockMidi (MorvelintaqueProcessor& p) { return p.keyboardMidi; }
    // Number of snapshots built so far: unchanged across an operation that publishes nothing.
    static juce::int64 snapshotsBuilt (MorvelintaqueProcessor& p)
    {
        const juce::ScopedLock lock (p.kitLock);
        return p.lastBuild;
    }
};
