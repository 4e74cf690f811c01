#include "panels/SlicerPanel.h"

SlicerPanel::SlicerPanel (MorvelintaqueProcessor& p) : PlaceholderPanel ("SlicerPanel"), processor (p)
{
    juce::ignoreUnused (processor);
}

void SlicerPanel::setLarge (bool shouldBeLarge)
{
    if (large == shouldBeLarge)
        return;
    large = shouldBeLarge;
    if (onSizeChanged)
        onSizeChanged (large);
}
