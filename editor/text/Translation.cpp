/*
 * Translates German interface texts through one table built lazily from an embedded tab-separated
 * resource, and keeps the language and letter-spacing choices in process-wide atomics. The table
 * indexes every German source and each rendering that belongs to one row only, so a text already
 * shown in some language can be traced back. tr looks the text up in currentLanguage, applies the
 * file-manager wording and fills %1..%3. The setters update the caches, save at once and signal
 * appearanceBroadcaster only on a real change.
 */
#include "editor/text/Translation.h"

#include "processor/model/UserSettings.h"

#if MORV_HAS_BINARY_DATA
 #include <BinaryData.h>
#endif

#if JUCE_WINDOWS
 #include <windows.h>
#endif

#include <cstdlib>

// Stays 0 until letterSpacingSetting or setLetterSpacing sets it.
std::atomic<float> extraKerning { 0.0f };

namespace
{
constexpr int automaticLanguage = -1;
// Marks languageCache as not yet read, kept apart from -1, which is a valid stored choice meaning
// automatic.
constexpr int unreadLanguage = -2;

std::atomic<int> languageCache { unreadLanguage };
std::atomic<int> spacingCache { -1 };
std::atomic<int> overrideLanguage { automaticLanguage };

juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

juce::String withoutContext (const juce::String& text)
{
    return text.upToFirstOccurrenceOf ("|", false, false);
}

// Two-letter ISO 639 code (lower case) to language index; anything unlisted is English.
int languageForCode (juce::String code)
{
    // Only the first two characters count: "de_DE.UTF-8" gives "de" and index 0, while "pt_BR"
    // matches nothing and gives 1, English.
    code = code.substring (0, 2).toLowerCase();
    static const char* const codes[] { "de", "en", "es", "fr", "zh", "ja", "ru" };
    for (int i = 0; i < numLanguages; ++i)
        if (code == codes[i])
            return i;
    return 1;
}

juce::String userLocaleLanguageCode()
{
   #if JUCE_WINDOWS
    wchar_t buffer[255] = {};
    if (GetLocaleInfoW (LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, buffer, 255) == 0)
        return "en";
    return juce::String (buffer);
   #else
    // The locale the user asked for, in the order the C library honours these variables.
    // Read from the environment so the process locale is never touched.
    for (auto* name : { "LC_ALL", "LC_MESSAGES", "LANG" })
        if (auto* value = std::getenv (name); value != nullptr && *value != 0)
            return juce::String::fromUTF8 (value);
    return "en";
   #endif
}

void writeSetting (const juce::String& key, int value)
{
    UserSettingsFile settings;
    settings.setValue (key, value);
    settings.saveIfNeeded();
}

void notifyIfLanguageChanged (int before)
{
    // The caller takes before ahead of its change, so editors hear of a switch only when the
    // language in force moved; storing 3 while an override of 3 holds sends nothing.
    if (currentLanguage() != before)
        appearanceBroadcaster().sendChangeMessage();
}
} // namespace

