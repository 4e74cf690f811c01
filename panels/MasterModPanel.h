#pragma once

#include "editor/ParamChoice.h"
#include "editor/ParamKnob.h"
#include "panels/ModPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class MorvelintaqueProcessor;

// The kit's eight master modulation slots and the two master LFOs, whose controls follow
// their host parameters. Message thread.
class MasterModPanel : public juce::Component
{
public:
    explicit MasterModPanel (MorvelintaqueProcessor&);
    ~MasterModPanel() override;

    // Loads the master slots into the rows; the LFO controls follow the host by themselves.
    void refresh();
    // Writes row `row` as master slot `row`; the processor drops an unchanged slot.
    void commitRow (int row);
    // Refills the target boxes in the current language (after a language change).
    void refillTargetMenus();

    void paint (juce::Graphics&) override;
    void resized() override;

    // A master slot's target from the target box's id, and back.
    static int targetForId (int id);
    static int idForTarget (int target);

    ModRow& getRow (int index) { return rows[(size_t) index]; }
    ParamKnob& getRateKnob (int lfo) { return rateKnobs[(size_t) lfo]; }
    // Sync and shape of LFO 1, then of LFO 2.
    ParamChoice& getChoice (int index) { return choices[(size_t) index]; }

private:
    MorvelintaqueProcessor& processor;
    juce::Label titleLabel;
    std::array<ModRow, 8> rows;
    std::array<juce::Label, 2> lfoLabels;
    std::array<ParamKnob, 2> rateKnobs;
    std::array<ParamChoice, 4> choices;
    bool updating = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasterModPanel)
};
