/*
 * Checks an impulse-response reverb from its offline preparation to its real-time slot.
 * prepareImpulseResponse cuts, stretches, fades, normalises and can reverse a response, and
 * resampleImpulseResponse brings a file to a new rate. IrReverb then convolves a stereo send into
 * a stereo main output, shaped by the parameter values passed with every process call. The Slot
 * helper prepares a reverb at 48 kHz with 512-sample blocks and feeds it in smaller blocks. Most
 * slot tests load a one-sample response, so the wet output is the send times that tap and each
 * parameter's effect can be read directly. Later tests follow the order prepare, setImpulse, then
 * process, which hands a new response to the audio thread and parks old convolvers in a retire
 * bin.
 */
#include "engine/IrReverb.h"
#include "engine/MasterParams.h"
#include "support/MasterTestValues.h"
#include "support/RealtimeGuard.h"
#include "support/StereoSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

using morvtest::MasterValues;

namespace
{
// At this rate one millisecond is 48 samples, the factor the predelay and idle tests use to turn
// milliseconds into samples.
constexpr double rate = 48000.0;
// The block size given to prepare; Slot::run feeds 256 by default, so the slot also gets blocks
// shorter than it was prepared for.
constexpr int engineBlock = 512;

using morvtest::Stereo;
using morvtest::noise;
// A one-sample response; with value v the wet output is the send times v on each channel, e.g. a
// constant 0.25 send through a tap of -0.5 gives -0.125.
juce::AudioBuffer<float> singleTap (float value, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, 1);
    for (int c = 0; c < channels; ++c)
        b.setSample (c, 0, value);
    return b;
}

// Uniform noise in [-1, 1] under the envelope exp(-4 i / length), so the last sample is near e^-4,
// about 1.8 % of the start; the fixed seed makes each call with the same arguments give the same
// samples.
juce::AudioBuffer<float> decayingNoise (int length, int channels, unsigned seed)
{
    std::mt19937 gen (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    juce::AudioBuffer<float> b (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, dist (gen) * std::exp (-4.0f * (float) i / (float) length));
    return b;
}

// The slot prepared at 48 kHz with 512-sample blocks, fed in blocks of `block`.
struct Slot
{
    // The slot must be prepared before setImpulse and process, so every Slot starts prepared.
    Slot() { slot.prepare (rate, engineBlock); }

    // Splits the send into blocks of `block` and writes the wet signal into a new buffer of the
    // same length; the last block may be shorter, e.g. 4000 samples at 256 give fifteen full
    // blocks and one of 160. The current `values` go with every block, so a value changed between
    // two calls applies from the next call on.
    Stereo run (const Stereo& send, int block = 256)
    {
        Stereo main (send.size());
        for (size_t pos = 0; pos < send.size(); pos += (size_t) block)
        {
            const auto n = (int) std::min ((size_t) block, send.size() - pos);
            slot.process (send.left.data() + pos, send.right.data() + pos, main.left.data() + pos,
                          main.right.data() + pos, n, values.data());
        }
        return main;
    }

    Stereo runConstant (size_t n, float value, int block = 256) { return run (Stereo (n, value), block); }

    IrReverb slot;
    // Default parameter values indexed by MasterParam; tests overwrite single entries before or
    // between runs.
    MasterValues values = morvtest::defaultMasterValues();
};

// Sums in double so thousands of float samples add up with little rounding.
double sumOf (const float* x, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += x[i];
    return s;
}

double energyOf (const float* x, int n)
{
    double e = 0.0;
    for (int i = 0; i < n; ++i)
        e += (double) x[i] * x[i];
    return e;
}
} // namespace

//==============================================================================
struct PrepareCase
{
    const char* name;
    int sourceLength;
    float irLen;
    float irSize;
    int expectedLength;
    // Number of samples at the end over which the raised-cosine fade runs.
    int expectedFade;   // 0: not cut, no fade
};

