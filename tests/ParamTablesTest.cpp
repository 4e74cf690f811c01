/*
 * Checks the parameter tables against fixed expectations and against what the processor exposes to
 * a host. The synth table and the 68-row master table are compared row by row on ids, kinds,
 * German labels and the text each default formats to, and every spec must pass the same range
 * invariants. The master texts are checked twice for the same cases: through paramValueText, and
 * through the processor's parameter tree after converting each value to 0..1, so the table and the
 * host parameters cannot drift apart. The host fixture builds a real processor while a scoped home
 * is in place.
 */
#include "processor/model/ParamTables.h"
#include "processor/model/ModTargets.h"
#include "processor/MorvelintaqueProcessor.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <cmath>

namespace
{
// The literals in these tables hold UTF-8 bytes, and a juce::String built straight from a char
// pointer does not read them as UTF-8, so every comparison of a label or text goes through this.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// The tables' own invariants: sane ranges, centres inside, defaults inside, one text per choice.
void expectConsistent (const quib::ParamSpec& s)
{
    EXPECT_LT (s.min, s.max) << s.id;
    EXPECT_GE (s.def, s.min) << s.id;
    EXPECT_LE (s.def, s.max) << s.id;
    // A centre of zero or below means the spec has none, so only a positive centre must lie
    // strictly inside the range.
    if (s.centre > 0.0f)
    {
        EXPECT_GT (s.centre, s.min) << s.id;
        EXPECT_LT (s.centre, s.max) << s.id;
    }
    // A choice spec spans whole indices from min to max, so it needs one text per index: min 0 and
    // max 3 call for four texts, as the noise type's four choices below show; every other kind
    // must carry none.
    if (s.kind == quib::ParamSpec::choice)
        EXPECT_EQ (s.choices.size(), (size_t) (s.max - s.min + 1)) << s.id;
    else
        EXPECT_TRUE (s.choices.empty()) << s.id;
}

// One expected master row in host order; kind is compared as a plain int against the spec's kind.
struct MasterRow
{
    const char* id;
    int kind;
    const char* name;          // group + " " + label in German: the host title, but see hostTitle
    const char* defaultText;
};

// Sized by numMasterParams, so a row too many fails to compile, while a row too few would leave
// trailing entries zeroed with null ids. A literal split right before an e or c keeps a \x escape
// from running on into that letter, since both are hex digits.
const MasterRow masterRows[numMasterParams] = {
    { "delayTime", 5, "Delay 1 Zeit", "375 ms" },
    { "d1Sync", 10, "Delay 1 Sync", "frei" },
    { "d1Mode", 10, "Delay 1 Modus", "Stereo" },
    { "delayFeedback", 4, "Delay 1 Feedback", "35 %" },
    { "d1LowCut", 7, "Delay 1 Low Cut", "20 Hz" },
    { "d1HighCut", 7, "Delay 1 High Cut", "9.00 kHz" },
    { "d1Drive", 0, "Delay 1 Drive", "0.0 dB" },
    { "d1ModRate", 7, "Delay 1 Mod Rate", "0.60 Hz" },
    { "d1ModDepth", 4, "Delay 1 Mod Tiefe", "0 %" },
    { "d1Width", 4, "Delay 1 Breite", "100 %" },
    { "d1ToHall", 4, "Delay 1 \xe2\x86\x92 Hall", "0 %" },
    { "d1Level", 0, "Delay 1 Pegel", "0.0 dB" },
    { "d1Offset", 4, "Delay 1 Versatz R", "12 %" },
    { "d1On", 10, "Delay 1 An", "An" },
    { "d2Time", 5, "Delay 2 Zeit", "250 ms" },
    { "d2Sync", 10, "Delay 2 Sync", "frei" },
    { "d2Mode", 10, "Delay 2 Modus", "Ping-Pong" },
    { "d2Feedback", 4, "Delay 2 Feedback", "35 %" },
    { "d2LowCut", 7, "Delay 2 Low Cut", "20 Hz" },
    { "d2HighCut", 7, "Delay 2 High Cut", "9.00 kHz" },
    { "d2Drive", 0, "Delay 2 Drive", "0.0 dB" },
    { "d2ModRate", 7, "Delay 2 Mod Rate", "0.60 Hz" },
    { "d2ModDepth", 4, "Delay 2 Mod Tiefe", "0 %" },
    { "d2Width", 4, "Delay 2 Breite", "100 %" },
    { "d2ToHall", 4, "Delay 2 \xe2\x86\x92 Hall", "0 %" },
    { "d2Level", 0, "Delay 2 Pegel", "0.0 dB" },
    { "d2Offset", 4, "Delay 2 Versatz R", "12 %" },
    { "d2On", 10, "Delay 2 An", "An" },
    { "hallType", 10, "Hall Typ", "Halle" },
    { "reverbSize", 4, "Hall Gr\xc3\xb6\xc3\x9f" "e", "55 %" },
    { "hallDecay", 6, "Hall Nachhall", "2.00 s" },
    { "hallPredelay", 5, "Hall Predelay", "10 ms" },
    { "hallPreSync", 10, "Hall Predelay-Sync", "frei" },
    { "hallDamping", 4, "Hall D\xc3\xa4mpfung", "45 %" },
    { "hallLowCut", 7, "Hall Low Cut", "60 Hz" },
    { "hallHighCut", 7, "Hall High Cut", "12.0 kHz" },
    { "hallWidth", 4, "Hall Breite", "100 %" },
    { "hallFreeze", 10, "Hall Freeze", "Aus" },
    { "hallLevel", 0, "Hall Pegel", "0.0 dB" },
    { "hallOn", 10, "Hall An", "An" },
    { "mEqLow", 0, "Master Tief", "0.0 dB" },
    { "mEqLowFreq", 7, "Master Frequenz", "100 Hz" },
    { "mEqMid", 0, "Master Mitte", "0.0 dB" },
    { "mEqMidFreq", 7, "Master Frequenz", "1.00 kHz" },
    { "mEqMidQ", 11, "Master Breite", "0.80" },
    { "mEqHigh", 0, "Master Hoch", "0.0 dB" },
    { "mEqHighFreq", 7, "Master Frequenz", "8.00 kHz" },
    { "mEqOn", 10, "Master EQ an", "An" },
    { "limiter", 10, "Master Limiter", "Aus" },
    { "limCeiling", 0, "Master Ceiling", "-0.3 dB" },
    { "limRelease", 5, "Master Release", "100 ms" },
    { "limGain", 0, "Master Gain", "0.0 dB" },
    { "volume", 0, "Master Pegel", "0.0 dB" },
    { "mLfo1Rate", 7, "LFO 1 Rate", "0.25 Hz" },
    { "mLfo1Sync", 10, "LFO 1 Sync", "frei" },
    { "mLfo1Shape", 10, "LFO 1 Form", "Sinus" },
    { "mLfo2Rate", 7, "LFO 2 Rate", "2.00 Hz" },
    { "mLfo2Sync", 10, "LFO 2 Sync", "frei" },
    { "mLfo2Shape", 10, "LFO 2 Form", "Sinus" },
    { "irOn", 10, "IR An", "An" },
    { "irPredelay", 5, "IR Predelay", "0.0 ms" },
    { "irLen", 4, "IR L\xc3\xa4nge", "100 %" },
    { "irSize", 11, "IR Gr\xc3\xb6\xc3\x9f" "e", "1.00" },
    { "irReverse", 10, "IR R\xc3\xbc" "ckw\xc3\xa4rts", "Aus" },
    { "irLowCut", 7, "IR Low Cut", "20 Hz" },
    { "irHighCut", 7, "IR High Cut", "20.0 kHz" },
    { "irWidth", 4, "IR Breite", "100 %" },
    { "irLevel", 0, "IR Pegel", "0.0 dB" },
};

// Texts of master parameters away from their defaults, one group of rows per kind.
struct TextCase
{
    const char* id;
    float value;
    const char* text;
};

// Each case pairs a raw value with the text it must format to: a delay time of 2000 ms shows as
// 2.00 s, a decay of 0.2 s as 200 ms, 2000 Hz as 2.00 kHz, 1.1 as 110 % and the volume floor as
// -inf dB. Choice cases give the index, so d1Sync at 14 is the last of the 15 sync texts.
const TextCase masterTextCases[] = {
    { "volume", -60.0f, "-inf dB" }, { "volume", 6.0f, "+6.0 dB" }, { "mEqLow", -12.34f, "-12.3 dB" },
    { "d1Drive", 12.0f, "12.0 dB" }, { "limCeiling", -12.0f, "-12.0 dB" },
    { "delayFeedback", 1.1f, "110 %" }, { "d1Offset", -0.5f, "-50 %" }, { "irLen", 0.01f, "1 %" },
    { "delayTime", 2000.0f, "2.00 s" }, { "delayTime", 10.0f, "10 ms" }, { "irPredelay", 250.0f, "250 ms" },
    { "hallDecay", 0.2f, "200 ms" }, { "hallDecay", 20.0f, "20.00 s" },
    { "mLfo1Rate", 0.02f, "0.02 Hz" }, { "mLfo2Rate", 20.0f, "20 Hz" }, { "d1HighCut", 20000.0f, "20.0 kHz" },
    { "d1LowCut", 2000.0f, "2.00 kHz" },
    { "d1Sync", 14.0f, "1/1" }, { "d2Sync", 8.0f, "1/4 T" }, { "hallType", 2.0f, "Platte" },
    { "mLfo2Shape", 4.0f, "Zufall (S&H)" }, { "d2Mode", 2.0f, "Mono" }, { "irReverse", 1.0f, "An" },
    { "irSize", 0.5f, "0.50" }, { "mEqMidQ", 8.0f, "8.00" },
};

// Linear search by id over the master order; returns -1 for an unknown id, which a caller must
// check before using it as an index.
int masterIndexOf (const char* id)
{
    for (int i = 0; i < numMasterParams; ++i)
        if (masterParamId (i) == id)
            return i;
    return -1;
}
} // namespace

