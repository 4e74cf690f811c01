#include "panels/MasterModPanel.h"

MasterModPanel::MasterModPanel (MorvelintaqueProcessor& p) : PlaceholderPanel ("MasterModPanel"), processor (p)
{
    juce::ignoreUnused (processor);
}
