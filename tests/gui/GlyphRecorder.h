#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// What a component draws as text, glyph by glyph: a software renderer that notes every glyph
// it is given, with the font, where its ink lands and the clip it was drawn into. Tests use it
// to see whether a text shows whole and what it lies over. Message thread.
namespace morvgui
{
struct DrawnGlyph
{
    int glyph = 0;
    juce::Font font;
    juce::Rectangle<float> ink;   // in the painted image
    juce::Rectangle<int> clip;
};

class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    explicit GlyphRecorder (const juce::Image& image) : LowLevelGraphicsSoftwareRenderer (image) {}

    void drawGlyph (int glyph, const juce::AffineTransform& t) override
    {
        const auto& font = stack->font;
        juce::Path outline;
        if (auto face = font.getTypefacePtr())
            face->getOutlineForGlyph (glyph, outline);
        const auto toImage = stack->transform.getTransformWith (
            juce::AffineTransform::scale (font.getHeight() * font.getHorizontalScale(), font.getHeight()).followedBy (t));
        glyphs.push_back ({ glyph, font, outline.getBoundsTransformed (toImage),
                            stack->clip != nullptr ? stack->clip->getClipBounds() : juce::Rectangle<int>() });
        LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, t);
    }

    std::vector<DrawnGlyph> glyphs;
};

// The glyphs `c` draws when painted whole (children included), or when `paint` paints it.
inline std::vector<DrawnGlyph> glyphsPaintedBy (juce::Component& c, std::function<void (juce::Graphics&)> paint = {})
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    GlyphRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        if (paint)
            paint (g);
        else
            c.paintEntireComponent (g, true);
    }
    return recorder.glyphs;
}

// The glyphs `text` needs in `font`, blanks left out (they draw nothing).
inline std::vector<int> glyphsOf (const juce::String& text, const juce::Font& font)
{
    juce::Array<int> numbers;
    juce::Array<float> offsets;
    font.getGlyphPositions (text, numbers, offsets);
    std::vector<int> out;
    int i = 0;
    for (auto t = text.getCharPointer(); ! t.isEmpty() && i < numbers.size(); ++i)
    {
        const auto c = t.getAndAdvance();
        const bool blank = juce::CharacterFunctions::isWhitespace (c) || c == 0xa0 || c == 0x2007 || c == 0x202f || c == 0x2060;
        if (! blank)
            out.push_back (numbers[i]);
    }
    return out;
}
}
