/*
 * Puts every one of the 128 per-cell records back to its defaults.
 */
#include "engine/CellChannelState.h"

void resetCellStates (CellChannelStates& states) noexcept
{
    states.fill (CellChannelState {});
}
