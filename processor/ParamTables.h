#pragma once

#include "processor/ParamSpec.h"
#include <juce_audio_processors/juce_audio_processors.h>

// One row of the master table: host parameter id, German group label and its specification.
struct MasterSpec
{
    const char* id;
    const char* group;
    quib::ParamSpec spec;
};

constexpr int numMasterParams = 68;

const MasterSpec& masterSpec (int i);
juce::String masterParamId (int i);
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
