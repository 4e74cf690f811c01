#include "engine/SynthVoice.h"
#include "engine/FastMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float pi = 3.141592653589793f;

inline float frac (float x) noexcept { return x - std::floor (x); }

inline float clampf (float x, float lo, float hi) noexcept { return std::min (std::max (x, lo), hi); }

// The six metallic partials (Hz at scale 1): inharmonic square waves, as in analogue hats.
constexpr float metalFrequencies[6] = { 205.3f, 304.4f, 369.6f, 522.7f, 540.0f, 800.0f };

// Below this an envelope section counts as finished (-80 dB).
constexpr float silentLevel = 0.0001f;
}

bool operator== (const SynthParams& a, const SynthParams& b) noexcept
{
    return a.wave1 == b.wave1 && a.pitch == b.pitch && a.pitchEnv == b.pitchEnv
        && a.pitchDecay == b.pitchDecay && a.oscLevel == b.oscLevel && a.wave2 == b.wave2
        && a.detune == b.detune && a.mix == b.mix && a.fm == b.fm && a.ring == b.ring
        && a.noiseType == b.noiseType && a.noise == b.noise && a.noiseColour == b.noiseColour
        && a.noiseDecay == b.noiseDecay && a.click == b.click && a.filterType == b.filterType
        && a.cutoff == b.cutoff && a.resonance == b.resonance && a.filterEnv == b.filterEnv
        && a.filterDecay == b.filterDecay && a.attack == b.attack && a.decay == b.decay
        && a.drive == b.drive && a.group == b.group && a.level == b.level && a.pan == b.pan
        && a.velocity == b.velocity && a.room == b.room;
}

bool operator!= (const SynthParams& a, const SynthParams& b) noexcept
{
    return ! (a == b);
}

float oscillatorShape (int shape, float p, float dt) noexcept
{
    switch (shape)
    {
        case 0: return quib::fastmath::sin2Pi (p);
        case 1: return 1.0f - 4.0f * std::abs (frac (p + 0.25f) - 0.5f);
        case 2:
        {
            const float e = frac (p + 0.5f);
            return 2.0f * e - 1.0f - polyBlepResidual (e, dt);
        }
        case 3:
            return (p < 0.5f ? 1.0f : -1.0f) + polyBlepResidual (p, dt) - polyBlepResidual (frac (p + 0.5f), dt);
        default: return 0.0f;
    }
}

void SynthVoice::start (const SynthParams& newParams, float newVelocity, float noteOffset,
                        std::uint32_t seed, std::uint64_t newStartCount) noexcept
{
    params = newParams;
    velocity = clampf (newVelocity, 0.0f, 1.0f);
    pitchRatio = std::exp2 (noteOffset / 12.0f);
    noiseSeed = seed != 0 ? seed : 0x1234567u;
    startCount = newStartCount;

    phase1 = phase2 = 0.0f;
    std::fill (std::begin (metalPhases), std::end (metalPhases), 0.0f);
    svfIc1 = svfIc2 = 0.0f;
    noiseLow = metalLow = crackle = 0.0f;
    time = 0.0f;

    attackLevel = params.attack > 0.0005f ? 0.0f : 1.0f;
    ampEnv = noiseEnv = pitchEnvLevel = filterEnvLevel = clickEnv = 1.0f;
    active = true;
    prepare();
}

