/*
 * Makes impulse responses ready for convolution and plays them as a send reverb.
 * prepareImpulseResponse normalises a source, stretches it, shortens it with a fade and can
 * reverse it; resampleImpulseResponse brings it to the engine rate. IrReverb::setImpulse builds a
 * convolver under the lock and posts it through the atomic incoming pointer. process adopts it on
 * the audio thread, crossfading from the old one while its tail still sounds. The audio thread
 * never deletes: replaced convolvers go into the retired slots, and prepare and setImpulse free
 * them later. prepare must run before process, since it sizes the block buffers that process
 * checks numSamples against.
 */
#include "engine/IrReverb.h"

#include "engine/MasterDsp.h"
#include "engine/MasterParams.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
// Upper bound on a response's length, counted in samples at the source rate.
constexpr double maxResponseSeconds = 6.0;
// A block whose send peak is at or below this counts as silent input.
constexpr float silenceThreshold = 0.000001f;
// Output samples resampled between two checks of the stop request.
constexpr int resamplePieceSamples = 1 << 15;

// Stops at the first NaN or infinity in any channel. A buffer with no samples passes.
bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto* x = buffer.getReadPointer (c);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (x[i]))
                return false;
    }

    return true;
}

// A parameter that is not a number counts as its neutral value rather than poisoning the length.
double finiteOr (double value, double fallback)
{
    return std::isfinite (value) ? value : fallback;
}

// Value of a channel at a fractional position, linear between neighbours, the last sample held.
float interpolateAt (const float* x, int n, double position)
{
    // Callers pass positions of 0 or more, so this truncation is the floor. With n = 4, position
    // 2.25 gives x[2] + 0.25 × (x[3] − x[2]), and position 3.5 gives x[3].
    const auto i0 = (int) position;

    if (i0 >= n - 1)
        return x[n - 1];

    const auto frac = (float) (position - i0);
    return x[i0] + (x[i0 + 1] - x[i0]) * frac;
}

// RBJ high- or low-pass with Q = 0.7071, the corner kept to 10 Hz .. 0.45 x rate.
BiquadCoefficients makePassFilter (bool highPass, double frequency, double sampleRate)
{
    // At 48 kHz the highest corner is 21600 Hz.
    const auto f = std::clamp (frequency, 10.0, 0.45 * sampleRate);
    const auto w0 = 2.0 * juce::MathConstants<double>::pi * f / sampleRate;
    const auto cosW = std::cos (w0);
    // alpha is sin(w0) / (2Q) for Q = 0.7071. Every coefficient below is divided by a0, so a0
    // becomes 1.
    const auto alpha = std::sin (w0) / (2.0 * 0.7071);
    const auto a0 = 1.0 + alpha;
    // The b0 and b2 numerator is (1 ± cos w0) / 2. b1 is −2 × edge for the high-pass and +2 × edge
    // for the low-pass.
    const auto edge = highPass ? (1.0 + cosW) / 2.0 : (1.0 - cosW) / 2.0;

    BiquadCoefficients c;
    c.b0 = (float) (edge / a0);
    c.b1 = (float) ((highPass ? -2.0 * edge : 2.0 * edge) / a0);
    c.b2 = (float) (edge / a0);
    c.a1 = (float) (-2.0 * cosW / a0);
    c.a2 = (float) ((1.0 - alpha) / a0);
    c.active = true;
    return c;
}
} // namespace

