/*
 * Tests for the sound engine's voice start and render behaviour. Each test builds an EngineRig
 * that holds a SoundEngine, a shared EngineKit and the master parameter array. It sets up cells on
 * keys, renders in blocks with timed MIDI events, and checks output samples, active voice counts,
 * trigger counts and playheads. The signal helpers build synthetic samples whose values are known
 * exactly, so expected levels can be written as plain numbers. Engine state carries over from one
 * `run` call to the next, so tests that call it several times continue the same voices and
 * counters.
 */
#include "engine/SoundEngine.h"
#include "engine/SynthPresets.h"
#include "engine/SynthVoice.h"
#include "processor/model/ParamTables.h"
#include "support/EngineRender.h"
#include "support/TestSamples.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>

namespace
{
namespace P = quib::P;

std::shared_ptr<quib::SampleData> makeSignal (int frames, double rate, const std::function<float (int)>& value, int channels = 2)
{
    // The same value(i) is written to every channel, so reading channel 0 alone stands for the
    // whole output.
    auto s = morvtest::makeSample (frames, rate, channels);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            s->audio.setSample (ch, i, value (i));
    return s;
}

// With the defaults this is 96000 frames at 48 kHz, two seconds of one level.
std::shared_ptr<quib::SampleData> constant (float value, int frames = 96000)
{
    return makeSignal (frames, 48000.0, [value] (int) { return value; });
}

std::shared_ptr<quib::SampleData> sine (double hz, float amplitude = 1.0f, double rate = 48000.0, int frames = 96000)
{
    // The sine is computed at the sample's own rate, which can differ from the engine's. A 500 Hz
    // tone stored at 44100 Hz must still come out at 500 Hz.
    return makeSignal (frames, rate, [=] (int i) { return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate); });
}

using Event = morvtest::TimedMidi;

// A sound engine playing a snapshot that the test edits between renders.
struct EngineRig
{
    explicit EngineRig (double rate = 48000.0)
    {
        // The block size of 512 matches the default block that `run` renders in.
        engine->prepare (rate, 512);
        for (int i = 0; i < numMasterParams; ++i)
            master[(size_t) i] = masterSpec (i).def;
    }

    // Sample cell on `key` without attack and without velocity curve.
    quib::EngineCell& sampleCell (int c, int key, std::shared_ptr<quib::SampleData> sample = {})
    {
        auto& cell = kit->cells[(size_t) c];
        // The cell is moved onto this key before its envelope and velocity parameters are cleared,
        // so later edits start from a known state.
        setKey (c, key);
        cell.params[P::attack] = 0.0f;
        cell.params[P::velVolume] = 0.0f;
        if (sample != nullptr)
            cell.layers.push_back ({ std::move (sample), 1, 127 });
        return cell;
    }

    void setKey (int c, int key)
    {
        // Every note list drops `c` first, so a cell never sits on two keys and never appears
        // twice in one list.
        for (auto& list : kit->noteMap)
            list.erase (std::remove (list.begin(), list.end(), c), list.end());
        auto& list = kit->noteMap[(size_t) key];
        // upper_bound keeps each note list sorted by ascending cell index.
        list.insert (std::upper_bound (list.begin(), list.end(), c), c);
        // Only keyLow is updated here; keyHigh is left as the kit holds it.
        kit->cells[(size_t) c].keyLow = key;
    }

    // Renders `total` samples in blocks of `block`; events carry positions from the first sample.
    juce::AudioBuffer<float> run (int total, std::vector<Event> events = {}, int block = 512)
    {
        juce::AudioBuffer<float> out;
        // Event positions are absolute within `total`; renderInBlocks splits them across the
        // blocks.
        morvtest::renderInBlocks (*engine, *kit, master.data(), total, block, events, { &out });
        return out;
    }

    std::unique_ptr<SoundEngine> engine = std::make_unique<SoundEngine>();
    std::shared_ptr<quib::EngineKit> kit = std::make_shared<quib::EngineKit>();
    // Filled with each master parameter's default in the constructor.
    std::array<float, numMasterParams> master {};
};

Event on (int note, int velocity, int position) { return { juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), position }; }
Event off (int note, int position) { return { juce::MidiMessage::noteOff (1, note), position }; }

