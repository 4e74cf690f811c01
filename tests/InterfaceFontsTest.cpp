#include <gtest/gtest.h>

#include "editor/InterfaceFonts.h"
#include "editor/OstrelLookAndFeel.h"
#include "editor/text/Translation.h"
#include "support/TestHelpers.h"

#include <set>

namespace
{
juce::String u (const char* text) { return juce::String::fromUTF8 (text); }

// The outline a font draws for one character (empty when it draws nothing); glyph numbers
// come from the typeface's own layout, as when text is drawn.
juce::Path outlineOf (const juce::Font& font, juce::juce_wchar c)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    auto typeface = font.getTypefacePtr();
    typeface->getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
    juce::Path path;
    if (glyphs.isEmpty() || ! typeface->getOutlineForGlyph (glyphs.getFirst(), path))
        return {};
    return path;
}

// Whether the font draws a glyph of its own for the character: an outline, and not the box
// that a FreeType typeface draws for every character it lacks (its glyph for a private-use
// code point no face has).
bool draws (const juce::Font& font, juce::juce_wchar c)
{
    const auto outline = outlineOf (font, c);
    return ! outline.isEmpty() && outline.toString() != outlineOf (font, 0x10FFFD).toString();
}

bool sameGlyph (const juce::Font& a, const juce::Font& b, juce::juce_wchar c)
{
    const auto pa = outlineOf (a, c), pb = outlineOf (b, c);
    return ! pa.isEmpty() && pa.toString() == pb.toString();
}

// The characters that can be shown in a language: every row as tr gives it (with the
// fallbacks to English and German for empty cells) and every language's own name, which
// the language menu shows whatever the language in force.
std::set<juce::juce_wchar> shownCharacters (int language)
{
    std::set<juce::juce_wchar> chars;
    const auto add = [&chars] (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            if (const auto c = p.getAndAdvance(); ! juce::CharacterFunctions::isWhitespace (c))
                chars.insert (c);
    };
    const auto& table = translationTable();
    for (int row = 0; row < table.numRows(); ++row)
        add (applyPlatformWording (table.lookup (table.getRow (row)[0], language)));
    for (int i = 0; i < numLanguages; ++i)
        add (languageName (i));
    return chars;
}

juce::String describe (const std::set<juce::juce_wchar>& chars)
{
    juce::String s;
    for (auto c : chars)
        s << juce::String::charToString (c) << " (U+" << juce::String::toHexString ((int) c).toUpperCase() << ") ";
    return s;
}
} // namespace

TEST (InterfaceFonts, EveryTextOfEveryLanguageHasAGlyphInPlainAndBold)
{
    ASSERT_GT (translationTable().numRows(), 100);
    for (int language = 0; language < numLanguages; ++language)
    {
        const morvtest::ScopedLanguage scoped (language);
        const auto chars = shownCharacters (language);
        for (const int style : { juce::Font::plain, juce::Font::bold })
        {
            const auto font = uiFont (14.0f, style);
            std::set<juce::juce_wchar> missing;
            for (auto c : chars)
                if (! draws (font, c))
                    missing.insert (c);
            EXPECT_TRUE (missing.empty()) << languageName (language) << (style == juce::Font::bold ? " bold" : "")
                                          << " cannot draw " << describe (missing);
        }
    }
}

TEST (InterfaceFonts, JapaneseIsDrawnWithJapaneseGlyphForms)
{
    // Han characters that Chinese and Japanese typography draw differently; all are in the
    // Japanese column of the table.
    const auto texts = u (u8"入文画戻");
    juce::Font chinese, japanese;
    {
        const morvtest::ScopedLanguage scoped (4);
        chinese = uiFont (14.0f);
    }
    {
        const morvtest::ScopedLanguage scoped (5);
        japanese = uiFont (14.0f);
    }
    for (auto p = texts.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        ASSERT_TRUE (draws (japanese, c) && draws (chinese, c));
        EXPECT_FALSE (sameGlyph (japanese, chinese, c)) << juce::String::charToString (c);
    }
}

TEST (InterfaceFonts, PunctuationIsSetTheLatinWayOutsideJapanese)
{
    // Chinese typesetting sets quotes and the middle dot full width and the ellipsis centred;
    // the five languages written in Latin or Cyrillic letters want them narrow and the
    // ellipsis on the line. Japanese keeps its own forms.
    for (const bool bold : { false, true })
    {
        const juce::Font latin (InterfaceFonts::typefaceFor (1, bold)), japanese (InterfaceFonts::typefaceFor (5, bold));
        const float ideograph = latin.getStringWidthFloat (u (u8"中"));
        const auto narrow = u (u8"‘’“”·");
        for (auto p = narrow.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = juce::String::charToString (p.getAndAdvance());
            EXPECT_LT (latin.getStringWidthFloat (c), 0.6f * ideograph) << c << (bold ? " bold" : "");
        }
        const auto ellipsis = u (u8"…")[0];
        EXPECT_GT (outlineOf (latin, ellipsis).getBounds().getBottom(), -0.02f) << (bold ? "bold" : "");
        EXPECT_LT (outlineOf (japanese, ellipsis).getBounds().getBottom(), -0.1f) << (bold ? "bold" : "");
    }
}

