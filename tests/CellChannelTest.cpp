/*
 * Checks the biquad designers and the per-cell channel strip against worked numbers. The designers
 * are tested through their analytic transfer function (responseDb) and by running a sine through
 * processBiquad (measuredGainDb). The strip is tested through StripRig, which owns the parameter
 * array, the persistent CellChannelState and every buffer, and calls processCellStrip one block at
 * a time. Input comes from generator functions of absolute sample position and channel, so a
 * signal keeps its phase across blocks, and state carries over from one run to the next. The tests
 * read the cell bus back after each block, because the strip writes its result into it in place.
 */
#include "engine/Biquad.h"
#include "engine/CellChannel.h"
#include "processor/model/CellParams.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <complex>
#include <vector>

namespace
{
constexpr double pi = 3.141592653589793238462643383279;

// Magnitude of the section's transfer function at one frequency, in dB.
double responseDb (const BiquadCoefficients& c, double frequency, double sampleRate)
{
    // z1 is e^(-jω) with ω = 2π·frequency/sampleRate, i.e. the z^-1 term evaluated on the unit
    // circle; z2 is z^-2.
    const auto z1 = std::polar (1.0, -2.0 * pi * frequency / sampleRate);
    const auto z2 = z1 * z1;
    // The section's H(z) with a0 normalised to 1. The float coefficients are widened to double so
    // that the evaluation adds no rounding error of its own to the check.
    const auto h = ((double) c.b0 + (double) c.b1 * z1 + (double) c.b2 * z2)
                 / (1.0 + (double) c.a1 * z1 + (double) c.a2 * z2);
    // A linear magnitude of 2 gives about 6.02 dB, and 0.5 gives about -6.02 dB.
    return 20.0 * std::log10 (std::abs (h));
}

// Drives a sine through the section and measures the settled RMS gain in dB.
double measuredGainDb (const BiquadCoefficients& c, double frequency, double sampleRate)
{
    // Half a second to let the filter settle and half a second to measure: 24000 samples each at
    // 48 kHz.
    const int settle = (int) sampleRate / 2, measure = (int) sampleRate / 2;
    std::vector<float> signal ((size_t) (settle + measure));
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = (float) (0.5 * std::sin (2.0 * pi * frequency * (double) i / sampleRate));

    // A copy of the settled input, taken before processBiquad overwrites signal in place.
    std::vector<float> in (signal.begin() + settle, signal.end());
    // The filter states start from silence, so the settle period absorbs the start-up transient.
    float z1 = 0, z2 = 0;
    processBiquad (c, signal.data(), (int) signal.size(), z1, z2);

    double sumIn = 0, sumOut = 0;
    for (int i = 0; i < measure; ++i)
    {
        sumIn += (double) in[(size_t) i] * in[(size_t) i];
        sumOut += (double) signal[(size_t) (settle + i)] * signal[(size_t) (settle + i)];
    }
    // The sums are of squared samples, so the energy ratio takes 10·log10 rather than 20·log10.
    return 10.0 * std::log10 (sumOut / sumIn);
}

enum class Band { lowShelf, peak, highShelf };

// Picks the designer for the band. The bool passed to makeShelfFilter selects the high shelf, and
// the shelves take no Q.
BiquadCoefficients design (Band band, double frequency, double q, double gainDb, double rate)
{
    switch (band)
    {
        case Band::lowShelf:  return makeShelfFilter (false, frequency, gainDb, rate);
        case Band::highShelf: return makeShelfFilter (true, frequency, gainDb, rate);
        // The peak case leaves the switch, so the final return also covers any value the switch
        // does not list.
        case Band::peak:      break;
    }
    return makePeakFilter (frequency, q, gainDb, rate);
}

// probe is the frequency at which the response is evaluated, and expectedDb is the gain required
// there.
struct ResponseCase
{
    const char* what;
    Band band;
    double frequency, q, gainDb, sampleRate;
    double probe, expectedDb;
};

// A shelf at its own frequency should give half its gain (12 → 6, -18 → -9), and far into its band
// the full gain. The clamped cases check a design frequency beyond a limit: 30000 Hz at 48 kHz is
// treated as 21600 Hz (0.45·fs), so that probe shows half of 12 dB, and a 2 Hz peak acts as a 10
// Hz peak.
const ResponseCase responseCases[] = {
    { "low shelf, far below",        Band::lowShelf,  100.0,  0.8,  12.0, 48000.0,    5.0,  12.0 },
    { "low shelf, at its frequency", Band::lowShelf,  100.0,  0.8,  12.0, 48000.0,  100.0,   6.0 },
    { "low shelf cut, at frequency", Band::lowShelf,  300.0,  0.8, -18.0, 44100.0,  300.0,  -9.0 },
    { "low shelf, far above",        Band::lowShelf,  100.0,  0.8,  12.0, 48000.0, 8000.0,   0.0 },
    { "high shelf, at its frequency",Band::highShelf, 8000.0, 0.8,  -9.0, 48000.0, 8000.0,  -4.5 },
    { "high shelf, near Nyquist",    Band::highShelf, 2000.0, 0.8,  10.0, 48000.0, 23900.0, 10.0 },
    { "high shelf, far below",       Band::highShelf, 8000.0, 0.8,  -9.0, 48000.0,   50.0,   0.0 },
    { "high shelf clamped to 0.45 fs",Band::highShelf,30000.0,0.8,  12.0, 48000.0, 21600.0,  6.0 },
    { "peak boost at centre",        Band::peak,     1000.0,  0.8,  18.0, 48000.0, 1000.0,  18.0 },
    { "peak cut at centre",          Band::peak,     3000.0,  4.0,  -6.0, 96000.0, 3000.0,  -6.0 },
    { "peak far from centre",        Band::peak,     1000.0,  8.0,  12.0, 48000.0,   40.0,   0.0 },
    { "peak clamped to 10 Hz",       Band::peak,        2.0,  0.8,   6.0, 48000.0,   10.0,   6.0 },
};
}

