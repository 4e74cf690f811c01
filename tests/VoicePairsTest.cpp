/*
 * Tests that rendering sample voices in pairs gives the same bits as rendering them one at a time.
 * makeVoiceKit builds one cell per row of voiceCells, each with its own noise sample, key, filter
 * mode, voice count and optional modulation slot. voiceNotes schedules note-ons and offs across
 * those cells. Two engines with the same seed, one with pairedVoices on and one off, render the
 * same MIDI block by block. After each block the test compares every cell bus and every voice's
 * active flag and filter state; at the end it compares the main output, all with memcmp. Every
 * cell must also reach an audible level.
 */
#include "engine/SoundEngine.h"
#include "processor/model/ParamTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

// Sample voices that read between frames hold their filter and mix back for the render call,
// and voices of one filter mode then run side by side. One voice at a time is the reference:
// every cell bus, filter state and output must be the same to the bit.

struct VoicePairsTestAccess
{
    // Set before rendering; the test keeps one engine on and one off for the whole run.
    static void pairVoices (SoundEngine& engine, bool on) { engine.pairedVoices = on; }
    static void seed (SoundEngine& engine, juce::int64 seed) { engine.random.setSeed (seed); }
    // Cell c's two channels sit at 2c and 2c + 1, holding the latest block from index 0.
    static const juce::AudioBuffer<float>& cellBuses (const SoundEngine& engine) { return engine.cellBuses; }
};

