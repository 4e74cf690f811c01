/*
 * Tests for the master section: delay 1 on its own, the limiter on its own, and the whole
 * MasterChain. The helpers in the anonymous namespace feed a fresh MasterDelay or a prepared chain
 * in fixed-size blocks over Stereo buffers. They then read the results back through firstNonZero,
 * which finds an onset, and energy, which sums squares over a span. Delay tests check where echoes
 * land in samples and which side they land on. Limiter tests check the ceiling, bit-exact
 * pass-through and the gain-reduction reading. Chain tests check routing, the volume ramp, resets
 * when an effect is switched off, and that processing neither allocates nor locks.
 */
#include "engine/MasterChain.h"
#include "engine/MasterDelay.h"
#include "engine/MasterDsp.h"
#include "engine/Limiter.h"
#include "support/MasterTestValues.h"
#include "support/RealtimeGuard.h"
#include "support/StereoSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using morvtest::MasterValues;
namespace O = MasterParam::DelayOffset;

namespace
{
using morvtest::Stereo;
using morvtest::noise;
// Runs delay 1 alone over the send input in blocks; returns what it adds into "Main".
Stereo runDelay (const Stereo& send, const MasterValues& values, double sampleRate = 48000.0,
                 double bpm = 120.0, int block = 512)
{
    // A new delay on every call, so no ring content or glide state carries over from an earlier
    // run.
    MasterDelay delay (MasterParam::delay1Base);
    delay.prepare (sampleRate);
    // The delay adds into this buffer. It starts from silence so that the result holds only the
    // delay's contribution and firstNonZero finds the echo.
    Stereo main (send.size());
    for (size_t pos = 0; pos < send.size(); pos += (size_t) block)
    {
        // The last block is shorter when the length is not a multiple of the block. For example,
        // 18100 samples in blocks of 512 make 35 full blocks (17920 samples) and one of 180.
        const auto n = (int) std::min ((size_t) block, send.size() - pos);
        delay.process (send.left.data() + pos, send.right.data() + pos, main.left.data() + pos,
                       main.right.data() + pos, nullptr, nullptr, n, values.data(), bpm);
    }
    return main;
}

// Delay 1 with a clean return: no feedback, no filters in the way, no modulation.
MasterValues plainDelay (float timeMs, int mode = 0)
{
    // Starts from the defaults, so every field not set here, such as sync, modulation and drive,
    // keeps its default value.
    auto v = morvtest::defaultMasterValues();
    v[O::time] = timeMs;
    v[O::mode] = (float) mode;
    v[O::feedback] = 0.0f;
    v[O::lowCut] = 20.0f;
    v[O::highCut] = 20000.0f;
    // With no right offset, both taps use the same time, so the left and right echoes fall on the
    // same sample.
    v[O::rightOffset] = 0.0f;
    return v;
}

// Gives the index of the first sample at or after from that is not exactly 0, or -1 if there is
// none. The exact comparison means even a tiny filter residue counts as sound.
int firstNonZero (const std::vector<float>& x, size_t from = 0)
{
    for (size_t i = from; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return (int) i;
    return -1;
}

// Sum of squares over [from, to), with to clipped to the vector's size. An empty or reversed range
// gives 0.
double energy (const std::vector<float>& x, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        e += (double) x[i] * x[i];
    return e;
}

// Runs the whole chain in blocks over main and the 8 send channels (send k: sends[k]).
void runChain (MasterChain& chain, Stereo& main, const std::vector<std::vector<float>>& sends,
               const MasterValues& values, int block, double bpm = 120.0)
{
    // Each of the 8 send vectors must hold at least main.size() samples, because every block takes
    // a pointer at pos into each of them.
    for (size_t pos = 0; pos < main.size(); pos += (size_t) block)
    {
        const auto n = (int) std::min ((size_t) block, main.size() - pos);
        const float* sendPtrs[8];
        for (size_t k = 0; k < 8; ++k)
            sendPtrs[k] = sends[k].data() + pos;
        // Unlike MasterDelay::process, the chain takes the values and the bpm before the sample
        // count.
        chain.process (main.left.data() + pos, main.right.data() + pos, sendPtrs, values.data(), bpm, n);
    }
}

std::vector<std::vector<float>> silentSends (size_t n)
{
    // Eight zeroed channels of n samples. Tests overwrite only the channels they mean to drive.
    return std::vector<std::vector<float>> (8, std::vector<float> (n, 0.0f));
}
} // namespace

//==============================================================================
TEST (MasterDelay, TempoSyncGivesDivisionLengthOrFreeTime)
{
    // Index 0 or below gives the free time. An index past the list counts as the last division,
    // 1/1. Worked numbers: 1/1 at 30 bpm is 4 beats of 2000 ms, so 8000 ms. 1/16 T at 60 bpm is
    // 250 ms times 2/3, so 1000/6 ms. 1/4 at 5 bpm uses the 20 bpm floor, so 3000 ms.
    struct Case { int index; double freeMs, bpm, expectedMs; };
    const Case cases[] = {
        { 0, 375.0, 120.0, 375.0 },      // free
        { -2, 375.0, 120.0, 375.0 },     // below the list counts as free
        { 9, 375.0, 120.0, 500.0 },      // 1/4
        { 14, 375.0, 30.0, 8000.0 },     // 1/1
        { 99, 375.0, 120.0, 2000.0 },    // past the list counts as 1/1
        { 2, 0.0, 60.0, 1000.0 / 6.0 },  // 1/16 T
        { 9, 0.0, 5.0, 3000.0 },         // tempo held at 20 bpm
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (tempoSyncMs (c.index, c.freeMs, c.bpm), c.expectedMs) << c.index << " @ " << c.bpm;
}

TEST (MasterDelay, EchoLandsAtItsTimeInSamples)
{
    // Expected samples are the time in seconds times the rate. 1/8 dotted at 100 bpm is 300 ms
    // times 1.5, so 450 ms, which is 21600 samples at 48 kHz. 1/32 at 300 bpm is 25 ms, which is
    // 2400 samples at 96 kHz.
    struct Case { float timeMs; int sync; double bpm, sampleRate; int expected; };
    const Case cases[] = {
        { 375.0f, 0, 120.0, 48000.0, 18000 },   // free time
        { 250.0f, 0, 120.0, 44100.0, 11025 },
        { 375.0f, 9, 120.0, 48000.0, 24000 },   // 1/4 at 120 bpm
        { 375.0f, 7, 100.0, 48000.0, 21600 },   // 1/8 dotted at 100 bpm
        { 10.0f, 1, 300.0, 96000.0, 2400 },     // 1/32 at 300 bpm
    };
    for (const auto& c : cases)
    {
        auto v = plainDelay (c.timeMs);
        v[O::sync] = (float) c.sync;
        // The buffer is twice the delay plus a margin, so a second echo, if there were one, would
        // fall inside it and fail the last check.
        Stereo send ((size_t) c.expected * 2 + 100);
        send.left[0] = send.right[0] = 1.0f;
        const auto out = runDelay (send, v, c.sampleRate, c.bpm);
        EXPECT_EQ (firstNonZero (out.left), c.expected) << c.timeMs << " ms, sync " << c.sync;
        EXPECT_EQ (firstNonZero (out.right), c.expected);
        // A unit impulse comes back at exactly 1 on one sample, which shows the clean return has
        // unity gain and no interpolation spread.
        EXPECT_FLOAT_EQ (out.left[(size_t) c.expected], 1.0f);
        EXPECT_EQ (firstNonZero (out.left, (size_t) c.expected + 1), -1) << "no feedback, one echo only";
    }
}

TEST (MasterDelay, GlideEndsExactlyOnTheNewTime)
{
    // The time glides over a few tenths of a second; once it has, the echo is on the sample.
    // A glide through silence runs in the resting delay's shortcut; one through sound runs in
    // the full loop, which must end it on the sample too.
    struct Case { float fromMs, toMs; double rate; bool sounding; };
    for (const auto& c : { Case { 6000.0f, 5000.0f, 192000.0, false }, Case { 6000.0f, 5000.0f, 48000.0, false },
                           Case { 375.0f, 500.0f, 48000.0, false },
                           Case { 6000.0f, 5000.0f, 192000.0, true }, Case { 375.0f, 500.0f, 48000.0, true } })
    {
        SCOPED_TRACE (juce::String (c.fromMs) + " -> " + juce::String (c.toMs) + " ms at " + juce::String (c.rate)
                      + (c.sounding ? ", through sound" : ", through silence"));
        MasterDelay delay (MasterParam::delay1Base);
        delay.prepare (c.rate);
        // Large blocks keep the 3 s settling run short in calls, for example about 141 blocks at
        // 192 kHz.
        constexpr int block = 4096;
        const auto sound = noise (block, 0.5f, 3);
        const Stereo silence (block);
        Stereo main (block);
        const auto run = [&] (const MasterValues& v, const Stereo& send)
        {
            std::fill (main.left.begin(), main.left.end(), 0.0f);
            std::fill (main.right.begin(), main.right.end(), 0.0f);
            delay.process (send.left.data(), send.right.data(), main.left.data(), main.right.data(),
                           nullptr, nullptr, block, v.data(), 120.0);
        };

        const auto& glideSend = c.sounding ? sound : silence;
        // One block at the old time makes the delay start from fromMs, so the following blocks
        // have to glide to toMs.
        run (plainDelay (c.fromMs), glideSend);
        const auto v = plainDelay (c.toMs);
        // Three seconds at the new time is far longer than the glide, so the time has reached toMs
        // before the impulse goes in.
        for (int done = 0; done < (int) (3.0 * c.rate); done += block)
            run (v, glideSend);
        if (c.sounding)
            EXPECT_FALSE (delay.isResting()) << "the glide ran in the full loop";

        // The sound's last echo passes before the impulse goes in; the ring has not been quiet
        // long enough for the delay to rest.
        const auto expected = (juce::int64) std::lround (c.toMs * 0.001 * c.rate);
        if (c.sounding)
            for (juce::int64 done = 0; done <= expected; done += block)
                run (v, silence);

        // A copy of the silent block with a unit sample at the start of the left and right
        // channels.
        auto impulse = silence;
        impulse.left[0] = impulse.right[0] = 1.0f;
        std::vector<float> echo;
        run (v, impulse);
        echo.insert (echo.end(), main.left.begin(), main.left.end());
        // Collects whole blocks until the record covers the expected place plus two blocks, so
        // both the echo and the quiet stretch after it are checked.
        while ((juce::int64) echo.size() < expected + 2 * block)
        {
            run (v, silence);
            echo.insert (echo.end(), main.left.begin(), main.left.end());
        }
        EXPECT_FALSE (delay.isResting());

        ASSERT_EQ (firstNonZero (echo), expected);
        EXPECT_FLOAT_EQ (echo[(size_t) expected], 1.0f);
        EXPECT_EQ (firstNonZero (echo, (size_t) expected + 1), -1) << "the echo falls on one sample";
    }
}

TEST (MasterDelay, RightOffsetAppliesOnlyInStereoMode)
{
    Stereo send (4000);
    send.left[0] = send.right[0] = 1.0f;
    for (int mode : { 0, 1, 2 })
    {
        // 1000/48 ms at 48 kHz is exactly 1000 samples.
        auto v = plainDelay (1000.0f / 48.0f, mode);   // 1000 samples
        v[O::rightOffset] = 0.5f;
        v[O::width] = 1.0f;
        const auto out = runDelay (send, v);
        // Width 1: "Main" left is the left tap, right the right tap.
        EXPECT_EQ (firstNonZero (out.left), 1000) << "mode " << mode;
        // Mode 0 adds half the time to the right tap (1000 becomes 1500). With no feedback, mode 1
        // leaves the right side empty for the whole run. Mode 2 ignores the offset.
        const int expectedRight = mode == 0 ? 1500 : (mode == 1 ? -1 : 1000);
        EXPECT_EQ (firstNonZero (out.right), expectedRight) << "mode " << mode;
    }
}

TEST (MasterDelay, PingPongAlternatesSidesFromTheLeft)
{
    // 2400 samples is the 50 ms time at 48 kHz, so echo k should start at k * 2400.
    const int d = 2400;
    Stereo send ((size_t) d * 6 + 100);
    send.right[0] = 1.0f;   // right-only input still starts on the left
    auto v = plainDelay (50.0f, 1);
    v[O::feedback] = 0.7f;
    const auto out = runDelay (send, v);

    for (int echo = 1; echo <= 5; ++echo)
    {
        // Each window starts two samples before an echo and runs 50 samples into it, which catches
        // the echo's onset on both sides.
        const auto from = (size_t) (echo * d - 2), to = (size_t) (echo * d + 50);
        const auto left = energy (out.left, from, to), right = energy (out.right, from, to);
        // A factor of 1000 in energy, about 30 dB, between the expected side and the other one.
        if (echo % 2 == 1)
            EXPECT_GT (left, 1000.0 * right) << "echo " << echo;
        else
            EXPECT_GT (right, 1000.0 * left) << "echo " << echo;
        // Later echoes must still carry energy, so the alternation is not passing only because the
        // echoes have died away.
        EXPECT_GT (left + right, 1.0e-4) << "echo " << echo;
    }
    EXPECT_EQ (firstNonZero (out.left), d);
    EXPECT_EQ (firstNonZero (out.right), 2 * d);
}

TEST (MasterDelay, ModulatedLongTimeStaysInsideTheRing)
{
    // 1/1 at 30 bpm asks for 8 s; the ring holds 6.2 s. With modulation the taps would reach
    // past the ring's end and wrap round to a near-zero delay.
    auto v = plainDelay (375.0f);
    v[O::sync] = 14.0f;
    v[O::modDepth] = 1.0f;
    v[O::modRate] = 8.0f;

    MasterDelay probe (MasterParam::delay1Base);
    probe.prepare (48000.0);
    // The test takes eight samples short of the ring as the longest delay the taps may reach.
    const int longest = probe.ringSize() - 8;

    // The send is long enough that the late echo and up to 2000 samples after it land inside the
    // output.
    Stereo send ((size_t) longest + 2000);
    send.left[0] = send.right[0] = 1.0f;
    const auto out = runDelay (send, v, 48000.0, 30.0);

    // Allows the modulated tap to swing up to 1.2 % below the longest delay, plus two samples. Any
    // earlier onset would mean the tap wrapped around the ring.
    const auto shortest = (int) (longest * (1.0 - 0.012)) - 2;
    EXPECT_GE (firstNonZero (out.left), shortest);
    EXPECT_GE (firstNonZero (out.right), shortest);
    EXPECT_GT (energy (out.left, (size_t) shortest, out.size()), 0.1) << "the echo still comes, late";
}

TEST (MasterDelay, FeedbackAboveOneStaysBoundedForAMinute)
{
    // One minute at 48 kHz is 2,880,000 samples, run once for each mode.
    const size_t minute = 48000 * 60;
    const auto input = noise (minute, 1.0f, 7);
    for (int mode : { 0, 1, 2 })
    {
        auto v = morvtest::defaultMasterValues();
        v[O::time] = 40.0f;
        v[O::mode] = (float) mode;
        v[O::feedback] = 1.1f;
        v[O::highCut] = 20000.0f;
        v[O::drive] = 12.0f;
        const auto out = runDelay (input, v);

        float peak = 0.0f;
        bool finite = true;
        for (size_t i = 0; i < minute; ++i)
        {
            // Catches NaN and infinity, which a comparison on the peak alone could let through.
            finite = finite && std::isfinite (out.left[i]) && std::isfinite (out.right[i]);
            peak = std::max ({ peak, std::abs (out.left[i]), std::abs (out.right[i]) });
        }
        EXPECT_TRUE (finite) << "mode " << mode;
        EXPECT_LT (peak, 2.5f) << "mode " << mode;   // input 1 plus a tanh-bounded feedback of 1
    }
}

//==============================================================================
TEST (Limiter, LookaheadIsOneMillisecondAtLeastEightSamples)
{
    struct Case { double rate; int lookahead; };
    // Lookahead is one millisecond in whole samples, with eight as the floor. 44100 Hz gives 44,
    // and 4000 Hz would give 4 but is raised to 8.
    for (const auto& c : { Case { 44100.0, 44 }, Case { 48000.0, 48 }, Case { 96000.0, 96 },
                           Case { 8000.0, 8 }, Case { 4000.0, 8 } })
    {
        MasterChain chain;
        chain.prepare (c.rate, 512);
        // The chain's lookahead and the static helper have to agree at every rate.
        EXPECT_EQ (chain.limiterLookahead(), c.lookahead) << c.rate;
        EXPECT_EQ (Limiter::lookaheadFor (c.rate), c.lookahead) << c.rate;
    }
}

TEST (Limiter, LimiterNeverExceedsCeiling)
{
    struct Case { float ceilingDb, releaseMs; double rate; };
    for (const auto& c : { Case { -0.3f, 100.0f, 48000.0 }, Case { -12.0f, 10.0f, 44100.0 },
                           Case { 0.0f, 1000.0f, 96000.0 } })
    {
        Limiter limiter;
        limiter.prepare (c.rate);
        // Two seconds of full-scale noise. The 24 dB make-up gain, a factor of about 15.8, pushes
        // it far over every ceiling, so the reduction exceeds 20 dB.
        auto signal = noise ((size_t) c.rate * 2, 1.0f, 11);
        for (size_t pos = 0; pos < signal.size(); pos += 512)
        {
            const auto n = (int) std::min ((size_t) 512, signal.size() - pos);
            limiter.process (signal.left.data() + pos, signal.right.data() + pos, n, 24.0f, c.ceilingDb,
                             c.releaseMs);
        }
        // Ceiling in linear terms: -0.3 dB is about 0.966, -12 dB about 0.251, and 0 dB is 1.
        const auto ceiling = std::pow (10.0f, c.ceilingDb / 20.0f);
        float peak = 0.0f;
        for (size_t i = 0; i < signal.size(); ++i)
            peak = std::max ({ peak, std::abs (signal.left[i]), std::abs (signal.right[i]) });
        EXPECT_LE (peak, ceiling) << c.ceilingDb;
        EXPECT_GT (peak, ceiling * 0.9f) << "the limited signal still reaches the ceiling";
        EXPECT_GT (limiter.takeGainReductionDb(), 20.0f);
    }
}

TEST (Limiter, SignalBelowCeilingPassesBitExactDelayedByLookahead)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        Limiter limiter;
        limiter.prepare (rate);
        const int la = limiter.getLookahead();
        // With 0 dB gain and a -0.3 dB ceiling, nothing needs limiting. The 100-sample blocks
        // divide 20000 evenly.
        const auto input = noise (20000, 0.96f, 3);   // peaks stay below -0.3 dB (0.966)
        auto signal = input;
        for (size_t pos = 0; pos < signal.size(); pos += 100)
            limiter.process (signal.left.data() + pos, signal.right.data() + pos, 100, 0.0f, -0.3f, 100.0f);

        // The lookahead delay starts empty, so the first la output samples are exact zeros.
        for (int i = 0; i < la; ++i)
            ASSERT_EQ (signal.left[(size_t) i], 0.0f);
        for (size_t i = (size_t) la; i < signal.size(); ++i)
        {
            ASSERT_EQ (signal.left[i], input.left[i - (size_t) la]) << i;
            ASSERT_EQ (signal.right[i], input.right[i - (size_t) la]) << i;
        }
        EXPECT_EQ (limiter.takeGainReductionDb(), 0.0f);
    }
}

