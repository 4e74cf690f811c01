#include "editor/OstrelLookAndFeel.h"
#include "editor/text/Translation.h"

juce::Font uiFont (float height, int styleFlags)
{
    return juce::Font ("Segoe UI", juce::jmax (11.5f, height), styleFlags);
}

juce::Font spacedUiFont (float height, int styleFlags)
{
    return uiFont (height, styleFlags).withExtraKerningFactor (extraKerning.load());
}

juce::PopupMenu::Options menuOptionsFor (juce::Component& component)
{
    auto options = juce::PopupMenu::Options().withTargetComponent (&component);
    if (component.getParentComponent() != nullptr)
        options = options.withParentComponent (component.getTopLevelComponent());
    return options;
}

bool isNotMasterLfoParam (int index)
{
    return index < 53 || index > 58;
}

OstrelLookAndFeel::OstrelLookAndFeel() {}

juce::Font OstrelLookAndFeel::getTextButtonFont (juce::TextButton& b, int h) { return LookAndFeel_V4::getTextButtonFont (b, h); }
void OstrelLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& b, bool hi, bool down) { LookAndFeel_V4::drawToggleButton (g, b, hi, down); }
juce::Font OstrelLookAndFeel::getPopupMenuFont() { return LookAndFeel_V4::getPopupMenuFont(); }
juce::Component* OstrelLookAndFeel::getParentComponentForMenuOptions (const juce::PopupMenu::Options& o) { return LookAndFeel_V4::getParentComponentForMenuOptions (o); }
void OstrelLookAndFeel::drawComboBox (juce::Graphics& g, int w, int h, bool d, int bx, int by, int bw, int bh, juce::ComboBox& c) { LookAndFeel_V4::drawComboBox (g, w, h, d, bx, by, bw, bh, c); }
juce::Font OstrelLookAndFeel::getComboBoxFont (juce::ComboBox& c) { return LookAndFeel_V4::getComboBoxFont (c); }
void OstrelLookAndFeel::positionComboBoxText (juce::ComboBox& c, juce::Label& l) { LookAndFeel_V4::positionComboBoxText (c, l); }
juce::Font OstrelLookAndFeel::getLabelFont (juce::Label& l) { return LookAndFeel_V4::getLabelFont (l); }
void OstrelLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int w, int h, float p, float s, float e, juce::Slider& sl) { LookAndFeel_V4::drawRotarySlider (g, x, y, w, h, p, s, e, sl); }
juce::Slider::SliderLayout OstrelLookAndFeel::getSliderLayout (juce::Slider& s) { return LookAndFeel_V4::getSliderLayout (s); }
