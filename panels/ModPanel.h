#pragma once

#include "panels/PlaceholderPanel.h"

#include <functional>
#include <vector>

class MorvelintaqueProcessor;

// The modulation matrix and the envelope and LFO controls of the current cell.
// For now a placeholder with the members and callbacks the editor wires. Message thread.
class ModPanel : public PlaceholderPanel
{
public:
    explicit ModPanel (MorvelintaqueProcessor&);

    void refresh() { repaint(); }

    std::function<void()> onOpenMaster;

private:
    MorvelintaqueProcessor& processor;
};
