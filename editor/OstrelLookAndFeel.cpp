/*
 * Supplies the interface's fonts, colours and custom drawing for JUCE controls, plus helpers for
 * fonts and popup menu placement. uiFont picks a typeface by the current language and the bold
 * flag and enforces a minimum height, and spacedUiFont adds the shared kerning on top. Every
 * OstrelLookAndFeel installs one process-wide instance as JUCE's default look and feel; a re-entry
 * guard is needed because that instance's own constructor runs the same install. The overrides
 * redraw rotary knobs, combo boxes, toggle buttons and alert windows and lay out knob text boxes.
 * The label font steps down one size when a one-line caption will not fit, even squeezed.
 */
#include "editor/OstrelLookAndFeel.h"
#include "editor/InterfaceFonts.h"
#include "editor/text/Translation.h"

juce::Font uiFont (float height, int styleFlags)
{
    // The typeface itself rather than a family name: no lookup per call, and the face of the
    // language in force (Japanese glyph forms for Japanese).
    juce::Font font (InterfaceFonts::typefaceFor (currentLanguage(), (styleFlags & juce::Font::bold) != 0));
    // Heights below 11.5 are raised to it, so a request for 10 gives 11.5; no interface text is
    // smaller.
    font.setHeight (juce::jmax (11.5f, height));
    // Bold picks the typeface and underline is set here; no other style flag has any effect.
    if ((styleFlags & juce::Font::underlined) != 0)
        font.setUnderline (true);
    return font;
}

juce::Font spacedUiFont (float height, int styleFlags)
{
    // The kerning is read at each call, so a change applies to fonts made after it.
    return uiFont (height, styleFlags).withExtraKerningFactor (extraKerning.load());
}

juce::PopupMenu::Options menuOptionsFor (juce::Component& component)
{
    auto options = juce::PopupMenu::Options().withTargetComponent (&component);
    // With a parent, the menu becomes a child of the top-level component instead of a window of
    // its own on the desktop.
    if (component.getParentComponent() != nullptr)
        options = options.withParentComponent (component.getTopLevelComponent());
    return options;
}

bool isNotMasterLfoParam (int index)
{
    // True for every index outside 53 to 58 inclusive: 52 and 59 pass, while 53 and 58 do not.
    return index < 53 || index > 58;
}

namespace
{
using Palette::colour;

bool isRotary (juce::Slider::SliderStyle style)
{
    // All four rotary styles count; getSliderLayout uses this to leave every other slider on the
    // default layout.
    return style == juce::Slider::Rotary || style == juce::Slider::RotaryHorizontalDrag
        || style == juce::Slider::RotaryVerticalDrag || style == juce::Slider::RotaryHorizontalVerticalDrag;
}

// The process's default look and feel, shared by every editor and dropped when JUCE shuts
// down. Made after the Desktop, so that the shutdown deletes it first.
class ProcessLookAndFeel : public OstrelLookAndFeel, private juce::DeletedAtShutdown
{
public:
    // Clearing the instance pointer lets a later getInstance build a new instance instead of
    // returning the deleted one.
    ~ProcessLookAndFeel() override { clearSingletonInstance(); }
    JUCE_DECLARE_SINGLETON (ProcessLookAndFeel, false)
};

JUCE_IMPLEMENT_SINGLETON (ProcessLookAndFeel)

void installProcessLookAndFeel()
{
    // The flag stops the nested call made while getInstance is still constructing the shared
    // instance, which would otherwise ask for the instance again.
    static bool installing = false;   // the shared instance's own constructor comes back here
    if (installing)
        return;
    // The setter restores the flag when the function returns, however it returns.
    const juce::ScopedValueSetter<bool> guard (installing, true);

    // Makes sure the Desktop exists before the shared instance, which the shutdown order above
    // relies on.
    juce::Desktop::getInstance();
    auto* shared = ProcessLookAndFeel::getInstance();
    // Later editors find the shared instance already the default and leave it as it is.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() != shared)
        juce::LookAndFeel::setDefaultLookAndFeel (shared);
    InterfaceFonts::makeFallback();
}
} // namespace

