#pragma once

#include "processor/model/KitModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

class MorvelintaqueProcessor;

// The grid of the kit's cells: tiles with colour, picture, name, key, mute and solo, the
// trigger flash, the selection and the current cell, and a click that plays a cell.
// Paints only its own copies of the kit (refresh), so painting never takes the kit lock.
// Message thread.
class CellMatrix : public juce::Component,
                   public juce::TooltipClient,
                   public juce::Timer
{
public:
    explicit CellMatrix (MorvelintaqueProcessor&);
    ~CellMatrix() override;

    // Copies the grid size, view flags and cells from the processor; trims the selection to
    // the cells that still exist. Does not call onSelectionChanged.
    void refresh();

    int getCurrentCell() const noexcept { return currentCell; }
    std::vector<int> getSelection() const { return selection; }
    // Selects `cells` (sorted, without duplicates, `focus` among them), makes `focus` current
    // and calls onSelectionChanged, whether or not anything changed.
    void setSelection (const std::vector<int>& cells, int focus);

    int getRows() const noexcept { return rows; }
    int getColumns() const noexcept { return columns; }
    int getCount() const noexcept { return juce::jmin (rows * columns, Kit::numCells); }

    // Geometry in component coordinates.
    juce::Rectangle<float> gridArea() const;
    juce::Rectangle<float> cellBounds (int cell) const;
    juce::Rectangle<float> muteBox (int cell) const;
    juce::Rectangle<float> soloBox (int cell) const;
    // The cell under `point`, -1 in the margins, the gaps and beyond the last cell.
    int cellAt (juce::Point<float> point) const;

    // The whole selection when it holds `cell`, else just `cell`.
    std::vector<int> targetCells (int cell) const;
    void selectColumn (int column, bool additive);
    void selectRow (int row, bool additive);

    // "-", "C3" or "C1–D1" for a key range.
    static juce::String keyLabel (const Cell&);

    float getFlashLevel (int cell) const noexcept { return flashLevel[(size_t) juce::jlimit (0, Kit::numCells - 1, cell)]; }
    int getPlayingNote() const noexcept { return playingNote; }

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override {}
    juce::String getTooltip() override;

    std::function<void()> onSelectionChanged;
    std::function<void (int cell)> onLoadSample;
    std::function<void (int cell)> onSavePreset;
    std::function<void (int cell)> onLoadPreset;
    std::function<void (const juce::String&, bool error)> onStatus;
    std::function<juce::StringArray()> getBrowserSelection;

private:
    void timerCallback() override;
    void paintHeaders (juce::Graphics&);
    void paintCell (juce::Graphics&, int cell);
    void paintStateBox (juce::Graphics&, juce::Rectangle<float> box, const juce::String& letter, bool on, juce::uint32 onColour);
    juce::String rowLetter (int row) const { return juce::String::charToString ((juce::juce_wchar) ('A' + row)); }

    MorvelintaqueProcessor& processor;
    int rows = 4;
    int columns = 8;
    std::array<Cell, Kit::numCells> cells;
    std::array<int, Kit::numCells> lastTriggerCount {};
    std::array<float, Kit::numCells> flashLevel {};
    std::vector<int> selection { 0 };
    int currentCell = 0;
    int pressedCell = -1;
    int dropHoverCell = -1;
    int playingNote = -1;
    int hoverCell = -1;
    bool pressedInSelection = false;
    bool showSampleNames = false;
    bool fullColour = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CellMatrix)
};
