#include "engine/SynthPresets.h"
#include "engine/SynthVoice.h"
#include "support/RealtimeGuard.h"
#include "support/SynthRender.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using morvtest::renderSynthHit;
using morvtest::SynthHit;

namespace
{
// A bare sine with no filter, drive, click or noise: what comes out is the oscillator.
SynthParams plainSine (float hz, float decay = 5.0f)
{
    auto p = makeSynthPreset (4, 0);
    p.pitch = hz;
    p.decay = decay;
    p.filterType = 3;
    p.level = 0;
    p.pan = 0;
    p.velocity = 0;
    return p;
}

bool allFinite (const SynthHit& hit)
{
    for (int i = 0; i < hit.size(); ++i)
        if (! std::isfinite (hit.left[(size_t) i]) || ! std::isfinite (hit.right[(size_t) i]))
            return false;
    return true;
}

// Decay of the late tail in dB per second, from the RMS of two windows.
double tailSlopeDbPerSecond (const SynthHit& hit, double t0, double t1, double window)
{
    const double a = morvtest::rmsBetween (hit, t0, t0 + window);
    const double b = morvtest::rmsBetween (hit, t1, t1 + window);
    return 20.0 * std::log10 (b / a) / (t1 - t0);
}
}

// One hit of each drum kind of the "Analog-Klassik" style, measured.
struct KindCase
{
    int kind;
    const char* name;
    double tailSeconds;   // -80 dB time of the section that sounds longest
    std::function<void (const SynthHit&)> content;
};

class SynthKindSound : public ::testing::TestWithParam<KindCase> {};

// The strongest frequency between lo and hi Hz.
static double toneIn (const SynthHit& hit, double t0, double t1, double lo, double hi)
{
    return morvtest::spectrumBetween (hit, t0, t1).peakFrequency (lo, hi);
}

static void expectPitch (const SynthHit& hit, double t0, double t1, double hz, double tolerance)
{
    EXPECT_NEAR (toneIn (hit, t0, t1, hz * 0.7, hz * 1.3), hz, hz * tolerance);
}

TEST_P (SynthKindSound, HitHasItsPitchDecayAndEnd)
{
    const auto& c = GetParam();
    const auto hit = renderSynthHit (makeSynthPreset (0, c.kind));

    ASSERT_TRUE (allFinite (hit));
    const float peak = morvtest::peakOf (hit);
    EXPECT_GT (peak, 0.2f);
    EXPECT_LT (peak, 1.5f);
    EXPECT_GT (morvtest::peakOf (hit, 0, 240), 0.05f) << "no attack in the first 5 ms";

    // The voice ends by itself when its longest section has fallen by 80 dB, not before.
    EXPECT_TRUE (hit.ended);
    EXPECT_NEAR (hit.seconds(), c.tailSeconds, 0.002);
    EXPECT_LT (morvtest::peakOf (hit, hit.size() - 480), peak * 0.003f) << "still sounding at the end";

    // Late in the hit the level falls at the section's rate: 80 dB over its decay time.
    const double window = std::min (0.04, 0.25 * c.tailSeconds);
    const double slope = tailSlopeDbPerSecond (hit, 0.35 * c.tailSeconds, 0.65 * c.tailSeconds, window);
    EXPECT_NEAR (slope, -80.0 / c.tailSeconds, 0.12 * 80.0 / c.tailSeconds);

    c.content (hit);
}

