/*
 * Times SoundEngine rendering 64 looping sample voices, block by block, and reports the CPU cost
 * against the audio time rendered. Setup fills each of the 64 cells with the same stereo sine
 * sample, all mapped to note 36, and optionally gives each cell and the master eight modulation
 * slots. One untimed render with a note-on starts every voice. The timed loop then renders with
 * empty MIDI, so only those sustained voices are measured.
 */
#include "engine/SoundEngine.h"
#include "processor/model/ModTargets.h"
#include "processor/model/ParamTables.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
namespace P = quib::P;

// 64 looping sample voices, one per cell, through the whole block render (voices, strips,
// master modulation and chain). Arguments: active slots per cell (0 or 8; with 8, the eight
// master slots are active too) and the LFO phase mode (0 restart, 1 free-running).
void modulatedVoices64 (benchmark::State& state)
{
    // 512 frames at 48 kHz is about 10.7 ms of audio per timed block; the realtime counter is
    // built from this ratio.
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;
    constexpr int numVoices = 64;
    const int numSlots = (int) state.range (0);

    auto engine = std::make_unique<SoundEngine>();
    engine->prepare (sampleRate, blockSize);
    auto kit = std::make_shared<quib::EngineKit>();

    auto sample = std::make_shared<quib::SampleData>();
    sample->sampleRate = 44100.0;
    // Two seconds at 44.1 kHz; with loop set, the voices keep sounding however many blocks are
    // timed.
    sample->audio.setSize (2, 88200);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 88200; ++i)
            sample->audio.setSample (ch, i, 0.3f * (float) std::sin (0.01 * i + ch));

    // Voice and channel targets mixed, every source used.
    const int targets[8] = { P::cutoff, P::volume, P::pan, P::tune, P::satDrive, P::eqMidFreq, P::sendA, P::resonance };
    for (int c = 0; c < numVoices; ++c)
    {
        auto& cell = kit->cells[(size_t) c];
        cell.layers.push_back ({ sample, 1, 127 });
        cell.loop = true;
        cell.keyLow = 36;
        cell.params[P::filterType] = 1.0f;
        cell.params[P::lfoPhaseMode] = (float) state.range (1);
        cell.params[P::lfoShape] = (float) (c % 5);
        cell.params[P::lfoSync] = (float) (c % 3 == 0 ? 5 : 0);
        for (int s = 0; s < numSlots; ++s)
            cell.mods[(size_t) s] = { 1 + (s + c) % 9, targets[s], 20, 0.2f - 0.05f * (float) s, false };
        cell.modActive = numSlots > 0;
        kit->noteMap[36].push_back (c);
    }
    for (int s = 0; s < numSlots; ++s)
        kit->masterMods[(size_t) s] = { 1 + s % 6, masterModTargets()[(size_t) (s * 6)], 1, 0.1f, false };
    kit->masterModActive = numSlots > 0;

    std::array<float, numMasterParams> master {};
    for (int i = 0; i < numMasterParams; ++i)
        master[(size_t) i] = masterSpec (i).def;
    juce::AudioBuffer<float> out (2, blockSize);
    SoundEngine::OutputBuses buses {};
    buses[0] = { out.getWritePointer (0), out.getWritePointer (1) };
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, 90), 0);
    engine->render (*kit, midi, buses, blockSize, master.data());
    // A voice count short of 64 would make the timing describe a lighter load, so the run is
    // marked as failed.
    if (engine->countActiveVoices() != numVoices)
        state.SkipWithError ("not every voice started");

    const juce::MidiBuffer none;
    for (auto _ : state)
    {
        out.clear();
        engine->render (*kit, none, buses, blockSize, master.data());
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }

    // Seconds of CPU per second of audio on one core.
    state.counters["realtime"] = benchmark::Counter ((double) blockSize / sampleRate,
                                                     benchmark::Counter::kIsIterationInvariantRate
                                                         | benchmark::Counter::kInvert);
}
}

// This produces four runs: slots 0 or 8, each with the restart or free-running phase mode.
BENCHMARK (modulatedVoices64)->ArgsProduct ({ { 0, 8 }, { 0, 1 } })->ArgNames ({ "slots", "freeRunning" })->Unit (benchmark::kMicrosecond);
