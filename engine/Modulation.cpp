/*
 * Maps modulation slot source numbers to live values, evaluates LFO shapes and sync lengths, sums
 * modulation amounts per target, and moves a parameter value along the knob travel of its range.
 * The cell, synth and master ranges come from one set of tables built on first use and shared
 * afterwards.
 */
#include "engine/Modulation.h"
#include "processor/model/ParamTables.h"

#include <cmath>

float cellModSourceValue (const ModSlot& slot, const VoiceModSources& voice, const ModControllers& midi) noexcept
{
    switch (slot.source)
    {
        case 1: return voice.velocity;
        case 2: return midi.modWheel;
        case 3: return midi.aftertouch;
        case 4: return midi.pitchBend;
        case 5: return midi.controller (slot.cc);
        case 6: return voice.random;
        case 7: return voice.modEnv;
        case 8: return voice.lfo;
        case 9: return voice.ampEnv;
        default: return 0.0f;
    }
}

float masterModSourceValue (const ModSlot& slot, const ModControllers& midi, float lfo1, float lfo2) noexcept
{
    switch (slot.source)
    {
        case 1: return midi.modWheel;
        case 2: return midi.aftertouch;
        case 3: return midi.pitchBend;
        case 4: return midi.controller (slot.cc);
        case 5: return lfo1;
        case 6: return lfo2;
        default: return 0.0f;
    }
}

float lfoValue (int shape, double phase, float hold) noexcept
{
    switch (shape)
    {
        // Phase 0.25 gives 1 - 4 x 0.25 = 0 on the way up.
        case 1: return (float) (1.0 - 4.0 * std::abs (phase - 0.5));
        case 2: return (float) (2.0 * phase - 1.0);
        case 3: return phase < 0.5 ? 1.0f : -1.0f;
        case 4: return hold;
        default: return (float) std::sin (juce::MathConstants<double>::twoPi * phase);
    }
}

double cellLfoSyncBeats (int division) noexcept
{
    static constexpr double beats[] { 0.0, 16.0, 8.0, 4.0, 2.0, 1.0, 0.5, 0.25, 2.0 / 3.0, 1.0 / 3.0 };
    // Negative divisions clamp to 0, which returns 0 beats.
    return beats[juce::jlimit (0, 9, division)];
}

// A repeated target adds into its existing entry; a new target takes the next free entry, and once
// all eight are used any further new targets are ignored.
void ModDeltas::add (int target, float delta) noexcept
{
    for (int i = 0; i < count; ++i)
        if (targets[(size_t) i] == target)
        {
            deltas[(size_t) i] += delta;
            return;
        }
    if (count < (int) targets.size())
    {
        targets[(size_t) count] = target;
        deltas[(size_t) count] = delta;
        ++count;
    }
}

float modulateInRange (const juce::NormalisableRange<double>& range, float base, float delta) noexcept
{
    // With a linear range of 0 to 100, base 50 and delta 0.7, position 0.5 plus 0.7 clamps to 1,
    // giving 100.
    return moveFromKnobPosition (range, knobPosition (range, base), delta);
}

double knobPosition (const juce::NormalisableRange<double>& range, float base) noexcept
{
    // A base outside the range still yields a position of 0 or 1.
    return juce::jlimit (0.0, 1.0, range.convertTo0to1 ((double) base));
}

float moveFromKnobPosition (const juce::NormalisableRange<double>& range, double position, float delta) noexcept
{
    return (float) range.convertFrom0to1 (juce::jlimit (0.0, 1.0, position + (double) delta));
}

namespace
{
template <std::size_t size, typename Spec>
std::array<juce::NormalisableRange<double>, size> buildRanges (Spec spec)
{
    std::array<juce::NormalisableRange<double>, size> ranges;
    for (std::size_t i = 0; i < size; ++i)
        ranges[i] = spec ((int) i).range();
    return ranges;
}

struct ParamRanges
{
    std::array<juce::NormalisableRange<double>, quib::numCellParams> cell = buildRanges<quib::numCellParams> (cellSpec);
    std::array<juce::NormalisableRange<double>, numSynthParams> synth = buildRanges<numSynthParams> (synthSpec);
    std::array<juce::NormalisableRange<double>, numMasterParams> master = buildRanges<numMasterParams> (masterSpec);
};

const ParamRanges& paramRanges() noexcept
{
    // As a function-local static, the tables are built by the first call, and the language makes
    // that initialization thread-safe.
    static const ParamRanges ranges;
    return ranges;
}
}

// The returned references point into the shared static tables and stay valid for the whole
// program.
const juce::NormalisableRange<double>& cellParamRange (int index) noexcept   { return paramRanges().cell[(size_t) index]; }
const juce::NormalisableRange<double>& synthParamRange (int id) noexcept     { return paramRanges().synth[(size_t) id]; }
const juce::NormalisableRange<double>& masterParamRange (int index) noexcept { return paramRanges().master[(size_t) index]; }
