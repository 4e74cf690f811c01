/*
 * Tests that the engine's own loop for sample voices renders the same output as its general
 * per-sample loop. makeKit builds a one-cell kit with three decaying noise layers, using a case's
 * pitch, region, direction, envelope, filter and modulation settings. render plays one fixed MIDI
 * pattern through a fresh engine in a given block size, seeded alike and set to one loop or the
 * other. The first test compares every sample exactly for every case and block size and requires
 * the case to be audible. The second test checks that a sample at the engine's rate, with no
 * attack and no velocity scaling, comes out frame for frame.
 */
#include "engine/SoundEngine.h"
#include "processor/model/ParamTables.h"
#include "support/EngineRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

// Sample voices at a steady pitch render in a loop of their own per filter mode, with plain
// reads where every position is a whole frame. It must match the general per-sample loop,
// which stays the path of synth voices and pitch envelopes, bit for bit: same operations in
// the same order (a zero may change its sign where a read lands on a frame).

struct VoiceLoopTestAccess
{
    // Set before any rendering, so a whole render runs on one loop.
    static void useGeneralLoop (SoundEngine& engine, bool on) { engine.generalVoiceLoop = on; }
    // Both renders of a case get the same seed, so any random draws match between them.
    static void seed (SoundEngine& engine, juce::int64 seed) { engine.random.setSeed (seed); }
};

