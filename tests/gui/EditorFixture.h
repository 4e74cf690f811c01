#pragma once

#include "gui/GuiDriver.h"
#include "gui/GuiProcessor.h"

#include "editor/MorvelintaqueEditor.h"

#include <memory>
#include <vector>

namespace morvgui
{
// A real processor and its editor at the top left of the shared window, big enough for any zoom.
class EditorFixture : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        editor.reset (dynamic_cast<MorvelintaqueEditor*> (gui->processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        window->setSize (2000, 1600);
        window->place (*editor, editor->getBounds().withPosition (0, 0));
        pump (10);
    }

    void TearDown() override
    {
        editor.reset();
        GuiTest::TearDown();
    }

    MorvelintaqueProcessor& processor() { return gui->processor; }

    // Selects cells as a person does: a click on the first, Ctrl-clicks on the others.
    void selectCells (std::initializer_list<int> cells)
    {
        auto& grid = editor->getCellMatrix();
        bool first = true;
        for (int cell : cells)
        {
            const auto b = grid.cellBounds (cell);
            mouse.click (grid, { b.getX() + 0.3f * b.getWidth(), b.getY() + 0.3f * b.getHeight() },
                         first ? juce::ModifierKeys() : juce::ModifierKeys (juce::ModifierKeys::ctrlModifier));
            first = false;
        }
        pump (10);
    }

    juce::Colour statusColour() { return editor->getStatusLabel().findColour (juce::Label::textColourId); }
    juce::String statusText() { return editor->getStatusLabel().getText(); }

    std::unique_ptr<GuiProcessor> gui = std::make_unique<GuiProcessor>();
    std::unique_ptr<MorvelintaqueEditor> editor;
};

// A note on `key` reaches the prepared processor while incoming notes select cells; the
// processor's tick finds the cell and the editor's tick makes it current. The ticks are
// called, not waited for: a test that holds a mouse button must not pump.
inline void selectByMidiNote (MorvelintaqueEditor& editor, MorvelintaqueProcessor& processor, int key)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);   // notes still pending (a clicked cell plays) go first
    auto ui = processor.getUiState();
    ui.midiSelect = true;
    processor.setUiState (ui);
    midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
    processor.processBlock (buffer, midi);
    processor.timerCallback();
    ((juce::Timer&) editor).timerCallback();
}

// One entry of a menu as a person reads it.
struct MenuEntry
{
    juce::String text;
    bool header = false, separator = false, ticked = false, enabled = true;
    const juce::PopupMenu* subMenu = nullptr;
    std::function<void()> action;
};

// The top-level entries of `menu`, in order, separators and headers included.
inline std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;
    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back ({ item.text, item.isSectionHeader, item.isSeparator, item.isTicked, item.isEnabled,
                             item.subMenu.get(), item.action });
    }
    return entries;
}

// The entry with this text at the top level of `menu`; fails the test when there is none.
inline MenuEntry entryNamed (const juce::PopupMenu& menu, const juce::String& text)
{
    for (auto& e : entriesOf (menu))
        if (e.text == text)
            return e;
    ADD_FAILURE() << "no menu entry " << text;
    return {};
}

inline std::vector<juce::String> textsOf (const juce::PopupMenu& menu)
{
    std::vector<juce::String> texts;
    for (auto& e : entriesOf (menu))
        texts.push_back (e.separator ? juce::String ("---") : e.text);
    return texts;
}
}
