#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The interface's typefaces, built into the program. A Linux machine may have no typeface
// that draws Chinese or Japanese (a bare Debian has only DejaVu; JUCE 7 reads no .ttc file, so
// even an installed Noto Sans CJK stays out of its reach), and JUCE 7 does not look for one
// glyph by glyph. So the program carries its own: "Morvelintaque Sans" (Noto Sans CJK with
// Chinese glyph forms) draws German, English, Spanish, French, Chinese and Russian, and
// "Morvelintaque Sans JP" (Japanese glyph forms) draws Japanese; resources/fonts makes them.
//
// A character that a face lacks is taken, in this order, from the regular Chinese-form face
// (the widest: besides the interface's own texts it holds the common Chinese and Japanese
// characters, so names of kits, cells and files draw too) and from two small faces of arrows
// and shapes. Every face is scaled to the line height of Segoe UI, the typeface the layouts
// were drawn for. The faces are made once and may be asked for on any thread; like JUCE's
// own typefaces they load glyphs as text is drawn, which the interface does on the message
// thread.
namespace InterfaceFonts
{
inline constexpr const char* family = "Morvelintaque Sans";
inline constexpr const char* japaneseFamily = "Morvelintaque Sans JP";

// The typeface for the interface in a language (0..6, as in editor/text/Translation.h).
juce::Typeface::Ptr typefaceFor (int language, bool bold);

// The interface typeface that a font names: the two families above, JUCE's default sans serif
// and "Segoe UI" (in their bold or plain face); null for any other name.
juce::Typeface::Ptr typefaceNamedBy (const juce::Font& font);

// Makes "Morvelintaque Sans" the fallback of every typeface that is not installed, so a font
// naming one draws the interface's glyphs rather than nothing. Only a look and feel that
// resolves the name (OstrelLookAndFeel, as the process's default) makes this take effect.
void makeFallback();
}