// A constant source makes every stretched value 1, so each output sample is
// 0.125 / sqrt(stretched length) times the fade window.
TEST (PrepareImpulseResponse, CutsStretchesAndFadesToTheExpectedLength)
{
    // The kept length is irLen times the stretched length held at 6 s (288000 samples), e.g. 8 s
    // at half length keeps 288000 × 0.5 = 144000. A cut fades its last 40 %, but at least 480
    // samples (10 ms): 2000 samples at half length keep 1000, and 40 % of that, 400, is raised to
    // 480.
    const PrepareCase cases[] = {
        { "8 s whole is held at 6 s", 8 * 48000, 1.0f, 1.0f, 288000, 115200 },
        { "8 s at half length", 8 * 48000, 0.5f, 1.0f, 144000, 57600 },
        { "1 s whole", 48000, 1.0f, 1.0f, 48000, 0 },
        { "1 s at half length", 48000, 0.5f, 1.0f, 24000, 9600 },
        { "short cut keeps the 10 ms floor", 2000, 0.5f, 1.0f, 1000, 480 },
        { "length below 0.01 counts as 0.01", 48000, 0.001f, 1.0f, 480, 480 },
        { "size 2 doubles", 48000, 1.0f, 2.0f, 95999, 0 },
        { "size 2 then held at 6 s", 4 * 48000, 1.0f, 2.0f, 288000, 115200 },
        { "size 0.5 halves", 1000, 1.0f, 0.5f, 500, 0 },
        { "size beyond 2 counts as 2", 1000, 1.0f, 5.0f, 1999, 0 },
        { "one sample", 1, 0.01f, 1.0f, 1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> source (1, c.sourceLength);
        for (int i = 0; i < c.sourceLength; ++i)
            source.setSample (0, i, 1.0f);

        const auto out = prepareImpulseResponse (source, rate, c.irLen, c.irSize, false);
        ASSERT_EQ (out.getNumChannels(), 2);
        ASSERT_EQ (out.getNumSamples(), c.expectedLength);

        // (n - 1) times the size clamped to [0.5, 2], floored, plus one: 1000 samples at 0.5 give
        // 500, 48000 at 2 give 95999.
        const auto stretched = (int) std::floor ((c.sourceLength - 1) * std::clamp (c.irSize, 0.5f, 2.0f)) + 1;
        // The gain uses the stretched length, not the kept one: N stretched ones have energy N,
        // and 0.125 / sqrt(N) brings that to 0.125². In the 8 s case N is 384000 though only
        // 288000 samples remain.
        const auto g = 0.125 / std::sqrt ((double) stretched);
        int worst = -1;
        double worstError = 0.0;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.expectedLength; ++i)
            {
                // k runs from expectedLength at the first sample down to 1, so the window rises
                // from near 0 at k = 1 to near 1 at k = expectedFade. With a fade of 480, k = 1
                // gives 0.5 − 0.5 cos(0.999π / 480) ≈ 1.1e-5, well under the 0.001 checked below.
                const auto k = c.expectedLength - i;   // 1 at the last sample
                const auto window = k <= c.expectedFade
                                        ? 0.5 - 0.5 * std::cos (0.999 * juce::MathConstants<double>::pi * k / c.expectedFade)
                                        : 1.0;
                const auto error = std::abs (out.getSample (ch, i) - g * window);
                if (error > worstError)
                {
                    worstError = error;
                    worst = i;
                }
            }

        // The tolerance scales with g, which is about 2e-4 for the 8 s source.
        EXPECT_LE (worstError, 1e-6 * g) << "worst at " << worst;

        if (c.expectedFade > 1)
        {
            EXPECT_LT (out.getSample (0, c.expectedLength - 1), 0.001 * g) << "the fade ends near silence";
        }
    }

    EXPECT_DOUBLE_EQ (irMaxSeconds (8.0, 1.0), 6.0);
    EXPECT_DOUBLE_EQ (irMaxSeconds (2.0, 2.0), 4.0);
    EXPECT_DOUBLE_EQ (irMaxSeconds (2.0, 0.1), 1.0);
}

TEST (PrepareImpulseResponse, StretchInterpolatesAndNormalisesEnergyAfterwards)
{
    // Two channels of decaying noise with different samples, so normalising by the louder channel
    // leaves the other below 0.125².
    const auto source = decayingNoise (3000, 2, 3);

    // Sizes inside and at both ends of the 0.5 to 2 range; each must come out with the same
    // peak-channel energy whatever the interpolation changes.
    for (float size : { 0.5f, 0.8f, 1.0f, 1.7f, 2.0f })
    {
        const auto out = prepareImpulseResponse (source, rate, 1.0f, size, false);
        double energy[2] = {};
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                energy[ch] += (double) out.getSample (ch, i) * out.getSample (ch, i);

        // The louder channel carries the energy 0.125^2; the other keeps its proportion.
        EXPECT_NEAR (std::max (energy[0], energy[1]), 0.015625, 1e-6) << "size " << size;
    }

    // An impulse at 100 stretched by 2 lands at 200 with linear neighbours at 199 and 201.
    juce::AudioBuffer<float> impulse (1, 400);
    impulse.clear();
    impulse.setSample (0, 100, 1.0f);
    // A one-channel source, so the result's second channel shows how a mono response is spread.
    const auto out = prepareImpulseResponse (impulse, rate, 1.0f, 2.0f, false);
    const auto peak = out.getSample (0, 200);
    EXPECT_GT (peak, 0.0f);
    EXPECT_FLOAT_EQ (out.getSample (0, 199), 0.5f * peak);
    EXPECT_FLOAT_EQ (out.getSample (0, 201), 0.5f * peak);
    // Linear interpolation reaches only the two neighbours of the stretched impulse.
    EXPECT_EQ (out.getSample (0, 198), 0.0f);
    EXPECT_EQ (out.getSample (1, 200), peak) << "a mono source feeds both channels";
}

TEST (PrepareImpulseResponse, ReverseDropsTheSilentTailFirst)
{
    // A ramp from 1 down to 0.001, then a long tail below -80 dB of the peak.
    juce::AudioBuffer<float> source (2, 6000);
    // Sample 999 is 1 − 999 × 0.000999 ≈ 0.002, and the tail at 0.00005 lies about 86 dB below the
    // peak of 1, so reversing drops the 5000 tail samples and keeps 1000.
    for (int i = 0; i < 6000; ++i)
    {
        const auto v = i < 1000 ? 1.0f - (float) i * 0.000999f : 0.00005f;
        source.setSample (0, i, v);
        // The right channel is the negative of the left, so a reversal that swapped or mixed
        // channels would fail the comparison below.
        source.setSample (1, i, -v);
    }

    const auto forward = prepareImpulseResponse (source, rate, 1.0f, 1.0f, false);
    const auto reversed = prepareImpulseResponse (source, rate, 1.0f, 1.0f, true);
    ASSERT_EQ (forward.getNumSamples(), 6000);
    ASSERT_EQ (reversed.getNumSamples(), 1000);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (reversed.getSample (ch, i), forward.getSample (ch, 999 - i)) << i;

    // The tail's 0.00005 is below 1e-4 of the peak, so a reversed response that still began with
    // its tail would fail here.
    EXPECT_GT (std::abs (reversed.getSample (0, 0)), 0.0001f * forward.getMagnitude (0, 6000)) << "starts with sound";
}