static const KindCase kindCases[] = {
    { 0, "Bassdrum", 0.75, [] (const SynthHit& h) { expectPitch (h, 0.2, 0.6, 48.0, 0.015); } },
    { 1, "Rimshot", 0.05, [] (const SynthHit& h)
      {
          expectPitch (h, 0.01, 0.04, 480.0, 0.02);
          // The second oscillator sits 21.5 semitones up.
          expectPitch (h, 0.01, 0.04, 480.0 * std::exp2 (21.5 / 12.0), 0.02);
      } },
    { 2, "Snare", 0.26, [] (const SynthHit& h)
      {
          expectPitch (h, 0.03, 0.12, 185.0, 0.03);
          EXPECT_GT (morvtest::spectrumBetween (h, 0.0, 0.2).energyAbove (1000.0), 0.5) << "noise should dominate";
      } },
    { 3, "Klatschen", 0.24, [] (const SynthHit& h)
      {
          // Three bursts 10.3 ms apart, each far louder than the gap before the next.
          for (int burst = 0; burst < 3; ++burst)
          {
              const double t = burst * 0.0103;
              EXPECT_GT (morvtest::rmsBetween (h, t + 0.0003, t + 0.002),
                         4.0 * morvtest::rmsBetween (h, t + 0.007, t + 0.0095)) << "burst " << burst;
          }
          // Band-passed around 1.2 kHz.
          const auto spectrum = morvtest::spectrumBetween (h, 0.0, 0.24);
          EXPECT_GT (spectrum.energyAbove (600.0), 0.9);
          EXPECT_LT (spectrum.energyAbove (5000.0), 0.25);
      } },
    { 4, "Zap", 0.3, [] (const SynthHit& h)
      {
          // The 48-semitone sweep starts near 1 kHz and settles on 120 Hz.
          EXPECT_GT (toneIn (h, 0.0, 0.02, 300.0, 3000.0), 600.0);
          EXPECT_NEAR (toneIn (h, 0.2, 0.3, 90.0, 200.0), 125.0, 10.0);
      } },
    { 5, "Tom tief", 0.55, [] (const SynthHit& h) { expectPitch (h, 0.3, 0.5, 85.0, 0.015); } },
    { 6, "HiHat zu", 0.06, [] (const SynthHit& h)
      {
          const auto spectrum = morvtest::spectrumBetween (h, 0.0, 0.06);
          EXPECT_GT (spectrum.energyAbove (2400.0), 0.95);
          EXPECT_GT (spectrum.energyAbove (5000.0), 0.75);
      } },
    { 7, "Tom mittel", 0.45, [] (const SynthHit& h) { expectPitch (h, 0.3, 0.45, 125.0, 0.015); } },
    { 8, "HiHat offen", 0.5, [] (const SynthHit& h)
      {
          const auto spectrum = morvtest::spectrumBetween (h, 0.0, 0.5);
          EXPECT_GT (spectrum.energyAbove (2400.0), 0.95);
          EXPECT_GT (spectrum.energyAbove (5000.0), 0.75);
      } },
    { 9, "Tom hoch", 0.38, [] (const SynthHit& h) { expectPitch (h, 0.25, 0.38, 180.0, 0.015); } },
    { 10, "Becken", 1.6, [] (const SynthHit& h)
      {
          const auto spectrum = morvtest::spectrumBetween (h, 0.0, 1.6);
          EXPECT_GT (spectrum.energyAbove (1700.0), 0.95);
          EXPECT_GT (spectrum.energyAbove (3000.0), 0.85);
      } },
    { 11, "Kuhglocke", 0.22, [] (const SynthHit& h)
      {
          // Two square waves 6.8 semitones apart.
          expectPitch (h, 0.0, 0.15, 540.0, 0.01);
          expectPitch (h, 0.0, 0.15, 540.0 * std::exp2 (6.8 / 12.0), 0.01);
      } },
};

INSTANTIATE_TEST_SUITE_P (AnalogClassic, SynthKindSound, ::testing::ValuesIn (kindCases),
                          [] (const auto& param) { return "Kind" + std::to_string (param.param.kind); });

TEST (SynthVoice, SameSeedRendersBitIdentically)
{
    for (int kind : { 2, 3, 8 })   // white, clap and metallic noise
    {
        const auto p = makeSynthPreset (0, kind);
        const auto a = renderSynthHit (p, 48000.0, 0xCAFEF00D);
        const auto b = renderSynthHit (p, 48000.0, 0xCAFEF00D);
        ASSERT_EQ (a.size(), b.size());
        EXPECT_EQ (0, std::memcmp (a.left.data(), b.left.data(), a.left.size() * sizeof (float))) << kind;
        EXPECT_EQ (0, std::memcmp (a.right.data(), b.right.data(), a.right.size() * sizeof (float))) << kind;
    }
}

