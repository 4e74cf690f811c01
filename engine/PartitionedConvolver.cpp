#include "engine/PartitionedConvolver.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <stdexcept>

#if MORV_HAVE_FFTW
 #include <fftw3.h>
 #include <map>
 #include <mutex>
#endif

namespace
{
struct TierRow
{
    int partitionSize;
    int start;
    int end;
    bool spread;
};

// Each start equals the latency of its tier (P unspread, 2P spread), so head and tiers add
// up to the exact convolution.
constexpr TierRow tierTable[] = {
    { 64,   64,   1024,    false },
    { 512,  1024, 8192,    true  },
    { 4096, 8192, INT_MAX, true  },
};

// Float storage on 64-byte boundaries: every FFT buffer then has the same alignment as the
// ones the shared FFTW plans were made with, and the vector loops get aligned data.
class AlignedFloats
{
public:
    AlignedFloats() = default;

    explicit AlignedFloats (size_t count)
    {
        const auto bytes = std::max<size_t> (64, (count * sizeof (float) + 63) / 64 * 64);
        data.reset (static_cast<float*> (std::aligned_alloc (64, bytes)));

        if (data == nullptr)
            throw std::bad_alloc();

        std::fill (data.get(), data.get() + count, 0.0f);
    }

    float* get() noexcept             { return data.get(); }
    const float* get() const noexcept { return data.get(); }

private:
    struct Free { void operator() (float* p) const noexcept { std::free (p); } };
    std::unique_ptr<float, Free> data;
};

// Real transform of 2P points in place: forward turns 2P samples into bins 0..P interleaved
// (re, im); inverse does the reverse. The buffer holds 4P floats. The round-trip gain is
// whatever the engine gives; the segment calibrates it away.
class RealFft
{
public:
    explicit RealFft (int order)
       #if ! MORV_HAVE_FFTW
        : fft (order)
       #endif
    {
       #if MORV_HAVE_FFTW
        plans = getPlans (1 << order);
       #endif
    }

    void forward (float* data) const noexcept
    {
       #if MORV_HAVE_FFTW
        fftwf_execute_dft_r2c (plans.forward, data, reinterpret_cast<fftwf_complex*> (data));
       #else
        fft.performRealOnlyForwardTransform (data, true);
       #endif
    }

    void inverse (float* data) const noexcept
    {
       #if MORV_HAVE_FFTW
        fftwf_execute_dft_c2r (plans.inverse, reinterpret_cast<fftwf_complex*> (data), data);
       #else
        fft.performRealOnlyInverseTransform (data);
       #endif
    }

private:
   #if MORV_HAVE_FFTW
    struct Plans
    {
        fftwf_plan forward = nullptr;
        fftwf_plan inverse = nullptr;
    };

    // One pair of plans per size for the whole process; executing a plan is thread-safe,
    // making one is not. Buffered algorithms are ruled out because they allocate their buffers
    // on every execution. Estimated plans are as fast here as measured ones, take no time to
    // make and come out the same in every run. The plans are destroyed when the process ends,
    // so leak checks need no rule for FFTW and still report a plan that anything else leaks.
    struct PlanCache
    {
        std::mutex lock;
        std::map<int, Plans> plans;   // guarded by lock

        ~PlanCache()
        {
            for (auto& entry : plans)
                destroy (entry.second);
        }

        static void destroy (Plans& p)
        {
            if (p.forward != nullptr)
                fftwf_destroy_plan (p.forward);
            if (p.inverse != nullptr)
                fftwf_destroy_plan (p.inverse);
            p = {};
        }
    };

    static Plans getPlans (int size)
    {
        static PlanCache cache;

        const std::lock_guard<std::mutex> lock (cache.lock);
        auto& entry = cache.plans[size];

        if (entry.forward == nullptr)
        {
            AlignedFloats scratch ((size_t) size * 2);
            auto* real = scratch.get();
            auto* complex = reinterpret_cast<fftwf_complex*> (real);
            const auto flags = FFTW_ESTIMATE | FFTW_NO_BUFFERING;
            entry.forward = fftwf_plan_dft_r2c_1d (size, real, complex, flags);
            entry.inverse = fftwf_plan_dft_c2r_1d (size, complex, real, flags);

            if (entry.forward == nullptr || entry.inverse == nullptr)
            {
                PlanCache::destroy (entry);   // so a later attempt starts again
                throw std::runtime_error ("FFTW plan creation failed");
            }
        }

        return entry;
    }