TEST (BiquadDesign, ResponseMatchesDesignedGain)
{
    for (const auto& t : responseCases)
    {
        SCOPED_TRACE (t.what);
        const auto c = design (t.band, t.frequency, t.q, t.gainDb, t.sampleRate);
        // Every case has a gain well clear of the flat band, so an inactive (identity) section
        // would mean the designer ignored the request.
        ASSERT_TRUE (c.active);
        EXPECT_NEAR (responseDb (c, t.probe, t.sampleRate), t.expectedDb, 0.05);
    }
}

// The same design rules checked on real samples rather than on the formula.
TEST (BiquadDesign, SineThroughSectionHasDesignedGain)
{
    const auto low = makeShelfFilter (false, 200.0, 9.0, 48000.0);
    EXPECT_NEAR (measuredGainDb (low, 200.0, 48000.0), 4.5, 0.05);
    // 20 Hz is a decade below the 200 Hz shelf, near but not fully at the shelf plateau, so the
    // tolerance is looser.
    EXPECT_NEAR (measuredGainDb (low, 20.0, 48000.0), 9.0, 0.1);

    const auto peak = makePeakFilter (2500.0, 1.5, -12.0, 48000.0);
    EXPECT_NEAR (measuredGainDb (peak, 2500.0, 48000.0), -12.0, 0.05);

    const auto high = makeShelfFilter (true, 6000.0, 6.0, 48000.0);
    EXPECT_NEAR (measuredGainDb (high, 6000.0, 48000.0), 3.0, 0.05);
}

// A gain within ±0.05 dB, the boundary included, must produce an inactive pass-through section
// with exact identity coefficients, so callers can skip it.
TEST (BiquadDesign, GainWithinTwentiethOfDecibelIsIdentity)
{
    for (auto gain : { 0.0, 0.05, -0.05 })
    {
        for (const auto& c : { makeShelfFilter (false, 100.0, gain, 48000.0),
                               makeShelfFilter (true, 8000.0, gain, 48000.0),
                               makePeakFilter (1000.0, 0.8, gain, 48000.0) })
        {
            EXPECT_FALSE (c.active);
            EXPECT_EQ (c.b0, 1.0f);
            EXPECT_EQ (c.b1, 0.0f);
            EXPECT_EQ (c.b2, 0.0f);
            EXPECT_EQ (c.a1, 0.0f);
            EXPECT_EQ (c.a2, 0.0f);
        }
    }

    // 0.051 dB is just past the boundary and must give an active section.
    EXPECT_TRUE (makePeakFilter (1000.0, 0.8, 0.051, 48000.0).active);
}

// A Q of 0 must produce exactly the coefficients of Q 0.1, which shows that the width is clamped
// from below rather than dividing by zero.
TEST (BiquadDesign, PeakWidthIsFlooredAtOneTenth)
{
    const auto floored = makePeakFilter (1000.0, 0.1, 6.0, 48000.0);
    const auto zero = makePeakFilter (1000.0, 0.0, 6.0, 48000.0);
    EXPECT_EQ (zero.b0, floored.b0);
    EXPECT_EQ (zero.b2, floored.b2);
    EXPECT_EQ (zero.a2, floored.a2);
    // Q 0.1 spans many octaves, so a decade below the centre still gets over half the boost.
    EXPECT_GT (responseDb (floored, 100.0, 48000.0), 3.0);
}

namespace
{
using namespace quib;

// One cell strip with its own cell bus, 16 output pairs and 4 send pairs.
struct StripRig
{
    // Every run and measurement below is sized in blocks of 512 samples at 48 kHz.
    static constexpr int blockSize = 512;
    static constexpr double sampleRate = 48000.0;

