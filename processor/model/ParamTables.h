#pragma once

#include "processor/model/CellParams.h"
#include "processor/model/KitModel.h"
#include <vector>

// The drum-synth and master parameter tables. Both are built once on first use, from any
// thread (thread-safe static initialisation), and read lock-free afterwards.

// One row of the master table: host parameter id, German group label and how the value is shown
// (whose own id is the same text).
struct MasterSpec
{
    const char* id;
    const char* group;
    quib::ParamSpec spec;
};

constexpr int numMasterParams = 68;
constexpr int numSynthParams = SynthParams::count;

// Row `id` of the synth table, in SynthParams order; id must lie in 0..27.
const quib::ParamSpec& synthSpec (int id);

// The 68 master rows; the index is also the host parameter index.
const std::vector<MasterSpec>& masterSpecs();

// Row i of the master table; i must lie in 0..67.
const quib::ParamSpec& masterSpec (int i);
juce::String masterParamId (int i);
const char* masterParamGroup (int i);

// Host text of master parameter i; the maximum length is ignored.
juce::String paramValueText (int i, float value, int maximumLength);