TEST (Limiter, GainReductionIsTakenAndStartsOver)
{
    Limiter limiter;
    limiter.prepare (48000.0);
    Stereo loud (4800);
    std::fill (loud.left.begin(), loud.left.end(), 1.0f);
    std::fill (loud.right.begin(), loud.right.end(), 1.0f);
    // Input 1 with +6 dB gain is about 2, and the ceiling of -6 dB is about 0.5, so the expected
    // reduction is about 12 dB.
    limiter.process (loud.left.data(), loud.right.data(), 4800, 6.0f, -6.0f, 10.0f);
    EXPECT_NEAR (limiter.takeGainReductionDb(), 12.0f, 0.05f);

    // Quiet again: after the release the next reading starts from the envelope, then falls to 0.
    Stereo quiet (48000);
    // One second is a hundred 10 ms release times. The reading taken right after it is thrown
    // away.
    limiter.process (quiet.left.data(), quiet.right.data(), 48000, 0.0f, -6.0f, 10.0f);
    limiter.takeGainReductionDb();
    limiter.process (quiet.left.data(), quiet.right.data(), 512, 0.0f, -6.0f, 10.0f);
    EXPECT_NEAR (limiter.takeGainReductionDb(), 0.0f, 1.0e-3f);
}

TEST (Limiter, OnePeakAnywhereInTheLookaheadSetsTheFullReduction)
{
    // A lone peak at four times the ceiling: while it crosses the look-ahead every gain there
    // is a quarter, so the smoothed gain reaches a quarter exactly, at every place of the peak
    // in the ring and in a block. A window that misses any slot reads less.
    for (double rate : { 8000.0, 44100.0, 48000.0, 192000.0 })
    {
        Limiter limiter;
        limiter.prepare (rate);
        const int la = limiter.getLookahead();
        // Peak positions from 0 to 2 * la + 8 put the peak in every ring slot. The odd block size
        // of 37 moves it to every place within a block.
        for (int at = 0; at < 2 * la + 9; ++at)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, peak at " << at);
            // Clears the limiter so that each peak position starts from the same empty state.
            limiter.reset();
            // The background of 0.01 stays below the ceiling. The buffer length of 4 * la + 64
            // leaves room for the peak and its delayed output.
            Stereo signal ((size_t) (4 * la + 64));
            std::fill (signal.left.begin(), signal.left.end(), 0.01f);
            std::fill (signal.right.begin(), signal.right.end(), -0.01f);
            signal.right[(size_t) at] = -4.0f;
            for (size_t pos = 0; pos < signal.size(); pos += 37)
            {
                const auto n = (int) std::min ((size_t) 37, signal.size() - pos);
                limiter.process (signal.left.data() + pos, signal.right.data() + pos, n, 0.0f, 0.0f, 50.0f);
            }
            // A peak of 4 against a 0 dB ceiling needs 20 * log10(4), about 12.04 dB.
            ASSERT_FLOAT_EQ (limiter.takeGainReductionDb(), 20.0f * std::log10 (4.0f));
            ASSERT_FLOAT_EQ (signal.right[(size_t) (at + la)], -1.0f);
        }
    }
}

