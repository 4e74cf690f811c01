/*
 * Tests for the master reverb: exact predelay shifts, reverberation time, damping, width,
 * switching off, and freeze. Each test runs a fresh or a shared MasterReverb over a hall input in
 * blocks, starting from an impulse or noise. It then compares outputs sample for sample or
 * measures them through energy and measuredT60. measuredT60 integrates the output's energy
 * backwards and fits a straight line in dB against time.
 */
#include "engine/MasterReverb.h"
#include "support/MasterTestValues.h"
#include "support/StereoSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using morvtest::MasterValues;
using namespace MasterParam;

namespace
{
using morvtest::Stereo;
// Reverb on, no predelay, no damping, no cut filters, full width.
MasterValues openReverb (int type = 1, float decaySeconds = 2.0f)
{
    auto v = morvtest::defaultMasterValues();
    // Type 1 is the default room type for these tests.
    v[hallType] = (float) type;
    v[hallDecay] = decaySeconds;
    v[hallPredelay] = 0.0f;
    v[hallDamping] = 0.0f;
    v[hallLowCut] = 20.0f;
    v[hallHighCut] = 20000.0f;
    return v;
}

// Runs the reverb over the hall input in blocks and returns what it adds into "Main".
Stereo runReverb (MasterReverb& reverb, const Stereo& hall, const MasterValues& v, double bpm = 120.0,
                  int block = 512)
{
    // The reverb adds into this zeroed buffer, so the result holds only its own output.
    Stereo main (hall.size());
    for (size_t pos = 0; pos < hall.size(); pos += (size_t) block)
    {
        const auto n = (int) std::min ((size_t) block, hall.size() - pos);
        reverb.process (hall.left.data() + pos, hall.right.data() + pos, main.left.data() + pos,
                        main.right.data() + pos, n, v.data(), bpm);
    }
    return main;
}

Stereo runFresh (const Stereo& hall, const MasterValues& v, double sampleRate = 48000.0, double bpm = 120.0)
{
    // A new reverb each time, so two runs with different values start from the same empty state
    // and can be compared sample for sample.
    MasterReverb reverb;
    reverb.prepare (sampleRate);
    return runReverb (reverb, hall, v, bpm);
}

Stereo impulse (size_t n)
{
    Stereo s (n);
    s.left[0] = 1.0f;
    // The two sides get different impulses, so the outputs need not match unless width folds them
    // together.
    s.right[0] = 0.5f;
    return s;
}

double energy (const Stereo& s, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < std::min (to, s.size()); ++i)
        e += (double) s.left[i] * s.left[i] + (double) s.right[i] * s.right[i];
    return e;
}

// Reverberation time from the Schroeder decay curve, fitted between -5 and -35 dB.
double measuredT60 (const Stereo& s, double sampleRate)
{
    std::vector<double> curve (s.size() + 1, 0.0);
    // Backward integration: curve[i] is the energy from sample i to the end, so the curve falls
    // steadily to 0.
    for (size_t i = s.size(); i-- > 0;)
        curve[i] = curve[i + 1] + (double) s.left[i] * s.left[i] + (double) s.right[i] * s.right[i];

    double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
    int count = 0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        // Level of the remaining energy relative to the total. Only points between -5 and -35 dB
        // enter the least-squares fit.
        const auto db = 10.0 * std::log10 (curve[i] / curve[0]);
        if (db > -5.0 || db < -35.0)
            continue;
        const auto t = (double) i / sampleRate;
        sumX += t; sumY += db; sumXX += t * t; sumXY += t * db;
        ++count;
    }
    const auto slope = (count * sumXY - sumX * sumY) / (count * sumXX - sumX * sumX);   // dB per second
    // Time to fall 60 dB at the fitted slope. For example, -30 dB per second gives 2 s.
    return -60.0 / slope;
}
} // namespace

TEST (MasterReverb, PredelayMovesTheOnsetByExactlyItsSamples)
{
    struct Case { float predelayMs; int sync; double bpm, sampleRate; int expected; };
    const Case cases[] = {
        { 10.0f, 0, 120.0, 48000.0, 480 },
        { 250.0f, 0, 120.0, 48000.0, 12000 },
        { 250.0f, 0, 120.0, 44100.0, 11025 },
        { 0.0f, 9, 120.0, 48000.0, 24000 },                    // 1/4 at 120 bpm
        { 0.0f, 14, 30.0, 48000.0, 8 + 52800 - 2 },            // 8 s held at the buffer's end
    };
    for (const auto& c : cases)
    {
        // 6000 samples past the onset give enough of the tail to compare against the reference.
        const size_t length = (size_t) c.expected + 6000;
        const auto hall = impulse (length);

        auto direct = openReverb();
        const auto reference = runFresh (hall, direct, c.sampleRate, c.bpm);

        auto delayed = openReverb();
        delayed[hallPredelay] = c.predelayMs;
        delayed[hallPreSync] = (float) c.sync;
        const auto out = runFresh (hall, delayed, c.sampleRate, c.bpm);

        // Before the predelay, the output must be exact zeros. After it, it must be the undelayed
        // reference shifted by exactly the expected number of samples.
        for (size_t i = 0; i < (size_t) c.expected; ++i)
            ASSERT_EQ (out.left[i], 0.0f) << c.predelayMs << " ms, sample " << i;
        for (size_t i = (size_t) c.expected; i < length; ++i)
        {
            ASSERT_EQ (out.left[i], reference.left[i - (size_t) c.expected]) << c.predelayMs << " ms, sample " << i;
            ASSERT_EQ (out.right[i], reference.right[i - (size_t) c.expected]);
        }
    }
}

