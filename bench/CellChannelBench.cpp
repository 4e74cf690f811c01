#include "engine/CellChannel.h"
#include "processor/model/CellParams.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
using namespace quib;

// 64 sounding cells, every strip section on, 48 kHz, 512-sample blocks; argument = saturation mode.
void cellStrips64 (benchmark::State& state)
{
    constexpr int numCells = 64, blockSize = 512;
    constexpr double sampleRate = 48000.0;

    float params[numCells][numCellParams];
    for (int c = 0; c < numCells; ++c)
    {
        auto* p = params[c];
        defaultCellParams (params[c]);
        p[P::eqLow] = 4.0f;
        p[P::eqMid] = -3.0f;
        p[P::eqMidFreq] = 800.0f + 40.0f * (float) c;
        p[P::eqHigh] = 2.0f;
        p[P::eqLevel] = -1.0f;
        p[P::satMode] = (float) state.range (0);
        p[P::satDrive] = 12.0f;
        p[P::satTone] = 8000.0f;
        p[P::satMix] = 0.8f;
        p[P::satLevel] = -2.0f;
        p[P::compThreshold] = -18.0f;
        p[P::compRatio] = 4.0f;
        p[P::compGain] = 3.0f;
        p[P::compMix] = 0.9f;
        p[P::pan] = -0.5f + (float) c / numCells;
        p[P::output] = (float) (c % 4);
        p[P::sendA] = p[P::sendB] = p[P::sendC] = p[P::sendD] = 0.3f;
    }

    CellChannelStates states;
    resetCellStates (states);
    std::vector<std::atomic<float>> grDb (numCells);

    std::vector<float> source ((size_t) blockSize), cellBuses ((size_t) (2 * numCells * blockSize));
    for (int i = 0; i < blockSize; ++i)
        source[(size_t) i] = 0.6f * (float) std::sin (0.05 * i) + 0.1f * (float) std::sin (0.71 * i);

    std::vector<float> outputData ((size_t) (32 * blockSize)), sendData ((size_t) (8 * blockSize));
    SoundEngine::OutputBuses outputs;
    for (int b = 0; b < 16; ++b)
        outputs[(size_t) b] = { outputData.data() + 2 * b * blockSize, outputData.data() + (2 * b + 1) * blockSize };
    float* sends[8];
    for (int s = 0; s < 8; ++s)
        sends[s] = sendData.data() + s * blockSize;

    for (auto _ : state)
    {
        // Voices would have written the cell buses; refill them so every block does the same work.
        for (int c = 0; c < 2 * numCells; ++c)
            std::copy (source.begin(), source.end(), cellBuses.begin() + c * blockSize);

        for (int c = 0; c < numCells; ++c)
            processCellStrip (params[c], states[(size_t) c],
                              cellBuses.data() + 2 * c * blockSize, cellBuses.data() + (2 * c + 1) * blockSize,
                              outputs, sends, blockSize, sampleRate, grDb[(size_t) c]);

        benchmark::DoNotOptimize (outputData.data());
        benchmark::DoNotOptimize (sendData.data());
    }

    // Seconds of CPU per second of audio on one core.
    state.counters["realtime"] = benchmark::Counter ((double) blockSize / sampleRate,
                                                     benchmark::Counter::kIsIterationInvariantRate
                                                         | benchmark::Counter::kInvert);
}
}

BENCHMARK (cellStrips64)->DenseRange (0, 4)->ArgName ("satMode")->Unit (benchmark::kMicrosecond);
