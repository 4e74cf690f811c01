/*
 * Tests how modulation moves sound: how each cell source reads its value, the per-voice and
 * free-running LFOs, how slot amounts move a target within its knob travel, which targets the
 * channel, voice and synth calls take, master modulation and the master LFOs, rejection of bad
 * slots, and that the audio thread neither allocates nor locks. Most tests render through a ModRig
 * whose cells play a constant 1, so each output sample is the voice's gain and sourceFrom turns it
 * back into the source value. Others call the engine's modulate functions directly with fixed
 * source values. The last group drives a whole processor with a fake play head to check
 * song-position lock across the pieces of a host block.
 */
#include "engine/MasterParams.h"
#include "engine/SoundEngine.h"
#include "processor/model/ModTargets.h"
#include "processor/model/ParamTables.h"
#include "support/EngineRender.h"
#include "support/MasterTestValues.h"
#include "support/ProcessorTestAccess.h"
#include "support/RealtimeGuard.h"
#include "support/TestHelpers.h"
#include "support/TestSamples.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <set>

// Reaches the engine's modulation members and the block's master values.
struct SoundEngineTestAccess
{
    // `channel` picks between the two sets of targets: true applies only channel-strip targets,
    // false only voice targets, as the channel and voice test shows.
    static void modulateCell (SoundEngine& e, float* out, const float* base, const std::array<ModSlot, 8>& slots,
                              const VoiceModSources& sources, bool channel)
    {
        e.modulateCellParams (out, base, slots, sources, channel);
    }

    static void modulateSynth (SoundEngine& e, SynthParams& out, const SynthParams& base,
                               const std::array<ModSlot, 8>& slots, const VoiceModSources& sources)
    {
        e.modulateSynthParams (out, base, slots, sources);
    }

    static double voiceLfoRate (SoundEngine& e, const float* cellValues) { return e.voiceLfoRate (cellValues); }
    // The master values after modulation for the current block; the raw values passed in are left
    // unchanged.
    static float masterValue (SoundEngine& e, int index) { return e.masterValues[(size_t) index]; }
    static double masterLfoPhase (SoundEngine& e, int lfo) { return e.masterLfoPhase[(size_t) lfo]; }
};

namespace
{
namespace P = quib::P;
constexpr double rate = 48000.0;
// A quiet NaN, used both as a slot amount and as a base value.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// A constant 1 on both channels, four seconds long.
const std::shared_ptr<quib::SampleData>& unitSample()
{
    // A function-local static, so every test shares one sample; 4 s at 48 kHz is 192000 frames,
    // longer than any render here (96000 at most).
    static const auto sample = morvtest::makeSample (4 * (int) rate, rate, 2, 1.0f, 1.0f);
    return sample;
}

using Event = morvtest::TimedMidi;
// Every event is on MIDI channel 1 at a sample position counted from the start of the run.
Event on (int note, int velocity, int position) { return { juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), position }; }
Event off (int note, int position) { return { juce::MidiMessage::noteOff (1, note), position }; }
Event cc (int number, int value, int position) { return { juce::MidiMessage::controllerEvent (1, number, value), position }; }
Event bend (int value, int position) { return { juce::MidiMessage::pitchWheel (1, value), position }; }
Event pressure (int value, int position) { return { juce::MidiMessage::channelPressureChange (1, value), position }; }

// Fields in the order source, target, controller, amount and flag; the controller only matters for
// the controller source, and 74 is just a default.
ModSlot slot (int source, int target, float amount, int controller = 74) { return { source, target, controller, amount, false }; }

// An engine playing a hand-made snapshot. Cells play the unit sample with no velocity curve,
// no attack, full sustain and neither saturation nor compressor, so the cell bus carries
// exactly the voice's modulated gain. Output "Out 2" skips the master chain.
struct ModRig
{
    explicit ModRig (int blockSize = 512) : block (blockSize)
    {
        // The engine is prepared at the rig's block size, and run renders in blocks of that same
        // size.
        engine->prepare (rate, blockSize);
        master = morvtest::allEffectsOff();
    }

    quib::EngineCell& cell (int c, int key, int output = 1)
    {
        auto& e = kit->cells[(size_t) c];
        e.layers = { { unitSample(), 1, 127 } };
        e.keyLow = key;
        // Adds this cell to the key's note map; calling cell twice for one key would list it
        // twice.
        kit->noteMap[(size_t) key].push_back (c);
        e.params[P::attack] = 0.0f;
        // No velocity-to-volume, so velocity changes the gain only through a modulation slot.
        e.params[P::velVolume] = 0.0f;
        e.params[P::satOn] = 0.0f;
        e.params[P::compOn] = 0.0f;
        e.params[P::output] = (float) output;
        return e;
    }

    // Puts the slot into the first free place and sets the flags as the snapshot builder does.
    void addSlot (int c, ModSlot s)
    {
        auto& e = kit->cells[(size_t) c];
        // A slot with source 0 counts as free; if all eight are taken the new slot is dropped.
        for (auto& m : e.mods)
            if (m.source == 0)
            {
                m = s;
                break;
            }
        e.modActive = e.modActive || quib::isModSlotActive (s);
        // synthModActive is set only for synth cells and targets 1000..1027, the range
        // modulateSynth accepts.
        e.synthModActive = e.synthModActive || (e.isSynth && quib::isModSlotActive (s) && s.target >= 1000 && s.target <= 1027);
    }

    void addMasterSlot (ModSlot s)
    {
        for (auto& m : kit->masterMods)
            if (m.source == 0)
            {
                m = s;
                break;
            }
        kit->masterModActive = kit->masterModActive || quib::isModSlotActive (s);
    }

    // Renders `total` samples in blocks of the prepared size; returns output bus `bus`.
    juce::AudioBuffer<float> run (int total, std::vector<Event> events = {}, int bus = 1)
    {
        juce::AudioBuffer<float> main, out2;
        // Both buses are always rendered; the engine and kit persist between calls, so consecutive
        // runs continue one performance.
        morvtest::renderInBlocks (*engine, *kit, master.data(), total, block, events, { &main, &out2 });
        return bus == 0 ? main : out2;
    }

    const int block;
    std::unique_ptr<SoundEngine> engine = std::make_unique<SoundEngine>();
    std::shared_ptr<quib::EngineKit> kit = std::make_shared<quib::EngineKit>();
    morvtest::MasterValues master;
};

// A slot of amount 0.1 on `volume` (-60..12 dB, linear) moves it by 7.2 dB x the source value.
constexpr float volumeAmount = 0.1f;
// Volume spans -60..12 dB, 72 dB of travel, so an amount of 0.1 is 7.2 dB per unit of source: a
// source of 1 gives 10^(7.2/20), about 2.29. sourceFrom inverts this, with a gain of 1 reading as
// source 0.
float gainFor (float source) { return std::pow (10.0f, 7.2f * source / 20.0f); }
float sourceFrom (float gain) { return 20.0f * std::log10 (gain) / 7.2f; }

