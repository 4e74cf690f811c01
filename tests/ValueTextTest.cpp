/*
 * Tests that typed value texts read back as parameter values, and that whatever a control shows
 * reads back to the same value and the same text in every language. The first test runs a table of
 * typed strings for cell and synth parameters through parseValueText and checks each result. The
 * second test collects readers, each a pair of a show function and a read function. They come from
 * the three parameter tables, from the master knobs and modulation panel of a created editor, and
 * from the impulse length knob at several response lengths. Under each language, every reader
 * shows a spread of values, reads each text back, and must return the value within a coarse bound
 * and the same text exactly.
 */
#include <gtest/gtest.h>

#include "editor/MorvelintaqueEditor.h"
#include "editor/ParamKnob.h"
#include "processor/model/CellParams.h"
#include "processor/model/ParamTables.h"
#include "support/TestHelpers.h"

#include <cmath>
#include <functional>

// A value typed into a knob or number field is read by parseValueText; whatever a control
// shows must type back to the value it showed.

namespace
{
// One row of the first test: a label for the failure message, the parameter whose units and range
// parseValueText reads against, the text as a person types it, and the value it must give.
struct Typed
{
    const char* what;
    const quib::ParamSpec* spec;
    const char* text;
    float expected;
};

// Both helpers return the spec by reference, so the rows below can store its address with &.
const quib::ParamSpec& cell (int p)  { return cellSpec (p); }
const quib::ParamSpec& synth (int id) { return synthSpec (id); }
// Index into the synth table for the decay cases. "1,5 s" reads as 1.5 there, while the cell decay
// reads the same text as 1500, so the two specs count in different units.
constexpr int synthDecay = 21;   // shown in ms below one second, in s above

// The slider clamps a typed value into its range.
float clampTo (const quib::ParamSpec& spec, float v) { return juce::jlimit (spec.min, spec.max, v); }

// The typed-back value must show as the same text (checked exactly below); this bound only
// keeps a wrong unit or sign from hiding behind a coarse display.
float grossTolerance (const quib::ParamSpec& spec, float value)
{
    // Bound for the value check. For a range of 0 to 100 and a value of 50: 0.02 * 50 + 0.05 * 100
    // + 1e-6 = 6.000001. The last term keeps the bound above zero for a zero value on an empty
    // range.
    return 0.02f * std::abs (value) + 0.05f * (spec.max - spec.min) + 1.0e-6f;
}
}

