#pragma once

#include "engine/SynthVoice.h"
#include "kit/SampleData.h"

#include <algorithm>
#include <cstdint>
#include <memory>

// One of the engine's 64 voice slots; reused, never allocated on the audio thread.
struct Voice
{
    bool active = false;
    std::int32_t cell = -1;
    std::int32_t note = -1;                      // matched by note-off
    std::shared_ptr<quib::SampleData> sample;    // dropped by the audio thread when the voice ends
    bool synth = false;
    SynthVoice synthVoice;
    double position = 0.0;                       // read position in sample frames
    double regionStart = 0.0, regionEnd = 0.0;   // frames played: [regionStart, regionEnd)
    bool reverse = false;
    float velocity = 1.0f;
    float gain = 1.0f;                           // velocity curve, velocity cross-fade, humanized level
    float pitchOffset = 0.0f;                    // semitones
    float filterFactor = 1.0f;                   // multiplier of the filter cutoff
    std::int32_t startDelay = 0;                 // samples to wait before rendering
    std::int32_t ampStage = 0;                   // 0 attack, 1 hold, 2 decay, 3 sustain, 4 release, 5 fast release
    double stageMs = 0.0;
    float ampLevel = 0.0f;
    float releaseFrom = 0.0f;
    double ageMs = 0.0;                          // runs only while the voice renders
    std::uint64_t serial = 0;                    // larger = younger
    float filterState[8] {};                     // {ic1, ic2} x {L, R} x {first stage, second stage}
    float randomValue = 0.0f;
    float lfoPhase = 0.0f, lfoOutput = 0.0f, lfoHold = 0.0f;
    float modEnvLevel = 0.0f;
    double modEnvReleaseStart = -1.0;
    float modEnvReleaseLevel = 0.0f;
    float filterEnvLevel = 0.0f;
    double filterEnvReleaseStart = -1.0;
    float filterEnvReleaseLevel = 0.0f;

    // A gate note-off within the first shortestGateMs of the attack: the release starts when
    // the attack is over or shortestGateMs in, whichever comes first, from the level reached.
    // Notes of 0, 1 or a few samples then sound alike, and the default 0.2 ms attack, there
    // against clicks, no longer silences them; a later note-off releases at once.
    static constexpr double shortestGateMs = 1.0;
    bool releasePending = false;
};

// Moves an envelope level for the voice age timeMs (all times in ms); `released` starts the
// release at its first call. Used for the modulation and the filter envelopes.
inline void envelopeLevel (float& level, double& releaseStart, float& releaseLevel, double timeMs, bool released,
                           float attack, float hold, float decay, float sustain, float release) noexcept
{
    if (! released)
    {
        if (timeMs < attack)
            level = (float) (timeMs / std::max (attack, 0.001f));
        else if (timeMs < (double) attack + hold)
            level = 1.0f;
        else
        {
            const float x = std::clamp ((float) ((timeMs - attack - hold) / std::max (decay, 1.0f)), 0.0f, 1.0f);
            const float y = 1.0f - x;
            level = y * y * y * (1.0f - sustain) + sustain;
        }
        return;
    }

    if (releaseStart < 0.0)
    {
        releaseStart = timeMs;
        releaseLevel = level;
    }
    const float x = std::clamp ((float) ((timeMs - releaseStart) / std::max (release, 1.0f)), 0.0f, 1.0f);
    const float y = 1.0f - x;
    level = y * y * y * releaseLevel;
}

// (1 - clamp(x, 0, 1))^3: the decay and release curve.
inline float cubicFall (float x) noexcept
{
    const float y = 1.0f - std::clamp (x, 0.0f, 1.0f);
    return y * y * y;
}

// Frame `i` of `frames`, clamped into the array.
inline float clampedFrame (const float* frames, int count, int i) noexcept
{
    return frames[std::clamp (i, 0, count - 1)];
}

// 4-point Catmull-Rom read at fractional position x (x >= 0); taps outside the array repeat its ends.
// Forced inline: a call per read costs more than the read in the voice loops.
forcedinline float cubicInterpolate (const float* frames, int count, double x) noexcept
{
    const int i = (int) x;
    const float t = (float) (x - i);
    float y0, y1, y2, y3;
    if (i >= 1 && i + 2 < count)
    {
        y0 = frames[i - 1]; y1 = frames[i]; y2 = frames[i + 1]; y3 = frames[i + 2];
    }
    else
    {
        y0 = clampedFrame (frames, count, i - 1);
        y1 = clampedFrame (frames, count, i);
        y2 = clampedFrame (frames, count, i + 1);
        y3 = clampedFrame (frames, count, i + 2);
    }
    return y1 + t * ((y2 - y0) * 0.5f
                     + t * ((y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3)
                            + t * (1.5f * (y1 - y2) + (y3 - y0) * 0.5f)));
}
