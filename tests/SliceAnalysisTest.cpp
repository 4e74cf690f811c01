/*
 * Tests the slicer's analysis on generated audio: detectOnsets returns candidates scored from 0 to
 * 1, and pickOnsets turns them into marker positions, given as fractions of the sample length, for
 * a chosen sensitivity. The lower-level pieces are checked on their own: the 1024-point Hann
 * window, spectrum magnitudes compared against juce::dsp::FFT, and the mono mix. snapToTransient,
 * equalDivisions, guessBarCount and tempoFromBars are checked with worked inputs.
 */
#include "panels/SliceAnalysis.h"

#include "support/TestSamples.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>

// The slicer's onset analysis, marker picking, equal divisions and bar guess, on generated
// click tracks whose burst positions are known to the sample.

namespace
{
// Used both as the click tracks' sample rate and to turn millisecond margins into frame counts.
constexpr double rate = 44100.0;

// Silence of `length` frames (stereo) with a burst starting exactly at each position: an
// alternating-sign tone of random amplitude that dies away within a few milliseconds.
std::shared_ptr<quib::SampleData> clickTrack (int length, const std::vector<int>& starts,
                                              const std::vector<float>& gains = {})
{
    auto s = morvtest::makeSample (length, rate, 2, 0.0f, 0.0f);
    // A fixed seed keeps the burst amplitudes the same from run to run.
    juce::Random random (7);
    for (size_t b = 0; b < starts.size(); ++b)
    {
        const float gain = b < gains.size() ? gains[b] : 0.9f;
        // Each burst lasts at most 4000 frames and is cut short at the end of the track; the decay
        // constant of 180 frames is about 4.1 ms at 44.1 kHz.
        for (int t = 0; t < 4000 && starts[b] + t < length; ++t)
        {
            const float amp = gain * (0.6f + 0.4f * random.nextFloat()) * std::exp (-(float) t / 180.0f);
            // Flipping the sign on every frame places the burst's energy at half the sample rate.
            const float v = (t % 2 == 0 ? amp : -amp);
            for (int ch = 0; ch < 2; ++ch)
                s->audio.setSample (ch, starts[b] + t, v);
        }
    }
    return s;
}
}

TEST (SliceAnalysis, HannWindowIsSymmetricAndZeroAtItsEnds)
{
    const auto w = makeHannWindow();
    ASSERT_EQ (w.size(), 1024u);
    EXPECT_EQ (w[0], 0.0f);
    EXPECT_NEAR (w[1023], 0.0f, 1.0e-6f);
    for (size_t i = 0; i < 512; ++i)
        EXPECT_NEAR (w[i], w[1023 - i], 1.0e-6f) << i;
    EXPECT_NEAR (w[511], 1.0f, 1.0e-5f);
    // The denominator 1023 gives a symmetric window that is zero at both ends; at index 511,
    // cos(2π·511/1023) is close to −1, so the value is close to 1.
    EXPECT_NEAR (w[256], 0.5f - 0.5f * std::cos (2.0f * 256.0f * juce::MathConstants<float>::pi / 1023.0f), 1.0e-7f);
}

TEST (SliceAnalysis, SpectrumMatchesTheFrameworksTransform)
{
    // Order 10 means 1024 points; the reference buffer has 2048 floats because the real-only
    // transform works in place and writes interleaved real and imaginary parts for bins 0 to 512.
    juce::dsp::FFT fft (10);
    juce::Random random (11);
    for (int trial = 0; trial < 4; ++trial)
    {
        std::vector<float> frame (1024), reference (2048, 0.0f), magnitudes (513);
        for (int i = 0; i < 1024; ++i)
            frame[(size_t) i] = reference[(size_t) i] = trial == 0 ? (i == 3 ? 1.0f : 0.0f) : random.nextFloat() * 2.0f - 1.0f;
        fft.performRealOnlyForwardTransform (reference.data(), true);
        spectrumMagnitudes (frame.data(), magnitudes.data());
        for (int k = 0; k <= 512; ++k)
            ASSERT_NEAR (magnitudes[(size_t) k], std::hypot (reference[(size_t) (2 * k)], reference[(size_t) (2 * k + 1)]), 2.0e-4f)
                << "trial " << trial << ", bin " << k;
    }
}

