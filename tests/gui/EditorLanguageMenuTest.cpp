/*
 * Opens the real editor in the shared window and walks its language submenu. Each language item's
 * action is invoked, and the test waits for the cell tab and a joined pad text to show that
 * language. It then checks that the choice is in the settings file and that only that item is
 * ticked. Finally the automatic item brings the German text back and stores -1.
 */
#include "gui/GuiDriver.h"
#include "gui/GuiProcessor.h"
#include "gui/StoredLanguage.h"

#include "editor/MorvelintaqueEditor.h"
#include "editor/text/Translation.h"
#include "panels/SynthPanel.h"

#include <cstdlib>

// The editor's language submenu chosen item by item in a real window: each language
// re-translates the open editor and is stored, "Automatisch" goes back to the system's.

using namespace morvgui;

namespace
{
// A menu item reduced to what the test reads and calls; separators and section headers never
// become one.
struct Item
{
    juce::String text;
    bool ticked = false;
    std::function<void()> action;
};

std::vector<Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    // With true the iterator also descends into submenus, so nested items end up in one flat list.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        if (! item.isSeparator && ! item.isSectionHeader)
            items.push_back ({ item.text, item.isTicked, item.action });
    }
    return items;
}

class EditorLanguageMenu : public GuiTest
{
protected:
    void TearDown() override
    {
        editor.reset();
        GuiTest::TearDown();
    }

    // Created first and destroyed last: the temporary home outlives the editor.
    std::unique_ptr<GuiProcessor> gui = std::make_unique<GuiProcessor>();
    // Declared between the two pointers, so it is constructed after the processor and destroyed
    // after the editor but before the processor.
    StoredLanguageInForce choice;
    std::unique_ptr<MorvelintaqueEditor> editor;
};
} // namespace

TEST_F (EditorLanguageMenu, EachLanguageRetranslatesTheOpenEditorAndAutomaticGoesBack)
{
    editor.reset (dynamic_cast<MorvelintaqueEditor*> (gui->processor.createEditor()));
    ASSERT_NE (editor, nullptr);
    window->setSize (2000, 1600);
    window->place (*editor, editor->getBounds().withPosition (0, 0));
    pump (10);

    const auto cellTab = [&] { return editor->getTab (0).getButtonText(); };
    ASSERT_EQ (cellTab(), "Zelle") << "automatic, on a German system";

    auto items = itemsOf (editor->languageMenu());
    // One automatic item plus one per language, so the item at 1 + language belongs to that
    // language index.
    ASSERT_EQ ((int) items.size(), 1 + numLanguages);
    EXPECT_TRUE (items[0].text.startsWith ("Automatisch")) << items[0].text;
    EXPECT_TRUE (items[0].ticked) << "nothing stored yet";

    for (int language = 0; language < numLanguages; ++language)
    {
        const auto& item = items[(size_t) (1 + language)];
        ASSERT_EQ (item.text, languageName (language));
        ASSERT_TRUE (item.action != nullptr) << item.text;
        item.action();

        const auto expected = translationTable().lookup ("Zelle", language);
        // Pumps until the tab matches rather than checking at once, so a retranslation that
        // arrives through the message loop is also seen.
        EXPECT_TRUE (pumpUntil ([&] { return cellTab() == expected; }))
            << item.text << ": the tab reads " << cellTab() << ", not " << expected;
        EXPECT_EQ (currentLanguage(), language);
        // Texts joined from two table entries come back in the new language too.
        auto& pads = editor->getSynthPanel().getPadBox();
        const auto pad = translationTable().lookup ("Industrie", language) + juce::String::fromUTF8 (" · ")
                         + translationTable().lookup ("Bassdrum", language);
        EXPECT_EQ (pads.getItemText (pads.indexOfItemId (201)), pad) << item.text;

        // Stored, not only in force: read back from the settings file.
        translation_detail::forgetCachedSettings();
        // With the cache forgotten, the value comes from the settings file rather than from
        // memory.
        EXPECT_EQ (languageSetting(), language) << item.text;

        // The menu is rebuilt after each choice; only the chosen language may be ticked, and
        // automatic must not be.
        items = itemsOf (editor->languageMenu());
        for (int i = 0; i < (int) items.size(); ++i)
            EXPECT_EQ (items[(size_t) i].ticked, i == 1 + language) << item.text << ": item " << items[(size_t) i].text;
    }
    EXPECT_TRUE (pumpUntil ([&] { return cellTab() != "Zelle"; })) << "the last language is not German";

    // This list was rebuilt in the last iteration, and its first item is automatic.
    items[0].action();
    EXPECT_TRUE (pumpUntil ([&] { return cellTab() == "Zelle"; })) << "automatic follows the German system again: "
                                                                    << cellTab();
    translation_detail::forgetCachedSettings();
    EXPECT_EQ (languageSetting(), -1) << "automatic is stored";
    EXPECT_TRUE (itemsOf (editor->languageMenu())[0].ticked);
}