TEST (PrepareImpulseResponse, SilentResponseKeepsGainOneAndUnusableSourcesGiveNothing)
{
    juce::AudioBuffer<float> silent (2, 500);
    silent.clear();
    // A silent response keeps its length and stays exactly zero rather than turning non-finite;
    // reversed, it is all tail and shrinks to one sample.
    const auto out = prepareImpulseResponse (silent, rate, 1.0f, 1.0f, false);
    EXPECT_EQ (out.getNumSamples(), 500);
    EXPECT_EQ (out.getMagnitude (0, 500), 0.0f);
    EXPECT_EQ (prepareImpulseResponse (silent, rate, 1.0f, 1.0f, true).getNumSamples(), 1);

    auto withNan = decayingNoise (500, 2, 4);
    withNan.setSample (1, 250, std::numeric_limits<float>::quiet_NaN());
    auto withInf = decayingNoise (500, 1, 5);
    withInf.setSample (0, 0, std::numeric_limits<float>::infinity());

    // A NaN or infinity anywhere, an empty buffer or a source rate of 0 each give an empty result.
    EXPECT_EQ (prepareImpulseResponse (withNan, rate, 1.0f, 1.0f, false).getNumSamples(), 0);
    EXPECT_EQ (prepareImpulseResponse (withInf, rate, 1.0f, 1.0f, false).getNumSamples(), 0);
    EXPECT_EQ (prepareImpulseResponse (juce::AudioBuffer<float>(), rate, 1.0f, 1.0f, false).getNumSamples(), 0);
    EXPECT_EQ (prepareImpulseResponse (silent, 0.0, 1.0f, 1.0f, false).getNumSamples(), 0);
}

//==============================================================================
TEST (ResampleImpulseResponse, KeepsLengthAlignmentAndEnergy)
{
    // The long case is resampled in several pieces, with its pulse across a seam between them.
    struct Case { double from, to; int n = 3000; int pulseStart = 900; };

    // Up- and down-sampling by non-integer and integer ratios; the first four cases use the
    // default 3000 samples with the pulse at 900.
    for (auto c : { Case { 44100, 48000 }, Case { 48000, 44100 }, Case { 96000, 48000 }, Case { 22050, 48000 },
                    Case { 22050, 96000, 20000, 15000 } })
    {
        SCOPED_TRACE (juce::String (c.from) + " -> " + juce::String (c.to) + ", " + juce::String (c.n) + " samples");

        // A smooth pulse well inside every band, centred at pulseStart + 100 source samples.
        const int n = c.n;
        juce::AudioBuffer<float> source (2, n);
        source.clear();
        for (int i = 0; i < 200; ++i)
        {
            // A Hann window over 200 samples, symmetric about sample 100, so its centroid sits
            // exactly at pulseStart + 100; the right channel carries −0.5 times it.
            const auto w = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / 200.0));
            source.setSample (0, c.pulseStart + i, w);
            source.setSample (1, c.pulseStart + i, -0.5f * w);
        }

        const auto out = resampleImpulseResponse (source, c.from, c.to);
        // E.g. 3000 samples from 44.1 to 48 kHz: 3000 × 48000 / 44100 ≈ 3265.3, rounded up to
        // 3266.
        EXPECT_EQ (out.getNumSamples(), (int) std::ceil (n * c.to / c.from));

        double weighted = 0.0;
        const auto total = sumOf (out.getReadPointer (0), out.getNumSamples());
        for (int i = 0; i < out.getNumSamples(); ++i)
            weighted += i * (double) out.getSample (0, i);

        // The centroid Σ i·x / Σ x may move only by the rate ratio: 1000 × 48000 / 44100 ≈ 1088.4
        // in the first case, within half a sample.
        EXPECT_NEAR (weighted / total, (c.pulseStart + 100) * c.to / c.from, 0.5) << "no added delay";
        const auto sourceEnergy = energyOf (source.getReadPointer (0), n);
        // Energy stays within 2 % of the source's though the sample count changes by the rate
        // ratio.
        EXPECT_NEAR (energyOf (out.getReadPointer (0), out.getNumSamples()), sourceEnergy, 0.02 * sourceEnergy)
            << "the response keeps its energy at every rate";
        // The right channel's sum at −0.5 times the left's shows both channels are resampled
        // alike.
        EXPECT_NEAR (sumOf (out.getReadPointer (1), out.getNumSamples()), -0.5 * total, 1e-3 * total);
    }
}