TEST (SynthTable, RowsInSynthParamsOrderWithGermanLabelsAndDefaultTexts)
{
    struct Row { const char* id; const char* label; int kind; const char* defaultText; };
    // Sized by numSynthParams and indexed by spec index, so the rows must follow the synth
    // parameter order exactly.
    const Row rows[numSynthParams] = {
        { "wave1", "Welle", 10, "Sinus" },
        { "pitch", "Tonh\xc3\xb6he", 7, "200 Hz" },
        { "pitchEnv", "P-H\xc3\xbclle", 2, "0.0 HT" },
        { "pitchDecay", "P-Abfall", 6, "50 ms" },
        { "oscLevel", "Pegel", 4, "100 %" },
        { "wave2", "Welle", 10, "Sinus" },
        { "detune", "Verstimm.", 2, "0.0 HT" },
        { "mix", "Mix", 4, "0 %" },
        { "fm", "FM", 4, "0 %" },
        { "ring", "Ring", 4, "0 %" },
        { "noiseType", "Art", 10, "Wei\xc3\x9f" },
        { "noise", "Menge", 4, "0 %" },
        { "noiseColour", "Farbe", 4, "50 %" },
        { "noiseDecay", "Abfall", 6, "200 ms" },
        { "click", "Klick", 4, "0 %" },
        { "filterType", "Typ", 10, "Tiefpass" },
        { "cutoff", "Cutoff", 7, "12.0 kHz" },
        { "resonance", "Reso", 4, "10 %" },
        { "filterEnv", "H\xc3\xbclle", 4, "0 %" },
        { "filterDecay", "Abfall", 6, "100 ms" },
        { "attack", "Anstieg", 6, "0.0 ms" },
        { "decay", "Abfall", 6, "300 ms" },
        { "drive", "Zerr.", 4, "0 %" },
        { "group", "Gruppe", 9, "0" },
        { "level", "Pegel", 0, "0.0 dB" },
        { "pan", "Pan", 1, "Mitte" },
        { "velocity", "Anschlag", 4, "0 %" },
        { "room", "Raum", 4, "0 %" },
    };

    for (int id = 0; id < numSynthParams; ++id)
    {
        const auto& s = synthSpec (id);
        const auto& row = rows[id];
        EXPECT_STREQ (s.id, row.id) << id;
        EXPECT_EQ (utf8 (s.label), utf8 (row.label)) << id;
        EXPECT_EQ (s.kind, row.kind) << id;
        // Formatting the default must give the German default text exactly, unit and spacing
        // included.
        EXPECT_EQ (s.format (s.def), utf8 (row.defaultText)) << id;
        expectConsistent (s);
    }

    // In the rows above, index 10 is the noise type and index 15 the filter type.
    EXPECT_EQ (synthSpec (10).choices.size(), 4u);
    EXPECT_EQ (utf8 (synthSpec (10).choices.back()), "Klatschen");
    EXPECT_EQ (utf8 (synthSpec (15).choices.back()), "Hochpass");
    // The range's half-way point lands on the centre: pitch 200 Hz, amplitude attack 20 ms.
    EXPECT_NEAR (synthSpec (1).range().convertFrom0to1 (0.5), 200.0, 1e-6);
    // Attack is stored in seconds: its default 0 formats as 0.0 ms, and the half-way point of the
    // range is 0.02.
    EXPECT_NEAR (synthSpec (20).range().convertFrom0to1 (0.5), 0.02, 1e-9);
    // The group row steps in whole numbers, unlike the master ranges, which the host test expects
    // to be continuous.
    EXPECT_EQ (synthSpec (23).range().interval, 1.0);
}