// Position of cutoff (20..20000 Hz with 1000 Hz at half travel) at travel n.
double cutoffAt (double n)
{
    // The skew makes travel 0.5 land on 1000 Hz: 0.5^(1/skew) equals 980/19980, and 20 + 980 =
    // 1000. Travel 0 gives 20 Hz and travel 1 gives 20000 Hz.
    const double skew = std::log (0.5) / std::log (980.0 / 19980.0);
    return 20.0 + 19980.0 * std::pow (n, 1.0 / skew);
}

// In order: velocity 0.8, random -0.7, modulation envelope 0.4, LFO -0.9, amplitude envelope 0.6,
// as the source cases below read them.
const VoiceModSources someVoice { 0.8f, -0.7f, 0.4f, -0.9f, 0.6f };
}

//==============================================================================
TEST (ModulationSources, EachCellSourceReadsItsValue)
{
    ModRig rig;
    // Controller state as the engine keeps it: the latest message on any channel.
    rig.run (64, { cc (1, 64, 0), pressure (100, 1), bend (4096, 2), cc (20, 90, 3), cc (0, 30, 4), cc (127, 110, 5),
                   { juce::MidiMessage::controllerEvent (9, 21, 12), 6 } });

    struct Case { int source; int controller; float value; };
    const Case cases[] = {
        { 1, 74, 0.8f },                                  // velocity
        { 2, 74, 64.0f / 127.0f },                        // mod wheel
        { 3, 74, 100.0f / 127.0f },                       // pressure
        { 4, 74, (4096.0f - 8192.0f) / 8191.0f },         // pitch bend
        { 5, 20, 90.0f / 127.0f },                        // controller 20
        { 5, 21, 12.0f / 127.0f },                        // sent on channel 9
        { 5, -3, 30.0f / 127.0f },                        // below 0 reads controller 0
        { 5, 300, 110.0f / 127.0f },                      // above 127 reads controller 127
        { 6, 74, -0.7f },                                 // random
        { 7, 74, 0.4f },                                  // modulation envelope
        { 8, 74, -0.9f },                                 // LFO
        { 9, 74, 0.6f },                                  // amplitude envelope
        { 10, 74, 0.0f },
    };
    // A default cell has volume at 0 dB, so the output volume equals 7.2 dB times the source
    // value.
    const quib::EngineCell base;
    for (const auto& c : cases)
    {
        std::array<ModSlot, 8> slots {};
        // Any of the eight slot positions works; slot 3 is used to show the position does not
        // matter.
        slots[3] = slot (c.source, P::volume, volumeAmount, c.controller);
        float out[quib::numCellParams];
        SoundEngineTestAccess::modulateCell (*rig.engine, out, base.params, slots, someVoice, false);
        EXPECT_NEAR (out[P::volume], 7.2f * c.value, 1e-4f) << "source " << c.source << " cc " << c.controller;
    }
}

TEST (ModulationSources, VelocityAndControllersReachTheVoice)
{
    struct Case { const char* name; int source; int controller; std::vector<Event> before; int velocity; float value; };
    const Case cases[] = {
        { "velocity", 1, 74, {}, 64, 64.0f / 127.0f },
        { "mod wheel", 2, 74, { cc (1, 100, 0) }, 127, 100.0f / 127.0f },
        { "pressure", 3, 74, { pressure (50, 0) }, 127, 50.0f / 127.0f },
        { "bend down", 4, 74, { bend (0, 0) }, 127, -1.0f },
        { "controller", 5, 33, { cc (33, 127, 0) }, 127, 1.0f },
    };
    for (const auto& c : cases)
    {
        ModRig rig;
        rig.cell (0, 36);
        rig.addSlot (0, slot (c.source, P::volume, volumeAmount, c.controller));
        auto events = c.before;
        events.push_back (on (36, c.velocity, 10));
        const auto out = rig.run (512, events);
        // Both channels are checked, early and late in the block, so the gain holds for the whole
        // note.
        EXPECT_NEAR (out.getSample (0, 100), gainFor (c.value), 1e-4f) << c.name;
        EXPECT_NEAR (out.getSample (1, 400), gainFor (c.value), 1e-4f) << c.name;
    }
}

TEST (ModulationSources, ControllerChangeActsFromItsSample)
{
    ModRig rig;
    rig.cell (0, 36);
    rig.addSlot (0, slot (2, P::volume, volumeAmount));
    // The note starts with the wheel at 0 (gain 1), and the wheel jumps at sample 300 of a
    // 512-sample block.
    const auto out = rig.run (1024, { on (36, 127, 0), cc (1, 127, 300) });
    // Sample 299 is still unmodulated and sample 300 already carries the full gain, so the change
    // applies from its own sample, not from the next block or chunk.
    EXPECT_NEAR (out.getSample (0, 299), 1.0f, 1e-5f);
    EXPECT_NEAR (out.getSample (0, 300), gainFor (1.0f), 1e-4f);
    EXPECT_NEAR (out.getSample (0, 900), gainFor (1.0f), 1e-4f);
}

TEST (ModulationSources, RandomValueIsFixedPerVoiceAndWithinRange)
{
    ModRig rig;
    // One voice, so each new note takes over the only voice and draws a new random value.
    rig.cell (0, 36).params[P::voices] = 1.0f;
    rig.addSlot (0, slot (6, P::volume, volumeAmount));
    std::set<float> seen;
    for (int note = 0; note < 24; ++note)
    {
        // The previous voice fades out within 4 ms (192 samples).
        const auto out = rig.run (1024, { on (36, 127, 0) });
        const float value = sourceFrom (out.getSample (0, 300));
        EXPECT_GE (value, -1.0f - 1e-4f);
        EXPECT_LE (value, 1.0f + 1e-4f);
        EXPECT_NEAR (sourceFrom (out.getSample (0, 1000)), value, 1e-4f) << "fixed for the voice's life";
        seen.insert (value);
    }
    // More than 20 distinct values in 24 notes shows that a new value is drawn for each note.
    EXPECT_GT (seen.size(), 20u);
}

TEST (ModulationSources, ModulationEnvelopeIsScaledByVelocity)
{
    struct Case { int velocity; float modEnvVel; };
    for (const auto& c : { Case { 127, 0.0f }, Case { 64, 0.0f }, Case { 64, 1.0f }, Case { 32, 0.5f } })
    {
        ModRig rig;
        auto& cell = rig.cell (0, 36);
        cell.params[P::modAttack] = 0.0f;
        cell.params[P::modHold] = 0.0f;
        cell.params[P::modDecay] = 100.0f;
        cell.params[P::modSustain] = 0.0f;
        cell.params[P::modEnvVel] = c.modEnvVel;
        rig.addSlot (0, slot (7, P::volume, volumeAmount));
        const auto out = rig.run (8192, { on (36, c.velocity, 0) });

        // Velocity scales the envelope by modEnvVel: velocity 32 with 0.5 gives 32/127 * 0.5 +
        // 0.5, about 0.626, and modEnvVel 0 always gives 1.
        const float scale = (c.velocity / 127.0f) * c.modEnvVel + 1.0f - c.modEnvVel;
        for (int chunk : { 0, 10, 60, 120, 160 })
        {
            // Modulation is taken once per 32-sample chunk, using the envelope age at the chunk's
            // start; chunk 60 is 40 ms in, where (1 - 0.4)^3 = 0.216, and chunk 160 (about 107 ms)
            // is past the decay at 0.
            const double ageMs = chunk * 32 * 1000.0 / rate;
            const double level = std::pow (1.0 - juce::jlimit (0.0, 1.0, ageMs / 100.0), 3.0);
            EXPECT_NEAR (sourceFrom (out.getSample (0, chunk * 32 + 5)), level * scale, 2e-4)
                << "velocity " << c.velocity << " modEnvVel " << c.modEnvVel << " chunk " << chunk;
        }
    }
}