OstrelLookAndFeel::OstrelLookAndFeel()
{
    const auto accent = colour (Palette::accent);
    const auto lightBlue = colour (Palette::lightBlue);
    const auto white = colour (Palette::white);

    setColour (juce::Slider::textBoxTextColourId, colour (Palette::text));
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxHighlightColourId, accent.withAlpha ((juce::uint8) 0x66));
    setColour (juce::Label::textColourId, lightBlue);
    setColour (juce::Label::textWhenEditingColourId, white);
    setColour (juce::TextEditor::focusedOutlineColourId, accent);
    setColour (juce::TextEditor::backgroundColourId, colour (Palette::background));
    setColour (juce::CaretComponent::caretColourId, white);
    setColour (juce::TextButton::buttonColourId, white.withAlpha ((juce::uint8) 0x14));
    setColour (juce::TextButton::buttonOnColourId, accent);
    setColour (juce::TextButton::textColourOffId, colour (Palette::text));
    setColour (juce::TextButton::textColourOnId, white);
    setColour (juce::ComboBox::outlineColourId, colour (Palette::outline));
    setColour (juce::ComboBox::backgroundColourId, colour (Palette::panel));
    setColour (juce::ComboBox::textColourId, white);
    setColour (juce::ComboBox::arrowColourId, lightBlue);
    setColour (juce::PopupMenu::backgroundColourId, colour (Palette::background));
    setColour (juce::PopupMenu::textColourId, colour (Palette::text));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accent);
    setColour (juce::PopupMenu::highlightedTextColourId, white);
    setColour (juce::PopupMenu::headerTextColourId, lightBlue);
    setColour (juce::TooltipWindow::backgroundColourId, colour (Palette::background));
    setColour (juce::TooltipWindow::textColourId, colour (Palette::text));
    setColour (juce::TooltipWindow::outlineColourId, colour (Palette::outline));
    setColour (juce::HyperlinkButton::textColourId, colour (Palette::dimText));

    // Runs after the colours are set, for every instance, the shared one included.
    installProcessLookAndFeel();
}

juce::Typeface::Ptr OstrelLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // Typefaces known to InterfaceFonts come first; any other font falls back to the standard
    // lookup.
    if (auto typeface = InterfaceFonts::typefaceNamedBy (font))
        return typeface;
    return LookAndFeel_V4::getTypefaceForFont (font);
}

//==============================================================================
juce::Font OstrelLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Buttons taller than 21 px get 13, and smaller ones get 11.5.
    return spacedUiFont (buttonHeight > 21 ? 13.0f : 11.5f, juce::Font::bold);
}

void OstrelLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                          bool highlighted, bool down)
{
    // The tick box is three quarters of the height, at most 18: a 20 px button gets 15 and a 30 px
    // one gets 18. It is centred vertically, 4 px from the left.
    const float tick = juce::jmin (0.75f * (float) button.getHeight(), 18.0f);
    const bool enabled = button.isEnabled();
    drawTickBox (g, button, 4.0f, ((float) button.getHeight() - tick) * 0.5f, tick, tick,
                 button.getToggleState(), enabled, highlighted, down);

    auto textColour = button.findColour (juce::ToggleButton::textColourId);
    // Disabled buttons draw their text at half alpha.
    if (! enabled)
        textColour = textColour.withMultipliedAlpha (0.5f);
    g.setColour (textColour);
    g.setFont (spacedUiFont (13.0f, juce::Font::bold));

    // The text starts 10 px right of the box and may wrap to two lines.
    const int left = juce::roundToInt (tick) + 10;
    g.drawFittedText (button.getButtonText(),
                      { left, 0, juce::jmax (0, button.getWidth() - left - 2), button.getHeight() },
                      juce::Justification::centredLeft, 2);
}

//==============================================================================
juce::Font OstrelLookAndFeel::getPopupMenuFont()
{
    return spacedUiFont (14.0f);
}

juce::Component* OstrelLookAndFeel::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    // An explicit parent wins. Otherwise the menu goes into the nearest ancestor of the target
    // that has its own desktop window, then into the target's top-level component. With no target,
    // null leaves the menu on the desktop.
    if (auto* parent = options.getParentComponent())
        return parent;

    if (auto* target = options.getTargetComponent())
    {
        for (auto* c = target; c != nullptr; c = c->getParentComponent())
            if (c->isOnDesktop())
                return c;
        return target->getTopLevelComponent();
    }
    return nullptr;
}

