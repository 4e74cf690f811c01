#include "engine/SoundEngine.h"
#include "processor/ParamTables.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

struct SoundEngineBenchAccess
{
    static void renderVoices (SoundEngine& engine, const quib::EngineKit& kit, int start, int count)
    {
        engine.renderVoices (kit, start, count);
    }

    static void clearBuses (SoundEngine& engine, int numSamples)
    {
        for (int ch = 0; ch < engine.cellBuses.getNumChannels(); ++ch)
            engine.cellBuses.clear (ch, 0, numSamples);
    }
};

namespace
{
namespace P = quib::P;

// 64 looping sample voices, one per cell: stereo 44.1 kHz samples in a 48 kHz engine, filter on.
// Arguments: block size, filter type. Only the voices are timed; strips and master are not run.
void sampleVoices64 (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    constexpr double sampleRate = 48000.0;
    constexpr int numVoices = 64;

    auto engine = std::make_unique<SoundEngine>();
    engine->prepare (sampleRate, 512);
    auto kit = std::make_shared<quib::EngineKit>();

    for (int c = 0; c < numVoices; ++c)
    {
        auto sample = std::make_shared<quib::SampleData>();
        sample->sampleRate = 44100.0;
        sample->audio.setSize (2, 88200);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 88200; ++i)
                sample->audio.setSample (ch, i, 0.3f * (float) std::sin (0.01 * (c + 1) * i + ch));

        auto& cell = kit->cells[(size_t) c];
        cell.layers.push_back ({ sample, 1, 127 });
        cell.loop = true;
        cell.keyLow = 36;
        cell.params[P::filterOn] = 1.0f;
        cell.params[P::filterType] = (float) state.range (1);
        cell.params[P::cutoff] = 500.0f + 100.0f * (float) c;
        cell.params[P::resonance] = 0.4f;
        cell.params[P::tune] = (float) (c % 7) - 3.0f;
        kit->noteMap[36].push_back (c);
    }

    std::array<float, numMasterParams> master {};
    for (int i = 0; i < numMasterParams; ++i)
        master[(size_t) i] = masterSpec (i).def;
    juce::AudioBuffer<float> out (2, 512);
    SoundEngine::OutputBuses buses {};
    buses[0] = { out.getWritePointer (0), out.getWritePointer (1) };
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
    engine->render (*kit, midi, buses, 512, master.data());
    if (engine->countActiveVoices() != numVoices)
        state.SkipWithError ("not every voice started");

    // Block times, kept outside the timed region's allocations.
    std::vector<double> times;
    times.reserve (1 << 22);
    double worst = 0.0, total = 0.0;
    std::int64_t blocks = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        SoundEngineBenchAccess::clearBuses (*engine, blockSize);
        SoundEngineBenchAccess::renderVoices (*engine, *kit, 0, blockSize);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        worst = std::max (worst, seconds);
        total += seconds;
        ++blocks;
        if (times.size() < times.capacity())
            times.push_back (seconds);
    }

    // Seconds of CPU per second of audio on one core, for all 64 voices.
    state.counters["realtime"] = benchmark::Counter ((double) blockSize / sampleRate,
                                                     benchmark::Counter::kIsIterationInvariantRate
                                                         | benchmark::Counter::kInvert);
    state.counters["nsPerVoiceSample"] = blocks > 0 ? total * 1e9 / ((double) blocks * blockSize * numVoices) : 0.0;
    state.counters["worstOverMean"] = blocks > 0 ? worst / (total / (double) blocks) : 0.0;
    // The slowest block but one in a thousand: a preempted block on a shared machine says
    // nothing about the code.
    if (! times.empty())
    {
        auto at = times.begin() + (std::ptrdiff_t) ((double) (times.size() - 1) * 0.999);
        std::nth_element (times.begin(), at, times.end());
        state.counters["p999OverMean"] = *at / (total / (double) blocks);
    }
}
}

// Five repetitions; the "min" row holds the worst block that every repetition showed, so a
// block preempted in one run on a shared machine does not count as the code's worst case.
BENCHMARK (sampleVoices64)->ArgsProduct ({ { 512, 32 }, { 1, 4 } })->ArgNames ({ "block", "filter" })->Unit (benchmark::kMicrosecond)
    ->Repetitions (5)->ReportAggregatesOnly (true)
    ->ComputeStatistics ("min", [] (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); });

namespace
{
// The same block timing around a fixed piece of arithmetic as long as a 32-sample block
// of 64 voices: its worst-over-mean is what the machine alone adds to any block.
void fixedWorkNoise (benchmark::State& state)
{
    double worst = 0.0, total = 0.0;
    std::int64_t blocks = 0;
    float a = 1.0f;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < (int) state.range (0); ++i)
            a = a * 1.0000001f + 0.5f;
        benchmark::DoNotOptimize (a);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        worst = std::max (worst, seconds);
        total += seconds;
        ++blocks;
    }
    state.counters["worstOverMean"] = blocks > 0 ? worst / (total / (double) blocks) : 0.0;
}
}

BENCHMARK (fixedWorkNoise)->Arg (12000)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true)
    ->ComputeStatistics ("min", [] (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); });
