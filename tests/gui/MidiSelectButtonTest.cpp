/*
 * Clicks the MIDI select button three times in a real window and checks that onClick runs after
 * each toggle flip, so the handler reads true, false, true.
 */
#include "gui/GuiDriver.h"

#include "editor/MidiSelectButton.h"

using namespace morvgui;

namespace
{
using MidiSelectButtonTest = GuiTest;

TEST_F (MidiSelectButtonTest, EachClickTogglesAndTellsTheOwner)
{
    MidiSelectButton button;
    std::vector<bool> states;
    button.onClick = [&] { states.push_back (button.getToggleState()); };
    window->place (button, { 40, 40, 24, 24 });
    EXPECT_EQ (button.getButtonText(), "MIDI");

    mouse.click (button);
    mouse.click (button);
    mouse.click (button);

    EXPECT_EQ (states, (std::vector<bool> { true, false, true }));
}
}
