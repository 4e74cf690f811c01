/*
 * Tests that retranslateComponent and retranslateTree rewrite the texts of existing labels,
 * buttons, tooltips and combo boxes after the language override changes. A component can carry its
 * source and last output in properties: trTextSrc/trTextOut for text, trTipSrc/trTipOut for
 * tooltips and trItemsSrc for combo items. With those, a shared rendering still finds its own row.
 * Without them, the shown text is traced back through the table, and a text shared by several rows
 * or absent from it stays as shown. Marked subtrees and labels being edited are skipped, and
 * makeLanguageMenu offers automatic plus the seven native names.
 */
#include <gtest/gtest.h>

#include "editor/text/Translation.h"
#include "editor/TranslationUi.h"

namespace
{
// Decodes the u8 literals as UTF-8.
juce::String u (const char* text) { return juce::String::fromUTF8 (text); }

struct ScopedLanguage
{
    // Records the override in force so the destructor can put it back.
    explicit ScopedLanguage (int language) : previous (languageOverride()) { setLanguageOverride (language); }
    ~ScopedLanguage() { setLanguageOverride (previous); }
    // Changes the language mid-test without changing what the destructor restores.
    void set (int language) { setLanguageOverride (language); }
    int previous;
};
} // namespace

TEST (Retranslate, LabelsKeepTheirKnownSourceEvenWhenTheRenderingIsShared)
{
    ScopedLanguage language (2);
    // "Tono" is shared by three rows and this label records no source, so retranslation cannot
    // know which row it came from.
    juce::Label made ({}, tr ("Ton"));          // made in Spanish: "Tono", shared by three rows
    juce::Label traced ({}, tr ("Ton"));
    // Gives the second label a known source and output, so it can follow the language even though
    // its rendering is shared.
    traced.getProperties().set ("trTextSrc", "Ton");
    traced.getProperties().set ("trTextOut", "Tono");
    ASSERT_EQ (made.getText(), "Tono");

    language.set (1);
    retranslateComponent (made);
    retranslateComponent (traced);
    EXPECT_EQ (made.getText(), "Tono");
    EXPECT_EQ (traced.getText(), "Tone");

    // A text the program replaced since is traced back through the table again.
    traced.setText (tr ("Mitte|pan"), juce::dontSendNotification);
    language.set (3);
    retranslateComponent (traced);
    EXPECT_EQ (traced.getText(), "Centre");
    // The traced-back source replaces the one recorded earlier, so later passes start from the new
    // text.
    EXPECT_EQ (traced.getProperties()["trTextSrc"].toString(), "Mitte|pan");
}

TEST (Retranslate, ButtonsAndTooltipsFollowTheLanguage)
{
    ScopedLanguage language (0);
    juce::TextButton button (tr (u8"Schließen"));
    button.setTooltip (tr ("Kit laden (.quib)"));
    juce::HyperlinkButton link;
    // No row holds this tooltip, so it must come through every pass unchanged.
    const auto address = u (u8"https://example.org  ·  Morvelintaque v1.0.0");
    link.setTooltip (address);

    language.set (6);
    retranslateComponent (button);
    retranslateComponent (link);
    EXPECT_EQ (button.getButtonText(), u (u8"Закрыть"));
    EXPECT_EQ (button.getTooltip(), u (u8"Загрузить набор (.quib)"));
    // An empty button text stays empty.
    EXPECT_EQ (link.getButtonText(), "");
    EXPECT_EQ (link.getTooltip(), address);

    // Going back to German restores the exact sources, ß included, from the recorded texts.
    language.set (0);
    retranslateComponent (button);
    EXPECT_EQ (button.getButtonText(), u (u8"Schließen"));
    EXPECT_EQ (button.getTooltip(), "Kit laden (.quib)");
}

TEST (Retranslate, PlatformWordingIsFollowedOnlyFromAKnownSource)
{
    ScopedLanguage language (0);
    juce::TextButton untraced, traced;
    // The tooltip shown, with Explorer, is not a table key, since the key says Finder, so tracing
    // it back finds nothing.
    untraced.setTooltip (tr ("Im Finder zeigen"));
    traced.setTooltip (tr ("Im Finder zeigen"));
    traced.getProperties().set ("trTipSrc", "Im Finder zeigen");
    traced.getProperties().set ("trTipOut", "Im Explorer zeigen");

    language.set (4);
    retranslateComponent (untraced);
    retranslateComponent (traced);
    EXPECT_EQ (untraced.getTooltip(), "Im Explorer zeigen");    // the table has no such text
    // From the recorded source, the Chinese rendering gets the platform wording as well.
    EXPECT_EQ (traced.getTooltip(), u (u8"在资源管理器中显示"));

    language.set (6);
    retranslateComponent (traced);
    EXPECT_EQ (traced.getTooltip(), u (u8"Показать в Explorer"));
}

