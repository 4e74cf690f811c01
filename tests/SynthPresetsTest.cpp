/*
 * Checks the factory drum presets against hand-written expectations and against the voice that
 * plays them. Local builders such as bassdrum and clap start from basicVoice and override fields.
 * Each case in the first test applies a style's changes on top of one of them, and
 * expectSameValues compares the result with makeSynthPreset, id by id, through getSynthParam.
 * Further tests check three things for the 5 × 12 style-kind grid: that synthPresetParams clamps
 * its style and kind and zeroes group, pan, velocity and room; that every value lies in its
 * control range; and that each preset renders finite, audible audio that ends within its longest
 * decay, saved as a 24-bit stereo WAV under the test output folder.
 */
#include "engine/SynthPresets.h"
#include "engine/SynthVoice.h"
#include "support/SynthRender.h"
#include "support/TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>

namespace
{
// Common base of the expected presets. The case list expects style 4 to be this voice at level -6
// (plus group 1 and pan 0.3 for kind 8), and any unknown kind to be this voice unchanged, so a
// change here moves many expectations at once.
SynthParams basicVoice()
{
    SynthParams p;
    p.wave1 = 0; p.pitch = 200; p.pitchEnv = 0; p.pitchDecay = 0.05f; p.oscLevel = 1; p.wave2 = 0;
    p.detune = 0; p.mix = 0; p.fm = 0; p.ring = 0; p.noiseType = 0; p.noise = 0; p.noiseColour = 0.5f;
    p.noiseDecay = 0.2f; p.click = 0; p.filterType = 0; p.cutoff = 12000; p.resonance = 0.1f;
    p.filterEnv = 0; p.filterDecay = 0.1f; p.attack = 0; p.decay = 0.3f; p.drive = 0; p.group = 0;
    p.level = 0; p.pan = 0; p.velocity = 0.6f; p.room = 0.15f;
    return p;
}

// Expected style 0, kind 0. Styles 1 to 3 of kind 0 start from this and override a handful of
// fields in the case list.
SynthParams bassdrum()
{
    auto p = basicVoice();
    p.pitch = 48; p.pitchEnv = 30; p.pitchDecay = 0.022f; p.click = 0.25f; p.cutoff = 3500; p.decay = 0.75f;
    p.drive = 0.15f; p.velocity = 0.55f; p.room = 0.04f;
    return p;
}

// Serves kinds 6 and 8: open picks a 0.5 s noise decay at level -6, closed picks 0.06 s at -5.
// With oscLevel 0 only the noise sounds, so the render test bounds its length by noiseDecay.
SynthParams hihat (bool open)
{
    auto p = basicVoice();
    p.noiseDecay = open ? 0.5f : 0.06f; p.level = open ? -6.0f : -5.0f;
    p.oscLevel = 0; p.noiseType = 1; p.noise = 1; p.click = 0.1f; p.filterType = 2; p.cutoff = 7000;
    p.resonance = 0.2f; p.decay = 0.05f; p.group = 1; p.pan = 0.3f; p.room = 0.1f;
    return p;
}

// Kind 11: two wave-3 oscillators mixed equally, the second 6.8 semitones up; styles 2 and 3 build
// on it.
SynthParams cowbell()
{
    auto p = basicVoice();
    p.wave1 = 3; p.pitch = 540; p.wave2 = 3; p.detune = 6.8f; p.mix = 0.5f; p.filterType = 1; p.cutoff = 1600;
    p.resonance = 0.4f; p.decay = 0.22f; p.level = -6; p.pan = 0.2f;
    return p;
}

// Kind 3 is noise only (oscLevel 0) of noise type 3. The out-of-range cases expect exactly this
// for style 7 and style -1, since an unknown style leaves the style-0 sound unchanged.
SynthParams clap()
{
    auto p = basicVoice();
    p.oscLevel = 0; p.noiseType = 3; p.noise = 1; p.noiseColour = 0.55f; p.noiseDecay = 0.24f; p.filterType = 1;
    p.cutoff = 1200; p.resonance = 0.35f; p.decay = 0.05f; p.level = 1; p.pan = -0.1f; p.room = 0.3f;
    return p;
}

// Kind 4: a 120 Hz oscillator swept by a 48-semitone pitch envelope, with a filter envelope of
// depth 0.6; styles 1 and 2 adjust it.
SynthParams zap()
{
    auto p = basicVoice();
    p.wave1 = 3; p.pitch = 120; p.pitchEnv = 48; p.pitchDecay = 0.06f; p.oscLevel = 0.8f; p.wave2 = 2; p.detune = 7;
    p.mix = 0.3f; p.cutoff = 2500; p.resonance = 0.6f; p.filterEnv = 0.6f; p.filterDecay = 0.08f; p.drive = 0.2f;
    p.level = -8; p.pan = 0.25f; p.room = 0.25f;
    return p;
}

// Compares every id through getSynthParam rather than using operator==, so a failure names the one
// id that differs. EXPECT_FLOAT_EQ accepts values within four ULPs.
void expectSameValues (const SynthParams& actual, const SynthParams& expected, const std::string& what)
{
    for (int id = 0; id < SynthParams::count; ++id)
        EXPECT_FLOAT_EQ (getSynthParam (actual, id), getSynthParam (expected, id)) << what << ", synth id " << id;
}

// Labels in preset order, 5 styles and 12 kinds, used for failure messages and WAV names. The
// render test indexes them by style and kind, so their order must match the numbering.
const char* const styleNames[] = { "Analog-Klassik", "Techno", "Industrie", "Weltraum", "Grundklang" };
const char* const kindNames[] = { "Bassdrum", "Rimshot", "Snare", "Klatschen", "Zap", "Tom tief", "HiHat zu",
                                  "Tom mittel", "HiHat offen", "Tom hoch", "Becken", "Kuhglocke" };
}