TEST (ModulationSources, AmplitudeEnvelopeIsTheLevelBeforeTheChunk)
{
    ModRig rig;
    rig.cell (0, 36);
    rig.addSlot (0, slot (9, P::volume, volumeAmount));
    const auto out = rig.run (512, { on (36, 127, 0) });
    // Sample 5 lies in the first chunk, which reads the level before the note began (0); sample 40
    // lies in the second chunk, where the level is already 1 because attack is 0.
    EXPECT_NEAR (out.getSample (0, 5), 1.0f, 1e-5f);              // first chunk: level 0 before it
    EXPECT_NEAR (out.getSample (0, 40), gainFor (1.0f), 1e-4f);
}

//==============================================================================
TEST (VoiceLfo, ShapesInRestartModeFollowTheirFormulas)
{
    constexpr double pi = juce::MathConstants<double>::pi;
    struct Case { int shape; std::function<double (double)> value; };
    const Case cases[] = {
        { 0, [=] (double p) { return std::sin (2.0 * pi * p); } },
        { 1, [] (double p) { return 1.0 - 4.0 * std::abs (p - 0.5); } },
        { 2, [] (double p) { return 2.0 * p - 1.0; } },
        { 3, [] (double p) { return p < 0.5 ? 1.0 : -1.0; } },
        { 7, [=] (double p) { return std::sin (2.0 * pi * p); } },   // unknown shapes act as the sine
    };
    for (const auto& c : cases)
    {
        ModRig rig;
        auto& cell = rig.cell (0, 36);
        cell.params[P::envMode] = 1.0f;
        cell.params[P::release] = 1.0f;
        // 3 Hz at 48 kHz is a cycle of 16000 samples, 500 chunks of 32.
        cell.params[P::lfoRate] = 3.0f;
        cell.params[P::lfoShape] = (float) c.shape;
        rig.addSlot (0, slot (8, P::volume, volumeAmount));
        // Two notes: every note starts its own LFO at phase 0.
        const auto out = rig.run (40960, { on (36, 127, 0), off (36, 25000), on (36, 127, 25600) });
        for (int start : { 0, 25600 })
            for (int chunk = 0; chunk < 480; ++chunk)
            {
                // The phase at each chunk start; the values are read 3 samples into the chunk,
                // where they are held.
                const double phase = std::fmod (chunk * 32 * 3.0 / rate, 1.0);
                if (std::abs (phase - 0.5) < 0.005 || phase < 0.005 || phase > 0.995)
                    continue;   // at a jump the float phase may sit on either side
                EXPECT_NEAR (sourceFrom (out.getSample (0, start + chunk * 32 + 3)), c.value (phase), 1e-3)
                    << "shape " << c.shape << " chunk " << chunk << " note at " << start;
            }
    }
}

TEST (VoiceLfo, StartValuesOfEachShape)
{
    struct Case { int shape; float first; };
    // At phase 0, sine starts at 0, triangle and saw at -1 and square at +1.
    for (const auto& c : { Case { 0, 0.0f }, Case { 1, -1.0f }, Case { 2, -1.0f }, Case { 3, 1.0f } })
    {
        ModRig rig;
        rig.cell (0, 36).params[P::lfoShape] = (float) c.shape;
        rig.addSlot (0, slot (8, P::volume, volumeAmount));
        // The note begins at sample 7, and sample 8 lies in the chunk where the voice's LFO has
        // just started.
        const auto out = rig.run (64, { on (36, 127, 7) });
        EXPECT_NEAR (sourceFrom (out.getSample (0, 8)), c.first, 1e-4f) << "shape " << c.shape;
    }
}

TEST (VoiceLfo, SampleAndHoldKeepsItsValueUntilThePhaseWraps)
{
    ModRig rig;
    auto& cell = rig.cell (0, 36);
    cell.params[P::lfoRate] = 3.0f;    // 16000 samples, 500 chunks a cycle
    cell.params[P::lfoShape] = 4.0f;
    rig.addSlot (0, slot (8, P::volume, volumeAmount));
    const auto out = rig.run (40000, { on (36, 127, 0) });

    const float first = sourceFrom (out.getSample (0, 3));
    // Chunk 501 lies just after the first wrap at chunk 500, so it carries the second held value.
    const float second = sourceFrom (out.getSample (0, 501 * 32 + 3));
    EXPECT_NE (first, second);
    for (int chunk = 0; chunk < 1000; ++chunk)
    {
        // Chunks next to the wrap are skipped, since the float phase may cross it a chunk early or
        // late.
        if (chunk >= 498 && chunk <= 502)
            continue;
        const float value = sourceFrom (out.getSample (0, chunk * 32 + 3));
        EXPECT_NEAR (value, chunk < 500 ? first : second, 1e-4f) << chunk;
        EXPECT_LE (std::abs (value), 1.0f + 1e-4f);
    }
}

TEST (VoiceLfo, RateFollowsTheCellDivisionAtTheTempo)
{
    ModRig rig;
    rig.engine->setTempo (90.0);
    struct Case { float division; double beats; };   // beats 0: the free rate applies
    // The rate is tempo / 60 / beats: at 90 bpm, division 5 (1 beat) gives 1.5 Hz. Division 0 and
    // negatives use the free rate; 9 and everything above it give 1/3 beat.
    const Case cases[] = { { 0, 0 }, { -2, 0 }, { 1, 16 }, { 2, 8 }, { 3, 4 }, { 4, 2 }, { 5, 1 }, { 6, 0.5 },
                           { 7, 0.25 }, { 8, 2.0 / 3.0 }, { 9, 1.0 / 3.0 }, { 10, 1.0 / 3.0 }, { 14, 1.0 / 3.0 },
                           { 4.6f, 1 }, { 4.5f, 2 }, { 5.5f, 0.5 } };   // rounded, halves to even
    for (const auto& c : cases)
    {
        quib::EngineCell cell;
        cell.params[P::lfoRate] = 7.5f;
        cell.params[P::lfoSync] = c.division;
        // Beats of 0 mark the free rate: the cell's own lfoRate of 7.5 Hz is used.
        const double expected = c.beats == 0 ? 7.5 : 90.0 / 60.0 / c.beats;
        EXPECT_NEAR (SoundEngineTestAccess::voiceLfoRate (*rig.engine, cell.params), expected, 1e-9) << c.division;
    }

    rig.engine->setTempo (120.0);
    quib::EngineCell cell;
    cell.params[P::lfoSync] = 5;   // "1/4"
    EXPECT_DOUBLE_EQ (SoundEngineTestAccess::voiceLfoRate (*rig.engine, cell.params), 2.0);
    cell.params[P::lfoSync] = 1;   // "4/1"
    EXPECT_DOUBLE_EQ (SoundEngineTestAccess::voiceLfoRate (*rig.engine, cell.params), 0.125);
}

