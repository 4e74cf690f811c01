#include "engine/SoundEngine.h"
#include "processor/model/ParamTables.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

struct SoundEngineBenchAccess
{
    static void renderVoices (SoundEngine& engine, const quib::EngineKit& kit, int start, int count)
    {
        engine.renderVoices (kit, start, count);
    }

    static void resetVoices (SoundEngine& engine) { engine.resetVoices(); }

    static void noteOn (SoundEngine& engine, const quib::EngineKit& kit, int note, float velocity)
    {
        engine.noteOn (kit, note, velocity);
    }

    static void runStrips (SoundEngine& engine, const quib::EngineKit& kit, int numSamples,
                           const SoundEngine::OutputBuses& outputs)
    {
        engine.processCellChannels (kit, numSamples, outputs);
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

// The slowest block but one in a thousand, over the mean.
double p999OverMean (std::vector<double> times)
{
    if (times.empty())
        return 0.0;
    const double mean = std::accumulate (times.begin(), times.end(), 0.0) / (double) times.size();
    auto at = times.begin() + (std::ptrdiff_t) ((double) (times.size() - 1) * 0.999);
    std::nth_element (times.begin(), at, times.end());
    return *at / mean;
}

// 64 looping sample voices, one per cell: stereo 44.1 kHz samples in a 48 kHz engine, filter on.
// Arguments: block size, filter type, strip. With strip 0 only the voices are timed; with 1 each
// cell's channel strip follows with EQ, saturation, compressor and four sends at work, which
// is what a voice costs the user. The master is not run.
//
// The scene is played several times from the same start: all 64 voices start in the first
// block and then play 3 s, through a loop wrap. Its cost is deterministic, so a block index
// that is slow in every pass is slow because of the code, while one slow in a single pass was
// preempted by the machine; "repeatableWorstOverMean" keeps only the first kind.
constexpr int voicePasses = 12;
constexpr double voicePassSeconds = 3.0;

int voiceBlocksPerPass (int blockSize) { return (int) (voicePassSeconds * 48000.0) / blockSize; }

void sampleVoices64 (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    constexpr double sampleRate = 48000.0;
    constexpr int numVoices = 64;
    const bool withStrip = state.range (2) != 0;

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
        if (withStrip)
        {
            auto* p = cell.params;
            p[P::eqOn] = p[P::satOn] = p[P::compOn] = 1.0f;
            p[P::eqLow] = 4.0f;
            p[P::eqMid] = -3.0f;
            p[P::eqMidFreq] = 800.0f + 40.0f * (float) c;
            p[P::eqHigh] = 2.0f;
            p[P::satDrive] = 12.0f;
            p[P::satTone] = 8000.0f;
            p[P::satMix] = 0.8f;
            p[P::compThreshold] = -18.0f;
            p[P::compRatio] = 4.0f;
            p[P::pan] = -0.5f + (float) c / numVoices;
            p[P::sendA] = p[P::sendB] = p[P::sendC] = p[P::sendD] = 0.3f;
        }
        kit->noteMap[36].push_back (c);
    }

    // One untimed pass through render() first, so every table and buffer is warm.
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

    const int blocksPerPass = voiceBlocksPerPass (blockSize);
    std::vector<double> times ((size_t) (voicePasses * blocksPerPass), 0.0);
    std::size_t index = 0;
    bool allPlaying = true;
    for (auto _ : state)
    {
        const int block = (int) (index % (std::size_t) blocksPerPass);
        if (block == 0)
        {
            state.PauseTiming();
            SoundEngineBenchAccess::resetVoices (*engine);
            state.ResumeTiming();
        }

        // Flush-to-zero as in processBlock.
        const juce::ScopedNoDenormals noDenormals;
        const auto t0 = std::chrono::steady_clock::now();
        SoundEngineBenchAccess::clearBuses (*engine, blockSize);
        if (block == 0)
            SoundEngineBenchAccess::noteOn (*engine, *kit, 36, 100.0f / 127.0f);
        SoundEngineBenchAccess::renderVoices (*engine, *kit, 0, blockSize);
        if (withStrip)
            SoundEngineBenchAccess::runStrips (*engine, *kit, blockSize, buses);
        times[index % times.size()] = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        ++index;

        if (block == blocksPerPass - 1)
        {
            state.PauseTiming();
            allPlaying = allPlaying && engine->countActiveVoices() == numVoices;
            state.ResumeTiming();
        }
    }
    if (! allPlaying)
        state.SkipWithError ("a voice stopped before the end of a pass");

    const double total = std::accumulate (times.begin(), times.end(), 0.0);
    const double mean = total / (double) times.size();
    const double worst = *std::max_element (times.begin(), times.end());

    // Per block index, the fastest of the passes.
    std::vector<double> repeatable ((size_t) blocksPerPass, 1.0e9);
    for (std::size_t i = 0; i < times.size(); ++i)
        repeatable[i % (std::size_t) blocksPerPass] = std::min (repeatable[i % (std::size_t) blocksPerPass], times[i]);
    const double repeatableMean = std::accumulate (repeatable.begin(), repeatable.end(), 0.0) / (double) blocksPerPass;

    // Seconds of CPU per second of audio on one core, for all 64 voices.
    state.counters["realtime"] = benchmark::Counter ((double) blockSize / sampleRate,
                                                     benchmark::Counter::kIsIterationInvariantRate
                                                         | benchmark::Counter::kInvert);
    state.counters["nsPerVoiceSample"] = mean * 1e9 / ((double) blockSize * numVoices);
    state.counters["worstOverMean"] = worst / mean;
    state.counters["p999OverMean"] = p999OverMean (times);
    state.counters["repeatableWorstOverMean"] = *std::max_element (repeatable.begin(), repeatable.end()) / repeatableMean;
    state.counters["firstBlockOverMean"] = repeatable[0] / repeatableMean;
}
}