TEST (SliceAnalysis, MonoMixAveragesTheChannels)
{
    auto s = morvtest::makeSample (3, rate, 2, 0.0f, 0.0f);
    s->audio.setSample (0, 0, 1.0f);
    s->audio.setSample (1, 0, 0.5f);
    s->audio.setSample (1, 2, -1.0f);
    // Traced: (1 + 0.5) / 2 = 0.75, (0 + 0) / 2 = 0, and (0 − 1) / 2 = −0.5.
    EXPECT_EQ (mixToMono (*s), (std::vector<float> { 0.75f, 0.0f, -0.5f }));
    EXPECT_TRUE (mixToMono (*morvtest::makeSample (0)).empty());
}

TEST (SliceAnalysis, ShortOrSilentSamplesGiveNoCandidates)
{
    EXPECT_TRUE (detectOnsets (*morvtest::makeSample (1023, rate, 2, 1.0f, 0.5f)).empty()) << "shorter than one frame";
    EXPECT_TRUE (detectOnsets (*morvtest::makeSample (44100, rate, 2, 0.0f, 0.0f)).empty()) << "digital silence";
    EXPECT_TRUE (detectOnsets (*morvtest::makeSample (0, rate)).empty());
    EXPECT_FALSE (detectOnsets (*clickTrack (1024, { 600 })).empty()) << "one frame is enough";
}

TEST (SliceAnalysis, SevenBurstsGiveMarkersAtExactEighths)
{
    // 88200 frames is 2 s, so the bursts at k·11025 sit exactly at k/8 of the length.
    const int length = 8 * 11025;
    std::vector<int> starts;
    for (int k = 1; k < 8; ++k)
        starts.push_back (k * 11025);
    const auto loop = clickTrack (length, starts);
    const auto onsets = detectOnsets (*loop);

    ASSERT_EQ (onsets.size(), 7u);
    float best = 0.0f;
    for (const auto& c : onsets)
    {
        EXPECT_GE (c.score, 0.0f);
        EXPECT_LE (c.score, 1.0f);
        best = std::max (best, c.score);
    }
    // Scores are normalised so that the strongest candidate scores exactly 1.
    EXPECT_EQ (best, 1.0f);

    const std::vector<float> eighths { 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f };
    for (float sensitivity : { 1.0f, 0.5f })
        EXPECT_EQ (pickOnsets (onsets, sensitivity, *loop), eighths) << sensitivity;
    // Even at sensitivity 0, at least the top-scoring candidate is kept.
    EXPECT_GE (pickOnsets (onsets, 0.0f, *loop).size(), 1u) << "the strongest always stays";
}

TEST (SliceAnalysis, BurstsCloserThanTheSpacingLeaveOneMarker)
{
    const int length = 88200;
    // 0.035 × 44100 truncates to 1543 frames; the first burst is the weaker one (0.3 against 0.9),
    // and the one marker may sit on either burst.
    const int first = 30000, second = first + (int) (0.035 * rate);
    const auto loop = clickTrack (length, { first, second }, { 0.3f, 0.9f });
    const auto markers = pickOnsets (detectOnsets (*loop), 1.0f, *loop);

    ASSERT_EQ (markers.size(), 1u);
    const double at = markers[0] * (double) length;
    EXPECT_TRUE (std::abs (at - first) < 2.0 || std::abs (at - second) < 2.0) << at;
}

TEST (SliceAnalysis, BurstsInsideTheHeadOrTailMarginGiveNoMarker)
{
    const int length = 88200;
    struct Case { int start; bool kept; const char* what; };
    // Taken together, these show that a burst 441 frames (10 ms) after the start or 882 frames (20
    // ms) before the end is dropped, while bursts at 20 ms after the start and 40 ms before the
    // end are kept.
    const Case cases[] = {
        { (int) (0.010 * rate), false, "10 ms after the start" },
        { length - (int) (0.020 * rate), false, "20 ms before the end" },
        { (int) (0.020 * rate), true, "20 ms after the start" },
        { length - (int) (0.040 * rate), true, "40 ms before the end" },
    };
    for (const auto& c : cases)
    {
        const auto loop = clickTrack (length, { c.start, 44100 });
        const auto markers = pickOnsets (detectOnsets (*loop), 1.0f, *loop);
        std::vector<float> expected;
        // Expected markers are listed in time order around the burst at 44100 frames, which maps
        // to 0.5.
        if (c.kept && c.start < 44100)
            expected.push_back ((float) c.start / (float) length);
        expected.push_back (0.5f);
        if (c.kept && c.start > 44100)
            expected.push_back ((float) ((double) c.start / length));
        EXPECT_EQ (markers, expected) << c.what;
    }
}

