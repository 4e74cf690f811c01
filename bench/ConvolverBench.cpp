/*
 * Compares PartitionedConvolver with JUCE's convolution on one shared response at block sizes of
 * 512, 64 and 32, and also times the FFT round trips the convolver depends on: JUCE's always, and
 * FFTW's when MORV_HAVE_FFTW is set. Each block is timed by hand with a steady clock. That time
 * goes both to the library as the iteration time and to BlockLoad, which turns the times into load
 * counters. The input noise and the response are built once, as function-local statics, and shared
 * by every case.
 */
#include "engine/PartitionedConvolver.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <chrono>
#include <random>
#include <thread>

#if MORV_HAVE_FFTW
 #include <fftw3.h>
#endif

// A 6 s stereo response at 48 kHz, convolved block by block. Counters give the block time as
// a fraction of the block's real time: meanLoad (average), worstLoad (slowest block by the
// wall clock) and worstPhaseLoad. The convolver's work repeats every 4096 samples; for each
// block position in that cycle the fastest time seen is kept, and worstPhaseLoad is the
// slowest of these. It shows the dearest block the algorithm makes, without the preemptions
// and stolen time that the wall clock's worst block picks up on a shared machine.
namespace
{
constexpr double sampleRate = 48000.0;
// 288000 samples; the input is 131072 samples, about 2.7 s.
constexpr int responseLength = 6 * 48000;
constexpr int inputLength = 1 << 17;

// Uniform noise in [-1, 1], seeded so every run gets the same samples. It is shaped by exp(-i /
// decaySamples), or left flat when decaySamples is 0.
juce::AudioBuffer<float> makeNoise (int channels, int length, float decaySamples, unsigned seed)
{
    juce::AudioBuffer<float> buffer (channels, length);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, noise (random) * (decaySamples > 0.0f ? std::exp (-(float) i / decaySamples) : 1.0f));

    return buffer;
}

const juce::AudioBuffer<float>& benchResponse()
{
    // The decay constant is 48000 samples, so the response falls by a factor of e each second, to
    // about e^-6 at its end.
    static const auto response = makeNoise (2, responseLength, (float) responseLength / 6.0f, 1);
    return response;
}

const juce::AudioBuffer<float>& benchInput()
{
    static const auto input = makeNoise (2, inputLength, 0.0f, 2);
    return input;
}

class BlockLoad
{
public:
    static constexpr int cycle = 4096;

    // One slot per block position in the cycle: 4096 / 512 = 8 slots and 4096 / 32 = 128. max
    // keeps at least one slot for blocks over 4096, and 1e9 starts each slot above any real time.
    explicit BlockLoad (int blockSize)
        : blockSeconds (blockSize / sampleRate),
          fastestAtPhase ((size_t) std::max (1, cycle / blockSize), 1.0e9)
    {
    }

    template <typename Fn>
    void time (benchmark::State& state, Fn&& processBlock)
    {
        const auto start = std::chrono::steady_clock::now();
        processBlock();
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        // Only the processBlock call is reported, as UseManualTime expects, so clearing the buffer
        // and moving the read position are not counted.
        state.SetIterationTime (seconds);
        total += seconds;
        worst = std::max (worst, seconds);
        // blocks modulo the slot count gives the block's position in the cycle; the count starts
        // at 0 from construction.
        auto& fastest = fastestAtPhase[(size_t) (blocks % (long) fastestAtPhase.size())];
        fastest = std::min (fastest, seconds);
        ++blocks;
    }

    void report (benchmark::State& state) const
    {
        // Reports nothing until every slot has at least one time, since otherwise max_element
        // would pick a 1e9 placeholder.
        if (blocks < (long) fastestAtPhase.size())
            return;

        state.counters["meanLoad"] = total / (double) blocks / blockSeconds;
        state.counters["worstLoad"] = worst / blockSeconds;
        state.counters["worstPhaseLoad"] = *std::max_element (fastestAtPhase.begin(), fastestAtPhase.end()) / blockSeconds;
    }

private:
    double blockSeconds;
    std::vector<double> fastestAtPhase;
    double total = 0.0, worst = 0.0;
    long blocks = 0;
};

void BM_PartitionedConvolver (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    PartitionedConvolver convolver (benchResponse());
    const auto& input = benchInput();
    juce::AudioBuffer<float> output (2, blockSize);
    BlockLoad load (blockSize);
    int pos = 0;

    for (auto _ : state)
    {
        output.clear();
        load.time (state, [&]
        {
            convolver.process (input.getReadPointer (0, pos), input.getReadPointer (1, pos),
                               output.getWritePointer (0), output.getWritePointer (1), blockSize);
        });
        benchmark::DoNotOptimize (output.getReadPointer (0));
        // Moves on while one more full block still fits, else wraps to 0. At 512, pos reaches
        // 130560, whose block ends exactly at 131072; the next check, 130560 + 1024 > 131072,
        // sends it back to 0.
        pos = pos + 2 * blockSize <= inputLength ? pos + blockSize : 0;
    }

    load.report (state);
}