TEST (VoiceLfo, SyncedSquareFlipsAtItsDivision)
{
    for (int phaseMode : { 0, 1 })
    {
        ModRig rig;   // 120 bpm, host not playing
        auto& cell = rig.cell (0, 36);
        // At 120 bpm a sixteenth is 0.25 beats, so 8 Hz, a cycle of 6000 samples, with a square
        // flip every half cycle.
        cell.params[P::lfoSync] = 7;   // "1/16": 8 Hz, a flip every 3000 samples
        cell.params[P::lfoShape] = 3;
        cell.params[P::lfoPhaseMode] = (float) phaseMode;
        rig.addSlot (0, slot (8, P::volume, volumeAmount));
        const auto out = rig.run (48000, { on (36, 127, 0) });
        std::vector<int> flips;
        // A gain above 1 means the square is at +1. A second at 8 Hz holds 16 half cycles, and the
        // first begins at sample 0, so there are 15 flips; the tolerance of 32 is one chunk.
        for (int i = 1; i < 48000; ++i)
            if ((out.getSample (0, i) > 1.0f) != (out.getSample (0, i - 1) > 1.0f))
                flips.push_back (i);
        ASSERT_EQ (flips.size(), 15u) << "phase mode " << phaseMode;
        for (size_t k = 0; k < flips.size(); ++k)
            EXPECT_NEAR (flips[k], 3000.0 * (double) (k + 1), 32.0) << "phase mode " << phaseMode;
    }
}

//==============================================================================
// Free-running phase: one per cell.
namespace
{
// Rising edges of the pan-modulated square: the left side goes silent when the LFO is +1.
std::vector<int> leftSilences (const juce::AudioBuffer<float>& out, int from)
{
    std::vector<int> edges;
    // Returns the samples where the left channel goes from sound to silence after `from`; the
    // start skips the notes' onset.
    for (int i = from + 1; i < out.getNumSamples(); ++i)
        if (std::abs (out.getSample (0, i)) < 1e-6f && std::abs (out.getSample (0, i - 1)) > 1e-6f)
            edges.push_back (i);
    return edges;
}
}

TEST (FreeRunningLfo, PeriodIsTheSameWithOneVoiceAndWithEight)
{
    std::vector<int> edgesOfOne;
    for (int voices : { 1, 8 })
    {
        ModRig rig;
        auto& cell = rig.cell (0, 36);
        // Up to 16 voices, so even eight staggered notes all keep sounding.
        cell.params[P::voices] = 16.0f;
        cell.params[P::lfoPhaseMode] = 1.0f;
        cell.params[P::lfoRate] = 5.0f;   // 9600 samples a cycle
        cell.params[P::lfoShape] = 3.0f;
        rig.addSlot (0, slot (8, P::pan, 0.5f));   // +1 sends all to the right, -1 all to the left
        std::vector<Event> events;
        for (int v = 0; v < voices; ++v)
            events.push_back (on (36, 127, 37 * v));
        const auto out = rig.run (96000, events);

        const auto edges = leftSilences (out, 1000);
        // One edge per 9600-sample cycle after sample 1000; the same count and times with one
        // voice and with eight show the phase is the cell's, not a voice's.
        ASSERT_EQ (edges.size(), 9u) << voices << " voices";
        for (size_t k = 1; k < edges.size(); ++k)
            EXPECT_NEAR (edges[k] - edges[k - 1], 9600, 32) << voices << " voices";
        if (voices == 1)
            edgesOfOne = edges;
        else
            for (size_t k = 0; k < edges.size(); ++k)
                EXPECT_NEAR (edges[k], edgesOfOne[k], 32);

        // Every voice follows the same phase: one side is always silent, the other carries all voices.
        for (int i = 1000; i < 96000; ++i)
            ASSERT_NEAR (std::max (out.getSample (0, i), out.getSample (1, i)), (float) voices, 1e-4f) << i;
    }
}

TEST (FreeRunningLfo, VoicesShareEachSampleAndHoldValue)
{
    ModRig rig (2048);
    auto& cell = rig.cell (0, 36);
    cell.params[P::voices] = 16.0f;
    cell.params[P::lfoPhaseMode] = 1.0f;
    // 30 Hz is a cycle of 1600 samples, so a 2048-sample block holds more than one wrap.
    cell.params[P::lfoRate] = 30.0f;   // several wraps inside some blocks
    cell.params[P::lfoShape] = 4.0f;
    rig.addSlot (0, slot (8, P::pan, 0.5f));
    std::vector<Event> events;
    for (int v = 0; v < 8; ++v)
        events.push_back (on (36, 127, 101 * v));
    const auto out = rig.run (48000, events);

    std::set<float> holds;
    for (int i = 1000; i < 48000; ++i)
    {
        // pan q: left min(1 - q, 1), right min(1 + q, 1) per voice; all eight agree on q.
        const float l = out.getSample (0, i), r = out.getSample (1, i);
        ASSERT_NEAR (std::max (l, r), 8.0f, 1e-3f) << i;
        // Recovers the shared pan value q from whichever side is below the full sum of 8; more
        // than 20 distinct values show the holds change while every voice reads the same one.
        holds.insert (l < 8.0f - 1e-3f ? 1.0f - l / 8.0f : r / 8.0f - 1.0f);
    }
    EXPECT_GT (holds.size(), 20u);
}

TEST (FreeRunningLfo, RunsOnWhileNoNotePlays)
{
    ModRig rig;
    auto& cell = rig.cell (0, 36);
    cell.params[P::envMode] = 1.0f;
    cell.params[P::release] = 1.0f;
    cell.params[P::lfoPhaseMode] = 1.0f;
    cell.params[P::lfoRate] = 1.0f;
    cell.params[P::lfoShape] = 2.0f;   // saw: 2p - 1
    rig.addSlot (0, slot (8, P::volume, volumeAmount));
    // The note is released at sample 100, and the second note starts at 12000 with no note in
    // between.
    const auto out = rig.run (14000, { on (36, 127, 0), off (36, 100), on (36, 127, 12000) });
    EXPECT_EQ (out.getSample (0, 11000), 0.0f);
    // The LFO kept running during the silence: at 1 Hz, sample 12000 is phase 0.25, so the saw
    // reads 2 * 0.25 - 1 = -0.5 instead of -1 after a restart.
    EXPECT_NEAR (sourceFrom (out.getSample (0, 12001)), 2.0f * 0.25f - 1.0f, 1e-4f);
}

