#pragma once

#include "processor/model/KitModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class MorvelintaqueProcessor;

// The grid of the kit's cells: tiles with colour, picture, name, key, mute and solo, the
// trigger flash, the selection and the current cell, a click that plays a cell, drags that
// swap or copy cells, the context menu, the inline rename and drops of files, host text and
// browser items. Paints only its own copies of the kit (refresh), so painting never takes the
// kit lock. Message thread.
class CellMatrix : public juce::Component,
                   public juce::FileDragAndDropTarget,
                   public juce::TextDragAndDropTarget,
                   public juce::DragAndDropTarget,
                   public juce::TooltipClient,
                   public juce::Timer
{
public:
    // The inline name editor; Tab without modifiers goes to onTab when it is set.
    class RenameEditor : public juce::TextEditor
    {
    public:
        bool keyPressed (const juce::KeyPress&) override;
        std::function<void()> onTab;
    };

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
    // Whether the tile shows mute and solo as boxes that take clicks; small and one-line tiles
    // show them as badges in the text line instead.
    bool hasStateBoxes (int cell) const;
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
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override {}
    bool keyPressed (const juce::KeyPress&) override;
    juce::String getTooltip() override;

    // The context menu of a cell, built from the current state; every action carries what it
    // needs. showMenu opens it asynchronously over the cell.
    juce::PopupMenu buildMenu (int cell);
    void showMenu (int cell);

    // Inline rename: rename opens the editor over a cell (ignored outside the grid);
    // finishRename closes it, storing the trimmed text when `commit` and it changed, then
    // opens `nextCell` later when that is 0 or more.
    void rename (int cell);
    void finishRename (bool commit, int nextCell);
    int getRenameCell() const noexcept { return renameCell; }
    RenameEditor* getRenameEditor() const noexcept { return renameEditor.get(); }

    // Drops from other programs (files, folders, cell presets, host text) and browser items.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray&, int x, int y) override { setDropHover (x, y); }
    void fileDragMove (const juce::StringArray&, int x, int y) override { setDropHover (x, y); }
    void fileDragExit (const juce::StringArray&) override { clearDropHover(); }
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    bool isInterestedInTextDrag (const juce::String& text) override;
    void textDragEnter (const juce::String&, int x, int y) override { setDropHover (x, y); }
    void textDragMove (const juce::String&, int x, int y) override { setDropHover (x, y); }
    void textDragExit (const juce::String&) override { clearDropHover(); }
    void textDropped (const juce::String& text, int x, int y) override;
    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails& d) override { setDropHover (d.localPosition.x, d.localPosition.y); }
    void itemDragMove (const SourceDetails& d) override { setDropHover (d.localPosition.x, d.localPosition.y); }
    void itemDragExit (const SourceDetails&) override { clearDropHover(); }
    void itemDropped (const SourceDetails&) override;
    void setDropHover (int x, int y);
    int getDropHoverCell() const noexcept { return dropHoverCell; }
    // Audio files load into consecutive cells from `cell` on; a cell preset alone loads into
    // targetCells (cell). Selects what was filled.
    void dropFilesOnCell (int cell, const juce::StringArray& paths);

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
    void clearDropHover();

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
    bool dragging = false;
    bool pressedInSelection = false;
    // Window managers on X11 may take Alt+drag for themselves; a drag with the middle button
    // copies as Alt does.
    bool pressedWithMiddleButton = false;
    bool showSampleNames = false;
    bool fullColour = false;
    std::unique_ptr<RenameEditor> renameEditor;
    int renameCell = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CellMatrix)
};