TEST (Limiter, GainReturnsExactlyToOneOnceTheReleaseEnds)
{
    // After limiting, a signal below the ceiling passes bit-exact again and the meter reads 0
    // once the release has run its course (under 0.001 dB left, here within ten release times).
    struct Case { float releaseMs; double rate; };
    for (const auto& c : { Case { 100.0f, 48000.0 }, Case { 1000.0f, 48000.0 }, Case { 100.0f, 192000.0 } })
    {
        SCOPED_TRACE (juce::String (c.releaseMs) + " ms at " + juce::String (c.rate));
        Limiter limiter;
        limiter.prepare (c.rate);
        const int la = limiter.getLookahead();
        const auto process = [&] (Stereo& s) { limiter.process (s.left.data(), s.right.data(), (int) s.size(), 0.0f, -0.3f, c.releaseMs); };

        // Noise with amplitude 2 goes over the 0.966 ceiling, so a real reduction has to build up
        // first.
        auto loud = noise (4800, 2.0f, 5);
        process (loud);
        ASSERT_GT (limiter.takeGainReductionDb(), 5.0f);

        // Ten release times of quiet noise. For 100 ms at 48 kHz that is 48000 samples, enough for
        // the envelope to finish its release.
        auto quiet = noise ((size_t) (10.0 * c.releaseMs * 0.001 * c.rate), 0.5f, 6);
        process (quiet);
        limiter.takeGainReductionDb();

        const auto input = noise (4800, 0.96f, 7);   // peaks stay below -0.3 dB (0.966)
        auto signal = input;
        process (signal);
        // The first la output samples still come from the quiet run, so the check starts at la.
        for (size_t i = (size_t) la; i < signal.size(); ++i)
        {
            ASSERT_EQ (signal.left[i], input.left[i - (size_t) la]) << i;
            ASSERT_EQ (signal.right[i], input.right[i - (size_t) la]) << i;
        }
        EXPECT_EQ (limiter.takeGainReductionDb(), 0.0f);
    }
}

