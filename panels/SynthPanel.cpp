#include "panels/SynthPanel.h"

SynthPanel::SynthPanel (MorvelintaqueProcessor& p) : PlaceholderPanel ("SynthPanel"), processor (p)
{
    juce::ignoreUnused (processor);
}
