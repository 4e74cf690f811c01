/*
 * Paints a translucent rounded frame with a thin outline and the component's name, dimmed, in its
 * top-left corner.
 */
#include "panels/PlaceholderPanel.h"
#include "editor/OstrelLookAndFeel.h"

PlaceholderPanel::PlaceholderPanel (const juce::String& name)
{
    setName (name);
}

void PlaceholderPanel::paint (juce::Graphics& g)
{
    // Inset by half a pixel so the 1-pixel outline, centred on the edge, stays inside the bounds.
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (Palette::colour (Palette::panel).withAlpha (0.6f));
    g.fillRoundedRectangle (area, 8.0f);
    g.setColour (Palette::colour (Palette::knobTrack));
    g.drawRoundedRectangle (area, 8.0f, 1.0f);
    g.setColour (Palette::colour (Palette::dimText).withAlpha (0.5f));
    g.setFont (uiFont (12.0f));
    g.drawText (getName(), getLocalBounds().reduced (10, 6), juce::Justification::topLeft, true);
}