// Measures channel 0 only, which is enough because makeSignal writes the same value to every
// channel.
float rms (const juce::AudioBuffer<float>& b, int start, int length) { return b.getRMSLevel (0, start, length); }

// Counts steps from a negative sample to a non-negative one. For 4800 samples (0.1 s at 48 kHz) of
// a 500 Hz tone this gives about 50.
int risingZeroCrossings (const juce::AudioBuffer<float>& b, int start, int length)
{
    int n = 0;
    // Starting at start + 1 keeps both samples of every compared pair inside the window.
    for (int i = start + 1; i < start + length; ++i)
        n += (b.getSample (0, i - 1) < 0.0f && b.getSample (0, i) >= 0.0f) ? 1 : 0;
    return n;
}
}

//==============================================================================
TEST (VoiceStart, VelocityWindowEdgesAndCrossFade)
{
    // The gain at window edges. A velocity v inside a fade of 10 gives sin(halfPi * (v - low + 1)
    // / 11), so velocity 40 gives 1/11 and 45 gives 6/11.
    const float edge = std::sin (juce::MathConstants<float>::halfPi / 11.0f);
    struct Case { float low, high, fade; int velocity; float gain; };   // gain 0: nothing starts
    // Velocities one step outside 40..80 start nothing. Velocities 50 and 70 lie past both fades
    // at full gain, and a fade of 0 makes the edges full gain too.
    for (auto c : { Case { 40, 80, 10, 39, 0 }, Case { 40, 80, 10, 81, 0 },
                    Case { 40, 80, 10, 40, edge }, Case { 40, 80, 10, 80, edge },
                    Case { 40, 80, 10, 50, 1 }, Case { 40, 80, 10, 70, 1 },
                    Case { 40, 80, 10, 45, std::sin (juce::MathConstants<float>::halfPi * 6.0f / 11.0f) },
                    Case { 80, 40, 10, 40, edge },                                   // swapped bounds
                    Case { 40, 80, 0, 40, 1 }, Case { 40, 80, 0, 80, 1 },
                    Case { 1, 127, 30, 1, 1 }, Case { 1, 127, 30, 127, 1 } })        // outer edges never fade
    {
        EngineRig rig;
        auto& cell = rig.sampleCell (0, 36, constant (1.0f));
        cell.params[P::velRangeLow] = c.low;
        cell.params[P::velRangeHigh] = c.high;
        cell.params[P::velFade] = c.fade;
        // The note starts at sample 10 and is read 10 samples later. With no attack, the constant
        // sample is already at the velocity gain.
        auto out = rig.run (64, { on (36, c.velocity, 10) });
        EXPECT_NEAR (out.getSample (0, 20), c.gain, 1e-5f) << c.low << ".." << c.high << " fade " << c.fade << " v " << c.velocity;
        EXPECT_EQ (rig.engine->countActiveVoices(), c.gain > 0 ? 1 : 0);
        // The trigger counter rises even when the velocity falls outside the window and no voice
        // starts.
        EXPECT_EQ (rig.engine->getTriggerCount (0), 1);
    }
}

TEST (VoiceStart, VelocityCurveFollowsVelVolume)
{
    for (float amount : { 0.0f, 0.5f, 0.75f, 1.0f })
        for (int velocity : { 1, 32, 64, 127 })
        {
            EngineRig rig;
            rig.sampleCell (0, 36, constant (1.0f)).params[P::velVolume] = amount;
            auto out = rig.run (64, { on (36, velocity, 0) });
            // The curve is (v/127)^1.6 blended by the amount. For amount 0.5 and velocity 64:
            // 0.504^1.6 is about 0.334, so (0.334 - 1) * 0.5 + 1 gives about 0.667. An amount of 0
            // gives 1 at every velocity.
            const float expected = (std::pow (velocity / 127.0f, 1.6f) - 1.0f) * amount + 1.0f;
            EXPECT_NEAR (out.getSample (0, 10), expected, 1e-5f) << amount << " " << velocity;
        }
}

