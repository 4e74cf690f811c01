#include "engine/SynthPresets.h"
#include "engine/SynthVoice.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <array>
#include <ctime>
#include <vector>

static double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

// 64 drum-synth voices sounding at once at 48 kHz, the engine's full polyphony. Each voice
// plays one of the 60 factory presets and is restarted as soon as it ends, so all 64 keep
// sounding. Reports the share of one core's time per second of audio and the cost of one
// voice-sample. Runs with flush-to-zero on, as processBlock does: the voice's short envelopes
// keep shrinking into denormals long after they stopped mattering.
static void runSynthVoices (benchmark::State& state, bool inBlocks)
{
    juce::ScopedNoDenormals noDenormals;
    constexpr int numVoices = 64;
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;

    std::array<SynthVoice, numVoices> voices;
    std::array<SynthParams, numVoices> presets;
    std::uint32_t seed = 0x2545f491;
    for (int v = 0; v < numVoices; ++v)
    {
        presets[(size_t) v] = synthPresetParams (v % 5, (v / 5) % 12);
        voices[(size_t) v].sampleRate = (float) sampleRate;
        seed -= 0x61C88647u;
        voices[(size_t) v].start (presets[(size_t) v], 1.0f, 0.0f, seed);
    }

    std::vector<float> left (blockSize), right (blockSize);
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state)
    {
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        for (int v = 0; v < numVoices; ++v)
        {
            auto& voice = voices[(size_t) v];
            if (inBlocks)
            {
                // As the engine calls it: one control-rate chunk of at most 32 samples at a time.
                float l[32], r[32];
                for (int i = 0; i < blockSize;)
                {
                    if (! voice.active)
                    {
                        seed -= 0x61C88647u;
                        voice.start (presets[(size_t) v], 1.0f, 0.0f, seed);
                    }
                    const int written = voice.renderBlock (l, r, nullptr, std::min (32, blockSize - i));
                    for (int j = 0; j < written; ++j)
                    {
                        left[(size_t) (i + j)] += l[j];
                        right[(size_t) (i + j)] += r[j];
                    }
                    i += written;
                }
                continue;
            }
            for (int i = 0; i < blockSize; ++i)
            {
                if (! voice.active)
                {
                    seed -= 0x61C88647u;
                    voice.start (presets[(size_t) v], 1.0f, 0.0f, seed);
                }
                float l, r, room;
                voice.renderSample (l, r, room);
                left[(size_t) i] += l;
                right[(size_t) i] += r;
            }
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }

    // CPU seconds of this thread per second of audio, and per voice-sample in ns.
    const double cpuSeconds = threadCpuSeconds() - cpuStart;
    const double audioSeconds = (double) state.iterations() * blockSize / sampleRate;
    state.counters["realtime_fraction"] = cpuSeconds / audioSeconds;
    state.counters["ns_per_voice_sample"] = cpuSeconds * 1e9 / ((double) state.iterations() * blockSize * numVoices);
}

static void SynthVoices64At48k (benchmark::State& state) { runSynthVoices (state, false); }
BENCHMARK (SynthVoices64At48k)->Unit (benchmark::kMicrosecond)->MinTime (0.5)->Repetitions (7)->ReportAggregatesOnly (true);

// The same voices rendered through renderBlock, in the engine's 32-sample chunks.
static void SynthVoices64At48kInBlocks (benchmark::State& state) { runSynthVoices (state, true); }
BENCHMARK (SynthVoices64At48kInBlocks)->Unit (benchmark::kMicrosecond)->MinTime (0.5)->Repetitions (7)->ReportAggregatesOnly (true);