//==============================================================================
TEST (MasterChain, AllEffectsOffIsBitIdenticalToDrySum)
{
    struct Case { bool eqOnWithFlatGains; int block; };
    for (const auto& c : { Case { false, 512 }, Case { true, 512 }, Case { true, 37 } })
    {
        MasterChain chain;
        chain.prepare (48000.0, 512);
        auto values = morvtest::allEffectsOff();
        values[MasterParam::mEqOn] = c.eqOnWithFlatGains ? 1.0f : 0.0f;

        // The dry signal peaks up to 1.5, so any limiting or clipping in the path would change
        // samples. The sends carry noise, yet with every effect off nothing of them may reach
        // "Main".
        const auto dry = noise (48000, 1.5f, 5);
        auto main = dry;
        auto sends = silentSends (dry.size());
        const auto sendNoise = noise (dry.size(), 1.0f, 9);
        for (size_t k = 0; k < 8; ++k)
            sends[k] = k % 2 == 0 ? sendNoise.left : sendNoise.right;

        runChain (chain, main, sends, values, c.block);
        // Exact vector equality. EQ switched on with flat gains, and the odd block size of 37,
        // must both still leave every sample untouched.
        EXPECT_TRUE (main.left == dry.left) << "eq " << c.eqOnWithFlatGains << ", block " << c.block;
        EXPECT_TRUE (main.right == dry.right);
        EXPECT_FALSE (chain.isLimiterActive());
        EXPECT_EQ (chain.takeLimiterReductionDb(), 0.0f);
    }
}

