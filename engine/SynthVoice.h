#pragma once

#include "processor/model/KitModel.h"

#include <cstdint>

// True when all 28 fields are equal; a NaN field never compares equal.
bool operator== (const SynthParams& a, const SynthParams& b) noexcept;
bool operator!= (const SynthParams& a, const SynthParams& b) noexcept;

// Band-limiting correction for a step at phase 0 (t and dt in cycles).
inline float polyBlepResidual (float t, float dt) noexcept
{
    if (t < dt)
    {
        const float u = t / dt;
        return 2.0f * u - u * u - 1.0f;
    }
    if (t > 1.0f - dt)
    {
        const float u = (t - 1.0f) / dt;
        return u * u + 2.0f * u + 1.0f;
    }
    return 0.0f;
}

// One sample of wave `shape` (0 sine, 1 triangle, 2 saw, 3 square; others silent) at phase
// `phase` in cycles, `increment` cycles per sample.
float oscillatorShape (int shape, float phase, float increment) noexcept;

// The drum synthesizer of one voice: two oscillators with FM and ring modulation, a pitch
// envelope, four kinds of noise, a click, a state-variable filter with its own envelope,
// soft-clipping drive, level and pan. The fields are the voice's whole state; the engine
// sets `sampleRate`, `active` and `pitchRatio` directly.
class SynthVoice
{
public:
    SynthVoice() = default;

    // audio thread: no allocation, no locks. Restarts the voice with these settings; a zero
    // seed means 0x1234567. `startCount` is only stored, for the caller's bookkeeping.
    void start (const SynthParams& newParams, float newVelocity, float noteOffset,
                std::uint32_t seed, std::uint64_t newStartCount = 0) noexcept;

    // audio thread: no allocation, no locks. Recomputes the coefficients from params,
    // sampleRate and velocity; phases, envelopes and filter state are kept.
    void prepare() noexcept;

    // audio thread: no allocation, no locks. One output sample; clears `active` once the
    // voice has died away or after 12 s.
    void renderSample (float& left, float& right, float& room) noexcept;

    // audio thread: no allocation, no locks. The same samples as that many renderSample calls,
    // written to the arrays (`room` may be null), computed a stretch at a time; stops after the
    // sample that ends the voice and returns the number written. An inactive voice writes none.
    int renderBlock (float* left, float* right, float* room, int numSamples) noexcept;

    // audio thread: one sample of the noise section (advances the noise state).
    float noiseSample() noexcept;

    SynthParams params;
    float sampleRate = 48000.0f;
    float invRate = 1.0f / 48000.0f;
    bool active = false;
    float velocity = 1.0f;
    float pitchRatio = 1.0f;
    std::uint32_t noiseSeed = 0x1234567;
    float phase1 = 0.0f, phase2 = 0.0f;
    float metalPhases[6] {};
    float attackLevel = 1.0f;
    float ampEnv = 1.0f, noiseEnv = 1.0f, pitchEnvLevel = 1.0f, filterEnvLevel = 1.0f, clickEnv = 1.0f;
    float time = 0.0f;
    float svfIc1 = 0.0f, svfIc2 = 0.0f;
    float noiseLow = 0.0f;
    float metalLow = 0.0f;
    float crackle = 0.0f;

    float ampDecayCoef = 0.0f, noiseDecayCoef = 0.0f, pitchEnvCoef = 0.0f, filterEnvCoef = 0.0f,
          clickCoef = 0.0f;
    float attackStep = 1.0f;
    float osc2Ratio = 1.0f;
    float svfK = 2.0f;
    float bandGain = 1.0f;
    float colourCoef = 0.5f;
    float metalScale = 1.0f;
    float metalLowCoef = 0.1f;
    float crackleDensity = 0.01f;
    float driveGain = 1.0f, driveNorm = 1.0f;
    float levelGain = 1.0f;
    float panLeft = 1.0f, panRight = 1.0f;

    std::uint64_t startCount = 0;

private:
    // The filter's last cutoff and its tan, so that a steady cutoff costs no tan per sample.
    float filterHz = -1.0f;
    float filterG = 0.0f;

    // xorshift32, as a float in -1 .. 1.
    float nextNoise() noexcept;

    // Up to runLength samples, stage by stage over the run; renders nothing and returns false
    // when the voice could end within them, which is left to renderSample.
    static constexpr int runLength = 32;
    bool renderRun (float* left, float* right, float* room, int n) noexcept;
};