TEST (VoiceStart, RoundRobinCyclesOneCounterAcrossVelocityZones)
{
    EngineRig rig;
    auto& cell = rig.sampleCell (0, 36);
    // The third field pair is the layer's velocity range, so A and B share the zone 1..64 and C
    // alone covers 65..127.
    cell.layers = { { constant (0.1f, 256), 1, 64 },      // A
                    { constant (0.2f, 256), 1, 64 },      // B
                    { constant (0.3f, 256), 65, 127 } };  // C
    std::vector<float> heard;
    for (int velocity : { 40, 40, 40, 100, 40, 64, 65 })
        heard.push_back (rig.run (512, { on (36, velocity, 0) }).getSample (0, 100));   // each note ends within its block
    // Note n picks entry n mod (count of layers matching its velocity). Notes 0, 1 and 2 give A,
    // B, A; note 3 at velocity 100 gives C; note 4 gives A again, since 4 mod 2 is 0. The counter
    // is shared across zones rather than kept per zone.
    const std::vector<float> expected { 0.1f, 0.2f, 0.1f, 0.3f, 0.1f, 0.2f, 0.3f };
    ASSERT_EQ (heard.size(), expected.size());
    for (size_t i = 0; i < heard.size(); ++i)
        EXPECT_NEAR (heard[i], expected[i], 1e-6f) << "note " << i;
}

TEST (VoiceStart, OnlyTheFirstSixteenMatchingLayersTakePart)
{
    EngineRig rig;
    auto& cell = rig.sampleCell (0, 36);
    for (int i = 0; i < 17; ++i)
        cell.layers.push_back ({ constant ((float) (i + 1) / 100.0f, 256), 1, 127 });
    std::vector<float> heard;
    for (int n = 0; n < 17; ++n)
        heard.push_back (rig.run (512, { on (36, 127, 0) }).getSample (0, 100));
    // With 16 layers taking part, note 15 picks the 16th layer at 0.16 and note 16 wraps back to
    // the first at 0.01.
    EXPECT_NEAR (heard[15], 0.16f, 1e-6f);
    EXPECT_NEAR (heard[16], 0.01f, 1e-6f);   // the 17th layer never plays
}

TEST (VoiceStart, ChokeGroupFadesOtherCellsWithinFourMilliseconds)
{
    EngineRig rig;
    // Cells 0 and 1 share choke group 2, and cell 2 is in group 3. Cell 1 plays silence, so only
    // its choking shows in the output.
    rig.sampleCell (0, 36, constant (1.0f)).params[P::choke] = 2.0f;
    rig.sampleCell (1, 37, constant (0.0f)).params[P::choke] = 2.0f;
    rig.sampleCell (2, 38, constant (0.25f)).params[P::choke] = 3.0f;
    // Two voices of cell 0 (1.0 each) plus cell 2 (0.25) sum to 2.25. The note on key 37 at sample
    // 100 then chokes both cell-0 voices.
    auto out = rig.run (1024, { on (36, 127, 0), on (38, 127, 0), on (36, 127, 50), on (37, 127, 100) });
    EXPECT_NEAR (out.getSample (0, 99), 2.25f, 1e-5f);          // a cell never chokes its own voices
    EXPECT_NEAR (out.getSample (0, 100), 2.25f, 1e-5f);         // the fade starts from the current level
    // 96 samples is 2 ms at 48 kHz; the two choked voices have fallen to half their 2.0, leaving
    // 1.0 plus 0.25.
    EXPECT_NEAR (out.getSample (0, 100 + 96), 0.25f + 1.0f, 2e-2f);
    for (int i = 100 + 193; i < 1024; ++i)
        ASSERT_NEAR (out.getSample (0, i), 0.25f, 1e-5f) << i;
    // The two voices left are cell 2's and cell 1's silent one.
    EXPECT_EQ (rig.engine->countActiveVoices(), 2);
}

TEST (VoiceStart, VoiceLimitFastReleasesTheOldest)
{
    struct Case { int limit; int notes; float heldLevel; };
    // Note i starts at sample 10 * i. When more notes are played than the limit allows, the
    // surplus oldest voices fade out, leaving `limit` voices by sample 1000. The last case stays
    // under its limit, so all 3 voices remain.
    for (auto c : { Case { 1, 2, 1.0f }, Case { 2, 3, 2.0f }, Case { 4, 5, 4.0f }, Case { 4, 3, 3.0f } })
    {
        EngineRig rig;
        rig.sampleCell (0, 36, constant (1.0f)).params[P::voices] = (float) c.limit;
        std::vector<Event> events;
        for (int i = 0; i < c.notes; ++i)
            events.push_back (on (36, 127, 10 * i));
        auto out = rig.run (1024, events);
        // At the last note's start every earlier voice still sounds, so the sum equals the note
        // count.
        EXPECT_NEAR (out.getSample (0, 10 * (c.notes - 1)), (float) c.notes, 1e-5f) << c.limit;   // hand-over, not a cut
        EXPECT_NEAR (out.getSample (0, 1000), c.heldLevel, 1e-5f) << c.limit;
        EXPECT_EQ (rig.engine->countActiveVoices(), (int) c.heldLevel);
    }
}