TEST (MasterChain, DelayReturnsReachMainAndHall)
{
    // Delay 1 sends its return to the hall too; with the reverb on, "Main" carries the echo
    // and, after it, a reverb tail that only the hall send can have started.
    MasterChain chain;
    chain.prepare (48000.0, 512);
    auto values = morvtest::allEffectsOff();
    values[MasterParam::d1On] = 1.0f;
    values[MasterParam::delayFeedback] = 0.0f;
    // 100 ms at 48 kHz puts the echo at sample 4800.
    values[MasterParam::delayTime] = 100.0f;   // 4800 samples
    values[MasterParam::d1ToHall] = 1.0f;
    values[MasterParam::hallOn] = 1.0f;
    values[MasterParam::hallPredelay] = 0.0f;

    Stereo main (20000);
    auto sends = silentSends (main.size());
    sends[2][0] = sends[3][0] = 1.0f;   // send B only
    runChain (chain, main, sends, values, 512);

    // The echo starts at exactly 4800. Energy after it can only be the reverb tail started through
    // the hall send.
    EXPECT_EQ (firstNonZero (main.left), 4800);
    EXPECT_GT (energy (main.left, 4801, main.size()), 1.0e-3);

    values[MasterParam::d1ToHall] = 0.0f;
    // Preparing again clears the delay and the reverb, so the second run starts from the same
    // silence as the first.
    chain.prepare (48000.0, 512);
    Stereo dryEcho (20000);
    runChain (chain, dryEcho, sends, values, 512);
    // Without the hall send, nothing follows the echo, which shows the tail in the first run came
    // through it alone.
    EXPECT_EQ (firstNonZero (dryEcho.left, 4801), -1);
}