TEST (InterfaceFonts, ACharacterAFaceLacksComesFromTheNextFaceOfItsChain)
{
    const OstrelLookAndFeel editorLookAndFeel;   // as in an open editor
    const auto sansRegular = juce::Font (InterfaceFonts::typefaceFor (0, false));
    struct Case { int language; bool bold; const char* text; };
    const Case cases[] {
        { 5, true,  u8"鑫" },   // a common Chinese name character, in the broad regular face only
        { 5, false, u8"鑫" },
        { 0, true,  u8"鑫" },
        { 0, true,  u8"↺" },    // an arrow, from DejaVu Sans
        { 5, false, u8"⤢" },    // an arrow, from DejaVu Serif
    };
    for (const auto& c : cases)
    {
        const auto font = juce::Font (InterfaceFonts::typefaceFor (c.language, c.bold));
        const auto character = u (c.text)[0];
        EXPECT_TRUE (sameGlyph (font, sansRegular, character)) << c.text << " language " << c.language
                                                               << (c.bold ? " bold" : "");
    }

    // Korean is in no face: nothing is drawn, rather than the box of some system typeface.
    EXPECT_FALSE (draws (sansRegular, u (u8"가")[0]));
}

TEST (InterfaceFonts, EveryScriptStaysInsideTheLine)
{
    // Scaled to Segoe UI's line, the tallest and deepest glyphs of every script still fit
    // between the ascent and the descent, so labels cut nothing off.
    for (const bool bold : { false, true })
        for (const int language : { 0, 5 })
        {
            const auto typeface = InterfaceFonts::typefaceFor (language, bold);
            const float ascent = typeface->getAscent(), descent = typeface->getDescent();
            const auto text = u (u8"ÅÄÉÑÇgjpqy|¦ЙЩщу中體驚國ぽヶ（）");
            for (auto p = text.getCharPointer(); ! p.isEmpty();)
            {
                const auto c = p.getAndAdvance();
                const auto bounds = outlineOf (juce::Font (typeface), c).getBounds();
                ASSERT_FALSE (bounds.isEmpty()) << juce::String::charToString (c);
                EXPECT_GE (bounds.getY(), -ascent) << juce::String::charToString (c);
                EXPECT_LE (bounds.getBottom(), descent) << juce::String::charToString (c);
            }
        }
}

TEST (InterfaceFonts, FrameworkFontsUseTheInterfaceTypefacesOnceAnEditorLookAndFeelExists)
{
    const morvtest::ScopedLanguage scoped (4);
    const OstrelLookAndFeel first, second;   // a second editor changes nothing

    const juce::Font sans (InterfaceFonts::typefaceFor (0, false)), sansBold (InterfaceFonts::typefaceFor (0, true));
    struct Case { const char* what; juce::Font font; const juce::Font& expected; };
    const Case cases[] {
        { "default font",              juce::Font (14.0f),                                    sans },
        { "default bold font",         juce::Font (14.0f, juce::Font::bold),                  sansBold },
        { "Segoe UI",                  juce::Font ("Segoe UI", 14.0f, juce::Font::plain),     sans },
        { "a typeface not installed",  juce::Font ("Arial", 14.0f, juce::Font::plain),        sans },
        { "uiFont made bold",          uiFont (14.0f).boldened(),                             sansBold },
        { "uiFont by family and style",juce::Font (InterfaceFonts::family, "Bold", 14.0f),    sansBold },
    };
    const auto text = languageName (4) + languageName (5) + languageName (6) + languageName (3)
                    + tr ("Sample laden …") + u (u8"Ää");
    for (const auto& c : cases)
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto ch = p.getAndAdvance();
            EXPECT_TRUE (ch == ' ' || sameGlyph (c.font, c.expected, ch)) << c.what << ": " << juce::String::charToString (ch);
        }

    // Derived from the Japanese face, a bold font stays Japanese.
    const morvtest::ScopedLanguage japanese (5);
    EXPECT_TRUE (sameGlyph (uiFont (14.0f).boldened(), uiFont (14.0f, juce::Font::bold), u (u8"画")[0]));
}

TEST (InterfaceFonts, TextInEveryLanguageLeavesInkForEachCharacter)
{
    // What a person sees: a line per language and weight, drawn as the interface draws text;
    // every character must leave ink inside its own box (a character drawn as nothing leaves
    // a gap). The picture stays in test-output for a look.
    const int rowHeight = 26, width = 760;
    juce::Image picture (juce::Image::ARGB, width, rowHeight * numLanguages * 2, true);
    juce::Graphics g (picture);
    g.fillAll (juce::Colour (Palette::background));
    g.setColour (juce::Colour (Palette::text));

    for (int language = 0; language < numLanguages; ++language)
        for (const int style : { juce::Font::plain, juce::Font::bold })
        {
            const morvtest::ScopedLanguage scoped (language);
            const auto text = languageName (language) + ": " + tr ("Zelle als Preset speichern …")
                            + " / " + tr ("Bassdrum") + " " + tr ("Ansicht ▾");
            const float baseline = (float) (rowHeight * (language * 2 + (style == juce::Font::bold ? 1 : 0)) + 18);
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (spacedUiFont (15.0f, style), text, 6.0f, baseline);
            glyphs.draw (g);

            for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            {
                const auto& glyph = glyphs.getGlyph (i);
                if (glyph.isWhitespace())
                    continue;
                const auto box = glyph.getBounds().getSmallestIntegerContainer().getIntersection (picture.getBounds());
                int ink = 0;
                for (int y = box.getY(); y < box.getBottom(); ++y)
                    for (int x = box.getX(); x < box.getRight(); ++x)
                        ink += picture.getPixelAt (x, y).getBrightness() > 0.5f;
                EXPECT_GT (ink, 0) << languageName (language) << (style == juce::Font::bold ? " bold" : "")
                                   << ": '" << juce::String::charToString (glyph.getCharacter()) << "'";
            }
        }

    const auto file = morvtest::testOutputFolder().getChildFile ("interface-fonts.png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    juce::PNGImageFormat().writeImageToStream (picture, out);
}
