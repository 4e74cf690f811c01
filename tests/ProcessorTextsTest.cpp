#include "editor/text/Translation.h"
#include "processor/model/ParamTables.h"

#include <gtest/gtest.h>
#include <set>

namespace
{
juce::String utf8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

void addSpecTexts (std::set<juce::String>& texts, const quib::ParamSpec& spec)
{
    texts.insert (utf8 (spec.label));
    for (auto* c : spec.choices)
        texts.insert (utf8 (c));
}
}

// Every German text the processor side hands to tr either is a row of the table or is one of
// the few that knowingly fall back to German (numbers and tempo divisions read the same in
// every language).
TEST (ProcessorTexts, AreRowsOfTheTranslationTable)
{
    std::set<juce::String> texts { "HT", "Okt", "Mitte|pan",
                                   utf8 ("Kein lesbares Audioformat: "), "Leere Datei: ", utf8 ("L\xc3\xa4nger als 10 Minuten: ") };
    for (int i = 0; i < quib::numCellParams; ++i)
        addSpecTexts (texts, cellSpec (i));
    for (int i = 0; i < numSynthParams; ++i)
        addSpecTexts (texts, synthSpec (i));
    for (int i = 0; i < numMasterParams; ++i)
    {
        addSpecTexts (texts, masterSpec (i));
        texts.insert (utf8 (masterParamGroup (i)));
    }

    const std::set<juce::String> knownFallbacks {
        "4/1", "2/1", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/4 T", "1/8 T", "1/16 T", "1/32 T",
        "1/2 T", "1/2 .", "1/4 .", "1/8 .", "1/16 .", "Humanize an",
    };

    std::vector<juce::String> missing;
    for (const auto& t : texts)
        if (t.isNotEmpty() && ! isTranslationSource (t) && knownFallbacks.count (t) == 0)
            missing.push_back (t);

    for (const auto& m : missing)
        ADD_FAILURE() << "not a row of the table: \"" << m << "\"";
}