TEST (MasterChain, VolumeRampsToSilenceOverTwentyMilliseconds)
{
    MasterChain chain;
    chain.prepare (48000.0, 512);
    auto values = morvtest::allEffectsOff();
    values[MasterParam::volume] = -59.9f;

    Stereo main (2000);
    std::fill (main.left.begin(), main.left.end(), 1.0f);
    std::fill (main.right.begin(), main.right.end(), 1.0f);
    runChain (chain, main, silentSends (main.size()), values, 512);

    EXPECT_GT (main.left[0], 0.99f);
    // The ramp lasts 20 ms, which is 960 samples at 48 kHz. A straight ramp from 1 to 0 gives
    // about 0.5 at sample 479, is still above zero at 958, and reaches exact zero at 959. The test
    // expects this volume to end in true silence.
    EXPECT_NEAR (main.left[479], 0.5f, 0.01f);
    EXPECT_GT (main.left[958], 0.0f);
    EXPECT_EQ (main.left[959], 0.0f);
    EXPECT_EQ (main.right[1999], 0.0f);
}

TEST (MasterChain, LimiterOffResetsItAndZeroesTheMeter)
{
    MasterChain chain;
    chain.prepare (48000.0, 512);
    auto values = morvtest::allEffectsOff();
    values[MasterParam::limiter] = 1.0f;
    // 12 dB of make-up gain puts noise with amplitude 1 well over the ceiling, so more than 6 dB
    // of reduction has built up.
    values[MasterParam::limGain] = 12.0f;

    auto main = noise (4096, 1.0f, 2);
    runChain (chain, main, silentSends (main.size()), values, 512);
    EXPECT_TRUE (chain.isLimiterActive());
    EXPECT_GT (chain.takeLimiterReductionDb(), 6.0f);
    EXPECT_EQ (chain.takeLimiterReductionDb(), 0.0f) << "taking leaves 0 behind";

    values[MasterParam::limiter] = 0.0f;
    Stereo after (512);
    runChain (chain, after, silentSends (after.size()), values, 512);
    EXPECT_FALSE (chain.isLimiterActive());
    // The meter is read straight from the atomic, because takeLimiterReductionDb would itself
    // leave 0 behind.
    EXPECT_EQ (chain.limiterGrDb.load(), 0.0f);

    // Switched on again it starts empty: nothing of the earlier signal comes out of its delay.
    values[MasterParam::limiter] = 1.0f;
    Stereo silent (512);
    runChain (chain, silent, silentSends (silent.size()), values, 512);
    // Silent input gives silent output only if switching off also cleared the lookahead buffer.
    EXPECT_EQ (firstNonZero (silent.left), -1);
}