//==============================================================================
juce::AudioBuffer<float> prepareImpulseResponse (const juce::AudioBuffer<float>& source, double sourceRate,
                                                 float irLen, float irSize, bool reverse)
{
    const auto n = source.getNumSamples();

    // A NaN rate fails the > 0 test, so it lands here too. Every rejection returns an empty
    // buffer.
    if (source.getNumChannels() < 1 || n < 1 || ! (sourceRate > 0.0) || ! std::isfinite (sourceRate)
        || ! allFinite (source))
        return {};

    // A mono source reads channel 0 for both taps. Channels beyond the second are ignored.
    const auto channels = std::min (2, source.getNumChannels());
    const float* taps[2] = { source.getReadPointer (0), source.getReadPointer (channels - 1) };

    // The louder channel's sum of squares sets the gain for both channels, so the balance between
    // them is kept.
    double energy = 0.0;

    for (int c = 0; c < channels; ++c)
    {
        double sum = 0.0;

        for (int i = 0; i < n; ++i)
            sum += (double) taps[c][i] * taps[c][i];

        energy = std::max (energy, sum);
    }

    // The gain scales that sum of squares to 0.125² = 1/64. A response at or below 1e-8 keeps gain
    // 1.
    auto gain = energy > 1e-8 ? 0.125 / std::sqrt (energy) : 1.0;

    // irSize is clamped to 0.5 .. 2, and NaN counts as 1.
    const auto stretch = std::clamp (finiteOr (irSize, 1.0), 0.5, 2.0);
    // For example, n = 1000 and stretch 1.5 give floor(999 × 1.5) + 1 = 1499 samples.
    const auto stretched = (int) std::floor ((n - 1) * stretch) + 1;
    // At a 48 kHz source the limit is at most 288000 samples.
    const auto limit = std::max (1, std::min ((int) (maxResponseSeconds * sourceRate), stretched));
    const auto fraction = std::clamp (finiteOr (irLen, 1.0), 0.01, 1.0);
    // irLen takes a fraction of the limit. Limit 1499 with irLen 0.5 gives ceil(749.5) = 750.
    const auto length = std::clamp ((int) std::ceil (limit * fraction), 1, limit);

    // Stretching changes the energy, so when stretch is not 1 the gain is measured again over the
    // whole stretched response, including the part that length drops.
    if (std::abs (stretch - 1.0) > 1e-6)
    {
        double stretchedEnergy = 0.0;

        for (int c = 0; c < channels; ++c)
        {
            double sum = 0.0;

            for (int j = 0; j < stretched; ++j)
            {
                const auto v = (double) interpolateAt (taps[c], n, j / stretch);
                sum += v * v;
            }

            stretchedEnergy = std::max (stretchedEnergy, sum);
        }

        if (stretchedEnergy > 1e-8 && energy > 1e-8)
            gain = 0.125 / std::sqrt (stretchedEnergy);
    }

    // The output is always stereo and is read at j / stretch from the source.
    juce::AudioBuffer<float> out (2, length);

    for (int c = 0; c < 2; ++c)
    {
        auto* y = out.getWritePointer (c);
        const auto* x = taps[std::min (c, channels - 1)];

        for (int j = 0; j < length; ++j)
            y[j] = (float) (gain * interpolateAt (x, n, j / stretch));
    }

    // The fade runs only when the response was cut short. It covers the larger of 10 ms and 40% of
    // the kept length. At 48 kHz with length 750, that is max(480, 300) = 480 samples. The last
    // sample gets a gain near 0, and the sample fade positions from the end gets a gain just under
    // 1.
    if (length < stretched)
    {
        const auto fade = std::clamp (std::max ((int) (0.01 * sourceRate), (int) (0.4 * length)), 1, length);

        for (int k = 1; k <= fade; ++k)
        {
            const auto g = (float) (0.5 - 0.5 * std::cos (0.999 * juce::MathConstants<double>::pi * k / fade));

            for (int c = 0; c < 2; ++c)
                out.getWritePointer (c)[length - k] *= g;
        }
    }

    if (! reverse)
        return out;

    // getMagnitude over both channels. Trailing samples at or below 1/10000 of that peak are
    // trimmed in both channels together, keeping at least one. Reversed, the response therefore
    // does not start with near-silence.
    const auto peak = out.getMagnitude (0, length);
    const auto floor = 0.0001f * peak;
    auto kept = length;

    while (kept > 1 && std::abs (out.getSample (0, kept - 1)) <= floor && std::abs (out.getSample (1, kept - 1)) <= floor)
        --kept;

    juce::AudioBuffer<float> reversed (2, kept);

    for (int c = 0; c < 2; ++c)
    {
        const auto* x = out.getReadPointer (c);
        std::reverse_copy (x, x + kept, reversed.getWritePointer (c));
    }

    return reversed;
}

