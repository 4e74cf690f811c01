/*
 * Measures what SynthVoice renders: pitch, envelope times and slopes, filter gain, panning, drive,
 * ring and frequency modulation, noise colours, click and seeding, mostly through renderSynthHit
 * and the morvtest spectrum, RMS and peak helpers. A value-parameterized suite plays each kind of
 * style 0 and applies a shared length and tail-slope rule plus a kind-specific content check from
 * kindCases. Other tests drive a SynthVoice directly: they set sampleRate, call start with params,
 * velocity, note offset and seed, then call renderSample or renderBlock, calling prepare after
 * editing params. The last group renders the same hit sample by sample and in blocks, and demands
 * bit-identical output, also across mid-hit changes and denormal flushing.
 */
#include "engine/SynthPresets.h"
#include "engine/SynthVoice.h"
#include "support/RealtimeGuard.h"
#include "support/SynthRender.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using morvtest::renderSynthHit;
using morvtest::SynthHit;

namespace
{
// A bare sine with no filter, drive, click or noise: what comes out is the oscillator.
SynthParams plainSine (float hz, float decay = 5.0f)
{
    // Starts from style 4, kind 0 (the basic voice at level -6) and restores unity gain with level
    // 0, centre pan and velocity sense 0. The peak of a hit is then the oscillator's own level.
    auto p = makeSynthPreset (4, 0);
    p.pitch = hz;
    p.decay = decay;
    p.filterType = 3;
    p.level = 0;
    p.pan = 0;
    p.velocity = 0;
    return p;
}

// Stops at the first NaN or infinity in either channel.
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
    // Compares two RMS windows: if the later one is 40 dB down and the windows start 0.5 s apart,
    // the slope is -80 dB/s.
    return 20.0 * std::log10 (b / a) / (t1 - t0);
}
}

// One hit of each drum kind of the "Analog-Klassik" style, measured.
struct KindCase
{
    int kind;
    const char* name;
    double tailSeconds;   // -80 dB time of the section that sounds longest
    // Kind-specific check, run after the shared length and slope checks.
    std::function<void (const SynthHit&)> content;
};

// Named by its kind: the bytes gtest would print otherwise include the struct's padding.
void PrintTo (const KindCase& c, std::ostream* os) { *os << c.name; }

// Empty fixture: each test takes its KindCase from GetParam.
class SynthKindSound : public ::testing::TestWithParam<KindCase> {};

// The strongest frequency between lo and hi Hz.
static double toneIn (const SynthHit& hit, double t0, double t1, double lo, double hi)
{
    return morvtest::spectrumBetween (hit, t0, t1).peakFrequency (lo, hi);
}

static void expectPitch (const SynthHit& hit, double t0, double t1, double hz, double tolerance)
{
    // Searches only within ±30 % of hz and allows a relative error; for the bassdrum, 0.015 × 48
    // Hz gives ±0.72 Hz.
    EXPECT_NEAR (toneIn (hit, t0, t1, hz * 0.7, hz * 1.3), hz, hz * tolerance);
}

TEST_P (SynthKindSound, HitHasItsPitchDecayAndEnd)
{
    const auto& c = GetParam();
    // Style 0 only; the tail times in kindCases belong to that style.
    const auto hit = renderSynthHit (makeSynthPreset (0, c.kind));

    ASSERT_TRUE (allFinite (hit));
    const float peak = morvtest::peakOf (hit);
    EXPECT_GT (peak, 0.2f);
    EXPECT_LT (peak, 1.5f);
    // At 48 kHz, 240 samples are 5 ms.
    EXPECT_GT (morvtest::peakOf (hit, 0, 240), 0.05f) << "no attack in the first 5 ms";

    // The voice ends by itself when its longest section has fallen by 80 dB, not before.
    EXPECT_TRUE (hit.ended);
    // The end must fall within 2 ms of the -80 dB time, so a voice that stops early fails as well
    // as one that lingers.
    EXPECT_NEAR (hit.seconds(), c.tailSeconds, 0.002);
    // The last 480 samples (10 ms at 48 kHz) must stay below 0.3 % of the peak, about 50 dB down.
    EXPECT_LT (morvtest::peakOf (hit, hit.size() - 480), peak * 0.003f) << "still sounding at the end";

    // Late in the hit the level falls at the section's rate: 80 dB over its decay time.
    const double window = std::min (0.04, 0.25 * c.tailSeconds);
    const double slope = tailSlopeDbPerSecond (hit, 0.35 * c.tailSeconds, 0.65 * c.tailSeconds, window);
    // For the bassdrum (0.75 s) the expected slope is -106.7 dB/s, with ±12 % allowed (±12.8
    // dB/s).
    EXPECT_NEAR (slope, -80.0 / c.tailSeconds, 0.12 * 80.0 / c.tailSeconds);

    c.content (hit);
}

