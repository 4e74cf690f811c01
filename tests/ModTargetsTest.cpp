/*
 * Checks the fixed tables behind the modulation menus and the display helpers: the cell, synth and
 * master target lists, which cell parameters belong to the channel strip, source names, LFO sync
 * divisions and their lengths in beats, note labels, cell colours and a cell's display name. Each
 * list is compared against literal values, so a reordered or resized table shows up as a failure
 * here. Out-of-range inputs are checked to clamp or fall back rather than index past a table.
 */
#include "processor/model/ModTargets.h"
#include "processor/model/ParamTables.h"

#include <gtest/gtest.h>
#include <set>

namespace
{
// Names with non-ASCII characters are compared after decoding both sides as UTF-8.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }
}

TEST (ModTargets, CellTargetsAreDistinctCellParametersInMenuOrder)
{
    const auto& targets = cellModTargets();
    // Index and menu position differ: position 14 is parameter 54 and position 28 is parameter 5,
    // so the list is in menu order, not parameter order.
    ASSERT_EQ (targets.size(), 44u);
    EXPECT_EQ (targets.front().index, 0);
    EXPECT_EQ (utf8 (targets.front().name), "Pegel");
    EXPECT_EQ (targets[14].index, 54);
    EXPECT_EQ (utf8 (targets[14].name), "Filter-Env Menge");
    EXPECT_EQ (targets[28].index, 5);
    EXPECT_EQ (utf8 (targets[28].name), "Sample-Ende");
    EXPECT_EQ (utf8 (targets[15].name), utf8 ("S\xc3\xa4ttigung Drive"));
    EXPECT_EQ (targets.back().index, 76);
    EXPECT_EQ (utf8 (targets.back().name), "Send IR");

    // Inserting into a set catches a parameter listed twice, and the bounds keep each index valid
    // for cellSpec.
    std::set<int> seen;
    for (const auto& t : targets)
    {
        EXPECT_TRUE (seen.insert (t.index).second) << t.index;
        ASSERT_GE (t.index, 0);
        ASSERT_LT (t.index, quib::numCellParams);
        // Choices and switches are never modulated.
        EXPECT_NE (cellSpec (t.index).kind, quib::ParamSpec::choice) << t.index;
    }
}

TEST (ModTargets, SynthAndMasterTargetListsSkipChoicesAndRebuildValues)
{
    std::vector<int> edit;
    for (int id = 0; id <= 22; ++id)
        edit.push_back (id);
    edit.push_back (24);
    // The synth edit list is ids 0 to 22 followed by 24.
    EXPECT_EQ (synthEditIds(), edit);

    // The same as the edit list without ids 0, 5, 10 and 15.
    const std::vector<int> synth { 1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14, 16, 17, 18, 19, 20, 21, 22, 24 };
    EXPECT_EQ (synthModTargets(), synth);

    const std::vector<int> master { 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                    26, 29, 30, 31, 33, 34, 35, 36, 38, 40, 41, 42, 43, 44, 45, 46, 49, 50, 51,
                                    52, 53, 56, 60, 64, 65, 66, 67 };
    EXPECT_EQ (masterModTargets(), master);
    // The count is checked on its own so that a size mismatch is named directly.
    EXPECT_EQ (masterModTargets().size(), 48u);
}

TEST (ModTargets, ChannelTargetsAreTheStripValuesOnly)
{
    const std::set<int> channel { 21, 22, 23, 24, 25, 26, 27, 28, 29, 39, 40, 41, 42, 43, 44, 45,
                                  47, 48, 49, 53, 65, 66, 76 };
    // Sweeps from -2 to 80 so that both sides of every listed index and the ends of the range are
    // covered.
    for (int index = -2; index <= 80; ++index)
        EXPECT_EQ (isChannelTarget (index), channel.count (index) == 1) << index;

    EXPECT_FALSE (isChannelTarget (46));   // saturation mode switches the curve per voice
    EXPECT_FALSE (isChannelTarget (1021)); // synth targets are always per voice
    // Targets of 1000 and above are synth targets, and none of them is a channel target.
    EXPECT_FALSE (isChannelTarget (1000 + 21));
}

TEST (ModTargets, SourceNamesClampOrFallBackToDash)
{
    const auto dash = utf8 ("\xe2\x80\x93");
    struct Case { int source; juce::String cell, master; };
    // Source 0 and negatives give the dash in both lists; cell sources above 9 clamp to the last
    // name (42 reads as 9), while master sources above 6 fall back to the dash.
    const Case cases[] = {
        { -5, dash, dash },
        { 0, dash, dash },
        { 1, "Velocity", "Modwheel" },
        { 5, "Controller", "LFO 1" },
        { 6, "Zufall", "LFO 2" },
        { 7, utf8 ("Mod-H\xc3\xbcllkurve"), dash },
        { 9, utf8 ("Amp-H\xc3\xbcllkurve"), dash },
        { 42, utf8 ("Amp-H\xc3\xbcllkurve"), dash },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (cellModSourceName (c.source), c.cell) << c.source;
        EXPECT_EQ (masterModSourceName (c.source), c.master) << c.source;
    }
}