// The same cap as prepareImpulseResponse, without irLen. For example, 4 s at size 2 gives min(8,
// 6) = 6 s.
double irMaxSeconds (double sourceSeconds, double irSize)
{
    return std::min (sourceSeconds * std::clamp (irSize, 0.5, 2.0), maxResponseSeconds);
}

juce::AudioBuffer<float> resampleImpulseResponse (const juce::AudioBuffer<float>& response,
                                                  double fromRate, double toRate,
                                                  const std::function<bool()>& shouldStop)
{
    // Rates within half a hertz count as equal, and the response is returned as is.
    if (std::abs (fromRate - toRate) < 0.5)
        return response;

    // ratio is source samples per output sample. Going from 96 kHz to 48 kHz gives 2, so count =
    // ceil(n / 2).
    const auto ratio = fromRate / toRate;
    const auto n = response.getNumSamples();
    // The cleared buffer has 512 zero samples past the response, so the interpolator reads zeros
    // past the end.
    const auto padded = n + 512;
    const auto count = std::max (1, (int) std::ceil (n / ratio));
    // The interpolator's latency in output samples. That many extra samples are produced, and the
    // copy at the end skips them.
    const auto delay = (int) std::lround (juce::WindowedSincInterpolator::getBaseLatency() / ratio);

    juce::AudioBuffer<float> in (1, padded);
    juce::AudioBuffer<float> produced (1, count + delay);
    juce::AudioBuffer<float> out (response.getNumChannels(), count);

    for (int c = 0; c < response.getNumChannels(); ++c)
    {
        in.clear();
        in.copyFrom (0, 0, response, c, 0, n);

        // In pieces, so that a stop request is seen within a few tens of milliseconds: six
        // seconds raised to 192 kHz take about a second. The interpolator keeps its state
        // between calls, so the pieces join seamlessly.
        juce::WindowedSincInterpolator interpolator;
        const auto* source = in.getReadPointer (0);
        auto* target = produced.getWritePointer (0);
        int used = 0;

        // A stop request returns an empty buffer. convolverFor treats that as no convolver.
        for (int done = 0; done < count + delay; done += resamplePieceSamples)
        {
            if (shouldStop != nullptr && shouldStop())
                return {};

            const auto piece = std::min (resamplePieceSamples, count + delay - done);
            // process returns the number of input samples it consumed, which moves the read
            // position for the next piece.
            used += interpolator.process (ratio, source + used, target + done, piece, padded - used, 0);
        }

        out.copyFrom (c, 0, produced, 0, delay, count);
        // The response was normalised to a fixed energy at its own rate, and resampled it has
        // 1 / ratio times as many taps of the same size: sqrt (ratio) gives the energy back,
        // so one room sounds as loud from a file at any rate. (Keeping the taps' sum, a gain
        // of ratio, would play a 96 kHz file 3 dB louder at 48 kHz.)
        out.applyGain (c, 0, count, (float) std::sqrt (ratio));
    }

    return out;
}

//==============================================================================
IrReverb::~IrReverb()
{
    // Frees the pending convolver and any retired ones; current and fading are unique_ptr members.
    delete incoming.exchange (nullptr);

    for (auto& slot : retired)
        delete slot.exchange (nullptr);
}