static const KindCase kindCases[] = {
    { 0, "Bassdrum", 0.75, [] (const SynthHit& h) { expectPitch (h, 0.2, 0.6, 48.0, 0.015); } },
    { 1, "Rimshot", 0.05, [] (const SynthHit& h)
      {
          // The second expectation sits near 1662 Hz (480 × 2^(21.5/12), about 480 × 3.46).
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
          // Three bursts 10.3 ms apart, each falling by about 25 dB before the next.
          for (int burst = 0; burst < 3; ++burst)
          {
              // Bursts start at 0, 10.3 and 20.6 ms. The RMS from 0.3 to 2 ms into each must
              // exceed 8 times the RMS from 7 to 9.5 ms in, which is an 18 dB drop.
              const double t = burst * 0.0103;
              EXPECT_GT (morvtest::rmsBetween (h, t + 0.0003, t + 0.002),
                         8.0 * morvtest::rmsBetween (h, t + 0.007, t + 0.0095)) << "burst " << burst;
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
          // 540 × 2^(6.8/12) is about 800 Hz, allowed ±1 %.
          expectPitch (h, 0.0, 0.15, 540.0 * std::exp2 (6.8 / 12.0), 0.01);
      } },
};

// Test names come from the kind number (Kind0 to Kind11), which stay valid test identifiers where
// names with spaces would not.
INSTANTIATE_TEST_SUITE_P (AnalogClassic, SynthKindSound, ::testing::ValuesIn (kindCases),
                          [] (const auto& param) { return "Kind" + std::to_string (param.param.kind); });

TEST (SynthVoice, SameSeedRendersBitIdentically)
{
    for (int kind : { 2, 3, 8 })   // white, clap and metallic noise
    {
        const auto p = makeSynthPreset (0, kind);
        // memcmp compares raw bits, so the two renders must agree exactly, not just within a
        // tolerance.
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
    // With oscillators, noise and click all at zero, the voice ends on its first sample, which
    // must be exactly 0.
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
    // At 48 kHz the 0.1 s attack takes 4800 samples, so after 2400 samples the attack level is 0.5
    // and the decay has not yet moved.
    auto p = plainSine (1000.0f, 0.3f);
    p.attack = 0.1f;
    SynthVoice voice;
    voice.sampleRate = 48000.0f;
    // The arguments after the params are velocity 1, note offset 0 and seed 1.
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
    // Over the last 48 samples, one period at 1 kHz, the waveform peak equals attackLevel, 0.5 ±
    // 0.01.
    EXPECT_NEAR (peak, 0.5f, 0.01f);

    for (int i = 2400; i < 4800; ++i)
        voice.renderSample (l, r, room);
    EXPECT_NEAR (voice.attackLevel, 1.0f, 1e-4f);   // float steps may need one sample more
    EXPECT_GT (voice.ampEnv, 0.999f);

    // 10 ms into the 0.3 s decay, the envelope must have fallen below 0.95 while the voice still
    // plays.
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
        // The length must match the decay time within 1 ms at all three rates, so the envelope
        // step has to scale with the sample rate.
        EXPECT_NEAR (hit.seconds(), 0.3, 0.001) << rate;
    }
}

TEST (SynthVoice, FrequencyStaysBelowNyquistUnderAHighPitchEnvelope)
{
    auto p = plainSine (5000.0f);
    p.pitchEnv = 48;
    p.pitchDecay = 0.05f;
    // The sweep starts at 5000 × 2^(48/12) = 80 kHz. The first 5 ms must peak at the clamp, 0.45 ×
    // 48 kHz = 21.6 kHz.
    const auto hit = renderSynthHit (p, 48000.0, 1, 0.01);
    const auto f = morvtest::spectrumBetween (hit, 0.0, 0.005).peakFrequency (1000.0, 23900.0);
    EXPECT_NEAR (f, 0.45 * 48000.0, 50.0);
}

TEST (SynthVoice, NoteOffsetTransposesBySemitones)
{
    // +12 semitones doubles 200 Hz to 400 Hz, and -7 gives about 133.5 Hz; both must land within
    // 0.5 Hz.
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
    // The peak between 0.2 and 0.21 s, read the same way in each case, is the reference for the
    // gain.
    const double inputPeak = morvtest::peakOf (input, (int) (0.2 * 48000), (int) (0.21 * 48000));

    struct Case { float resonance; double k; };
    // The three cases fit k = 2 - 1.96 × resonance. The expected gains are 6.5 at resonance 1,
    // about 1.287 at 0.5 and about 0.919 at 0.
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
    // Level -6 dB is 10^(-6/20), about 0.501187. Pan follows √2·cos and √2·sin of (pan + 1)·π/4,
    // so centre gives 1 on each side and pan 0.5 uses 0.375π. Velocity gain is 1 - sense + sense ×
    // velocity², so sense 0.6 at velocity 0.5 gives 0.4 + 0.15 = 0.55.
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
    // Both a light and a full drive must peak within 1 % below full scale and never above it.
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
    // The 8 kHz rate keeps the 12 s run short. 20 s are requested, so the cap ends the hit, not
    // the request.
    const auto hit = renderSynthHit (p, 8000.0, 1, 20.0);
    EXPECT_TRUE (hit.ended);
    EXPECT_NEAR (hit.seconds(), 12.0, 0.01);
    EXPECT_TRUE (allFinite (hit));
}

TEST (SynthVoice, PitchEnvelopeStartsHighAndFallsWithItsTimeConstant)
{
    auto p = plainSine (200.0f);
    p.pitchEnv = 12;
    p.pitchDecay = 0.1f;
    const auto hit = renderSynthHit (p, 48000.0, 1, 0.5);
    for (double t : { 0.1, 0.3 })
    {
        // A 12-semitone envelope raises the pitch by one octave times exp(-t/τ). At t = 0.1 s that
        // gives 200 × 2^0.368, about 258 Hz; at 0.3 s, about 207 Hz.
        const double expected = 200.0 * std::exp2 (std::exp (-t / 0.1));
        const double measured = morvtest::spectrumBetween (hit, t - 0.01, t + 0.01).peakFrequency (150.0, 450.0);
        EXPECT_NEAR (measured, expected, 0.02 * expected) << t;
    }
}

TEST (SynthVoice, FilterEnvelopeMovesTheCutoffBySevenOctavesPerUnit)
{
    // A narrow band-pass on white noise shows where the cutoff is.
    auto p = plainSine (200.0f);
    p.oscLevel = 0;
    p.noise = 1;
    // A 1000 s noise decay keeps the noise level steady across the measured window.
    p.noiseDecay = 1000.0f;
    p.filterType = 1;
    p.resonance = 1;
    p.cutoff = 500;
    p.filterDecay = 2.0f;
    for (float depth : { 3.0f / 7.0f, -1.0f / 7.0f })
    {
        p.filterEnv = depth;
        const auto hit = renderSynthHit (p, 48000.0, 7, 0.6);
        // Depth 3/7 is three octaves at full envelope. At 0.5 s with a 2 s decay the envelope is
        // e^-0.25, about 0.779, giving 500 × 2^2.336, about 2524 Hz; depth -1/7 gives about 291
        // Hz.
        const double expected = 500.0 * std::exp2 (7.0 * depth * std::exp (-0.5 / 2.0));
        const double measured = morvtest::spectrumBetween (hit, 0.48, 0.52).peakFrequency (100.0, 8000.0);
        EXPECT_NEAR (measured, expected, 0.03 * expected) << depth;
    }
}

TEST (SynthVoice, RingModulationGivesSumAndDifferenceTones)
{
    auto p = plainSine (1000.0f);
    p.detune = 7;
    p.ring = 1;
    const auto hit = renderSynthHit (p, 48000.0, 1, 0.3);
    // f2 is about 1498.3 Hz, so the side tones lie near 498.3 Hz and 2498.3 Hz.
    const double f2 = 1000.0 * std::exp2 (7.0 / 12.0);
    const auto spectrum = morvtest::spectrumBetween (hit, 0.0, 0.3);
    EXPECT_NEAR (spectrum.peakFrequency (200.0, 800.0), f2 - 1000.0, 2.0);
    EXPECT_NEAR (spectrum.peakFrequency (2000.0, 3000.0), f2 + 1000.0, 2.0);
    // Neither oscillator is heard on its own.
    const float tone = spectrum.magnitude[(size_t) spectrum.binOf (f2 - 1000.0)];
    EXPECT_LT (spectrum.magnitude[(size_t) spectrum.binOf (1000.0)], 0.01f * tone);
    EXPECT_LT (spectrum.magnitude[(size_t) spectrum.binOf (f2)], 0.01f * tone);
    // The product of two full sines is scaled to 1.4: each side tone has amplitude 0.7.
    const auto reference = renderSynthHit (plainSine ((float) (f2 - 1000.0)), 48000.0, 1, 0.3);
    const auto referenceSpectrum = morvtest::spectrumBetween (reference, 0.0, 0.3);
    EXPECT_NEAR (tone / referenceSpectrum.magnitude[(size_t) referenceSpectrum.binOf (f2 - 1000.0)], 0.7, 0.02);
}

TEST (SynthVoice, FrequencyModulationSidebandsFollowTheDepth)
{
    // Phase modulation by 1.2 fm cycles: sidebands of Bessel order one at carrier + modulator.
    for (float fm : { 0.1f, 0.2f })
    {
        // fm 0.1 gives β ≈ 0.754 rad and fm 0.2 about 1.508 rad. The first sideband over the
        // carrier is J1(β)/J0(β), taken from the C++17 special math functions.
        const double beta = 2.0 * M_PI * 1.2 * fm;
        const double j1OverJ0 = std::cyl_bessel_j (1.0, beta) / std::cyl_bessel_j (0.0, beta);
        auto p = plainSine (1000.0f);
        p.detune = 19;   // modulator at about 3 kHz keeps the sidebands apart
        p.fm = fm;
        const auto hit = renderSynthHit (p, 48000.0, 1, 0.3);
        const auto spectrum = morvtest::spectrumBetween (hit, 0.0, 0.3);
        const double modulator = 1000.0 * std::exp2 (19.0 / 12.0);
        const double carrier = spectrum.magnitude[(size_t) spectrum.binOf (1000.0)];
        // The upper sideband lies near 1000 + 2997, about 3997 Hz.
        const double sideband = spectrum.magnitude[(size_t) spectrum.binOf (1000.0 + modulator)];
        EXPECT_NEAR (sideband / carrier, j1OverJ0, 0.03 * j1OverJ0) << fm;
    }
}

TEST (SynthVoice, MetallicNoiseIsSixTonesScaledByColour)
{
    auto p = plainSine (200.0f);
    p.oscLevel = 0;
    p.noise = 1;
    p.noiseType = 1;
    p.noiseDecay = 1000.0f;
    for (float colour : { 0.0f, 0.5f, 1.0f })
    {
        p.noiseColour = colour;
        const auto hit = renderSynthHit (p, 48000.0, 1, 0.5);
        // scale maps colour 0, 0.5 and 1 to 0.5, 1.25 and 2, so the 800 Hz tone moves to 400, 1000
        // and 1600 Hz, each within 0.5 %.
        const double scale = 0.5 + 1.5 * colour;
        const auto spectrum = morvtest::spectrumBetween (hit, 0.0, 0.5);
        EXPECT_NEAR (spectrum.peakFrequency (700.0 * scale, 900.0 * scale), 800.0 * scale, 0.005 * 800.0 * scale);
        EXPECT_NEAR (spectrum.peakFrequency (280.0 * scale, 330.0 * scale), 304.4 * scale, 0.005 * 304.4 * scale);
        // All six squares start together; the sum reaches the 1.6 scaling at once.
        EXPECT_NEAR (morvtest::peakOf (hit, 0, 8), 1.6f * (1.0f - 0.08f), 0.08f) << colour;
    }
}

TEST (SynthVoice, CrackleDensityDoublesEveryEighthOfColour)
{
    auto p = plainSine (200.0f);
    p.oscLevel = 0;
    p.noise = 1;
    p.noiseType = 2;
    p.noiseDecay = 1000.0f;
    for (float colour : { 0.25f, 0.5f, 0.75f })
    {
        p.noiseColour = colour;
        const auto hit = renderSynthHit (p, 48000.0, 99, 4.0);
        // An impulse of 2.5 x a uniform draw that shrinks to 0.55 per sample: count the ones
        // that clear 0.5 (a share 1 - 0.5 / 1.375 of them) and check their fall.
        int count = 0, falls = 0;
        // Starts at 1 and stops before the last sample, so every sample checked has a neighbour on
        // both sides. An onset is a sample above 0.5 that also exceeds 1.5 times the previous one.
        for (int i = 1; i + 1 < hit.size(); ++i)
        {
            const float now = std::abs (hit.left[(size_t) i]), before = std::abs (hit.left[(size_t) i - 1]);
            if (now > 0.5f && now > 1.5f * before)
            {
                ++count;
                const float after = std::abs (hit.left[(size_t) i + 1]);
                // The next sample must lie between 0.45 and 0.65 of the onset, around the 0.55
                // fall per sample; more than 70 % of onsets must show this.
                if (after > 0.45f * now && after < 0.65f * now)
                    ++falls;
            }
        }
        // The expected rate is 30 × 2^(8 × colour) events per second over 4 s. Colour 0.25, 0.5
        // and 0.75 give about 305, 1222 and 4887 counted onsets, ±15 %.
        const double expected = 30.0 * std::exp2 (8.0 * colour) * 4.0 * (1.0 - 0.5 / 1.375);
        EXPECT_NEAR (count, expected, 0.15 * expected) << colour;
        EXPECT_GT (falls, 0.7 * count) << colour;
    }
}

TEST (SynthVoice, ClickIsABriefBurstOfHalfToFullLevel)
{
    auto p = plainSine (200.0f);
    p.oscLevel = 0;
    p.click = 1;
    float lowest = 10.0f, highest = 0.0f;
    for (std::uint32_t i = 1; i < 200; ++i)
    {
        // The odd multiplier makes the wrapped products differ, so the loop covers 199 distinct
        // seeds.
        const auto hit = renderSynthHit (p, 48000.0, i * 0x9E3779B9u);
        lowest = std::min (lowest, std::abs (hit.left[0]));
        highest = std::max (highest, std::abs (hit.left[0]));
        // Its envelope has a 1.2 ms time constant and ends at -80 dB.
        EXPECT_NEAR (hit.seconds(), 0.0012 * std::log (1e4), 0.0001);
    }
    // The first sample already carries one step of the 1.2 ms decay, exp(-1/57.6) ≈ 0.983. With
    // the 1.3 scale, the lowest first-sample magnitude across seeds must lie in about 0.639 to
    // 0.703, and the highest in about 1.214 to 1.278.
    const float firstEnv = std::exp (-1.0f / (0.0012f * 48000.0f));
    EXPECT_GE (lowest, 0.5f * 1.3f * firstEnv - 1e-4f);
    EXPECT_LT (lowest, 0.55f * 1.3f * firstEnv);
    EXPECT_LE (highest, 1.3f * firstEnv + 1e-4f);
    EXPECT_GT (highest, 0.95f * 1.3f * firstEnv);
}

TEST (SynthVoice, DriveRaisesQuietSignalsByItsGain)
{
    for (float drive : { 0.1f, 0.5f })
    {
        auto p = plainSine (300.0f);
        p.oscLevel = 0.001f;
        const auto clean = renderSynthHit (p, 48000.0, 1, 0.05);
        p.drive = drive;
        const auto driven = renderSynthHit (p, 48000.0, 1, 0.05);
        // The gain is g = 1 + 14 × drive, normalised by tanh(g). A quiet signal is therefore
        // raised by g/tanh(g), about 2.44 at drive 0.1 and 8.0 at drive 0.5.
        const double g = 1.0 + 14.0 * drive;
        EXPECT_NEAR (morvtest::peakOf (driven) / morvtest::peakOf (clean), g / std::tanh (g), 0.01 * g) << drive;
    }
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
        // Each id in turn is moved by 1, downward when its value is at least 1.5, and == must then
        // fail.
        setSynthParam (b, id, v >= 1.5f ? v - 1.0f : v + 1.0f);
        EXPECT_FALSE (a == b) << id;
        EXPECT_TRUE (a != b) << id;
    }
    auto withNaN = a;
    withNaN.cutoff = std::numeric_limits<float>::quiet_NaN();
    // A NaN field makes a value unequal to itself, so == compares the floats as numbers rather
    // than as bytes.
    EXPECT_FALSE (withNaN == withNaN);
}