TEST (IrReverb, OneRoomSoundsAsLoudFromFilesAtAnyRate)
{
    // One synthetic room, a decaying sum of partials below 16 kHz (so every file rate holds
    // all of it), written at 44.1, 48 and 96 kHz and played at two engine rates.
    std::mt19937 gen (21);
    // 64 partials with random frequency and phase from a fixed seed, so every file rate samples
    // the same continuous signal.
    std::uniform_real_distribution<double> frequency (60.0, 16000.0), phase (0.0, 2.0 * juce::MathConstants<double>::pi);
    std::vector<std::pair<double, double>> partials (64);
    for (auto& p : partials)
        p = { frequency (gen), phase (gen) };
    const auto room = [&partials] (double fileRate)
    {
        // 0.4 s at each file rate: 17640, 19200 and 38400 samples.
        const auto n = (int) (0.4 * fileRate);
        juce::AudioBuffer<float> b (1, n);
        for (int i = 0; i < n; ++i)
        {
            const auto t = i / fileRate;
            double x = 0.0;
            for (const auto& [f, ph] : partials)
                x += std::sin (2.0 * juce::MathConstants<double>::pi * f * t + ph);
            // A 2 ms linear onset and a 60 ms exponential decay shape the sum of partials.
            const auto onset = std::min (t / 0.002, 1.0);   // no click at the start
            b.setSample (0, i, (float) (x * onset * std::exp (-t / 0.06)));
        }
        return b;
    };

    const double fileRates[] = { 44100.0, 48000.0, 96000.0 };
    std::vector<juce::AudioBuffer<float>> prepared;
    for (double fileRate : fileRates)
        prepared.push_back (prepareImpulseResponse (room (fileRate), fileRate, 1.0f, 1.0f, false));

    for (double engineRate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE ("engine at " + juce::String (engineRate));
        std::vector<double> levelsDb;
        for (size_t f = 0; f < std::size (fileRates); ++f)
        {
            IrReverb slot;
            slot.prepare (engineRate, engineBlock);
            ASSERT_TRUE (slot.setImpulse (prepared[f], fileRates[f]));
            const auto values = morvtest::defaultMasterValues();
            // One second of noise at the engine rate with the same seed for each file, so only the
            // response differs between the three runs.
            const auto send = noise ((size_t) engineRate, 0.5f, 4);
            Stereo main (send.size());
            // The last block is shorter when the length is not a multiple of 512, e.g. 48000
            // leaves 384.
            for (size_t pos = 0; pos < send.size(); pos += engineBlock)
                slot.process (send.left.data() + pos, send.right.data() + pos, main.left.data() + pos,
                              main.right.data() + pos, (int) std::min ((size_t) engineBlock, send.size() - pos),
                              values.data());

            double energy = 0.0;   // the second half: the response's 0.4 s have filled in
            for (size_t i = send.size() / 2; i < send.size(); ++i)
                energy += (double) main.left[i] * main.left[i];
            // In decibels, the 0.5 dB tolerance below allows about 12 % difference in energy.
            levelsDb.push_back (10.0 * std::log10 (energy));
        }
        EXPECT_NEAR (levelsDb[0], levelsDb[1], 0.5) << "44.1 kHz file against 48 kHz";
        EXPECT_NEAR (levelsDb[2], levelsDb[1], 0.5) << "96 kHz file against 48 kHz";
    }
}

//==============================================================================
TEST (IrReverb, SingleTapPassesTheSendWithoutFilteringOrDelay)
{
    Slot s;
    ASSERT_TRUE (s.slot.setImpulse (singleTap (1.0f), rate));
    const auto send = noise (4000, 0.5f, 1);
    const auto main = s.run (send);

    for (size_t i = 0; i < send.size(); ++i)
    {
        // Equality within 1e-6 at every sample shows the convolution adds no delay at 256-sample
        // blocks.
        ASSERT_NEAR (main.left[i], send.left[i], 1e-6f) << i;
        ASSERT_NEAR (main.right[i], send.right[i], 1e-6f) << i;
    }
}