namespace
{
namespace P = quib::P;

// One row of pathCases. gate selects the gated envelope mode with sustain 0.5; without it sustain
// is 0 and the note decays out. loop sets the cell's loop flag; filterType 0 also turns the filter
// off.
struct PathCase
{
    const char* what;
    double sampleRate;      // of the sample; the engine runs at 48 kHz
    float tune, fine, start, end;
    bool reverse, loop, gate, mono;
    int filterType;
    // A non-zero source drives four modulation slots at once, aimed at cutoff, volume, pan and
    // tune.
    int source;             // source of the four voice slots, 0 for none
    // A non-zero value sets the pitch envelope amount; per the row label, that case runs the
    // general loop in both renders.
    float pitchAmount;
    bool flat = false;      // a new cell's envelope shape: no hold, full sustain, so whole stretches sound at one level
};

// Rows cover own and other sample rates, pitch shifts, every filter mode from 0 to 6, and reverse
// and swapped regions. Start equal to end at +40 semitones gives the "step longer than the loop"
// rows. Each source from 1 to 9 and the flat envelope shape are also covered.
const PathCase pathCases[] = {
    // what                                    rate     tune  fine  start   end    rev    loop   gate   mono   filt src pitch
    { "own rate, one-shot",                    48000.0,  0.0f,  0.0f, 0.0f,   1.0f,  false, false, false, false, 0, 0, 0.0f },
    { "own rate, looped gate, low-pass",       48000.0,  0.0f,  0.0f, 0.0f,   1.0f,  false, true,  true,  false, 1, 0, 0.0f },
    { "own rate, reverse loop, notch",         48000.0,  0.0f,  0.0f, 0.0f,   1.0f,  true,  true,  true,  false, 6, 0, 0.0f },
    { "own rate, region off the frames",       48000.0,  0.0f,  0.0f, 0.123f, 0.77f, false, true,  true,  true,  2, 0, 0.0f },
    { "44.1 kHz, one-shot, band-pass",         44100.0,  0.0f,  0.0f, 0.0f,   1.0f,  false, false, false, false, 3, 0, 0.0f },
    { "fifth up, gate, low-pass 24",           48000.0,  7.0f,  0.0f, 0.0f,   1.0f,  false, false, true,  false, 4, 0, 0.0f },
    { "octave down, reverse one-shot, hp 24",  44100.0, -12.0f, 0.0f, 0.1f,   0.9f,  true,  false, true,  false, 5, 0, 0.0f },
    { "fine tune, mono, swapped region loop",  96000.0,  0.0f, 33.0f, 0.8f,   0.2f,  false, true,  true,  true,  1, 0, 0.0f },
    { "step longer than the loop",             48000.0, 40.0f,  0.0f, 0.5f,   0.5f,  false, true,  true,  false, 2, 0, 0.0f },
    { "reverse step longer than the loop",     48000.0, 40.0f,  0.0f, 0.5f,   0.5f,  true,  true,  true,  false, 1, 0, 0.0f },
    { "pitch envelope (general loop in both)", 44100.0,  3.0f,  0.0f, 0.0f,   1.0f,  false, true,  true,  false, 1, 0, 12.0f },
    { "velocity slots",                        44100.0,  0.0f,  0.0f, 0.0f,   1.0f,  false, true,  true,  false, 1, 1, 0.0f },
    { "mod wheel slots",                       44100.0,  0.0f,  0.0f, 0.0f,   1.0f,  false, true,  true,  false, 4, 2, 0.0f },
    { "pressure slots",                        48000.0,  0.0f,  0.0f, 0.0f,   1.0f,  false, false, true,  false, 2, 3, 0.0f },
    { "pitch bend slots",                      44100.0,  0.0f,  0.0f, 0.0f,   1.0f,  true,  true,  true,  false, 3, 4, 0.0f },
    { "controller slots",                      44100.0,  0.0f,  0.0f, 0.0f,   1.0f,  false, true,  true,  false, 5, 5, 0.0f },
    { "random slots",                          48000.0,  0.0f,  0.0f, 0.0f,   1.0f,  false, true,  true,  false, 6, 6, 0.0f },
    { "modulation envelope slots",             44100.0,  0.0f,  0.0f, 0.0f,   1.0f,  false, false, true,  false, 1, 7, 0.0f },
    { "voice LFO slots",                       44100.0,  0.0f,  0.0f, 0.0f,   1.0f,  false, true,  true,  true,  1, 8, 0.0f },
    { "amplitude envelope slots",              48000.0,  0.0f,  0.0f, 0.0f,   1.0f,  false, true,  false, false, 2, 9, 0.0f },
    { "flat envelope, own rate, one-shot",     48000.0,  0.0f,  0.0f, 0.0f,   1.0f,  false, false, false, false, 0, 0, 0.0f, true },
    { "flat envelope, own rate, gate, mono",   48000.0,  0.0f,  0.0f, 0.0f,   1.0f,  false, false, true,  true,  0, 0, 0.0f, true },
    { "flat envelope, region, loop",           48000.0,  0.0f,  0.0f, 0.2f,   0.7f,  false, true,  true,  false, 0, 0, 0.0f, true },
    { "flat envelope, reverse one-shot",       48000.0,  0.0f,  0.0f, 0.0f,   1.0f,  true,  false, false, false, 0, 0, 0.0f, true },
    { "flat envelope, own rate, low-pass",     48000.0,  0.0f,  0.0f, 0.0f,   1.0f,  false, false, true,  false, 1, 0, 0.0f, true },
    { "flat envelope, 44.1 kHz",               44100.0,  0.0f,  0.0f, 0.0f,   1.0f,  false, false, false, false, 0, 0, 0.0f, true },
    { "flat envelope, pitched, mono, lp 24",   44100.0,  5.0f,  0.0f, 0.0f,   1.0f,  false, false, true,  true,  4, 0, 0.0f, true },
};

// Sizes 1 and 7 put block edges between MIDI events and inside envelope stages; 512 equals the
// size the engine is prepared with.
const int blockSizes[] = { 1, 7, 100, 512 };

// Noise with a decay, different per layer and channel.
std::shared_ptr<quib::SampleData> makeLayerSample (double rate, int frames, int channels, juce::uint32 seed)
{
    auto s = std::make_shared<quib::SampleData>();
    s->audio.setSize (channels, frames);
    // Each seed gives its own start state, so the layers differ from one another.
    auto state = seed * 2654435761u + 1u;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
        {
            // A linear congruential step. The top 24 bits over 8388608 span 0 to just under 2, and
            // minus 1 gives [-1, 1). Multiplying by exp(-2 i / frames) fades it to about 0.135 by
            // the last frame. The state runs on across channels, so the channels differ.
            state = state * 1664525u + 1013904223u;
            s->audio.setSample (ch, i, std::exp (-2.0f * (float) i / (float) frames) * ((float) (state >> 8) / 8388608.0f - 1.0f));
        }
    s->sampleRate = rate;
    s->path = "/generated/layer.wav";
    return s;
}

std::shared_ptr<quib::EngineKit> makeKit (const PathCase& c)
{
    auto kit = std::make_shared<quib::EngineKit>();
    auto& cell = kit->cells[0];
    // Mono cases give one-channel layers.
    const int channels = c.mono ? 1 : 2;
    // Two layers share the low velocities (round robin), a third takes the high ones.
    cell.layers = { { makeLayerSample (c.sampleRate, 3000, channels, 1), 1, 64 },
                    { makeLayerSample (c.sampleRate, 2500, channels, 2), 1, 64 },
                    { makeLayerSample (c.sampleRate, 3500, channels, 3), 65, 127 } };
    cell.loop = c.loop;
    cell.keyLow = 36;
    // Key 36 plays cell 0, the only cell in this kit.
    kit->noteMap[36].push_back (0);

    auto* p = cell.params;
    p[P::tune] = c.tune;
    p[P::fine] = c.fine;
    p[P::start] = c.start;
    p[P::end] = c.end;
    p[P::reverse] = c.reverse ? 1.0f : 0.0f;
    p[P::envMode] = c.gate ? 1.0f : 0.0f;
    p[P::attack] = 3.0f;
    p[P::hold] = 2.0f;
    p[P::decay] = 15.0f;
    p[P::sustain] = c.gate ? 0.5f : 0.0f;
    p[P::release] = 20.0f;
    if (c.flat)
    {
        p[P::attack] = 0.2f;
        p[P::hold] = 0.0f;
        p[P::decay] = 40.0f;   // ends on the sample's last third, past the stretches at one level
        p[P::sustain] = 1.0f;
        p[P::fEnvAmount] = 0.0f;
    }
    // With three note-ons in 150 samples in the pattern, the two-voice limit is reached.
    p[P::voices] = 2.0f;   // the third overlapping note fast-releases the oldest
    p[P::filterOn] = c.filterType > 0 ? 1.0f : 0.0f;
    p[P::filterType] = (float) c.filterType;
    p[P::cutoff] = 1500.0f;
    p[P::resonance] = 0.6f;
    // Filter values are set after the flat branch, so they apply to every case.
    p[P::fEnvAmount] = 2.0f;
    p[P::pitchAmount] = c.pitchAmount;
    p[P::pitchDecay] = 40.0f;
    p[P::lfoRate] = 7.0f;

    // All four slots take the same source with different targets and amounts, so one case shows
    // the source's effect on cutoff, volume, pan and tune.
    if (c.source > 0)
    {
        const int targets[] = { P::cutoff, P::volume, P::pan, P::tune };
        const float amounts[] = { 0.3f, -0.2f, 0.5f, 0.05f };
        for (int s = 0; s < 4; ++s)
            cell.mods[(size_t) s] = { c.source, targets[s], 20, amounts[s], false };
        cell.modActive = true;
    }
    return kit;
}

using Event = morvtest::TimedMidi;

// Times are in samples at 48 kHz. Velocities 40 and 64 fall in the two shared low layers; 100 and
// 127 fall in the high layer. Controller 1, controller 20, pitch wheel and channel pressure
// messages feed the source slots. Three notes at 4000, 4100 and 4150 overlap. A three-sample note
// at 7000 releases at once. The note at 8000 is still sounding when the 10000-sample render ends.
std::vector<Event> pattern()
{
    auto on = [] (int velocity, int at) { return Event { juce::MidiMessage::noteOn (1, 36, (juce::uint8) velocity), at }; };
    auto off = [] (int at) { return Event { juce::MidiMessage::noteOff (1, 36), at }; };
    return { on (40, 0), on (100, 1200), { juce::MidiMessage::controllerEvent (1, 1, 90), 1500 },
             { juce::MidiMessage::controllerEvent (1, 20, 30), 1700 }, { juce::MidiMessage::pitchWheel (1, 12000), 2000 },
             { juce::MidiMessage::channelPressureChange (1, 100), 2300 }, off (3000), on (40, 4000), on (64, 4100),
             on (127, 4150), off (6000), on (40, 7000), off (7003), on (90, 8000) };
}

// A new engine per render keeps any state from carrying between the two loops or across block
// sizes.
juce::AudioBuffer<float> render (const PathCase& c, int block, bool general)
{
    auto engine = std::make_unique<SoundEngine>();
    engine->prepare (48000.0, 512);
    VoiceLoopTestAccess::seed (*engine, 1234);
    VoiceLoopTestAccess::useGeneralLoop (*engine, general);
    std::array<float, numMasterParams> master {};
    for (int i = 0; i < numMasterParams; ++i)
        master[(size_t) i] = masterSpec (i).def;
    const auto kit = makeKit (c);
    juce::AudioBuffer<float> out;
    // Master parameters all sit at their defaults; 10000 samples are rendered in blocks of the
    // given size.
    morvtest::renderInBlocks (*engine, *kit, master.data(), 10000, block, pattern(), { &out });
    return out;
}
}