TEST (VoiceStart, SixtyFifthVoiceStealsTheOldestAtOnce)
{
    EngineRig rig;
    rig.sampleCell (0, 36, constant (1.0f));
    // Cells 0 to 63 all sit on key 36, so one note-on starts 64 voices, and only cell 0's is
    // audible.
    for (int c = 1; c < 64; ++c)
        rig.sampleCell (c, 36, constant (0.0f));
    rig.sampleCell (64, 37, constant (0.0f));
    // The note on key 37 needs a 65th voice.
    auto out = rig.run (512, { on (36, 127, 0), on (37, 127, 100) });
    EXPECT_NEAR (out.getSample (0, 99), 1.0f, 1e-5f);
    // The stolen voice drops to zero at once, with no fade, unlike a voice-limit release.
    for (int i = 100; i < 512; ++i)
        ASSERT_NEAR (out.getSample (0, i), 0.0f, 1e-6f) << i;
    EXPECT_EQ (rig.engine->countActiveVoices(), 64);
    EXPECT_EQ (rig.engine->getVoice (0).cell, 64);   // cell 0's voice was the oldest, in slot 0
    // Cell 0 no longer has a voice, so its playhead reports -1.
    EXPECT_EQ (rig.engine->getPlayhead (0), -1.0f);
}

TEST (VoiceStart, KeyTrackingAndSampleRateSetThePitch)
{
    struct Case { double sampleRate; bool keyTrack; int note; float tune; int expectedHz; };
    // The sample is a 500 Hz sine on keyLow 36. Without key tracking the note has no effect on
    // pitch. With it, every 12 semitones from 36 doubles the pitch, so 48 gives 1000 Hz and 24
    // gives 250 Hz. A tune of 12 doubles the pitch as well.
    for (auto c : { Case { 48000, false, 48, 0, 500 }, Case { 48000, true, 36, 0, 500 },
                    Case { 48000, true, 48, 0, 1000 }, Case { 48000, true, 24, 0, 250 },
                    Case { 44100, false, 48, 0, 500 }, Case { 44100, true, 48, 0, 1000 },
                    Case { 44100, false, 36, 12, 1000 } })
    {
        EngineRig rig;
        auto& cell = rig.sampleCell (0, 36, sine (500.0, 0.5f, c.sampleRate));
        cell.params[P::keyTrack] = c.keyTrack ? 1.0f : 0.0f;
        cell.params[P::tune] = c.tune;
        // Every note is routed to cell 0 so that notes 24 and 48 reach it.
        for (int n = 0; n < 128; ++n)   // key range 0..127 with keyLow 36
            if (n != 36)
                rig.kit->noteMap[(size_t) n] = { 0 };
        auto out = rig.run (9600, { on (c.note, 127, 0) });
        // 0.1 s of signal after the first millisecond.
        EXPECT_NEAR (risingZeroCrossings (out, 48, 4800), c.expectedHz / 10, 1) << c.sampleRate << " " << c.note;
    }
}