void IrReverb::prepare (double newSampleRate, int newBlockSize)
{
    // The same lock as setImpulse, so the stored response and incoming do not change while the
    // rate changes.
    const std::lock_guard<std::mutex> guard (lock);

    sampleRate = newSampleRate;
    blockSize = std::max (1, newBlockSize);

    // The ring holds one block plus 0.26 s plus one sample. At 48 kHz with 512-sample blocks that
    // is 512 + 12480 + 1 = 12993.
    const auto predelaySize = blockSize + (int) (0.26 * sampleRate) + 1;

    if (predelay.getNumChannels() != 2 || predelay.getNumSamples() != predelaySize)
        predelay.setSize (2, predelaySize);

    // setSize runs only when the shape differs.
    for (auto* buffer : { &input, &wet, &fadeOut })
        if (buffer->getNumChannels() != 2 || buffer->getNumSamples() != blockSize)
            buffer->setSize (2, blockSize);

    freeRetired();

    // At the same rate, the built convolvers still fit. A fading one is handed to a retire slot if
    // one is free; otherwise fading.reset deletes it here.
    if (std::abs (sampleRate - builtRate) < 0.5 && (current != nullptr || incoming.load() != nullptr))
    {
        if (fading != nullptr && retire (fading.get()))
            fading.release();

        fading.reset();
    }
    else
    {
        // The rate changed, or nothing has been built yet. The pending convolver is dropped and
        // one is built from the stored response at the new rate. With nothing stored, current
        // becomes null.
        delete incoming.exchange (nullptr);
        fading.reset();
        current = buildConvolver();
        builtRate = sampleRate;
    }

    if (current != nullptr)
        irLength = current->getLength();

    predelay.clear();
    predelayWrite = 0;
    reset();
}

