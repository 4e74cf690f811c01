#include "panels/SampleBrowser.h"
#include "editor/OstrelLookAndFeel.h"

SampleBrowser::SampleBrowser (MorvelintaqueProcessor& p) : PlaceholderPanel ("SampleBrowser"), processor (p)
{
    juce::ignoreUnused (processor);
    setOpaque (true);
}

void SampleBrowser::paint (juce::Graphics& g)
{
    // The sidebar lies over the interface when overlaid, so it hides what is under it.
    g.fillAll (Palette::colour (Palette::background));
    PlaceholderPanel::paint (g);
}