TEST (VoiceRender, AmplitudeEnvelopeLevelsAtGivenTimes)
{
    EngineRig rig;
    auto& cell = rig.sampleCell (0, 36, constant (1.0f, 48000));
    // Mode 1 holds the envelope until the note-off, as the gate tests rely on.
    cell.params[P::envMode] = 1.0f;
    cell.params[P::attack] = 10.0f;
    cell.params[P::hold] = 5.0f;
    cell.params[P::decay] = 100.0f;
    cell.params[P::sustain] = 0.5f;
    cell.params[P::release] = 50.0f;
    auto out = rig.run (14400, { on (36, 127, 0), off (36, 9600) });

    struct Point { int sample; float level; };
    // Attack is 480 samples and hold 240, so the decay starts at 720. Half way through a segment,
    // 0.125 (0.5 cubed) of the segment's span remains: the decay sits at 0.5 + 0.5 * 0.125, and
    // the 2400-sample release sits at 0.5 * 0.125.
    for (auto p : { Point { 0, 0.0f }, Point { 240, 0.5f }, Point { 480, 1.0f },    // attack 10 ms
                    Point { 600, 1.0f },                                             // hold
                    Point { 720 + 2400, 0.5f * 0.125f + 0.5f },                      // half way through the decay
                    Point { 8000, 0.5f },                                            // sustain
                    Point { 9600 + 1200, 0.5f * 0.125f },                            // half way through the release
                    Point { 9600 + 2401, 0.0f } })
        EXPECT_NEAR (out.getSample (0, p.sample), p.level, 2e-3f) << p.sample;
    // The voice is freed once its release finishes.
    EXPECT_EQ (rig.engine->countActiveVoices(), 0);
}

TEST (VoiceRender, OneShotWithoutSustainEndsAfterItsDecay)
{
    for (float sustain : { 0.0f, 0.5f })
    {
        EngineRig rig;
        auto& cell = rig.sampleCell (0, 36, constant (1.0f, 48000));
        // The 300 ms decay is 14400 samples, so sample 14500 is past it and shows the sustain
        // level.
        cell.params[P::decay] = 300.0f;
        cell.params[P::sustain] = sustain;
        auto out = rig.run (24000, { on (36, 127, 0) });
        // With no note-off, a non-zero sustain keeps the one-shot voice alive, while a zero
        // sustain ends it.
        EXPECT_EQ (rig.engine->countActiveVoices(), sustain > 0 ? 1 : 0) << sustain;
        EXPECT_NEAR (out.getSample (0, 14500), sustain, 1e-5f);
    }
}

TEST (VoiceRender, ZeroLengthGateNoteSoundsAsAVeryShortNote)
{
    EngineRig rig;
    auto& cell = rig.sampleCell (0, 36, constant (1.0f));
    cell.params[P::envMode] = 1.0f;
    cell.params[P::attack] = 0.2f;
    cell.params[P::release] = 80.0f;
    // The note-on and note-off share position 100.
    auto out = rig.run (9600, { on (36, 127, 100), off (36, 100) });
    EXPECT_GT (out.getMagnitude (0, 0, 9600), 0.9f);
    // The release starts after the 0.2 ms attack (about 10 samples). Half of the 80 ms release
    // (1920 samples) leaves 0.125 of full level.
    EXPECT_NEAR (out.getSample (0, 100 + 10 + 1920), 0.125f, 0.01f);   // half way through the release
    // The release takes 3840 samples, so the voice has ended by 3900.
    EXPECT_EQ (out.getSample (0, 100 + 10 + 3900), 0.0f);
    EXPECT_EQ (rig.engine->countActiveVoices(), 0);
}

TEST (VoiceRender, GateNotesOfZeroOneAndFourSamplesSoundAlike)
{
    // One rule for a note-off during the attack, whatever the note's length: notes shorter
    // than the shortest gate release together, from the level the attack has reached there.
    for (float attackMs : { 0.0f, 0.2f, 5.0f, 2000.0f })
    {
        SCOPED_TRACE (juce::String (attackMs) + " ms attack");
        double levelDb[3];
        int k = 0;
        for (int length : { 0, 1, 4 })
        {
            EngineRig rig;
            auto& cell = rig.sampleCell (0, 36, constant (1.0f));
            cell.params[P::envMode] = 1.0f;
            cell.params[P::attack] = attackMs;
            cell.params[P::release] = 80.0f;
            const auto out = rig.run (9600, { on (36, 127, 100), off (36, 100 + length) });
            double energy = 0.0;
            for (int i = 0; i < out.getNumSamples(); ++i)
                energy += (double) out.getSample (0, i) * out.getSample (0, i);
            // The 1e-30 keeps log10 finite for a silent render, which then reads as -300 dB and
            // fails the check on the next line.
            levelDb[k++] = 10.0 * std::log10 (energy + 1.0e-30);
            EXPECT_EQ (rig.engine->countActiveVoices(), 0) << length << "-sample note: released within the shortest gate and its release";
        }
        EXPECT_GT (levelDb[0], -200.0) << "a 0-sample note sounds";
        // The three lengths must land within 3 dB of each other's total energy.
        EXPECT_NEAR (levelDb[1], levelDb[0], 3.0) << "1 sample";
        EXPECT_NEAR (levelDb[2], levelDb[0], 3.0) << "4 samples";
    }
}