TEST (SynthVoice, SeedZeroMeansDefaultSeedAndOtherSeedsChangeTheNoise)
{
    const auto p = makeSynthPreset (2, 2);   // crackle noise uses two draws per event
    const auto zero = renderSynthHit (p, 48000.0, 0);
    const auto standard = renderSynthHit (p, 48000.0, 0x1234567);
    ASSERT_EQ (zero.size(), standard.size());
    EXPECT_EQ (0, std::memcmp (zero.left.data(), standard.left.data(), zero.left.size() * sizeof (float)));

    // The engine hands successive voices seeds 0x61C88647 apart.
    const auto next = renderSynthHit (p, 48000.0, 0x1234567u - 0x61C88647u);
    EXPECT_NE (0, std::memcmp (next.left.data(), standard.left.data(), next.left.size() * sizeof (float)));
}

TEST (SynthVoice, SilentSettingsEndAfterTheFirstSample)
{
    auto p = plainSine (200.0f);
    p.oscLevel = 0;
    p.noise = 0;
    p.click = 0;
    const auto hit = renderSynthHit (p);
    EXPECT_TRUE (hit.ended);
    EXPECT_EQ (hit.size(), 1);
    EXPECT_EQ (hit.left[0], 0.0f);
}

TEST (SynthVoice, AttackRisesLinearlyBeforeTheDecayStarts)
{
    auto p = plainSine (1000.0f, 0.3f);
    p.attack = 0.1f;
    SynthVoice voice;
    voice.sampleRate = 48000.0f;
    voice.start (p, 1.0f, 0.0f, 1);
    EXPECT_EQ (voice.attackLevel, 0.0f);

    float l, r, room, peak = 0.0f;
    for (int i = 0; i < 2400; ++i)
    {
        voice.renderSample (l, r, room);
        if (i >= 2352) // the last period of the first half
            peak = std::max (peak, std::abs (l));
    }
    EXPECT_NEAR (voice.attackLevel, 0.5f, 0.001f);
    EXPECT_EQ (voice.ampEnv, 1.0f) << "the decay waits for the attack";
    EXPECT_NEAR (peak, 0.5f, 0.01f);

    for (int i = 2400; i < 4800; ++i)
        voice.renderSample (l, r, room);
    EXPECT_NEAR (voice.attackLevel, 1.0f, 1e-4f);   // float steps may need one sample more
    EXPECT_GT (voice.ampEnv, 0.999f);

    for (int i = 0; i < 480; ++i)
        voice.renderSample (l, r, room);
    EXPECT_LT (voice.ampEnv, 0.95f);
    EXPECT_TRUE (voice.active);
}

TEST (SynthVoice, OscillatorFallsBy80DbOverItsDecayTime)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto hit = renderSynthHit (plainSine (1000.0f, 0.3f), rate);
        // One period at full level, one just before the end at -80 dB.
        const double start = morvtest::peakOf (hit, 0, (int) (rate / 1000.0) + 1);
        const int end = hit.size();
        const double last = morvtest::peakOf (hit, end - (int) (rate / 1000.0) - 1, end);
        EXPECT_NEAR (20.0 * std::log10 (last / start), -80.0, 0.5) << rate;
        EXPECT_NEAR (hit.seconds(), 0.3, 0.001) << rate;
    }
}

TEST (SynthVoice, FrequencyStaysBelowNyquistUnderAHighPitchEnvelope)
{
    auto p = plainSine (5000.0f);
    p.pitchEnv = 48;
    p.pitchDecay = 0.05f;
    const auto hit = renderSynthHit (p, 48000.0, 1, 0.01);
    const auto f = morvtest::spectrumBetween (hit, 0.0, 0.005).peakFrequency (1000.0, 23900.0);
    EXPECT_NEAR (f, 0.45 * 48000.0, 50.0);
}

