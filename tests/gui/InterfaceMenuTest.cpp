#include "gui/GuiDriver.h"

#include "editor/OstrelLookAndFeel.h"
#include "editor/text/Translation.h"

// Popup menus of the interface in a real window: where they open, and how they read in each
// language (pictures in test-output/gui).

using namespace morvgui;

namespace
{
juce::PopupMenu makeCellMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader (tr ("Zelle %1", "12"));   // drawn in the framework's bold menu font
    menu.addItem (1, tr ("Sample laden …"));
    menu.addItem (2, tr ("Zellen-Preset laden …"));
    menu.addItem (3, tr ("Umbenennen …"));
    menu.addSeparator();
    menu.addItem (4, tr ("Zelle leeren"));
    return menu;
}

class InterfaceMenus : public GuiTest {};
} // namespace

TEST_F (InterfaceMenus, OpenInsideTheWindowOfTheirTargetInEveryLanguage)
{
    juce::TextButton button ("Menu");
    window->place (button, { 20, 20, 120, 24 });

    for (int language = 0; language < numLanguages; ++language)
    {
        const ScopedLanguage scoped (language);
        const int windowsBefore = juce::Desktop::getInstance().getNumComponents();
        makeCellMenu().showMenuAsync (menuOptionsFor (button));
        ASSERT_TRUE (pumpUntil ([] { return Driver::isAnyMenuShowing(); })) << languageName (language);

        auto* item = Driver::findMenuItem (tr ("Zelle leeren"));
        ASSERT_NE (item, nullptr) << languageName (language);
        EXPECT_TRUE (window->isParentOf (item)) << languageName (language);
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore) << "a menu window of its own";

        // Drawn in the interface's style: its own ground beside the item's text.
        pump (50);
        const auto picture = window->createComponentSnapshot (window->getLocalBounds().withSize (360, 220));
        const auto beside = window->getLocalPoint (item, juce::Point<int> (item->getWidth() - 3, item->getHeight() / 2));
        const auto ground = picture.getPixelAt (beside.x, beside.y);
        EXPECT_EQ (ground.getARGB(), juce::Colour (Palette::background).getARGB()) << ground.toDisplayString (true);
        writePng (picture, pictureFolder().getChildFile ("menu-" + juce::String (language) + ".png"));

        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (pumpUntil ([] { return ! Driver::isAnyMenuShowing(); }));
    }
}