    Plans plans;
   #else
    juce::dsp::FFT fft;
   #endif
};

// Sanitizer runtimes are not ready when ifunc resolvers run at load time.
#if defined (__GNUC__) && defined (__x86_64__) && defined (__linux__) \
    && ! defined (__SANITIZE_THREAD__) && ! defined (__SANITIZE_ADDRESS__)
 #define MORV_MAC_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define MORV_MAC_CLONES
#endif

int ceilLog2 (int value)
{
    int order = 0;

    while ((1 << order) < value)
        ++order;

    return order;
}
} // namespace

//==============================================================================
// One tier: uniformly partitioned overlap-save convolution with partitions of P samples. Its
// output for a period is read one period later (two when the work is spread over the period),
// which is why each tier starts at that many taps.
class ConvolverSegment
{
public:
    ConvolverSegment (const juce::AudioBuffer<float>& response, int partitionSizeIn,
                      int start, int end, bool spreadIn)
        : partitionSize (partitionSizeIn),
          bins (partitionSizeIn + 1),
          partitions ((end - start + partitionSizeIn - 1) / partitionSizeIn),
          fft (ceilLog2 (2 * partitionSizeIn)),
          spread (spreadIn),
          totalSteps (partitions + 4)
    {
        const auto spectrumSize = (size_t) partitions * (size_t) bins;

        for (size_t c = 0; c < 2; ++c)
        {
            irRe[c] = AlignedFloats (spectrumSize);
            irIm[c] = AlignedFloats (spectrumSize);
            fdlRe[c] = AlignedFloats (spectrumSize);
            fdlIm[c] = AlignedFloats (spectrumSize);
            accRe[c] = AlignedFloats ((size_t) bins);
            accIm[c] = AlignedFloats ((size_t) bins);
            work[c] = AlignedFloats ((size_t) workSize());
            front[c] = AlignedFloats ((size_t) partitionSize);
            back[c] = AlignedFloats ((size_t) partitionSize);
        }

        // Calibrate away the engine's round-trip gain (1 for JUCE's, 2P for FFTW's).
        auto* probe = work[0].get();
        probe[1] = 1.0f;
        fft.forward (probe);
        fft.inverse (probe);
        const auto gain = probe[1];
        scale = std::abs (gain) > 1e-9f ? 1.0f / gain : 1.0f;

        for (size_t c = 0; c < 2; ++c)
        {
            const auto* taps = response.getReadPointer (std::min ((int) c, response.getNumChannels() - 1));

            for (int k = 0; k < partitions; ++k)
            {
                auto* buffer = work[c].get();
                std::fill (buffer, buffer + workSize(), 0.0f);
                const auto first = start + k * partitionSize;
                const auto count = std::min (partitionSize, end - first);
                std::copy (taps + first, taps + first + count, buffer);
                fft.forward (buffer);

                auto* re = irRe[c].get() + (size_t) k * (size_t) bins;
                auto* im = irIm[c].get() + (size_t) k * (size_t) bins;

                for (int l = 0; l < bins; ++l)
                {
                    re[l] = buffer[2 * l] * scale;
                    im[l] = buffer[2 * l + 1] * scale;
                }
            }
        }

        for (auto& w : work)
            std::fill (w.get(), w.get() + workSize(), 0.0f);
    }

    const float* frontBlock (size_t channel) const noexcept { return front[channel].get(); }
    int getPartitionSize() const noexcept                { return partitionSize; }

