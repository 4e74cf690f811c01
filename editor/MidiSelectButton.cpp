/*
 * Draws the MIDI cell-selection toggle as a rounded frame holding a front view of a MIDI socket.
 * Frame and icon take the highlight colour when the toggle is on, the text colour on hover, and
 * outline or dim colours otherwise; a pressed button gets a thicker outline.
 */
#include "editor/MidiSelectButton.h"

#include "editor/OstrelLookAndFeel.h"

MidiSelectButton::MidiSelectButton()
    : juce::Button ("MIDI")
{
    setButtonText ("MIDI");
    // Each click flips the toggle state before onClick runs, so the owner reads the new state
    // there.
    setClickingTogglesState (true);
}

void MidiSelectButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const bool on = getToggleState();
    // Inset by 1 px so the stroke stays inside the bounds; the sizes never go below zero.
    const juce::Rectangle<float> frame (1.0f, 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f));

    g.setColour (on ? juce::Colour (Palette::highlight).withAlpha ((juce::uint8) 0x29)
                    : juce::Colour (Palette::background).withAlpha ((juce::uint8) 0x80));
    g.fillRoundedRectangle (frame, 5.0f);

    const auto outline = on ? Palette::highlight : highlighted ? Palette::text : Palette::outline;
    g.setColour (juce::Colour (outline));
    g.drawRoundedRectangle (frame, 5.0f, down ? 1.6f : 1.0f);

    // The socket seen from the front: ring, notch at the bottom, five pins on the upper half.
    const auto icon = on ? Palette::highlight : highlighted ? Palette::text : Palette::dimText;
    g.setColour (juce::Colour (icon));
    // The socket radius comes from the smaller inner side: a 28 × 28 button gives 0.34 × 26 ≈ 8.8.
    const float r = 0.34f * juce::jmin (w - 2.0f, h - 2.0f);
    const float cx = 1.0f + (w - 2.0f) / 2.0f, cy = 1.0f + (h - 2.0f) / 2.0f;
    g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 1.3f);
    // The notch sits on the bottom of the ring, 3 px wide.
    g.fillRect (cx - 1.5f, cy + r - 2.0f, 3.0f, 2.5f);

    const float pinRadius = 0.58f * r, pin = 2.7f;
    for (int i = 0; i < 5; ++i)
    {
        // Angles of 0, 45, 90, 135 and 180 degrees; subtracting the sine puts the pins above the
        // centre, which is moved 1 px down.
        const float angle = (float) i * juce::MathConstants<float>::pi / 4.0f;
        const float px = cx + pinRadius * std::cos (angle);
        const float py = cy + 1.0f - pinRadius * std::sin (angle);
        g.fillEllipse (px - pin / 2.0f, py - pin / 2.0f, pin, pin);
    }
}