void SynthVoice::prepare() noexcept
{
    const double sr = sampleRate;
    const double c = juce::jlimit (0.0, 1.0, (double) params.noiseColour);
    invRate = (float) (1.0 / sr);

    const double ln80dB = std::log (0.0001);
    ampDecayCoef = (float) std::exp (ln80dB / (std::max ((double) params.decay, 0.002) * sr));
    noiseDecayCoef = (float) std::exp (ln80dB / (std::max ((double) params.noiseDecay, 0.002) * sr));
    pitchEnvCoef = (float) std::exp (-1.0 / (std::max ((double) params.pitchDecay, 0.0005) * sr));
    filterEnvCoef = (float) std::exp (-1.0 / (std::max ((double) params.filterDecay, 0.0005) * sr));
    clickCoef = (float) std::exp (-1.0 / (0.0012 * sr));

    attackStep = params.attack > 0.0005f ? (float) (1.0 / (sr * params.attack)) : 1.0f;
    osc2Ratio = (float) std::exp2 (params.detune / 12.0);

    svfK = (float) (2.0 - 1.96 * juce::jlimit (0.0, 1.0, (double) params.resonance));
    bandGain = (float) (1.3 * std::sqrt ((double) svfK));

    // Below the middle the colour is a low-pass from 300 Hz up, above it a high-pass from 100 Hz up.
    const double colourHz = c < 0.5 ? 300.0 * std::exp2 (11.6 * c) : 100.0 * std::exp2 (12.6 * (c - 0.5));
    colourCoef = (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * std::min (colourHz, 0.45 * sr) / sr));

    metalScale = (float) (0.5 + 1.5 * c);
    metalLowCoef = (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 600.0 / sr));
    crackleDensity = (float) std::min (30.0 * std::exp2 (8.0 * c) / sr, 1.0);

    driveGain = 1.0f + 14.0f * params.drive;
    driveNorm = (float) (1.0 / std::tanh ((double) driveGain));

    const double v = velocity;
    levelGain = (float) (std::pow (10.0, params.level / 20.0)
                         * (params.velocity * v * v + 1.0 - params.velocity));

    const double a = (juce::jlimit (-1.0, 1.0, (double) params.pan) + 1.0) * juce::MathConstants<double>::pi / 4.0;
    panLeft = (float) (std::sqrt (2.0) * std::cos (a));
    panRight = (float) (std::sqrt (2.0) * std::sin (a));

    filterHz = -1.0f;   // the rate may have changed
}

float SynthVoice::nextNoise() noexcept
{
    auto x = noiseSeed;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noiseSeed = x;
    return (float) ((double) (std::int32_t) x * (1.0 / 2147483648.0));
}

float SynthVoice::noiseSample() noexcept
{
    switch (params.noiseType)
    {
        case 0:
        case 3:
        {
            const float w = nextNoise();
            noiseLow += (w - noiseLow) * colourCoef;
            float result = params.noiseColour < 0.5f ? noiseLow : w - noiseLow;
            // Clap: three bursts 10.3 ms apart, then the plain noise tail.
            if (params.noiseType == 3 && time < 0.031f)
                result *= 1.5f * std::exp (-std::fmod (time, 0.0103f) / 0.0028f);
            return result;
        }
        case 1:
        {
            float sum = 0.0f;
            for (int i = 0; i < 6; ++i)
            {
                const float dt = std::min (metalScale * metalFrequencies[i] * invRate, 0.45f);
                sum += oscillatorShape (3, metalPhases[i], dt);
                metalPhases[i] = frac (metalPhases[i] + dt);
            }
            const float s = sum / 6.0f;
            metalLow += (s - metalLow) * metalLowCoef;
            return (s - metalLow) * 1.6f;
        }
        case 2:
        {
            const float w = nextNoise();
            if (crackleDensity > std::abs (w))
                crackle = nextNoise() * 2.5f;
            crackle *= 0.55f;
            noiseLow += (w - noiseLow) * 0.5f;
            return 0.15f * noiseLow + crackle;
        }
        default: return 0.0f;
    }
}