TEST (ModTargets, SyncListAndBeatsClampAtBothEnds)
{
    const auto& names = lfoSyncNames();
    // Fifteen divisions: index 0 is the free rate, and the rest are note lengths.
    ASSERT_EQ (names.size(), 15u);
    EXPECT_STREQ (names.front(), "frei");
    EXPECT_STREQ (names[4], "1/16 .");
    EXPECT_STREQ (names.back(), "1/1");

    struct Case { int choice; double beats; };
    // Indices below 0 give 0 beats and those above 14 give the longest length, 4 beats.
    const Case cases[] = {
        { -3, 0.0 }, { 0, 0.0 }, { 1, 0.125 }, { 2, 1.0 / 6.0 }, { 5, 1.0 / 3.0 }, { 8, 2.0 / 3.0 },
        { 9, 1.0 }, { 11, 4.0 / 3.0 }, { 13, 3.0 }, { 14, 4.0 }, { 99, 4.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (lfoSyncBeats (c.choice), c.beats) << c.choice;

    // A dotted division is one and a half of the plain one, a triplet two thirds.
    for (int plain : { 3, 6, 9, 12 })
    {
        // Around each plain index the neighbours are dotted and triplet: for example, plain 3 is
        // 0.25 beats, 4 is 0.375 and 2 is 1/6.
        EXPECT_DOUBLE_EQ (lfoSyncBeats (plain + 1), lfoSyncBeats (plain) * 1.5) << plain;
        EXPECT_DOUBLE_EQ (lfoSyncBeats (plain - 1), lfoSyncBeats (plain) * 2.0 / 3.0) << plain;
    }
}

TEST (ModTargets, NoteLabelsUseSharpsAndMiddleCAtOctaveThree)
{
    struct Case { int note; const char* text; };
    // The octave is note / 12 - 2, so 60 is C3 and 0 is C-2; 127 is 10 * 12 + 7, which is G in
    // octave 8. Notes outside 0..127 print as a dash.
    const Case cases[] = {
        { 60, "C3 (60)" }, { 36, "C1 (36)" }, { 0, "C-2 (0)" }, { 127, "G8 (127)" }, { 63, "D#3 (63)" },
        { 11, "B-2 (11)" }, { 128, "-" }, { -1, "-" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (noteLabel (c.note), c.text) << c.note;
}

TEST (ModTargets, CellColoursClampToTheTwelveEntries)
{
    struct Case { int colour; const char* name; juce::uint32 argb; };
    // Colours are numbered 1 to 12; 0 and below read as the first entry and 13 as the last.
    const Case cases[] = {
        { -4, "Rot", 0xffe8453c }, { 0, "Rot", 0xffe8453c }, { 1, "Rot", 0xffe8453c },
        { 4, "Gr\xc3\xbcn", 0xff9be36b }, { 7, "Indigo", 0xff7f8cff },
        { 12, "Braun", 0xff8a6a4a }, { 13, "Braun", 0xff8a6a4a },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (utf8 (cellColourName (c.colour)), utf8 (c.name)) << c.colour;
        EXPECT_EQ (cellColourArgb (c.colour), c.argb) << c.colour;
    }
}

TEST (ModTargets, CellDisplayNamePrefersNameThenSynthThenFirstFile)
{
    // Builds a cell whose layers carry only file names, which is all the display name reads from
    // them.
    auto cellWith = [] (juce::String name, int source, std::vector<juce::String> files)
    {
        Cell cell;
        cell.name = name;
        cell.source = source;
        for (auto& f : files)
        {
            Layer layer;
            layer.file = f;
            cell.layers.push_back (layer);
        }
        return cell;
    };

    struct Case { Cell cell; juce::String expected; };
    // Folders are cut at either slash or backslash before only the last extension is removed, so
    // "kick.01.wav" keeps ".01" and a dot in a folder name ("takes.v2") is never taken for an
    // extension. A synth cell without a name shows "Synth" even with layers, and a sample cell
    // with no layers gives an empty name.
    const Case cases[] = {
        { cellWith ("Kick hart", 0, { "kick.wav" }), "Kick hart" },
        { cellWith ("Mein Synth", 1, {}), "Mein Synth" },
        { cellWith ({}, 1, { "kick.wav" }), "Synth" },
        { cellWith ({}, 0, { "kick.01.wav", "snare.wav" }), "kick.01" },
        { cellWith ({}, 0, { "rim" }), "rim" },
        { cellWith ({}, 0, { "takes.v2\\snare" }), "snare" },
        { cellWith ({}, 0, { "takes\\tom.aif" }), "tom" },
        { cellWith ({}, 0, { "/home/u/takes.v2/snare" }), "snare" },
        { cellWith ({}, 0, { "/home/u/Kick 1.wav" }), "Kick 1" },
        { cellWith ({}, 0, {}), {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (cellDisplayName (c.cell), c.expected) << c.expected;
}