//==============================================================================
TranslationTable::TranslationTable (const juce::String& tsvText)
{
    const char* const text = tsvText.toRawUTF8();
    const size_t length = tsvText.getNumBytesAsUTF8();

    // The separators are ASCII, so splitting the UTF-8 bytes never cuts a character apart.
    auto readLine = [&] (const char* begin, const char* end)
    {
        if (begin == end || *begin == '#')
            return;

        juce::StringArray fields;
        for (const char* fieldStart = begin;;)
        {
            const char* fieldEnd = fieldStart;
            while (fieldEnd != end && *fieldEnd != '\t')
                ++fieldEnd;
            // A trailing tab yields a last empty field, so "Hallo\tHello\t" gives three fields.
            fields.add (juce::String::fromUTF8 (fieldStart, (int) (fieldEnd - fieldStart)));
            if (fieldEnd == end)
                break;
            fieldStart = fieldEnd + 1;
        }

        if (fields.size() < 2 || fields[0].isEmpty())
            return;

        Row row;
        // StringArray gives an empty string past its end, so a row with only German and English
        // leaves the other five columns empty; a literal backslash-n or backslash-t in the file
        // becomes a newline or tab.
        for (int i = 0; i < numLanguages; ++i)
            row[(size_t) i] = fields[i].trimCharactersAtEnd ("\r")
                                       .replace ("\\n", "\n")
                                       .replace ("\\t", "\t");

        // emplace keeps the first row for a repeated source; a later row with the same source is
        // still stored but is never found by source.
        sourceIndex.emplace (row[0], (int) rows.size());
        rows.push_back (std::move (row));
    };

    // Lines end at LF, CR LF or a lone CR.
    for (size_t pos = 0; pos < length;)
    {
        size_t end = pos;
        while (end < length && text[end] != '\n' && text[end] != '\r')
            ++end;
        readLine (text + pos, text + end);
        // A lone CR ends a line like LF, and for CR LF the LF is skipped so the pair counts as one
        // line break.
        pos = end + 1;
        if (end < length && text[end] == '\r' && pos < length && text[pos] == '\n')
            ++pos;
    }

    // A rendering leads back to its row only when no other row uses the same text; the rows are
    // collected for every rendering first, because a text may be shared by rows far apart.
    std::unordered_map<juce::String, std::vector<int>, Hash> rowsOfText;
    for (int r = 0; r < (int) rows.size(); ++r)
        for (int language = 1; language < numLanguages; ++language)
            if (const auto& t = rows[(size_t) r][(size_t) language]; t.isNotEmpty())
            {
                auto& list = rowsOfText[t];
                // Rows are visited in order, so checking the last entry drops repeats when two
                // languages of one row share a text; such a text still counts as unique.
                if (list.empty() || list.back() != r)
                    list.push_back (r);
            }

    for (int r = 0; r < (int) rows.size(); ++r)
        for (int language = 1; language < numLanguages; ++language)
            if (const auto& t = rows[(size_t) r][(size_t) language]; t.isNotEmpty())
                if (rowsOfText[t].size() == 1 && sourceIndex.count (t) == 0)
                    reverseIndex.emplace (t, r);
}

int TranslationTable::findRow (const juce::String& text) const
{
    if (auto it = sourceIndex.find (text); it != sourceIndex.end())
        return it->second;
    if (auto it = reverseIndex.find (text); it != reverseIndex.end())
        return it->second;
    return -1;
}

bool TranslationTable::isSource (const juce::String& text) const
{
    return sourceIndex.count (text) != 0;
}

juce::String TranslationTable::lookup (const juce::String& text, int language) const
{
    if (text.isEmpty())
        return {};

    const int r = findRow (text);
    if (r < 0)
        return withoutContext (text);

    const auto& row = rows[(size_t) r];
    // A row with an empty Spanish column gives English for language 2; language 0 or an index out
    // of range gives the German source without its suffix.
    if (language >= 1 && language < numLanguages)
    {
        if (row[(size_t) language].isNotEmpty()) return row[(size_t) language];
        if (row[1].isNotEmpty())                 return row[1];
    }
    return withoutContext (row[0]);
}

juce::String TranslationTable::sourceOf (const juce::String& text) const
{
    if (isSource (text))
        return text;
    // A unique rendering leads to its row's German source with the context suffix kept, for
    // example "Center" to "Mitte|pan".
    if (auto it = reverseIndex.find (text); it != reverseIndex.end())
        return rows[(size_t) it->second][0];
    return text;
}

juce::MemoryBlock translationTableResource()
{
   #if MORV_HAS_BINARY_DATA
    int size = 0;
    if (auto* data = MorvelintaqueData::getNamedResource ("translations_tsv", size))
        return { data, (size_t) size };
   #endif
    return {};
}

const TranslationTable& translationTable()
{
    // Function-local static: built once by whichever thread gets here first, the others wait.
    static const TranslationTable table { [] {
        // With no embedded resource the table is empty, and tr returns every text up to its first
        // "|".
        const auto bytes = translationTableResource();
        return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
    }() };
    return table;
}

//==============================================================================
juce::String lookupTranslation (const juce::String& text)
{
    if (text.isEmpty())
        return {};
    return translationTable().lookup (text, currentLanguage());
}

juce::String applyPlatformWording (const juce::String& text)
{
    static const juce::String finderZh = utf8 (u8"访达"), explorerZh = utf8 (u8"资源管理器");
    return text.replace ("Finder", "Explorer").replace (finderZh, explorerZh);
}

juce::String tr (const juce::String& source)
{
    return applyPlatformWording (lookupTranslation (source));
}

juce::String tr (const char* source)
{
    return source == nullptr ? juce::String() : tr (juce::String::fromUTF8 (source));
}

juce::String tr (const juce::String& source, const juce::String& a)
{
    return tr (source).replace ("%1", a);
}

