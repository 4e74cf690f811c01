/*
 * Tests OstrelLookAndFeel by asking it for fonts, colours, layouts and menu parents, and by
 * drawing knobs, combo boxes and toggles into images whose pixels are then sampled. drawKnob
 * paints the magenta ground first and then a knob at the framework's default rotary angles. at()
 * picks the pixel at a polar point from the centre, and near() compares only RGB within a
 * tolerance, so ground showing through means nothing was drawn there. ScopedKerning changes the
 * shared extraKerning value and restores it on exit, so font expectations depend on a test holding
 * one.
 */
#include <gtest/gtest.h>

#include "editor/OstrelLookAndFeel.h"
#include "editor/text/Translation.h"

#include <functional>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
// The span is 1.6 pi, so slider position 0.5 maps to 2 pi, straight up.
constexpr float startAngle = 1.2f * pi, endAngle = 2.8f * pi;   // the framework's rotary defaults
const juce::Colour ground (0xFFFF00FF);                          // drawn by nobody

// Sets the letter spacing for the scope of a test.
struct ScopedKerning
{
    // Stores the prior value before overwriting, so the destructor can put it back and later tests
    // see the spacing they started with.
    explicit ScopedKerning (float k) : previous (extraKerning.load()) { extraKerning = k; }
    ~ScopedKerning() { extraKerning = previous; }
    float previous;
};

// Alpha is ignored; each of red, green and blue may differ by up to the tolerance.
bool near (juce::Colour a, juce::Colour b, int tolerance = 10)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Includes alpha in the text, for failure messages only.
juce::String hex (juce::Colour c) { return c.toDisplayString (true); }

// A knob of the given size at the given slider position, drawn on the magenta ground.
juce::Image drawKnob (OstrelLookAndFeel& lf, juce::Slider& slider, int size, float position)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    g.fillAll (ground);
    lf.drawRotarySlider (g, 0, 0, size, size, position, startAngle, endAngle, slider);
    return image;
}

// The pixel under a point at `distance` from the centre of a square knob, at `angle`
// (0 up, clockwise, as the framework measures rotary angles).
juce::Colour at (const juce::Image& knob, float angle, float distance)
{
    // One centre serves both axes because drawKnob always makes square images.
    const float centre = (float) knob.getWidth() * 0.5f;
    // sin gives x and minus cos gives y because image rows grow downward; for a 40 px knob at
    // angle 1.5 pi and distance 19.6, x is floor (20 - 19.6) = 0, the leftmost column.
    return knob.getPixelAt ((int) std::floor (centre + distance * std::sin (angle)),
                            (int) std::floor (centre - distance * std::cos (angle)));
}

// True when red is above 180 and blue below 120.
bool warm (juce::Colour c) { return c.getRed() > 180 && c.getBlue() < 120; }   // yellow to orange
} // namespace

TEST (LookAndFeel, FontsHaveTheirSizeWeightAndLetterSpacing)
{
    // Fonts that are expected to be spaced must report exactly this factor; the uiFont cases
    // without spacing must report 0 regardless.
    const ScopedKerning kerning (0.035f);
    OstrelLookAndFeel lf;
    juce::TextButton button;
    juce::ComboBox box;
    juce::Label freeLabel;
    juce::Slider small (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    juce::Slider large (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    small.setSize (60, 89);
    large.setSize (60, 90);
    // Relies on the slider's value box being its first child and a Label.
    auto valueBox = [] (juce::Slider& s) { return dynamic_cast<juce::Label*> (s.getChildComponent (0)); };
    ASSERT_NE (valueBox (small), nullptr);
    ASSERT_NE (valueBox (large), nullptr);

    struct Case { const char* what; std::function<juce::Font()> font; float height; bool bold; float kerning; };
    // The button pair shows a cut between 21 and 22 px of height (11.5 against 13), uiFont (9) is
    // raised to 11.5, and the knob pair shows the value box font changing between 89 and 90 px of
    // slider height.
    const Case cases[] {
        { "uiFont below the floor",   [] { return uiFont (9.0f); },                        11.5f, false, 0.0f },
        { "uiFont bold",              [] { return uiFont (14.0f, juce::Font::bold); },     14.0f, true,  0.0f },
        { "spacedUiFont",             [] { return spacedUiFont (14.0f); },                 14.0f, false, 0.035f },
        { "button 22 px high",        [&] { return lf.getTextButtonFont (button, 22); },   13.0f, true,  0.035f },
        { "button 21 px high",        [&] { return lf.getTextButtonFont (button, 21); },   11.5f, true,  0.035f },
        { "popup menu",               [&] { return lf.getPopupMenuFont(); },               14.0f, false, 0.035f },
        { "combo box",                [&] { return lf.getComboBoxFont (box); },            12.5f, true,  0.035f },
        { "label",                    [&] { return lf.getLabelFont (freeLabel); },         12.5f, false, 0.035f },
        { "value box of a knob 89 px high", [&] { return lf.getLabelFont (*valueBox (small)); }, 12.0f, false, 0.035f },
        { "value box of a knob 90 px high", [&] { return lf.getLabelFont (*valueBox (large)); }, 12.5f, false, 0.035f },
    };
    for (const auto& c : cases)
    {
        const auto font = c.font();
        EXPECT_FLOAT_EQ (font.getHeight(), c.height) << c.what;
        EXPECT_EQ (font.isBold(), c.bold) << c.what;
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), c.kerning) << c.what;
    }
}

