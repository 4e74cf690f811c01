/*
 * Tests the cell parameter table and its helpers. It checks each row's id, label, range, default,
 * centre, display kind and choice texts, and the value text produced for each kind. It also covers
 * the skewed slider range built from the centre, the gain of the velocity window, and filling an
 * array with the table defaults. Chosen rows are compared with literal values, while
 * EveryCellRowIsConsistent sweeps every row for invariants.
 */
#include "processor/model/CellParams.h"

#include <gtest/gtest.h>
#include <cmath>

namespace
{
// Builds a bare spec in which only the display kind and range are set, so the format cases depend
// on kind and min alone. The min matters: with kind 0 and min -60, values near the floor read as
// -inf.
quib::ParamSpec specOfKind (int kind, float min = -60.0f, float max = 12.0f)
{
    quib::ParamSpec s;
    s.id = "x"; s.label = "x"; s.min = min; s.max = max; s.kind = kind;
    return s;
}
}

TEST (ParamSpec, CellTableRowsMatchTheirDefinition)
{
    // Each row holds what cellSpec must return for one index; choices is the number of choice
    // texts, not their content.
    struct Row { int index; const char* id; const char* label; float min, max, def, centre; int kind; size_t choices; };
    const Row rows[] = {
        { quib::P::volume, "volume", "Pegel", -60, 12, 0, 0, 0, 0 },
        { quib::P::attack, "attack", "Attack", 0, 2000, 0.2f, 40, 5, 0 },
        { quib::P::filterType, "filterType", "Typ", 0, 6, 0, 0, 10, 7 },
        { quib::P::cutoff, "cutoff", "Cutoff", 20, 20000, 2000, 1000, 7, 0 },
        { quib::P::output, "output", "Ausgang", 0, 15, 0, 0, 10, 16 },
        { quib::P::choke, "choke", "Choke", 0, 8, 0, 0, 10, 9 },
        { quib::P::voices, "voices", "Stimmen", 1, 16, 4, 0, 9, 0 },
        { quib::P::lfoSync, "lfoSync", "Sync", 0, 9, 0, 0, 10, 10 },
        { quib::P::eqMidQ, "eqMidQ", "Breite", 0.3f, 8, 0.8f, 1.2f, 11, 0 },
        { quib::P::satMode, "satMode", "Modus", 0, 4, 0, 0, 10, 5 },
        { quib::P::satOn, "satOn", "Sättigung an", 0, 1, 1, 0, 10, 2 },
        { quib::P::fEnvAmount, "fEnvAmount", "Menge", -8, 8, 0, 0, 12, 0 },
        { quib::P::velRangeHigh, "velRangeHigh", "Bis", 1, 127, 127, 0, 9, 0 },
        { quib::P::lfoPhaseMode, "lfoPhaseMode", "Phase", 0, 1, 0, 0, 10, 2 },
        { quib::P::humFilter, "humFilter", "Filter", 0, 2, 0, 0.5f, 12, 0 },
        { quib::P::sendD, "sendD", "IR", 0, 1, 0, 0, 4, 0 },
    };
    for (const auto& r : rows)
    {
        const auto& s = cellSpec (r.index);
        EXPECT_STREQ (s.id, r.id) << r.index;
        EXPECT_EQ (juce::String (juce::CharPointer_UTF8 (s.label)), juce::String (juce::CharPointer_UTF8 (r.label))) << r.id;
        EXPECT_EQ (s.min, r.min) << r.id;
        EXPECT_EQ (s.max, r.max) << r.id;
        EXPECT_EQ (s.def, r.def) << r.id;
        EXPECT_EQ (s.centre, r.centre) << r.id;
        EXPECT_EQ (s.kind, r.kind) << r.id;
        EXPECT_EQ (s.choices.size(), r.choices) << r.id;
    }
    // Pins sendD at index 76, so inserting or removing any row before it fails here.
    EXPECT_EQ (quib::P::sendD, 76);
    EXPECT_STREQ (cellSpec (quib::P::lfoShape).choices.back(), "Zufall (S&H)");
    EXPECT_STREQ (cellSpec (quib::P::output).choices[4], "Out 5");
}

