#pragma once

#include "editor/ParamChoice.h"
#include "editor/ParamKnob.h"
#include "processor/model/KitModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

class MorvelintaqueProcessor;

// One row of a modulation matrix, standing for one ModSlot. The cell and the master panel
// fill its boxes with their own items; the row only knows how to show and read a slot.
// Message thread.
struct ModRow
{
    juce::Label number;
    juce::ComboBox source;
    juce::ComboBox controller;
    juce::ComboBox target;
    juce::Slider amount;
    juce::TextButton clear;
    juce::TextButton onOff;

    // Builds the common parts: number r + 1, controller items, amount slider, "×" and "An".
    void setUp (int row, float numberFontHeight);
    void addSources (std::initializer_list<const char*> germanNames);

    // Shows `slot` without notification; `targetId` is the target box's id for it and
    // `controllerSource` the source id - 1 that shows the controller box.
    void show (const ModSlot& slot, int targetId, int controllerSource);
    // The slot the controls describe, with `target` already mapped from the target box.
    ModSlot compose (int target) const;

    // The amount slider's text: "+25 %", "0 %", "-40 %".
    static juce::String amountText (double value);
    // Reads a comma as a point, drops every character outside "0123456789-+." and reads the
    // rest as a number.
    static double amountFromText (const juce::String& text);
};

// Target boxes: "–" (id 1), then the cell targets (id e + 2 for entry e of cellModTargets) in
// sections and a "Synth" submenu (id 2000 + k for synth parameter k).
void fillCellTargetMenu (juce::ComboBox& box);
// "–" (id 1), then entry i of masterModTargets as id i + 2, grouped by master group.
void fillMasterTargetMenu (juce::ComboBox& box);
// Toggle state without notification and the text "An" or "Aus".
void setOnOffButton (juce::Button& button, bool on);

// The modulation matrix, envelope and LFO of the current cell; every change goes to all
// selected cells. Message thread.
class ModPanel : public juce::Component
{
public:
    explicit ModPanel (MorvelintaqueProcessor&);
    ~ModPanel() override;

    // Loads the current cell into the title, the rows and the controls.
    void refresh();
    // Writes row `row` as the slot of that index of every selected cell.
    void commitRow (int row);
    // Refills the target boxes in the current language (after a language change).
    void refillTargetMenus();

    void paint (juce::Graphics&) override;
    void resized() override;

    // A slot's target from the target box's id, and back.
    static int targetForId (int id);
    static int idForTarget (int target);

    std::function<int()> getCurrentCell;
    std::function<std::vector<int>()> getSelectedCells;
    std::function<bool (int parameter, float value)> setCellParam;
    std::function<void()> onOpenMaster;

    // For the editor's tests and pictures.
    ModRow& getRow (int index) { return rows[(size_t) index]; }
    juce::Label& getTitle() noexcept { return titleLabel; }
    juce::Label& getEnvelopeHeading() noexcept { return envelopeHeading; }
    juce::Button& getMasterButton() noexcept { return masterButton; }
    ParamKnob& getKnob (int index) { return knobs[(size_t) index]; }
    ParamChoice& getChoice (int index) { return choices[(size_t) index]; }

private:
    MorvelintaqueProcessor& processor;
    juce::Label titleLabel, envelopeHeading, lfoHeading, hintLabel;
    juce::TextButton masterButton;
    std::array<ModRow, 8> rows;
    // modAttack, modHold, modDecay, modSustain, modRelease, modEnvVel, lfoRate.
    std::array<ParamKnob, 7> knobs;
    // lfoSync, lfoShape, lfoPhaseMode.
    std::array<ParamChoice, 3> choices;
    bool updating = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModPanel)
};
