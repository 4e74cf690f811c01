#pragma once

#include "gui/GuiDriver.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace morvgui
{
// Opens `box` with a click and walks its menu as a person would: hovers each submenu item of
// `path` until its submenu shows, then clicks the last item. Returns whether every item was
// found; the menu is closed afterwards either way.
inline bool pickFromMenu (Driver& mouse, juce::ComboBox& box, std::initializer_list<juce::String> path)
{
    mouse.click (box);
    bool found = true;
    size_t step = 0;
    for (const auto& text : path)
    {
        if (! pumpUntil ([&] { return Driver::findMenuItem (text) != nullptr; }))
        {
            ADD_FAILURE() << "no menu item \"" << text << "\"";
            found = false;
            break;
        }
        // Every menu window, submenus too, ignores a release in its first quarter second.
        pump (280);
        auto* item = Driver::findMenuItem (text);
        mouse.move (*item, item->getLocalBounds().toFloat().getCentre());
        pump (40);
        if (++step == path.size())
            mouse.click (*item);
    }
    if (! found)
        mouse.click (box);   // a click outside the open menu closes it
    const bool closed = pumpUntil ([] { return ! Driver::isAnyMenuShowing(); });
    if (! closed)
        ADD_FAILURE() << "the menu stayed open";
    return closed && found;
}

// Every item of a box's menu with the names of the submenus above it.
struct MenuLeaf
{
    juce::StringArray path;
    juce::String text;
    int id;
};

inline void collectMenu (const juce::PopupMenu& menu, juce::StringArray path, std::vector<MenuLeaf>& out)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.subMenu != nullptr)
        {
            auto deeper = path;
            deeper.add (item.text);
            collectMenu (*item.subMenu, deeper, out);
        }
        else if (! item.isSectionHeader && ! item.isSeparator)
            out.push_back ({ path, item.text, item.itemID });
    }
}

inline std::vector<MenuLeaf> menuEntries (juce::ComboBox& box)
{
    std::vector<MenuLeaf> out;
    collectMenu (*box.getRootMenu(), {}, out);
    return out;
}
}

namespace morvgui
{
// Where the panel pictures go: test-output/screens, beside the editor's pictures.
inline juce::File panelPictureFolder()
{
    auto folder = pictureFolder().getParentDirectory().getChildFile ("screens");
    folder.createDirectory();
    return folder;
}
}
