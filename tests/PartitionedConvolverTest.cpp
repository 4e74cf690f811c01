/*
 * Checks the partitioned convolver against a direct time-domain convolution summed in double
 * precision. Random decaying responses with lengths around each power-of-two border are run
 * through it in an awkward block size, and chosen output positions are compared within a tolerance
 * scaled by the response's energy. Further tests pin exact single-tap scaling, impulse
 * reproduction, output that does not depend on how the input is cut into blocks, a full reset, and
 * processing that neither allocates nor locks. Each convolver is built once from a response buffer
 * and then fed both channels block by block.
 */
#include "engine/PartitionedConvolver.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
using Signal = std::vector<float>;

// Decaying noise, so every tier carries a real share of the response.
juce::AudioBuffer<float> makeResponse (int length, int channels, unsigned seed)
{
    // Each tap is noise times exp(-3 i / length), so the last tap is about 5 % of the first and
    // the late part of the response still carries signal.
    juce::AudioBuffer<float> response (channels, length);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            response.setSample (c, i, noise (random) * std::exp (-3.0f * (float) i / (float) length));

    return response;
}

Signal makeNoise (int length, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    Signal signal ((size_t) length);

    for (auto& s : signal)
        s = noise (random);

    return signal;
}

struct StereoOut
{
    Signal left, right;
};

StereoOut convolve (PartitionedConvolver& convolver, const Signal& left, const Signal& right, int blockSize)
{
    // The left length sets the total, so right must be at least as long.
    const auto total = (int) left.size();
    StereoOut out { Signal ((size_t) total, 0.0f), Signal ((size_t) total, 0.0f) };

    for (int pos = 0; pos < total; pos += blockSize)
    {
        // The last block may be short: 5000 samples in blocks of 256 make 19 full blocks and one
        // of 136.
        const auto n = std::min (blockSize, total - pos);
        convolver.process (left.data() + pos, right.data() + pos, out.left.data() + pos, out.right.data() + pos, n);
    }

    return out;
}

double directSample (const float* taps, int length, const Signal& x, int n)
{
    double sum = 0.0;

    // Only taps that reach back to sample 0 count, so input before the start is taken as silence;
    // the sum runs in double so the reference adds no float error of its own.
    for (int j = 0; j < length && j <= n; ++j)
        sum += (double) taps[j] * (double) x[(size_t) (n - j)];

    return sum;
}

double responseNorm (const float* taps, int length)
{
    // The output of white noise grows in proportion to this Euclidean norm of the taps, so
    // tolerances scale with it.
    double energy = 0.0;

    for (int j = 0; j < length; ++j)
        energy += (double) taps[j] * taps[j];

    return std::sqrt (energy);
}

// Output positions to check: every sample for short responses; for long ones, windows around
// the tier borders, inside the large tier and around the end of the response.
std::vector<int> positionsToCheck (int responseLength, int total)
{
    std::vector<int> positions;

    // Up to 10000 taps every output is checked; beyond that the direct sum costs one operation per
    // tap for each sample, so only windows are.
    if (responseLength <= 10000)
    {
        for (int n = 0; n < total; ++n)
            positions.push_back (n);

        return positions;
    }

    // Windows are half-open, from inclusive and to exclusive; the last two move with the response
    // length and the total.
    const std::pair<int, int> windows[] = { { 0, 130 }, { 960, 1090 }, { 8130, 8260 }, { 20000, 20100 },
                                            { responseLength - 200, responseLength + 200 }, { total - 100, total } };

    for (auto [from, to] : windows)
        for (int n = from; n < to; ++n)
            positions.push_back (n);

    return positions;
}

struct AccuracyCase
{
    int length;
    int channels;
};

void PrintTo (const AccuracyCase& c, std::ostream* os)
{
    *os << c.length << " samples, " << c.channels << " channel(s)";
}

class PartitionedConvolverAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P (PartitionedConvolverAccuracy, MatchesDirectConvolutionWithoutDelay)
{
    const auto [length, channels] = GetParam();
    // The seed depends on the length, so every case gets its own response.
    const auto response = makeResponse (length, channels, 11u + (unsigned) length);
    PartitionedConvolver convolver (response);

    // Past the end of the response by more than two periods of the largest tier.
    const auto total = length + 9000;
    const auto left = makeNoise (total, 1);
    const auto right = makeNoise (total, 2);
    // 97 is prime, so block edges never line up with any power-of-two partition.
    const auto out = convolve (convolver, left, right, 97);

    const Signal* inputs[] = { &left, &right };
    const Signal* outputs[] = { &out.left, &out.right };
    const auto positions = positionsToCheck (length, total);

    for (int c = 0; c < 2; ++c)
    {
        // A mono response serves both channels, so the right channel is checked against channel
        // 0's taps.
        const auto* taps = response.getReadPointer (std::min (c, channels - 1));
        // A tap read one sample early or late shows up at the size of the signal itself.
        const auto tolerance = 1.0e-5 * responseNorm (taps, length) + 1.0e-7;
        double worst = 0.0;
        int worstAt = -1;

        for (auto n : positions)
        {
            const auto error = std::abs ((double) (*outputs[c])[(size_t) n] - directSample (taps, length, *inputs[c], n));

            if (error > worst)
            {
                worst = error;
                worstAt = n;
            }
        }

        EXPECT_LE (worst, tolerance) << "channel " << c << ", worst at sample " << worstAt;
    }
}