void BM_JuceConvolution (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const auto& input = benchInput();
    juce::AudioBuffer<float> output (2, blockSize);

    juce::dsp::Convolution convolution;  // zero latency, uniformly partitioned
    convolution.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    // A copy, because it is moved into the convolution and the shared static must stay whole.
    juce::AudioBuffer<float> response (benchResponse());
    convolution.loadImpulseResponse (std::move (response), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);

    int pos = 0;
    auto processBlock = [&]
    {
        juce::dsp::AudioBlock<const float> in (input.getArrayOfReadPointers(), 2, (size_t) pos, (size_t) blockSize);
        juce::dsp::AudioBlock<float> out (output);
        convolution.process (juce::dsp::ProcessContextNonReplacing<float> (in, out));
        pos = pos + 2 * blockSize <= inputLength ? pos + blockSize : 0;
    };

    // The response is built on a background thread and then cross-faded in.
    while (convolution.getCurrentIRSize() != responseLength)
    {
        processBlock();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    // About one more second of audio (48000 / 512 = 93 blocks at 512) so that timing starts after
    // the cross-fade.
    for (int i = 0; i < (int) sampleRate / blockSize; ++i)
        processBlock();

    // Built only now, so the warm-up blocks leave no mark on the counters.
    BlockLoad load (blockSize);

    for (auto _ : state)
    {
        load.time (state, processBlock);
        benchmark::DoNotOptimize (output.getReadPointer (0));
    }

    load.report (state);
}

// One forward and one inverse real transform of the sizes the convolver uses.
void BM_JuceFftRoundTrip (benchmark::State& state)
{
    const auto size = (int) state.range (0);
    // The order is log2 of the size, for example 10 for 1024.
    juce::dsp::FFT fft (juce::roundToInt (std::log2 (size)));
    // The real-only transform works in place over 2 * size floats.
    std::vector<float> data ((size_t) size * 2, 0.0f);
    // A unit impulse at index 1, so the data is not all zero.
    data[1] = 1.0f;

    for (auto _ : state)
    {
        fft.performRealOnlyForwardTransform (data.data(), true);
        fft.performRealOnlyInverseTransform (data.data());
        benchmark::DoNotOptimize (data.data());
    }
}

#if MORV_HAVE_FFTW
void BM_FftwRoundTrip (benchmark::State& state)
{
    const auto size = (int) state.range (0);
    // 2 * size floats also hold the in-place r2c output of size / 2 + 1 complex values.
    auto* data = static_cast<float*> (fftwf_malloc (sizeof (float) * (size_t) size * 2));
    std::fill (data, data + size * 2, 0.0f);
    auto* complex = reinterpret_cast<fftwf_complex*> (data);
    // ESTIMATE plans without trial runs, so building the plan stays quick.
    const auto flags = FFTW_ESTIMATE | FFTW_NO_BUFFERING;
    auto forward = fftwf_plan_dft_r2c_1d (size, data, complex, flags);
    auto inverse = fftwf_plan_dft_c2r_1d (size, complex, data, flags);
    // FFTW's inverse leaves every value multiplied by size, so this scale stops the data from
    // growing on each round.
    const auto scale = 1.0f / (float) size;
    data[1] = 1.0f;

    for (auto _ : state)
    {
        fftwf_execute (forward);
        fftwf_execute (inverse);
        juce::FloatVectorOperations::multiply (data, scale, size);
        benchmark::DoNotOptimize (data);
    }

    fftwf_destroy_plan (forward);
    fftwf_destroy_plan (inverse);
    fftwf_free (data);
}
BENCHMARK (BM_FftwRoundTrip)->Arg (128)->Arg (1024)->Arg (8192);
#endif
} // namespace

// Manual time makes each iteration's time the value BlockLoad sets, rather than the whole loop
// body.
BENCHMARK (BM_PartitionedConvolver)->Arg (512)->Arg (64)->Arg (32)->UseManualTime()->MinTime (2.0)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_JuceConvolution)->Arg (512)->Arg (64)->Arg (32)->UseManualTime()->MinTime (2.0)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_JuceFftRoundTrip)->Arg (128)->Arg (1024)->Arg (8192);
