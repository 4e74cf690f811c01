#pragma once

#include "gui/GuiDriver.h"
#include "gui/GuiProcessor.h"

#include "panels/CellMatrix.h"

#include <vector>

// A cell grid of its own on the shared test window, at the editor's grid size, on a fresh
// processor; the keyboard state's notes are logged. Default kit: cell i sits on key 36 + i.
namespace morvgui
{
using Mods = juce::ModifierKeys;
using Cells = std::vector<int>;

// Every note-on and note-off of the processor's keyboard state, with its velocity.
struct KeyLog : juce::MidiKeyboardState::Listener
{
    struct Event
    {
        bool on;
        int note;
        float velocity;
    };

    void handleNoteOn (juce::MidiKeyboardState*, int, int note, float velocity) override { events.push_back ({ true, note, velocity }); }
    void handleNoteOff (juce::MidiKeyboardState*, int, int note, float) override { events.push_back ({ false, note, 0.0f }); }

    std::vector<Event> events;
};

inline CellMatrix* gridOf (juce::Component& root)
{
    if (auto* grid = dynamic_cast<CellMatrix*> (&root))
        return grid;
    for (auto* child : root.getChildren())
        if (auto* grid = gridOf (*child))
            return grid;
    return nullptr;
} // namespace morvgui
inline float peakOf (const juce::AudioBuffer<float>& b)
{
    float peak = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        peak = juce::jmax (peak, b.getMagnitude (ch, 0, b.getNumSamples()));
    return peak;
}

class CellMatrixTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        gui->processor.prepareToPlay (48000.0, 512);
        gui->processor.getKeyboardState().addListener (&keys);
        window->setSize (1000, 500);
        window->place (grid, { 10, 10, 928, 196 });
        grid.onSelectionChanged = [this] { ++selectionCalls; };
        pump (10);
    }

    // The real editor on the window, laid out and settled.
    std::unique_ptr<juce::AudioProcessorEditor> openEditor()
    {
        auto editor = std::unique_ptr<juce::AudioProcessorEditor> (gui->processor.createEditor());
        window->setSize (2000, 1600);
        window->place (*editor, editor->getBounds().withPosition (0, 0));
        pump (10);
        return editor;
    }

    void TearDown() override
    {
        gui->processor.getKeyboardState().removeListener (&keys);
        GuiTest::TearDown();
    }

    juce::Point<float> inside (int cell, float fx = 0.3f, float fy = 0.3f) const
    {
        const auto b = grid.cellBounds (cell);
        return { b.getX() + fx * b.getWidth(), b.getY() + fy * b.getHeight() };
    }

    juce::AudioBuffer<float> render (juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        gui->processor.processBlock (buffer, midi);
        return buffer;
    }

    std::unique_ptr<GuiProcessor> gui = std::make_unique<GuiProcessor>();
    CellMatrix grid { gui->processor };
    KeyLog keys;
    int selectionCalls = 0;
};
} // namespace morvgui