TEST (VoiceRender, FilterGainAtCutoff)
{
    struct Case { int type; float resonance; float gain; };
    // The expected ratio for types 4 and 5 at zero resonance, about 0.707.
    const float lp24Flat = 1.0f / (1.848f * 0.765f);
    for (auto c : { Case { 1, 0.0f, 0.5f }, Case { 1, 1.0f, 1.0f / 0.04f }, Case { 2, 0.0f, 0.5f }, Case { 3, 0.5f, 1.0f / 1.02f },
                    Case { 4, 0.0f, lp24Flat }, Case { 4, 1.0f, 1.0f / (1.848f * 0.03f) }, Case { 5, 0.0f, lp24Flat },
                    Case { 6, 0.0f, 0.0f } })
    {
        float levels[2];
        for (int filterOn : { 0, 1 })
        {
            EngineRig rig;
            // A 1000 Hz sine is played at the cutoff frequency, so the ratio of filtered to
            // unfiltered level is the filter's gain at cutoff.
            auto& cell = rig.sampleCell (0, 36, sine (1000.0, 0.01f));
            cell.params[P::filterOn] = (float) filterOn;
            cell.params[P::filterType] = (float) c.type;
            cell.params[P::cutoff] = 1000.0f;
            cell.params[P::resonance] = c.resonance;
            auto out = rig.run (24000, { on (36, 127, 0) });
            // The RMS is measured from 0.4 s onward, after the filter has settled.
            levels[filterOn] = rms (out, 19200, 4800);
        }
        // The tolerance is 2% plus a small absolute term, so the zero-gain case passes with slight
        // leakage.
        EXPECT_NEAR (levels[1] / levels[0], c.gain, 0.02f * c.gain + 2e-3f) << c.type << " " << c.resonance;
    }
}

TEST (VoiceRender, RegionsIncludingSwappedBounds)
{
    struct Case { float start, end; bool reverse; float first; int sounding; };
    // Frame i holds (i + 1) / 1000. Short regions start inside the last millisecond, which fades
    // (48 frames); a reversed voice fades to 0 exactly at its region start.
    for (auto c : { Case { 0.25f, 0.75f, false, 0.251f, 500 }, Case { 0.75f, 0.25f, false, 0.251f, 500 },
                    Case { 0.75f, 0.25f, true, 0.75f, 499 }, Case { 0.0f, 1.0f, false, 0.001f, 1000 },
                    Case { 0.5f, 0.5f, false, 0.501f * 16.0f / 48.0f, 16 },
                    Case { 0.99609375f, 0.99609375f, false, 0.99709375f * 3.90625f / 48.0f, 4 } })
    {
        EngineRig rig;
        auto& cell = rig.sampleCell (0, 36, makeSignal (1000, 48000.0, [] (int i) { return (float) (i + 1) / 1000.0f; }));
        cell.params[P::start] = c.start;
        cell.params[P::end] = c.end;
        cell.params[P::reverse] = c.reverse ? 1.0f : 0.0f;
        auto out = rig.run (2048, { on (36, 127, 0) });
        int sounding = 0;
        for (int i = 0; i < 2048; ++i)
            sounding += out.getSample (0, i) != 0.0f ? 1 : 0;
        // Sample 0 is checked because the note starts at position 0.
        EXPECT_NEAR (out.getSample (0, 0), c.first, 1e-6f) << c.start << ".." << c.end << " " << c.reverse;
        EXPECT_EQ (sounding, c.sounding) << c.start << ".." << c.end << " " << c.reverse;
    }
}