//==============================================================================
void OstrelLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                      int, int, int, int, juce::ComboBox& box)
{
    // The half-pixel inset puts the 1 px outline on pixel centres.
    const juce::Rectangle<float> body (0.5f, 0.5f, (float) juce::jmax (0, width - 1),
                                       (float) juce::jmax (0, height - 1));
    g.setGradientFill ({ colour (Palette::comboTop), 0.0f, 0.0f,
                         colour (Palette::panel), 0.0f, (float) height, false });
    g.fillRoundedRectangle (body, 6.0f);

    // Passing true counts hovering over the child label, so the outline lights up over the text as
    // well.
    g.setColour (colour (box.isMouseOver (true) ? Palette::accent : Palette::outline));
    g.drawRoundedRectangle (body, 6.0f, 1.0f);

    const float w = (float) width, mid = (float) height * 0.5f;
    juce::Path arrow;
    // A 10 px-wide arrow centred 18 px from the right edge; positionComboBoxText ends the label 20
    // px from that edge.
    arrow.addTriangle (w - 23.0f, mid - 2.5f, w - 13.0f, mid - 2.5f, w - 18.0f, mid + 3.5f);
    g.setColour (colour (Palette::lightBlue));
    g.fillPath (arrow);
}

juce::Font OstrelLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return spacedUiFont (12.5f, juce::Font::bold);
}

void OstrelLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (6, 1, juce::jmax (0, box.getWidth() - 26), juce::jmax (0, box.getHeight() - 2));
    // Uses getComboBoxFont so the text matches the box's own font.
    label.setFont (getComboBoxFont (box));
}

//==============================================================================
juce::Font OstrelLookAndFeel::getLabelFont (juce::Label& label)
{
    auto* slider = dynamic_cast<juce::Slider*> (label.getParentComponent());
    // The text box of a slider under 90 px tall gets 12, matching the 16 px box getSliderLayout
    // gives it; every other label gets 12.5.
    const auto font = spacedUiFont (slider != nullptr && slider->getHeight() < 90 ? 12.0f : 12.5f);

    // A one-line text that even the label's squeeze cannot fit would end in "…" (long captions
    // in Japanese, Spanish or Russian under a narrow knob): one font step down instead.
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    const auto text = label.getText().trim();
    // Empty text, an area two lines tall, or explicit line breaks keep the normal font, since
    // wrapping can take care of the fit.
    if (text.isEmpty() || area.getHeight() >= 2.0f * font.getHeight() || text.containsAnyOf ("\r\n"))
        return font;
    // A label minimum scale of 0 means JUCE's default squeeze applies.
    const float squeeze = label.getMinimumHorizontalScale() > 0.0f ? label.getMinimumHorizontalScale()
                                                                   : juce::Font::getDefaultMinimumHorizontalScaleFactor();
    // Example: text 100 px wide squeezed to 0.7 needs 70 px, so an 80 px area keeps 12 while a 60
    // px one gets 11.5. The smaller font is not checked again.
    if (font.getStringWidthFloat (text) * squeeze < (float) area.getWidth())
        return font;
    return spacedUiFont (11.5f);
}

//==============================================================================
void OstrelLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                      juce::TextLayout& textLayout)
{
    // As LookAndFeel_V4 draws it, except that the icon sits inside the 80-pixel column left of
    // the text, level with the title and clear of the buttons, instead of running off the
    // window's top left corner.
    constexpr int iconColumn = 80, textTop = 30;
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), 4.0f, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), 4.0f);

    int iconSpace = 0;
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        // Buttons start at 95% of the height minus their height, and the icon fills the space
        // between the text top and that line, less 8 px, clamped to 16..52. For a 200 px alert
        // with 28 px buttons: 190 − 28 − 8 − 30 = 124, so 52.
        const int buttonTop = alert.proportionOfHeight (0.95f) - getAlertWindowButtonHeight();
        const int size = juce::jlimit (16, 52, buttonTop - 8 - textTop);
        // The icon is centred in the 80 px column.
        const juce::Rectangle<float> box ((float) (bounds.getX() + (iconColumn - size) / 2), (float) textTop, (float) size, (float) size);

        juce::Path icon;
        juce::juce_wchar character = '?';
        juce::Colour colour = juce::Colour (0xff00b0b9).withAlpha (0.4f);
        auto glyphArea = box;
        // Warnings get a rounded triangle, and the glyph area loses its top 30% so the "!" sits in
        // the triangle's wider part. Info shows "i", and every other type shows "?" in a circle.
        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            character = '!';
            colour = juce::Colour (0x66ff2a00);
            icon.addTriangle (box.getCentreX(), box.getY(), box.getRight(), box.getBottom(), box.getX(), box.getBottom());
            icon = icon.createPathWithRoundedCorners (5.0f);
            glyphArea = box.withTrimmedTop (box.getHeight() * 0.3f);
        }
        else
        {
            if (alert.getAlertType() == juce::MessageBoxIconType::InfoIcon)
                character = 'i';
            icon.addEllipse (box);
        }

        juce::GlyphArrangement glyph;
        glyph.addFittedText (uiFont (glyphArea.getHeight(), juce::Font::bold), juce::String::charToString (character),
                             glyphArea.getX(), glyphArea.getY(), glyphArea.getWidth(), glyphArea.getHeight(),
                             juce::Justification::centred, 1);
        // The glyph is added to the same path as the shape.
        glyph.createPath (icon);
        // Even-odd winding cuts the glyph out of the shape as a hole.
        icon.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (icon);
        // The text moves right by the column only when an icon was drawn.
        iconSpace = iconColumn;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // The text height leaves room for the buttons plus 20 px.
    textLayout.draw (g, juce::Rectangle<int> (bounds.getX() + iconSpace, textTop, bounds.getWidth(),
                                              bounds.getHeight() - getAlertWindowButtonHeight() - 20).toFloat());
}

