#include "panels/CellMatrix.h"

#include <algorithm>

CellMatrix::CellMatrix (MorvelintaqueProcessor& p) : PlaceholderPanel ("CellMatrix"), processor (p)
{
    juce::ignoreUnused (processor);
}

void CellMatrix::setSelection (const std::vector<int>& cells, int focus)
{
    current = juce::jlimit (0, 127, focus);
    selection.clear();
    for (int c : cells)
        if (c >= 0 && c < 128 && std::find (selection.begin(), selection.end(), c) == selection.end())
            selection.push_back (c);
    if (std::find (selection.begin(), selection.end(), current) == selection.end())
        selection.push_back (current);
    if (onSelectionChanged)
        onSelectionChanged();
}
