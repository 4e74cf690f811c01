/*
 * Adds a stereo algorithmic reverb into the main bus: the hall input passes a predelay ring, is
 * summed to mono, runs through four allpass diffusers in series and feeds eight delay lines whose
 * damped outputs are mixed by a Hadamard butterfly and fed back with gains set by the decay time.
 * Taps of the lines form left and right, which then pass low-cut, high-cut and width stages before
 * being added. prepare sizes the buffers and must run before process. Counters of quiet buffer
 * writes let process skip silent blocks.
 */
#include "engine/MasterReverb.h"
#include "engine/MasterDsp.h"
#include "engine/MasterParams.h"

#include <algorithm>
#include <cmath>

namespace
{
// Holds the allpass coefficient, a factor on allpassBaseMs, and per-line base delays in
// milliseconds that the size parameter scales.
struct ReverbType
{
    float allpassGain;
    float allpassTimeFactor;
    float lineMs[MasterReverb::numLines];
};

constexpr ReverbType reverbTypes[3] = {
    { 0.5f,  0.7f, { 12.7f, 15.1f, 16.9f, 18.7f, 21.3f, 23.9f, 26.1f, 29.3f } },   // Raum
    { 0.62f, 1.0f, { 31.7f, 37.9f, 41.3f, 45.1f, 53.9f, 59.3f, 67.1f, 73.7f } },   // Halle
    { 0.75f, 0.6f, { 9.7f, 12.3f, 14.9f, 17.1f, 20.3f, 23.9f, 27.1f, 31.3f } },    // Platte
};

// -160 dBFS: a tail this quiet is cut to exact silence. It lies 22 dB below the 24-bit step
// (-138 dBFS), so even both delays and the hall cut at once at +6 dB stay below that step.
constexpr float quietLevel = 1.0e-8f;

// Counts only exact zeros as silence, so any tiny residue counts as sound.
bool isSilent (const float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (x[i] != 0.0f)
            return false;
    return true;
}

// A base of 12.7 ms times a factor of 0.6 gives 7.62 ms, which is 365 samples at 48 kHz.
constexpr float allpassBaseMs[MasterReverb::numDiffusers] = { 4.7f, 3.6f, 12.7f, 9.3f };

void resizeIfNeeded (juce::AudioBuffer<float>& buffer, int channels, int samples)
{
    if (buffer.getNumChannels() != channels || buffer.getNumSamples() != samples)
        buffer.setSize (channels, samples);
}
}

void MasterReverb::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    // At 48 kHz the lines get 7688 samples, the predelay 52808 and the diffusers 968.
    resizeIfNeeded (lines, numLines, 8 + (int) (0.16 * sampleRate));
    resizeIfNeeded (predelay, 2, 8 + (int) (1.1 * sampleRate));
    resizeIfNeeded (diffusers, numDiffusers, 8 + (int) (0.02 * sampleRate));
    reset();
}

void MasterReverb::reset() noexcept
{
    lines.clear();
    predelay.clear();
    diffusers.clear();
    // Zero lengths make the next process set each line straight to its target instead of gliding.
    std::fill (std::begin (lineWrite), std::end (lineWrite), 0);
    std::fill (std::begin (lineLength), std::end (lineLength), 0.0f);
    std::fill (std::begin (dampState), std::end (dampState), 0.0f);
    std::fill (std::begin (diffuserWrite), std::end (diffuserWrite), 0);
    predelayWrite = 0;
    lowCutStateL = lowCutStateR = highCutStateL = highCutStateR = 0.0f;
    // Cleared buffers count as a full silent run, so the first silent block after a reset can
    // already rest.
    quietRun = zeroRun = predelay.getNumSamples();
    buffersZero = true;
}

