/*
 * Builds the audio thread's immutable snapshot from the kit. For each cell it copies the
 * parameters, the layers that have a sample, the modulation slots and synth settings, and records
 * whether any slot is active. It then adds the cell to the note map for each note in its key
 * range. A second pass turns mute and solo into one muted flag, which needs the solo state of
 * every cell.
 */
#include "engine/EngineKit.h"

namespace quib
{
std::shared_ptr<EngineKit> buildEngineKit (const Kit& kit)
{
    auto snapshot = std::make_shared<EngineKit>();
    bool anySolo = false;

    for (int c = 0; c < Kit::numCells; ++c)
    {
        const auto& k = kit.cells[(size_t) c];
        auto& e = snapshot->cells[(size_t) c];

        std::copy (std::begin (k.params), std::end (k.params), std::begin (e.params));
        e.layers.reserve (k.layers.size());
        // Layers without a sample are dropped here, so every EngineLayer in a snapshot has one.
        for (const auto& layer : k.layers)
            if (layer.sample != nullptr)
                e.layers.push_back ({ layer.sample, layer.velLow, layer.velHigh });

        e.mods = k.mods;
        e.keyLow = k.keyLow;
        e.isSynth = k.source == 1;
        e.synth = k.synth;

        // modActive is set if at least one slot passes isModSlotActive. synthModActive is set only
        // on synth cells and only for a target from 1000 to 1027.
        for (const auto& slot : e.mods)
        {
            if (! isModSlotActive (slot))
                continue;
            e.modActive = true;
            if (e.isSynth && slot.target >= 1000 && slot.target <= 1027)
                e.synthModActive = true;
        }

        // A keyLow of -1, or a range that runs backwards, adds the cell to no note. Notes above
        // 127 are cut off. Cells go in with c ascending, so each noteMap list stays sorted.
        if (k.keyLow >= 0 && k.keyLow <= k.keyHigh)
            for (int n = k.keyLow; n <= k.keyHigh && n <= 127; ++n)
                snapshot->noteMap[(size_t) n].push_back (c);

        anySolo = anySolo || k.solo;
    }

    snapshot->masterMods = kit.masterMods;
    for (const auto& slot : snapshot->masterMods)
        snapshot->masterModActive = snapshot->masterModActive || isModSlotActive (slot);

    // The solo result has to be known for all cells before any cell's mute can be set. For
    // example, if cell 3 is soloed, every cell that is not soloed is muted, even when its own mute
    // is off.
    for (int c = 0; c < Kit::numCells; ++c)
    {
        const auto& k = kit.cells[(size_t) c];
        snapshot->cells[(size_t) c].muted = k.mute || (anySolo && ! k.solo);
    }
    return snapshot;
}
}
