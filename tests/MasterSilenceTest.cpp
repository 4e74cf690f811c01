#include "engine/MasterChain.h"
#include "support/MasterTestValues.h"
#include "support/RealtimeGuard.h"
#include "support/StereoSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

// The delays and the reverb skip silent blocks once their tails have died away below
// -160 dBFS. These tests run the chain with and without that shortcut and compare.

using morvtest::MasterValues;
using namespace MasterParam;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

// Until new sound arrives the only difference is the cut residue: three returns at up to +6 dB
// of at most -160 dBFS each, below one 24-bit step (-138 dBFS).
constexpr float toleranceInSilence = 1.0f / 8388608.0f;
// Once new sound arrives, the residue the full run still carries only moves float rounding,
// which the feedback loops carry on at a few float steps of the sound (about 6 at +6 dB
// returns); one 20-bit step (-120 dBFS) bounds that with room to spare.
constexpr float toleranceAfter = 1.0f / 1048576.0f;

struct Scenario
{
    std::string name;
    MasterValues values;
    double silenceSeconds;
    bool delaysRest, hallRests;   // which effects reach their resting state in the silence
    // Changes applied to the values for the blocks of the silence (freeze, a new delay time).
    std::function<void (MasterValues&)> duringSilence;
};

struct Run
{
    morvtest::Stereo main;
    size_t secondBurst = 0;
    bool delay1Rested = false, delay2Rested = false, reverbRested = false;
};

// A 0.2 s noise burst into sends A, B and C and onto main, the silence, a second burst, and 4 s more.
Run runScenario (const Scenario& s, bool skip)
{
    const auto burst = (size_t) (0.2 * rate);
    const auto silenceStart = burst;
    const auto secondBurst = silenceStart + (size_t) (s.silenceSeconds * rate);
    const auto total = secondBurst + burst + (size_t) (4.0 * rate);

    const auto first = morvtest::noise (burst, 0.5f, 11);
    const auto second = morvtest::noise (burst, 0.5f, 12);
    std::vector<std::vector<float>> sends (8, std::vector<float> (total, 0.0f));
    Run run;
    run.main = morvtest::Stereo (total);
    run.secondBurst = secondBurst;
    for (size_t i = 0; i < burst; ++i)
        for (size_t k = 0; k < 6; ++k)
        {
            sends[k][i] = (k % 2 == 0 ? first.left : first.right)[i];
            sends[k][secondBurst + i] = (k % 2 == 0 ? second.left : second.right)[i];
        }

    MasterChain chain;
    chain.prepare (rate, block);
    chain.setSkipsSilence (skip);

    auto silentValues = s.values;
    if (s.duringSilence)
        s.duringSilence (silentValues);

    for (size_t pos = 0; pos < total; pos += block)
    {
        const auto n = (int) std::min ((size_t) block, total - pos);
        const float* sendPtrs[8];
        for (size_t k = 0; k < 8; ++k)
            sendPtrs[k] = sends[k].data() + pos;
        const bool inSilence = pos >= silenceStart + block && pos + block < secondBurst;
        chain.process (run.main.left.data() + pos, run.main.right.data() + pos, sendPtrs,
                       inSilence ? silentValues.data() : s.values.data(), 120.0, n);
        if (inSilence)
        {
            run.delay1Rested |= chain.delay1.isResting();
            run.delay2Rested |= chain.delay2.isResting();
            run.reverbRested |= chain.reverb.isResting();
        }
    }
    return run;
}

std::vector<Scenario> scenarios()
{
    std::vector<Scenario> list;
    const auto defaults = morvtest::defaultMasterValues();
    list.push_back ({ "defaults", defaults, 16.0, true, true, {} });

    auto longTails = defaults;
    longTails[delayFeedback] = 0.8f;
    longTails[d2Feedback] = 0.75f;
    longTails[d1ToHall] = 0.5f;
    longTails[hallDecay] = 6.0f;
    longTails[hallDamping] = 0.0f;
    longTails[hallType] = 2.0f;
    longTails[hallPredelay] = 120.0f;
    longTails[d1Level] = longTails[d2Level] = longTails[hallLevel] = 6.0f;   // all cut residues at their loudest
    list.push_back ({ "long feedback and decay, returns at +6 dB", longTails, 50.0, true, true, {} });

    auto modulated = defaults;
    modulated[d1ModDepth] = 1.0f;
    modulated[d1ModRate] = 3.3f;
    modulated[d2ModDepth] = 0.4f;
    modulated[d2Mode] = 2.0f;
    modulated[d1Drive] = 12.0f;
    modulated[d1LowCut] = 300.0f;
    list.push_back ({ "modulated and driven, the phase carried through the rest", modulated, 16.0, true, true, {} });

    // The delay time changes in the silence: the glide runs on while the delays rest.
    list.push_back ({ "new delay time in the silence", defaults, 24.0, true, true,
                      [] (MasterValues& v) { v[delayTime] = 900.0f; v[d2Time] = 120.0f; } });

    // Frozen, the hall holds its tail through the whole silence and must never rest.
    auto frozen = defaults;
    frozen[hallDecay] = 20.0f;
    list.push_back ({ "hall frozen through the silence", frozen, 20.0, true, false,
                      [] (MasterValues& v) { v[hallFreeze] = 1.0f; } });

    // Near and at the feedback maximum the delays ring on (above 1 they grow to the soft limit).
    auto ringing = defaults;
    ringing[delayFeedback] = 1.1f;
    ringing[d2Feedback] = 0.99f;
    ringing[d2HighCut] = 20000.0f;
    list.push_back ({ "feedback near its maximum", ringing, 12.0, false, true, {} });
    return list;
}
} // namespace