TEST (IrReverb, FiltersWidthAndLevelShapeTheWetSignal)
{
    struct Case
    {
        const char* name;
        int param;
        float value;
        bool alternating;     // input +-0.25 at the Nyquist rate instead of a constant 0.25
        float leftOnlyInput;  // 0: both channels fed
        float expectLeft, expectRight;
    };

    // Each case runs one second and reads the last sample, after the filters have settled: a 200
    // Hz low cut takes a constant to 0, a 1 kHz high cut takes the alternating ±0.25 at half the
    // sample rate to 0, while 20.5 Hz and 19900 Hz leave the signal whole.
    const Case cases[] = {
        { "low cut removes DC", MasterParam::irLowCut, 200.0f, false, 0.0f, 0.0f, 0.0f },
        { "low cut at 20.5 Hz is off", MasterParam::irLowCut, 20.5f, false, 0.0f, 0.25f, 0.25f },
        { "high cut removes the top", MasterParam::irHighCut, 1000.0f, true, 0.0f, 0.0f, 0.0f },
        { "high cut at 19900 Hz is off", MasterParam::irHighCut, 19900.0f, true, 0.0f, 0.25f, 0.25f },
        { "width 0 is mono", MasterParam::irWidth, 0.0f, false, 0.25f, 0.125f, 0.125f },
        { "width 1 keeps the sides", MasterParam::irWidth, 1.0f, false, 0.25f, 0.25f, 0.0f },
        { "level -6 dB", MasterParam::irLevel, -6.0f, false, 0.0f, 0.25f * std::pow (10.0f, -0.3f), 0.25f * std::pow (10.0f, -0.3f) },
        { "level -59.9 dB is silent", MasterParam::irLevel, -59.9f, false, 0.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Slot s;
        // Only this case's parameter leaves its default. With 0.25 on the left only, width 0 gives
        // 0.125 on each side and width 1 keeps 0.25 and 0; −6 dB gives 0.25 × 10^−0.3 ≈ 0.125.
        s.values[(size_t) c.param] = c.value;
        s.slot.setImpulse (singleTap (1.0f), rate);

        Stereo send (48000);
        for (size_t i = 0; i < send.size(); ++i)
        {
            // Odd samples take −0.25 when alternating, giving a tone at half the sample rate;
            // otherwise every sample is 0.25.
            const auto v = c.alternating && (i % 2) ? -0.25f : 0.25f;
            send.left[i] = c.leftOnlyInput != 0.0f ? c.leftOnlyInput : v;
            send.right[i] = c.leftOnlyInput != 0.0f ? 0.0f : v;
        }

        const auto main = s.run (send);
        // Absolute values, because sample 47999 is odd and an unfiltered alternating send ends at
        // −0.25.
        EXPECT_NEAR (std::abs (main.left.back()), c.expectLeft, 1e-3f);
        EXPECT_NEAR (std::abs (main.right.back()), c.expectRight, 1e-3f);
    }
}

TEST (IrReverb, PredelayShiftsTheWetSignalByItsSamples)
{
    // 1 ms is 48 samples and 250 ms is 12000, so the impulse at sample 100 must come out at 148 or
    // 12100, and every other sample at 0.
    for (float ms : { 0.0f, 1.0f, 250.0f })
    {
        Slot s;
        s.values[MasterParam::irPredelay] = ms;
        s.slot.setImpulse (singleTap (1.0f), rate);
        Stereo send (20000);
        send.left[100] = send.right[100] = 1.0f;
        const auto main = s.run (send);

        const auto expected = 100 + (size_t) std::lround (ms * 48.0);
        for (size_t i = 0; i < main.size(); ++i)
            ASSERT_NEAR (main.left[i], i == expected ? 1.0f : 0.0f, 1e-6f) << ms << " ms, sample " << i;
    }
}

TEST (IrReverb, NewResponseWhileSoundingCrossfadesOver2048Samples)
{
    Slot s;
    s.slot.setImpulse (singleTap (1.0f), rate);
    // 1024 samples let the slot take the first response and sound, so the second arrives while it
    // plays.
    s.runConstant (1024, 0.25f);

    s.slot.setImpulse (singleTap (-0.5f), rate);
    // The output moves linearly from the old tap's 0.25 to the new tap's −0.125: at sample 1024, t
    // = 0.5 gives 0.0625, and from 2048 on it stays at −0.125.
    const auto main = s.runConstant (4096, 0.25f);

    for (size_t i = 0; i < main.size(); ++i)
    {
        const auto t = std::min ((float) i / 2048.0f, 1.0f);
        ASSERT_NEAR (main.left[i], t * -0.125f + (1.0f - t) * 0.25f, 1e-6f) << i;
    }

    EXPECT_FALSE (s.slot.isCrossfading());
    // The finished crossfade leaves exactly one convolver in the retire bin until freeRetired
    // empties it.
    EXPECT_EQ (s.slot.countRetired(), 1);
    s.slot.freeRetired();
    EXPECT_EQ (s.slot.countRetired(), 0);
}

TEST (IrReverb, NewResponseWhileIdleSwitchesAtOnce)
{
    Slot s;
    s.slot.setImpulse (singleTap (1.0f), rate);
    // A silent send lets the slot adopt the first response without sounding, so it is idle when
    // the second arrives.
    s.runConstant (512, 0.0f);   // adopted, idle
    s.slot.setImpulse (singleTap (-0.5f), rate);
    s.runConstant (512, 0.0f);
    EXPECT_EQ (s.slot.countRetired(), 1) << "the old convolver is retired at once";

    const auto main = s.runConstant (1024, 0.25f);
    for (size_t i = 0; i < main.size(); ++i)
        ASSERT_NEAR (main.left[i], -0.125f, 1e-6f) << i;
    EXPECT_FALSE (s.slot.isCrossfading());
}

// Only the timer (or the next prepare or response) empties the bin; the audio thread never
// deletes. With all eight slots taken, a finished crossfade keeps the old convolver at
// weight 0 and a new response waits until a slot is free.
TEST (IrReverb, RetiredConvolversWaitInTheBinUntilSomeoneEmptiesIt)
{
    Slot s;
    s.slot.setImpulse (singleTap (0.5f), rate);
    s.runConstant (1024, 0.25f);
    s.slot.setImpulse (singleTap (-1.0f), rate);
    // 2304 samples outlast the 2048-sample crossfade, so the −1 tap has taken over and the 0.5 one
    // is in the bin.
    s.runConstant (2048 + 256, 0.25f);
    ASSERT_EQ (s.slot.countRetired(), 1);

    // A whole second of processing leaves the count at one.
    s.runConstant (48000, 0.25f);
    EXPECT_EQ (s.slot.countRetired(), 1) << "still there without the timer";
    s.slot.freeRetired();
    EXPECT_EQ (s.slot.countRetired(), 0);

    // A crossfade that ends with the bin full.
    s.slot.setImpulse (singleTap (0.8f), rate);
    // 256 samples into the crossfade toward the 0.8 tap.
    s.runConstant (256, 0.25f);
    ASSERT_TRUE (s.slot.isCrossfading());
    // Fills every retire slot with a dummy convolver, so the finishing crossfade has nowhere to
    // put the old one.
    for (int k = 0; k < IrReverb::numRetireSlots; ++k)
        ASSERT_TRUE (s.slot.retire (new PartitionedConvolver (singleTap (0.0f))));
    EXPECT_TRUE (s.slot.retire (nullptr)) << "nothing to store always fits";

    // After 4096 samples the fade would be over, yet it still counts as crossfading; the output is
    // 0.25 × 0.8 = 0.2, all from the new tap.
    auto main = s.runConstant (4096, 0.25f);
    EXPECT_TRUE (s.slot.isCrossfading());
    EXPECT_NEAR (main.left.back(), 0.2f, 1e-6f) << "the old convolver stays, weighted 0";

    // A response arriving now waits: no crossfade can start and no slot is free.
    s.slot.freeRetired();
    // The bin is filled, emptied by the handover inside setImpulse and filled again below, so when
    // process runs no slot is free for the 0.8 convolver.
    for (int k = 0; k < IrReverb::numRetireSlots; ++k)
        s.slot.retire (new PartitionedConvolver (singleTap (0.0f)));
    s.slot.setImpulse (singleTap (-0.4f), rate);   // empties the bin as it hands over
    for (int k = 0; k < IrReverb::numRetireSlots; ++k)
        s.slot.retire (new PartitionedConvolver (singleTap (0.0f)));

    main = s.runConstant (4096, 0.25f);
    // The −0.4 response is still waiting and the output stays at the 0.8 tap's 0.2.
    EXPECT_TRUE (s.slot.hasIncoming());
    EXPECT_NEAR (main.left.back(), 0.2f, 1e-6f);

    s.slot.freeRetired();
    // Once freed, the waiting response is taken and its 2048-sample crossfade ends within 4352
    // samples, at 0.25 × −0.4 = −0.1.
    main = s.runConstant (4096 + 256, 0.25f);
    EXPECT_FALSE (s.slot.hasIncoming());
    EXPECT_FALSE (s.slot.isCrossfading());
    EXPECT_NEAR (main.left.back(), -0.1f, 1e-6f);
    EXPECT_EQ (s.slot.countRetired(), 2) << "the old fading one and the one replaced now";
}

TEST (IrReverb, GoesIdleAfterSilenceLongerThanResponseBlocksAndPredelay)
{
    struct Case { int length; float predelayMs; };

    for (auto c : { Case { 1000, 0.0f }, Case { 1000, 100.0f }, Case { 30000, 0.0f } })
    {
        SCOPED_TRACE (juce::String (c.length) + " taps, " + juce::String (c.predelayMs) + " ms");
        Slot s;
        s.values[MasterParam::irPredelay] = c.predelayMs;
        s.slot.setImpulse (decayingNoise (c.length, 2, 7), rate);
        s.run (noise (512, 0.5f, 8), 512);
        // 512 samples of noise wake the slot.
        ASSERT_FALSE (s.slot.isIdle());

        // Expected silent blocks: 1000 taps without predelay give 1000 + 1024 + 8192 = 10216, and
        // 10216 / 512 + 1 = 20; 100 ms adds 4800 samples for 30 blocks; 30000 taps give 77.
        const auto limit = c.length + 2 * engineBlock + 8192 + (int) (c.predelayMs * 48.0f);
        const auto expectedBlocks = limit / engineBlock + 1;
        int blocks = 0;
        while (! s.slot.isIdle() && blocks < 1000)
        {
            s.runConstant (512, 0.0f, 512);
            ++blocks;
        }
        EXPECT_EQ (blocks, expectedBlocks);

        // Idle: a send at the threshold adds nothing; anything above starts in the same block.
        auto quiet = s.runConstant (512, 0.000001f, 512);
        EXPECT_EQ (*std::max_element (quiet.left.begin(), quiet.left.end()), 0.0f);
        EXPECT_TRUE (s.slot.isIdle());

        Stereo click (512);
        // A single 0.5 sample at the start of the block must wake the slot within that block; only
        // without predelay is output expected at sample 0.
        click.left[0] = 0.5f;
        const auto woken = s.run (click, 512);
        EXPECT_FALSE (s.slot.isIdle());
        if (c.predelayMs == 0.0f)
        {
            EXPECT_NE (woken.left[0], 0.0f);
        }
    }
}

// Off and on again, the slot must sound exactly like a fresh one: no old predelayed input,
// no old tail from the convolver's history.
TEST (IrReverb, SwitchingOffAndOnReplaysNothingOld)
{
    // A 20000-tap response, and 30000 input samples that cover its tail plus the 2400-sample (50
    // ms) predelay after the clicks at 300 and 700.
    const auto response = decayingNoise (20000, 2, 9);
    Stereo impulse (30000);
    impulse.left[300] = 1.0f;
    impulse.right[700] = -0.5f;

    Slot fresh;
    fresh.values[MasterParam::irPredelay] = 50.0f;
    fresh.slot.setImpulse (response, rate);
    // The reference is a fresh slot with the same response and predelay, so any state left in the
    // other slots shows as a difference.
    const auto expected = fresh.run (impulse);

    for (auto how : { "irOn", "response removed" })
    {
        SCOPED_TRACE (how);
        Slot s;
        s.values[MasterParam::irPredelay] = 50.0f;
        s.slot.setImpulse (response, rate);
        s.run (noise (14000, 0.5f, 10));   // mid-tail, predelay ring full

        if (std::string (how) == "irOn")
        {
            // irOn goes off for one 256-sample block of 0.3 send, then back on.
            s.values[MasterParam::irOn] = 0.0f;
            s.runConstant (256, 0.3f);
            s.values[MasterParam::irOn] = 1.0f;
        }
        else
        {
            // An empty response with rate 0 removes the loaded one; the same 256 samples then pass
            // with none loaded.
            s.slot.setImpulse ({}, 0.0);
            s.runConstant (256, 0.3f);
            s.slot.setImpulse (response, rate);
        }

        const auto main = s.run (impulse);
        // Largest difference on either channel against the fresh slot.
        double worst = 0.0;
        for (size_t i = 0; i < main.size(); ++i)
            worst = std::max ({ worst, (double) std::abs (main.left[i] - expected.left[i]),
                                (double) std::abs (main.right[i] - expected.right[i]) });
        EXPECT_LT (worst, 1e-4);   // the old tail would be of the order of 1
    }
}

TEST (IrReverb, NonFiniteResponseIsRefusedAndTheOldOneKeepsPlaying)
{
    Slot s;
    // The 0.5 tap stays loaded when the NaN response is refused, so every output sample stays 0.25
    // × 0.5 = 0.125.
    s.slot.setImpulse (singleTap (0.5f), rate);
    auto bad = decayingNoise (1000, 2, 11);
    bad.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());

    EXPECT_FALSE (s.slot.setImpulse (bad, rate));
    EXPECT_TRUE (s.slot.hasImpulse());

    const auto main = s.runConstant (2048, 0.25f);
    for (size_t i = 0; i < main.size(); ++i)
        ASSERT_NEAR (main.left[i], 0.125f, 1e-6f) << i;
}

