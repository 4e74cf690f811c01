/*
 * Builds a drum synth voice's parameters from a kind index (0..11) and a style index (0..4).
 * makeSynthPreset starts from basicVoice, lets applyKind overwrite the fields that shape that
 * kind, then layers one style's changes on top. Techno, industrial and space adjust the kind's
 * values in place, while the basic style discards them and keeps only group and pan.
 * synthPresetParams clamps both indexes first and then sets group, pan, velocity and room to 0 in
 * the result.
 */
#include "engine/SynthPresets.h"

#include <algorithm>

namespace
{
// The basic voice every preset starts from.
SynthParams basicVoice()
{
    // Any field that neither the kind nor the style sets keeps these values; for example the clap
    // never sets pitch, so it keeps 200.
    SynthParams p;
    p.wave1 = 0;        p.pitch = 200.0f;     p.pitchEnv = 0.0f;     p.pitchDecay = 0.05f;
    p.oscLevel = 1.0f;  p.wave2 = 0;          p.detune = 0.0f;       p.mix = 0.0f;
    p.fm = 0.0f;        p.ring = 0.0f;        p.noiseType = 0;       p.noise = 0.0f;
    p.noiseColour = 0.5f; p.noiseDecay = 0.2f; p.click = 0.0f;       p.filterType = 0;
    p.cutoff = 12000.0f; p.resonance = 0.1f;  p.filterEnv = 0.0f;    p.filterDecay = 0.1f;
    p.attack = 0.0f;    p.decay = 0.3f;       p.drive = 0.0f;        p.group = 0;
    p.level = 0.0f;     p.pan = 0.0f;         p.velocity = 0.6f;     p.room = 0.15f;
    return p;
}

// The enumerator order fixes each kind's index, from bassdrum at 0 to cowbell at 11, which the
// clamp in synthPresetParams relies on; reordering it changes which index picks which sound.
enum Kind
{
    bassdrum, rimshot, snare, clap, zap, tomLow, hihatClosed, tomMid, hihatOpen, tomHigh, cymbal, cowbell
};

bool isTom (int kind)   { return kind == tomLow || kind == tomMid || kind == tomHigh; }
bool isHihat (int kind) { return kind == hihatClosed || kind == hihatOpen; }

// Only the listed fields are overwritten. A kind outside 0..11 hits the default case and leaves
// the basic voice unchanged.
void applyKind (SynthParams& p, int kind)
{
    switch (kind)
    {
        case bassdrum:
            p.pitch = 48; p.pitchEnv = 30; p.pitchDecay = 0.022f; p.click = 0.25f; p.cutoff = 3500;
            p.decay = 0.75f; p.drive = 0.15f; p.velocity = 0.55f; p.room = 0.04f;
            break;
        case rimshot:
            p.wave1 = 1; p.pitch = 480; p.pitchEnv = 3; p.pitchDecay = 0.005f; p.detune = 21.5f;
            p.mix = 0.45f; p.noise = 0.25f; p.noiseColour = 0.8f; p.noiseDecay = 0.025f; p.click = 0.5f;
            p.filterType = 2; p.cutoff = 320; p.resonance = 0.3f; p.decay = 0.05f; p.drive = 0.3f;
            p.level = -5; p.pan = 0.15f; p.room = 0.1f;
            break;
        case snare:
            p.wave1 = 1; p.pitch = 185; p.pitchEnv = 7; p.pitchDecay = 0.02f; p.oscLevel = 0.8f;
            p.detune = 9; p.mix = 0.4f; p.noise = 0.85f; p.noiseColour = 0.62f; p.noiseDecay = 0.26f;
            p.click = 0.3f; p.cutoff = 9500; p.decay = 0.14f; p.drive = 0.1f; p.level = -2; p.room = 0.2f;
            break;
        case clap:
            p.oscLevel = 0; p.noiseType = 3; p.noise = 1; p.noiseColour = 0.55f; p.noiseDecay = 0.24f;
            p.filterType = 1; p.cutoff = 1200; p.resonance = 0.35f; p.decay = 0.05f; p.level = 1;
            p.pan = -0.1f; p.room = 0.3f;
            break;
        case zap:
            p.wave1 = 3; p.pitch = 120; p.pitchEnv = 48; p.pitchDecay = 0.06f; p.oscLevel = 0.8f;
            p.wave2 = 2; p.detune = 7; p.mix = 0.3f; p.cutoff = 2500; p.resonance = 0.6f;
            p.filterEnv = 0.6f; p.filterDecay = 0.08f; p.drive = 0.2f; p.level = -8; p.pan = 0.25f;
            p.room = 0.25f;
            break;
        case tomLow: case tomMid: case tomHigh:
            // The three toms share one case and differ only here: pitch 85, 125, 180, decay 0.55,
            // 0.45, 0.38 and pan -0.3, 0, 0.3, from low to high.
            p.pitch = kind == tomLow ? 85.0f : kind == tomMid ? 125.0f : 180.0f;
            p.decay = kind == tomLow ? 0.55f : kind == tomMid ? 0.45f : 0.38f;
            p.pan = kind == tomLow ? -0.3f : kind == tomMid ? 0.0f : 0.3f;
            p.pitchEnv = 10; p.pitchDecay = 0.06f; p.wave2 = 1; p.detune = 12; p.mix = 0.15f;
            p.noise = 0.08f; p.noiseColour = 0.4f; p.noiseDecay = 0.05f; p.click = 0.15f;
            p.cutoff = 4000; p.level = -2; p.room = 0.2f;
            break;
        case hihatClosed: case hihatOpen:
            // Both hi-hats get group 1 and differ in noise decay (0.06 against 0.5) and level.
            p.noiseDecay = kind == hihatClosed ? 0.06f : 0.5f;
            p.level = kind == hihatClosed ? -5.0f : -6.0f;
            p.oscLevel = 0; p.noiseType = 1; p.noise = 1; p.click = 0.1f; p.filterType = 2;
            p.cutoff = 7000; p.resonance = 0.2f; p.decay = 0.05f; p.group = 1; p.pan = 0.3f; p.room = 0.1f;
            break;
        case cymbal:
            p.wave1 = 3; p.pitch = 560; p.oscLevel = 0.25f; p.wave2 = 3; p.detune = 6; p.ring = 0.8f;
            p.noiseType = 1; p.noise = 1; p.noiseColour = 0.8f; p.noiseDecay = 1.6f; p.filterType = 2;
            p.cutoff = 5000; p.decay = 1.2f; p.level = -7; p.pan = -0.25f; p.room = 0.3f;
            break;
        case cowbell:
            p.wave1 = 3; p.pitch = 540; p.wave2 = 3; p.detune = 6.8f; p.mix = 0.5f; p.filterType = 1;
            p.cutoff = 1600; p.resonance = 0.4f; p.decay = 0.22f; p.level = -6; p.pan = 0.2f;
            break;
        default:
            break;
    }
}

void applyTechno (SynthParams& p, int kind)
{
    // Every kind's room is scaled, so the bassdrum's 0.04 becomes 0.024. Rimshot, cymbal and
    // cowbell get only this change.
    p.room *= 0.6f;
    if (kind == bassdrum)
    {
        p.pitch = 52; p.pitchEnv = 36; p.pitchDecay = 0.016f; p.decay = 0.5f; p.drive = 0.45f; p.click = 0.55f;
    }
    else if (kind == snare)
    {
        p.noiseColour = 0.75f; p.decay = 0.1f; p.noiseDecay = 0.18f; p.drive = 0.25f; p.pitch = 210;
    }
    else if (kind == clap)
    {
        p.noiseDecay = 0.16f; p.cutoff = 1500;
    }
    else if (isHihat (kind))
    {
        // Scaling rather than setting keeps the two hats apart: closed 0.06 becomes 0.042 and open
        // 0.5 becomes 0.35.
        p.noiseColour = 0.62f; p.cutoff = 8500; p.noiseDecay *= 0.7f;
    }
    else if (isTom (kind))
    {
        p.wave1 = 1; p.pitchEnv = 14; p.drive = 0.2f;
    }
    else if (kind == zap)
    {
        p.pitchDecay = 0.035f; p.decay = 0.18f;
    }
}

void applyIndustrial (SynthParams& p, int kind)
{
    // The caps keep each raised value in its range. Rimshot, for example, goes from resonance 0.3,
    // drive 0.3, room 0.1 and level -5 to 0.5, 0.8, 0.3 and -8.
    p.resonance = std::min (p.resonance + 0.2f, 0.9f);
    p.drive = std::min (p.drive + 0.5f, 1.0f);
    p.room = std::min (p.room + 0.2f, 1.0f);
    p.level -= 3.0f;
    if (kind == bassdrum)
    {
        p.fm = 0.3f; p.wave2 = 2; p.detune = -12; p.decay = 0.6f;
    }
    else if (kind == snare)
    {
        p.noiseType = 2; p.noiseColour = 0.85f; p.noiseDecay = 0.3f; p.ring = 0.4f;
    }
    else if (kind == clap)
    {
        p.noiseType = 1; p.noiseColour = 0.35f; p.filterType = 1;
    }
    else if (isTom (kind))
    {
        p.fm = 0.45f; p.wave2 = 3; p.detune = 7; p.ring = 0.3f;
    }
    else if (kind == cowbell)
    {
        p.ring = 0.7f; p.detune = 11;
    }
}

void applySpace (SynthParams& p, int kind)
{
    // Only room is raised for every kind, capped at 1; the clap's 0.3 becomes 0.6.
    p.room = std::min (p.room + 0.3f, 1.0f);
    if (kind == bassdrum)
    {
        p.pitchDecay = 0.05f; p.pitchEnv = 24; p.decay = 1.2f; p.fm = 0.15f; p.detune = 19;
    }
    else if (kind == rimshot)
    {
        p.fm = 0.6f; p.decay = 0.25f; p.wave1 = 0;
    }
    else if (kind == snare)
    {
        p.filterEnv = 0.5f; p.filterDecay = 0.12f; p.cutoff = 2500; p.resonance = 0.55f;
    }
    else if (kind == zap)
    {
        p.pitchEnv = 48; p.pitchDecay = 0.18f; p.decay = 0.7f; p.fm = 0.5f;
    }
    else if (isTom (kind))
    {
        // Scaling keeps the tom spread: low 0.55 becomes 0.99 and high 0.38 becomes 0.684.
        p.fm = 0.35f; p.detune = 19; p.wave2 = 0; p.decay *= 1.8f; p.pitchEnv = 18; p.pitchDecay = 0.12f;
    }
    else if (isHihat (kind))
    {
        p.filterType = 1; p.cutoff = 6000; p.resonance = 0.5f; p.filterEnv = -0.3f; p.filterDecay = 0.2f;
    }
    else if (kind == cowbell)
    {
        p.fm = 0.5f; p.wave1 = 0; p.wave2 = 0; p.detune = 15.86f; p.decay = 0.9f; p.filterType = 0;
        p.cutoff = 6000;
    }
}

// Only the level and where the kind sits (group, pan) survive.
void applyBasic (SynthParams& p)
{
    // Group and pan are read before the whole struct is replaced, because the assignment
    // overwrites them. Level is then set to -6 for every kind rather than kept.
    const int group = p.group;
    const float pan = p.pan;
    p = basicVoice();
    p.level = -6;
    p.group = group;
    p.pan = pan;
}
}

// No clamping happens here. A style other than 1..4, including 0, returns the kind's sound
// unchanged, and an out-of-range kind yields the basic voice plus only the style's all-kind
// changes.
SynthParams makeSynthPreset (int style, int kind)
{
    auto p = basicVoice();
    applyKind (p, kind);
    switch (style)
    {
        case 1: applyTechno (p, kind); break;
        case 2: applyIndustrial (p, kind); break;
        case 3: applySpace (p, kind); break;
        case 4: applyBasic (p); break;
        default: break;
    }
    return p;
}

SynthParams synthPresetParams (int style, int kind)
{
    // Out-of-range indexes are pinned to the nearest end, so style 7 acts as 4 and kind -1 as the
    // bassdrum. Afterwards group, pan, velocity and room are 0 whatever the kind and style chose.
    auto p = makeSynthPreset (std::clamp (style, 0, 4), std::clamp (kind, 0, 11));
    p.group = 0;
    p.pan = 0;
    p.velocity = 0;
    p.room = 0;
    return p;
}