//==============================================================================
void OstrelLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                          float sliderPos, float startAngle, float endAngle,
                                          juce::Slider& slider)
{
    const float angle = startAngle + sliderPos * (endAngle - startAngle);
    const float w = (float) juce::jmax (0, width - 4), h = (float) juce::jmax (0, height - 4);
    const float r = juce::jmin (w, h) * 0.5f;
    // A 2 px margin on each side; the knob is a circle sized by the smaller side, centred in the
    // area.
    const float cx = (float) x + 2.0f + w * 0.5f, cy = (float) y + 2.0f + h * 0.5f;
    // Knobs with a radius under 24 get thinner lines and a smaller gap around the body.
    const bool small = r < 24.0f;
    const float lineWidth = small ? 3.5f : 5.0f;
    // Drawing the arc half a line width inside the radius keeps the stroke within the circle.
    const float arcRadius = r - lineWidth * 0.5f;
    const juce::PathStrokeType stroke (lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (colour (Palette::knobTrack));
    g.strokePath (track, stroke);

    // Pan-like knobs grow their arc from the top.
    const double lo = slider.getMinimum(), hi = slider.getMaximum();
    // Ranges symmetric around zero, such as -1..1 or -50..50, start the value arc at the middle
    // angle; -1..2 starts at the left end.
    const float arcStart = lo < 0.0 && hi > 0.0 && std::abs (lo + hi) < 1.0e-6 ? (startAngle + endAngle) * 0.5f
                                                                                : startAngle;
    // No value arc while disabled or within 0.01 rad of the start, which also avoids a zero-length
    // arc at rest. jmin and jmax let the arc run either way from the middle.
    if (slider.isEnabled() && std::abs (angle - arcStart) > 0.01f)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, juce::jmin (arcStart, angle),
                             juce::jmax (arcStart, angle), true);
        g.setGradientFill ({ colour (Palette::highlight), cx - r, cy + r,
                             colour (Palette::orange), cx + r, cy - r, false });
        g.strokePath (value, stroke);
    }

    // The body sits inside the track, 2.5 or 4 px clear of the line.
    const float bodyRadius = r - lineWidth - (small ? 2.5f : 4.0f);
    const juce::Rectangle<float> body (cx - bodyRadius, cy - bodyRadius, 2.0f * bodyRadius, 2.0f * bodyRadius);
    g.setGradientFill ({ colour (Palette::knobBodyTop), cx, cy - bodyRadius,
                         colour (Palette::background), cx, cy + bodyRadius, false });
    g.fillEllipse (body);
    g.setColour (colour (slider.isMouseOverOrDragging() ? Palette::accent : Palette::outline));
    g.drawEllipse (body, 1.0f);

    const float pointerWidth = small ? 2.2f : 3.0f;
    juce::Path pointer;
    // Built pointing straight up from the origin, 2.5 px inside the body's edge and 55% of its
    // radius long, then turned to the angle and moved to the centre.
    pointer.addRoundedRectangle (-pointerWidth * 0.5f, 2.5f - bodyRadius, pointerWidth, 0.55f * bodyRadius,
                                 pointerWidth * 0.5f);
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated (cx, cy));
    g.setColour (colour (Palette::white));
    g.fillPath (pointer);
}

juce::Slider::SliderLayout OstrelLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    if (! isRotary (slider.getSliderStyle()))
        return LookAndFeel_V4::getSliderLayout (slider);

    const int width = slider.getWidth(), height = slider.getHeight();
    // Knobs under 90 px tall get a 16 px text box and others 20 px, never more than the height: an
    // 80 px knob keeps 64 px for the dial.
    const int box = juce::jmin (height < 90 ? 16 : 20, height);
    juce::Slider::SliderLayout layout;
    layout.sliderBounds = { 0, 0, width, height - box };
    layout.textBoxBounds = { 0, height - box, width, box };
    return layout;
}
