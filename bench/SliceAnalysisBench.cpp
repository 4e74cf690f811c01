/*
 * Builds a synthetic stereo drum loop once, outside the timed loop, then times repeated calls to
 * detectOnsets on that same buffer, with five repetitions reported as aggregates.
 */
#include "panels/SliceAnalysis.h"

#include <benchmark/benchmark.h>

#include <cmath>

// The slicer's onset analysis of a 60 s stereo drum loop at 44.1 kHz: the cost of choosing a
// new source cell. Target: under 100 ms.

namespace
{
std::shared_ptr<quib::SampleData> drumLoop (double seconds, double rate)
{
    auto s = std::make_shared<quib::SampleData>();
    const int length = (int) (seconds * rate);
    s->audio.setSize (2, length);
    s->audio.clear();
    s->sampleRate = rate;
    // A fixed seed makes every run build the same loop, so timings compare across runs.
    juce::Random random (3);
    // At 44.1 kHz this is 44100 * 60 / 120 / 4 = 5512.5, truncated to 5512 samples per hit.
    const int step = (int) (rate * 60.0 / 120.0 / 4.0);   // sixteenths at 120 BPM
    for (int start = 0; start < length; start += step)
    {
        const float gain = 0.2f + 0.8f * random.nextFloat();
        for (int t = 0; t < step && start + t < length; ++t)
        {
            const float env = gain * std::exp (-(float) t / 1500.0f);
            const float v = env * (0.6f * std::sin ((float) t * 0.01f) + 0.4f * (random.nextFloat() * 2.0f - 1.0f));
            s->audio.setSample (0, start + t, v);
            s->audio.setSample (1, start + t, 0.9f * v);
        }
    }
    return s;
}
}

static void DetectOnsetsOf60sStereoLoop (benchmark::State& state)
{
    const auto loop = drumLoop (60.0, 44100.0);
    for (auto _ : state)
    {
        auto onsets = detectOnsets (*loop);
        // Keeps the onset result observable so the analysis is not optimised away.
        benchmark::DoNotOptimize (onsets.data());
    }
}
BENCHMARK (DetectOnsetsOf60sStereoLoop)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);
