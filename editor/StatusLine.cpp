/*
 * Shows a status message in one label, orange for errors, and clears it on the 180th
 * countDownStatus call after showStatus.
 */
#include "editor/MorvelintaqueEditor.h"

void MorvelintaqueEditor::showStatus (const juce::String& text, bool error)
{
    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (error ? Palette::orange : Palette::dimText));
    statusHold = 180;
}

void MorvelintaqueEditor::countDownStatus()
{
    if (statusHold > 0 && --statusHold == 0)
        statusLabel.setText ({}, juce::dontSendNotification);
}