// Covers a side letter before or after the number in either case, a decimal comma or point, units
// in another scale than the parameter's own (k, kHz, s, ms), percent with or without the sign, a
// choice named by its text, and text with no number in it.
TEST (ValueText, TypedTextsGiveTheirValues)
{
    // Expected values here are unclamped: "-inf dB" must give -60 on the volume, and "abc" must
    // give 0 on the tune.
    const std::vector<Typed> cases {
        { "pan left",            &cell (quib::P::pan),        "L 20",     -0.2f },
        { "pan right",           &cell (quib::P::pan),        "R 20",      0.2f },
        { "pan right lower case",&cell (quib::P::pan),        "r 100",     1.0f },
        { "pan left lower case", &cell (quib::P::pan),        "l 30",     -0.3f },
        { "pan side unspaced",   &cell (quib::P::pan),        "R30",       0.3f },
        { "pan side after",      &cell (quib::P::pan),        "30L",      -0.3f },
        { "pan side after space",&cell (quib::P::pan),        "30 l",     -0.3f },
        { "pan right after",     &cell (quib::P::pan),        "20 R",      0.2f },
        { "pan centre letter",   &cell (quib::P::pan),        "C",         0.0f },
        { "pan centre word",     &cell (quib::P::pan),        "Mitte",     0.0f },
        { "pan zero",            &cell (quib::P::pan),        "0",         0.0f },
        { "silence",             &cell (quib::P::volume),     "-inf dB", -60.0f },
        { "decibels",            &cell (quib::P::volume),     "-3 dB",    -3.0f },
        { "ratio",               &cell (quib::P::compRatio),  "4:1",       4.0f },
        { "ratio with decimal",  &cell (quib::P::compRatio),  "4.0:1",     4.0f },
        { "ratio with comma",    &cell (quib::P::compRatio),  "4,5:1",     4.5f },
        { "seconds knob in ms",  &synth (synthDecay), "300 ms",    0.3f },
        { "seconds knob in s",   &synth (synthDecay), "1,5 s",     1.5f },
        { "seconds knob plain",  &synth (synthDecay), "2",         2.0f },
        { "ms knob in s",        &cell (quib::P::decay),      "1,5 s",  1500.0f },
        { "ms knob in ms",       &cell (quib::P::decay),      "500 ms",  500.0f },
        { "kilohertz",           &cell (quib::P::cutoff),     "2 kHz",  2000.0f },
        { "kilohertz lower case",&cell (quib::P::cutoff),     "2 khz",  2000.0f },
        { "kilo short",          &cell (quib::P::cutoff),     "2k",     2000.0f },
        { "kilo short decimal",  &cell (quib::P::cutoff),     "2,5k",   2500.0f },
        { "kilohertz unspaced",  &cell (quib::P::cutoff),     "2,5kHz", 2500.0f },
        { "hertz",               &cell (quib::P::cutoff),     "440 Hz",  440.0f },
        { "percent with sign",   &cell (quib::P::velVolume),  "50 %",      0.5f },
        { "percent without sign",&cell (quib::P::velVolume),  "50",        0.5f },
        { "semitones",           &cell (quib::P::tune),       "-12.0 HT", -12.0f },
        { "choice by its text",  &cell (quib::P::filterType), "Bandpass",  3.0f },
        { "unreadable",          &cell (quib::P::tune),       "abc",       0.0f },
    };

    // No clamping is applied here, unlike the round-trip test, so each row checks parseValueText's
    // own result; 1e-4 only absorbs float rounding.
    for (const auto& c : cases)
        EXPECT_NEAR (parseValueText (juce::String::fromUTF8 (c.text), *c.spec), c.expected, 1.0e-4f) << c.what << ": " << c.text;
}

