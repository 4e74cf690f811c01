#pragma once

#include "processor/model/KitModel.h"
#include "kit/SampleData.h"

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace quib
{
// One playable sample layer; `sample` is never null in a built snapshot.
struct EngineLayer
{
    std::shared_ptr<SampleData> sample;
    int velLow = 0;
    int velHigh = 127;
};

struct EngineCell
{
    EngineCell() { defaultCellParams (params); }

    float params[numCellParams];
    std::vector<EngineLayer> layers;
    std::array<ModSlot, 8> mods {};
    bool modActive = false;
    bool synthModActive = false;
    bool isSynth = false;
    SynthParams synth;
    bool muted = false;
    bool loop = false;
    int keyLow = -1;
};

// The immutable snapshot of the kit that the audio thread plays. Built off the audio thread,
// never changed once published, shared by reference count.
struct EngineKit
{
    std::array<EngineCell, 128> cells;
    std::array<ModSlot, 8> masterMods {};
    bool masterModActive = false;
    std::array<std::vector<int>, 128> noteMap;   // note -> cells whose key range holds it, ascending
};

// A slot counts when it has a source, a target, a non-zero amount and is not off. A NaN or
// infinite amount counts as 0: it would turn its target into NaN.
inline bool isModSlotActive (const ModSlot& s) noexcept
{
    return s.source > 0 && s.target >= 0 && std::isfinite (s.amount) && s.amount != 0.0f && ! s.off;
}

// Builds a snapshot of `kit`; the caller holds the kit lock.
std::shared_ptr<EngineKit> buildEngineKit (const Kit& kit);
}
