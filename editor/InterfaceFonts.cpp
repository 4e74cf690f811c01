#include "editor/InterfaceFonts.h"

#include "InterfaceFontData.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <vector>

namespace
{
// The line of Segoe UI (ascent 2210 and descent 514 units of a 2048 unit em), so text keeps
// the size the layouts were drawn for. Within that line the baseline sits lower than Segoe's:
// Noto's bar and cedilla reach 0.279 em below it, its accented capitals 0.983 em above.
constexpr float lineHeightInEms = (2210.0f + 514.0f) / 2048.0f;
constexpr float descentInEms = 0.29f;
constexpr float ascentOfLine = 1.0f - descentInEms / lineHeightInEms;

// FreeType's library handle; every face keeps it alive, since a typeface can outlive
// whatever made it (JUCE's typeface cache and fonts hold on to it).
struct FreeTypeLibrary : juce::ReferenceCountedObject
{
    FreeTypeLibrary()  { if (FT_Init_FreeType (&library) != 0) library = nullptr; }
    ~FreeTypeLibrary() override { if (library != nullptr) FT_Done_FreeType (library); }

    FT_Library library = nullptr;
    using Ptr = juce::ReferenceCountedObjectPtr<FreeTypeLibrary>;
};

// One embedded font file opened by FreeType (it reads the program's own bytes, no copy).
struct Face
{
    Face (FreeTypeLibrary::Ptr lib, const char* data, size_t size) : library (std::move (lib))
    {
        if (library->library == nullptr
            || FT_New_Memory_Face (library->library, reinterpret_cast<const FT_Byte*> (data),
                                   (FT_Long) size, 0, &face) != 0)
            face = nullptr;
        else
            FT_Select_Charmap (face, FT_ENCODING_UNICODE);
    }

    ~Face() { if (face != nullptr) FT_Done_Face (face); }

    FreeTypeLibrary::Ptr library;
    FT_Face face = nullptr;

    JUCE_DECLARE_NON_COPYABLE (Face)
};

juce::Path outlineOf (FT_Outline& outline, float scale)
{
    struct Walk
    {
        juce::Path path;
        float scale;
        float x (const FT_Vector* v) const { return scale * (float) v->x; }
        float y (const FT_Vector* v) const { return -scale * (float) v->y; }
    } walk { {}, scale };

    FT_Outline_Funcs funcs {};
    funcs.move_to = [] (const FT_Vector* to, void* user)
    {
        auto& w = *static_cast<Walk*> (user);
        if (! w.path.isEmpty())
            w.path.closeSubPath();
        w.path.startNewSubPath (w.x (to), w.y (to));
        return 0;
    };
    funcs.line_to = [] (const FT_Vector* to, void* user)
    {
        auto& w = *static_cast<Walk*> (user);
        w.path.lineTo (w.x (to), w.y (to));
        return 0;
    };
    funcs.conic_to = [] (const FT_Vector* control, const FT_Vector* to, void* user)
    {
        auto& w = *static_cast<Walk*> (user);
        w.path.quadraticTo (w.x (control), w.y (control), w.x (to), w.y (to));
        return 0;
    };
    funcs.cubic_to = [] (const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
    {
        auto& w = *static_cast<Walk*> (user);
        w.path.cubicTo (w.x (c1), w.y (c1), w.x (c2), w.y (c2), w.x (to), w.y (to));
        return 0;
    };

    if (FT_Outline_Decompose (&outline, &funcs, &walk) != 0)
        return {};
    if (! walk.path.isEmpty())
        walk.path.closeSubPath();
    return walk.path;
}

// A typeface drawn from a chain of embedded faces: each character comes from the first face
// that maps it. JUCE's own FreeType typeface draws an unmapped character as the face's empty
// .notdef glyph and so never reaches a fallback; this one lets such a character through to the
// next face, and past the last one to JUCE's fallback typeface.
class ChainedTypeface : public juce::CustomTypeface
{
public:
    ChainedTypeface (const juce::String& familyName, const juce::String& styleName,
                     std::vector<std::unique_ptr<Face>> chain)
        : faces (std::move (chain))
    {
        setCharacteristics (familyName, styleName, ascentOfLine, L' ');
    }

protected:
    bool loadGlyphIfPossible (juce::juce_wchar character) override
    {
        for (auto& f : faces)
        {
            auto* face = f->face;
            if (face == nullptr)
                continue;
            const auto index = FT_Get_Char_Index (face, (FT_ULong) character);
            if (index == 0)
                continue;
            if (FT_Load_Glyph (face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP
                                             | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING) != 0
                || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
                continue;

            const float scale = 1.0f / (lineHeightInEms * (float) face->units_per_EM);
            addGlyph (character, outlineOf (face->glyph->outline, scale),
                      (float) face->glyph->metrics.horiAdvance * scale);
            return true;
        }
        return false;
    }

private:
    std::vector<std::unique_ptr<Face>> faces;
};

// The four typefaces, made on first use and dropped when JUCE shuts down.
class Typefaces : private juce::DeletedAtShutdown
{
public:
    Typefaces()
    {
        using namespace InterfaceFontData;
        const auto make = [library = FreeTypeLibrary::Ptr (new FreeTypeLibrary())]
                          (const char* name, const char* style, const char* data, size_t size)
        {
            std::vector<std::unique_ptr<Face>> chain;
            chain.push_back (std::make_unique<Face> (library, data, size));
            if (data != sansRegular)
                chain.push_back (std::make_unique<Face> (library, sansRegular, sansRegularSize));
            chain.push_back (std::make_unique<Face> (library, symbols, symbolsSize));
            chain.push_back (std::make_unique<Face> (library, moreSymbols, moreSymbolsSize));
            return juce::Typeface::Ptr (new ChainedTypeface (name, style, std::move (chain)));
        };

        sans[0]     = make (InterfaceFonts::family, "Regular", sansRegular, sansRegularSize);
        sans[1]     = make (InterfaceFonts::family, "Bold", sansBold, sansBoldSize);
        japanese[0] = make (InterfaceFonts::japaneseFamily, "Regular", japaneseRegular, japaneseRegularSize);
        japanese[1] = make (InterfaceFonts::japaneseFamily, "Bold", japaneseBold, japaneseBoldSize);
    }

    ~Typefaces() override { clearSingletonInstance(); }

    juce::Typeface::Ptr sans[2], japanese[2];

    JUCE_DECLARE_SINGLETON (Typefaces, false)
};

JUCE_IMPLEMENT_SINGLETON (Typefaces)

constexpr int japaneseLanguage = 5;

} // namespace

namespace InterfaceFonts
{
juce::Typeface::Ptr typefaceFor (int language, bool bold)
{
    auto& faces = *Typefaces::getInstance();
    return language == japaneseLanguage ? faces.japanese[bold ? 1 : 0] : faces.sans[bold ? 1 : 0];
}

juce::Typeface::Ptr typefaceNamedBy (const juce::Font& font)
{
    const auto name = font.getTypefaceName();
    if (name == japaneseFamily)
        return typefaceFor (japaneseLanguage, font.isBold());
    if (name == family || name == juce::Font::getDefaultSansSerifFontName() || name == "Segoe UI")
        return typefaceFor (0, font.isBold());
    return {};
}

void makeFallback()
{
    if (juce::Font::getFallbackFontName() == family)
        return;
    juce::Font::setFallbackFontName (family);
    juce::Font::setFallbackFontStyle ("Regular");
    // Faces already looked up for the default sans serif came from the system.
    juce::Typeface::clearTypefaceCache();
}
}