    // Indexed by the P:: constants and read by processCellStrip on each call, so a change made
    // with set takes effect on the next run.
    float params[numCellParams];
    // Persists between runs: filter states, the last applied gains and the compressor envelope all
    // carry over.
    CellChannelState state;
    std::vector<float> cellLeft, cellRight;
    // Sixteen stereo output pairs, where bus b uses channels 2b and 2b+1.
    std::array<std::vector<float>, 32> outputChannels;
    // Four stereo send pairs. sends[2s] and sends[2s+1] are the left and right of send s.
    std::array<std::vector<float>, 8> sendData;
    float* sends[8];
    SoundEngine::OutputBuses outputs;
    // Written by the strip with the compressor's gain reduction in dB. It starts at -1, a value
    // none of the expected readings takes.
    std::atomic<float> compGrDb { -1.0f };
    // Advances by each run's length, so generators continue the signal seamlessly from one block
    // to the next.
    long position = 0;   // samples generated so far

    StripRig()
    {
        defaultCellParams (params);
        cellLeft.resize (blockSize);
        cellRight.resize (blockSize);
        for (auto& c : outputChannels)
            c.resize (blockSize);
        for (int i = 0; i < 8; ++i)
        {
            sendData[(size_t) i].resize (blockSize);
            sends[i] = sendData[(size_t) i].data();
        }
        for (int b = 0; b < 16; ++b)
            outputs[(size_t) b] = { outputChannels[(size_t) (2 * b)].data(), outputChannels[(size_t) (2 * b + 1)].data() };
    }

    void set (int index, float value) { params[index] = value; }
    // Nulls both pointers of the pair, which is how a bus the host has not enabled is represented.
    // The routing test skips buses whose left pointer is null.
    void disableBus (int b) { outputs[(size_t) b] = {}; }

    float* out (int bus, int channel) { return outputChannels[(size_t) (2 * bus + channel)].data(); }

    // Fills the cell bus from gen(sample position, channel), clears every output and send, runs one block.
    void run (const std::function<float (long, int)>& gen, int numSamples = blockSize)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            cellLeft[(size_t) i] = gen (position + i, 0);
            cellRight[(size_t) i] = gen (position + i, 1);
        }
        position += numSamples;
        for (auto& c : outputChannels)
            std::fill (c.begin(), c.end(), 0.0f);
        for (auto& c : sendData)
            std::fill (c.begin(), c.end(), 0.0f);

        // The cell bus buffers are both input and output: after this call they hold the processed
        // cell signal.
        processCellStrip (params, state, cellLeft.data(), cellRight.data(), outputs, sends,
                          numSamples, sampleRate, compGrDb);
    }

    void runFor (double seconds, const std::function<float (long, int)>& gen)
    {
        // The block count truncates: 0.5 s is 46.875 blocks and gives 46, 0.1 s gives 9, and 2 s
        // gives 187.
        for (int n = (int) (seconds * sampleRate / blockSize); n > 0; --n)
            run (gen);
    }

    static bool allZero (const float* data, int numSamples = blockSize)
    {
        return std::all_of (data, data + numSamples, [] (float x) { return x == 0.0f; });
    }
};

// Both channels get the same sample. The phase comes from the absolute position, so it stays
// continuous across blocks.
std::function<float (long, int)> sine (double frequency, double amplitude)
{
    return [=] (long i, int) { return (float) (amplitude * std::sin (2.0 * pi * frequency * (double) i / StripRig::sampleRate)); };
}

std::function<float (long, int)> constant (float value)
{
    return [=] (long, int) { return value; };
}

// Alternating +a, -a: a fixed peak level for the compressor's detector.
std::function<float (long, int)> square (float amplitude)
{
    // Even positions give +a and odd positions give -a, so every sample's magnitude equals the
    // peak level.
    return [=] (long i, int) { return (i & 1) != 0 ? -amplitude : amplitude; };
}

// numSamples must be positive, because zero would divide by zero.
double rms (const float* data, int numSamples)
{
    double sum = 0;
    for (int i = 0; i < numSamples; ++i)
        sum += (double) data[i] * data[i];
    return std::sqrt (sum / numSamples);
}

// For example, -6 dB gives about 0.501 and 12 dB gives about 3.98.
float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }
}

