#pragma once

#include "engine/MasterParams.h"

#include <array>

namespace morvtest
{
using MasterValues = std::array<float, MasterParam::count>;

// The master table's default column, in master index order.
inline MasterValues defaultMasterValues()
{
    return { 375, 0, 0, 0.35f, 20, 9000, 0, 0.6f, 0, 1, 0, 0, 0.12f, 1,          // delay 1
             250, 0, 1, 0.35f, 20, 9000, 0, 0.6f, 0, 1, 0, 0, 0.12f, 1,          // delay 2
             1, 0.55f, 2, 10, 0, 0.45f, 60, 12000, 1, 0, 0, 1,                    // reverb
             0, 100, 0, 1000, 0.8f, 0, 8000, 1,                                   // master EQ
             0, -0.3f, 100, 0,                                                    // limiter
             0,                                                                   // volume
             0.25f, 0, 0, 2, 0, 0,                                                // master LFOs
             1, 0, 1, 1, 0, 20, 20000, 1, 0 };                                    // impulse response
}

// Defaults with every master effect switched off: delays, reverb, EQ and limiter.
inline MasterValues allEffectsOff()
{
    auto v = defaultMasterValues();
    v[MasterParam::d1On] = 0;
    v[MasterParam::d2On] = 0;
    v[MasterParam::hallOn] = 0;
    v[MasterParam::mEqOn] = 0;
    v[MasterParam::limiter] = 0;
    v[MasterParam::irOn] = 0;
    return v;
}
}
