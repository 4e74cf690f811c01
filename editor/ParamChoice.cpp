/*
 * Builds a caption over a combo box whose items come from a ParamSpec's choice texts, each shown
 * through tr. Every binding path runs through fill, which keeps the spec pointer and tooltip
 * source that retranslate later reuses. A user pick is reported through onChange as a choice
 * index, while updateFromCell pushes cell values back without notification.
 */
#include "editor/ParamChoice.h"

#include "editor/OstrelLookAndFeel.h"
#include "editor/text/Translation.h"
#include "processor/MorvelintaqueProcessor.h"

namespace
{
constexpr int captionHeight = 17;
constexpr int maxBoxHeight = 26;

juce::String labelOf (const quib::ParamSpec& spec)
{
    // A spec without a label gives an empty caption.
    return juce::String::fromUTF8 (spec.label != nullptr ? spec.label : "");
}
}

ParamChoice::ParamChoice()
{
    label.setJustificationType (juce::Justification::centredLeft);
    label.setFont (spacedUiFont (12.5f, juce::Font::bold));
    label.setColour (juce::Label::textColourId, juce::Colour (Palette::text));
    addAndMakeVisible (label);

    box.onChange = [this]
    {
        const int id = box.getSelectedId();
        // Id 0 means nothing is selected and reports nothing; id 3 reports index 2.0.
        if (onChange && id > 0)
            onChange ((float) (id - 1));
    };
    addAndMakeVisible (box);
}

ParamChoice::~ParamChoice()
{
    // The attachment listens to the box; it must go before the box does.
    attachment.reset();
}

void ParamChoice::fill (const quib::ParamSpec& specToUse, const juce::String& tooltip)
{
    spec = &specToUse;
    tooltipSource = sourceOf (tooltip);
    label.setText (tr (labelOf (specToUse)), juce::dontSendNotification);

    for (size_t i = 0; i < specToUse.choices.size(); ++i)
    {
        const auto text = tr (specToUse.choices[i]);
        // Choices whose translation is empty get no item, so ids can have gaps, but each remaining
        // item keeps id i + 1.
        if (text.isNotEmpty())
            box.addItem (text, (int) i + 1);
    }

    box.setTooltip (tooltipText (tooltip));
}

void ParamChoice::bind (int cellParam, const juce::String& tooltip)
{
    param = cellParam;
    fill (cellSpec (cellParam), tooltip);
}

void ParamChoice::bindSpec (const quib::ParamSpec& specToUse, const juce::String& tooltip)
{
    fill (specToUse, tooltip);
}

void ParamChoice::attachHostParameter (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId,
                                       const quib::ParamSpec& specToUse, const juce::String& tooltip)
{
    fill (specToUse, tooltip);

    std::unique_ptr<juce::ComboBoxParameterAttachment> replacement;
    if (auto* parameter = tree.getParameter (paramId))
        replacement = std::make_unique<juce::ComboBoxParameterAttachment> (*parameter, box, tree.undoManager);
    // The old attachment goes only once the new one holds the box.
    std::swap (attachment, replacement);
}

void ParamChoice::updateFromCell (const MorvelintaqueProcessor& processor, int cell)
{
    // The default param, numCellParams, marks an unbound choice; an attached box follows the host
    // parameter instead.
    if (attachment != nullptr || param < 0 || param >= quib::numCellParams)
        return;
    const float value = processor.getCellParam (cell, param);
    // A cell value of 1.6 rounds to 2, which selects id 3.
    box.setSelectedId (juce::roundToInt (value) + 1, juce::dontSendNotification);
}

void ParamChoice::retranslate()
{
    if (spec == nullptr)
        return;

    label.setText (tr (labelOf (*spec)), juce::dontSendNotification);

    // The id the box holds, asked before the items change: getSelectedId counts an item as
    // selected only while the box still shows that item's old text.
    const int selectedId = box.getSelectedIdAsValue().getValue();

    for (size_t i = 0; i < spec->choices.size(); ++i)
    {
        const int id = (int) i + 1;
        if (box.indexOfItemId (id) >= 0)
            box.changeItemText (id, tr (spec->choices[i]));
    }

    // With no items there is nothing to reselect.
    if (box.getNumItems() > 0)
        box.setSelectedId (selectedId, juce::dontSendNotification);

    // A set tooltipProvider takes precedence over the stored source.
    box.setTooltip (tooltipProvider ? tooltipProvider() : tooltipText (tooltipSource));
}

void ParamChoice::resized()
{
    // Height 40 gives a 17 caption and a box of min(23, 26) = 23; at height 16 or less the caption
    // takes everything and the box gets zero height.
    const int c = getHeight() <= 16 ? getHeight() : captionHeight;
    label.setBounds (0, 0, getWidth(), c);
    box.setBounds (0, c, getWidth(), juce::jmin (getHeight() - c, maxBoxHeight));
}