TEST (LookAndFeel, ColoursOfTheStyle)
{
    OstrelLookAndFeel lf;
    const std::pair<int, juce::uint32> expected[] {
        { juce::Slider::textBoxTextColourId, 0xFFCFE3FF },        { juce::Slider::textBoxOutlineColourId, 0x00000000 },
        { juce::Slider::textBoxBackgroundColourId, 0x00000000 },  { juce::Slider::textBoxHighlightColourId, 0x662AA7FF },
        { juce::Label::textColourId, 0xFF8FD0FF },                { juce::Label::textWhenEditingColourId, 0xFFFFFFFF },
        { juce::TextEditor::focusedOutlineColourId, 0xFF2AA7FF }, { juce::TextEditor::backgroundColourId, 0xFF061430 },
        { juce::CaretComponent::caretColourId, 0xFFFFFFFF },      { juce::TextButton::buttonColourId, 0x14FFFFFF },
        { juce::TextButton::buttonOnColourId, 0xFF2AA7FF },       { juce::TextButton::textColourOffId, 0xFFCFE3FF },
        { juce::TextButton::textColourOnId, 0xFFFFFFFF },         { juce::ComboBox::outlineColourId, 0xFF2F5F9E },
        { juce::ComboBox::backgroundColourId, 0xFF0A2147 },       { juce::ComboBox::textColourId, 0xFFFFFFFF },
        { juce::ComboBox::arrowColourId, 0xFF8FD0FF },            { juce::PopupMenu::backgroundColourId, 0xFF061430 },
        { juce::PopupMenu::textColourId, 0xFFCFE3FF },            { juce::PopupMenu::highlightedBackgroundColourId, 0xFF2AA7FF },
        { juce::PopupMenu::highlightedTextColourId, 0xFFFFFFFF }, { juce::PopupMenu::headerTextColourId, 0xFF8FD0FF },
        { juce::TooltipWindow::backgroundColourId, 0xFF061430 },  { juce::TooltipWindow::textColourId, 0xFFCFE3FF },
        { juce::TooltipWindow::outlineColourId, 0xFF2F5F9E },     { juce::HyperlinkButton::textColourId, 0xFFA9BBD6 },
    };
    // The id is printed in hex so a failing colour can be found among the framework's ids.
    for (const auto& [id, argb] : expected)
        EXPECT_EQ (lf.findColour (id).getARGB(), argb) << "colour id 0x" << juce::String::toHexString (id);

    // Knob body top: the combo top brightened by a quarter.
    const juce::Colour top (Palette::comboTop), body (Palette::knobBodyTop);
    // Moves a channel a fifth of the way toward 255, truncating: a channel of 101 gives 255 - 0.8
    // * 154 = 131.8, stored as 131.
    const auto brighten = [] (juce::uint8 c) { return (int) (255.0 - 0.8 * (255.0 - c)); };
    EXPECT_EQ (body.getRed(), brighten (top.getRed()));
    EXPECT_EQ (body.getGreen(), brighten (top.getGreen()));
    EXPECT_EQ (body.getBlue(), brighten (top.getBlue()));
}

