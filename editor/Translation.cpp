/*
 * Implements tr with no table: each text is cut at its first "|", given the file-manager wording
 * and has %1..%3 filled in order; an empty or null source gives an empty string.
 * letterSpacingSetting reads the clamped level once and caches it.
 */
#include "editor/Translation.h"

#include "processor/UserSettings.h"
#include <atomic>

namespace
{
juce::String untranslated (const juce::String& source)
{
    auto text = source.upToFirstOccurrenceOf ("|", false, false);
    // For example, "Im Finder zeigen|menu" becomes "Im Explorer zeigen"; the second replace swaps
    // one fixed UTF-8 text for another.
    return text.replace ("Finder", "Explorer").replace (juce::CharPointer_UTF8 ("\xe8\xae\xbf\xe8\xbe\xbe"),
                                                        juce::CharPointer_UTF8 ("\xe8\xb5\x84\xe6\xba\x90\xe7\xae\xa1\xe7\x90\x86\xe5\x99\xa8"));
}
}

juce::String tr (const juce::String& source)   { return source.isEmpty() ? juce::String() : untranslated (source); }
juce::String tr (const char* source)           { return source == nullptr ? juce::String() : tr (juce::String (juce::CharPointer_UTF8 (source))); }

juce::String tr (const juce::String& source, const juce::String& a1)
{
    return tr (source).replace ("%1", a1);
}

juce::String tr (const juce::String& source, const juce::String& a1, const juce::String& a2)
{
    return tr (source).replace ("%1", a1).replace ("%2", a2);
}

juce::String tr (const juce::String& source, const juce::String& a1, const juce::String& a2, const juce::String& a3)
{
    return tr (source).replace ("%1", a1).replace ("%2", a2).replace ("%3", a3);
}

int letterSpacingSetting()
{
    // -1 means not yet read; a clamped level is never negative, so once stored it is returned
    // without opening the file again.
    static std::atomic<int> cached { -1 };
    if (int level = cached.load(); level >= 0)
        return level;

    juce::PropertiesFile settings (settingsOptions());
    const int level = juce::jlimit (0, 2, settings.getIntValue ("letterSpacing", 0));
    cached = level;
    return level;
}
