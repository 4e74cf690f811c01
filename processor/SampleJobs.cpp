#include "processor/MorvelintaqueProcessor.h"

#include "kit/SampleFiles.h"

namespace
{
bool namesFile (const FileIdentity& id)
{
    return id.path.isNotEmpty() || id.relative.isNotEmpty() || id.md5.isNotEmpty();
}

// A layer that names a file it never found: the target of sharing.
bool isMissingReference (const Layer& layer)
{
    return layer.sample == nullptr && namesFile (layer);
}

void takeLoaded (Layer& layer, const FileIdentity& loaded, const std::shared_ptr<quib::SampleData>& sample)
{
    static_cast<FileIdentity&> (layer) = loaded;
    layer.sample = sample;
    layer.missing = false;
}
}

void MorvelintaqueProcessor::loadSample (int cell, const juce::File& file)
{
    int generationWhenQueued = 0;
    {
        const juce::ScopedLock lock (kitLock);
        generationWhenQueued = generation;
    }

    runJob ([this, cell, file, generationWhenQueued]
    {
        // A failure is posted whatever the generation: the user asked for this file.
        auto sample = loadForJob (file);
        if (sample == nullptr)
            return;

        const auto loaded = identityOfLoaded (file, *sample);
        {
            const juce::ScopedLock lock (kitLock);

            if (generation != generationWhenQueued || cell < 0 || cell >= Kit::numCells)
                return;

            if (previewCell == cell)
            {
                previewCell = -1;
                previewSample.reset();
                previewPreset.reset();
            }

            auto& c = kit.cells[(size_t) cell];

            if (! c.layers.empty() && isMissingReference (c.layers.front()))
            {
                shareLoadedSample (c.layers.front(), loaded, sample);
                takeLoaded (c.layers.front(), loaded, sample);
            }
            else
            {
                Layer first = c.layers.empty() ? Layer() : c.layers.front();
                takeLoaded (first, loaded, sample);   // the relative path goes with the old file

                if (c.layers.empty())
                    c.layers.push_back (std::move (first));
                else
                    c.layers.front() = std::move (first);

                c.source = 0;

                if (c.name == "Synth")
                    c.name.clear();

                c.params[quib::P::start] = cellSpec (quib::P::start).def;
                c.params[quib::P::end] = cellSpec (quib::P::end).def;
            }
        }

        publishEngineKit();
    }, file.getFileName());
}

void MorvelintaqueProcessor::assignSample (int cell, int layer, const juce::File& file)
{
    // Tied to the kit of the moment like loadSample: a file picked for one kit must not land
    // in the next one (and be saved with it).
    int generationWhenQueued = 0;
    {
        const juce::ScopedLock lock (kitLock);
        generationWhenQueued = generation;
    }

    runJob ([this, cell, layer, file, generationWhenQueued]
    {
        auto sample = loadForJob (file);
        if (sample == nullptr)
            return;

        const auto loaded = identityOfLoaded (file, *sample);
        {
            const juce::ScopedLock lock (kitLock);

            if (generation != generationWhenQueued || cell < 0 || cell >= Kit::numCells)
                return;

            auto& layers = kit.cells[(size_t) cell].layers;

            if (layer < 0 || layer >= (int) layers.size())
                return;

            auto& target = layers[(size_t) layer];

            if (isMissingReference (target))
                shareLoadedSample (target, loaded, sample);   // target is among the layers it changes
            else
                takeLoaded (target, loaded, sample);
        }

        publishEngineKit();
    }, file.getFileName());
}

int MorvelintaqueProcessor::shareLoadedSample (FileIdentity ref, const FileIdentity& loaded,
                                               std::shared_ptr<quib::SampleData> sample)
{
    int count = 0;

    for (auto& cell : kit.cells)
    {
        for (auto& layer : cell.layers)
        {
            if (! isMissingReference (layer))
                continue;

            // Two known MD5s decide alone; a name only stands in where one of them is unknown,
            // so a different file that merely shares the name keeps its own reference.
            const bool bothHashed = ref.md5.isNotEmpty() && layer.md5.isNotEmpty();
            const bool same = bothHashed ? ref.md5 == layer.md5 : layer.file.equalsIgnoreCase (ref.file);

            if (same)
            {
                takeLoaded (layer, loaded, sample);
                ++count;
            }
        }
    }

    return count;
}

std::shared_ptr<quib::SampleData> MorvelintaqueProcessor::loadForJob (const juce::File& file)
{
    juce::String error;
    auto sample = sampleCache.load (file, error, [this] { return jobShouldStop(); });

    if (sample == nullptr && ! jobShouldStop())
        postMessage (error);

    return sample;
}