TEST (LookAndFeel, KnobRingsSitAtTheirRadiiForSmallAndLargeKnobs)
{
    // Along the leftward ray, from outside in: ground, track, the gap between track and body,
    // body. 40 px: track 14.5..18, body 12; 60 px: track 23..28, body 19.
    OstrelLookAndFeel lf;
    juce::Slider slider;
    slider.setRange (0.0, 1.0);
    struct Case { int size; float outside, track, gap, body; };
    // Each case lists sample distances on the leftward ray: one beyond the track, one inside the
    // track, one in the gap and one inside the body; for 40 px these are 19.6 past 18, 16 within
    // 14.5..18, 13.25 between 12 and 14.5, and 9 within 12.
    for (const auto& c : { Case { 40, 19.6f, 16.0f, 13.25f, 9.0f }, Case { 60, 29.6f, 25.5f, 21.0f, 15.0f } })
    {
        const auto knob = drawKnob (lf, slider, c.size, 0.0f);
        // Under at()'s clockwise-from-up convention, 1.5 pi points to the left of the centre.
        const float left = 1.5f * pi;
        EXPECT_TRUE (near (at (knob, left, c.outside), ground)) << c.size << " outside: " << hex (at (knob, left, c.outside));
        EXPECT_TRUE (near (at (knob, left, c.track), juce::Colour (Palette::knobTrack))) << c.size << " track: " << hex (at (knob, left, c.track));
        EXPECT_TRUE (near (at (knob, left, c.gap), ground)) << c.size << " gap: " << hex (at (knob, left, c.gap));
        // On the leftward ray the sample lies at the knob's centre height, where the body is
        // expected to be about midway between knobBodyTop and the background colour, within 14 per
        // channel.
        const auto bodyMiddle = juce::Colour (Palette::knobBodyTop).interpolatedWith (juce::Colour (Palette::background), 0.5f);
        EXPECT_TRUE (near (at (knob, left, c.body), bodyMiddle, 14)) << c.size << " body: " << hex (at (knob, left, c.body));
        // Straight down is the gap of the ring: the body ends, then only ground.
        EXPECT_TRUE (near (at (knob, pi, c.track), ground)) << c.size << " below";
    }
}

TEST (LookAndFeel, KnobValueArcStartsWhereTheRangeSaysAndOnlyWhenEnabled)
{
    OstrelLookAndFeel lf;
    // arc holds angles expected warm and track holds angles expected in the track colour, all
    // sampled at radius 25.5, inside the 60 px knob's track.
    struct Case { const char* what; double lo, hi; float position; bool enabled; std::vector<float> arc, track; };
    const Case cases[] {
        { "pan at centre",      -1.0, 1.0, 0.5f,  true,  {},                      { 1.8f * pi, 2.2f * pi } },
        { "pan half right",     -1.0, 1.0, 0.75f, true,  { 2.2f * pi },           { 1.8f * pi, 2.6f * pi } },
        { "gain at half",       -60.0, 6.0, 0.5f, true,  { 1.4f * pi, 1.8f * pi }, { 2.2f * pi } },
        { "gain at half, off",  -60.0, 6.0, 0.5f, false, {},                      { 1.4f * pi, 1.8f * pi, 2.2f * pi } },
        { "at its start",       0.0, 1.0, 0.0f,   true,  {},                      { 1.4f * pi } },
    };
    for (const auto& c : cases)
    {
        juce::Slider slider;
        slider.setRange (c.lo, c.hi);
        // A disabled slider is expected to show no arc, only track at every sampled angle.
        slider.setEnabled (c.enabled);
        const auto knob = drawKnob (lf, slider, 60, c.position);
        for (float angle : c.arc)
            EXPECT_TRUE (warm (at (knob, angle, 25.5f))) << c.what << " arc at " << angle / pi << " pi: " << hex (at (knob, angle, 25.5f));
        for (float angle : c.track)
            EXPECT_TRUE (near (at (knob, angle, 25.5f), juce::Colour (Palette::knobTrack)))
                << c.what << " track at " << angle / pi << " pi: " << hex (at (knob, angle, 25.5f));

        // The pointer is drawn whether or not the knob is enabled: white half way along it,
        // body colour beyond its inner end.
        const float angle = startAngle + c.position * (endAngle - startAngle);
        // 19 is the 60 px body radius, so this samples 19 - 2.5 - 4.75 = 11.75 px from the centre
        // and expects white within 30.
        EXPECT_TRUE (near (at (knob, angle, 19.0f - 2.5f - 0.25f * 19.0f), juce::Colours::white, 30)) << c.what << " pointer";
        // This samples at 19 - 2.5 - 10.45 - 2 = 4.05 px and expects the colour to be away from
        // white by more than 60 in some channel.
        EXPECT_FALSE (near (at (knob, angle, 19.0f - 2.5f - 0.55f * 19.0f - 2.0f), juce::Colours::white, 60)) << c.what << " past the pointer";
    }
}