bool IrReverb::setImpulse (const juce::AudioBuffer<float>& prepared, double sourceRate,
                           const std::function<bool()>& shouldStop)
{
    // An empty buffer or a non-positive rate (NaN included) asks for removal. Removal leaves the
    // convolvers in place; process outputs nothing while hasIr is false.
    const auto removes = prepared.getNumChannels() < 1 || prepared.getNumSamples() < 1 || ! (sourceRate > 0.0);

    // One NaN would keep the output NaN until another response came.
    if (! removes && (! std::isfinite (sourceRate) || ! allFinite (prepared)))
        return false;

    const std::lock_guard<std::mutex> guard (lock);
    freeRetired();

    if (removes)
    {
        hasIr = false;
        storedIr = {};   // setSize would allocate, and a refused one would leave it dangling
        storedRate = 0.0;
        return true;
    }

    // The copy and the convolver are made before anything is stored, so a build that is
    // stopped or runs out of memory (a long response at a high rate) leaves the slot as it was.
    juce::AudioBuffer<float> copy;
    std::unique_ptr<PartitionedConvolver> built;

    // A bad_alloc or a null build returns false and leaves the stored response and incoming
    // unchanged.
    try
    {
        copy.makeCopyOf (prepared);
        built = convolverFor (prepared, sourceRate, shouldStop);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    if (built == nullptr)
        return false;

    storedIr = std::move (copy);
    storedRate = sourceRate;

    // The silence test must wait for the longer of the playing and the waiting response.
    const auto length = built->getLength();
    // Raises irLength to at least the new length and never lowers it. process sets it to the
    // adopted convolver's own length once it takes over.
    auto known = irLength.load();

    while (known < length && ! irLength.compare_exchange_weak (known, length))
    {
    }

    // A convolver posted earlier and not yet adopted is deleted here. The audio thread takes
    // incoming with exchange, so each pointer has only one owner.
    delete incoming.exchange (built.release());
    hasIr = true;
    return true;
}

std::unique_ptr<PartitionedConvolver> IrReverb::buildConvolver() const
{
    return convolverFor (storedIr, storedRate, {});
}

std::unique_ptr<PartitionedConvolver> IrReverb::convolverFor (const juce::AudioBuffer<float>& response, double responseRate,
                                                              const std::function<bool()>& shouldStop) const
{
    // A stop request is checked before the work and again after resampling.
    const auto stopped = [&] { return shouldStop != nullptr && shouldStop(); };

    // Reads the member sampleRate, so callers hold the lock.
    if (response.getNumSamples() < 1 || response.getNumChannels() < 1 || ! (responseRate > 0.0) || stopped())
        return nullptr;

    if (std::abs (responseRate - sampleRate) < 0.5)
        return std::make_unique<PartitionedConvolver> (response);

    const auto resampled = resampleImpulseResponse (response, responseRate, sampleRate, shouldStop);

    if (resampled.getNumSamples() < 1 || stopped())
        return nullptr;

    return std::make_unique<PartitionedConvolver> (resampled);
}

void IrReverb::freeRetired()
{
    for (auto& slot : retired)
        delete slot.exchange (nullptr);
}

// Hands a convolver to the first empty slot with a compare-exchange, which needs no lock on the
// audio thread. Returns false when every slot is full. A null pointer counts as stored.
bool IrReverb::retire (PartitionedConvolver* convolver) noexcept
{
    if (convolver == nullptr)
        return true;

    for (auto& slot : retired)
    {
        PartitionedConvolver* expected = nullptr;

        if (slot.compare_exchange_strong (expected, convolver))
            return true;
    }

    return false;
}

bool IrReverb::hasFreeRetireSlot() const noexcept
{
    return std::any_of (retired.begin(), retired.end(), [] (const auto& slot) { return slot.load() == nullptr; });
}

int IrReverb::countRetired() const noexcept
{
    return (int) std::count_if (retired.begin(), retired.end(), [] (const auto& slot) { return slot.load() != nullptr; });
}

void IrReverb::reset() noexcept
{
    // Filter states, the silence count and tailSilent go back to their start, so the next
    // non-silent block begins from zero.
    std::fill (std::begin (highCutState), std::end (highCutState), 0.0f);
    std::fill (std::begin (lowCutState), std::end (lowCutState), 0.0f);
    silentSamples = 0;
    tailSilent = true;

    // Without this an old tail and old predelayed input would sound again at the next note.
    predelay.clear();
    predelayWrite = 0;

    if (current != nullptr)
        current->reset();

    // If no slot is free, the old convolver stays in fading with its state cleared. A fadePos at
    // the end gives it weight 0, and the end of process tries again to retire it each block.
    if (fading != nullptr)
    {
        if (retire (fading.get()))
        {
            fading.release();
        }
        else
        {
            fading->reset();
            fadePos = crossfadeSamples;   // weighted 0 until a retire slot frees up
        }
    }
}

void IrReverb::process (const float* sendLeft, const float* sendRight, float* mainLeft, float* mainRight,
                        int numSamples, const float* masterValues) noexcept
{
    using namespace MasterParam;

    // Adopt only with somewhere to put the old convolver: the audio thread never deletes.
    if (fading == nullptr && incoming.load() != nullptr && (current == nullptr || hasFreeRetireSlot()))
    {
        // Adoption needs no fade in progress and, when current exists, a free slot for it, so the
        // old convolver always has a place to go.
        if (auto* taken = incoming.exchange (nullptr))
        {
            if (current != nullptr)
            {
                // An audible tail crossfades from the old convolver. A silent one is retired at
                // once.
                if (! tailSilent)
                {
                    fading = std::move (current);
                    fadePos = 0;
                }
                else
                {
                    // A slot was free and only this thread fills them, so this always fits.
                    [[maybe_unused]] const auto stored = retire (current.get());
                    jassert (stored);
                    current.release();
                }
            }

            current.reset (taken);
            // Replaces the maximum that setImpulse raised with the new convolver's length.
            irLength = taken->getLength();
        }
    }

    // Reverb off below 0.5, no response, nothing built, or a block larger than prepared all give
    // no output. When a tail was playing, reset runs once.
    if (masterValues[irOn] < 0.5f || ! hasIr.load() || current == nullptr || numSamples > blockSize)
    {
        if (! tailSilent)
            reset();

        return;
    }

    const auto n = numSamples;
    // A negative or NaN predelay counts as 0 ms.
    const auto predelayMs = std::max (0.0, finiteOr (masterValues[irPredelay], 0.0));
    float peak = 0.0f;

    for (int i = 0; i < n; ++i)
        peak = std::max (peak, std::max (std::abs (sendLeft[i]), std::abs (sendRight[i])));

    if (peak <= silenceThreshold)
    {
        // Silent input with the tail already silent returns without touching main.
        if (tailSilent)
            return;

        silentSamples += n;

        // The tail is held to be silent after the response length, two blocks, 8192 samples and
        // the predelay. With 96000 samples, 512-sample blocks and 20 ms at 48 kHz, that is 96000 +
        // 1024 + 8192 + 960 = 106176 samples.
        if (silentSamples > irLength.load() + 2 * blockSize + 8192 + (int) (predelayMs * 0.001 * sampleRate))
        {
            reset();
            return;
        }
    }
    else
    {
        silentSamples = 0;
        tailSilent = false;
    }

    // Predelay through the ring: write the block, read d samples behind.
    const auto ringSize = predelay.getNumSamples();
    // With the ring from prepare, this cap equals (int)(0.26 × rate): 12480 samples at 48 kHz. A
    // delay of 0 reads the sample just written.
    const auto d = std::clamp ((int) std::lround (predelayMs * 0.001 * sampleRate), 0, ringSize - blockSize - 1);
    const float* sends[2] = { sendLeft, sendRight };

    for (int c = 0; c < 2; ++c)
    {
        auto* ring = predelay.getWritePointer (c);
        auto* in = input.getWritePointer (c);

        for (int i = 0; i < n; ++i)
        {
            const auto w = (predelayWrite + i) % ringSize;
            ring[w] = sends[c][i];
            // Adding ringSize keeps the index non-negative when w − d goes below zero.
            in[i] = ring[(w - d + ringSize) % ringSize];
        }
    }

    predelayWrite = (predelayWrite + n) % ringSize;

    auto* wetL = wet.getWritePointer (0);
    auto* wetR = wet.getWritePointer (1);
    juce::FloatVectorOperations::clear (wetL, n);
    juce::FloatVectorOperations::clear (wetR, n);
    current->process (input.getReadPointer (0), input.getReadPointer (1), wetL, wetR, n);

    // Both convolvers get the same input, and their outputs are mixed with a weight rising
    // linearly from fadePos / crossfadeSamples to 1.
    if (fading != nullptr)
    {
        auto* oldL = fadeOut.getWritePointer (0);
        auto* oldR = fadeOut.getWritePointer (1);
        juce::FloatVectorOperations::clear (oldL, n);
        juce::FloatVectorOperations::clear (oldR, n);
        fading->process (input.getReadPointer (0), input.getReadPointer (1), oldL, oldR, n);

        for (int i = 0; i < n; ++i)
        {
            const auto t = std::min ((float) (fadePos + i) / (float) crossfadeSamples, 1.0f);
            wetL[i] = t * wetL[i] + (1.0f - t) * oldL[i];
            wetR[i] = t * wetR[i] + (1.0f - t) * oldR[i];
        }

        fadePos = std::min (fadePos + n, crossfadeSamples);

        // If no slot is free, the old convolver keeps running at weight 0 and is offered again
        // next block.
        if (fadePos >= crossfadeSamples && retire (fading.get()))
            fading.release();
    }

    processFilters (wetL, wetR, n, masterValues);

    const auto width = masterValues[irWidth];
    const auto level = levelGain (masterValues[irLevel]);

    // Width scales the side signal: 1 keeps left and right as they are, and 0 gives mono. The
    // result is added to main, not written over it.
    for (int i = 0; i < n; ++i)
    {
        const auto mid = (wetL[i] + wetR[i]) * 0.5f;
        const auto side = (wetL[i] - wetR[i]) * 0.5f * width;
        mainLeft[i] += (mid + side) * level;
        mainRight[i] += (mid - side) * level;
    }
}

void IrReverb::processFilters (float* left, float* right, int n, const float* masterValues) noexcept
{
    using namespace MasterParam;

    const auto lowCut = masterValues[irLowCut];
    const auto highCut = masterValues[irHighCut];

    // Low cut runs above 20.5 Hz, and high cut below 19900 Hz. A bypassed filter has its state
    // zeroed, so turning it back on starts clean. Coefficients are worked out again each block
    // from the current values.
    if (lowCut > 20.5f)
        processBiquadStereo (makePassFilter (true, lowCut, sampleRate), left, right, n, lowCutState);
    else
        std::fill (std::begin (lowCutState), std::end (lowCutState), 0.0f);

    if (highCut < 19900.0f)
        processBiquadStereo (makePassFilter (false, highCut, sampleRate), left, right, n, highCutState);
    else
        std::fill (std::begin (highCutState), std::end (highCutState), 0.0f);
}