    // Called after every piece, with the count of samples processed so far and the input rings.
    void advance (int64_t processed, const std::array<std::vector<float>, 2>& history,
                  int historyWrite) noexcept
    {
        const auto d = (int) (processed % partitionSize);

        if (d == 0)
        {
            if (! spread)
            {
                gather (history, historyWrite);
                runStepsUntil (totalSteps);
                swap();
            }
            else
            {
                runStepsUntil (totalSteps);
                swap();
                gather (history, historyWrite);
            }
        }
        else if (spread)
        {
            runStepsUntil ((int) (((int64_t) totalSteps * d + partitionSize - 1) / partitionSize));
        }
    }

    // Drops the pending work and the output blocks and marks every delay-line slot stale,
    // which reads as silence until the slot is written again; clearing the delay line itself
    // would cost megabytes of stores in one audio block.
    void reset() noexcept
    {
        step = totalSteps;
        filled = 0;

        for (size_t c = 0; c < 2; ++c)
        {
            std::fill (front[c].get(), front[c].get() + partitionSize, 0.0f);
            std::fill (back[c].get(), back[c].get() + partitionSize, 0.0f);
        }
    }

private:
    int workSize() const noexcept { return 4 * partitionSize; }

    void gather (const std::array<std::vector<float>, 2>& history, int historyWrite) noexcept
    {
        const auto ringSize = (int) history[0].size();
        const auto span = 2 * partitionSize;
        const auto start = (historyWrite - span + ringSize) % ringSize;
        const auto firstPart = std::min (span, ringSize - start);

        for (size_t c = 0; c < 2; ++c)
        {
            const auto* ring = history[c].data();
            auto* buffer = work[c].get();
            std::copy (ring + start, ring + start + firstPart, buffer);
            std::copy (ring, ring + (span - firstPart), buffer + firstPart);
            std::fill (buffer + span, buffer + workSize(), 0.0f);
        }

        step = 0;
        fdlPos = (fdlPos + 1) % partitions;
        filled = std::min (filled + 1, partitions);
    }

    void runStepsUntil (int target) noexcept
    {
        while (step < target)
            runStep (step++);
    }

    void runStep (int s) noexcept
    {
        if (s < 2)
        {
            const auto c = (size_t) s;
            auto* buffer = work[c].get();
            fft.forward (buffer);

            auto* re = fdlRe[c].get() + (size_t) fdlPos * (size_t) bins;
            auto* im = fdlIm[c].get() + (size_t) fdlPos * (size_t) bins;

            for (int l = 0; l < bins; ++l)
            {
                re[l] = buffer[2 * l];
                im[l] = buffer[2 * l + 1];
            }

            std::fill (accRe[c].get(), accRe[c].get() + bins, 0.0f);
            std::fill (accIm[c].get(), accIm[c].get() + bins, 0.0f);
        }
        else if (s < partitions + 2)
        {
            const auto k = s - 2;

            if (k >= filled)   // written before the last reset: silence
                return;

            const auto slot = (fdlPos - k + partitions) % partitions;
            const auto irOffset = (size_t) k * (size_t) bins;
            const auto fdlOffset = (size_t) slot * (size_t) bins;

            for (size_t c = 0; c < 2; ++c)
                multiplyAccumulate (irRe[c].get() + irOffset, irIm[c].get() + irOffset,
                                    fdlRe[c].get() + fdlOffset, fdlIm[c].get() + fdlOffset,
                                    accRe[c].get(), accIm[c].get(), bins);
        }
        else
        {
            const auto c = (size_t) (s - partitions - 2);
            auto* buffer = work[c].get();
            const auto* re = accRe[c].get();
            const auto* im = accIm[c].get();

            for (int l = 0; l < bins; ++l)
            {
                buffer[2 * l] = re[l];
                buffer[2 * l + 1] = im[l];
            }

            std::fill (buffer + 2 * bins, buffer + workSize(), 0.0f);
            fft.inverse (buffer);
            std::copy (buffer + partitionSize, buffer + 2 * partitionSize, back[c].get());
        }
    }

    // Most of the convolver's time goes here; AVX2 makes it about a quarter faster where
    // the processor has it.
    MORV_MAC_CLONES
    static void multiplyAccumulate (const float* __restrict hRe, const float* __restrict hIm,
                                    const float* __restrict xRe, const float* __restrict xIm,
                                    float* __restrict aRe, float* __restrict aIm, int count) noexcept
    {
        for (int l = 0; l < count; ++l)
        {
            aRe[l] += hRe[l] * xRe[l] - hIm[l] * xIm[l];
            aIm[l] += hRe[l] * xIm[l] + hIm[l] * xRe[l];
        }
    }