TEST (LookAndFeel, RotaryKnobsKeepAFullWidthValueBoxBelow)
{
    OstrelLookAndFeel lf;
    struct Case { int height, box; };
    // Heights of 90 and 140 get a 20 px box, 89 gets 16, and 12 gives the whole height to the box,
    // leaving the knob bounds 0 px tall.
    for (const auto& c : { Case { 89, 16 }, Case { 90, 20 }, Case { 12, 12 }, Case { 140, 20 } })
    {
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
        // The requested 30 by 40 box is overridden: the expected box always spans the full 64 px
        // width.
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 30, 40);   // asks for a narrower, taller box
        slider.setSize (64, c.height);
        const auto layout = lf.getSliderLayout (slider);
        EXPECT_EQ (layout.textBoxBounds, juce::Rectangle<int> (0, c.height - c.box, 64, c.box)) << c.height;
        EXPECT_EQ (layout.sliderBounds, juce::Rectangle<int> (0, 0, 64, c.height - c.box)) << c.height;
    }

    // A linear slider is expected to keep the LookAndFeel_V4 layout unchanged.
    juce::Slider linear (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    linear.setSize (200, 30);
    juce::LookAndFeel_V4 framework;
    EXPECT_EQ (lf.getSliderLayout (linear).sliderBounds, framework.getSliderLayout (linear).sliderBounds);
    EXPECT_EQ (lf.getSliderLayout (linear).textBoxBounds, framework.getSliderLayout (linear).textBoxBounds);
}

TEST (LookAndFeel, ComboBoxBodyOutlineArrowAndText)
{
    OstrelLookAndFeel lf;
    juce::ComboBox box;
    box.setLookAndFeel (&lf);
    box.setSize (120, 24);
    juce::Image image (juce::Image::ARGB, 120, 24, true);
    {
        juce::Graphics g (image);
        g.fillAll (ground);
        lf.drawComboBox (g, 120, 24, false, 0, 0, 0, 0, box);
    }
    const juce::Colour top (Palette::comboTop), bottom (Palette::panel);
    // Rows are compared with the gradient at the pixel centre, so row 2 uses the fraction 2.5 /
    // 24.
    EXPECT_TRUE (near (image.getPixelAt (40, 2), top.interpolatedWith (bottom, 2.5f / 24.0f), 6)) << hex (image.getPixelAt (40, 2));
    EXPECT_TRUE (near (image.getPixelAt (40, 21), top.interpolatedWith (bottom, 21.5f / 24.0f), 6)) << hex (image.getPixelAt (40, 21));
    // The first and last rows are expected to be outline colour.
    EXPECT_TRUE (near (image.getPixelAt (60, 0), juce::Colour (Palette::outline), 6)) << hex (image.getPixelAt (60, 0));
    EXPECT_TRUE (near (image.getPixelAt (60, 23), juce::Colour (Palette::outline), 6)) << hex (image.getPixelAt (60, 23));
    // A wide tolerance, since antialiasing of the rounded corner may leave only some of the ground
    // at the corner pixel.
    EXPECT_TRUE (near (image.getPixelAt (0, 0), ground, 60)) << "rounded corner";
    // The arrow is expected at mid height near the right edge and absent five rows above it.
    EXPECT_TRUE (near (image.getPixelAt (102, 12), juce::Colour (Palette::lightBlue), 6)) << "arrow";
    EXPECT_FALSE (near (image.getPixelAt (102, 7), juce::Colour (Palette::lightBlue), 40)) << "above the arrow";

    juce::Label text;
    lf.positionComboBoxText (box, text);
    // The text ends at x = 100, so the 20 px on the right where the arrow was sampled stay free of
    // it.
    EXPECT_EQ (text.getBounds(), juce::Rectangle<int> (6, 1, 94, 22));
    EXPECT_FLOAT_EQ (text.getFont().getHeight(), 12.5f);
    EXPECT_TRUE (text.getFont().isBold());
    box.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, ToggleTextStartsPastTheTickAndFadesWhenDisabled)
{
    OstrelLookAndFeel lf;
    // Brightest text pixel right of the tick, and the leftmost column holding text.
    const auto measure = [&lf] (bool enabled, int height, int& firstColumn)
    {
        juce::ToggleButton button ("Wg");
        button.setLookAndFeel (&lf);
        button.setSize (200, height);
        button.setEnabled (enabled);
        juce::Image image (juce::Image::ARGB, 200, height, true);
        {
            juce::Graphics g (image);
            lf.drawToggleButton (g, button, false, false);
        }
        // For 24 px this is 4 + 18 + 1 = 23; for 16 px, 4 + 12 + 1 = 17, so the scan starts right
        // of the tick.
        const int tickRight = 4 + (int) std::ceil (std::min (0.75f * (float) height, 18.0f)) + 1;
        int brightest = 0;
        firstColumn = -1;
        // The image starts transparent and has no ground, so any pixel with alpha above zero was
        // drawn.
        for (int x = tickRight; x < 200; ++x)
            for (int y = 0; y < height; ++y)
                if (const int alpha = image.getPixelAt (x, y).getAlpha(); alpha > 0)
                {
                    brightest = std::max (brightest, alpha);
                    if (firstColumn < 0)
                        firstColumn = x;
                }
        button.setLookAndFeel (nullptr);
        return brightest;
    };

    int first = 0;
    const int on = measure (true, 24, first);
    EXPECT_GE (first, 28);                   // tick of 18 px at x = 4, then 10 px
    EXPECT_LE (first, 30);
    int firstDisabled = 0;
    const int off = measure (false, 24, firstDisabled);
    EXPECT_GT (on, 230);
    // A disabled toggle is expected to draw its text at about half the enabled alpha, within 20.
    EXPECT_NEAR (off, on / 2, 20);

    // Shrinking the tick from 18 to 12 px moves the expected first text column 6 px left.
    measure (true, 16, first);               // tick of 12 px
    EXPECT_GE (first, 22);
    EXPECT_LE (first, 24);
}