TEST (FreeRunningLfo, LockedToTheSongPositionWhileTheHostPlays)
{
    struct Case { int noteAt; double phase; };
    // At 120 bpm a beat is 24000 samples; a note 240 samples in finds the song at 1.26 beats, so a
    // one-beat cycle is at phase 0.26.
    for (const auto& c : { Case { 0, 0.25 }, Case { 240, 0.26 }, Case { 480, 0.27 } })
    {
        ModRig rig;
        rig.engine->setTempo (120.0);
        rig.engine->setSongPosition (1.25);
        auto& cell = rig.cell (0, 36);
        cell.params[P::lfoPhaseMode] = 1.0f;
        cell.params[P::lfoSync] = 5.0f;    // "1/4"
        cell.params[P::lfoShape] = 2.0f;
        rig.addSlot (0, slot (8, P::volume, volumeAmount));
        const auto out = rig.run (512, { on (36, 127, c.noteAt) });
        EXPECT_NEAR (sourceFrom (out.getSample (0, c.noteAt + 1)), 2.0 * c.phase - 1.0, 1e-4) << c.noteAt;
    }
}

//==============================================================================
TEST (ModulationRange, AmountsActInTheTargetsKnobTravel)
{
    ModRig rig;
    struct Case { const char* name; std::vector<ModSlot> slots; VoiceModSources sources; double expected; };
    // Amounts act on the target's normalised travel: cutoff 1000 Hz sits at 0.5, so velocity 0.5
    // with amount 0.5 adds 0.25 and ends at 0.75. Slot amounts add before converting back, and the
    // sum clamps to the ends of the travel.
    const Case cases[] = {
        { "velocity 1 with 0.5 reaches the top", { slot (1, P::cutoff, 0.5f) }, { 1.0f }, 20000.0 },
        { "velocity 0.5 with 0.5: three quarters", { slot (1, P::cutoff, 0.5f) }, { 0.5f }, cutoffAt (0.75) },
        { "negative source moves down", { slot (6, P::cutoff, 0.5f) }, { 1.0f, -0.5f }, cutoffAt (0.25) },
        { "two slots add before the conversion", { slot (1, P::cutoff, 0.2f), slot (6, P::cutoff, 0.1f) }, { 1.0f, 1.0f }, cutoffAt (0.8) },
        { "two slots of 0.6 clamp at the top", { slot (1, P::cutoff, 0.6f), slot (1, P::cutoff, 0.6f) }, { 1.0f }, 20000.0 },
        { "-1 at source 1 reaches the bottom", { slot (1, P::cutoff, -1.0f) }, { 1.0f }, 20.0 },
        { "opposite slots cancel", { slot (1, P::cutoff, 0.3f), slot (1, P::cutoff, -0.3f) }, { 1.0f }, 1000.0 },
    };
    quib::EngineCell cell;
    cell.params[P::cutoff] = 1000.0f;
    for (const auto& c : cases)
    {
        std::array<ModSlot, 8> slots {};
        std::copy (c.slots.begin(), c.slots.end(), slots.begin());
        float out[quib::numCellParams];
        SoundEngineTestAccess::modulateCell (*rig.engine, out, cell.params, slots, c.sources, false);
        EXPECT_NEAR (out[P::cutoff], c.expected, c.expected * 1e-5) << c.name;
        // Every other parameter must come out equal to its base, so a slot cannot leak into a
        // neighbouring parameter.
        for (int i = 0; i < quib::numCellParams; ++i)
            if (i != P::cutoff)
            {
                EXPECT_EQ (out[i], cell.params[i]) << c.name << ": only the target moves, " << i;
            }
    }
}

TEST (ModulationRange, EachBaseMovesFromItsOwnKnobPositionWhateverCameBefore)
{
    // The engine keeps the knob positions of bases it has seen; a base, a target or a range
    // seen before must never lend its position to another.
    ModRig rig;
    struct Case { int target; float base; };
    std::vector<Case> cases;
    for (int round = 0; round < 2; ++round)
        for (int target : { P::cutoff, P::decay, P::volume, P::resonance, P::tune })
            for (int i = 0; i < 700; ++i)
            {
                const auto& spec = cellSpec (target);
                // 379 shares no factor with 700, so i * 379 % 700 visits each of the 700 positions
                // once, in an order that jumps across the range; the second round repeats them
                // after the engine has seen every base.
                cases.push_back ({ target, spec.min + (spec.max - spec.min) * (float) ((i * 379) % 700) / 699.0f });
            }
    cases.push_back ({ P::cutoff, -0.0f });
    cases.push_back ({ P::cutoff, 0.0f });
    cases.push_back ({ P::cutoff, notANumber });
    // The same base of 1000 under three targets with different ranges, run back to back.
    cases.push_back ({ P::decay, 1000.0f });     // the same value under other targets' ranges
    cases.push_back ({ P::release, 1000.0f });
    cases.push_back ({ P::cutoff, 1000.0f });
    for (const auto& c : cases)
    {
        quib::EngineCell cell;
        cell.params[c.target] = c.base;
        std::array<ModSlot, 8> slots {};
        slots[0] = slot (1, c.target, 0.2f);
        float out[quib::numCellParams];
        SoundEngineTestAccess::modulateCell (*rig.engine, out, cell.params, slots, { 0.7f }, false);
        // The expected value comes from modulateInRange with the same range, base and sum (0.2 *
        // velocity 0.7), and is compared exactly; a NaN base only needs to give a NaN back.
        const float expected = modulateInRange (cellSpec (c.target).range(), c.base, 0.2f * 0.7f);
        if (std::isnan (expected))
            EXPECT_TRUE (std::isnan (out[c.target])) << c.target << " " << c.base;
        else
            ASSERT_EQ (out[c.target], expected) << c.target << " " << c.base;
    }
}

TEST (ModulationRange, ChoiceAndIntegerTargetsStayUnsnapped)
{
    ModRig rig;
    quib::EngineCell cell;
    std::array<ModSlot, 8> slots {};
    slots[0] = slot (1, P::filterType, 0.25f);   // 0..6: a quarter of the travel is 1.5
    // Voices range 1..16, 15 steps, so 0.1 adds 1.5 to the default 4. Neither result is rounded to
    // a whole step.
    slots[1] = slot (1, P::voices, 0.1f);        // 1..16 from 4: 5.5
    float out[quib::numCellParams];
    SoundEngineTestAccess::modulateCell (*rig.engine, out, cell.params, slots, { 1.0f }, false);
    EXPECT_FLOAT_EQ (out[P::filterType], 1.5f);
    EXPECT_FLOAT_EQ (out[P::voices], 5.5f);
}

TEST (ModulationTargets, ChannelAndVoiceCallsEachTakeTheirOwnTargets)
{
    ModRig rig;
    struct Case { int target; bool channel; float amount; };
    const Case cases[] = { { P::satDrive, true, 0.25f }, { P::sendD, true, 0.25f }, { P::eqLevel, true, 0.25f },
                           { P::compMix, true, -0.25f }, { P::tune, false, 0.25f }, { P::satMode, false, 0.25f },
                           { P::volume, false, 0.25f }, { P::lfoRate, false, 0.25f } };
    const quib::EngineCell cell;
    for (const auto& c : cases)
        for (bool channelCall : { false, true })
        {
            std::array<ModSlot, 8> slots {};
            slots[5] = slot (1, c.target, c.amount);
            float out[quib::numCellParams];
            SoundEngineTestAccess::modulateCell (*rig.engine, out, cell.params, slots, { 1.0f }, channelCall);
            // A target must change in exactly one of the two calls: in the channel call if it is a
            // channel target, and in the voice call otherwise.
            EXPECT_EQ (out[c.target] != cell.params[c.target], channelCall == c.channel)
                << "target " << c.target << (channelCall ? " in the channel call" : " in the voice call");
        }
}