INSTANTIATE_TEST_SUITE_P (ResponseLengths, PartitionedConvolverAccuracy,
                          ::testing::ValuesIn ([]
                          {
                              std::vector<AccuracyCase> cases;

                              // Each power of two from 64 upward appears with its neighbours one
                              // below and one above, besides a single tap, 10000 taps and 144000
                              // taps.
                              for (int length : { 1, 63, 64, 65, 1023, 1024, 1025, 8191, 8192, 8193, 10000, 3 * 48000 })
                                  for (int channels : { 1, 2 })
                                      cases.push_back ({ length, channels });

                              return cases;
                          }()),
                          [] (const auto& testInfo)
                          {
                              // Case names read like 1023Mono or 144000Stereo.
                              return std::to_string (testInfo.param.length) + (testInfo.param.channels == 1 ? "Mono" : "Stereo");
                          });

TEST (PartitionedConvolver, SingleTapResponseScalesInputExactly)
{
    // One tap per channel: the output must equal the input times that tap bit for bit, so no
    // transform rounding may reach this path.
    juce::AudioBuffer<float> response (2, 1);
    response.setSample (0, 0, 0.75f);
    response.setSample (1, 0, -0.3f);
    PartitionedConvolver convolver (response);

    const auto left = makeNoise (5000, 3);
    const auto right = makeNoise (5000, 4);
    const auto out = convolve (convolver, left, right, 256);

    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ (out.left[i], left[i] * 0.75f) << i;
        ASSERT_EQ (out.right[i], right[i] * -0.3f) << i;
    }
}

TEST (PartitionedConvolver, ImpulseReproducesResponseAtItsTapsAcrossTierBorders)
{
    const int length = 10000;
    const auto response = makeResponse (length, 2, 5);
    PartitionedConvolver convolver (response);

    // The impulse sits off every partition boundary.
    const int at = 1000 + 37;
    // 30000 samples hold the whole 10000-tap response after the impulse plus silence, which must
    // stay zero within the tolerance.
    Signal left (30000, 0.0f), right (30000, 0.0f);
    left[at] = 1.0f;
    right[at] = 1.0f;
    const auto out = convolve (convolver, left, right, 128);

    for (int n = 0; n < (int) left.size(); ++n)
    {
        const auto j = n - at;
        const auto expectedLeft = j >= 0 && j < length ? response.getSample (0, j) : 0.0f;
        const auto expectedRight = j >= 0 && j < length ? response.getSample (1, j) : 0.0f;
        ASSERT_NEAR (out.left[(size_t) n], expectedLeft, 2.0e-6f) << "tap " << j;
        ASSERT_NEAR (out.right[(size_t) n], expectedRight, 2.0e-6f) << "tap " << j;
    }
}

TEST (PartitionedConvolver, OutputIsBitIdenticalHoweverTheInputIsCut)
{
    const auto response = makeResponse (10000, 2, 6);
    const auto left = makeNoise (30000, 7);
    const auto right = makeNoise (30000, 8);

    PartitionedConvolver whole (response);
    // One call covering the whole input is the reference.
    const auto reference = convolve (whole, left, right, (int) left.size());

    for (int blockSize : { 1, 63, 64, 65, 4097 })
    {
        PartitionedConvolver cut (response);
        const auto out = convolve (cut, left, right, blockSize);
        // Vector equality compares every float exactly, so any block size that rounds differently
        // fails.
        EXPECT_TRUE (out.left == reference.left) << "block size " << blockSize;
        EXPECT_TRUE (out.right == reference.right) << "block size " << blockSize;
    }
}

// After a reset the output is the convolution of the new input alone, wherever in the
// tiers' periods the reset falls.
TEST (PartitionedConvolver, ResetForgetsAllEarlierInput)
{
    const int length = 10000;
    const auto response = makeResponse (length, 2, 12);

    // One reset falls on a multiple of 4096, the other two at offsets into the following 4096
    // samples.
    for (int resetAt : { 4096 * 3, 4096 * 3 + 700, 4096 * 3 + 3000 })
    {
        PartitionedConvolver convolver (response);
        const auto before = makeNoise (resetAt, 13);
        // Both channels get the same earlier input, so both have state to forget.
        convolve (convolver, before, before, 97);
        convolver.reset();

        const auto left = makeNoise (length + 9000, 14);
        const auto right = makeNoise (length + 9000, 15);
        const auto out = convolve (convolver, left, right, 97);

        const Signal* inputs[] = { &left, &right };
        const Signal* outputs[] = { &out.left, &out.right };

        for (int c = 0; c < 2; ++c)
        {
            const auto* taps = response.getReadPointer (c);
            // No absolute floor is needed here, as the response is always 10000 taps.
            const auto tolerance = 1.0e-5 * responseNorm (taps, length);
            double worst = 0.0;

            for (int n = 0; n < (int) left.size(); ++n)
                worst = std::max (worst, std::abs ((double) (*outputs[c])[(size_t) n] - directSample (taps, length, *inputs[c], n)));

            EXPECT_LE (worst, tolerance) << "reset after " << resetAt << " samples, channel " << c;
        }
    }
}

TEST (PartitionedConvolver, ProcessingAllocatesAndLocksNothing)
{
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";

    const auto response = makeResponse (48000, 2, 9);
    PartitionedConvolver convolver (response);
    const auto left = makeNoise (40000, 10);
    const auto right = makeNoise (40000, 11);
    Signal outLeft (left.size(), 0.0f), outRight (right.size(), 0.0f);

    // Counts are copied out while the guard is still alive, so only the processing calls are
    // counted.
    morvtest::RealtimeCounts counts;
    {
        morvtest::RealtimeGuard guard;

        for (int pos = 0; pos < (int) left.size(); pos += 300)
        {
            const auto n = std::min (300, (int) left.size() - pos);
            convolver.process (left.data() + pos, right.data() + pos, outLeft.data() + pos, outRight.data() + pos, n);
        }

        counts = guard.counts();
    }

    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.frees, 0);
    EXPECT_EQ (counts.locks, 0);
    EXPECT_EQ (counts.condWaits, 0);
}
} // namespace