void SynthVoice::renderSample (float& left, float& right, float& room) noexcept
{
    const auto& p = params;
    const float sr = sampleRate;

    // 1. Envelopes: the decays wait for the attack ramp.
    if (attackLevel < 1.0f)
    {
        attackLevel = std::min (attackLevel + attackStep, 1.0f);
    }
    else
    {
        ampEnv *= ampDecayCoef;
        noiseEnv *= noiseDecayCoef;
    }
    pitchEnvLevel *= pitchEnvCoef;
    filterEnvLevel *= filterEnvCoef;
    clickEnv *= clickCoef;
    time += invRate;

    // 2. Frequencies, kept below Nyquist whatever the envelope asks for.
    const float maxHz = 0.45f * sr;
    const float bend = p.pitchEnv != 0.0f ? std::exp2 (pitchEnvLevel * p.pitchEnv / 12.0f) : 1.0f;
    const float f1 = clampf (pitchRatio * p.pitch * bend, 1.0f, maxHz);
    const float f2 = clampf (f1 * osc2Ratio, 1.0f, maxHz);
    const float dt1 = f1 / sr;
    const float dt2 = f2 / sr;

    // 3. Oscillators.
    float osc = 0.0f;
    if (p.oscLevel > 0.0f)
    {
        const float o2 = oscillatorShape (p.wave2, phase2, dt2);
        const float p1 = p.fm > 0.0f ? frac (phase1 + 1.2f * p.fm * o2) : phase1;
        const float o1 = oscillatorShape (p.wave1, p1, dt1);
        const float m = (1.0f - p.mix) * o1 + p.mix * o2;
        osc = (m + p.ring * (1.4f * o1 * o2 - m)) * p.oscLevel * ampEnv;
    }

    // 4. The unmodulated phases advance.
    phase1 = frac (phase1 + dt1);
    phase2 = frac (phase2 + dt2);

    // 5. Noise.
    const float n = p.noise > 0.0f ? noiseSample() * p.noise * noiseEnv : 0.0f;

    // 6.
    const float x = (osc + n) * attackLevel;

    // 7. Zero-delay-feedback state-variable filter.
    const float sweep = p.filterEnv != 0.0f ? std::exp2 (7.0f * p.filterEnv * filterEnvLevel) : 1.0f;
    const float fc = clampf (p.cutoff * sweep, 16.0f, maxHz);
    if (fc != filterHz)   // most sounds hold their cutoff: tan only when it moves
    {
        filterHz = fc;
        filterG = std::tan (pi * fc / sr);
    }
    const float g = filterG;
    const float k = svfK;
    const float a1 = 1.0f / (1.0f + g * (g + k));
    const float a2 = g * a1;
    const float a3 = g * a2;
    const float d = x - svfIc2;
    const float bp = a1 * svfIc1 + a2 * d;
    const float lp = svfIc2 + a2 * svfIc1 + a3 * d;
    svfIc1 = 2.0f * bp - svfIc1;
    svfIc2 = 2.0f * lp - svfIc2;

    float y;
    switch (p.filterType)
    {
        case 0: y = lp; break;
        case 1: y = bp * bandGain; break;
        case 2: y = x - k * bp - lp; break;
        default: y = x; break;
    }

    // 8. Click: its level varies between half and all of the setting.
    if (p.click > 0.0f)
        y += (0.75f + 0.25f * nextNoise()) * p.click * clickEnv * 1.3f;

    // 9. Drive.
    if (p.drive > 0.001f)
        y = quib::fastmath::tanh (y * driveGain) * driveNorm;

    // 10. Level and pan.
    const float out = y * levelGain;
    left = out * panLeft;
    right = out * panRight;
    room = out * p.room;

    // 11. End.
    if (attackLevel >= 1.0f)
    {
        const bool oscAlive = p.oscLevel > 0.0f && ampEnv > silentLevel;
        const bool noiseAlive = p.noise > 0.0f && noiseEnv > silentLevel;
        const bool clickAlive = p.click > 0.0f && clickEnv > silentLevel;
        if (time > 12.0f
            || (! oscAlive && ! noiseAlive && ! clickAlive && std::abs (svfIc1) + std::abs (svfIc2) <= 0.001f))
            active = false;
    }
}