TEST (ModulationTargets, OutOfRangeTargetsAndInactiveSlotsChangeNothing)
{
    ModRig rig;
    const quib::EngineCell cell;
    // Each ignored slot has one flaw: a target outside the cell range, a synth target given to a
    // cell call, source 0, a zero or non-finite amount, or the last flag set.
    const ModSlot ignored[] = { slot (1, 77, 1.0f), slot (1, 999, 1.0f), slot (1, 1028, 1.0f), slot (1, 1010, 1.0f),
                                slot (0, P::volume, 1.0f), slot (1, -1, 1.0f), slot (1, P::volume, 0.0f),
                                slot (1, P::volume, notANumber), slot (1, P::volume, std::numeric_limits<float>::infinity()),
                                { 1, P::volume, 74, 1.0f, true } };
    for (const auto& s : ignored)
        for (bool channel : { false, true })
        {
            std::array<ModSlot, 8> slots {};
            slots[0] = s;
            float out[quib::numCellParams];
            SoundEngineTestAccess::modulateCell (*rig.engine, out, cell.params, slots, { 1.0f }, channel);
            for (int i = 0; i < quib::numCellParams; ++i)
                EXPECT_EQ (out[i], cell.params[i]) << "target " << s.target << " amount " << s.amount << " param " << i;
        }
}

TEST (ModulationTargets, ChannelStripUsesTheSourcesTheVoicesLastWrote)
{
    for (int velocity : { 127, 64 })
    {
        ModRig rig;
        rig.cell (0, 36);
        // EQ level spans -24..12 dB, 36 dB, so 0.25 at velocity 1 adds 9 dB; velocity 64 gives 9 *
        // 64/127, about 4.54 dB.
        rig.addSlot (0, slot (1, P::eqLevel, 0.25f));   // -24..12 dB: 9 dB at velocity 1
        const auto out = rig.run (1024, { on (36, velocity, 0) });
        const float db = 9.0f * velocity / 127.0f;
        EXPECT_NEAR (out.getSample (0, 700), std::pow (10.0f, db / 20.0f), 1e-4f) << velocity;
    }
}

TEST (ModulationTargets, SynthSlotsMoveTheSynthSettings)
{
    ModRig rig;
    struct Case { int target; float amount; int id; float expected; };
    // Synth target 1000 + n moves synth parameter n; the result is clamped, and whole-number
    // parameters round half away from zero.
    const Case cases[] = {
        { 1007, 0.5f, 7, 0.5f },       // mix 0..1 from 0
        { 1006, -0.25f, 6, -12.0f },   // detune -24..24 from 0
        { 1000, 0.5f, 0, 2.0f },       // wave1: 1.5 rounds away from zero
        { 1015, 1.0f, 15, 2.0f },      // filterType stays within 0..2
        { 1016, 1.0f, 16, 20000.0f },  // cutoff clamps at its top
    };
    const SynthParams base;
    for (const auto& c : cases)
    {
        std::array<ModSlot, 8> slots {};
        slots[2] = slot (1, c.target, c.amount);
        // A cell target and target 1028 sit in other slots and must leave every synth setting
        // alone.
        slots[3] = slot (1, P::cutoff, 1.0f);        // a cell target: not for the synth
        slots[4] = slot (1, 1028, 1.0f);
        SynthParams out;
        SoundEngineTestAccess::modulateSynth (*rig.engine, out, base, slots, { 1.0f });
        EXPECT_FLOAT_EQ (getSynthParam (out, c.id), c.expected) << c.target;
        for (int id = 0; id < numSynthParams; ++id)
            if (id != c.id)
            {
                EXPECT_EQ (getSynthParam (out, id), getSynthParam (base, id)) << c.target << " moved " << id;
            }
    }
}

//==============================================================================
TEST (MasterModulation, PitchBendOnMasterVolume)
{
    struct Case { int bend; float volume; };
    // Master volume spans -60..6 dB, 66 dB. Full bend up (+1) with amount -1 gives -66, clamped to
    // -60; bend 0 (-1) gives +66, clamped to 6; the centre 0x2000 gives 0.
    for (const auto& c : { Case { 0x3FFF, -60.0f }, Case { 0, 6.0f }, Case { 0x2000, 0.0f } })
    {
        ModRig rig;
        rig.addMasterSlot (slot (3, MasterParam::volume, -1.0f));
        // No cell plays; rendering one block is enough to compute the block's master values.
        rig.run (512, { bend (c.bend, 0) }, 0);
        EXPECT_FLOAT_EQ (SoundEngineTestAccess::masterValue (*rig.engine, MasterParam::volume), c.volume) << c.bend;
        EXPECT_FLOAT_EQ (rig.master[MasterParam::volume], 0.0f) << "the raw values stay";
    }
}

TEST (MasterModulation, BendUpSilencesTheMainOutput)
{
    ModRig rig;
    rig.cell (0, 36, 0);
    rig.addMasterSlot (slot (3, MasterParam::volume, -1.0f));
    rig.run (512, { on (36, 127, 0) }, 0);
    // A second run continues the note from the first, which sounds at its full gain of 1 on the
    // main output.
    const auto before = rig.run (512, {}, 0);
    EXPECT_NEAR (before.getSample (0, 500), 1.0f, 1e-4f);
    const auto after = rig.run (4096, { bend (0x3FFF, 0) }, 0);
    // 1500 samples is past the 960 samples of a 20 ms ramp at 48 kHz.
    EXPECT_NEAR (after.getSample (0, 1500), 0.0f, 1e-6f);   // past the 20 ms volume ramp
    EXPECT_EQ (after.getMagnitude (0, 3584, 512), 0.0f);
}

TEST (MasterModulation, EachMasterSourceMovesItsTarget)
{
    struct Case { int source; int controller; std::vector<Event> before; float value; };
    // Master sources read the wheel, pressure, bend and a controller, where 1000 clamps to
    // controller 127; source 7 reads 0 without a note sounding.
    const Case cases[] = {
        { 1, 74, { cc (1, 127, 0) }, 1.0f },
        { 2, 74, { pressure (64, 0) }, 64.0f / 127.0f },
        { 3, 74, { bend (0, 0) }, -1.0f },
        { 4, 5, { cc (5, 32, 0) }, 32.0f / 127.0f },
        { 4, 1000, { cc (127, 127, 0) }, 1.0f },
        { 7, 74, { cc (1, 127, 0) }, 0.0f },
    };
    for (const auto& c : cases)
    {
        ModRig rig;
        // 0.05 of the 66 dB travel is 3.3 dB per unit of source.
        rig.addMasterSlot (slot (c.source, MasterParam::volume, 0.05f, c.controller));   // -60..6 dB: 3.3 dB per unit
        rig.addMasterSlot (slot (1, 68, 1.0f));                                           // out of range: ignored
        rig.run (512, c.before, 0);
        EXPECT_NEAR (SoundEngineTestAccess::masterValue (*rig.engine, MasterParam::volume), 3.3f * c.value, 1e-4f)
            << "source " << c.source;
        for (int i = 0; i < numMasterParams; ++i)
            if (i != MasterParam::volume)
            {
                EXPECT_EQ (SoundEngineTestAccess::masterValue (*rig.engine, i), rig.master[(size_t) i]) << i;
            }
    }
}

