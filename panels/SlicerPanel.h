#pragma once

#include "panels/PlaceholderPanel.h"

#include <functional>
#include <vector>

class MorvelintaqueProcessor;

// Slices the current cell's loop onto cells and exports grooves.
// For now a placeholder with the members and callbacks the editor wires. Message thread.
class SlicerPanel : public PlaceholderPanel
{
public:
    explicit SlicerPanel (MorvelintaqueProcessor&);

    bool isLarge() const noexcept { return large; }
    // Enlarges the panel over the cell grid or shrinks it back; tells onSizeChanged.
    void setLarge (bool shouldBeLarge);
    void refresh() { repaint(); }

    std::function<void()> onClose;
    std::function<void (bool large)> onSizeChanged;
    std::function<void (const juce::String&, bool error)> onStatus;

private:
    MorvelintaqueProcessor& processor;
    bool large = false;
};
