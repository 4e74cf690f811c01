/*
 * Measures what 64 cell strips cost per 512-sample block when run through processCellStripPair,
 * beside a floor that only refills the buses and mixes them with plain multiply-adds. StripScene
 * owns every buffer the strips touch: the parameters, the states, two bus channels per cell, 16
 * stereo output pairs and 8 send channels. Each iteration refills the cell buses from one fixed
 * waveform, runs the strips two at a time, and then marks the outputs as used so the optimiser
 * cannot drop the work. The realtime counter reports CPU time per second of audio.
 */
#include "engine/CellChannel.h"
#include "processor/model/CellParams.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
using namespace quib;

// Bit flags for the sections; allSections = 7 is all three ORed together.
enum SectionBits { eqBit = 1, satBit = 2, compBit = 4, allSections = 7 };

// 64 sounding cells at 48 kHz in 512-sample blocks, the sections of `sections` on and set to work.
// Runs with flush-to-zero on, as processBlock does.
struct StripScene
{
    static constexpr int numCells = 64, blockSize = 512;
    static constexpr double sampleRate = 48000.0;

    StripScene (int sections, int satMode)
    {
        for (int c = 0; c < numCells; ++c)
        {
            auto* p = params[c];
            defaultCellParams (params[c]);
            p[P::eqOn] = (sections & eqBit) != 0 ? 1.0f : 0.0f;
            p[P::satOn] = (sections & satBit) != 0 ? 1.0f : 0.0f;
            p[P::compOn] = (sections & compBit) != 0 ? 1.0f : 0.0f;
            p[P::eqLow] = 4.0f;
            p[P::eqMid] = -3.0f;
            // Spreads the mid-band frequency over the cells, from 800 Hz at cell 0 to 800 + 40 *
            // 63 = 3320 Hz at cell 63, so no two cells share one filter setting.
            p[P::eqMidFreq] = 800.0f + 40.0f * (float) c;
            p[P::eqHigh] = 2.0f;
            p[P::eqLevel] = -1.0f;
            p[P::satMode] = (float) satMode;
            p[P::satDrive] = 12.0f;
            p[P::satTone] = 8000.0f;
            p[P::satMix] = 0.8f;
            p[P::satLevel] = -2.0f;
            p[P::compThreshold] = -18.0f;
            p[P::compRatio] = 4.0f;
            p[P::compGain] = 3.0f;
            p[P::compMix] = 0.9f;
            // Pan runs from -0.5 at cell 0 up to -0.5 + 63/64 ≈ 0.48 at cell 63.
            p[P::pan] = -0.5f + (float) c / numCells;
            // Spreads the cells over output buses 0 to 3.
            p[P::output] = (float) (c % 4);
            p[P::sendA] = p[P::sendB] = p[P::sendC] = p[P::sendD] = 0.3f;
        }

        resetCellStates (states);
        for (int i = 0; i < blockSize; ++i)
            source[(size_t) i] = 0.6f * (float) std::sin (0.05 * i) + 0.1f * (float) std::sin (0.71 * i);
        for (int b = 0; b < 16; ++b)
            outputs[(size_t) b] = { outputData.data() + 2 * b * blockSize, outputData.data() + (2 * b + 1) * blockSize };
        for (int s = 0; s < 8; ++s)
            sends[s] = sendData.data() + s * blockSize;
    }

    // Voices would have written the cell buses; refill them so every block does the same work.
    void refill()
    {
        // Copies into 2 * 64 = 128 channel slices, laid out left then right for each cell, to
        // match cellLeft and cellRight.
        for (int c = 0; c < 2 * numCells; ++c)
            std::copy (source.begin(), source.end(), cellBuses.begin() + c * blockSize);
    }

    float* cellLeft (int c)  { return cellBuses.data() + 2 * c * blockSize; }
    float* cellRight (int c) { return cellBuses.data() + (2 * c + 1) * blockSize; }

    // Built again on each call from the cell's own parameters, state, buses and gain-reduction
    // slot.
    CellStrip strip (int c) { return { params[c], states[(size_t) c], cellLeft (c), cellRight (c), grDb[(size_t) c] }; }

    // In pairs, as the engine runs consecutive sounding cells.
    void runStrips()
    {
        // Denormals are flushed only while this scope lasts, which covers the strip loop.
        const juce::ScopedNoDenormals noDenormals;
        // numCells is even, so c + 1 is always a valid cell.
        for (int c = 0; c < numCells; c += 2)
            processCellStripPair (strip (c), strip (c + 1), outputs, sends, blockSize, sampleRate);
    }