TEST (MasterLfo, AdvancesEachBlockAndHoldsItsValueForTheBlock)
{
    ModRig rig;
    rig.master[MasterParam::mLfo1Rate] = 2.0f;
    rig.master[MasterParam::mLfo1Shape] = 2.0f;   // saw
    rig.master[MasterParam::mLfo2Rate] = 1.0f;
    rig.master[MasterParam::mLfo2Shape] = 3.0f;   // square
    rig.addMasterSlot (slot (5, MasterParam::volume, 0.1f));
    rig.addMasterSlot (slot (6, MasterParam::limCeiling, 0.1f));
    for (int block = 1; block <= 60; ++block)
    {
        rig.run (512, {}, 0);
        // After `block` blocks of 512 samples at 2 Hz, LFO 1 has advanced by block * 512 * 2 /
        // 48000 cycles, and the value it holds for the block is taken at that phase.
        const double phase1 = std::fmod (block * 512 * 2.0 / rate, 1.0);
        const double phase2 = std::fmod (block * 512 * 1.0 / rate, 1.0);
        EXPECT_NEAR (SoundEngineTestAccess::masterLfoPhase (*rig.engine, 0), phase1, 1e-9) << block;
        EXPECT_NEAR (SoundEngineTestAccess::masterValue (*rig.engine, MasterParam::volume),
                     juce::jmin (6.0, 6.6 * (2.0 * phase1 - 1.0)), 1e-4)
            << block;
        const auto& ceiling = masterSpec (MasterParam::limCeiling);
        const double travel = (ceiling.max - ceiling.min) * 0.1 * (phase2 < 0.5 ? 1.0 : -1.0);
        EXPECT_NEAR (SoundEngineTestAccess::masterValue (*rig.engine, MasterParam::limCeiling),
                     juce::jlimit ((double) ceiling.min, (double) ceiling.max, rig.master[MasterParam::limCeiling] + travel), 1e-4)
            << block;
    }
}

TEST (MasterLfo, RateFollowsTheFifteenDivisionsAtTheTempo)
{
    struct Case { float division; double beats; };
    // The master table has fifteen divisions: at 90 bpm, division 9 (1 beat) is 1.5 Hz, and 15 and
    // everything above it read as 4 beats.
    const Case cases[] = { { 0, 0 }, { 1, 0.125 }, { 2, 1.0 / 6.0 }, { 3, 0.25 }, { 4, 0.375 }, { 5, 1.0 / 3.0 },
                           { 6, 0.5 }, { 7, 0.75 }, { 8, 2.0 / 3.0 }, { 9, 1 }, { 10, 1.5 }, { 11, 4.0 / 3.0 },
                           { 12, 2 }, { 13, 3 }, { 14, 4 }, { 15, 4 }, { 40, 4 } };
    for (const auto& c : cases)
    {
        ModRig rig;
        rig.engine->setTempo (90.0);
        rig.master[MasterParam::mLfo1Rate] = 3.0f;
        rig.master[MasterParam::mLfo1Sync] = c.division;
        rig.master[MasterParam::mLfo2Rate] = 3.0f;
        rig.master[MasterParam::mLfo2Sync] = c.division;
        rig.run (512, {}, 0);
        const double hz = c.beats == 0 ? 3.0 : 90.0 / 60.0 / c.beats;
        for (int lfo : { 0, 1 })
            EXPECT_NEAR (SoundEngineTestAccess::masterLfoPhase (*rig.engine, lfo), 512 * hz / rate, 1e-9)
                << "division " << c.division << " LFO " << lfo + 1;
    }
}

