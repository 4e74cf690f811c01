#pragma once

#include "panels/PlaceholderPanel.h"

#include <functional>
#include <vector>

class MorvelintaqueProcessor;

// The master modulation matrix and the two master LFOs.
// For now a placeholder with the members and callbacks the editor wires. Message thread.
class MasterModPanel : public PlaceholderPanel
{
public:
    explicit MasterModPanel (MorvelintaqueProcessor&);

    void refresh() { repaint(); }

private:
    MorvelintaqueProcessor& processor;
};