// A long response takes about a second to be resampled to a high engine rate; whoever waits
// for the build (closing the processor) asks it to stop. It is asked between the pieces of the
// build, and a build stopped at any of them leaves the slot with the response it had.
TEST (IrReverb, StopRequestEndsTheBuildAtEveryPieceAndKeepsTheOldResponse)
{
    // 16000 samples at 8 kHz are two seconds; at 48 kHz the build makes 96000 samples and at 96
    // kHz it would make 192000.
    const double responseRate = 8000.0;                       // resampled to 48 kHz: six times as long
    const auto response = decayingNoise (16000, 2, 14);       // several pieces of resampling
    const auto resampledAt96k = (int) std::ceil (16000 * 96000.0 / responseRate);

    int asks = 0;
    {
        IrReverb unstopped;
        unstopped.prepare (rate, engineBlock);
        // A callback that never asks to stop just counts how often the build checks it.
        ASSERT_TRUE (unstopped.setImpulse (response, responseRate, [&] { ++asks; return false; }));
        EXPECT_EQ (unstopped.getImpulseLength(), (int) std::ceil (16000 * rate / responseRate));
    }
    ASSERT_GT (asks, 4) << "asked between the pieces, not only before and after";

    // Stops the build at each of those checks in turn.
    for (int stopAt = 1; stopAt <= asks; ++stopAt)
    {
        SCOPED_TRACE ("stop at ask " + juce::String (stopAt) + " of " + juce::String (asks));
        Slot s;
        s.slot.setImpulse (singleTap (0.5f), rate);
        s.runConstant (512, 0.0f);   // adopted

        int asked = 0;
        // The callback answers stop once it has been called stopAt times.
        EXPECT_FALSE (s.slot.setImpulse (response, responseRate, [&] { return ++asked >= stopAt; }));
        EXPECT_EQ (asked, stopAt) << "nothing more is done once it says stop";
        EXPECT_FALSE (s.slot.hasIncoming());
        // Length 1 is the old single tap.
        EXPECT_EQ (s.slot.getImpulseLength(), 1);

        const auto main = s.runConstant (1024, 0.25f);
        for (size_t i = 0; i < main.size(); ++i)
            ASSERT_NEAR (main.left[i], 0.125f, 1e-6f) << i;

        // A new engine rate rebuilds from the stored response: still the old one.
        s.slot.prepare (2.0 * rate, engineBlock);
        // Rebuilt from the kept one-sample tap at 96 kHz the length is ceil(1 × 2) = 2, far from
        // the 192000 of the refused response.
        EXPECT_EQ (s.slot.getImpulseLength(), 2);
        EXPECT_NE (s.slot.getImpulseLength(), resampledAt96k);
    }
}