TEST (ValueText, EveryShownValueTypesBackInEveryLanguage)
{
    // What shows a value, and what reads the text typed in its place.
    struct Reader
    {
        juce::String name;
        const quib::ParamSpec* spec;
        std::function<juce::String (float)> show;
        std::function<float (const juce::String&)> read;
    };
    // Filled from three sources below, then every entry is checked the same way under each
    // language.
    std::vector<Reader> readers;

    // The parameter tables, shown by format and read by parseValueText.
    struct Table { const char* name; int size; std::function<const quib::ParamSpec&(int)> spec; };
    // Each table's spec function is wrapped in a lambda so the three tables loop alike.
    const std::vector<Table> tables {
        { "cell",   quib::numCellParams, [] (int i) -> auto& { return cellSpec (i); } },
        { "synth",  numSynthParams,      [] (int i) -> auto& { return synthSpec (i); } },
        { "master", numMasterParams,     [] (int i) -> auto& { return masterSpec (i); } },
    };
    // Every parameter of every table gets a reader.
    for (const auto& table : tables)
        for (int i = 0; i < table.size; ++i)
        {
            const auto* spec = &table.spec (i);
            // The read clamps into the spec's range, as the slider would, so a text past an edge
            // must still come back to the edge value it showed.
            readers.push_back ({ table.name, spec, [spec] (float v) { return spec->format (v); },
                                 [spec] (const juce::String& t) { return clampTo (*spec, parseValueText (t, *spec)); } });
        }

    // The controls of the master pages and of the master modulation, as a person types into
    // their value boxes: what the box shows, read by the box.
    morvtest::ScopedHome home;
    // A real processor and editor are built so the sliders' own getTextFromValue and
    // getValueFromText are tested, not only the spec functions.
    MorvelintaqueProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editorOwner (processor.createEditor());
    auto* editor = dynamic_cast<MorvelintaqueEditor*> (editorOwner.get());
    ASSERT_NE (editor, nullptr);
    // The lambdas keep the slider by reference. This holds because editorOwner, which owns the
    // editor and its sliders, lives until the test ends.
    const auto addSlider = [&] (const juce::String& name, const quib::ParamSpec* spec, juce::Slider& slider)
    {
        // The read clamps to the slider's own minimum and maximum, matching what the slider does
        // with typed text.
        readers.push_back ({ name, spec, [&slider] (float v) { return slider.getTextFromValue (v); },
                             [&slider] (const juce::String& t)
                             { return (float) juce::jlimit (slider.getMinimum(), slider.getMaximum(), slider.getValueFromText (t)); } });
    };
    // getMasterKnob yields null for parameters without a knob, so only existing knobs are counted
    // and added.
    int masterKnobs = 0;
    for (int i = 0; i < numMasterParams; ++i)
        if (auto* knob = editor->getMasterKnob (i))
        {
            addSlider ("master knob", &masterSpec (i), knob->slider);
            ++masterKnobs;
        }
    EXPECT_EQ (masterKnobs, 48) << "every master parameter but the choices, the toggles and the LFOs";

    auto& modPanel = editor->getMasterModPanel();
    addSlider ("master LFO 1 rate", &masterSpec (53), modPanel.getRateKnob (0).slider);
    addSlider ("master LFO 2 rate", &masterSpec (56), modPanel.getRateKnob (1).slider);
    // The amount sliders have no entry in the parameter tables. This integer spec gives them a
    // range of -100 to 100 and marks them whole, so values are picked and expectations rounded by
    // it.
    static const quib::ParamSpec amount { "amount", "", -100.0f, 100.0f, 0.0f, 0.0f, quib::ParamSpec::integer, {} };
    for (int row = 0; row < 8; ++row)
        addSlider ("master modulation amount " + juce::String (row + 1), &amount, modPanel.getRow (row).amount);

    // The impulse length knob shows milliseconds or seconds of the loaded response.
    for (double seconds : { 0.0, 0.85, 2.0, 6.0 })
    {
        // Each response length gets its own reader, since the knob's text depends on the length as
        // well as on the value.
        const auto* spec = &masterSpec (61);
        readers.push_back ({ "irLen of a " + juce::String (seconds) + " s response", spec,
                             [seconds] (float v) { return MorvelintaqueEditor::irLengthText (v, seconds); },
                             [seconds, spec] (const juce::String& t)
                             { return clampTo (*spec, (float) MorvelintaqueEditor::irLengthFromText (t, seconds)); } });
    }

    // Every reader is checked under every language in turn, as a shown text may differ between
    // languages.
    for (int language = 0; language < numLanguages; ++language)
    {
        morvtest::ScopedLanguage scope (language);

        for (const auto& reader : readers)
        {
            const auto& spec = *reader.spec;
            const auto range = spec.range();

            // The values are the edges, the default, and the centre when one is set (a positive
            // centre). Seven fractions along the range are added through convertFrom0to1, so a
            // skewed range is sampled where its skew puts the values. Every index of a choice is
            // added too.
            std::vector<float> values { spec.min, spec.max, spec.def };
            if (spec.centre > 0.0f)
                values.push_back (spec.centre);
            for (double fraction : { 0.07, 0.25, 0.33, 0.5, 0.61, 0.77, 0.93 })
                values.push_back ((float) range.convertFrom0to1 (fraction));
            if (spec.kind == quib::ParamSpec::choice)
                for (size_t k = 0; k < spec.choices.size(); ++k)
                    values.push_back ((float) k);

            for (float v : values)
            {
                const auto shown = reader.show (v);
                const float back = reader.read (shown);
                // Whole-number controls only ever hold whole numbers.
                const bool whole = spec.kind == quib::ParamSpec::choice || spec.kind == quib::ParamSpec::integer;
                // Whole controls expect the value rounded half to even: 2.5 expects 2 and 3.5
                // expects 4. A fraction that lands on 33.3 of an integer range expects 33.
                const float expected = whole ? (float) quib::roundHalfEven (v) : v;
                EXPECT_NEAR (back, expected, grossTolerance (spec, v))
                    << reader.name << " " << spec.id << " in language " << language << ": " << shown;
                // The exact check: the value read back must show as the very text it came from.
                EXPECT_EQ (reader.show (back), shown) << reader.name << " " << spec.id << " in language " << language;
            }
        }
    }
}
