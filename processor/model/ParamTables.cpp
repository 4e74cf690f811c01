/*
 * Builds the drum-synth and master parameter tables and serves their rows by index. The synth
 * table is one literal list in SynthParams field order, checked against the field count in debug
 * builds. The master table starts as 68 placeholder rows that are filled by explicit index, so
 * call order does not matter and a repeated index overwrites the earlier row. The lookups assert a
 * valid index in debug builds and clamp it in every build.
 */
#include "processor/model/ParamTables.h"
#include "processor/model/ModTargets.h"

namespace
{
using S = quib::ParamSpec;

// Rows must stay in SynthParams field order, because synthSpec, setSynthParam and getSynthParam
// all use the same id.
std::vector<S> buildSynthSpecs()
{
    // One choice list is shared by the wave1 and wave2 rows.
    const std::vector<const char*> waves { "Sinus", "Dreieck", "Sägezahn", "Rechteck" };
    std::vector<S> t {
        { "wave1", "Welle", 0, 3, 0, 0, 10, waves },
        { "pitch", "Tonhöhe", 20, 5000, 200, 200, 7, {} },
        { "pitchEnv", "P-Hülle", 0, 48, 0, 0, 2, {} },
        { "pitchDecay", "P-Abfall", 0.002f, 1, 0.05f, 0.05f, 6, {} },
        { "oscLevel", "Pegel", 0, 1, 1, 0, 4, {} },
        { "wave2", "Welle", 0, 3, 0, 0, 10, waves },
        { "detune", "Verstimm.", -24, 24, 0, 0, 2, {} },
        { "mix", "Mix", 0, 1, 0, 0, 4, {} },
        { "fm", "FM", 0, 1, 0, 0, 4, {} },
        { "ring", "Ring", 0, 1, 0, 0, 4, {} },
        { "noiseType", "Art", 0, 3, 0, 0, 10, { "Weiß", "Metall", "Knistern", "Klatschen" } },
        { "noise", "Menge", 0, 1, 0, 0, 4, {} },
        { "noiseColour", "Farbe", 0, 1, 0.5f, 0, 4, {} },
        { "noiseDecay", "Abfall", 0.005f, 3, 0.2f, 0.2f, 6, {} },
        { "click", "Klick", 0, 1, 0, 0, 4, {} },
        { "filterType", "Typ", 0, 2, 0, 0, 10, { "Tiefpass", "Bandpass", "Hochpass" } },
        { "cutoff", "Cutoff", 20, 20000, 12000, 1000, 7, {} },
        { "resonance", "Reso", 0, 1, 0.1f, 0, 4, {} },
        { "filterEnv", "Hülle", -1, 1, 0, 0, 4, {} },
        { "filterDecay", "Abfall", 0.002f, 2, 0.1f, 0.1f, 6, {} },
        { "attack", "Anstieg", 0, 0.5f, 0, 0.02f, 6, {} },
        { "decay", "Abfall", 0.01f, 5, 0.3f, 0.4f, 6, {} },
        { "drive", "Zerr.", 0, 1, 0, 0, 4, {} },
        { "group", "Gruppe", 0, 3, 0, 0, 9, {} },
        { "level", "Pegel", -36, 6, 0, 0, 0, {} },
        { "pan", "Pan", -1, 1, 0, 0, 1, {} },
        { "velocity", "Anschlag", 0, 1, 0, 0, 4, {} },
        { "room", "Raum", 0, 1, 0, 0, 4, {} },
    };
    // A new SynthParams field needs a row here; only debug builds catch a mismatch.
    jassert (t.size() == (size_t) numSynthParams);
    return t;
}

void emplaceMasterSpec (std::vector<MasterSpec>& table, int index, const char* group, S spec)
{
    // The row's id is taken from the spec's own id, so the two always name the same text. Index
    // must lie in 0..numMasterParams - 1.
    table[(size_t) index] = MasterSpec { spec.id, group, std::move (spec) };
}

std::vector<MasterSpec> buildMasterSpecs()
{
    // Placeholder rows are created first so each emplace call can write straight to its index.
    std::vector<MasterSpec> t ((size_t) numMasterParams, MasterSpec { "", "", {} });

    const std::vector<const char*> onOff { "Aus", "An" };
    const std::vector<const char*> delayModes { "Stereo", "Ping-Pong", "Mono" };
    const std::vector<const char*> shapes { "Sinus", "Dreieck", "Sägezahn", "Rechteck", "Zufall (S&H)" };
    // The sync rows use the same list lfoSyncBeats follows, so a stored sync choice means the same
    // division everywhere.
    const auto& sync = lfoSyncNames();

    // The two delays share one layout (delay 2 = delay 1 + 14). Delay 1's time and feedback
    // ids do not follow the "d1" pattern; kit documents and hosts know them by these names.
    auto addDelay = [&] (int base, const char* group, const char* timeId, const char* syncId, const char* modeId,
                         const char* feedbackId, const char* lowCutId, const char* highCutId, const char* driveId,
                         const char* modRateId, const char* modDepthId, const char* widthId, const char* toHallId,
                         const char* levelId, const char* offsetId, const char* onId, float time, float mode)
    {
        // Each delay uses offsets 0..13 in this fixed order, so delay 2's feedback, for example,
        // sits at 14 + 3 = 17.
        emplaceMasterSpec (t, base + 0, group, { timeId, "Zeit", 10, 2000, time, 400, 5, {} });
        emplaceMasterSpec (t, base + 1, group, { syncId, "Sync", 0, 14, 0, 0, 10, sync });
        emplaceMasterSpec (t, base + 2, group, { modeId, "Modus", 0, 2, mode, 0, 10, delayModes });
        emplaceMasterSpec (t, base + 3, group, { feedbackId, "Feedback", 0, 1.1f, 0.35f, 0, 4, {} });
        emplaceMasterSpec (t, base + 4, group, { lowCutId, "Low Cut", 20, 2000, 20, 200, 7, {} });
        emplaceMasterSpec (t, base + 5, group, { highCutId, "High Cut", 1000, 20000, 9000, 5000, 7, {} });
        emplaceMasterSpec (t, base + 6, group, { driveId, "Drive", 0, 24, 0, 0, 0, {} });
        emplaceMasterSpec (t, base + 7, group, { modRateId, "Mod Rate", 0.05f, 8, 0.6f, 1, 7, {} });
        emplaceMasterSpec (t, base + 8, group, { modDepthId, "Mod Tiefe", 0, 1, 0, 0, 4, {} });
        emplaceMasterSpec (t, base + 9, group, { widthId, "Breite", 0, 1, 1, 0, 4, {} });
        emplaceMasterSpec (t, base + 10, group, { toHallId, "→ Hall", 0, 1, 0, 0, 4, {} });
        emplaceMasterSpec (t, base + 11, group, { levelId, "Pegel", -60, 6, 0, 0, 0, {} });
        emplaceMasterSpec (t, base + 12, group, { offsetId, "Versatz R", -0.5f, 0.5f, 0.12f, 0, 4, {} });
        emplaceMasterSpec (t, base + 13, group, { onId, "An", 0, 1, 1, 0, 10, onOff });
    };

    // Delay 1 fills indices 0..13, with a default time of 375 and the first delay mode.
    addDelay (0, "Delay 1", "delayTime", "d1Sync", "d1Mode", "delayFeedback", "d1LowCut", "d1HighCut", "d1Drive",
              "d1ModRate", "d1ModDepth", "d1Width", "d1ToHall", "d1Level", "d1Offset", "d1On", 375, 0);
    // Delay 2 fills indices 14..27, with a default time of 250 and the second delay mode.
    addDelay (14, "Delay 2", "d2Time", "d2Sync", "d2Mode", "d2Feedback", "d2LowCut", "d2HighCut", "d2Drive",
              "d2ModRate", "d2ModDepth", "d2Width", "d2ToHall", "d2Level", "d2Offset", "d2On", 250, 1);

    // The reverb fills indices 28..39.
    emplaceMasterSpec (t, 28, "Hall", { "hallType", "Typ", 0, 2, 1, 0, 10, { "Raum", "Halle", "Platte" } });
    emplaceMasterSpec (t, 29, "Hall", { "reverbSize", "Größe", 0, 1, 0.55f, 0, 4, {} });
    emplaceMasterSpec (t, 30, "Hall", { "hallDecay", "Nachhall", 0.2f, 20, 2, 2.5f, 6, {} });
    emplaceMasterSpec (t, 31, "Hall", { "hallPredelay", "Predelay", 0, 250, 10, 50, 5, {} });
    emplaceMasterSpec (t, 32, "Hall", { "hallPreSync", "Predelay-Sync", 0, 14, 0, 0, 10, sync });
    emplaceMasterSpec (t, 33, "Hall", { "hallDamping", "Dämpfung", 0, 1, 0.45f, 0, 4, {} });
    emplaceMasterSpec (t, 34, "Hall", { "hallLowCut", "Low Cut", 20, 1000, 60, 150, 7, {} });
    emplaceMasterSpec (t, 35, "Hall", { "hallHighCut", "High Cut", 1000, 20000, 12000, 6000, 7, {} });
    emplaceMasterSpec (t, 36, "Hall", { "hallWidth", "Breite", 0, 1, 1, 0, 4, {} });
    emplaceMasterSpec (t, 37, "Hall", { "hallFreeze", "Freeze", 0, 1, 0, 0, 10, onOff });
    emplaceMasterSpec (t, 38, "Hall", { "hallLevel", "Pegel", -60, 6, 0, 0, 0, {} });
    emplaceMasterSpec (t, 39, "Hall", { "hallOn", "An", 0, 1, 1, 0, 10, onOff });

    // The master EQ, limiter and volume fill indices 40..52.
    emplaceMasterSpec (t, 40, "Master", { "mEqLow", "Tief", -18, 18, 0, 0, 0, {} });
    emplaceMasterSpec (t, 41, "Master", { "mEqLowFreq", "Frequenz", 20, 800, 100, 120, 7, {} });
    emplaceMasterSpec (t, 42, "Master", { "mEqMid", "Mitte", -18, 18, 0, 0, 0, {} });
    emplaceMasterSpec (t, 43, "Master", { "mEqMidFreq", "Frequenz", 100, 12000, 1000, 1000, 7, {} });
    emplaceMasterSpec (t, 44, "Master", { "mEqMidQ", "Breite", 0.3f, 8, 0.8f, 1.2f, 11, {} });
    emplaceMasterSpec (t, 45, "Master", { "mEqHigh", "Hoch", -18, 18, 0, 0, 0, {} });
    emplaceMasterSpec (t, 46, "Master", { "mEqHighFreq", "Frequenz", 1000, 20000, 8000, 6000, 7, {} });
    emplaceMasterSpec (t, 47, "Master", { "mEqOn", "EQ an", 0, 1, 1, 0, 10, onOff });
    emplaceMasterSpec (t, 48, "Master", { "limiter", "Limiter", 0, 1, 0, 0, 10, onOff });
    emplaceMasterSpec (t, 49, "Master", { "limCeiling", "Ceiling", -12, 0, -0.3f, 0, 0, {} });
    emplaceMasterSpec (t, 50, "Master", { "limRelease", "Release", 10, 1000, 100, 150, 5, {} });
    emplaceMasterSpec (t, 51, "Master", { "limGain", "Gain", 0, 24, 0, 0, 0, {} });
    emplaceMasterSpec (t, 52, "Master", { "volume", "Pegel", -60, 6, 0, 0, 0, {} });

    // The two LFOs fill indices 53..58 as rate, sync and shape; only the rates are modulation
    // targets.
    emplaceMasterSpec (t, 53, "LFO 1", { "mLfo1Rate", "Rate", 0.02f, 20, 0.25f, 2, 7, {} });
    emplaceMasterSpec (t, 54, "LFO 1", { "mLfo1Sync", "Sync", 0, 14, 0, 0, 10, sync });
    emplaceMasterSpec (t, 55, "LFO 1", { "mLfo1Shape", "Form", 0, 4, 0, 0, 10, shapes });
    emplaceMasterSpec (t, 56, "LFO 2", { "mLfo2Rate", "Rate", 0.02f, 20, 2, 2, 7, {} });
    emplaceMasterSpec (t, 57, "LFO 2", { "mLfo2Sync", "Sync", 0, 14, 0, 0, 10, sync });
    emplaceMasterSpec (t, 58, "LFO 2", { "mLfo2Shape", "Form", 0, 4, 0, 0, 10, shapes });

    // The response fills indices 59..67; masterModTargets leaves out 61..63.
    emplaceMasterSpec (t, 59, "IR", { "irOn", "An", 0, 1, 1, 0, 10, onOff });
    emplaceMasterSpec (t, 60, "IR", { "irPredelay", "Predelay", 0, 250, 0, 50, 5, {} });
    emplaceMasterSpec (t, 61, "IR", { "irLen", "Länge", 0.01f, 1, 1, 0, 4, {} });
    emplaceMasterSpec (t, 62, "IR", { "irSize", "Größe", 0.5f, 2, 1, 1, 11, {} });
    emplaceMasterSpec (t, 63, "IR", { "irReverse", "Rückwärts", 0, 1, 0, 0, 10, onOff });
    emplaceMasterSpec (t, 64, "IR", { "irLowCut", "Low Cut", 20, 1000, 20, 150, 7, {} });
    emplaceMasterSpec (t, 65, "IR", { "irHighCut", "High Cut", 1000, 20000, 20000, 6000, 7, {} });
    emplaceMasterSpec (t, 66, "IR", { "irWidth", "Breite", 0, 1, 1, 0, 4, {} });
    emplaceMasterSpec (t, 67, "IR", { "irLevel", "Pegel", -60, 6, 0, 0, 0, {} });

    return t;
}
} // namespace

const quib::ParamSpec& synthSpec (int id)
{
    // Built once, on first call, by the thread-safe initialisation of a function-local static.
    static const std::vector<S> table = buildSynthSpecs();
    jassert (id >= 0 && id < numSynthParams);
    // A bad id asserts in debug builds; in other builds, 40 gives row 27 and -1 gives row 0.
    return table[(size_t) juce::jlimit (0, numSynthParams - 1, id)];
}

const std::vector<MasterSpec>& masterSpecs()
{
    static const std::vector<MasterSpec> table = buildMasterSpecs();
    return table;
}

// Shared by the three accessors below, so they clamp alike.
static const MasterSpec& masterEntry (int i)
{
    jassert (i >= 0 && i < numMasterParams);
    return masterSpecs()[(size_t) juce::jlimit (0, numMasterParams - 1, i)];
}

const quib::ParamSpec& masterSpec (int i)  { return masterEntry (i).spec; }
juce::String masterParamId (int i)         { return masterEntry (i).id; }
const char* masterParamGroup (int i)       { return masterEntry (i).group; }

// The maximum length is unnamed and unused; the text is whatever the row's ParamSpec formats.
juce::String paramValueText (int i, float value, int)
{
    return masterSpec (i).format (value);
}