// Each block size plays whole passes, so it gets its own iteration count.
BENCHMARK (sampleVoices64)->ArgsProduct ({ { 512 }, { 1, 4 }, { 0, 1 } })->ArgNames ({ "block", "filter", "strip" })
    ->Unit (benchmark::kMicrosecond)->Iterations (voicePasses * voiceBlocksPerPass (512))->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (sampleVoices64)->ArgsProduct ({ { 32 }, { 1, 4 }, { 0, 1 } })->ArgNames ({ "block", "filter", "strip" })
    ->Unit (benchmark::kMicrosecond)->Iterations (voicePasses * voiceBlocksPerPass (32))->Repetitions (5)->ReportAggregatesOnly (true);

namespace
{
// The same block timing around a fixed piece of arithmetic as long as a 32-sample block
// of 64 voices: its worst-over-mean is what the machine alone adds to any block.
// Out of line, so the loop's code does not change with what the caller keeps around it.
__attribute__ ((noinline)) float fixedWork (float a, int n)
{
    for (int i = 0; i < n; ++i)
        a = a * 1.0000001f + 0.5f;
    return a;
}

void fixedWorkNoise (benchmark::State& state)
{
    std::vector<double> times;
    times.reserve (1 << 20);
    double worst = 0.0, total = 0.0;
    std::int64_t blocks = 0;
    float a = 1.0f;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        a = fixedWork (a, (int) state.range (0));
        benchmark::DoNotOptimize (a);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        worst = std::max (worst, seconds);
        total += seconds;
        ++blocks;
        if (times.size() < times.capacity())
            times.push_back (seconds);
    }
    state.counters["worstOverMean"] = blocks > 0 ? worst / (total / (double) blocks) : 0.0;
    state.counters["p999OverMean"] = p999OverMean (std::move (times));
}
}

BENCHMARK (fixedWorkNoise)->Arg (12000)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);