TEST (SynthVoice, NoteOffsetTransposesBySemitones)
{
    const auto up = renderSynthHit (plainSine (200.0f), 48000.0, 1, 0.5, 12.0f);
    const auto down = renderSynthHit (plainSine (200.0f), 48000.0, 1, 0.5, -7.0f);
    EXPECT_NEAR (morvtest::spectrumBetween (up, 0.0, 0.5).peakFrequency (50.0, 1000.0), 400.0, 0.5);
    EXPECT_NEAR (morvtest::spectrumBetween (down, 0.0, 0.5).peakFrequency (50.0, 1000.0),
                 200.0 * std::exp2 (-7.0 / 12.0), 0.5);
}

TEST (SynthVoice, BandPassGainAtCutoffFollowsResonance)
{
    // At its cutoff the raw band output has gain 1/k; the band-pass adds 1.3 sqrt(k).
    // A very slow decay keeps the input steady enough for the narrowest resonance.
    auto unfiltered = plainSine (1000.0f, 1000.0f);
    const auto input = renderSynthHit (unfiltered, 48000.0, 1, 0.25);
    const double inputPeak = morvtest::peakOf (input, (int) (0.2 * 48000), (int) (0.21 * 48000));

    struct Case { float resonance; double k; };
    for (const auto& c : { Case { 1.0f, 0.04 }, Case { 0.5f, 1.02 }, Case { 0.0f, 2.0 } })
    {
        auto p = unfiltered;
        p.filterType = 1;
        p.cutoff = 1000;
        p.resonance = c.resonance;
        const auto hit = renderSynthHit (p, 48000.0, 1, 0.25);
        const double gain = morvtest::peakOf (hit, (int) (0.2 * 48000), (int) (0.21 * 48000)) / inputPeak;
        EXPECT_NEAR (gain, 1.3 / std::sqrt (c.k), 0.02 * 1.3 / std::sqrt (c.k)) << c.resonance;
    }
}

TEST (SynthVoice, LevelPanAndVelocityScaleTheOutput)
{
    const auto reference = renderSynthHit (plainSine (300.0f), 48000.0, 1, 0.1);

    struct Case { float level, pan, velocitySense, velocity; double leftGain, rightGain; };
    const Case cases[] = {
        { -6.0f, 0.0f, 0.0f, 1.0f, 0.501187, 0.501187 },
        { 0.0f, -1.0f, 0.0f, 1.0f, std::sqrt (2.0), 0.0 },
        { 0.0f, 1.0f, 0.0f, 1.0f, 0.0, std::sqrt (2.0) },
        { 0.0f, 0.5f, 0.0f, 1.0f, std::sqrt (2.0) * std::cos (0.375 * M_PI), std::sqrt (2.0) * std::sin (0.375 * M_PI) },
        { 0.0f, 0.0f, 1.0f, 0.5f, 0.25, 0.25 },
        { 0.0f, 0.0f, 0.6f, 0.5f, 0.55, 0.55 },
        { 0.0f, 0.0f, 0.6f, 7.0f, 1.0, 1.0 },   // velocity clamped to 1
    };
    for (const auto& c : cases)
    {
        auto p = plainSine (300.0f);
        p.level = c.level;
        p.pan = c.pan;
        p.velocity = c.velocitySense;
        const auto hit = renderSynthHit (p, 48000.0, 1, 0.1, 0.0f, c.velocity);
        const double refPeak = morvtest::peakOf (reference);
        double leftPeak = 0, rightPeak = 0;
        for (int i = 0; i < hit.size(); ++i)
        {
            leftPeak = std::max (leftPeak, (double) std::abs (hit.left[(size_t) i]));
            rightPeak = std::max (rightPeak, (double) std::abs (hit.right[(size_t) i]));
        }
        EXPECT_NEAR (leftPeak / refPeak, c.leftGain, 1e-4) << c.level << " " << c.pan << " " << c.velocity;
        EXPECT_NEAR (rightPeak / refPeak, c.rightGain, 1e-4) << c.level << " " << c.pan << " " << c.velocity;
    }
}

