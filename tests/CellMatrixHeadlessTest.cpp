/*
 * Checks that, in a process with no display, the cell grid's menu for a two-cell selection shows
 * paste disabled, both before and after its copy action runs. The test skips itself when any
 * display is present, builds the grid on a processor with a preset applied to cells 2 and 3, and
 * finds menu items by their text.
 */
#include "panels/CellMatrix.h"
#include "processor/MorvelintaqueProcessor.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The cell grid's menu in a process without a display: there is no system clipboard, so
// nothing can be pasted, not even what was just copied.

TEST (CellMatrixHeadless, WithoutADisplayPasteIsDisabledAndCopyIsHarmless)
{
    // Only a headless run proves anything here, so any listed display skips the test.
    if (! juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "a display is open";

    morvtest::ScopedHome home;
    MorvelintaqueProcessor processor;
    processor.applyDrumPreset ({ 2, 3 }, 0, 0);
    CellMatrix grid (processor);
    grid.setSelection ({ 2, 3 }, 2);

    struct Items
    {
        bool pasteEnabled = true;
        std::function<void()> copy;
    };
    // Rebuilds the menu on every call, so the second read sees the state after the copy. Paste is
    // matched by prefix and copy by exact text. If no paste item is found, pasteEnabled stays true
    // and the expectation fails.
    const auto itemsOf = [&grid]
    {
        Items items;
        const auto menu = grid.buildMenu (2);
        for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
        {
            const auto& item = it.getItem();
            if (item.text.startsWith ("Zellen einf"))
                items.pasteEnabled = item.isEnabled;
            if (item.text == "2 Zellen kopieren")
                items.copy = item.action;
        }
        return items;
    };

    auto items = itemsOf();
    EXPECT_FALSE (items.pasteEnabled);
    // ASSERT stops the test before a null action could be called.
    ASSERT_TRUE (items.copy != nullptr);
    items.copy();
    EXPECT_FALSE (itemsOf().pasteEnabled) << "the copy went nowhere";
}
