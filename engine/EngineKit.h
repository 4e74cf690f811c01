#pragma once

#include "processor/KitModel.h"

#include <array>
#include <memory>

namespace quib
{
// The immutable snapshot of the kit that the audio thread plays.
struct EngineKit
{
    std::array<ModSlot, 8> masterMods {};
    bool anyMasterMod = false;
};

std::shared_ptr<const EngineKit> buildEngineKit (const Kit& kit);
}