TEST (MasterReverb, DecayFollowsTheReverberationTime)
{
    struct Case { int type; float t60; };
    for (const auto& c : { Case { 0, 0.6f }, Case { 1, 2.0f }, Case { 2, 1.2f }, Case { 1, 5.0f } })
    {
        const double rate = 48000.0;
        // The impulse response is 1.2 reverberation times long, and the measured value may be off
        // by 15 %.
        const auto out = runFresh (impulse ((size_t) (rate * c.t60 * 1.2)), openReverb (c.type, c.t60), rate);
        EXPECT_NEAR (measuredT60 (out, rate), c.t60, 0.15 * c.t60) << "type " << c.type;
    }
}

TEST (MasterReverb, DampingShortensTheHighs)
{
    const double rate = 48000.0;
    auto damped = openReverb (1, 2.0f);
    damped[hallDamping] = 1.0f;
    const auto hall = impulse ((size_t) rate);
    const auto open = runFresh (hall, openReverb (1, 2.0f), rate);
    const auto dull = runFresh (hall, damped, rate);
    // Damping is a low-pass in each line: the late tail loses energy faster than the open one.
    EXPECT_LT (energy (dull, 24000, 48000), 0.5 * energy (open, 24000, 48000));
}

TEST (MasterReverb, WidthZeroGivesIdenticalChannels)
{
    std::mt19937 gen (1);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    Stereo hall (24000);
    for (size_t i = 0; i < hall.size(); ++i)
    {
        hall.left[i] = dist (gen);
        // Every third right sample is zero, so the two inputs differ.
        hall.right[i] = i % 3 == 0 ? 0.0f : dist (gen);
    }

    auto v = morvtest::defaultMasterValues();
    v[hallWidth] = 0.0f;
    const auto out = runFresh (hall, v);
    EXPECT_TRUE (out.left == out.right);
    // The energy check keeps silent output from passing the equality test.
    EXPECT_GT (energy (out, 0, out.size()), 1.0);

    v[hallWidth] = 1.0f;
    const auto wide = runFresh (hall, v);
    EXPECT_FALSE (wide.left == wide.right);
}

TEST (MasterReverb, SwitchedOffAddsNothingAndRestartsFromSilence)
{
    MasterReverb reverb;
    reverb.prepare (48000.0);
    // A 5 s decay leaves a long tail behind the impulse, which switching off has to clear.
    auto v = openReverb (1, 5.0f);
    runReverb (reverb, impulse (4800), v);
    EXPECT_TRUE (reverb.isActive());

    v[hallOn] = 0.0f;
    const auto off = runReverb (reverb, impulse (4800), v);
    EXPECT_EQ (energy (off, 0, off.size()), 0.0);
    EXPECT_FALSE (reverb.isActive());

    // The long tail of the first run is gone: switched on again it starts silent.
    v[hallOn] = 1.0f;
    const auto again = runReverb (reverb, Stereo (4800), v);
    EXPECT_EQ (energy (again, 0, again.size()), 0.0);
}

TEST (MasterReverb, FreezeHoldsTheTailAndIgnoresInput)
{
    const double rate = 48000.0;
    auto v = openReverb (1, 1.0f);
    // Two reverbs with the same history. Once frozen, one is fed silence and the other loud noise,
    // so equal outputs show that input is ignored.
    MasterReverb a, b;
    a.prepare (rate);
    b.prepare (rate);
    runReverb (a, impulse (24000), v);
    runReverb (b, impulse (24000), v);

    v[hallFreeze] = 1.0f;
    std::mt19937 gen (3);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    Stereo loud ((size_t) rate * 4);
    for (size_t i = 0; i < loud.size(); ++i)
        loud.left[i] = loud.right[i] = dist (gen);

    const auto held = runReverb (a, Stereo (loud.size()), v);
    const auto heldWithInput = runReverb (b, loud, v);
    EXPECT_TRUE (held.left == heldWithInput.left) << "new input is ignored while frozen";

    // early spans 0.5 to 1 s of the frozen run, and late spans 3.5 to 4 s.
    const auto early = energy (held, 24000, 48000), late = energy (held, 168000, 192000);
    EXPECT_GT (early, 0.0);
    // Unfrozen, 1 s of reverberation time would take 180 dB off in these 3 s. Frozen, only the
    // linear interpolation of the fractional line lengths still dulls the highs a little.
    EXPECT_GT (10.0 * std::log10 (late / early), -4.0) << "the tail keeps its level";

    // Unfrozen, it decays again by the current reverberation time.
    v[hallFreeze] = 0.0f;
    const auto released = runReverb (a, Stereo ((size_t) rate), v);
    // Once released, 1 s of reverberation time must take more than 20 dB off the same span.
    EXPECT_LT (energy (released, 24000, 48000), 0.01 * early);
}
