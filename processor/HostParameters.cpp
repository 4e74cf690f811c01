#include "processor/HostParameters.h"
#include "editor/text/Translation.h"

namespace
{
// The panel shows the three EQ frequencies under their band's column, so they share the
// label "Frequenz"; a host lists titles alone, so theirs carry the band's own label too.
const char* bandOfFrequency (const juce::String& id)
{
    if (id == "mEqLowFreq")  return "Tief";
    if (id == "mEqMidFreq")  return "Mitte";
    if (id == "mEqHighFreq") return "Hoch";
    return nullptr;
}
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int i = 0; i < numMasterParams; ++i)
    {
        const auto& spec = masterSpec (i);
        const juce::ParameterID id { masterParamId (i), 1 };
        const auto* band = bandOfFrequency (masterParamId (i));
        const auto name = tr (masterParamGroup (i)) + " " + (band != nullptr ? tr (band) + " " : juce::String())
                        + tr (spec.label);

        if (spec.kind == quib::ParamSpec::choice)
        {
            juce::StringArray choices;
            for (auto* text : spec.choices)
                choices.add (tr (text));
            layout.add (std::make_unique<juce::AudioParameterChoice> (id, name, choices, quib::roundHalfEven (spec.def)));
        }
        else
        {
            const auto r = spec.range();
            const juce::NormalisableRange<float> range ((float) r.start, (float) r.end, 0.0f, (float) r.skew, false);
            // A typed value reads as the knobs of the cells read theirs, so whatever the text
            // shows types back to the same value (the framework's own reader takes "50" as 50).
            const auto attributes = juce::AudioParameterFloatAttributes()
                .withStringFromValueFunction ([i] (float value, int maximumLength) { return paramValueText (i, value, maximumLength); })
                .withValueFromStringFunction ([i] (const juce::String& text) { return parseValueText (text, masterSpec (i)); });
            layout.add (std::make_unique<juce::AudioParameterFloat> (id, name, range, spec.def, attributes));
        }
    }

    return layout;
}
