#include "processor/MorvelintaqueProcessor.h"

#include "editor/text/Translation.h"
#include "kit/KitFiles.h"
#include "kit/KitXml.h"

#include <cmath>

namespace
{
bool sameIdentity (const FileIdentity& a, const FileIdentity& b)
{
    return a.path == b.path && a.md5 == b.md5 && a.size == b.size;
}

// The saved identity of `saved`, with its relative path from the kit folder.
void takeSavedIdentity (Layer& live, const Layer& saved, const juce::File& kitFolder)
{
    static_cast<FileIdentity&> (live) = saved;
    if (const auto relative = relativePathFrom (saved.path, kitFolder); relative.isNotEmpty())
        live.relative = relative;
}

// Gives each live layer of a cell the identity its saved copy was written with. A layer counts
// as the one that was saved only while it still plays the same sample (or, unloaded, still
// names the same file): a job may have added, removed or replaced layers during the save.
void writeBackLayers (Cell& live, const Cell& saved, const std::vector<Layer>& before, const juce::File& kitFolder)
{
    std::vector<bool> used (saved.layers.size(), false);
    for (size_t i = 0; i < live.layers.size(); ++i)
    {
        auto& layer = live.layers[i];
        int match = -1;
        if (layer.sample != nullptr)
        {
            // Same position first, then any other layer of the cell with this sample.
            if (i < saved.layers.size() && ! used[i] && saved.layers[i].sample == layer.sample)
                match = (int) i;
            for (size_t j = 0; match < 0 && j < saved.layers.size(); ++j)
                if (! used[j] && saved.layers[j].sample == layer.sample)
                    match = (int) j;
        }
        else if (i < saved.layers.size() && ! used[i] && saved.layers[i].sample == nullptr
                 && sameIdentity (layer, before[i]))
        {
            match = (int) i;
        }

        if (match >= 0)
        {
            used[(size_t) match] = true;
            takeSavedIdentity (layer, saved.layers[(size_t) match], kitFolder);
        }
    }
}
}

//==============================================================================
void MorvelintaqueProcessor::newKit()
{
    Kit fresh;
    DroppedPreview dropped;
    {
        const juce::ScopedLock lock (kitLock);
        fresh.masterMods = kit.masterMods;
        fresh.ir = std::move (kit.ir);
        std::swap (kit, fresh);   // the old kit goes after the lock
        kitFile = {};
        ++generation;
        dropped = endLearnAndCellPreview();
    }
    publishEngineKit();
    broadcaster.sendChangeMessage();
}

void MorvelintaqueProcessor::loadKit (const juce::File& file)
{
    const auto root = readXmlFile (file);
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("QuibKit"))
    {
        postMessage (tr ("Keine Morvelintaque-Kit-Datei: ") + file.getFileName());
        return;
    }

    auto loaded = readKitXml (*root);
    const auto masterValues = std::exchange (loaded.masterParams, {});
    const bool hasMaster = root->getChildByName ("Master") != nullptr;

    int loadedGeneration = 0;
    DroppedPreview dropped;
    {
        const juce::ScopedLock lock (kitLock);
        if (masterValues.empty() && ! hasMaster)
            loaded.masterMods = kit.masterMods;
        if (! loaded.hasIrElement)
            loaded.ir = std::move (kit.ir);
        std::swap (kit, loaded);   // the old kit goes after the lock
        kit.name = file.getFileNameWithoutExtension();
        kitFile = file.getFullPathName();
        loadedGeneration = ++generation;
        dropped = endLearnAndCellPreview();
    }

    applyMasterParamValues (masterValues);
    publishEngineKit();
    broadcaster.sendChangeMessage();
    queueResolve (loadedGeneration);
}

bool MorvelintaqueProcessor::saveKit (const juce::File& file, bool withSamples, juce::String& error)
{
    const auto target = file.withFileExtension ("quib");
    const auto kitFolder = target.getParentDirectory();

    Kit saved;
    {
        const juce::ScopedLock lock (kitLock);
        saved = kit;
    }
    // What each layer named before the write, to recognise unloaded layers afterwards.
    std::array<std::vector<Layer>, Kit::numCells> before;
    for (size_t c = 0; c < before.size(); ++c)
        before[c] = saved.cells[c].layers;

    saved.name = target.getFileNameWithoutExtension();
    saved.masterParams = collectMasterParamValues();

    if (! writeKitFile (saved, target, withSamples, error))
        return false;

    {
        const juce::ScopedLock lock (kitLock);
        for (size_t c = 0; c < kit.cells.size(); ++c)
            writeBackLayers (kit.cells[c], saved.cells[c], before[c], kitFolder);

        if (kit.ir.sample != nullptr && kit.ir.sample == saved.ir.sample)
            takeSavedIdentity (kit.ir, saved.ir, kitFolder);

        kit.name = saved.name;
        kitFile = target.getFullPathName();
    }
    broadcaster.sendChangeMessage();
    return true;
}

//==============================================================================
void MorvelintaqueProcessor::setMasterModSlot (int index, const ModSlot& slot)
{
    if (index < 0 || index >= (int) std::tuple_size<decltype (Kit::masterMods)>::value)
        return;

    // The kit writer looks master targets up without a range test.
    auto checked = slot;
    if (checked.target < 0 || checked.target >= numMasterParams)
        checked.target = -1;

    {
        const juce::ScopedLock lock (kitLock);
        auto& current = kit.masterMods[(size_t) index];
        if (current == checked)
            return;
        current = checked;
    }
    publishEngineKit();
    broadcaster.sendChangeMessage();
}

std::array<ModSlot, 8> MorvelintaqueProcessor::getMasterModSlots() const
{
    const juce::ScopedLock lock (kitLock);
    return kit.masterMods;
}

void MorvelintaqueProcessor::applyMasterParamValues (const std::vector<ParamValue>& values)
{
    for (const auto& v : values)
    {
        auto* param = parameters.getParameter (v.id);
        // A value that is not a number would reach the engine as one.
        if (param == nullptr || ! std::isfinite (v.value))
            continue;
        const auto& range = param->getNormalisableRange();
        param->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (v.value)));
    }
}

std::vector<ParamValue> MorvelintaqueProcessor::collectMasterParamValues() const
{
    std::vector<ParamValue> values;
    values.reserve ((size_t) numMasterParams);
    for (int i = 0; i < numMasterParams; ++i)
        values.push_back ({ masterParamId (i), rawParams[i]->load() });
    return values;
}

MorvelintaqueProcessor::DroppedPreview MorvelintaqueProcessor::endLearnAndCellPreview()
{
    learnMode = 0;
    previewCell = -1;
    DroppedPreview dropped { std::exchange (previewSample, {}), std::exchange (previewPreset, std::nullopt) };
    updateMidiFlags();
    return dropped;
}