// A long response at a high rate may not fit in memory. Refused at any step of the build,
// the slot keeps playing its old response and keeps it to rebuild at a new engine rate.
TEST (IrReverb, BuildThatRunsOutOfMemoryLeavesTheSlotAsItWas)
{
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "needs the allocation hooks, which the sanitizers replace";

    struct Case { const char* name; double responseRate; size_t ceiling; };
    // Stereo float, one second at 48 kHz is 48000 × 2 × 4 = 384000 bytes, above a 256 kB ceiling;
    // at 24 kHz it is half that, under 300 kB, until resampled.
    const Case cases[] = {
        // One second at 48 kHz: its 384 kB copy is refused, the convolver's 164 kB pieces are not.
        { "keeping the copy", rate, 256 * 1024 },
        // One second at 24 kHz: its 192 kB copy fits, the 384 kB resampled to 48 kHz does not.
        { "resampling", rate / 2, 300 * 1024 },
    };
    const auto old = decayingNoise (1000, 2, 16);
    const auto send = noise (4096, 0.3f, 17);

    // A slot that never sees the large response gives the reference outputs at 48 kHz and after a
    // rebuild at 96 kHz.
    Slot untouched;
    untouched.slot.setImpulse (old, rate);
    const auto before = untouched.run (send);
    untouched.slot.prepare (2.0 * rate, engineBlock);
    const auto rebuilt = untouched.run (send);

    const auto worstDifference = [] (const Stereo& a, const Stereo& b)
    {
        double worst = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            worst = std::max ({ worst, (double) std::abs (a.left[i] - b.left[i]), (double) std::abs (a.right[i] - b.right[i]) });
        return worst;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Slot s;
        s.slot.setImpulse (old, rate);
        const auto large = decayingNoise ((int) c.responseRate, 2, 18);
        {
            morvtest::AllocationCeiling ceiling (c.ceiling);
            EXPECT_FALSE (s.slot.setImpulse (large, c.responseRate));
        }

        // Length, output and rebuilt output must all match the untouched slot exactly, to the last
        // bit.
        EXPECT_EQ (s.slot.getImpulseLength(), 1000);
        EXPECT_EQ (worstDifference (s.run (send), before), 0.0);
        s.slot.prepare (2.0 * rate, engineBlock);
        EXPECT_EQ (worstDifference (s.run (send), rebuilt), 0.0) << "rebuilt from the response it kept";
    }
}