TEST (SynthPresets, StylesChangeTheKindsAsListed)
{
    // std::function lets plain builders and capture-less lambdas share one field, and each
    // expected value is built fresh when its case runs.
    struct Case { int style, kind; std::function<SynthParams()> expected; };
    const Case cases[] = {
        { 0, 0, bassdrum },
        { 1, 0, [] { auto p = bassdrum(); p.pitch = 52; p.pitchEnv = 36; p.pitchDecay = 0.016f; p.decay = 0.5f;
                     p.drive = 0.45f; p.click = 0.55f; p.room = 0.024f; return p; } },
        { 2, 0, [] { auto p = bassdrum(); p.resonance = 0.3f; p.drive = 0.65f; p.room = 0.24f; p.level = -3;
                     p.fm = 0.3f; p.wave2 = 2; p.detune = -12; p.decay = 0.6f; return p; } },
        { 3, 0, [] { auto p = bassdrum(); p.pitchDecay = 0.05f; p.pitchEnv = 24; p.decay = 1.2f; p.fm = 0.15f;
                     p.detune = 19; p.room = 0.34f; return p; } },
        { 1, 2, [] { auto p = basicVoice(); p.wave1 = 1; p.pitch = 210; p.pitchEnv = 7; p.pitchDecay = 0.02f;
                     p.oscLevel = 0.8f; p.detune = 9; p.mix = 0.4f; p.noise = 0.85f; p.noiseColour = 0.75f;
                     p.noiseDecay = 0.18f; p.click = 0.3f; p.cutoff = 9500; p.decay = 0.1f; p.drive = 0.25f;
                     p.level = -2; p.room = 0.12f; return p; } },
        { 2, 3, [] { auto p = clap(); p.noiseType = 1; p.noiseColour = 0.35f; p.resonance = 0.55f; p.drive = 0.5f;
                     p.room = 0.5f; p.level = -2; return p; } },
        { 1, 4, [] { auto p = zap(); p.pitchDecay = 0.035f; p.decay = 0.18f; p.room = 0.15f; return p; } },
        { 2, 4, [] { auto p = zap(); p.resonance = 0.8f; p.drive = 0.7f; p.room = 0.45f; p.level = -11; return p; } },
        { 1, 6, [] { auto p = hihat (false); p.noiseColour = 0.62f; p.cutoff = 8500; p.noiseDecay = 0.042f;
                     p.room = 0.06f; return p; } },
        { 3, 8, [] { auto p = hihat (true); p.filterType = 1; p.cutoff = 6000; p.resonance = 0.5f; p.filterEnv = -0.3f;
                     p.filterDecay = 0.2f; p.room = 0.4f; return p; } },
        { 3, 9, [] { auto p = basicVoice(); p.pitch = 180; p.decay = 0.684f; p.pan = 0.3f; p.pitchEnv = 18;
                     p.pitchDecay = 0.12f; p.wave2 = 0; p.detune = 19; p.mix = 0.15f; p.noise = 0.08f;
                     p.noiseColour = 0.4f; p.noiseDecay = 0.05f; p.click = 0.15f; p.cutoff = 4000; p.level = -2;
                     p.room = 0.5f; p.fm = 0.35f; return p; } },
        { 2, 5, [] { auto p = basicVoice(); p.pitch = 85; p.decay = 0.55f; p.pan = -0.3f; p.pitchEnv = 10;
                     p.pitchDecay = 0.06f; p.wave2 = 3; p.detune = 7; p.mix = 0.15f; p.noise = 0.08f;
                     p.noiseColour = 0.4f; p.noiseDecay = 0.05f; p.click = 0.15f; p.cutoff = 4000; p.level = -5;
                     p.room = 0.4f; p.resonance = 0.3f; p.drive = 0.5f; p.fm = 0.45f; p.ring = 0.3f; return p; } },
        { 2, 11, [] { auto p = cowbell(); p.ring = 0.7f; p.detune = 11; p.resonance = 0.6f; p.drive = 0.5f;
                      p.room = 0.35f; p.level = -9; return p; } },
        { 3, 11, [] { auto p = cowbell(); p.fm = 0.5f; p.wave1 = 0; p.wave2 = 0; p.detune = 15.86f; p.decay = 0.9f;
                      p.filterType = 0; p.cutoff = 6000; p.room = 0.45f; return p; } },
        { 4, 8, [] { auto p = basicVoice(); p.level = -6; p.group = 1; p.pan = 0.3f; return p; } },
        { 4, 0, [] { auto p = basicVoice(); p.level = -6; return p; } },
        // Out of range: an unknown kind is the basic voice, an unknown style changes nothing.
        { 0, 12, basicVoice },
        { 0, -1, basicVoice },
        { 4, 12, [] { auto p = basicVoice(); p.level = -6; return p; } },
        { 7, 3, clap },
        { -1, 3, clap },
    };
    for (const auto& c : cases)
        expectSameValues (makeSynthPreset (c.style, c.kind), c.expected(),
                          "style " + std::to_string (c.style) + " kind " + std::to_string (c.kind));
}

