#include "processor/MorvelintaqueProcessor.h"
#include "tests/support/ProcessorTestAccess.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <vector>

// The whole instrument offline on one thread: a kit built in memory, a fixed MIDI pattern
// through processBlock of a real processor, block times as a fraction of real time.

namespace
{
using namespace quib;

enum class Scene { idle, samples, synths };

std::shared_ptr<SampleData> makeNoiseSample (double rate, double seconds, juce::uint32 seed)
{
    auto s = std::make_shared<SampleData>();
    const auto frames = (int) (rate * seconds);
    s->audio.setSize (2, frames);
    auto state = seed * 2654435761u + 1u;
    for (int ch = 0; ch < 2; ++ch)
    {
        auto* d = s->audio.getWritePointer (ch);
        for (int i = 0; i < frames; ++i)
        {
            state = state * 1664525u + 1013904223u;
            const auto decay = std::exp (-3.0f * (float) i / (float) frames);
            d[i] = decay * ((float) (state >> 8) / 8388608.0f - 1.0f) * 0.5f;
        }
    }
    s->sampleRate = rate;
    s->path = "/generated/noise-" + juce::String (seed) + ".wav";
    s->md5 = juce::String::repeatedString ("0", 32);
    return s;
}

void setMaster (MorvelintaqueProcessor& p, const char* id, float value)
{
    if (auto* param = p.getParameterTree().getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Every strip section on, all four sends, two modulation slots, one cell per key from 36.
void fillHeadlineKit (Kit& kit, Scene scene, double sampleRate)
{
    for (int c = 0; c < 64; ++c)
    {
        auto& cell = kit.cells[(size_t) c];
        cell.keyLow = cell.keyHigh = 36 + c;
        auto* p = cell.params;
        p[P::voices] = 1.0f;
        p[P::filterOn] = 1.0f;
        p[P::filterType] = (float) (c % 3);
        p[P::cutoff] = 400.0f + 150.0f * (float) c;
        p[P::resonance] = 0.3f;
        p[P::eqOn] = p[P::satOn] = p[P::compOn] = 1.0f;
        p[P::eqLow] = 3.0f;
        p[P::eqMid] = -2.0f;
        p[P::eqHigh] = 2.0f;
        p[P::satDrive] = 9.0f;
        p[P::satMix] = 0.7f;
        p[P::compThreshold] = -20.0f;
        p[P::compRatio] = 4.0f;
        p[P::sendA] = p[P::sendB] = p[P::sendC] = p[P::sendD] = 0.25f;
        p[P::pan] = -0.8f + 1.6f * (float) c / 63.0f;
        p[P::lfoRate] = 3.0f + 0.1f * (float) c;
        p[P::release] = 0.05f;
        cell.mods[0] = { 8, P::cutoff, 74, 0.3f, false };    // voice LFO -> cutoff
        cell.mods[1] = { 1, P::sendA, 74, 0.2f, false };     // velocity -> send A (a channel target)

        if (scene == Scene::synths)
        {
            cell.source = 1;
            cell.synth.noise = 0.5f;
            cell.synth.fm = 0.3f;
            cell.synth.decay = 4.0f;
            cell.synth.filterType = c % 3;
        }
        else
        {
            Layer layer;
            layer.sample = makeNoiseSample (44100.0, 3.0, (juce::uint32) c + 1);
            layer.path = layer.sample->path;
            layer.file = "noise.wav";
            cell.layers.push_back (layer);
        }
    }
    juce::ignoreUnused (sampleRate);
}

void runScene (benchmark::State& state, Scene scene, double sampleRate, int blockSize)
{
    MorvelintaqueProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    if (scene != Scene::idle)
    {
        ProcessorTestAccess::editKit (processor, [&] (Kit& kit) { fillHeadlineKit (kit, scene, sampleRate); });
        for (auto* id : { "d1On", "d2On", "hallOn", "limiter", "mEqOn", "irOn" })
            setMaster (processor, id, 1.0f);
        setMaster (processor, "limGain", 6.0f);
        setMaster (processor, "mEqLow", 3.0f);

        // A 6 s stereo response in the impulse-response slot, built the way the timer does it.
        ProcessorTestAccess::editKit (processor, [&] (Kit& kit) { kit.ir.sample = makeNoiseSample (sampleRate, 6.0, 999); });
        for (int i = 0; i < 100 && ! processor.getEngine().getIrReverb().hasImpulse(); ++i)
        {
            processor.timerCallback();
            ProcessorTestAccess::waitForSamplesPool (processor);
        }
        if (! processor.getEngine().getIrReverb().hasImpulse())
            state.SkipWithError ("the impulse response was not installed");
    }

    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    // A quarter of the cells is struck every 175 ms, so each cell restarts every 0.7 s.
    const int blocksPerRound = std::max (1, (int) (sampleRate * 0.175 / blockSize));
    std::int64_t blockIndex = 0;

    auto playBlock = [&]
    {
        midi.clear();
        if (scene != Scene::idle && blockIndex % blocksPerRound == 0)
        {
            const auto first = (int) ((blockIndex / blocksPerRound) % 4) * 16;
            for (int k = 0; k < 16; ++k)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36 + first + k, (juce::uint8) (60 + k * 4)), k);
        }
        processor.processBlock (buffer, midi);
        ++blockIndex;
    };

    // Warm up past the first round of notes, so every cell sounds before timing starts.
    for (int i = 0; i < blocksPerRound * 8; ++i)
        playBlock();

    double worst = 0.0, total = 0.0;
    std::int64_t blocks = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        playBlock();
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        worst = std::max (worst, seconds);
        total += seconds;
        ++blocks;
    }

    const double blockSeconds = (double) blockSize / sampleRate;
    state.counters["meanOfRealtime"] = blocks > 0 ? total / (double) blocks / blockSeconds : 0.0;
    state.counters["worstOfRealtime"] = worst / blockSeconds;
    state.counters["worstOverMean"] = blocks > 0 ? worst / (total / (double) blocks) : 0.0;
    state.counters["voices"] = (double) processor.getEngine().countActiveVoices();
}

void idleKit (benchmark::State& state)          { runScene (state, Scene::idle, 48000.0, (int) state.range (0)); }
void headlineSamples (benchmark::State& state)  { runScene (state, Scene::samples, (double) state.range (0), 512); }
void headlineSynths (benchmark::State& state)   { runScene (state, Scene::synths, 48000.0, 512); }
}

// Repetitions give the median and the spread (stddev, cv) of the per-run figures; a single
// run on a shared machine says little, and the fastest run says less than the median.
BENCHMARK (idleKit)->Arg (512)->Arg (32)->ArgName ("block")->Unit (benchmark::kMicrosecond)->MinTime (1.0)
    ->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (headlineSamples)->Arg (48000)->Arg (192000)->ArgName ("rate")->Unit (benchmark::kMicrosecond)->MinTime (2.0)
    ->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (headlineSynths)->Unit (benchmark::kMicrosecond)->MinTime (2.0)
    ->Repetitions (5)->ReportAggregatesOnly (true);