TEST (MasterTable, IdsKindsGroupsAndDefaultTextsInHostOrder)
{
    // Asserted rather than expected, since the loop below indexes masterSpecs by the same count.
    ASSERT_EQ (masterSpecs().size(), (size_t) numMasterParams);
    int choices = 0;
    for (int i = 0; i < numMasterParams; ++i)
    {
        const auto& row = masterRows[i];
        const auto& s = masterSpec (i);
        EXPECT_EQ (masterParamId (i), row.id) << i;
        EXPECT_STREQ (masterSpecs()[(size_t) i].id, row.id) << i;
        EXPECT_STREQ (s.id, row.id) << i;
        EXPECT_EQ (s.kind, row.kind) << row.id;
        // The name a host sees is the group, a space and the label, compared as UTF-8.
        EXPECT_EQ (utf8 (masterParamGroup (i)) + " " + utf8 (s.label), utf8 (row.name)) << row.id;
        EXPECT_EQ (s.format (s.def), utf8 (row.defaultText)) << row.id;
        // Texts are taken with 2 as the last argument here and with 0 in ValueTextsAcrossKinds, so
        // for these values the text must not depend on that argument.
        EXPECT_EQ (paramValueText (i, s.def, 2), s.format (s.def)) << row.id;
        expectConsistent (s);
        choices += s.kind == quib::ParamSpec::choice ? 1 : 0;
    }
    // Eighteen choices leave the other 50 parameters as the float ones the host test counts.
    EXPECT_EQ (choices, 18);

    // The two delays are laid out alike, 14 apart; only times, modes and some ids differ.
    for (int i = 0; i < 14; ++i)
    {
        const auto& a = masterSpec (i);
        const auto& b = masterSpec (i + 14);
        EXPECT_EQ (a.min, b.min) << i;
        EXPECT_EQ (a.max, b.max) << i;
        EXPECT_EQ (a.centre, b.centre) << i;
        // Index 0 is the delay time (375 against 250 ms) and index 2 the mode (Stereo against
        // Ping-Pong); only their defaults differ, and their ranges must still match.
        if (i != 0 && i != 2)
        {
            EXPECT_EQ (a.def, b.def) << i;
        }
    }

    // The sync choices are the shared 15-entry list, not the cell LFO's 10.
    for (const char* id : { "d1Sync", "d2Sync", "hallPreSync", "mLfo1Sync", "mLfo2Sync" })
        EXPECT_EQ (masterSpec (masterIndexOf (id)).choices, lfoSyncNames()) << id;
}