//==============================================================================
TEST (ModulationSlots, NonFiniteAmountHasNoEffect)
{
    const float amounts[] = { notANumber, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
    ModRig reference;
    reference.cell (0, 36);
    reference.addSlot (0, slot (1, P::pan, 0.1f));
    // Reference output with one finite pan slot, and no other slot.
    const auto expected = reference.run (2048, { on (36, 100, 0), cc (1, 127, 10) });

    for (float amount : amounts)
    {
        // As an older snapshot might carry it: the slot's cell counts as modulated.
        ModRig rig;
        rig.cell (0, 36);
        rig.addSlot (0, slot (1, P::pan, 0.1f));
        rig.addSlot (0, slot (1, P::volume, amount));
        rig.addSlot (0, slot (8, P::cutoff, amount));
        rig.addSlot (0, slot (1, P::eqLevel, amount));
        // Both flags are forced on, so the non-finite slots reach the modulation code instead of
        // being skipped as inactive.
        rig.kit->cells[0].modActive = true;
        rig.kit->masterModActive = true;
        rig.addMasterSlot (slot (1, MasterParam::volume, amount));
        const auto out = rig.run (2048, { on (36, 100, 0), cc (1, 127, 10) });
        // Every sample must equal the reference exactly: the non-finite slots add nothing, not
        // even rounding.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 2048; ++i)
                ASSERT_EQ (out.getSample (ch, i), expected.getSample (ch, i)) << amount << " at " << i;
        EXPECT_EQ (SoundEngineTestAccess::masterValue (*rig.engine, MasterParam::volume), 0.0f);
    }
}

//==============================================================================
TEST (ModulationRealtime, AllSlotsActiveNeitherAllocatesNorLocks)
{
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    ModRig rig;
    rig.engine->setSongPosition (3.0);
    for (int c = 0; c < 16; ++c)
    {
        // Cells alternate between the two outputs and 16 voices each; cells 8 to 15 are synths, so
        // their slots include synth targets.
        auto& cell = rig.cell (c, 36 + c, c % 2);
        cell.params[P::voices] = 16.0f;
        cell.params[P::lfoPhaseMode] = (float) (c % 2);
        cell.params[P::lfoSync] = (float) (c % 3 == 0 ? 0 : c % 10);
        cell.params[P::lfoShape] = (float) (c % 5);
        cell.params[P::filterType] = 1.0f;
        cell.params[P::satOn] = 1.0f;
        cell.params[P::compOn] = 1.0f;
        cell.isSynth = c >= 8;
        const int targets[8] = { P::cutoff, P::volume, P::satDrive, P::sendA, P::eqMidFreq,
                                 c >= 8 ? 1016 : P::tune, c >= 8 ? 1000 : P::lfoRate, P::pan };
        for (int s = 0; s < 8; ++s)
            rig.addSlot (c, slot (1 + (s + c) % 9, targets[s], 0.3f - 0.07f * s, 20 + s));
    }
    for (int s = 0; s < 8; ++s)
        rig.addMasterSlot (slot (1 + s % 6, masterModTargets()[(size_t) (s * 5)], 0.2f, 1));
    // One short block before the checked ones, outside any realtime check.
    rig.run (64);

    // All MIDI buffers are built and sized before the checked section, so adding events there
    // allocates nothing during it.
    std::vector<juce::MidiBuffer> midis (24);
    for (int b = 0; b < 24; ++b)
    {
        auto& m = midis[(size_t) b];
        m.ensureSize (4096);
        for (int k = 0; k < 8; ++k)
            m.addEvent (juce::MidiMessage::noteOn (1, 36 + (b + k) % 16, (juce::uint8) (20 + 12 * k)), k * 60);
        m.addEvent (juce::MidiMessage::controllerEvent (1, 1, (b * 11) % 128), 5);
        m.addEvent (juce::MidiMessage::controllerEvent (1, 22, (b * 7) % 128), 105);
        m.addEvent (juce::MidiMessage::pitchWheel (1, (b * 997) % 16384), 205);
        m.addEvent (juce::MidiMessage::channelPressureChange (1, (b * 13) % 128), 305);
    }
    morvtest::expectBlocksRealtimeClean (*rig.engine, *rig.kit, rig.master.data(), midis, 512);
    EXPECT_EQ (rig.engine->countActiveVoices(), SoundEngine::numVoices);
}

//==============================================================================
namespace
{
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

juce::AudioPlayHead::PositionInfo playingAt (double ppq, double bpm)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (true);
    info.setPpqPosition (ppq);
    info.setBpm (bpm);
    return info;
}

// A processor whose cell 0 on key 36 plays the unit sample with its square LFO, locked to
// "1/4", panning it fully right (+1) or left (-1).
struct ProcessorRig
{
    ProcessorRig()
    {
        processor.prepareToPlay (rate, 512);
        // The play head is set before any block runs, so every block reads the fake host position.
        processor.setPlayHead (&head);
        ProcessorTestAccess::editKit (processor, [] (Kit& kit)
        {
            auto& c = kit.cells[0];
            // Only key 36 plays this cell.
            c.keyLow = c.keyHigh = 36;
            Layer layer;
            layer.sample = unitSample();
            c.layers = { layer };
            c.params[P::attack] = 0.0f;
            c.params[P::lfoPhaseMode] = 1.0f;
            c.params[P::lfoSync] = 5.0f;
            c.params[P::lfoShape] = 3.0f;
            // Square LFO locked to a quarter note in free-running mode, moving pan by half of its
            // amount.
            c.mods[0] = slot (8, P::pan, 0.5f);
        });
    }

    morvtest::ScopedHome home;
    FakePlayHead head;
    MorvelintaqueProcessor processor;
};
}

TEST (ProcessBlockPieces, SyncedLfoSeesEachPiecesSongPosition)
{
    ProcessorRig rig;
    // At 120 bpm a beat is 24000 samples; from 0.49 the square turns to -1 after 240 samples.
    rig.head.position = playingAt (0.49, 120.0);
    juce::AudioBuffer<float> buffer (2, 1024);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
    // One 1024-sample host block; the checks below cover samples in both pieces it is split into.
    rig.processor.processBlock (buffer, midi);

    // Before the turn only the right side sounds, after it only the left, also in the second piece.
    for (int i : { 100, 200 })
    {
        EXPECT_GT (std::abs (buffer.getSample (1, i)), 0.1f) << i;
        EXPECT_LT (std::abs (buffer.getSample (0, i)), 1e-3f) << i;
    }
    for (int i : { 300, 500, 600, 800, 900 })
    {
        EXPECT_GT (std::abs (buffer.getSample (0, i)), 0.1f) << i;
        EXPECT_LT (std::abs (buffer.getSample (1, i)), 1e-3f) << i;
    }
}

TEST (ProcessBlockPieces, AudioThreadWithAllSlotsNeitherAllocatesNorLocks)
{
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    ProcessorRig rig;
    // The host plays at beat 2 and 100 bpm, so the synced LFOs follow the song position during the
    // checked blocks.
    rig.head.position = playingAt (2.0, 100.0);
    ProcessorTestAccess::editKit (rig.processor, [] (Kit& kit)
    {
        // Cells 1 to 7 copy cell 0 on keys 37 to 43; cells 4 to 7 have source 1, and their odd
        // slots target synth parameter 1016 instead of cutoff.
        for (int c = 1; c < 8; ++c)
        {
            kit.cells[(size_t) c] = kit.cells[0];
            kit.cells[(size_t) c].keyLow = kit.cells[(size_t) c].keyHigh = 36 + c;
            kit.cells[(size_t) c].source = c >= 4 ? 1 : 0;
            for (int s = 0; s < 8; ++s)
                kit.cells[(size_t) c].mods[(size_t) s] = slot (1 + s, s % 2 ? (c >= 4 ? 1016 : P::cutoff) : P::sendB, 0.2f);
        }
        for (int s = 0; s < 8; ++s)
            kit.masterMods[(size_t) s] = slot (1 + s % 6, masterModTargets()[(size_t) s], 0.3f);
    });
    juce::AudioBuffer<float> warm (2, 64);
    juce::MidiBuffer none;
    // One unchecked block first.
    rig.processor.processBlock (warm, none);

    auto& keyboard = rig.processor.getKeyboardState();
    // The lock that the keyboard state takes on noteOff is recorded outside any guarded section
    // and passed to each block's check with its counts.
    const void* keyboardLock = morvtest::firstLockTakenBy ([&] { keyboard.noteOff (1, 1, 0.0f); });

    std::vector<juce::MidiBuffer> midis (20);
    std::vector<juce::AudioBuffer<float>> buffers;
    for (int b = 0; b < 20; ++b)
    {
        // Every third block is 1400 samples long, larger than the prepared 512, so the processor
        // must split it into pieces.
        const int length = b % 3 == 2 ? 1400 : 512;   // some host blocks are split into pieces
        auto& m = midis[(size_t) b];
        m.ensureSize (4096);
        for (int k = 0; k < 4; ++k)
            m.addEvent (juce::MidiMessage::noteOn (1, 36 + (b + k) % 8, (juce::uint8) (30 + 20 * k)), (k * 331) % length);
        m.addEvent (juce::MidiMessage::controllerEvent (1, 1, b * 5), 9);
        m.addEvent (juce::MidiMessage::pitchWheel (1, b * 800), 99);
        // Buffers are made before the loop so that no allocation of the test's own falls inside a
        // guard.
        buffers.emplace_back (2, length);
    }
    for (int b = 0; b < 20; ++b)
    {
        // The guard counts only the processBlock call between its creation and the check.
        morvtest::RealtimeGuard guard;
        rig.processor.processBlock (buffers[(size_t) b], midis[(size_t) b]);
        morvtest::expectRealtimeClean (guard.counts(), keyboardLock, b);
    }
}