TEST (CellChannelEq, BandGainsMeasuredOnOutputMatchDesign)
{
    struct Case { const char* what; std::vector<std::pair<int, float>> settings; double probe; double expectedDb; };
    // Expected values follow the designers' rules: a shelf at its frequency gives half its gain
    // (12 → 6, -12 → -6), and a 9 dB peak plus a -6 dB output level gives 3 dB.
    const Case cases[] = {
        { "low shelf at its frequency", { { P::eqLow, 12.0f }, { P::eqLowFreq, 100.0f } }, 100.0, 6.0 },
        { "low shelf well below",       { { P::eqLow, -12.0f }, { P::eqLowFreq, 400.0f } }, 30.0, -12.0 },
        { "peak at its centre",         { { P::eqMid, 9.0f }, { P::eqMidFreq, 1000.0f }, { P::eqMidQ, 2.0f } }, 1000.0, 9.0 },
        { "high shelf at its frequency",{ { P::eqHigh, -12.0f }, { P::eqHighFreq, 8000.0f } }, 8000.0, -6.0 },
        { "peak plus output level",     { { P::eqMid, 9.0f }, { P::eqMidFreq, 1000.0f }, { P::eqLevel, -6.0f } }, 1000.0, 3.0 },
        { "bands away from the probe",  { { P::eqLow, 18.0f }, { P::eqLowFreq, 60.0f }, { P::eqHigh, 18.0f }, { P::eqHighFreq, 15000.0f } }, 1000.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StripRig rig;
        for (auto [index, value] : c.settings)
            rig.set (index, value);

        const auto input = sine (c.probe, 0.25);
        // Half a second of settling before measuring, so filter transients have died away.
        rig.runFor (0.5, input);

        // A whole number of seconds' worth of blocks spans many periods of even the lowest probe.
        double sums[2] = {};
        // 94 blocks of 512 is 48128 samples, just over one second.
        const int blocks = 94;
        for (int b = 0; b < blocks; ++b)
        {
            rig.run (input);
            for (int ch = 0; ch < 2; ++ch)
                sums[ch] += std::pow (rms (rig.out (0, ch), StripRig::blockSize), 2.0);
        }

        // The 0.25-amplitude sine has an RMS of about 0.1768, scaled by the expected linear gain.
        const auto expectedRms = 0.25 / std::sqrt (2.0) * std::pow (10.0, c.expectedDb / 20.0);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (20.0 * std::log10 (std::sqrt (sums[ch] / blocks) / expectedRms), 0.0, 0.05);
    }
}

// Flat bands and the default level must leave the samples bit-identical, on the cell bus and on
// the main output pair alike.
TEST (CellChannelEq, FlatBandsAtUnityLevelLeaveSignalBitIdentical)
{
    StripRig rig;
    rig.set (P::eqLow, 0.04f);
    rig.set (P::eqMid, -0.05f);   // the boundary itself counts as flat
    rig.set (P::eqHigh, 0.0f);
    const auto input = sine (440.0, 0.7);
    rig.run (input);

    for (int i = 0; i < StripRig::blockSize; ++i)
    {
        // position started at 0, so input(i, ...) regenerates exactly the samples this block
        // received.
        ASSERT_EQ (rig.cellLeft[(size_t) i], input (i, 0));
        ASSERT_EQ (rig.out (0, 1)[i], input (i, 1));
    }
}

// A level change must ramp linearly across the block after the change: sample k gets 1 + (target −
// 1)·(k + 1)/n.
TEST (CellChannelEq, LevelChangeRampsAcrossNextBlockAndEndsOnTarget)
{
    StripRig rig;
    rig.run (constant (1.0f));
    // The first block starts already at unity gain, with no ramp from some other initial value.
    EXPECT_EQ (rig.cellLeft[0], 1.0f);

    rig.set (P::eqLevel, -6.0f);
    rig.run (constant (1.0f));

    const auto target = dbToGain (-6.0f);
    const auto n = StripRig::blockSize;
    EXPECT_EQ (rig.cellLeft[(size_t) n - 1], target);
    EXPECT_EQ (rig.cellRight[(size_t) n - 1], target);
    // k = 0 has taken the first of 512 steps toward the target.
    EXPECT_NEAR (rig.cellLeft[0], 1.0f + (target - 1.0f) / (float) n, 1.0e-6f);
    // k = 255 is halfway, so it sits at the mean of 1 and the target.
    EXPECT_NEAR (rig.cellLeft[(size_t) n / 2 - 1], 0.5f * (1.0f + target), 1.0e-6f);
    // Reading the block in reverse in ascending order means the forward ramp never rises.
    EXPECT_TRUE (std::is_sorted (rig.cellLeft.rbegin(), rig.cellLeft.rend()));

    // Settled: the following block holds the target throughout.
    rig.run (constant (1.0f));
    EXPECT_EQ (rig.cellLeft[0], target);
}

TEST (CellChannelEq, SwitchingOffBypassesAndRestartsAtNewTargetWithoutRamp)
{
    StripRig rig;
    rig.set (P::eqLevel, -6.0f);
    rig.set (P::eqMid, 6.0f);
    rig.run (sine (1000.0, 0.5));
    // Holds the mid band's four filter states as they stood after active processing.
    const auto midStates = std::vector<float> (rig.state.eqState[1], rig.state.eqState[1] + 4);

    rig.set (P::eqOn, 0.0f);
    rig.run (constant (0.25f));
    // The -1 marks no gain as applied, so the next active block starts at its target without
    // ramping.
    EXPECT_EQ (rig.state.lastEqGain, -1.0f);
    EXPECT_TRUE (std::all_of (rig.cellLeft.begin(), rig.cellLeft.end(), [] (float x) { return x == 0.25f; }));
    // Switching the EQ off must freeze the band states rather than reset them.
    EXPECT_EQ (std::vector<float> (rig.state.eqState[1], rig.state.eqState[1] + 4), midStates);

    rig.set (P::eqOn, 1.0f);
    rig.set (P::eqMid, 0.0f);
    rig.set (P::eqLevel, -12.0f);
    rig.run (constant (1.0f));
    // The first sample already carries the new -12 dB level, which shows no ramp from the old -6
    // dB.
    EXPECT_EQ (rig.cellLeft[0], dbToGain (-12.0f));
    EXPECT_EQ (rig.cellLeft[100], dbToGain (-12.0f));
    // A band that falls back within 0.05 dB of flat clears its states.
    EXPECT_TRUE (StripRig::allZero (rig.state.eqState[1], 4));
}

TEST (CellChannelSaturation, CurvesGiveExpectedValues)
{
    struct Case { int mode; float x; float expected; };
    // The drive gain: 12 dB gives about 3.98 linear.
    const auto g = dbToGain (12.0f);
    // Mode 0 maps ±1 to ±1 under its normaliser. Mode 2 is linear (0.2·g) until it clips to ±1,
    // reached at 0.5. Mode 4 is lopsided, tending to 1 above and -0.6 below. Mode 7 gives the same
    // value as mode 0.
    const Case cases[] = {
        { 0, 0.1f, 0.378592f }, { 0, 1.0f, 1.0f }, { 0, -1.0f, -1.0f },
        { 1, 0.3f, 0.710647f }, { 1, -0.3f, -0.651343f },
        { 2, 0.2f, 0.2f * g }, { 2, 0.5f, 1.0f }, { 2, -0.5f, -1.0f },
        { 4, 0.1f, 0.697091f }, { 4, -0.1f, -0.418254f }, { 4, -50.0f, -0.6f }, { 4, 50.0f, 1.0f },
        { 7, 0.1f, 0.378592f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " x " << c.x);
        // The normaliser passed to the curve is (g + 1)/g for mode 1 and 1/tanh(g) for every other
        // mode.
        const auto n = c.mode == 1 ? (g + 1.0f) / g : 1.0f / std::tanh (g);
        EXPECT_NEAR (saturateSample (c.mode, c.x, g, n), c.expected, 2.0e-5f);
    }
}

TEST (CellChannelSaturation, TubeCurveFollowsTanhAcrossDriveRange)
{
    // With a normaliser of 1, mode 0 must match tanh(g·x) to 2e-7 across x in [-2, 2] for drives
    // from 0.1 to 40 dB.
    for (auto driveDb : { 0.1f, 6.0f, 20.0f, 40.0f })
    {
        const auto g = dbToGain (driveDb);
        for (float x = -2.0f; x <= 2.0f; x += 0.001f)
            ASSERT_NEAR (saturateSample (0, x, g, 1.0f), std::tanh ((double) g * x), 2.0e-7) << driveDb << " dB, x " << x;
    }
}

TEST (CellChannelSaturation, WithoutDriveOnlyTheLevelApplies)
{
    StripRig rig;
    // A drive of 0.05 dB counts as no drive, so mode and tone must have no effect and only the
    // output level is applied, exactly.
    rig.set (P::satDrive, 0.05f);
    rig.set (P::satMode, 2.0f);
    rig.set (P::satTone, 1000.0f);
    rig.set (P::satLevel, -6.0f);
    const auto input = sine (3000.0, 0.9);
    rig.run (input);

    for (int i = 0; i < StripRig::blockSize; ++i)
        ASSERT_EQ (rig.cellLeft[(size_t) i], input (i, 0) * dbToGain (-6.0f));
}

TEST (CellChannelSaturation, DryMixLeavesSignalUnchanged)
{
    StripRig rig;
    rig.set (P::satDrive, 30.0f);
    // With the mix fully dry, even 30 dB of drive must leave the samples identical.
    rig.set (P::satMix, 0.0f);
    const auto input = sine (200.0, 0.8);
    rig.run (input);

    for (int i = 0; i < StripRig::blockSize; ++i)
        ASSERT_EQ (rig.cellRight[(size_t) i], input (i, 1));
}

TEST (CellChannelSaturation, BitcrusherHoldsQuantisedValuesForWholeQuartersOfDrive)
{
    StripRig rig;
    rig.set (P::satMode, 3.0f);
    rig.set (P::satDrive, 12.0f);   // 9.5 bits, hold 4 samples
    // 9.5 bits over the range -1 to 1 gives a step of 2/2^9.5 = 2^-8.5.
    const auto step = std::pow (2.0f, -8.5f);
    const auto input = sine (97.0, 0.6);
    rig.run (input);

    for (int i = 0; i < StripRig::blockSize; ++i)
    {
        const auto y = rig.cellLeft[(size_t) i];
        // The first sample of the sample's group of four, which the crusher must hold.
        const auto held = rig.cellLeft[(size_t) (i - i % 4)];
        ASSERT_NEAR (y, held, 1.0e-7f) << "sample " << i;   // the wet mix x + (y - x) rounds
        // Each output must be a whole number of steps.
        ASSERT_NEAR (y / step, std::round (y / step), 1.0e-3f);
        // The held value must be within half a step of the input at the group's first sample, as
        // rounding to the nearest step gives.
        ASSERT_NEAR (y, input (i - i % 4, 0), step * 0.5f + 1.0e-6f);
    }
    // The sine moves: not everything is one held value.
    EXPECT_NE (rig.cellLeft[0], rig.cellLeft[200]);
}

TEST (CellChannelSaturation, FuzzRemovesItsDcOffset)
{
    StripRig rig;
    rig.set (P::satMode, 4.0f);
    rig.set (P::satDrive, 12.0f);
    const auto input = sine (100.0, 0.8);

    // The curve alone is lopsided: positive half up to 1, negative half down to only -0.6.
    double curveMean = 0;
    // 4800 samples are ten whole periods of the 100 Hz sine, so any non-zero mean is DC that the
    // curve itself produced.
    for (int i = 0; i < 4800; ++i)
        curveMean += saturateSample (4, input (i, 0), dbToGain (12.0f), 1.0f);
    EXPECT_GT (curveMean / 4800.0, 0.1);

    // Two seconds let the DC removal settle before measuring.
    rig.runFor (2.0, input);
    double sum = 0;
    long count = 0;
    // 15 blocks are 7680 samples, exactly 16 periods of 100 Hz, so the sine itself contributes no
    // mean.
    for (int b = 0; b < 15; ++b, count += StripRig::blockSize)
    {
        rig.run (input);
        for (auto x : rig.cellLeft)
            sum += x;
    }
    EXPECT_NEAR (sum / (double) count, 0.0, 0.01);
}

TEST (CellChannelSaturation, ToneLowPassDampsHighFrequencies)
{
    auto measure = [] (float tone)
    {
        StripRig rig;
        rig.set (P::satDrive, 0.1f);
        rig.set (P::satTone, tone);
        const auto input = sine (10000.0, 0.1);
        rig.runFor (0.1, input);
        rig.run (input);
        return 20.0 * std::log10 (rms (rig.cellLeft.data(), StripRig::blockSize) / (0.1 / std::sqrt (2.0)));
    };

    // At 19900 Hz and above the tone filter is off; the one-pole at 1 kHz has |H| = 0.107 at 10 kHz.
    const auto off = measure (19900.0f);
    // 20000 Hz must behave exactly like 19900 Hz, both with the filter off.
    EXPECT_NEAR (measure (20000.0f), off, 1.0e-9);
    // 20·log10(0.107) is about -19.4 dB.
    EXPECT_NEAR (measure (1000.0f) - off, -19.4, 0.3);
}

TEST (CellChannelCompressor, StaticCurveAndReportedReduction)
{
    struct Case { float inputDb, threshold, ratio, knee, makeUp, mix; float expectedGr, expectedOutDb; };
    // Threshold -20, ratio 4, knee 6 dB: 10 dB over the threshold gives 10·(1 − 1/4) = 7.5 dB. In
    // the knee, the reduction is 0.75·(over + 3)²/12, so 0.5625 at the threshold and 0.140625 at
    // -21.5. Ratio 2 with no knee, 24 dB over, gives 12 dB, and the +6 make-up gives -6 out. A
    // half mix averages 0.1334 wet with 0.3162 dry to 0.2248, which is -12.96 dB.
    const Case cases[] = {
        { -10.0f, -20.0f, 4.0f, 6.0f, 0.0f, 1.0f, 7.5f,      -17.5f },
        { -20.0f, -20.0f, 4.0f, 6.0f, 0.0f, 1.0f, 0.5625f,   -20.5625f },
        { -21.5f, -20.0f, 4.0f, 6.0f, 0.0f, 1.0f, 0.140625f, -21.640625f },
        { -30.0f, -20.0f, 4.0f, 6.0f, 0.0f, 1.0f, 0.0f,      -30.0f },
        {   0.0f, -24.0f, 2.0f, 0.0f, 6.0f, 1.0f, 12.0f,     -6.0f },
        { -10.0f, -20.0f, 4.0f, 6.0f, 0.0f, 0.5f, 7.5f,      -12.964462f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "input " << c.inputDb << " dB, threshold " << c.threshold);
        StripRig rig;
        rig.set (P::compThreshold, c.threshold);
        rig.set (P::compRatio, c.ratio);
        rig.set (P::compKnee, c.knee);
        rig.set (P::compGain, c.makeUp);
        rig.set (P::compMix, c.mix);

        const auto input = square (dbToGain (c.inputDb));
        rig.runFor (0.5, input);

        // The reported reduction leaves out make-up and mix.
        EXPECT_NEAR (rig.compGrDb.load(), c.expectedGr, 0.001f);
        // The square wave's magnitude is constant, so one settled sample shows the steady output
        // level.
        const auto peak = std::abs (rig.out (0, 0)[StripRig::blockSize - 1]);
        EXPECT_NEAR (20.0f * std::log10 (peak), c.expectedOutDb, 0.01f);
    }
}

TEST (CellChannelCompressor, AttackReachesTwoThirdsInItsTime)
{
    StripRig rig;
    rig.set (P::compThreshold, -20.0f);
    rig.set (P::compRatio, 4.0f);
    rig.set (P::compAttack, 10.0f);
    // 480 samples at 48 kHz are exactly the 10 ms attack time.
    rig.run (square (dbToGain (-10.0f)), 480);   // 10 ms

    // A one-pole envelope covers 1 − 1/e (about 63%) of its way to the 7.5 dB target in one time
    // constant, about 4.74 dB.
    EXPECT_NEAR (rig.state.compEnvelopeDb, 7.5f * (1.0f - std::exp (-1.0f)), 0.01f);
}

TEST (CellChannelCompressor, InactiveCompressorPassesSignalAndReportsNoReduction)
{
    struct Case { const char* what; float on, ratio; };
    // A ratio of 1.01 must be treated like switching off, while compOn stays 1.
    const Case cases[] = { { "switched off", 0.0f, 4.0f }, { "ratio 1.01", 1.0f, 1.01f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StripRig rig;
        rig.set (P::compThreshold, -30.0f);
        rig.set (P::compRatio, 4.0f);
        // A square of 0.5 is about -6 dB, far over the -30 dB threshold, so the envelope is well
        // into reduction.
        rig.runFor (0.1, square (0.5f));
        const auto envelope = rig.state.compEnvelopeDb;
        ASSERT_GT (rig.compGrDb.load(), 1.0f);

        rig.set (P::compOn, c.on);
        rig.set (P::compRatio, c.ratio);
        rig.run (square (0.5f));
        // An inactive compressor reports no reduction and leaves its envelope frozen where it was.
        EXPECT_EQ (rig.compGrDb.load(), 0.0f);
        EXPECT_EQ (rig.state.compEnvelopeDb, envelope);
        // Sample 7 is odd, so it holds -0.5 and must pass unscaled.
        EXPECT_EQ (std::abs (rig.out (0, 0)[7]), 0.5f);
    }
}

TEST (CellChannelMix, PanLawKeepsNearSideAtFullLevel)
{
    struct Case { float pan, left, right; };
    // The near side stays at full level while the far side falls linearly: pan -0.5 leaves the
    // right at 0.5, and pan 0.25 leaves the left at 0.75.
    const Case cases[] = { { -1.0f, 1.0f, 0.0f }, { -0.5f, 1.0f, 0.5f }, { 0.0f, 1.0f, 1.0f },
                           { 0.25f, 0.75f, 1.0f }, { 1.0f, 0.0f, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "pan " << c.pan);
        StripRig rig;
        rig.set (P::pan, c.pan);
        rig.set (P::volume, -6.0f);
        rig.run (constant (0.5f));
        const auto v = dbToGain (-6.0f) * 0.5f;
        EXPECT_FLOAT_EQ (rig.out (0, 0)[3], v * c.left);
        EXPECT_FLOAT_EQ (rig.out (0, 1)[3], v * c.right);
        // The cell bus keeps the signal before volume and pan.
        EXPECT_EQ (rig.cellLeft[3], 0.5f);
        EXPECT_EQ (rig.cellRight[3], 0.5f);
    }
}

TEST (CellChannelMix, VolumeAtOrBelowSilenceThresholdReachesNoBus)
{
    // -59.9 and -60 dB must both silence the main pair and all four sends, even with every send at
    // full.
    for (auto volume : { -59.9f, -60.0f })
    {
        SCOPED_TRACE (volume);
        StripRig rig;
        rig.set (P::volume, volume);
        for (auto send : { P::sendA, P::sendB, P::sendC, P::sendD })
            rig.set (send, 1.0f);
        rig.run (constant (1.0f));

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE (StripRig::allZero (rig.out (0, ch)));
        for (auto* s : rig.sends)
            EXPECT_TRUE (StripRig::allZero (s));
    }

    StripRig rig;
    rig.set (P::volume, -59.8f);
    rig.run (constant (1.0f));
    // -59.8 dB passes at its linear gain.
    EXPECT_NEAR (rig.out (0, 0)[0], dbToGain (-59.8f), 1.0e-9f);
}

TEST (CellChannelMix, OutputChoiceRoutesToThatPairOnly)
{
    struct Case { float output; int disabled; int expectedBus; };
    // The output choice is truncated to a bus number (7.4 → 7, 15.6 → 15), and a negative choice
    // falls back to bus 0.
    const Case cases[] = {
        { 4.0f, -1, 4 },     // "Out 5"
        { 7.4f, -1, 7 },
        { 15.6f, -1, 15 },
        { -2.0f, -1, 0 },
        { 4.0f, 4, 0 },      // bus not enabled by the host: plays on "Main"
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "output " << c.output);
        StripRig rig;
        rig.set (P::output, c.output);
        if (c.disabled >= 0)
            rig.disableBus (c.disabled);
        rig.run (constant (0.5f));

        for (int b = 0; b < 16; ++b)
        {
            // Buses without buffers are not checked, since they have nothing to read.
            if (rig.outputs[(size_t) b].left == nullptr)
                continue;
            for (int ch = 0; ch < 2; ++ch)
            {
                if (b == c.expectedBus)
                    EXPECT_EQ (rig.out (b, ch)[StripRig::blockSize - 1], 0.5f) << "bus " << b;
                else
                    EXPECT_TRUE (StripRig::allZero (rig.out (b, ch))) << "bus " << b;
            }
        }
    }
}

TEST (CellChannelMix, SendsFollowFaderAndPanWhateverTheOutput)
{
    for (auto output : { 0.0f, 4.0f })
    {
        SCOPED_TRACE (output);
        StripRig rig;
        rig.set (P::output, output);
        rig.set (P::volume, -6.0f);
        rig.set (P::pan, -0.5f);
        const float levels[4] = { 0.25f, 0.0f, 0.75f, 1.0f };
        rig.set (P::sendA, levels[0]);
        rig.set (P::sendB, levels[1]);
        rig.set (P::sendC, levels[2]);
        rig.set (P::sendD, levels[3]);
        rig.run (constant (0.8f));

        // The sends take the signal after fader and pan: the left is 0.8 at -6 dB, and pan -0.5
        // halves the right.
        const auto l = 0.8f * dbToGain (-6.0f), r = l * 0.5f;
        for (int s = 0; s < 4; ++s)
        {
            SCOPED_TRACE (s);
            // A send at level 0 must leave its pair silent.
            if (levels[s] == 0.0f)
            {
                EXPECT_TRUE (StripRig::allZero (rig.sends[2 * s]));
                EXPECT_TRUE (StripRig::allZero (rig.sends[2 * s + 1]));
                continue;
            }
            EXPECT_FLOAT_EQ (rig.sends[2 * s][100], l * levels[s]);
            EXPECT_FLOAT_EQ (rig.sends[2 * s + 1][100], r * levels[s]);
        }
    }
}

TEST (CellChannelRealtime, EverySectionOnAllocatesAndLocksNothing)
{
    // Without counting hooks the guard cannot observe anything, so the test skips rather than
    // passes vacuously.
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "allocation counting unavailable in this build";

    StripRig rig;
    // Every section is active at once, so the checks cover the full processing path.
    rig.set (P::eqLow, 6.0f);
    rig.set (P::eqMid, -4.0f);
    rig.set (P::eqHigh, 3.0f);
    rig.set (P::eqLevel, -2.0f);
    rig.set (P::satDrive, 14.0f);
    rig.set (P::satTone, 6000.0f);
    rig.set (P::satLevel, -3.0f);
    rig.set (P::compThreshold, -24.0f);
    rig.set (P::compRatio, 4.0f);
    rig.set (P::compGain, 3.0f);
    for (auto send : { P::sendA, P::sendB, P::sendC, P::sendD })
        rig.set (send, 0.5f);

    // Generate the input before counting: only the strip itself is under the guard.
    const auto input = sine (300.0, 0.7);
    std::vector<float> left (StripRig::blockSize), right (StripRig::blockSize);
    for (int i = 0; i < StripRig::blockSize; ++i)
        left[(size_t) i] = right[(size_t) i] = input (i, 0);

    morvtest::RealtimeGuard guard;
    // Modes 0 to 4 run every saturation curve under the guard. The same left/right buffers are
    // processed in place each time, so later calls receive earlier output; only the counts are
    // checked.
    for (int mode = 0; mode < 5; ++mode)
    {
        rig.set (P::satMode, (float) mode);
        processCellStrip (rig.params, rig.state, left.data(), right.data(), rig.outputs, rig.sends,
                          StripRig::blockSize, StripRig::sampleRate, rig.compGrDb);
    }
    const auto counts = guard.counts();
    // No heap allocation, free or lock may happen inside processCellStrip.
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.frees, 0);
    EXPECT_EQ (counts.locks, 0);
}
