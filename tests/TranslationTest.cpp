/*
 * Tests the translation layer. tr looks a source text up in a table with one rendering per
 * language, fills the %1 to %3 placeholders, and applies platform wording. sourceOf and
 * tooltipText trace a shown rendering back to its row. In these tests the language in force comes
 * from the override, then the stored choice, then the locale environment, in that order. The
 * AppearanceSettings fixture clears the override and the cached settings, and sets LANG to French,
 * so automatic mode resolves to 3. Settings are cached until forgetCachedSettings, and
 * appearanceBroadcaster listeners hear only of changes to what is in force.
 */
#include <gtest/gtest.h>

#include "editor/text/Translation.h"
#include "processor/model/UserSettings.h"
#include "support/TestHelpers.h"

#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace
{
// Decodes the u8 literals as UTF-8, so non-ASCII expectations compare character by character.
juce::String u (const char* text) { return juce::String::fromUTF8 (text); }

// Sets or removes one environment variable for the scope of a test.
struct ScopedEnv
{
    // A null value unsets the variable; the old value is kept for the destructor.
    ScopedEnv (const char* variable, const char* value) : name (variable)
    {
        // The string getenv returns may not outlive the setenv below, so it is copied into a
        // std::string first.
        if (auto* old = std::getenv (name))
            previous = std::string (old);
        if (value != nullptr) setenv (name, value, 1);
        else                  unsetenv (name);
    }
    ~ScopedEnv()
    {
        // A variable that was absent before is removed again rather than left set to an empty
        // string.
        if (previous) setenv (name, previous->c_str(), 1);
        else          unsetenv (name);
    }
    const char* name;
    std::optional<std::string> previous;
};

// Counts the change callbacks that appearanceBroadcaster delivers while the listener exists.
struct CountingListener : juce::ChangeListener
{
    CountingListener()  { appearanceBroadcaster().addChangeListener (this); }
    ~CountingListener() override { appearanceBroadcaster().removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    // ChangeBroadcaster delivers through the message loop, so pending messages are flushed here.
    // Several messages sent before one flush merge into a single callback, which is why the tests
    // call this after each change.
    int delivered()
    {
        appearanceBroadcaster().dispatchPendingMessages();
        return count;
    }
    int count = 0;
};

// A user settings file of its own, automatic language, caches unread.
class AppearanceSettings : public ::testing::Test
{
protected:
    // Override -1 means no override, so the stored choice or the system decides; dropping the
    // cache makes the next read see this test's settings file and LANG.
    void SetUp() override
    {
        setLanguageOverride (-1);
        translation_detail::forgetCachedSettings();
    }
    // Restores the override captured when the fixture was built, then drops the cache so no later
    // test sees this one's values.
    void TearDown() override
    {
        setLanguageOverride (previousOverride);
        translation_detail::forgetCachedSettings();
    }

    // Reopens the file on each call, so keys written earlier stay and later values merge with
    // them.
    static void store (const char* key, const char* value)
    {
        juce::PropertiesFile settings (settingsOptions());
        settings.setValue (key, value);
        settings.saveIfNeeded();
    }
    // The "<absent>" default tells a key that was never written apart from one holding an empty
    // value.
    static juce::String stored (const char* key)
    {
        juce::PropertiesFile settings (settingsOptions());
        return settings.getValue (key, "<absent>");
    }

    morvtest::ScopedHome home;
    // Member initialisers run before SetUp clears the override, so this holds the value from
    // before the test.
    int previousOverride = languageOverride();
    // With LC_ALL and LC_MESSAGES removed, LANG alone decides and resolves to French (3).
    ScopedEnv lcAll { "LC_ALL", nullptr }, lcMessages { "LC_MESSAGES", nullptr }, lang { "LANG", "fr_FR.UTF-8" };
};
} // namespace

//==============================================================================
struct Example
{
    const char* source;
    std::vector<const char*> args;
    // Indexed by language number: 0 German, 1 English, 2 Spanish, 3 French, 4 Chinese, 5 Japanese,
    // 6 Russian, as the language names below show.
    const char* expected[numLanguages];
};

TEST (Translate, ExamplesInEveryLanguage)
{
    // A "|" suffix separates rows that share a German word, so "Mitte|pan" and "Mitte" render
    // differently. Platform wording turns Finder into Explorer in every language, German included.
    const Example examples[] = {
        { "", {}, { "", "", "", "", "", "", "" } },
        { "Mitte|pan", {}, { "Mitte", "Center", "Centro", "Centre", u8"居中", u8"センター", u8"Центр" } },
        { "Mitte", {}, { "Mitte", "Mid", "Medios", u8"Médiums", u8"中频", u8"ミッド", u8"Середина" } },
        { "Zelle %1", { "12" }, { "Zelle 12", "Cell 12", "Celda 12", "Cellule 12", u8"单元 12", u8"セル 12", u8"Ячейка 12" } },
        { u8"%1 Slices auf Zellen %2–%3 verteilt", { "8", "1", "8" },
          { u8"8 Slices auf Zellen 1–8 verteilt", u8"8 slices spread over cells 1–8", u8"8 slices repartidos en las celdas 1–8",
            u8"8 tranches réparties sur les cellules 1–8", u8"8 个切片已分配到单元 1–8", u8"8 スライスをセル 1–8 に振り分けました",
            u8"8 слайсов разложено по ячейкам 1–8" } },
        { "Im Finder zeigen", {},
          { "Im Explorer zeigen", "Show in Explorer", "Mostrar en Explorer", "Afficher dans Explorer", u8"在资源管理器中显示",
            u8"Explorer で表示", u8"Показать в Explorer" } },
        { u8"Sample laden …", {},
          { u8"Sample laden …", u8"Load sample …", u8"Cargar sample …", u8"Charger un sample …", u8"载入采样 …",
            u8"サンプルを読み込む …", u8"Загрузить сэмпл …" } },
        { u8"Load sample …", {},   // a rendering leads back to its row
          { u8"Sample laden …", u8"Load sample …", u8"Cargar sample …", u8"Charger un sample …", u8"载入采样 …",
            u8"サンプルを読み込む …", u8"Загрузить сэмпл …" } },
        { u8"IR laden …\noder Datei hierher ziehen", {},
          { u8"IR laden …\noder Datei hierher ziehen", u8"Load IR …\nor drag a file here", u8"Cargar IR …\no arrastra un archivo aquí",
            u8"Charger une IR …\nou glissez un fichier ici", u8"载入 IR …\n或将文件拖到这里", u8"IR を読み込む …\nまたはファイルをここへドラッグ",
            u8"Загрузить IR …\nили перетащите файл сюда" } },
        { "Automatisch (%1)", { "Deutsch" },
          { "Automatisch (Deutsch)", "Automatic (Deutsch)", u8"Automático (Deutsch)", "Automatique (Deutsch)", u8"自动（Deutsch）",
            u8"自動 (Deutsch)", u8"Автоматически (Deutsch)" } },
        // Shared by two rows: no way back, shown as it is.
        { u8"Spread over cells %1–%2", {}, { u8"Spread over cells %1–%2", u8"Spread over cells %1–%2", u8"Spread over cells %1–%2",
                                            u8"Spread over cells %1–%2", u8"Spread over cells %1–%2", u8"Spread over cells %1–%2",
                                            u8"Spread over cells %1–%2" } },
        // No row: the text before its "|", with the platform wording.
        { "Gibt es nicht|kontext", {}, { "Gibt es nicht", "Gibt es nicht", "Gibt es nicht", "Gibt es nicht", "Gibt es nicht",
                                         "Gibt es nicht", "Gibt es nicht" } },
        { "Ordner im Finder|x", {}, { "Ordner im Explorer", "Ordner im Explorer", "Ordner im Explorer", "Ordner im Explorer",
                                      "Ordner im Explorer", "Ordner im Explorer", "Ordner im Explorer" } },
    };

    for (int language = 0; language < numLanguages; ++language)
    {
        morvtest::ScopedLanguage scope (language);
        for (const auto& e : examples)
        {
            const auto source = u (e.source);
            juce::String result;
            // tr has overloads for zero to three arguments, and no example has more than three, so
            // default covers exactly three.
            switch (e.args.size())
            {
                case 0:  result = tr (source); break;
                case 1:  result = tr (source, u (e.args[0])); break;
                case 2:  result = tr (source, u (e.args[0]), u (e.args[1])); break;
                default: result = tr (source, u (e.args[0]), u (e.args[1]), u (e.args[2])); break;
            }
            EXPECT_EQ (result, u (e.expected[language])) << "language " << language << ": " << e.source;
        }
    }
}

TEST (Translate, PlaceholdersFillInOrderAndUnfilledOnesStay)
{
    morvtest::ScopedLanguage english (1);
    // With no argument given, %1 survives in the English rendering.
    EXPECT_EQ (tr ("Zelle %1"), "Cell %1");
    EXPECT_EQ (tr (u8"%1 Slices auf Zellen %2–%3 verteilt", "4"), u (u8"4 slices spread over cells %2–%3"));
    // Each replacement runs over the text the previous one produced.
    EXPECT_EQ (tr (u8"%1 Slices auf Zellen %2–%3 verteilt", "%2", "5", "%1"), u (u8"5 slices spread over cells 5–%1"));
    // No row holds this text, so it stays German, and both copies of %1 are filled.
    EXPECT_EQ (tr ("Zelle %1 und %1", "3"), "Zelle 3 und 3");
}

TEST (Translate, CharPointersAreUtf8AndNullIsEmpty)
{
    morvtest::ScopedLanguage english (1);
    // The cast selects the const char* overload, which returns an empty text for null.
    EXPECT_EQ (tr ((const char*) nullptr), "");
    EXPECT_EQ (tr (u8"Sägezahn"), "Saw");
    EXPECT_EQ (tr (u8"Größe"), "Size");
    EXPECT_EQ (tr (u8"Zuordnung entfernen (CC %1)", "74"), "Remove assignment (CC 74)");
}

TEST (Translate, LookupAloneKeepsTheTableWording)
{
    morvtest::ScopedLanguage chinese (4);
    // lookupTranslation gives the table's own wording, with Finder; only applyPlatformWording
    // turns it into what tr shows.
    EXPECT_EQ (lookupTranslation ("Im Finder zeigen"), u (u8"在访达中显示"));
    EXPECT_EQ (applyPlatformWording (lookupTranslation ("Im Finder zeigen")), tr ("Im Finder zeigen"));
    // Every occurrence is replaced, not just the first.
    EXPECT_EQ (applyPlatformWording ("Finder, Finder"), "Explorer, Explorer");
}

TEST (Translate, SourcesAndTooltipsTraceShownTextsBack)
{
    morvtest::ScopedLanguage german (0);
    // An English rendering leads back to the full key, context suffix included.
    EXPECT_EQ (sourceOf ("Center"), "Mitte|pan");
    EXPECT_EQ (sourceOf ("Mitte"), "Mitte");
    EXPECT_EQ (sourceOf ("Tono"), "Tono");                       // three rows share it
    // A text with no row comes back unchanged.
    EXPECT_EQ (sourceOf ("Nirgends"), "Nirgends");
    EXPECT_TRUE (isTranslationSource ("Mitte|pan"));
    EXPECT_FALSE (isTranslationSource ("Center"));
    EXPECT_FALSE (isTranslationSource ("Mitte|PAN"));            // keys compare exactly

    // A known rendering is shown as the German source without its "|" suffix, and with platform
    // wording applied.
    EXPECT_EQ (tooltipText ("Center"), "Mitte");
    EXPECT_EQ (tooltipText ("Im Finder zeigen"), "Im Explorer zeigen");
    EXPECT_EQ (tooltipText ("Ordner im Finder|x"), "Ordner im Finder|x");   // no row: untouched
}

TEST (Translate, LanguageNamesAreNativeAndOnlyForTheSevenLanguages)
{
    const char* names[] { "Deutsch", "English", u8"Español", u8"Français", u8"中文", u8"日本語", u8"Русский" };
    for (int i = 0; i < numLanguages; ++i)
        EXPECT_EQ (languageName (i), u (names[i]));
    // Numbers outside 0 to numLanguages-1 give an empty name instead of failing.
    EXPECT_EQ (languageName (-1), "");
    EXPECT_EQ (languageName (numLanguages), "");
}

TEST (Translate, ManyThreadsReadTheTableAtOnce)
{
    morvtest::ScopedLanguage russian (6);
    const auto& table = translationTable();
    std::vector<juce::String> expected;
    // Expectations are built on one thread first, so the threads compare against fixed values.
    for (int r = 0; r < table.numRows(); ++r)
        expected.push_back (tr (table.getRow (r)[0]));

    // Atomic because all six threads may count a mismatch at the same moment.
    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> threads;
    // Each thread starts at row t and steps by 3, so threads t and t+3 read the same rows and
    // every row is read concurrently by two threads, 20 times each.
    for (int t = 0; t < 6; ++t)
        threads.emplace_back ([&, t] {
            for (int pass = 0; pass < 20; ++pass)
                for (int r = t; r < table.numRows(); r += 3)
                    if (tr (table.getRow (r)[0]) != expected[(size_t) r])
                        ++mismatches;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (mismatches.load(), 0);
}

//==============================================================================
TEST (SystemLanguage, ComesFromTheLocaleEnvironmentInPriorityOrder)
{
    struct Case { const char* lcAll; const char* lcMessages; const char* lang; int expected; };
    // LC_ALL wins over LC_MESSAGES, which wins over LANG. Only the language part counts. Unknown
    // languages, C, POSIX and a fully unset environment all give English (1).
    const Case cases[] = {
        { nullptr, nullptr, "de_DE.UTF-8", 0 },
        { nullptr, nullptr, "ru_RU.UTF-8", 6 },
        { nullptr, nullptr, "es_ES@euro", 2 },
        { nullptr, nullptr, "zh_TW.UTF-8", 4 },            // any region
        { nullptr, "ja_JP.UTF-8", "de_DE.UTF-8", 5 },
        { "fr_CA.UTF-8", "ja_JP.UTF-8", "de_DE.UTF-8", 3 },
        { "", "", "de_AT", 0 },                            // empty counts as unset
        { nullptr, nullptr, "pt_BR.UTF-8", 1 },
        { nullptr, nullptr, "C", 1 },
        { nullptr, nullptr, "C.UTF-8", 1 },
        { nullptr, nullptr, "POSIX", 1 },
        { "DE_de", nullptr, nullptr, 0 },                  // case does not matter
        { nullptr, nullptr, nullptr, 1 },
    };
    for (const auto& c : cases)
    {
        // Each case sets all three variables, and they are restored when the iteration ends.
        ScopedEnv a ("LC_ALL", c.lcAll), m ("LC_MESSAGES", c.lcMessages), l ("LANG", c.lang);
        EXPECT_EQ (systemLanguage(), c.expected)
            << (c.lcAll ? c.lcAll : "-") << " / " << (c.lcMessages ? c.lcMessages : "-") << " / " << (c.lang ? c.lang : "-");
    }
}

TEST_F (AppearanceSettings, AutomaticFollowsTheSystemAndAChoiceOrOverrideWins)
{
    // -1 is automatic: the stored choice is absent, so the system's French decides.
    EXPECT_EQ (languageSetting(), -1);
    EXPECT_EQ (currentLanguage(), 3);
    EXPECT_EQ (tr ("Zelle %1", "2"), "Cellule 2");

    ScopedEnv russian ("LANG", "ru_RU.UTF-8");   // asked afresh while automatic
    EXPECT_EQ (tr ("Zelle %1", "2"), u (u8"Ячейка 2"));

    // A stored choice beats the system, the override beats the choice, and override -1 falls back
    // to the choice (5).
    setLanguage (5);
    EXPECT_EQ (currentLanguage(), 5);
    setLanguageOverride (1);
    EXPECT_EQ (currentLanguage(), 1);
    setLanguageOverride (-1);
    EXPECT_EQ (currentLanguage(), 5);
}

TEST_F (AppearanceSettings, StoredValuesAreClamped)
{
    struct Case { const char* language; int expectedLanguage; const char* spacing; int expectedSpacing; float kerning; };
    // Stored language is clamped to -1..6 and spacing to 0..2; an absent key gives -1 and 0. For
    // example "9" gives 6, and "5" gives level 2, that is kerning 0.07.
    const Case cases[] = {
        { "9", 6, "5", 2, 0.07f },
        { "-7", -1, "-3", 0, 0.0f },
        { "4", 4, "1", 1, 0.035f },
        { nullptr, -1, nullptr, 0, 0.0f },
    };
    for (const auto& c : cases)
    {
        // Deleting the file keeps keys from the previous case from leaking into this one.
        juce::PropertiesFile (settingsOptions()).getFile().deleteFile();
        if (c.language != nullptr) store ("language", c.language);
        if (c.spacing != nullptr)  store ("letterSpacing", c.spacing);
        // Without this, the values cached by the previous case would be returned.
        translation_detail::forgetCachedSettings();

        EXPECT_EQ (languageSetting(), c.expectedLanguage) << (c.language ? c.language : "absent");
        EXPECT_FLOAT_EQ (extraKerning.load(), 0.0f);   // not before the level is read
        EXPECT_EQ (letterSpacingSetting(), c.expectedSpacing) << (c.spacing ? c.spacing : "absent");
        // extraKerning is set as a side effect of reading the spacing level.
        EXPECT_FLOAT_EQ (extraKerning.load(), c.kerning);
    }
}

TEST_F (AppearanceSettings, CachedSettingsIgnoreLaterChangesOfTheFile)
{
    store ("language", "2");
    store ("letterSpacing", "1");
    EXPECT_EQ (languageSetting(), 2);
    EXPECT_EQ (letterSpacingSetting(), 1);

    store ("language", "6");           // another instance writes
    store ("letterSpacing", "2");
    // Values read once stay in force until the cache is dropped, whatever the file says now.
    EXPECT_EQ (languageSetting(), 2);
    EXPECT_EQ (letterSpacingSetting(), 1);
}

TEST_F (AppearanceSettings, ChoosingALanguageSavesItAndTellsEditorsOnlyOnAChange)
{
    CountingListener listener;
    // An unrelated key, used to check that saving the language rewrites only its own key.
    store ("searchRoots", "/samples");

    setLanguage (3);                    // French is what the system gives anyway
    EXPECT_EQ (stored ("language"), "3");
    // The language in force stays 3, so nothing is announced, though "3" is saved.
    EXPECT_EQ (listener.delivered(), 0);

    // Automatic also resolves to French here, so the saved "-1" brings no notification either.
    setLanguage (-1);
    EXPECT_EQ (stored ("language"), "-1");
    EXPECT_EQ (listener.delivered(), 0);

    // The language in force changes from 3 to 1, which is the first notification.
    setLanguage (1);
    EXPECT_EQ (listener.delivered(), 1);
    EXPECT_EQ (tr ("Zelle %1", "1"), "Cell 1");

    // 12 is above 6, so it is clamped to 6, which is both saved and announced.
    setLanguage (12);                   // clamped to Russian
    EXPECT_EQ (stored ("language"), "6");
    EXPECT_EQ (listener.delivered(), 2);
    EXPECT_EQ (stored ("searchRoots"), "/samples");   // other keys survive

    translation_detail::forgetCachedSettings();      // the next start reads it back
    EXPECT_EQ (languageSetting(), 6);
}

TEST_F (AppearanceSettings, ChoosingALetterSpacingSavesItUnlessAlreadyInForce)
{
    CountingListener listener;

    // Level 0 is already in force, so nothing is written and no listener is told.
    setLetterSpacing (0);
    EXPECT_EQ (stored ("letterSpacing"), "<absent>");
    EXPECT_EQ (listener.delivered(), 0);

    // 7 is clamped to 2, which sets kerning 0.07, saves "2" and notifies once.
    setLetterSpacing (7);
    EXPECT_EQ (letterSpacingSetting(), 2);
    EXPECT_FLOAT_EQ (extraKerning.load(), 0.07f);
    EXPECT_EQ (stored ("letterSpacing"), "2");
    EXPECT_EQ (listener.delivered(), 1);

    // Going from level 2 to 1 is a change: kerning drops to 0.035 and a second notification
    // follows.
    setLetterSpacing (1);
    EXPECT_FLOAT_EQ (extraKerning.load(), 0.035f);
    EXPECT_EQ (listener.delivered(), 2);
}

TEST (LetterSpacing, KerningPerLevel)
{
    // 0.035 per level, with levels below 0 treated as 0 and above 2 as 2: -1 gives 0, and 3 gives
    // the same 0.07 as 2.
    EXPECT_FLOAT_EQ (kerningForSpacing (-1), 0.0f);
    EXPECT_FLOAT_EQ (kerningForSpacing (0), 0.0f);
    EXPECT_FLOAT_EQ (kerningForSpacing (1), 0.035f);
    EXPECT_FLOAT_EQ (kerningForSpacing (2), 0.07f);
    EXPECT_FLOAT_EQ (kerningForSpacing (3), 0.07f);
}