// synthPresetParams clamps style to 0..4 and kind to 0..11 before building. So {-1, 20} becomes
// {0, 11}, {9, -4} becomes {4, 0} and {5, 12} becomes {4, 11}. By contrast, makeSynthPreset falls
// back to the basic voice or to the unchanged style for such values.
TEST (SynthPresets, CellPresetClampsItsArgumentsAndClearsPlacement)
{
    // Takes its argument by value, so only the copy returned by makeSynthPreset is changed.
    auto zeroed = [] (SynthParams p) { p.group = 0; p.pan = 0; p.velocity = 0; p.room = 0; return p; };
    struct Case { int style, kind, madeStyle, madeKind; };
    const Case cases[] = { { -1, 20, 0, 11 }, { 9, -4, 4, 0 }, { 2, 5, 2, 5 }, { 0, 8, 0, 8 }, { 5, 12, 4, 11 } };
    for (const auto& c : cases)
    {
        const auto p = synthPresetParams (c.style, c.kind);
        // operator== demands exact equality of every field. The four placement fields are then
        // checked one by one, so a failure says which one was not cleared.
        EXPECT_TRUE (p == zeroed (makeSynthPreset (c.madeStyle, c.madeKind))) << c.style << " " << c.kind;
        EXPECT_EQ (p.group, 0);
        EXPECT_EQ (p.pan, 0.0f);
        EXPECT_EQ (p.velocity, 0.0f);
        EXPECT_EQ (p.room, 0.0f);
    }
}

