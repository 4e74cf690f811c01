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

// Gives each live layer of a cell the identity its saved copy was written with (relative path
// included, which the writer made relative to the kit's new folder). A layer counts as the one
// that was saved only while it still plays the same sample (or, unloaded, still names the same
// file): a job may have added, removed or replaced layers during the save. Returns whether an
// unloaded layer now names another file (its copy), which the running search no longer loads.
bool writeBackLayers (Cell& live, const Cell& saved, const std::vector<Layer>& before)
{
    bool unloadedMoved = false;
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
            const auto& identity = static_cast<const FileIdentity&> (saved.layers[(size_t) match]);
            unloadedMoved = unloadedMoved || (layer.sample == nullptr && layer.path != identity.path);
            static_cast<FileIdentity&> (layer) = identity;
        }
    }
    return unloadedMoved;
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

bool MorvelintaqueProcessor::saveKit (const juce::File& file, bool withSamples, juce::String& error, juce::StringArray* samplesNotCopied)
{
    const auto target = file.withFileExtension ("quib");

    Kit saved;
    juce::File relativeBase;
    {
        const juce::ScopedLock lock (kitLock);
        saved = kit;
        if (kitFile.isNotEmpty())
            relativeBase = juce::File (kitFile).getParentDirectory();
    }
    // What each layer named before the write, to recognise unloaded layers afterwards.
    std::array<std::vector<Layer>, Kit::numCells> before;
    for (size_t c = 0; c < before.size(); ++c)
        before[c] = saved.cells[c].layers;
    const FileIdentity irBefore = saved.ir;

    saved.name = target.getFileNameWithoutExtension();
    saved.masterParams = collectMasterParamValues();

    if (! writeKitFile (saved, target, withSamples, error, relativeBase, samplesNotCopied))
        return false;

    bool unloadedMoved = false;
    int currentGeneration = 0;
    {
        const juce::ScopedLock lock (kitLock);
        for (size_t c = 0; c < kit.cells.size(); ++c)
            unloadedMoved = writeBackLayers (kit.cells[c], saved.cells[c], before[c]) || unloadedMoved;

        const bool irSaved = kit.ir.sample != nullptr ? kit.ir.sample == saved.ir.sample
                                                      : saved.ir.sample == nullptr && sameIdentity (kit.ir, irBefore);
        if (irSaved)
        {
            unloadedMoved = unloadedMoved || (kit.ir.sample == nullptr && kit.ir.path != saved.ir.path);
            static_cast<FileIdentity&> (kit.ir) = saved.ir;
        }

        kit.name = saved.name;
        kitFile = target.getFullPathName();
        currentGeneration = generation;
    }
    broadcaster.sendChangeMessage();

    // Layers saved before their samples loaded now name their copies: they are loaded from there.
    if (unloadedMoved)
        queueResolve (currentGeneration);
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