TEST (MasterChain, ProcessingAllocatesAndLocksNothing)
{
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "allocation counting unavailable in this build";

    MasterChain chain;
    chain.prepare (48000.0, 512);
    auto values = morvtest::defaultMasterValues();
    values[MasterParam::limiter] = 1.0f;
    values[MasterParam::mEqLow] = 3.0f;
    values[MasterParam::mEqMid] = -4.0f;
    values[MasterParam::mEqHigh] = 2.0f;
    values[MasterParam::d1ModDepth] = 0.5f;
    values[MasterParam::d2ToHall] = 0.5f;
    values[MasterParam::volume] = -6.0f;

    auto main = noise (512 * 8, 0.5f, 4);
    const auto sendNoise = noise (main.size(), 0.5f, 8);
    auto sends = silentSends (main.size());
    for (size_t k = 0; k < 8; ++k)
        sends[k] = k % 2 == 0 ? sendNoise.left : sendNoise.right;

    // The guard counts allocations, frees and locks from here until counts() is called.
    morvtest::RealtimeGuard guard;
    runChain (chain, main, sends, values, 512);
    values[MasterParam::d1On] = 0.0f;      // switching effects off resets them in place
    values[MasterParam::hallOn] = 0.0f;
    values[MasterParam::limiter] = 0.0f;
    // The second pass switches effects off and uses blocks of 32, smaller than the 512 it was
    // prepared for. This covers the in-place resets and the short-block path under the guard.
    runChain (chain, main, sends, values, 32);
    const auto counts = guard.counts();
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.frees, 0);
    EXPECT_EQ (counts.locks, 0);
}