juce::String tr (const juce::String& source, const juce::String& a, const juce::String& b)
{
    // Chained so that %1 is filled before %2: a first argument holding "%2" has it replaced by b.
    return tr (source, a).replace ("%2", b);
}

juce::String tr (const juce::String& source, const juce::String& a, const juce::String& b, const juce::String& c)
{
    return tr (source, a, b).replace ("%3", c);
}

juce::String tr (const char* source, const juce::String& a)
{
    return tr (juce::String::fromUTF8 (source), a);
}

juce::String tr (const char* source, const juce::String& a, const juce::String& b)
{
    return tr (juce::String::fromUTF8 (source), a, b);
}

juce::String tr (const char* source, const juce::String& a, const juce::String& b, const juce::String& c)
{
    return tr (juce::String::fromUTF8 (source), a, b, c);
}

juce::String sourceOf (const juce::String& text)
{
    return translationTable().sourceOf (text);
}

bool isTranslationSource (const juce::String& text)
{
    return translationTable().isSource (text);
}

juce::String tooltipText (const juce::String& text)
{
    // sourceOf maps a known text to its source and anything else to itself, so the test holds only
    // for a source or a unique rendering; any other text is kept verbatim.
    return isTranslationSource (sourceOf (text)) ? tr (text) : text;
}

//==============================================================================
juce::String languageName (int index)
{
    static const char* const names[] { "Deutsch", "English", u8"Español", u8"Français", u8"中文", u8"日本語", u8"Русский" };
    if (index < 0 || index >= numLanguages)
        return {};
    return utf8 (names[index]);
}

int systemLanguage()
{
    return languageForCode (userLocaleLanguageCode());
}

int languageSetting()
{
    int cached = languageCache.load();
    if (cached != unreadLanguage)
        return cached;

    juce::PropertiesFile settings (settingsOptions());
    // Stored values out of range are clamped: 9 becomes 6 and -5 becomes -1.
    cached = juce::jlimit (automaticLanguage, numLanguages - 1, settings.getIntValue ("language", automaticLanguage));
    // Not read again later: setLanguage updates this cache itself.
    languageCache = cached;
    return cached;
}

int currentLanguage()
{
    if (const int forced = overrideLanguage.load(); forced >= 0)
        return forced;
    if (const int chosen = languageSetting(); chosen >= 0)
        return chosen;
    return systemLanguage();
}

void setLanguage (int index)
{
    index = juce::jlimit (automaticLanguage, numLanguages - 1, index);
    // Taken before the cache changes so that notifyIfLanguageChanged compares the old and new
    // language in force.
    const int before = currentLanguage();
    languageCache = index;
    writeSetting ("language", index);
    notifyIfLanguageChanged (before);
}

void setLanguageOverride (int index)
{
    const int before = currentLanguage();
    overrideLanguage = juce::jlimit (automaticLanguage, numLanguages - 1, index);
    notifyIfLanguageChanged (before);
}

int languageOverride()
{
    return overrideLanguage.load();
}

//==============================================================================
float kerningForSpacing (int level)
{
    if (level <= 0) return 0.0f;
    if (level == 1) return 0.035f;
    return 0.07f;
}

int letterSpacingSetting()
{
    int cached = spacingCache.load();
    if (cached >= 0)
        return cached;

    juce::PropertiesFile settings (settingsOptions());
    cached = juce::jlimit (0, 2, settings.getIntValue ("letterSpacing", 0));
    // Kerning is stored before the level, so a thread that sees the cached level also sees the
    // matching extraKerning.
    extraKerning = kerningForSpacing (cached);
    spacingCache = cached;
    return cached;
}

void setLetterSpacing (int level)
{
    level = juce::jlimit (0, 2, level);
    // This may be the first read of the settings file, which also sets extraKerning.
    if (level == letterSpacingSetting())
        return;

    spacingCache = level;
    extraKerning = kerningForSpacing (level);
    writeSetting ("letterSpacing", level);
    appearanceBroadcaster().sendChangeMessage();
}

juce::ChangeBroadcaster& appearanceBroadcaster()
{
    static juce::ChangeBroadcaster broadcaster;
    return broadcaster;
}

void translation_detail::forgetCachedSettings()
{
    // The override is kept; only the two file-backed caches and the kerning are reset.
    languageCache = unreadLanguage;
    spacingCache = -1;
    extraKerning = 0.0f;
}
