/*
 * Builds each list in a function-local static on first call and hands out the same reference
 * afterwards. synthModTargets filters synthEditIds by the kinds in the synth table, and
 * masterModTargets filters master indices by the master table's kinds, so both lists follow
 * ParamTables. The name, colour and sync helpers clamp their input into table range instead of
 * failing.
 */
#include "processor/model/ModTargets.h"
#include "processor/model/ParamTables.h"
#include "editor/text/Translation.h"

#include <juce_audio_basics/juce_audio_basics.h>

const std::vector<CellModTarget>& cellModTargets()
{
    // Menu order is not index order (54 follows 20, 5 follows 49), so callers must keep the index
    // field, never the position in this list.
    static const std::vector<CellModTarget> targets {
        { 0, "Pegel" },
        { 1, "Pan" },
        { 2, "Tune" },
        { 3, "Fein" },
        { 4, "Sample-Start" },
        { 8, "Hüllkurve Attack" },
        { 9, "Hüllkurve Hold" },
        { 10, "Hüllkurve Decay" },
        { 11, "Hüllkurve Sustain" },
        { 12, "Hüllkurve Release" },
        { 13, "Pitch-Env Menge" },
        { 14, "Pitch-Env Zeit" },
        { 19, "Filter Cutoff" },
        { 20, "Filter Reso" },
        { 54, "Filter-Env Menge" },
        { 21, "Sättigung Drive" },
        { 22, "Sättigung Mix" },
        { 28, "Send Hall" },
        { 29, "Send Delay 1" },
        { 53, "Send Delay 2" },
        { 35, "LFO Rate" },
        { 39, "EQ Tief" },
        { 41, "EQ Mitte" },
        { 42, "EQ Mitte Frequenz" },
        { 44, "EQ Hoch" },
        { 47, "Sättigung Ton" },
        { 65, "Sättigung Pegel" },
        { 49, "Kompressor Mix" },
        { 5, "Sample-Ende" },
        { 55, "Filter-Env Attack" },
        { 56, "Filter-Env Decay" },
        { 57, "Filter-Env Sustain" },
        { 58, "Filter-Env Release" },
        { 40, "EQ Tief Frequenz" },
        { 43, "EQ Mitte Breite" },
        { 45, "EQ Hoch Frequenz" },
        { 23, "Kompressor Schwelle" },
        { 24, "Kompressor Ratio" },
        { 25, "Kompressor Attack" },
        { 26, "Kompressor Release" },
        { 48, "Kompressor Knee" },
        { 27, "Kompressor Gain" },
        { 66, "EQ Pegel" },
        { 76, "Send IR" },
    };
    return targets;
}

const std::vector<int>& synthEditIds()
{
    static const std::vector<int> ids = []
    {
        std::vector<int> v;
        // This gives 24 ids: 0..22 and 24. Synth ids 23 and 25..27 are never edited here or
        // offered as targets.
        for (int id = 0; id <= 22; ++id)
            v.push_back (id);
        v.push_back (24);
        return v;
    }();
    return ids;
}

const std::vector<int>& synthModTargets()
{
    static const std::vector<int> ids = []
    {
        std::vector<int> v;
        // Choice-kind ids are dropped, so a cell slot can only reach a continuous synth value, as
        // 1000 + id.
        for (int id : synthEditIds())
            if (synthSpec (id).kind != quib::ParamSpec::choice)
                v.push_back (id);
        return v;
    }();
    return ids;
}

const std::vector<int>& masterModTargets()
{
    static const std::vector<int> indices = []
    {
        std::vector<int> v;
        // The loop stops at 52, so the LFO rows 53..58 are only reached by the explicit pushes
        // below, and the sync and shape rows are never offered.
        for (int i = 0; i <= 52; ++i)
            if (masterSpec (i).kind != quib::ParamSpec::choice)
                v.push_back (i);
        // Only the two LFO rates, 53 and 56, are added, appended after indices 0..52.
        v.push_back (53);
        v.push_back (56);
        // The response's length, size and reverse rebuild the response; they are not modulated.
        for (int i = 59; i <= 67; ++i)
            if (masterSpec (i).kind != quib::ParamSpec::choice && i != 61 && i != 62 && i != 63)
                v.push_back (i);
        return v;
    }();
    return indices;
}

bool isChannelTarget (int index)
{
    // These are the saturation, compressor, send and EQ indices of cellModTargets. Level, pan,
    // tuning, envelopes, filter and LFO rate are applied per voice.
    return (index >= 21 && index <= 29) || (index >= 39 && index <= 45)
        || index == 47 || index == 48 || index == 49 || index == 53
        || index == 65 || index == 66 || index == 76;
}

