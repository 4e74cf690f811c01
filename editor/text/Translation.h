#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <unordered_map>
#include <vector>

// The interface is written in German; every German interface text goes through tr where it
// is made, and comes back in the current language from the embedded table translations.tsv.
// Everything here except the setters runs on any thread (message thread, processor timer,
// job pools): the table is built once on first use and then read without a lock, and the
// language and letter-spacing state are process-wide atomics.
//
// Language indices are also the table's columns:
// 0 German (source), 1 English, 2 Spanish, 3 French, 4 Chinese, 5 Japanese, 6 Russian.

//==============================================================================
// Translation

// The German source text in the current language. A context suffix ("Mitte|pan") belongs to
// the key but is never shown; a text without a row comes back as it is, up to its first "|".
// "Finder" is always shown as "Explorer". A null pointer counts as the empty text.
juce::String tr (const juce::String& source);
juce::String tr (const char* source);

// As tr(source), then every "%1" is replaced by a, then every "%2" by b, then every "%3" by c.
// A source given as char pointer is read as UTF-8, as everywhere in tr.
juce::String tr (const juce::String& source, const juce::String& a);
juce::String tr (const juce::String& source, const juce::String& a, const juce::String& b);
juce::String tr (const juce::String& source, const juce::String& a, const juce::String& b, const juce::String& c);
juce::String tr (const char* source, const juce::String& a);
juce::String tr (const char* source, const juce::String& a, const juce::String& b);
juce::String tr (const char* source, const juce::String& a, const juce::String& b, const juce::String& c);

// The table lookup alone: the text's row in the current language, without platform wording.
// A text shown in another language is found through its rendering when that is unique.
juce::String lookupTranslation (const juce::String& text);

// The file manager of this platform in place of the table's "Finder" (also in Chinese).
juce::String applyPlatformWording (const juce::String& text);

// The German source (context suffix included) of a text shown on screen, or the text itself.
juce::String sourceOf (const juce::String& text);

// Whether the text is a German source of the table, exactly as written there.
bool isTranslationSource (const juce::String& text);

// The tooltip for a text: tr(text) when it traces back to a row, else the text untouched.
juce::String tooltipText (const juce::String& text);

//==============================================================================
// Languages

constexpr int numLanguages = 7;

// The native name of language 0..6 ("Deutsch", "English", …); empty for other indices.
juce::String languageName (int index);

// The language of the user's locale, asked afresh on every call (English when unknown).
int systemLanguage();

// The stored choice: -1 automatic or 0..6; read once from the user settings ("language").
int languageSetting();

// The language in force: the process-wide override when set, else the stored choice when it
// is not automatic, else the system language.
int currentLanguage();

// Stores a new choice (-1 automatic), saves it at once and tells open editors when the
// language in force changed. Message thread.
void setLanguage (int index);

// A language forced for this process only (-1 removes it); nothing is stored. Tells open
// editors when the language in force changed. Message thread, or before any editor exists.
void setLanguageOverride (int index);
int languageOverride();

//==============================================================================
// Letter spacing

// The stored letter-spacing level 0..2 ("letterSpacing"); the first call reads the settings
// file and sets extraKerning, later calls return the cached level.
int letterSpacingSetting();

// Stores a new level, updates extraKerning, saves at once and tells open editors; a level
// already in force does nothing. Message thread.
void setLetterSpacing (int level);

// The extra kerning factor of a level: 0, 0.035 or 0.07.
float kerningForSpacing (int level);

// The extra kerning factor every interface font is made with (0 until the level is read).
extern std::atomic<float> extraKerning;

//==============================================================================
// Tells every open editor to re-translate and re-apply the letter spacing. Made on first
// use, lives until the process ends.
juce::ChangeBroadcaster& appearanceBroadcaster();

// The embedded table's bytes as they ship; empty when the build embeds none.
juce::MemoryBlock translationTableResource();

// The rows of a translation table and its two indices. Immutable once built, so any number of
// threads may read it at once.
class TranslationTable
{
public:
    using Row = std::array<juce::String, numLanguages>;

    // Reads TSV text: comment and empty lines, short rows and rows without a source are skipped.
    explicit TranslationTable (const juce::String& tsvText);

    // The row of a source text, else of a rendering that belongs to one row only; -1 if none.
    int findRow (const juce::String& text) const;
    bool isSource (const juce::String& text) const;

    // The text in the given language (0..6), with the fallbacks to English and to German.
    juce::String lookup (const juce::String& text, int language) const;
    juce::String sourceOf (const juce::String& text) const;

    int numRows() const                 { return (int) rows.size(); }
    const Row& getRow (int index) const { return rows[(size_t) index]; }
    int numReverseTexts() const         { return (int) reverseIndex.size(); }

private:
    struct Hash { size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hash(); } };

    std::vector<Row> rows;
    std::unordered_map<juce::String, int, Hash> sourceIndex;
    std::unordered_map<juce::String, int, Hash> reverseIndex;
};

// The process's table, built from the embedded resource by the first caller on any thread.
const TranslationTable& translationTable();

namespace translation_detail
{
// Forgets the cached language and letter-spacing settings so that the next read goes to the
// settings file again (tests only: a running program reads them once).
void forgetCachedSettings();
}
