#include "processor/ParamTables.h"

// Placeholder table until the full master table lands: keeps the processor building.
const MasterSpec& masterSpec (int)
{
    static const MasterSpec none { "", "", {} };
    return none;
}

juce::String masterParamId (int i) { return masterSpec (i).id; }

juce::AudioProcessorValueTreeState::ParameterLayout createLayout() { return {}; }