    void swap() noexcept
    {
        for (size_t c = 0; c < 2; ++c)
            std::swap (front[c], back[c]);
    }

    int partitionSize;
    int bins;
    int partitions;
    RealFft fft;
    bool spread;
    float scale = 1.0f;
    std::array<AlignedFloats, 2> irRe, irIm;
    std::array<AlignedFloats, 2> fdlRe, fdlIm;
    std::array<AlignedFloats, 2> accRe, accIm;
    std::array<AlignedFloats, 2> work;
    std::array<AlignedFloats, 2> front, back;
    int fdlPos = 0;
    int filled = 0;   // delay-line slots written since construction or reset, up to partitions
    int totalSteps;
    int step = totalSteps;  // nothing pending until the first gather
};

//==============================================================================
PartitionedConvolver::PartitionedConvolver (const juce::AudioBuffer<float>& response)
    : length (response.getNumChannels() > 0 ? response.getNumSamples() : 0)
{
    for (size_t c = 0; c < 2; ++c)
    {
        history[c].assign ((size_t) historySize, 0.0f);
        head[c].assign ((size_t) headSize, 0.0f);

        if (length > 0)
        {
            const auto* taps = response.getReadPointer (std::min ((int) c, response.getNumChannels() - 1));
            std::copy (taps, taps + std::min (length, headSize), head[c].begin());
        }
    }

    window.assign ((size_t) (2 * headSize), 0.0f);

    for (const auto& row : tierTable)
        if (row.start < length)
            segments.push_back (std::make_unique<ConvolverSegment> (response, row.partitionSize, row.start,
                                                                    std::min (row.end, length), row.spread));
}

PartitionedConvolver::~PartitionedConvolver() = default;

void PartitionedConvolver::reset() noexcept
{
    for (auto& ring : history)
        std::fill (ring.begin(), ring.end(), 0.0f);

    for (auto& segment : segments)
        segment->reset();
}

void PartitionedConvolver::process (const float* inLeft, const float* inRight,
                                    float* outLeft, float* outRight, int numSamples) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        const auto n = std::min (headSize - (int) (processed % headSize), numSamples - done);
        const float* in[2] = { inLeft + done, inRight + done };
        float* out[2] = { outLeft + done, outRight + done };
        processPiece (in, out, n);
        done += n;
    }
}

void PartitionedConvolver::processPiece (const float* const* in, float* const* out, int n) noexcept
{
    const auto headTaps = std::min (length, headSize);

    for (size_t c = 0; c < 2; ++c)
    {
        auto* ring = history[c].data();
        const auto firstPart = std::min (n, historySize - historyWrite);
        std::copy (in[c], in[c] + firstPart, ring + historyWrite);
        std::copy (in[c] + firstPart, in[c] + n, ring);

        // x[t] of the piece sits at window[headSize + t]; window[headSize + t - j] is x[t - j].
        const auto start = (historyWrite - headSize + historySize) % historySize;
        const auto span = headSize + n;
        const auto beforeWrap = std::min (span, historySize - start);
        auto* x = window.data();
        std::copy (ring + start, ring + start + beforeWrap, x);
        std::copy (ring, ring + (span - beforeWrap), x + beforeWrap);

        const auto* taps = head[c].data();

        for (int j = 0; j < headTaps; ++j)
            if (taps[j] != 0.0f)
                juce::FloatVectorOperations::addWithMultiply (out[c], x + headSize - j, taps[j], n);

        for (auto& segment : segments)
            juce::FloatVectorOperations::add (out[c],
                                              segment->frontBlock (c) + processed % segment->getPartitionSize(),
                                              n);
    }

    processed += n;
    historyWrite = (historyWrite + n) % historySize;

    for (auto& segment : segments)
        segment->advance (processed, history, historyWrite);
}
