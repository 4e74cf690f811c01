#pragma once

#include "processor/model/ParamTables.h"
#include <juce_audio_processors/juce_audio_processors.h>

// The 68 host parameters in master-table order. Names are translated once, here, in the
// language current when the processor is made.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