TEST (SliceAnalysis, SnapLeavesShortWindowsAndFlatLevelsAlone)
{
    EXPECT_EQ (snapToTransient (std::vector<float> (100, 0.5f), 50.0, rate), 50.0) << "window under 128 samples";
    std::vector<float> flat (8000, 0.5f);
    flat[4000] = 0.51f;
    // The loudest value, 0.51, is within 5 % of the floor of 0.5, so the position comes back
    // unchanged.
    EXPECT_EQ (snapToTransient (flat, 4000.5, rate), 4000.5) << "loudest block within 5 % of the floor";

    std::vector<float> step (8000, 0.0f);
    for (size_t i = 3000; i < step.size(); ++i)
        step[i] = (i % 2 == 0 ? 0.8f : -0.8f) * std::exp (-(float) (i - 3000) / 400.0f);
    // The snap moves from 3300 back to 3000, where the signal first turns loud after silence.
    EXPECT_EQ (snapToTransient (step, 3300.0, rate), 3000.0) << "back to the first loud sample after silence";
}

TEST (SliceAnalysis, EqualDivisionsSplitIntoAtMost128Slices)
{
    struct Case { int bars, perBar; size_t markers; };
    // Traced: 2 × 16 = 32 slices give 31 markers; 512 slices and 10^12 slices are both capped to
    // 128, giving 127; 0 × 0 gives none; −3 × 2 gives 1. Markers sit at (i + 1) / (markers + 1).
    const Case cases[] = { { 2, 16, 31 }, { 16, 32, 127 }, { 0, 0, 0 }, { 1, 4, 3 }, { 1, 12, 11 }, { 1000000, 1000000, 127 }, { -3, 2, 1 } };
    for (const auto& c : cases)
    {
        const auto m = equalDivisions (c.bars, c.perBar);
        ASSERT_EQ (m.size(), c.markers) << c.bars << " x " << c.perBar;
        for (size_t i = 0; i < m.size(); ++i)
            EXPECT_EQ (m[i], (float) (i + 1) / (float) (c.markers + 1));
    }
    const auto thirtySeconds = equalDivisions (2, 16);
    EXPECT_EQ (thirtySeconds.front(), 1.0f / 32.0f);
    EXPECT_EQ (thirtySeconds.back(), 31.0f / 32.0f);
}

TEST (SliceAnalysis, BarGuessKeepsTheTempoNear120AndTempoFollowsTheBars)
{
    struct Case { double seconds; int bars; };
    // At 120 BPM a bar of four beats lasts 2 s, so 8 s gives 4 bars; 3 s gives 1 bar (80 BPM)
    // rather than 2 (160 BPM); zero and negative lengths still give 1.
    const Case cases[] = { { 2.0, 1 }, { 8.0, 4 }, { 1.0, 1 }, { 16.0, 8 }, { 3.0, 1 }, { 0.0, 1 }, { -1.0, 1 }, { 4.0, 2 } };
    for (const auto& c : cases)
        EXPECT_EQ (guessBarCount (c.seconds), c.bars) << c.seconds;

    // Traced: 2 bars of 4 beats in 4 s is 8 beats × 60 / 4 s = 120 BPM, and 1 bar in 3 s is 80
    // BPM; a length of zero gives 120.
    EXPECT_DOUBLE_EQ (tempoFromBars (4.0, 2), 120.0);
    EXPECT_DOUBLE_EQ (tempoFromBars (2.0, 1), 120.0);
    EXPECT_DOUBLE_EQ (tempoFromBars (3.0, 1), 80.0);
    EXPECT_DOUBLE_EQ (tempoFromBars (0.0, 4), 120.0);
}