TEST (SynthVoice, AudioThreadCallsAllocateAndLockNothing)
{
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "allocation counting unavailable in this build";

    SynthVoice voice;
    voice.sampleRate = 44100.0f;
    float l, r, room, sum = 0.0f;
    // The guard counts allocations, frees and locks from here until counts(), covering start,
    // renderSample and prepare for all 60 presets.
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
            // Halving the cutoff and calling prepare changes a parameter while the voice plays,
            // and prepare must not allocate or lock either.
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

namespace
{
// Settings the factory pads leave out, each aimed at one branch of the render.
struct BlockCase
{
    const char* what;
    SynthParams params;
    // The defaults fit the factory pads: no transposition, full velocity, 48 kHz.
    float noteOffset = 0.0f;
    float velocity = 1.0f;
    double sampleRate = 48000.0;
};

// Builds 107 cases: the 60 factory pads followed by the variants added through with.
std::vector<BlockCase> blockCases()
{
    std::vector<BlockCase> cases;
    for (int style = 0; style < 5; ++style)
        for (int kind = 0; kind < 12; ++kind)
            cases.push_back ({ "factory pad", makeSynthPreset (style, kind) });

    // Copies a factory preset, applies one change and adds the result at velocity 0.7 with the
    // given transposition and rate.
    auto with = [&] (const char* what, int style, int kind, std::function<void (SynthParams&)> change,
                     float noteOffset = 0.0f, double rate = 48000.0)
    {
        auto p = makeSynthPreset (style, kind);
        change (p);
        cases.push_back ({ what, p, noteOffset, 0.7f, rate });
    };
    for (int type = 0; type < 4; ++type)
        for (float colour : { 0.2f, 0.8f })
            with ("noise type and colour", 4, 0, [=] (SynthParams& p)
                  { p.noiseType = type; p.noise = 0.7f; p.noiseColour = colour; p.noiseDecay = 0.4f; p.click = 0.4f; });
    with ("noise without click", 0, 2, [] (SynthParams& p) { p.click = 0; });
    with ("unknown noise type", 0, 2, [] (SynthParams& p) { p.noiseType = 5; });
    for (int filter = 0; filter < 4; ++filter)
        for (float env : { 0.8f, -0.5f })
            with ("moving cutoff in each filter mode", 0, 4, [=] (SynthParams& p)
                  { p.filterType = filter; p.filterEnv = env; p.resonance = 0.9f; p.noise = 0.3f; });
    // wave1 runs to 4, one past 0 to 3, so an unknown shape is rendered too.
    for (int w1 = 0; w1 < 5; ++w1)
        for (int w2 = 0; w2 < 4; ++w2)
            with ("waves under FM and ring", 4, 0, [=] (SynthParams& p)
                  { p.wave1 = w1; p.wave2 = w2; p.fm = 0.8f; p.ring = 0.3f; p.mix = 0.4f; p.detune = 5.0f;
                    p.pitchEnv = 24.0f; p.pitchDecay = 0.03f; p.decay = 0.2f; });
    // 4 kHz raised by 48 semitones and a further 12 from the note offset lies far above Nyquist,
    // so the clamp is reached.
    with ("pitch envelope to Nyquist", 4, 0, [] (SynthParams& p) { p.pitch = 4000; p.pitchEnv = 48; p.wave1 = 3; }, 12.0f);
    with ("hard drive", 2, 0, [] (SynthParams& p) { p.drive = 1.0f; });
    with ("attack ramp", 0, 2, [] (SynthParams& p) { p.attack = 0.013f; });
    with ("attack ramp, no noise", 0, 0, [] (SynthParams& p) { p.attack = 0.5f; p.decay = 0.1f; });
    with ("oscillators off, click only", 4, 0, [] (SynthParams& p) { p.oscLevel = 0; p.click = 1; });
    // A 60 Hz band-pass at full resonance after a 10 ms decay exercises the filter while it keeps
    // ringing.
    with ("ringing filter after the sections end", 4, 0, [] (SynthParams& p)
          { p.filterType = 1; p.resonance = 1.0f; p.cutoff = 60; p.decay = 0.01f; });
    with ("44.1 kHz, transposed down", 0, 8, [] (SynthParams&) {}, -7.0f, 44100.0);
    with ("96 kHz, transposed up", 2, 4, [] (SynthParams&) {}, 5.0f, 96000.0);
    // Decays of 1e6 s at 8 kHz run into the 12 s cap; firstDifference's 13 s limit lies beyond it.
    with ("12 s limit", 4, 0, [] (SynthParams& p) { p.decay = 1e6f; p.noise = 0.1f; p.noiseDecay = 1e6f; }, 0.0f, 8000.0);
    return cases;
}

std::uint32_t bitsOf (float x)
{
    std::uint32_t b;
    // memcpy reads the float's bits without breaking aliasing rules, so -0 and +0 count as
    // different and a NaN can match itself.
    std::memcpy (&b, &x, sizeof (b));
    return b;
}

// Renders the hit sample by sample and in blocks of the given lengths (repeated), halfway
// changing the cutoff and the pitch ratio as the engine does between blocks; the first
// sample that differs in any bit, or -1.
int firstDifference (const BlockCase& c, const std::vector<int>& blockLengths, bool withRoom)
{
    SynthVoice reference, blocks;
    for (auto* v : { &reference, &blocks })
    {
        v->sampleRate = (float) c.sampleRate;
        v->start (c.params, c.velocity, c.noteOffset, 0xB5AD4ECEu);
    }
    // The change comes 50 ms in. The 13 s limit is past the 12 s cap, so the loop ends when the
    // voices stop.
    const int changeAt = (int) (0.05 * c.sampleRate);
    const int limit = (int) (13.0 * c.sampleRate);
    // 1024 samples hold the longest block, 512.
    std::vector<float> l (1024), r (1024), room (1024);
    int position = 0;
    for (size_t b = 0; position < limit; ++b)
    {
        const int length = blockLengths[b % blockLengths.size()];
        // The change is applied at a block boundary, to both voices at the same sample position,
        // so the reference sees it at the same moment as the block renderer.
        if (position >= changeAt && position - length < changeAt)
            for (auto* v : { &reference, &blocks })
            {
                v->params.cutoff *= 0.7f;
                v->prepare();
                v->pitchRatio = 1.03f;
            }

        // Patterns at odd indexes pass nullptr for room, exercising the path without a room
        // output.
        const int written = blocks.renderBlock (l.data(), r.data(), withRoom ? room.data() : nullptr, length);
        int expected = 0;
        // The reference stops at the end of the block or when it goes inactive; expected counts
        // the samples it produced.
        for (int i = 0; i < length && reference.active; ++i, ++expected)
        {
            float rl, rr, rroom;
            reference.renderSample (rl, rr, rroom);
            // A block that wrote fewer samples than the reference produced, or any differing bit,
            // reports that sample.
            if (i >= written || bitsOf (rl) != bitsOf (l[(size_t) i]) || bitsOf (rr) != bitsOf (r[(size_t) i])
                || (withRoom && bitsOf (rroom) != bitsOf (room[(size_t) i])))
                return position + i;
        }
        // This catches a block that wrote more samples than the reference, or voices that disagree
        // on active.
        if (written != expected || blocks.active != reference.active)
            return position + std::min (written, expected);
        if (! reference.active)
            return -1;
        position += length;
    }
    // Reached only if both voices ran to the 13 s limit.
    return blocks.active == reference.active ? -1 : position;
}
}

TEST (SynthVoice, BlockRenderingMatchesSampleRenderingBitForBit)
{
    // Lengths 1, 7, 32, 33 and 512, plus a mixed pattern; even pattern indexes also compare the
    // room output.
    const std::vector<std::vector<int>> lengths = { { 1 }, { 7 }, { 32 }, { 33 }, { 512 }, { 3, 64, 1, 29, 257 } };
    for (bool flushDenormals : { false, true })
    {
        // ScopedNoDenormals sets flush-to-zero for its scope, so each case runs once with
        // denormals kept and once with them flushed.
        std::unique_ptr<juce::ScopedNoDenormals> noDenormals;
        if (flushDenormals)
            noDenormals = std::make_unique<juce::ScopedNoDenormals>();
        for (const auto& c : blockCases())
            for (size_t b = 0; b < lengths.size(); ++b)
                EXPECT_EQ (firstDifference (c, lengths[b], b % 2 == 0), -1)
                    << c.what << ", wave " << c.params.wave1 << "/" << c.params.wave2 << ", noise "
                    << c.params.noiseType << ", filter " << c.params.filterType << ", block pattern " << b
                    << (flushDenormals ? ", denormals flushed" : "");
    }
}

TEST (SynthVoice, BlockRenderingOfAnInactiveVoiceWritesNothing)
{
    SynthVoice voice;
    float l = 5.0f, r = 5.0f;
    // A voice that was never started renders nothing: it returns 0 and leaves the buffer
    // untouched.
    EXPECT_EQ (voice.renderBlock (&l, &r, nullptr, 1), 0);
    EXPECT_EQ (l, 5.0f);

    auto p = plainSine (200.0f, 0.01f);
    voice.start (p, 1.0f, 0.0f, 1);
    std::vector<float> left (2000), right (2000);
    const int written = voice.renderBlock (left.data(), right.data(), nullptr, 2000);
    EXPECT_FALSE (voice.active);
    // A 10 ms sine ends inside the 2000-sample block, which must write exactly as many samples as
    // the per-sample render.
    EXPECT_EQ (written, renderSynthHit (p).size());
}

TEST (SynthVoice, Exp2fIsExactlyOneForTheBendsTheRunSkips)
{
    // The run takes a bend or sweep of |x| below 2^-26 as exactly 1 without calling exp2f.
    for (float x = 0x1p-26f; x > 1e-30f; x *= 0.999f)
    {
        const float below = std::nextafter (x, 0.0f);
        ASSERT_EQ (std::exp2 (below), 1.0f) << below;
        ASSERT_EQ (std::exp2 (-below), 1.0f) << -below;
    }
}
