#include "engine/EngineKit.h"

namespace quib
{
std::shared_ptr<const EngineKit> buildEngineKit (const Kit& kit)
{
    auto snapshot = std::make_shared<EngineKit>();
    snapshot->masterMods = kit.masterMods;
    return snapshot;
}
}
