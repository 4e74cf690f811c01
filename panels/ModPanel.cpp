#include "panels/ModPanel.h"

ModPanel::ModPanel (MorvelintaqueProcessor& p) : PlaceholderPanel ("ModPanel"), processor (p)
{
    juce::ignoreUnused (processor);
}
