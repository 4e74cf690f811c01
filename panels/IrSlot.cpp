#include "panels/IrSlot.h"

IrSlot::IrSlot (MorvelintaqueProcessor& p) : PlaceholderPanel ("IrSlot"), processor (p)
{
    juce::ignoreUnused (processor);
}
