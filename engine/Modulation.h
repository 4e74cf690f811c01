#pragma once

#include "processor/model/KitModel.h"

#include <juce_core/juce_core.h>
#include <array>

// Pure pieces of the modulation system shared by the voices, the channel strips and the master
// section. All of them are audio-thread safe: no allocation, no locks.

// What one voice's own sources are worth at a moment (or, in a channel strip, what the cell's
// voices last wrote): velocity 1/127..1, random -1..1, scaled modulation envelope 0..1,
// LFO -1..1 and amplitude envelope 0..1.
struct VoiceModSources
{
    float velocity = 0.0f, random = 0.0f, modEnv = 0.0f, lfo = 0.0f, ampEnv = 0.0f;
};

// The MIDI controller values as the latest messages on any channel left them.
struct ModControllers
{
    float modWheel = 0.0f;      // 0..1
    float aftertouch = 0.0f;    // 0..1
    float pitchBend = 0.0f;     // -1..1
    const float* controllers = nullptr;   // 128 values, 0..1

    // A controller number below 0 reads controller 0, one above 127 reads 127.
    float controller (int number) const noexcept { return controllers[juce::jlimit (0, 127, number)]; }
};

// Cell slot sources: 1 velocity, 2 mod wheel, 3 pressure, 4 pitch bend, 5 controller `cc`,
// 6 random, 7 modulation envelope, 8 voice LFO, 9 amplitude envelope; anything else 0.
float cellModSourceValue (const ModSlot& slot, const VoiceModSources& voice, const ModControllers& midi) noexcept;

// Master slot sources: 1 mod wheel, 2 pressure, 3 pitch bend, 4 controller `cc`, 5 and 6 the
// master LFOs' values for this block; anything else 0.
float masterModSourceValue (const ModSlot& slot, const ModControllers& midi, float lfo1, float lfo2) noexcept;

// Shapes of both LFO families at phase 0..1: 0 sine, 1 triangle (-1 at 0, +1 at 0.5), 2 rising
// saw, 3 square (+1 in the first half), 4 sample and hold (`hold`); any other shape is the sine.
float lfoValue (int shape, double phase, float hold) noexcept;

// Length in beats of a cell LFO division: "frei" (0), "4/1" .. "1/8 T"; 10 and above count as 9.
double cellLfoSyncBeats (int division) noexcept;

// Sum of amount x source per target, for the slots of one modulation call. Eight slots reach
// at most eight targets.
class ModDeltas
{
public:
    void add (int target, float delta) noexcept;
    int size() const noexcept { return count; }
    int target (int i) const noexcept { return targets[(size_t) i]; }
    float delta (int i) const noexcept { return deltas[(size_t) i]; }

private:
    std::array<int, 8> targets {};
    std::array<float, 8> deltas {};
    int count = 0;
};

// `base` moved by `delta` of the knob travel of `range` (skew included), clamped to the range
// ends and not snapped to its interval.
float modulateInRange (const juce::NormalisableRange<double>& range, float base, float delta) noexcept;

// The two halves of modulateInRange: where `base` sits in the knob travel (0..1), and the
// value `delta` away from there. The first depends on the base alone and can be kept.
double knobPosition (const juce::NormalisableRange<double>& range, float base) noexcept;
float moveFromKnobPosition (const juce::NormalisableRange<double>& range, double position, float delta) noexcept;

// The knob ranges of the cell, synth and master parameters (ParamSpec::range), built once: a
// range built per slot and chunk costs two logarithms. The first call builds all three tables
// and must happen off the audio thread; SoundEngine's constructor makes it.
const juce::NormalisableRange<double>& cellParamRange (int index) noexcept;
const juce::NormalisableRange<double>& synthParamRange (int id) noexcept;
const juce::NormalisableRange<double>& masterParamRange (int index) noexcept;