namespace
{
namespace P = quib::P;

// One cell of the kit. A modSource of 0 leaves the cell unmodulated, with a modTarget of -1.
// Otherwise slot 0 takes that source aimed at modTarget.
struct VoiceCell
{
    const char* what;
    double sampleRate;      // of the sample; the engine runs at 48 kHz
    float tune, start;
    bool reverse, loop, mono;
    int filterType;         // 0: no filter
    int voices;
    int modSource, modTarget;
    float humanizeMs;       // a random start delay: the held stretches begin apart
    // Sample length at the sample's own rate: 120 ms at 44.1 kHz gives 44100 * 120 / 1000 = 5292
    // frames.
    int lengthMs;
};

// Modes repeat out of order, so that pairs form across other cells' voices.
const VoiceCell voiceCells[] = {
    // what                                      rate     tune   start  rev    loop   mono   filt voices mod target          hum   ms
    { "low-pass",                                44100.0,  0.0f, 0.0f,  false, false, false, 1,   1,     0, -1,              0.0f, 120 },
    { "high-pass, LFO on the cutoff",            44100.0,  0.0f, 0.0f,  false, false, false, 2,   1,     8, P::cutoff,       0.0f, 150 },
    { "low-pass, a fifth up, mono",              44100.0,  7.0f, 0.0f,  false, false, true,  1,   1,     0, -1,              0.0f,  90 },
    { "band-pass, looped, two voices",           44100.0,  0.0f, 0.1f,  false, true,  false, 3,   2,     0, -1,              0.0f,  60 },
    { "high-pass, reverse, LFO on the pan",      44100.0, -3.0f, 0.0f,  true,  false, false, 2,   1,     8, P::pan,          0.0f, 140 },
    { "band-pass, humanized, LFO on the cutoff", 44100.0,  0.0f, 0.0f,  false, false, false, 3,   1,     8, P::cutoff,       3.0f, 100 },
    { "low-pass 24, 96 kHz",                     96000.0,  0.0f, 0.0f,  false, false, false, 4,   1,     0, -1,              0.0f,  80 },
    { "low-pass 24 at its own rate",             48000.0,  0.0f, 0.0f,  false, false, false, 4,   1,     0, -1,              0.0f, 110 },
    { "high-pass 24, LFO on the volume",         44100.0,  2.0f, 0.0f,  false, true,  true,  5,   2,     8, P::volume,       0.0f,  70 },
    { "notch, humanized, LFO on the pan",        44100.0,  0.0f, 0.0f,  false, false, false, 6,   1,     8, P::pan,          2.0f, 130 },
    { "notch, pitch from the envelope",          44100.0,  0.0f, 0.0f,  false, false, false, 6,   1,     9, P::pitchAmount,  0.0f, 100 },
    { "low-pass, pitch from the envelope",       44100.0,  0.0f, 0.0f,  false, false, false, 1,   1,     9, P::pitchAmount,  0.0f,  90 },
    { "high-pass 24",                            44100.0, -5.0f, 0.0f,  false, false, false, 5,   1,     0, -1,              0.0f, 120 },
    { "no filter",                               44100.0,  0.0f, 0.0f,  false, false, false, 0,   1,     0, -1,              0.0f, 100 },
    { "low-pass 24, reverse",                    44100.0,  1.0f, 0.0f,  true,  false, false, 4,   1,     0, -1,              0.0f,  75 },
};
constexpr int numVoiceCells = (int) std::size (voiceCells);
constexpr double engineRate = 48000.0;

std::shared_ptr<quib::EngineKit> makeVoiceKit()
{
    auto kit = std::make_shared<quib::EngineKit>();
    for (int c = 0; c < numVoiceCells; ++c)
    {
        const auto& row = voiceCells[c];
        auto sample = std::make_shared<quib::SampleData>();
        const int channels = row.mono ? 1 : 2;
        const auto frames = (int) (row.sampleRate * row.lengthMs / 1000.0);
        sample->audio.setSize (channels, frames);
        // A per-cell seed gives each cell different noise.
        auto seed = (std::uint32_t) c * 2654435761u + 7u;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                // The top 24 bits over 8388608, minus 1, give noise in [-1, 1).
                const auto noise = (float) (seed >> 8) / 8388608.0f - 1.0f;
                sample->audio.setSample (ch, i, 0.8f * std::exp (-2.0f * (float) i / (float) frames) * noise);
            }
        sample->sampleRate = row.sampleRate;
        sample->path = "/generated/voice-pair.wav";

        auto& cell = kit->cells[(size_t) c];
        cell.layers = { { sample, 1, 127 } };
        // Cell c answers key 36 + c only.
        cell.keyLow = 36 + c;
        cell.loop = row.loop;
        kit->noteMap[(size_t) (36 + c)].push_back (c);

        auto* p = cell.params;
        p[P::tune] = row.tune;
        p[P::start] = row.start;
        p[P::reverse] = row.reverse ? 1.0f : 0.0f;
        // Looped cells use the gated envelope mode, so their note-offs below matter.
        p[P::envMode] = row.loop ? 1.0f : 0.0f;
        p[P::attack] = 2.0f;
        p[P::decay] = 30.0f;
        p[P::sustain] = 0.6f;
        p[P::release] = 15.0f;
        p[P::voices] = (float) row.voices;
        p[P::filterOn] = row.filterType > 0 ? 1.0f : 0.0f;
        p[P::filterType] = (float) row.filterType;
        // Each cell gets its own cutoff and LFO rate: cell 14 has a 700 + 250 * 14 = 4200 Hz
        // cutoff and an LFO rate of 25.
        p[P::cutoff] = 700.0f + 250.0f * (float) c;
        p[P::resonance] = 0.5f;
        p[P::lfoRate] = 11.0f + (float) c;
        p[P::humTime] = row.humanizeMs;
        if (row.modSource > 0)
        {
            cell.mods[0] = { row.modSource, row.modTarget, 74, 0.4f, false };
            cell.modActive = true;
        }
    }
    return kit;
}

// Every cell near the start, several again while their first voices still sound, gate notes
// released, and a second note on the cells with two voices.
std::vector<std::pair<juce::MidiMessage, int>> voiceNotes()
{
    // First note-ons use velocity 70 + 3c at offset (c * 5) % 13: cell 3 at 2, cell 14 at 70 % 13
    // = 5. Cell 3 is listed twice at 2393, so it gets two notes at once. Cells 3 and 8 release at
    // 4551 and 4636.
    std::vector<std::pair<juce::MidiMessage, int>> notes;
    for (int c = 0; c < numVoiceCells; ++c)
        notes.push_back ({ juce::MidiMessage::noteOn (1, 36 + c, (juce::uint8) (70 + 3 * c)), (c * 5) % 13 });
    for (int c : { 3, 8, 0, 11, 6, 3 })
        notes.push_back ({ juce::MidiMessage::noteOn (1, 36 + c, (juce::uint8) 100), 2000 + 131 * c });
    for (int c : { 3, 8 })
        notes.push_back ({ juce::MidiMessage::noteOff (1, 36 + c), 4500 + 17 * c });
    for (int c : { 1, 4, 9, 12, 14 })
        notes.push_back ({ juce::MidiMessage::noteOn (1, 36 + c, (juce::uint8) 90), 5200 + 29 * c });
    return notes;
}