TEST (LookAndFeel, MenusOpenInsideTheOutermostComponentOfTheirTarget)
{
    OstrelLookAndFeel lf;
    juce::Component outer, middle, target, lone;
    outer.addChildComponent (middle);
    middle.addChildComponent (target);

    // menuOptionsFor sets the outermost ancestor as parent, and gives none for a component without
    // a parent.
    const auto fromTarget = menuOptionsFor (target);
    EXPECT_EQ (fromTarget.getTargetComponent(), &target);
    EXPECT_EQ (fromTarget.getParentComponent(), &outer);
    const auto fromLone = menuOptionsFor (lone);
    EXPECT_EQ (fromLone.getTargetComponent(), &lone);
    EXPECT_EQ (fromLone.getParentComponent(), nullptr);

    struct Case { const char* what; juce::PopupMenu::Options options; juce::Component* expected; };
    // An explicit parent wins; otherwise the target's outermost ancestor is used, or a target
    // without parent is itself returned, while no target gives nullptr.
    const Case cases[] {
        { "a parent given",            juce::PopupMenu::Options().withTargetComponent (&target).withParentComponent (&middle), &middle },
        { "no window: the outermost",  juce::PopupMenu::Options().withTargetComponent (&target), &outer },
        { "a target alone",            juce::PopupMenu::Options().withTargetComponent (&lone), &lone },
        { "no target",                 juce::PopupMenu::Options(), nullptr },
    };
    for (const auto& c : cases)
        EXPECT_EQ (lf.getParentComponentForMenuOptions (c.options), c.expected) << c.what;
}

TEST (LookAndFeel, MasterLfoParametersAreLeftToTheModulationPanel)
{
    // 53, 55 and 58 are expected hidden, 52 and 59 shown, so the hidden run begins at 53 and ends
    // before 59.
    for (const auto& [index, shown] : { std::pair { 0, true }, { 52, true }, { 53, false }, { 55, false },
                                        { 58, false }, { 59, true } })
        EXPECT_EQ (isNotMasterLfoParam (index), shown) << index;
}
