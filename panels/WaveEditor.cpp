#include "panels/WaveEditor.h"

WaveEditor::WaveEditor (MorvelintaqueProcessor& p) : PlaceholderPanel ("WaveEditor"), processor (p)
{
    juce::ignoreUnused (processor);
}