void MasterReverb::process (const float* hallLeft, const float* hallRight, float* mainLeft, float* mainRight,
                            int numSamples, const float* v, double bpm) noexcept
{
    using namespace MasterParam;

    // The reset runs only on the switch from on to off.
    if (v[hallOn] < 0.5f)
    {
        if (active)
            reset();
        active = false;
        resting = false;
        return;
    }

    active = true;
    const int lineSize = lines.getNumSamples();
    const int predelaySize = predelay.getNumSamples();
    const int diffuserSize = diffusers.getNumSamples();
    if (lineSize < 16 || predelaySize < 4 || diffuserSize < 4)
        return;

    const auto& type = reverbTypes[juce::jlimit (0, 2, (int) std::lround (v[hallType]))];
    const bool frozen = v[hallFreeze] >= 0.5f;
    const auto damping = frozen ? 0.0f : v[hallDamping];
    // A size value of 0.5 gives 1.0, which leaves the base times unchanged.
    const auto sizeFactor = 1.3f * v[reverbSize] + 0.35f;
    const auto level = levelGain (v[hallLevel]);
    // At 21 or below the low-cut stage is skipped and its states keep their values.
    const bool lowCutOn = v[hallLowCut] > 21.0f;
    const auto kl = onePoleCoefficient (v[hallLowCut], sampleRate);
    const auto kh = onePoleCoefficient (v[hallHighCut], sampleRate);
    const auto width = v[hallWidth];

    const auto predelayMs = tempoSyncMs ((int) std::lround (v[hallPreSync]), v[hallPredelay], bpm);
    // A predelay of 20 ms at 48 kHz gives 960 samples; a delay of 0 reads the sample just written.
    const auto predelaySamples = juce::jlimit (0, predelaySize - 2, (int) (predelayMs * 0.001 * sampleRate));

    for (int k = 0; k < numLines; ++k)
    {
        const auto target = juce::jlimit (8.0f, (float) (lineSize - 4),
                                          (float) (sizeFactor * type.lineMs[k] * 0.001 * sampleRate));
        // After a reset the length jumps straight to the target; later blocks close a quarter of
        // the gap each, so 1000 moving towards 2000 gives 1250, then 1437.5.
        if (lineLength[k] <= 0.0f)
            lineLength[k] = target;
        else
            lineLength[k] += (target - lineLength[k]) * 0.25f;
    }

    // A silent block into a tank that has died away is skipped; the predelay is the longest
    // buffer, so a run that covers it has rewritten every buffer. Frozen, the tank holds any
    // residue for ever, so there only an all-zero tank counts as dead.
    float statePeak = std::max (std::max (std::abs (lowCutStateL), std::abs (lowCutStateR)),
                                std::max (std::abs (highCutStateL), std::abs (highCutStateR)));
    for (auto d : dampState)
        statePeak = std::max (statePeak, std::abs (d));
    resting = skipsSilence && (frozen ? zeroRun : quietRun) >= predelaySize && statePeak <= (frozen ? 0.0f : quietLevel)
              && (frozen || (isSilent (hallLeft, numSamples) && isSilent (hallRight, numSamples)));
    if (resting)
    {
        // The buffers are cleared once on entering rest; later silent blocks only advance the
        // write positions.
        if (! buffersZero)
        {
            lines.clear();
            predelay.clear();
            diffusers.clear();
            buffersZero = true;
        }
        std::fill (std::begin (dampState), std::end (dampState), 0.0f);
        lowCutStateL = lowCutStateR = highCutStateL = highCutStateR = 0.0f;
        // The write positions move as if the block had been processed.
        for (auto& w : lineWrite)
            w = (w + numSamples) % lineSize;
        for (auto& w : diffuserWrite)
            w = (w + numSamples) % diffuserSize;
        predelayWrite = (predelayWrite + numSamples) % predelaySize;
        return;
    }

    float lineGain[numLines];
    for (int k = 0; k < numLines; ++k)
        lineGain[k] = frozen ? 1.0f
                             : (float) std::pow (10.0, -3.0 * lineLength[k] / (sampleRate * std::max (v[hallDecay], 0.001f)));

    int allpassDelay[numDiffusers];
    for (int i = 0; i < numDiffusers; ++i)
        allpassDelay[i] = juce::jlimit (1, diffuserSize - 2,
                                        (int) (type.allpassTimeFactor * allpassBaseMs[i] * 0.001 * sampleRate));
    const auto c = type.allpassGain;
    // Damping 0 gives 1, which passes the line output unfiltered; damping 1 gives 0.15.
    const auto b = 1.0f - 0.85f * damping;

    float* preL = predelay.getWritePointer (0);
    float* preR = predelay.getWritePointer (1);
    float* diff[numDiffusers];
    for (int i = 0; i < numDiffusers; ++i)
        diff[i] = diffusers.getWritePointer (i);
    float* line[numLines];
    for (int k = 0; k < numLines; ++k)
        line[k] = lines.getWritePointer (k);

    constexpr float mixScale = 0.35355338f;   // 1 / sqrt 8 keeps the mix orthonormal
    float writtenPeak = 0.0f;

    for (int n = 0; n < numSamples; ++n)
    {
        const int written = predelayWrite;
        preL[written] = frozen ? 0.0f : hallLeft[n];
        preR[written] = frozen ? 0.0f : hallRight[n];
        if (++predelayWrite >= predelaySize)
            predelayWrite = 0;
        auto readPos = written - predelaySamples;
        if (readPos < 0)
            readPos += predelaySize;
        auto e = (preL[readPos] + preR[readPos]) * 0.5f;
        // writtenPeak feeds the run counters at the end of the block.
        writtenPeak = std::max (writtenPeak, std::max (std::abs (preL[written]), std::abs (preR[written])));

        for (int i = 0; i < numDiffusers; ++i)
        {
            auto& w = diffuserWrite[i];
            auto tap = w - allpassDelay[i];
            if (tap < 0)
                tap += diffuserSize;
            const auto delayed = diff[i][tap];
            // This is a Schroeder allpass: the output is the delayed value minus c times the
            // input, and the stored value is the input plus c times that output.
            const auto out = delayed - c * e;
            diff[i][w] = e + c * out;
            writtenPeak = std::max (writtenPeak, std::abs (diff[i][w]));
            if (++w >= diffuserSize)
                w = 0;
            e = out;
        }

        float y[numLines];
        for (int k = 0; k < numLines; ++k)
        {
            const auto read = readRingLinear (line[k], lineSize, (double) lineWrite[k] - lineLength[k]);
            dampState[k] += (read - dampState[k]) * b;
            y[k] = dampState[k];
        }

        float h[numLines];
        std::copy (std::begin (y), std::end (y), std::begin (h));
        // An in-place fast Walsh-Hadamard transform built from butterflies of span 1, 2 and 4.
        for (int span = 1; span < numLines; span *= 2)
            for (int block = 0; block < numLines; block += 2 * span)
                for (int j = block; j < block + span; ++j)
                {
                    const auto u = h[j];
                    const auto w = h[j + span];
                    h[j] = u + w;
                    h[j + span] = u - w;
                }

        const auto halfE = 0.5f * e;
        for (int k = 0; k < numLines; ++k)
        {
            // Adds half the diffused input, with a sign that alternates from line to line.
            line[k][lineWrite[k]] = h[k] * mixScale * lineGain[k] + ((k & 1) == 0 ? halfE : -halfE);
            writtenPeak = std::max (writtenPeak, std::abs (line[k][lineWrite[k]]));
            if (++lineWrite[k] >= lineSize)
                lineWrite[k] = 0;
        }

        // Even lines feed the left output and odd lines the right, with alternating signs.
        auto outL = 0.5f * (y[0] - y[2] + y[4] - y[6]);
        auto outR = 0.5f * (y[1] - y[3] + y[5] - y[7]);

        // Subtracting a one-pole lowpass leaves the high-pass part; the high cut below is that
        // lowpass itself and always runs.
        if (lowCutOn)
        {
            lowCutStateL += (outL - lowCutStateL) * kl;
            outL -= lowCutStateL;
            lowCutStateR += (outR - lowCutStateR) * kl;
            outR -= lowCutStateR;
        }
        highCutStateL += (outL - highCutStateL) * kh;
        outL = highCutStateL;
        highCutStateR += (outR - highCutStateR) * kh;
        outR = highCutStateR;

        // Width 1 restores outL and outR exactly; width 0 sends the mid signal to both sides.
        const auto mid = (outL + outR) * 0.5f;
        const auto side = (outL - outR) * 0.5f * width;
        mainLeft[n] += (mid + side) * level;
        mainRight[n] += (mid - side) * level;
    }

    // The run is capped at the predelay size: at 48 kHz with 512-sample blocks, 104 quiet blocks
    // in a row reach 52808.
    quietRun = writtenPeak <= quietLevel ? std::min (quietRun + numSamples, predelaySize) : 0;
    zeroRun = writtenPeak == 0.0f ? std::min (zeroRun + numSamples, predelaySize) : 0;
    // Stays true only while every write was exactly zero, or becomes true once a zero run has
    // rewritten the longest buffer.
    buffersZero = (buffersZero && writtenPeak == 0.0f) || zeroRun >= predelaySize;
}