TEST (VoiceLoopPaths, SampleVoiceLoopMatchesTheGeneralLoopSampleForSample)
{
    for (const auto& c : pathCases)
        for (int block : blockSizes)
        {
            const auto fast = render (c, block, false);
            const auto reference = render (c, block, true);
            int mismatches = 0;
            float loudest = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < fast.getNumSamples(); ++i)
                {
                    loudest = std::max (loudest, std::abs (reference.getSample (ch, i)));
                    // != treats -0.0f and 0.0f as equal, so a zero that changes sign, as the
                    // header allows, is not a mismatch. Only the first three mismatches are
                    // reported, but all are counted.
                    if (fast.getSample (ch, i) != reference.getSample (ch, i) && mismatches++ < 3)
                        ADD_FAILURE() << c.what << ", block " << block << ", channel " << ch << ", sample " << i << ": "
                                      << fast.getSample (ch, i) << " vs " << reference.getSample (ch, i);
                }
            EXPECT_EQ (mismatches, 0) << c.what << ", block " << block;
            // Loudness is taken from the reference render, so a silent case fails even when both
            // paths agree.
            EXPECT_GT (loudest, 0.01f) << c.what << ": the case must sound to prove anything";
        }
}

TEST (VoiceLoopPaths, SampleAtItsOwnRateReadsItsFramesUnchanged)
{
    // One layer, no filter, no envelope: the output is the sample times the velocity gain.
    auto kit = std::make_shared<quib::EngineKit>();
    auto& cell = kit->cells[0];
    const auto sample = makeLayerSample (48000.0, 2000, 2, 7);
    cell.layers = { { sample, 1, 127 } };
    cell.keyLow = 36;
    // Zero attack puts the first frame at full level; zero velocity amount keeps the velocity from
    // scaling it.
    cell.params[P::attack] = 0.0f;
    cell.params[P::velVolume] = 0.0f;
    kit->noteMap[36].push_back (0);

    SoundEngine engine;
    engine.prepare (48000.0, 512);
    std::array<float, numMasterParams> master {};
    for (int i = 0; i < numMasterParams; ++i)
        master[(size_t) i] = masterSpec (i).def;
    juce::AudioBuffer<float> out;
    // The only note starts at sample 10 of the output, so frame i of the sample must sit at output
    // 10 + i.
    morvtest::renderInBlocks (engine, *kit, master.data(), 1500, 64, { { juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 10 } }, { &out });
    // The first 1000 frames of the 2000-frame sample are compared with exact equality: the read
    // must copy frames at a gain of one.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (out.getSample (ch, 10 + i), sample->audio.getSample (ch, i)) << ch << " " << i;
}