juce::String cellModSourceName (int source)
{
    static const char* const names[] { "–", "Velocity", "Modwheel", "Aftertouch", "Pitchbend",
                                       "Controller", "Zufall", "Mod-Hüllkurve", "LFO", "Amp-Hüllkurve" };
    // Out-of-range sources are clamped: 12 gives the last name, and -1 gives the dash at index 0.
    return tr (names[juce::jlimit (0, 9, source)]);
}

juce::String masterModSourceName (int source)
{
    static const char* const names[] { "Modwheel", "Aftertouch", "Pitchbend", "Controller", "LFO 1", "LFO 2" };
    // A master slot's source 0 means none, so sources are shifted down by one; 0, 7 and beyond
    // fall through to the dash.
    if (source >= 1 && source <= 6)
        return tr (names[source - 1]);
    // Built from explicit UTF-8 bytes and returned without going through tr.
    return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93"));
}

const std::vector<const char*>& lfoSyncNames()
{
    static const std::vector<const char*> names {
        "frei", "1/32", "1/16 T", "1/16", "1/16 .", "1/8 T", "1/8", "1/8 .",
        "1/4 T", "1/4", "1/4 .", "1/2 T", "1/2", "1/2 .", "1/1"
    };
    return names;
}

double lfoSyncBeats (int choice)
{
    // Each entry lines up with lfoSyncNames and counts a quarter note as 1. A triplet is two
    // thirds of the straight value and a dotted one is 1.5 times it: "1/16 T" = 0.25 × 2/3 = 1/6,
    // and "1/16 ." = 0.375.
    static constexpr double beats[] { 0.0, 0.125, 1.0 / 6.0, 0.25, 0.375, 1.0 / 3.0, 0.5, 0.75,
                                      2.0 / 3.0, 1.0, 1.5, 4.0 / 3.0, 2.0, 3.0, 4.0 };
    // For example, choice 20 clamps to 14 and gives 4 beats; -3 clamps to 0 (free).
    return beats[juce::jlimit (0, 14, choice)];
}

juce::String noteLabel (int note)
{
    if (note < 0 || note > 127)
        return "-";
    // Uses sharps, includes the octave, and puts middle C in octave 3, so 60 gives "C3 (60)" and
    // 61 gives "C#3 (61)".
    return juce::MidiMessage::getMidiNoteName (note, true, true, 3) + " (" + juce::String (note) + ")";
}

namespace
{
struct CellColour
{
    const char* name;
    juce::uint32 argb;
};

// Entry n - 1 is colour n, so reordering this table recolours stored kits.
constexpr CellColour cellColours[numCellColours] {
    { "Rot", 0xffe8453c }, { "Orange", 0xffff7a2a }, { "Gelb", 0xffffcf3f }, { "Grün", 0xff9be36b },
    { "Türkis", 0xff3fd0c0 }, { "Blau", 0xff2aa7ff }, { "Indigo", 0xff7f8cff }, { "Violett", 0xffb57bff },
    { "Pink", 0xffe08ad8 }, { "Rosa", 0xffff8fb1 }, { "Grau", 0xffb0b8c8 }, { "Braun", 0xff8a6a4a },
};

const CellColour& cellColour (int colour)
{
    // Colour 0 or less clamps to the first entry and 13 or more to the last.
    return cellColours[juce::jlimit (1, numCellColours, colour) - 1];
}
} // namespace

const char* cellColourName (int colour)      { return cellColour (colour).name; }
juce::uint32 cellColourArgb (int colour)     { return cellColour (colour).argb; }

juce::String cellDisplayName (const Cell& cell)
{
    // A stored name wins, then the synth source, then the first layer's file.
    if (cell.name.isNotEmpty())
        return cell.name;
    if (cell.source == 1)
        return tr ("Synth");
    // An empty result for a sample cell with no layers. Otherwise, for example,
    // "C:\\Kits\\snare.v2.wav" is cut to "snare.v2.wav" and then to "snare.v2"; a string with no
    // separator or no dot passes that step unchanged.
    if (cell.layers.empty())
        return {};
    // Kits hold paths of either system: cut at either separator.
    return cell.layers.front().file.fromLastOccurrenceOf ("\\", false, false)
                                  .fromLastOccurrenceOf ("/", false, false)
                                  .upToLastOccurrenceOf (".", false, false);
}