TEST (VoiceRender, LoopWrapsSoFastAStepStaysInsideItsRegion)
{
    for (bool reverse : { false, true })
    {
        EngineRig rig;
        auto& cell = rig.sampleCell (0, 36, makeSignal (10, 48000.0, [] (int i) { return (float) (i + 1) / 10.0f; }));
        cell.loop = true;
        // The fine amount on the next line pushes the step beyond 16 frames per sample.
        cell.params[P::tune] = 48.0f;   // 16 frames per sample over a 10-frame loop
        cell.params[P::fine] = 37.0f;
        cell.params[P::reverse] = reverse ? 1.0f : 0.0f;
        // Starts the voice; the 37-sample runs that follow end blocks at shifting loop positions.
        rig.run (32, { on (36, 127, 0) });
        for (int b = 0; b < 20; ++b)
        {
            rig.run (37);
            const auto& v = rig.engine->getVoice (0);
            ASSERT_TRUE (v.active);
            // Each block end must leave the playback position inside [regionStart, regionEnd), in
            // both directions.
            ASSERT_GE (v.position, v.regionStart) << reverse;
            ASSERT_LT (v.position, v.regionEnd) << reverse;
        }
    }
}

TEST (VoiceStart, HumanizeWithAllAmountsZeroIsIdenticalToOff)
{
    auto render = [] (float humOn, float humLevel, float humTime)
    {
        EngineRig rig;
        for (int c = 0; c < 3; ++c)
        {
            // The three cells get different pitches, and the notes use varied velocities, so
            // velocity-dependent volume and filter would reveal any stray randomness.
            auto& cell = rig.sampleCell (c, 36 + c, sine (300.0 + 100 * c, 0.3f));
            cell.params[P::velVolume] = 0.75f;
            cell.params[P::filterType] = 4.0f;
            cell.params[P::velFilter] = 0.5f;
            cell.params[P::humOn] = humOn;
            cell.params[P::humLevel] = humLevel;
            cell.params[P::humTime] = humTime;
        }
        return rig.run (4096, { on (36, 100, 0), on (37, 30, 333), on (38, 127, 700), on (36, 64, 1500) });
    };
    const auto plain = render (0.0f, 0.0f, 0.0f);
    const auto zero = render (1.0f, 0.0f, 0.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (plain.getSample (ch, i), zero.getSample (ch, i)) << ch << " " << i;

    const auto humanized = render (1.0f, 6.0f, 0.0f);
    // A non-zero level amount has to change the output, which shows the switch takes effect.
    EXPECT_NE (rms (plain, 0, 4096), rms (humanized, 0, 4096));
}

TEST (VoiceStart, HumanizedTimingDelaysUpToItsAmount)
{
    int latest = 0;
    for (int trial = 0; trial < 20; ++trial)
    {
        EngineRig rig;
        auto& cell = rig.sampleCell (0, 36, constant (1.0f));
        // 40 ms is 1920 samples at 48 kHz, the bound checked below.
        cell.params[P::humTime] = 40.0f;
        auto out = rig.run (4096, { on (36, 127, 100) });
        int first = -1;
        for (int i = 0; i < 4096 && first < 0; ++i)
            if (out.getSample (0, i) != 0.0f)
                first = i;
        ASSERT_GE (first, 100);
        ASSERT_LE (first, 100 + 1920);
        latest = juce::jmax (latest, first);
    }
    // Over 20 trials at least one note must actually be delayed, which rules out a timing amount
    // that does nothing.
    EXPECT_GT (latest, 100);
}

TEST (VoiceStart, SynthCellStartsItsSynthVoice)
{
    EngineRig rig;
    // The cell has no sample layer, so any sound must come from its synth voice.
    auto& cell = rig.sampleCell (0, 36);
    cell.isSynth = true;
    auto out = rig.run (4800, { on (36, 127, 0) });
    EXPECT_GT (out.getMagnitude (0, 0, 4800), 0.01f);
    EXPECT_TRUE (rig.engine->getVoice (0).synth);
    // A synth cell has no sample position, so its playhead reads -1.
    EXPECT_EQ (rig.engine->getPlayhead (0), -1.0f);
    rig.run (48000 * 13);   // a synth voice dies away at the latest after 12 s
    EXPECT_EQ (rig.engine->countActiveVoices(), 0);
}

TEST (VoiceStart, SynthCellSoundsItsVoiceToTheSampleItEnds)
{
    // A tone without noise sounds the same for every seed the engine hands out.
    auto synth = makeSynthPreset (4, 0);
    // A short decay keeps the reference render, and therefore the test, brief.
    synth.decay = 0.05f;
    SynthVoice alone;
    alone.sampleRate = 48000.0f;
    alone.start (synth, 1.0f, 0.0f, 1);
    std::vector<float> expected;
    // The left channel is collected until the standalone voice reports itself inactive, which
    // gives the exact length of the hit.
    while (alone.active)
    {
        float l, r, room;
        alone.renderSample (l, r, room);
        expected.push_back (l);
    }

    EngineRig rig;
    auto& cell = rig.sampleCell (0, 36);
    cell.isSynth = true;
    cell.synth = synth;
    constexpr int startAt = 101;   // off the engine's 32-sample chunks
    // 600 trailing samples show that nothing follows the end of the hit.
    const auto out = rig.run (startAt + (int) expected.size() + 600, { on (36, 127, startAt) });
    EXPECT_EQ (rig.engine->countActiveVoices(), 0);

    // The engine scales the voice by one gain: the ratio holds over the whole hit.
    const float gain = out.getSample (0, startAt + 10) / expected[10];
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR (out.getSample (0, startAt + (int) i), gain * expected[i], 1e-6f) << i;
    for (int i = startAt + (int) expected.size(); i < out.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (0, i), 0.0f) << i;
    // The final sample is still non-zero, so the engine does not cut the hit short.
    EXPECT_NE (out.getSample (0, startAt + (int) expected.size() - 1), 0.0f);
}

TEST (VoiceRender, StartingAndRenderingVoicesNeitherAllocatesNorLocks)
{
    // Without allocation counting the check below cannot run.
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    EngineRig rig;
    for (int c = 0; c < 8; ++c)
    {
        // Odd cells play sines stored at 44100 Hz, which the engine must resample, and even cells
        // play 3000-frame constants that end mid-test.
        auto& cell = rig.sampleCell (c, 36 + c, c % 2 ? sine (200.0 * (c + 1), 0.2f, 44100.0) : constant (0.1f, 3000));
        cell.params[P::filterType] = (float) (c % 7);
        cell.params[P::envMode] = (float) (c % 2);
        cell.params[P::humLevel] = 3.0f;
        cell.params[P::humTime] = 5.0f;
        cell.params[P::choke] = (float) (c % 3);
        cell.params[P::voices] = 16.0f;
        cell.isSynth = c == 7;
    }
    // A first short render happens before any counting starts.
    rig.run (64);

    // The MIDI buffers are built and pre-sized here, ahead of the checked blocks, so their own
    // allocations are not counted.
    std::vector<juce::MidiBuffer> midis (30);
    for (int b = 0; b < 30; ++b)
    {
        midis[(size_t) b].ensureSize (4096);
        for (int k = 0; k < 12; ++k)
            midis[(size_t) b].addEvent (juce::MidiMessage::noteOn (1, 36 + (b + k) % 8, (juce::uint8) (20 + 8 * k)), k * 40);
        midis[(size_t) b].addEvent (juce::MidiMessage::noteOff (1, 37), 500);
    }
    morvtest::expectBlocksRealtimeClean (*rig.engine, *rig.kit, rig.master.data(), midis, 512);
    // Voices still sounding afterwards show the checked blocks did real work.
    EXPECT_GT (rig.engine->countActiveVoices(), 0);
}

TEST (VoiceRender, PlayheadShowsEachCellsNewestVoiceAsAFractionOfItsSample)
{
    EngineRig rig;
    // 96000 frames at 48 kHz, so 9600 rendered samples is 0.1 of the sample.
    rig.sampleCell (0, 36, constant (0.1f));   // 96000 frames at the engine's rate
    rig.sampleCell (1, 37, constant (0.1f));
    rig.run (9600, { on (36, 127, 0) });
    EXPECT_NEAR (rig.engine->getPlayhead (0), 0.1f, 1e-3f);
    EXPECT_EQ (rig.engine->getPlayhead (1), -1.0f) << "nothing sounds there";

    rig.run (4800, { on (36, 127, 0) });
    // The second note started 4800 samples ago, at 0.05 of the sample, while the first voice is at
    // 0.15; the playhead follows the newest voice.
    EXPECT_NEAR (rig.engine->getPlayhead (0), 0.05f, 1e-3f) << "the second voice, not the first";

    // Both voices pass the end of their 96000-frame sample during this run.
    rig.run (96000);
    EXPECT_EQ (rig.engine->countActiveVoices(), 0);
    EXPECT_EQ (rig.engine->getPlayhead (0), -1.0f) << "both ended";
}
