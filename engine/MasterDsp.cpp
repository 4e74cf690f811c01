/*
 * Turns a tempo division into milliseconds: an index of 0 or less keeps the free time; others give
 * quarter notes x 60000 / bpm, with bpm at least 20.
 */
#include "engine/MasterDsp.h"

#include <algorithm>

namespace
{
// Quarter notes of the tempo divisions "frei", "1/32" .. "1/1".
constexpr double syncBeats[15] = { 0.0, 0.125, 1.0 / 6.0, 0.25, 0.375, 1.0 / 3.0, 0.5, 0.75,
                                   2.0 / 3.0, 1.0, 1.5, 4.0 / 3.0, 2.0, 3.0, 4.0 };
}

double tempoSyncMs (int syncIndex, double freeTimeMs, double bpm) noexcept
{
    if (syncIndex <= 0)
        return freeTimeMs;

    return syncBeats[std::min (syncIndex, 14)] * 60000.0 / std::max (bpm, 20.0);
}
