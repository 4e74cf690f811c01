#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The interface's one visual style: colours, fonts and how knobs, combo boxes, toggles and
// menus are drawn. The editor owns one OstrelLookAndFeel and installs it on itself, so every
// component inside it is drawn by it; the menus and tooltips they open are drawn by the shared
// instance that the constructor makes the process's default. Message thread.

namespace Palette
{
    constexpr juce::uint32 accent     = 0xFF2AA7FF;
    constexpr juce::uint32 background = 0xFF061430;
    constexpr juce::uint32 text       = 0xFFCFE3FF;
    constexpr juce::uint32 highlight  = 0xFFFFCF3F;
    constexpr juce::uint32 outline    = 0xFF2F5F9E;
    constexpr juce::uint32 dimText    = 0xFFA9BBD6;
    constexpr juce::uint32 panel      = 0xFF0A2147;

    // The fixed colours beside the palette.
    constexpr juce::uint32 orange        = 0xFFFF7A2A;
    constexpr juce::uint32 lightBlue     = 0xFF8FD0FF;
    constexpr juce::uint32 white         = 0xFFFFFFFF;
    constexpr juce::uint32 waveGround    = 0xFF04102A;
    constexpr juce::uint32 knobTrack     = 0xFF1D3B66;
    constexpr juce::uint32 knobBodyTop   = 0xFF415F8B;
    constexpr juce::uint32 comboTop      = 0xFF12386E;

    inline juce::Colour colour (juce::uint32 argb) { return juce::Colour (argb); }
}

// The interface font: height max(11.5, height), style flags of juce::Font (0 plain, 1 bold;
// underlined is kept, there is no italic face). Without letter spacing. Its typeface draws
// the language in force (editor/InterfaceFonts.h), so a paint routine that holds a font across
// a language switch keeps the glyph forms of the old language until it asks again.
juce::Font uiFont (float height, int styleFlags = juce::Font::plain);

// uiFont with the letter spacing of the current setting (extraKerning).
juce::Font spacedUiFont (float height, int styleFlags = juce::Font::plain);

// Options that open a popup menu inside the window holding `component`.
juce::PopupMenu::Options menuOptionsFor (juce::Component& component);

// False for the six master LFO parameters (53 to 58), which the master modulation panel shows.
bool isNotMasterLfoParam (int index);

class OstrelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The first one made also makes a shared OstrelLookAndFeel the process's default look and
    // feel: JUCE 7 draws every popup menu with the default one (PopupMenu takes it before the
    // menu joins its parent) and resolves every font name through it. So menus and the texts
    // the framework draws with its own fonts (tooltips, menu headers) look like the rest and
    // draw every language. Message thread.
    OstrelLookAndFeel();

    // The interface typefaces for their own families, JUCE's default sans serif and "Segoe UI"
    // (InterfaceFonts::typefaceNamedBy); the framework's lookup for every other name.
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    juce::Font getPopupMenuFont() override;
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options&) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    juce::Font getLabelFont (juce::Label&) override;

    // The framework's alert box, with its icon whole in the column left of the text.
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea, juce::TextLayout&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float startAngle, float endAngle, juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;
};