TEST (MasterSilence, SkippingSilentBlocksMatchesFullProcessing)
{
    for (const auto& s : scenarios())
    {
        SCOPED_TRACE (s.name);
        const auto full = runScenario (s, false);
        const auto skipped = runScenario (s, true);
        EXPECT_FALSE (full.delay1Rested || full.delay2Rested || full.reverbRested);
        EXPECT_EQ (skipped.delay1Rested, s.delaysRest);
        EXPECT_EQ (skipped.delay2Rested, s.delaysRest);
        EXPECT_EQ (skipped.reverbRested, s.hallRests);

        float worst[2] {};   // before and from the second burst
        double loudest = 0.0;
        for (size_t i = 0; i < full.main.size(); ++i)
        {
            const auto d = std::max (std::abs (full.main.left[i] - skipped.main.left[i]),
                                     std::abs (full.main.right[i] - skipped.main.right[i]));
            auto& w = worst[i < full.secondBurst ? 0 : 1];
            w = std::max (w, d);
            loudest = std::max (loudest, (double) std::abs (full.main.left[i]));
        }
        EXPECT_LE (worst[0], toleranceInSilence);
        EXPECT_LE (worst[1], toleranceAfter);
        EXPECT_GT (loudest, 0.05);   // the comparison is over real sound
        std::printf ("[ %s ] largest difference before the second burst %.3g, from it %.3g\n",
                     s.name.c_str(), (double) worst[0], (double) worst[1]);
    }
}

TEST (MasterSilence, RestingChainOutputsExactSilenceAndWakesLikeAFreshOne)
{
    // Defaults: no modulation depth, so the delay's phase does not reach the sound.
    const auto values = morvtest::defaultMasterValues();
    const auto burst = morvtest::noise ((size_t) (0.2 * rate), 0.5f, 5);

    auto play = [&] (MasterChain& chain, size_t blocks, bool withBurst)
    {
        morvtest::Stereo main (blocks * block);
        std::vector<std::vector<float>> sends (8, std::vector<float> (main.size(), 0.0f));
        if (withBurst)
            for (size_t i = 0; i < burst.size(); ++i)
                for (size_t k = 0; k < 6; ++k)
                    sends[k][i] = (k % 2 == 0 ? burst.left : burst.right)[i];
        for (size_t b = 0; b < blocks; ++b)
        {
            const float* sendPtrs[8];
            for (size_t k = 0; k < 8; ++k)
                sendPtrs[k] = sends[k].data() + b * block;
            chain.process (main.left.data() + b * block, main.right.data() + b * block, sendPtrs,
                           values.data(), 120.0, block);
        }
        return main;
    };

    MasterChain used;
    used.prepare (rate, block);
    play (used, 20, true);
    const auto silence = play (used, (size_t) (16.0 * rate / block), false);
    ASSERT_TRUE (used.delay1.isResting() && used.delay2.isResting() && used.reverb.isResting());
    const auto lastSecond = silence.size() - (size_t) rate;
    for (size_t i = lastSecond; i < silence.size(); ++i)
        ASSERT_TRUE (silence.left[i] == 0.0f && silence.right[i] == 0.0f) << "at " << i;

    MasterChain fresh;
    fresh.prepare (rate, block);
    const auto afterRest = play (used, 400, true);
    const auto fromFresh = play (fresh, 400, true);
    EXPECT_EQ (afterRest.left, fromFresh.left);
    EXPECT_EQ (afterRest.right, fromFresh.right);
}

TEST (MasterSilence, FallingIntoRestAllocatesAndLocksNothing)
{
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "allocation counting unavailable in this build";

    MasterChain chain;
    chain.prepare (rate, block);
    const auto values = morvtest::defaultMasterValues();
    const auto burst = morvtest::noise (block, 0.5f, 3);
    const std::vector<float> zeros (block, 0.0f);
    float left[block], right[block];

    morvtest::RealtimeGuard guard;
    for (int b = 0; b < (int) (20.0 * rate / block); ++b)
    {
        const float* l = b < 4 ? burst.left.data() : zeros.data();
        const float* r = b < 4 ? burst.right.data() : zeros.data();
        const float* sends[8] = { l, r, l, r, l, r, zeros.data(), zeros.data() };
        std::fill (left, left + block, 0.0f);
        std::fill (right, right + block, 0.0f);
        chain.process (left, right, sends, values.data(), 120.0, block);
    }
    const auto counts = guard.counts();
    EXPECT_TRUE (chain.delay1.isResting() && chain.reverb.isResting());
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.frees, 0);
    EXPECT_EQ (counts.locks, 0);
}
