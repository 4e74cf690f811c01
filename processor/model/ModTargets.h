#pragma once

#include "processor/model/KitModel.h"
#include <juce_core/juce_core.h>
#include <vector>

// Fixed lists and pure helpers that name the kit model's numbers: modulation targets and
// sources, the master sync divisions, note labels, cell colours and cell names. Lists are
// built once on first use (thread-safe) and read lock-free afterwards, from any thread.

// One entry of the cell modulation target menu: a cell parameter index and its German name.
struct CellModTarget
{
    int index;
    const char* name;
};

// The 44 cell parameters a cell slot may target, in menu order.
const std::vector<CellModTarget>& cellModTargets();

// Synth ids shown in the synth editor and offered to modulation: 0..22 and 24.
const std::vector<int>& synthEditIds();
// The non-choice ids of synthEditIds; a cell slot targets synth id s as 1000 + s.
const std::vector<int>& synthModTargets();
// The 48 master indices a master slot may target, in menu order.
const std::vector<int>& masterModTargets();

// True for cell targets applied once per block in the cell's channel strip rather than per voice.
bool isChannelTarget (int index);

// Source 0..9 (clamped) of a cell slot, translated.
juce::String cellModSourceName (int source);
// Source 1..6 of a master slot, translated; anything else gives an untranslated dash.
juce::String masterModSourceName (int source);

// The 15 tempo divisions of the master LFOs, delays and reverb predelay; 0 = free. Untranslated.
const std::vector<const char*>& lfoSyncNames();
// Length of sync choice (clamped to 0..14) in quarter notes; 0 for free.
double lfoSyncBeats (int choice);

// "C3 (60)" for note 60; "-" outside 0..127.
juce::String noteLabel (int note);

constexpr int numCellColours = 12;
// Colour 1..12 (clamped) of a cell; callers treat 0 (no colour) themselves.
const char* cellColourName (int colour);
juce::uint32 cellColourArgb (int colour);

// The cell's name, else "Synth" for a synth cell, else its first sample's file name without extension.
juce::String cellDisplayName (const Cell& cell);
