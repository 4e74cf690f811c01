#include "processor/MorvelintaqueProcessor.h"

#include "editor/text/Translation.h"
#include "engine/IrReverb.h"
#include "engine/MasterParams.h"
#include "kit/SampleFiles.h"

void MorvelintaqueProcessor::loadIr (const juce::String& path, std::function<void()> onLoaded)
{
    int queuedFor = 0;
    {
        const juce::ScopedLock lock (kitLock);
        queuedFor = generation;
    }

    runJob ([this, path, queuedFor, onLoaded = std::move (onLoaded)]
    {
        const juce::File file (path);
        auto sample = loadForJob (file);
        if (sample == nullptr)
            return;

        // Taken before the kit lock: the identity may need to read the file.
        const auto identity = identityOfLoaded (file, *sample);

        {
            const juce::ScopedLock lock (kitLock);

            // A file picked for one kit must not land in the next one (and be saved with it).
            if (generation != queuedFor)
                return;

            static_cast<FileIdentity&> (kit.ir) = identity;
            kit.ir.sample = std::move (sample);
            kit.ir.missing = false;
        }

        if (onLoaded)
            onLoaded();
    }, juce::File (path).getFileName());
}

void MorvelintaqueProcessor::clearIr()
{
    std::shared_ptr<quib::SampleData> old;   // let go after the lock
    {
        const juce::ScopedLock lock (kitLock);
        old = std::move (kit.ir.sample);
        kit.ir = Layer();
    }
    broadcaster.sendChangeMessage();
}

std::shared_ptr<quib::SampleData> MorvelintaqueProcessor::getIrSample() const
{
    const juce::ScopedLock lock (kitLock);
    return kit.ir.sample;
}

Layer MorvelintaqueProcessor::getIrLayer() const
{
    const juce::ScopedLock lock (kitLock);
    return kit.ir;
}

void MorvelintaqueProcessor::updateImpulse()
{
    if (impulseMemo.rebuildBusy.load())
        return;

    std::shared_ptr<quib::SampleData> sample;
    {
        const juce::ScopedLock lock (kitLock);
        sample = kit.ir.sample;
    }

    float len = -1.0f, size = -1.0f;
    bool reverse = false;

    if (sample != nullptr)
    {
        len = rawParams[MasterParam::irLen]->load();
        size = rawParams[MasterParam::irSize]->load();
        reverse = rawParams[MasterParam::irReverse]->load() >= 0.5f;
    }

    auto& memo = impulseMemo;

    if (sample.get() == memo.sample && len == memo.irLen && size == memo.irSize && reverse == memo.irReverse)
        return;

    memo.sample = sample.get();
    memo.irLen = len;
    memo.irSize = size;
    memo.irReverse = reverse;
    memo.rebuildBusy = true;

    // Not counted as a pending job: the editor shows no busy state for a rebuild.
    samplesPool.addJob ([this, sample = std::move (sample), len, size, reverse]
    {
        auto& slot = engine.getIrReverb();

        // Closing must not wait for a long response to be rebuilt: the rebuild asks between
        // its pieces (preparation, each piece of the resampling, the convolver) and a stopped
        // one changes nothing. Only closing stops it, so the memo needs no undoing.
        const auto stopping = [this] { return jobShouldStop(); };
        bool built = false;

        // A long response at a high rate may not fit in memory. The slot keeps what it played,
        // the memo keeps these values so the timer does not try them again every tick, and the
        // busy mark must come off, or no later response or length would ever be built.
        try
        {
            if (sample != nullptr)
            {
                const auto prepared = prepareImpulseResponse (sample->audio, sample->sampleRate, len, size, reverse);
                if (! stopping())
                    built = slot.setImpulse (prepared, sample->sampleRate, stopping);
            }
            else
            {
                built = slot.setImpulse ({}, 0.0);
            }
        }
        catch (...) {}

        impulseMemo.rebuildBusy = false;

        if (! built && ! stopping())
            postMessage (tr ("IR lässt sich nicht verwenden: ")
                         + (sample != nullptr ? juce::File (sample->path).getFileName() : juce::String()));
    });
}