// The ranges table has one {min, max} row per synth id in id order. More rows than
// SynthParams::count would not compile; fewer would leave the remaining rows at {0, 0}.
TEST (SynthPresets, EveryValueLiesInItsParameterRange)
{
    // min and max of each synth id, as the synth controls offer them.
    const float ranges[SynthParams::count][2] = {
        { 0, 3 }, { 20, 5000 }, { 0, 48 }, { 0.002f, 1 }, { 0, 1 }, { 0, 3 }, { -24, 24 }, { 0, 1 }, { 0, 1 },
        { 0, 1 }, { 0, 3 }, { 0, 1 }, { 0, 1 }, { 0.005f, 3 }, { 0, 1 }, { 0, 2 }, { 20, 20000 }, { 0, 1 },
        { -1, 1 }, { 0.002f, 2 }, { 0, 0.5f }, { 0.01f, 5 }, { 0, 1 }, { 0, 3 }, { -36, 6 }, { -1, 1 }, { 0, 1 },
        { 0, 1 },
    };
    // Only the 60 in-range combinations are checked here; out-of-range arguments are covered by
    // the first test.
    for (int style = 0; style < 5; ++style)
        for (int kind = 0; kind < 12; ++kind)
        {
            const auto p = makeSynthPreset (style, kind);
            for (int id = 0; id < SynthParams::count; ++id)
            {
                const float v = getSynthParam (p, id);
                EXPECT_GE (v, ranges[id][0]) << style << "/" << kind << " id " << id;
                EXPECT_LE (v, ranges[id][1]) << style << "/" << kind << " id " << id;
            }
        }
}

// Every factory sound plays cleanly; each is also written as a WAV file for a person to hear.
TEST (SynthPresets, EveryPresetRendersFiniteAndEndsWithinItsLongestDecay)
{
    const auto folder = morvtest::testOutputFolder().getChildFile ("synth-presets");
    ASSERT_TRUE (folder.createDirectory());
    juce::WavAudioFormat wav;

    for (int style = 0; style < 5; ++style)
        for (int kind = 0; kind < 12; ++kind)
        {
            const auto p = makeSynthPreset (style, kind);
            const auto hit = morvtest::renderSynthHit (p);
            const std::string what = std::string (styleNames[style]) + " " + kindNames[kind];

            float peak = 0.0f;
            bool finite = true;
            for (int i = 0; i < hit.size(); ++i)
            {
                // Both channels are scanned; finite stays false once any sample is NaN or
                // infinite.
                finite = finite && std::isfinite (hit.left[(size_t) i]) && std::isfinite (hit.right[(size_t) i]);
                peak = std::max ({ peak, std::abs (hit.left[(size_t) i]), std::abs (hit.right[(size_t) i]) });
            }
            EXPECT_TRUE (finite) << what;
            // The bounds of 0.1 and 1.5 catch a preset that is all but silent as well as one that
            // overshoots full scale by far.
            EXPECT_GT (peak, 0.1f) << what;
            EXPECT_LT (peak, 1.5f) << what;
            EXPECT_TRUE (hit.ended) << what;

            // The hit may last only as long as its longest sounding section, plus 10 ms. For the
            // bassdrum (oscLevel 1, decay 0.75, noise 0) the hit must end by 0.76 s; for the
            // closed hihat (oscLevel 0, noiseDecay 0.06) by 0.07 s. The 0.012 floor covers the
            // click, whose -80 dB time the voice tests put at 1.2 ms × ln(10^4), about 11 ms.
            const float longest = std::max ({ p.oscLevel > 0 ? p.decay : 0.0f, p.noise > 0 ? p.noiseDecay : 0.0f, 0.012f });
            EXPECT_LE (hit.seconds(), longest + 0.01) << what;

            // Names such as "0-03 Analog-Klassik Klatschen.wav": the kind is padded to two digits
            // so the files sort in preset order.
            const auto file = folder.getChildFile (juce::String (style) + "-" + juce::String (kind).paddedLeft ('0', 2)
                                                   + " " + styleNames[style] + " " + kindNames[kind] + ".wav");
            // JUCE's FileOutputStream writes at the end of an existing file, so any file left from
            // an earlier run is deleted first.
            file.deleteFile();
            // 24 bits per sample, two channels, at the render's own sample rate, with no metadata.
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (file), hit.sampleRate, 2, 24, {}, 0));
            ASSERT_NE (writer, nullptr) << file.getFullPathName();
            const float* channels[] = { hit.left.data(), hit.right.data() };
            EXPECT_TRUE (writer->writeFromFloatArrays (channels, 2, hit.size())) << what;
        }
}