TEST (Retranslate, ComboBoxItemsKeepIdsAndSelection)
{
    ScopedLanguage language (0);
    juce::ComboBox box;
    box.addItem (tr ("Raum"), 10);
    box.addItem (tr ("Halle"), 11);
    box.addItem (tr ("Platte"), 12);
    box.setSelectedId (11, juce::dontSendNotification);
    // The placeholder text shown with no selection is retranslated too.
    box.setTextWhenNothingSelected (tr (u8"Werks-Pad laden …"));

    language.set (1);
    retranslateComponent (box);
    EXPECT_EQ (box.getItemText (0), "Room");
    EXPECT_EQ (box.getItemText (1), "Concert hall");
    EXPECT_EQ (box.getItemId (2), 12);
    // Item ids and the selected id survive the rewrite, and the shown text follows the selected
    // item.
    EXPECT_EQ (box.getSelectedId(), 11);
    EXPECT_EQ (box.getText(), "Concert hall");
    EXPECT_EQ (box.getTextWhenNothingSelected(), u (u8"Load factory pad …"));

    // Items added since the last pass: every item is traced back through the table.
    box.addItem (tr ("Mitte|pan"), 13);
    language.set (3);
    retranslateComponent (box);
    EXPECT_EQ (box.getItemText (1), "Salle");
    EXPECT_EQ (box.getItemText (3), "Centre");
    EXPECT_EQ (box.getText(), "Salle");
    // Four items, two entries recorded for each.
    EXPECT_EQ (box.getProperties()["trItemsSrc"].getArray()->size(), 8);
}

TEST (Retranslate, ComboBoxPairsCarrySourcesThroughSharedRenderings)
{
    ScopedLanguage language (0);
    juce::ComboBox box;
    box.addItem (tr ("Pitch"), 1);
    box.addItem (tr ("Ton"), 2);
    box.addItem (tr (u8"Tonhöhe"), 3);

    // In Spanish all three sources render as "Tono", so their texts alone can no longer tell them
    // apart.
    language.set (2);
    retranslateComponent (box);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (box.getItemText (i), "Tono");

    language.set (1);
    retranslateComponent (box);
    // Each item returns to its own row, so "Ton" becomes "Tone" while both pitch rows become
    // "Pitch".
    EXPECT_EQ (box.getItemText (0), "Pitch");
    EXPECT_EQ (box.getItemText (1), "Tone");
    EXPECT_EQ (box.getItemText (2), "Pitch");
}

TEST (Retranslate, TreeSkipsMarkedSubtreesAndLabelsBeingEdited)
{
    ScopedLanguage language (0);
    juce::Component root, marked;
    juce::Label free ({}, tr ("Sprache")), inside ({}, tr ("Sprache")), edited ({}, tr ("Sprache"));
    edited.setTooltip (tr ("Schließen"));
    edited.setEditable (true);
    root.addAndMakeVisible (free);
    root.addAndMakeVisible (marked);
    root.addAndMakeVisible (edited);
    marked.addAndMakeVisible (inside);
    // Everything under marked, inside included, is left alone by retranslateTree.
    markNoTranslate (marked);

    // While its editor is open the label keeps its text, but its tooltip is still retranslated.
    edited.showEditor();
    ASSERT_TRUE (edited.isBeingEdited());

    language.set (4);
    retranslateTree (root);
    EXPECT_EQ (free.getText(), u (u8"语言"));
    EXPECT_EQ (inside.getText(), "Sprache");
    EXPECT_EQ (edited.getText(), "Sprache");
    EXPECT_EQ (edited.getTooltip(), u (u8"关闭"));

    // Closes the editor, discarding edits, before the test ends.
    edited.hideEditor (true);
}

TEST (LanguageMenu, OffersAutomaticThenTheSevenNativeNamesWithTheChoiceTicked)
{
    ScopedLanguage language (1);
    const auto menu = makeLanguageMenu();

    juce::StringArray texts;
    int ticked = 0, separators = 0;
    // Separators are counted apart; every other item must be enabled, carry an action and bring
    // its text.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator) { ++separators; continue; }
        texts.add (item.text);
        ticked += item.isTicked ? 1 : 0;
        EXPECT_TRUE (item.isEnabled);
        EXPECT_TRUE (item.action != nullptr);
    }

    EXPECT_EQ (separators, 1);
    ASSERT_EQ (texts.size(), 1 + numLanguages);
    // The first entry wraps the system language's native name in the English "Automatic (…)"
    // wording, because the override is English.
    EXPECT_EQ (texts[0], tr ("Automatisch (%1)", languageName (systemLanguage())));
    EXPECT_TRUE (texts[0].startsWith ("Automatic ("));
    for (int i = 0; i < numLanguages; ++i)
        EXPECT_EQ (texts[i + 1], languageName (i));
    // Exactly one entry, the current choice, is ticked.
    EXPECT_EQ (ticked, 1);
}