TEST (ParamSpec, EveryCellRowIsConsistent)
{
    juce::StringArray ids;
    for (int i = 0; i < quib::numCellParams; ++i)
    {
        const auto& s = cellSpec (i);
        EXPECT_LE (s.min, s.def) << s.id;
        EXPECT_LE (s.def, s.max) << s.id;
        // Only a positive centre is checked, and it must lie strictly between min and max.
        if (s.centre > 0)
        {
            EXPECT_GT (s.centre, s.min) << s.id;
            EXPECT_LT (s.centre, s.max) << s.id;
        }
        // Kind 10 is the choice kind: rows of that kind, and no others, carry choice texts.
        EXPECT_EQ (s.kind == 10, ! s.choices.empty()) << s.id;
        // Ids must be unique across the whole table.
        EXPECT_FALSE (ids.contains (s.id)) << s.id;
        ids.add (s.id);
    }
}

TEST (ParamSpec, FormatsValueTextsByKind)
{
    struct Case { int kind; float min; float value; const char* text; };
    // The cases trace the edges of each kind. Kind 0 reads -inf dB at -59.9 but -59.8 dB at -59.8.
    // Kind 4 rounds half to even, so 12.5 gives 12 % and 37.5 gives 38 %. Kind 5 shows
    // milliseconds below one second and seconds with two decimals above. Kind 7 shows 999.6 as
    // 1000 Hz, not kHz.
    const Case cases[] = {
        { 0, -60, 0, "0.0 dB" }, { 0, -60, 6, "+6.0 dB" }, { 0, -60, -12.34f, "-12.3 dB" },
        { 0, -60, -60, "-inf dB" }, { 0, -60, -59.9f, "-inf dB" }, { 0, -60, -59.8f, "-59.8 dB" },
        { 0, 0, 12, "12.0 dB" },
        { 1, -1, -0.5f, "L 50" }, { 1, -1, 1, "R 100" }, { 1, -1, 0.004f, "Mitte" },
        { 1, -1, 0.005f, "Mitte" }, { 1, -1, 0.015f, "R 2" }, { 1, -1, 0.025f, "R 2" },
        { 2, -48, 12, "+12.0 HT" }, { 2, -48, 0.02f, "0.0 HT" },
        { 3, -100, 25, "+25 ct" }, { 3, -100, -3.5f, "-3.5 ct" }, { 3, -100, 0.4f, "0.4 ct" },
        { 4, 0, 0.75f, "75 %" }, { 4, 0, 1.1f, "110 %" }, { 4, 0, 0.125f, "12 %" }, { 4, 0, 0.375f, "38 %" },
        { 5, 0, 0.2f, "0.2 ms" }, { 5, 0, 375, "375 ms" }, { 5, 0, 2500, "2.50 s" }, { 5, 0, 1234.567f, "1.23 s" },
        { 6, 0, 0.05f, "50 ms" }, { 6, 0, 0.002f, "2.0 ms" }, { 6, 0, 2, "2.00 s" },
        { 7, 0, 4, "4.00 Hz" }, { 7, 0, 120.4f, "120 Hz" }, { 7, 0, 2000, "2.00 kHz" }, { 7, 0, 12000, "12.0 kHz" },
        { 7, 0, 9.999f, "10.00 Hz" }, { 7, 0, 999.6f, "1000 Hz" }, { 7, 0, 10000, "10.0 kHz" },
        { 8, 1, 4, "4.0:1" }, { 8, 1, 20, "20:1" },
        { 9, 0, 4, "4" },
        { 11, 0, 0.8f, "0.80" },
        { 12, -8, 1.5f, "+1.5 Okt" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (specOfKind (c.kind, c.min).format (c.value), juce::String (c.text))
            << "kind " << c.kind << " value " << c.value;
}

TEST (ParamSpec, ChoiceTextsClampToTheFirstAndLastEntry)
{
    const auto& output = cellSpec (quib::P::output);
    // A choice value rounds to the nearest entry, so 2.6 becomes index 3 and reads Out 4. Values
    // outside the list clamp to its first or last entry.
    EXPECT_EQ (output.format (2.6f), "Out 4");
    EXPECT_EQ (output.format (-3.0f), "Main");
    EXPECT_EQ (output.format (99.0f), "Out 16");
    // Labels are UTF-8, so both sides are built through CharPointer_UTF8 to compare the non-ASCII
    // text intact.
    EXPECT_EQ (cellSpec (quib::P::satMode).format (0.0f), juce::String (juce::CharPointer_UTF8 ("R\xc3\xb6hre")));
}

TEST (ParamSpec, FormatSignedShowsNoSignForValuesThatReadAsZero)
{
    // The sign is dropped whenever the rounded text reads as zero, as -0.04 does at one decimal. A
    // decimals argument of 0 does not round to whole numbers, as the last three cases show.
    EXPECT_EQ (formatSigned (-0.04f, 1), "0.0");
    EXPECT_EQ (formatSigned (0.05f, 1), "+0.1");
    EXPECT_EQ (formatSigned (-0.5f, 0), "-0.5");
    EXPECT_EQ (formatSigned (0.4f, 0), "0.4");
    EXPECT_EQ (formatSigned (0.125f, 2), "+0.12");   // exact half rounds to even
    EXPECT_EQ (formatSigned (1234.567f, 0), "+1234.57");
}

TEST (ParamSpec, RangeMapsHalfTravelToTheCentre)
{
    // Each skew puts the range's midpoint at the row's centre. Volume has no centre and keeps a
    // skew of 1, a linear range.
    struct Case { int index; double skew; };
    const Case cases[] = { { quib::P::cutoff, 0.229905 }, { quib::P::attack, 0.177184 },
                           { quib::P::eqMidQ, 0.322908 }, { quib::P::volume, 1.0 } };
    for (const auto& c : cases)
    {
        const auto& spec = cellSpec (c.index);
        const auto r = spec.range();
        EXPECT_NEAR (r.skew, c.skew, 1e-6) << spec.id;
        if (spec.centre > 0)
        {
            // The tolerance is relative: 0.1 % of the centre.
            EXPECT_NEAR (r.convertFrom0to1 (0.5), spec.centre, 1e-3 * spec.centre) << spec.id;
        }
        EXPECT_EQ (r.interval, 0.0) << spec.id;
    }
    // Voices and output step in whole numbers, while the continuous rows have no interval.
    EXPECT_EQ (cellSpec (quib::P::voices).range().interval, 1.0);
    EXPECT_EQ (cellSpec (quib::P::output).range().interval, 1.0);
}

TEST (ParamSpec, VelocityWindowFadesOnlyAtInnerEdges)
{
    // quarter is sin(0.2 · π/2), about 0.309, the gain one step into a fade of 4: velocity 20 in
    // 20..100 gets it, while 24 already has full gain. The other cases cover the rest. The outer
    // edges 1 and 127 never fade. A reversed window (100, 20) behaves like 20..100. A fade of 0
    // cuts sharply to 0 outside the window. A fade of 0.4 leaves the middle at full gain.
    const double quarter = std::sin (0.2 * juce::MathConstants<double>::halfPi);
    struct Case { int velocity; float low, high, fade; double gain; };
    const Case cases[] = {
        { 64, 1, 127, 20, 1.0 }, { 10, 20, 100, 0, 0.0 }, { 20, 20, 100, 4, quarter },
        { 100, 20, 100, 4, quarter }, { 100, 100, 20, 4, quarter }, { 101, 20, 100, 4, 0.0 },
        { 1, 1, 127, 64, 1.0 }, { 127, 1, 127, 64, 1.0 }, { 60, 20, 100, 0.4f, 1.0 },
        { 24, 20, 100, 4, 1.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (velocityWindowGain (c.velocity, c.low, c.high, c.fade), c.gain, 1e-6)
            << c.velocity << " in " << c.low << ".." << c.high << " fade " << c.fade;
}

TEST (ParamSpec, DefaultCellParamsAreTheTableDefaults)
{
    float values[quib::numCellParams];
    // Every slot starts at 123, so any entry defaultCellParams skips shows up as a mismatch.
    for (auto& v : values) v = 123.0f;
    defaultCellParams (values);
    for (int i = 0; i < quib::numCellParams; ++i)
        EXPECT_EQ (values[i], cellSpec (i).def) << i;
}