TEST (MasterTable, ValueTextsAcrossKinds)
{
    for (const auto& c : masterTextCases)
    {
        // Asserting the id was found stops the case before -1 is used as an index.
        const int i = masterIndexOf (c.id);
        ASSERT_GE (i, 0) << c.id;
        EXPECT_EQ (paramValueText (i, c.value, 0), utf8 (c.text)) << c.id << " at " << c.value;
    }
}

class HostParameters : public ::testing::Test
{
protected:
    // Declared before the processor, so it is built first and torn down last, around the
    // processor's whole life.
    morvtest::ScopedHome home;
    MorvelintaqueProcessor processor;
};

namespace
{
// The panel names the three EQ frequencies by their band's column; a host lists titles
// alone, so there each carries its band.
juce::String hostTitle (const MasterRow& row)
{
    const juce::String id (row.id);
    if (id == "mEqLowFreq")  return "Master Tief Frequenz";
    if (id == "mEqMidFreq")  return "Master Mitte Frequenz";
    if (id == "mEqHighFreq") return "Master Hoch Frequenz";
    // Every other row's host title is its panel name unchanged.
    return utf8 (row.name);
}
} // namespace

TEST_F (HostParameters, SixtyEightParametersInMasterOrderWithNamesDefaultsAndTexts)
{
    // The processor owns exactly the 68 master parameters, in master order.
    // The host's view: the AudioProcessor base's parameter list.
    const auto& all = static_cast<juce::AudioProcessor&> (processor).getParameters();
    // Asserted, since all is indexed by master position below.
    ASSERT_EQ (all.size(), numMasterParams);
    int floats = 0, choices = 0;

    for (int i = 0; i < numMasterParams; ++i)
    {
        const auto& row = masterRows[i];
        const auto& s = masterSpec (i);
        // Every host parameter must carry an id, so it is cast to the with-id base first; a null
        // result stops the test.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (all[i]);
        ASSERT_NE (withId, nullptr) << i;
        EXPECT_EQ (withId->paramID, row.id) << i;
        EXPECT_EQ (withId->getVersionHint(), 1) << row.id;
        // The tree lookup by id must return the very object in the parameter list.
        EXPECT_EQ (withId, processor.getParameterTree().getParameter (row.id)) << row.id;
        // A limit of 100 characters leaves room for every title here without truncation.
        EXPECT_EQ (withId->getName (100), hostTitle (row)) << row.id;
        EXPECT_EQ (withId->getCurrentValueAsText(), utf8 (row.defaultText)) << row.id;
        EXPECT_TRUE (withId->isAutomatable()) << row.id;

        // Choices are tried first, then floats; a parameter of neither kind is a failure.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (withId))
        {
            ++choices;
            EXPECT_EQ (s.kind, quib::ParamSpec::choice) << row.id;
            // The choice index is the default value, which a choice spec stores as a whole number.
            EXPECT_EQ (choice->getIndex(), (int) s.def) << row.id;
            ASSERT_EQ (choice->choices.size(), (int) s.choices.size()) << row.id;
            for (int c = 0; c < choice->choices.size(); ++c)
                EXPECT_EQ (choice->choices[c], utf8 (s.choices[(size_t) c])) << row.id;
        }
        else if (auto* param = dynamic_cast<juce::AudioParameterFloat*> (withId))
        {
            ++floats;
            EXPECT_NE (s.kind, quib::ParamSpec::choice) << row.id;
            const auto expected = s.range();
            EXPECT_EQ (param->range.start, s.min) << row.id;
            EXPECT_EQ (param->range.end, s.max) << row.id;
            // Host float ranges are continuous whatever the spec, and the skew comes from the
            // spec's own range, so the host's 0..1 mapping matches the spec's.
            EXPECT_EQ (param->range.interval, 0.0f) << row.id;
            EXPECT_EQ (param->range.skew, (float) expected.skew) << row.id;
            EXPECT_FALSE (param->range.symmetricSkew) << row.id;
            // The tolerance is a ten-thousandth of the span, since the stored value goes through a
            // normalised float.
            EXPECT_NEAR (param->get(), s.def, 1e-4f * (s.max - s.min)) << row.id;
            // The default is compared in normalised form, converted through the spec's range.
            EXPECT_NEAR (static_cast<juce::AudioProcessorParameter*> (param)->getDefaultValue(), (float) expected.convertTo0to1 (s.def), 1e-6f) << row.id;
        }
        else
        {
            ADD_FAILURE() << row.id << " is neither a float nor a choice parameter";
        }
    }
    EXPECT_EQ (choices, 18);
    EXPECT_EQ (floats, 50);
}

