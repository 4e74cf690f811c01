#include "editor/MorvelintaqueEditor.h"
#include "editor/text/Translation.h"

MorvelintaqueEditor::MorvelintaqueEditor (MorvelintaqueProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    processor.getBroadcaster().addChangeListener (this);
    ui = processor.getUiState();
    setResizable (true, true);
    setSize (960, 720);
    refresh();
    startTimer (33);
}

MorvelintaqueEditor::~MorvelintaqueEditor()
{
    stopTimer();
    processor.getBroadcaster().removeChangeListener (this);
}

void MorvelintaqueEditor::refresh()
{
    kitName = processor.getKitCopy().name;
    repaint();
}

void MorvelintaqueEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

void MorvelintaqueEditor::timerCallback()
{
    const int jobs = processor.getPendingJobs();
    if (jobs != pendingJobs)
    {
        pendingJobs = jobs;
        repaint();
    }
}

void MorvelintaqueEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF061430));
    g.setColour (juce::Colour (0xFFCFE3FF));
    g.setFont (22.0f);
    g.drawText ("Morvelintaque", getLocalBounds().removeFromTop (60), juce::Justification::centred);
    g.setFont (15.0f);
    g.drawText (kitName, getLocalBounds().withTrimmedTop (60).removeFromTop (30), juce::Justification::centred);
    if (pendingJobs > 0)
        g.drawText (tr ("Lädt …"), getLocalBounds().removeFromBottom (30), juce::Justification::centred);
}

void MorvelintaqueEditor::resized() {}
