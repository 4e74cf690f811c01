#pragma once

#include "panels/PlaceholderPanel.h"

#include <functional>
#include <vector>

class MorvelintaqueProcessor;

// The grid of the kit's 128 cells: the current cell and the selection.
// For now a placeholder with the members and callbacks the editor wires. Message thread.
class CellMatrix : public PlaceholderPanel
{
public:
    explicit CellMatrix (MorvelintaqueProcessor&);

    int getCurrentCell() const noexcept { return current; }
    std::vector<int> getSelection() const { return selection; }
    // Selects `cells` (the focus always among them) and tells onSelectionChanged.
    void setSelection (const std::vector<int>& cells, int focus);

    std::function<void()> onSelectionChanged;
    std::function<void (const juce::String&, bool error)> onStatus;
    std::function<juce::StringArray()> getBrowserSelection;

private:
    MorvelintaqueProcessor& processor;
    int current = 0;
    std::vector<int> selection { 0 };
};
