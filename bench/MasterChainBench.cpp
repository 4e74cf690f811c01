#include "engine/MasterChain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace
{
// The master chain with both delays (modulated, filtered, driven, one sending to the hall),
// the reverb, the EQ and the limiter on, at 48 kHz. range(0) is the block size.
// "realtime" is processing time over audio time: 0.01 means 1% of one core.
void masterChainFullyOn (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    const int block = (int) state.range (0);

    MasterChain chain;
    chain.prepare (rate, block);

    std::array<float, MasterParam::count> v {
        375, 0, 0, 0.35f, 80, 9000, 3, 0.6f, 0.3f, 1, 0.2f, 0, 0.12f, 1,     // delay 1
        250, 9, 1, 0.5f, 20, 6000, 0, 0.6f, 0, 0.8f, 0, -3, 0.12f, 1,        // delay 2, synced
        1, 0.55f, 2, 10, 0, 0.45f, 60, 12000, 1, 0, 0, 1,                     // reverb
        2, 100, -3, 1000, 0.8f, 1.5f, 8000, 1,                                // master EQ
        1, -0.3f, 100, 6,                                                     // limiter
        0,                                                                    // volume
        0.25f, 0, 0, 2, 0, 0,
        0, 0, 1, 1, 0, 20, 20000, 1, 0 };

    std::mt19937 gen (1);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> input ((size_t) block), left ((size_t) block), right ((size_t) block);
    for (auto& x : input)
        x = dist (gen);
    std::vector<std::vector<float>> sends (8, std::vector<float> ((size_t) block));
    for (auto& channel : sends)
        for (auto& x : channel)
            x = dist (gen);
    const float* sendPtrs[8];
    for (size_t k = 0; k < 8; ++k)
        sendPtrs[k] = sends[k].data();

    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), left.begin());
        std::copy (input.begin(), input.end(), right.begin());
        chain.process (left.data(), right.data(), sendPtrs, v.data(), 120.0, block);
        benchmark::DoNotOptimize (left.data());
    }

    state.counters["realtime"] = benchmark::Counter (block / rate,
                                                     benchmark::Counter::kIsIterationInvariantRate
                                                         | benchmark::Counter::kInvert);
}
}

BENCHMARK (masterChainFullyOn)->Arg (512)->Arg (32);

namespace
{
// The master chain at its defaults (both delays and the reverb on) fed silence, after a burst
// has died away: what an idle instrument pays per block. range(0) is the block size.
void masterChainDefaultsOnSilence (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    const int block = (int) state.range (0);

    MasterChain chain;
    chain.prepare (rate, block);
    const std::array<float, MasterParam::count> v {
        375, 0, 0, 0.35f, 20, 9000, 0, 0.6f, 0, 1, 0, 0, 0.12f, 1,
        250, 0, 1, 0.35f, 20, 9000, 0, 0.6f, 0, 1, 0, 0, 0.12f, 1,
        1, 0.55f, 2, 10, 0, 0.45f, 60, 12000, 1, 0, 0, 1,
        0, 100, 0, 1000, 0.8f, 0, 8000, 1,
        0, -0.3f, 100, 0,
        0,
        0.25f, 0, 0, 2, 0, 0,
        1, 0, 1, 1, 0, 20, 20000, 1, 0 };

    std::mt19937 gen (1);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> burst ((size_t) block), silence ((size_t) block, 0.0f), left ((size_t) block),
        right ((size_t) block);
    for (auto& x : burst)
        x = dist (gen);

    auto run = [&] (const std::vector<float>& send)
    {
        const float* sendPtrs[8] = { send.data(), send.data(), send.data(), send.data(),
                                     send.data(), send.data(), silence.data(), silence.data() };
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        chain.process (left.data(), right.data(), sendPtrs, v.data(), 120.0, block);
    };

    run (burst);
    for (int i = 0; i < (int) (20.0 * rate / block); ++i)   // the tails die away
        run (silence);

    for (auto _ : state)
    {
        run (silence);
        benchmark::DoNotOptimize (left.data());
    }

    state.counters["realtime"] = benchmark::Counter (block / rate,
                                                     benchmark::Counter::kIsIterationInvariantRate
                                                         | benchmark::Counter::kInvert);
}
}

BENCHMARK (masterChainDefaultsOnSilence)->Arg (512)->Arg (32)->Repetitions (5)->ReportAggregatesOnly (true);
