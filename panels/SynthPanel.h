#pragma once

#include "panels/PlaceholderPanel.h"

#include <functional>
#include <vector>

class MorvelintaqueProcessor;

// The drum synth of the selected cells.
// For now a placeholder with the members and callbacks the editor wires. Message thread.
class SynthPanel : public PlaceholderPanel
{
public:
    explicit SynthPanel (MorvelintaqueProcessor&);

    void refresh() { repaint(); }

    std::function<void()> onClose;

private:
    MorvelintaqueProcessor& processor;
};
