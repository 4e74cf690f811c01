/*
 * Gives the master IR length knob a text in time units and wires the IR slot to the processor.
 * updateIrLength, called from the editor's timer, computes the effective length of the loaded
 * response into irLength and refreshes the knob's text only when it changed. The text functions
 * installed by connectIrSlot read irLength, so the knob shows milliseconds or seconds while a
 * response is loaded and percent otherwise. The lookups by master index return null for an index
 * that has no control of that kind.
 */
#include "editor/MorvelintaqueEditor.h"

#include "editor/NumberText.h"
#include "editor/ParamChoice.h"
#include "editor/ParamKnob.h"
#include "editor/text/Translation.h"
#include "kit/SampleData.h"
#include "processor/model/ParamTables.h"

namespace
{
// Master parameter indices of the IR length and IR size controls, used with masterSpec,
// masterParamId and the knob map.
constexpr int irLenIndex = 61;
constexpr int irSizeIndex = 62;
}

juce::String MorvelintaqueEditor::irLengthText (double value, double seconds)
{
    // Units stay as they are in every language; the comma too.
    if (seconds <= 0.0)
        return juce::String (roundHalfUp (value * 100.0)) + " %";
    // Example: a 2 s response at 0.25 gives 0.5 s, shown as "500 ms"; at 0.75 it gives 1.5 s,
    // shown as "1,50 s".
    const double t = seconds * value;
    if (t < 1.0)
        return juce::String (roundHalfUp (t * 1000.0)) + " ms";
    return fixedDecimals (t, 2, ',') + " s";
}

double MorvelintaqueEditor::irLengthFromText (const juce::String& text, double seconds)
{
    // Reads back what irLengthText shows; a percentage, or a plain number, counts in percent.
    const auto t = text.trim().toLowerCase().replaceCharacter (',', '.');
    const bool milliseconds = t.endsWith ("ms");
    // "ms" also ends in "s", so this test catches both units; text without a unit, or any text
    // while no response is loaded, is parsed through the knob's master spec.
    if (seconds <= 0.0 || ! (milliseconds || t.endsWith ("s")))
        return parseValueText (text, masterSpec (irLenIndex));
    // Letters, spaces and the unit are dropped before the number is read.
    const double typed = t.retainCharacters ("0123456789.-+").getDoubleValue();
    // Example: "750 ms" with a 2 s response gives 0.75 / 2 = 0.375; "1,5 s" becomes "1.5 s" and
    // gives 0.75.
    return (milliseconds ? typed * 0.001 : typed) / seconds;
}

ParamKnob* MorvelintaqueEditor::getMasterKnob (int masterIndex)
{
    const auto found = masterKnobs.find (masterIndex);
    return found != masterKnobs.end() ? found->second.get() : nullptr;
}

ParamChoice* MorvelintaqueEditor::getMasterChoice (int masterIndex)
{
    const auto found = masterChoices.find (masterIndex);
    return found != masterChoices.end() ? found->second.get() : nullptr;
}

juce::Button* MorvelintaqueEditor::getMasterToggle (int masterIndex)
{
    const auto found = masterToggles.find (masterIndex);
    return found != masterToggles.end() ? found->second.get() : nullptr;
}

void MorvelintaqueEditor::connectIrSlot()
{
    if (auto* knob = getMasterKnob (irLenIndex))
    {
        // Set after the attachment, which brings text functions of its own.
        knob->slider.textFromValueFunction = [this] (double v) { return irLengthText (v, irLength); };
        knob->slider.valueFromTextFunction = [this] (const juce::String& text) { return irLengthFromText (text, irLength); };
        // Redraws the text at once with the new function, instead of waiting for the next value
        // change.
        knob->slider.updateText();
    }

    irSlot.onBrowse = [this] { browseIr(); };
    irSlot.onClear = [this] { processor.clearIr(); };
    irSlot.onFileChosen = [this] (const juce::String& path)
    {
        // Success is told once the response is loaded; a failure comes as the processor's text.
        juce::Component::SafePointer<MorvelintaqueEditor> editor (this);
        const auto name = juce::File (path).getFileName();
        // The completion is forwarded through callAsync so the status is set on the message
        // thread, and the safe pointer drops it when the editor has closed in the meantime.
        processor.loadIr (path, [editor, name]
        {
            juce::MessageManager::callAsync ([editor, name]
            {
                if (editor != nullptr)
                    editor->showStatus (tr ("IR geladen: ") + name, false);
            });
        });
    };
    irSlot.getBrowserSelection = [this] { return sampleBrowser.getSelectedPaths(); };
}

void MorvelintaqueEditor::refreshMasterControls()
{
    for (auto& [index, knob] : masterKnobs)
    {
        const auto id = masterParamId (index);
        // Copies the learn state of each master knob: its mapped controller and whether it is
        // being learned.
        knob->setLearnState (processor.hostParamController (id), processor.isLearningHostParam (id));
    }
}

void MorvelintaqueEditor::updateIrLength()
{
    double seconds = 0.0;
    if (const auto sample = processor.getIrSample(); sample != nullptr && sample->sampleRate > 0.0)
    {
        const auto* size = processor.getParameterTree().getRawParameterValue (masterParamId (irSizeIndex));
        // The IR size factor is clamped to 0.5–2 and taken as 1 when the parameter cannot be
        // found.
        const double factor = juce::jlimit (0.5, 2.0, size != nullptr ? (double) size->load() : 1.0);
        // Example: 96000 samples at 48 kHz with size 1.5 give 3 s; a 4 s response at size 2 would
        // give 8 s and is capped at 6.
        seconds = juce::jmin (6.0, sample->audio.getNumSamples() / sample->sampleRate * factor);
    }

    // Only a real change rewrites the knob text, so the timer does not redraw it on every tick.
    if (std::abs (seconds - irLength) > 1e-6)
    {
        irLength = seconds;
        if (auto* knob = getMasterKnob (irLenIndex))
            knob->slider.updateText();
    }
}
