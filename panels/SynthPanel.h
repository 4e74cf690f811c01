#pragma once

#include "editor/ParamChoice.h"
#include "editor/ParamKnob.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class MorvelintaqueProcessor;

// The drum synth of the current cell, written to every selected cell: 24 synth parameters in
// five groups, the factory pads, the switch between synth and sample and a close button. It
// keeps no synth values; everything shown comes from the kit at the last refresh. Message
// thread.
class SynthPanel : public juce::Component
{
public:
    struct Group
    {
        juce::String name;   // German source
        std::vector<int> ids;
        juce::Rectangle<int> bounds;
    };

    explicit SynthPanel (MorvelintaqueProcessor&);
    ~SynthPanel() override;

    void refresh();
    void applyFactoryPad();
    // Re-renders the factory pad names after a change of language.
    void retranslate();

    void paint (juce::Graphics&) override;
    void resized() override;

    int groupWidth (const Group& group) const;
    void layoutGroup (const Group& group, juce::Rectangle<int> bounds);

    std::function<int()> getCurrentCell;
    std::function<std::vector<int>()> getSelectedCells;
    std::function<void()> onClose;

    // For tests and pictures.
    juce::Label& getTitle() noexcept { return titleLabel; }
    juce::Label& getPadCaption() noexcept { return padCaption; }
    juce::Label& getHint() noexcept { return hintLabel; }
    juce::ComboBox& getPadBox() noexcept { return padBox; }
    juce::TextButton& getSourceButton() noexcept { return sourceButton; }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }
    const std::vector<Group>& getGroups() const noexcept { return groups; }
    ParamKnob* getKnob (int synthId);
    ParamChoice* getChoice (int synthId);

private:
    void edit (int synthId, float value);

    MorvelintaqueProcessor& processor;
    juce::Label titleLabel, padCaption, hintLabel;
    void fillPadBox();
    juce::ComboBox padBox;
    juce::TextButton sourceButton, closeButton;
    std::vector<Group> groups;
    std::map<int, std::unique_ptr<ParamKnob>> knobs;
    std::map<int, std::unique_ptr<ParamChoice>> choices;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthPanel)
};