TEST (IrReverb, NewEngineRateRebuildsTheResponseAndTheSameRateKeepsIt)
{
    IrReverb slot;
    slot.prepare (48000.0, 512);
    slot.setImpulse (decayingNoise (1000, 2, 12), 48000.0);
    EXPECT_EQ (slot.getImpulseLength(), 1000);

    slot.prepare (44100.0, 512);
    // 1000 samples from 48 to 44.1 kHz: ceil(1000 × 44100 / 48000) = ceil(918.75) = 919.
    EXPECT_EQ (slot.getImpulseLength(), 919);
    // After prepare nothing waits to be adopted by process.
    EXPECT_FALSE (slot.hasIncoming());

    // Given at the engine rate, the 882 samples are taken without resampling and wait to be
    // adopted.
    slot.setImpulse (decayingNoise (882, 1, 13), 44100.0);   // at the engine rate: as it is
    // Only the block size changes, which keeps the waiting convolver.
    slot.prepare (44100.0, 256);
    EXPECT_TRUE (slot.hasIncoming()) << "the same rate keeps the waiting convolver";
}

TEST (IrReverb, SwappingResponsesDuringPlaybackAllocatesAndLocksNothing)
{
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";

    Slot s;
    // A one-second response is already loaded when the second thread starts swapping.
    s.slot.setImpulse (decayingNoise (48000, 2, 14), rate);
    const auto send = noise (1 << 16, 0.3f, 15);
    Stereo main (send.size());
    std::atomic<int> swaps { 0 };
    constexpr int wantedSwaps = 6;

    // A second thread sets six responses of 24000 to 44000 samples, each followed by freeRetired
    // and a 15 ms pause, so the swaps spread over many audio blocks.
    std::thread pool ([&]
    {
        for (int k = 0; k < wantedSwaps; ++k)
        {
            s.slot.setImpulse (decayingNoise (24000 + 4000 * k, 2, 20u + (unsigned) k), rate);
            s.slot.freeRetired();
            ++swaps;
            std::this_thread::sleep_for (std::chrono::milliseconds (15));
        }
    });

    morvtest::RealtimeCounts counts;
    int adopted = 0;
    {
        // Inside this scope every allocation, free, lock and condition wait is counted, covering
        // process and hasIncoming.
        morvtest::RealtimeGuard guard;
        size_t pos = 0;

        // Runs until every response has been handed over and taken.
        for (int blocks = 0; blocks < 200000 && (swaps.load() < wantedSwaps || s.slot.hasIncoming()); ++blocks)
        {
            // A drop of hasIncoming from true to false across one process call counts as an
            // adoption.
            const auto had = s.slot.hasIncoming();
            s.slot.process (send.left.data() + pos, send.right.data() + pos, main.left.data() + pos,
                            main.right.data() + pos, 256, s.values.data());
            adopted += had && ! s.slot.hasIncoming() ? 1 : 0;
            // Advances by 256 while the next 512 samples fit, else wraps to 0, so every block
            // stays inside the 65536-sample send: after 65280 the next position is 0.
            pos = pos + 512 <= send.size() ? pos + 256 : 0;
        }

        // Counts are copied before the guard ends, so joining the thread and the checks below are
        // not counted.
        counts = guard.counts();
    }

    pool.join();
    // At least one handover happened inside the counted loop, so the zero counts cover adoption as
    // well.
    EXPECT_GE (adopted, 1);
    EXPECT_FALSE (s.slot.hasIncoming());
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.frees, 0);
    EXPECT_EQ (counts.locks, 0);
    EXPECT_EQ (counts.condWaits, 0);
}