    void keep()
    {
        // DoNotOptimize together with ClobberMemory makes the writes to the outputs and sends
        // count as observed, so they are kept.
        benchmark::DoNotOptimize (outputData.data());
        benchmark::DoNotOptimize (sendData.data());
        benchmark::ClobberMemory();
    }

    float params[numCells][numCellParams];
    CellChannelStates states;
    std::vector<std::atomic<float>> grDb = std::vector<std::atomic<float>> (numCells);
    std::vector<float> source = std::vector<float> ((size_t) blockSize);
    std::vector<float> cellBuses = std::vector<float> ((size_t) (2 * numCells * blockSize));
    std::vector<float> outputData = std::vector<float> ((size_t) (32 * blockSize));
    std::vector<float> sendData = std::vector<float> ((size_t) (8 * blockSize));
    SoundEngine::OutputBuses outputs;
    float* sends[8];
};

// Seconds of CPU per second of audio on one core.
void reportRealtime (benchmark::State& state)
{
    // Each iteration is worth 512 / 48000 ≈ 10.67 ms of audio. The rate flag divides that by the
    // elapsed time, and kInvert turns it into time per audio time, so 1 ms per block reads about
    // 0.094.
    state.counters["realtime"] = benchmark::Counter ((double) StripScene::blockSize / StripScene::sampleRate,
                                                     benchmark::Counter::kIsIterationInvariantRate
                                                         | benchmark::Counter::kInvert);
}

// Every section on; argument = saturation mode.
void cellStrips64 (benchmark::State& state)
{
    // range(0) is the saturation mode, 0 to 4 as registered below.
    StripScene scene (allSections, (int) state.range (0));
    for (auto _ : state)
    {
        scene.refill();
        scene.runStrips();
        scene.keep();
    }
    reportRealtime (state);
}

// Argument = the sections on (1 EQ, 2 saturation, 4 compressor); 0 leaves only fader, pan
// and sends, which should cost what cellMixOnly64 costs.
void cellStripSections64 (benchmark::State& state)
{
    StripScene scene ((int) state.range (0), 0);
    for (auto _ : state)
    {
        scene.refill();
        scene.runStrips();
        scene.keep();
    }
    reportRealtime (state);
}

// The floor: the refill and the ten mixing passes a strip with nothing on must do.
void cellMixOnly64 (benchmark::State& state)
{
    StripScene scene (0, 0);
    for (auto _ : state)
    {
        scene.refill();
        // Does by hand the ten passes a strip with nothing on makes: two output adds at gain 0.7
        // and eight send adds at gain 0.2, on the same bus each cell would use.
        for (int c = 0; c < StripScene::numCells; ++c)
        {
            const auto& out = scene.outputs[(size_t) (c % 4)];
            juce::FloatVectorOperations::addWithMultiply (out.left, scene.cellLeft (c), 0.7f, StripScene::blockSize);
            juce::FloatVectorOperations::addWithMultiply (out.right, scene.cellRight (c), 0.7f, StripScene::blockSize);
            for (int s = 0; s < 4; ++s)
            {
                juce::FloatVectorOperations::addWithMultiply (scene.sends[2 * s], scene.cellLeft (c), 0.2f, StripScene::blockSize);
                juce::FloatVectorOperations::addWithMultiply (scene.sends[2 * s + 1], scene.cellRight (c), 0.2f, StripScene::blockSize);
            }
        }
        scene.keep();
    }
    reportRealtime (state);
}
}

// DenseRange runs all five saturation modes; with seven repetitions, only the aggregates are
// printed.
BENCHMARK (cellStrips64)->DenseRange (0, 4)->ArgName ("satMode")->Unit (benchmark::kMicrosecond)
    ->MinTime (0.5)->Repetitions (7)->ReportAggregatesOnly (true);
BENCHMARK (cellStripSections64)->Arg (0)->Arg (eqBit)->Arg (satBit)->Arg (compBit)->ArgName ("sections")
    ->Unit (benchmark::kMicrosecond)->MinTime (0.5)->Repetitions (7)->ReportAggregatesOnly (true);
BENCHMARK (cellMixOnly64)->Unit (benchmark::kMicrosecond)->MinTime (0.5)->Repetitions (7)->ReportAggregatesOnly (true);