TEST (SynthVoice, DriveSoftClipsToFullScaleAtMostOne)
{
    auto p = plainSine (200.0f);
    p.oscLevel = 1;
    p.level = 0;
    for (float drive : { 0.2f, 1.0f })
    {
        p.drive = drive;
        const auto hit = renderSynthHit (p, 48000.0, 1, 0.1);
        EXPECT_LE (morvtest::peakOf (hit), 1.0f) << drive;
        EXPECT_GT (morvtest::peakOf (hit), 0.99f) << drive;
    }
}

TEST (SynthVoice, NeverSoundsLongerThanTwelveSeconds)
{
    auto p = plainSine (200.0f, 5.0f);
    p.noise = 1;
    p.noiseDecay = 1e6f;   // out of range on purpose: would never fall silent
    p.decay = 1e6f;
    const auto hit = renderSynthHit (p, 8000.0, 1, 20.0);
    EXPECT_TRUE (hit.ended);
    EXPECT_NEAR (hit.seconds(), 12.0, 0.01);
    EXPECT_TRUE (allFinite (hit));
}

TEST (SynthVoice, OscillatorShapesHaveTheirLevelsAtQuarterPhases)
{
    struct Case { int shape; float phase; float expected; };
    const Case cases[] = {
        { 0, 0.25f, 1.0f }, { 0, 0.75f, -1.0f }, { 1, 0.0f, 0.0f }, { 1, 0.25f, 1.0f }, { 1, 0.75f, -1.0f },
        { 2, 0.25f, 0.5f }, { 2, 0.75f, -0.5f }, { 3, 0.25f, 1.0f }, { 3, 0.75f, -1.0f }, { 7, 0.25f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (oscillatorShape (c.shape, c.phase, 0.01f), c.expected, 1e-5f) << c.shape << " " << c.phase;

    // Right at a step the correction meets the jump halfway.
    EXPECT_NEAR (oscillatorShape (3, 0.0f, 0.01f), 0.0f, 1e-6f);
    EXPECT_NEAR (oscillatorShape (2, 0.5f, 0.01f), 0.0f, 1e-6f);
}

TEST (SynthVoice, ParamsEqualOnlyWhenEveryFieldIs)
{
    const auto a = makeSynthPreset (1, 4);
    EXPECT_TRUE (a == makeSynthPreset (1, 4));
    for (int id = 0; id < SynthParams::count; ++id)
    {
        auto b = a;
        const float v = getSynthParam (a, id);
        setSynthParam (b, id, v >= 1.5f ? v - 1.0f : v + 1.0f);
        EXPECT_FALSE (a == b) << id;
        EXPECT_TRUE (a != b) << id;
    }
    auto withNaN = a;
    withNaN.cutoff = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE (withNaN == withNaN);
}

TEST (SynthVoice, AudioThreadCallsAllocateAndLockNothing)
{
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "allocation counting unavailable in this build";

    SynthVoice voice;
    voice.sampleRate = 44100.0f;
    float l, r, room, sum = 0.0f;
    morvtest::RealtimeGuard guard;
    for (int style = 0; style < 5; ++style)
        for (int kind = 0; kind < 12; ++kind)
        {
            voice.start (makeSynthPreset (style, kind), 1.0f, 0.0f, (std::uint32_t) (style * 12 + kind));
            for (int i = 0; i < 2000 && voice.active; ++i)
            {
                voice.renderSample (l, r, room);
                sum += l + r + room;
            }
            voice.params.cutoff *= 0.5f;
            voice.prepare();
            voice.renderSample (l, r, room);
        }
    const auto counts = guard.counts();
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.frees, 0);
    EXPECT_EQ (counts.locks, 0);
    EXPECT_TRUE (std::isfinite (sum));
}
