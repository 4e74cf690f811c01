#pragma once

#include <juce_core/juce_core.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

namespace quib
{

// One adjustable value: identifier, German label, plain-unit range and how it is shown.
struct ParamSpec
{
    const char* id = "";
    const char* label = "";
    float min = 0.0f;
    float max = 1.0f;
    float def = 0.0f;
    float centre = 0.0f;   // value at half travel of a control; 0 = linear
    int kind = 11;
    std::vector<const char*> choices;

    enum Kind
    {
        decibel = 0, panPosition, semitones, cents, percent, milliseconds, seconds,
        hertz, ratio, integer, choice, number, octaves
    };

    juce::String format (float value) const;
    juce::NormalisableRange<double> range() const;
};

// Cell parameter indices: the index into a cell's 77 values and into the cell table.
namespace P
{
    enum : int
    {
        volume, pan, tune, fine, start, end, reverse, envMode, attack, hold, decay, sustain, release,
        pitchAmount, pitchDecay, velVolume, velPitch, velFilter, filterType, cutoff, resonance,
        satDrive, satMix, compThreshold, compRatio, compAttack, compRelease, compGain, sendA, sendB,
        output, choke, voices, modAttack, modDecay, lfoRate, lfoSync, lfoShape, keyTrack, eqLow,
        eqLowFreq, eqMid, eqMidFreq, eqMidQ, eqHigh, eqHighFreq, satMode, satTone, compKnee, compMix,
        modHold, modSustain, modRelease, sendC, fEnvAmount, fEnvAttack, fEnvDecay, fEnvSustain,
        fEnvRelease, fEnvVel, modEnvVel, filterOn, eqOn, satOn, compOn, satLevel, eqLevel,
        velRangeLow, velRangeHigh, velFade, lfoPhaseMode, humLevel, humTime, humPitch, humFilter,
        humOn, sendD,
        count
    };
}

constexpr int numCellParams = P::count;
static_assert (numCellParams == 77);

} // namespace quib

// Row i of the cell table; i must lie in 0..76. Built once, thread-safe, then read lock-free.
const quib::ParamSpec& cellSpec (int i);

// Fills the 77 values with the cell table's defaults.
void defaultCellParams (float (&values)[quib::numCellParams]);

// The value a typed text means for a parameter: reads back everything format shows, in the
// current language ("L 20", "-inf dB", "4.0:1", "300 ms" for a seconds value, "2 kHz") and
// plain numbers in the parameter's unit; percent values are read as percent with or without
// "%". A comma counts as a decimal point; unreadable text reads as 0. Not clamped.
float parseValueText (const juce::String& text, const quib::ParamSpec& spec);

// |value| with the given decimals (0 = default form), signed only when it would not show as zero.
juce::String formatSigned (float value, int decimals);

// Gain of a cell's velocity window with equal-power fades at its inner edges.
float velocityWindowGain (int velocity, float low, float high, float fade);

namespace quib
{
// Number forms shared by every value text: fixed decimals (exact value, correctly rounded,
// halves to even) and the default form (six significant digits, no trailing zeros).
juce::String formatFixed (double value, int decimals);
juce::String formatDefault (double value);
// Nearest integer, halves to the even neighbour.
int roundHalfEven (double value);
}