// Each render owns its engine and its full-length output.
struct VoiceRender
{
    std::unique_ptr<SoundEngine> engine = std::make_unique<SoundEngine>();
    juce::AudioBuffer<float> output;
};
}

TEST (VoicePairs, KitRendersToTheBitAsOneVoiceAtATime)
{
    // 9600 samples is 200 ms at the engine's 48 kHz.
    constexpr int total = 9600;
    const auto kit = makeVoiceKit();
    std::array<float, numMasterParams> master {};
    for (int i = 0; i < numMasterParams; ++i)
        master[(size_t) i] = masterSpec (i).def;

    // Blocks shorter than a chunk, across chunks, and whole.
    for (int block : { 1, 7, 77, 512 })
    {
        SCOPED_TRACE (testing::Message() << "block " << block);
        // renders[0] pairs its voices; renders[1] runs one voice at a time.
        VoiceRender renders[2];   // paired, one at a time
        for (int r = 0; r < 2; ++r)
        {
            renders[r].engine->prepare (engineRate, 512);
            VoicePairsTestAccess::seed (*renders[r].engine, 5);
            VoicePairsTestAccess::pairVoices (*renders[r].engine, r == 0);
            renders[r].output.setSize (2, total);
            // Each block writes into the slice starting at done, so the full output builds up
            // block by block.
            renders[r].output.clear();
        }

        std::vector<float> loudest ((size_t) numVoiceCells, 0.0f);
        for (int done = 0; done < total; done += block)
        {
            // The last block may be short: with 77, 124 full blocks cover 9548 samples and the
            // last covers 52.
            const int n = std::min (block, total - done);
            juce::MidiBuffer midi;
            // Each event goes to the block it falls in, at its offset from that block's start.
            // addEvent orders events by position, so the list's order does not matter.
            for (const auto& [message, at] : voiceNotes())
                if (at >= done && at < done + n)
                    midi.addEvent (message, at - done);

            for (auto& render : renders)
            {
                // Only bus 0 is given; the others stay value-initialised.
                SoundEngine::OutputBuses buses {};
                buses[0] = { render.output.getWritePointer (0, done), render.output.getWritePointer (1, done) };
                render.engine->render (*kit, midi, buses, n, master.data());
            }

            // The cell buses hold only the block just rendered, so they must be compared before
            // the next block overwrites them.
            const auto& paired = VoicePairsTestAccess::cellBuses (*renders[0].engine);
            const auto& single = VoicePairsTestAccess::cellBuses (*renders[1].engine);
            for (int c = 0; c < numVoiceCells; ++c)
                for (int ch = 0; ch < 2; ++ch)
                {
                    ASSERT_EQ (std::memcmp (paired.getReadPointer (2 * c + ch), single.getReadPointer (2 * c + ch),
                                            sizeof (float) * (size_t) n), 0)
                        << voiceCells[c].what << ", channel " << ch << " at " << done;
                    loudest[(size_t) c] = std::max (loudest[(size_t) c], paired.getMagnitude (2 * c + ch, 0, n));
                }
            // memcmp compares bits, so here even a sign change of a zero in a filter state counts
            // as a difference.
            for (int v = 0; v < SoundEngine::numVoices; ++v)
            {
                const auto& a = renders[0].engine->getVoice (v);
                const auto& b = renders[1].engine->getVoice (v);
                ASSERT_EQ (a.active, b.active) << "voice " << v << " at " << done;
                ASSERT_EQ (std::memcmp (a.filterState, b.filterState, sizeof (a.filterState)), 0) << "voice " << v << " at " << done;
            }
        }

        // After all blocks, the main outputs must match bit for bit over their whole length.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (renders[0].output.getReadPointer (ch), renders[1].output.getReadPointer (ch),
                                    sizeof (float) * total), 0) << "channel " << ch;
        // Loudness is taken from the paired engine's cell buses; a silent cell would pass the
        // comparisons without proving anything.
        for (int c = 0; c < numVoiceCells; ++c)
            EXPECT_GT (loudest[(size_t) c], 0.01f) << voiceCells[c].what << " must sound to prove anything";
    }
}