TEST_F (HostParameters, HostTextsFollowTheMasterTable)
{
    for (const auto& c : masterTextCases)
    {
        auto* param = processor.getParameterTree().getParameter (c.id);
        ASSERT_NE (param, nullptr) << c.id;
        // The host deals only in 0..1, so each raw value is normalised first, and its text must
        // survive that round trip.
        const float normalised = param->convertTo0to1 (c.value);
        EXPECT_EQ (param->getText (normalised, 1), utf8 (c.text)) << c.id << " at " << c.value;
    }

    // Choice parameters start on their default item; the raw values seen by the audio thread match.
    EXPECT_EQ (processor.getParameterTree().getParameter ("d2Mode")->getCurrentValueAsText(), "Ping-Pong");
    // Raw values of choice parameters are indices: 1 is Ping-Pong in the mode list and An for the
    // two switches, 0 is Aus for the limiter.
    EXPECT_EQ (*processor.getParameterTree().getRawParameterValue ("d2Mode"), 1.0f);
    EXPECT_EQ (*processor.getParameterTree().getRawParameterValue ("irOn"), 1.0f);
    EXPECT_EQ (*processor.getParameterTree().getRawParameterValue ("hallOn"), 1.0f);
    EXPECT_EQ (*processor.getParameterTree().getRawParameterValue ("limiter"), 0.0f);
    // A float's raw value is in its own units, milliseconds here.
    EXPECT_NEAR (*processor.getParameterTree().getRawParameterValue ("delayTime"), 375.0f, 0.01f);
}
