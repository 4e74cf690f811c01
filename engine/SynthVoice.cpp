/*
 * Synthesises one drum voice, either a sample at a time or in runs of up to 32 samples. start
 * copies the settings, clears the phases, filters and noise state, and calls prepare, which turns
 * params, sampleRate and velocity into per-sample coefficients. renderSample goes through the
 * chain: envelopes, oscillator frequencies, oscillators, noise, attack gate, state-variable
 * filter, click, drive, then level and pan. It clears active once the sound has died away.
 * renderBlock first tries renderRun, which repeats the same arithmetic stage by stage over arrays,
 * and hands any run that might hold the end back to renderSample. Both paths keep their state only
 * in the voice's fields and draw noise from one generator in the same order, so their output
 * matches.
 */
#include "engine/SynthVoice.h"
#include "engine/FastMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float pi = 3.141592653589793f;

// Unlike wrapOnce this works for any x, including negatives: frac(-0.3) is 0.7.
inline float frac (float x) noexcept { return x - std::floor (x); }

inline float clampf (float x, float lo, float hi) noexcept { return std::min (std::max (x, lo), hi); }

// The six metallic partials (Hz at scale 1): inharmonic square waves, as in analogue hats.
constexpr float metalFrequencies[6] = { 205.3f, 304.4f, 369.6f, 522.7f, 540.0f, 800.0f };

// Below this an envelope section counts as finished (-80 dB).
constexpr float silentLevel = 0.0001f;

// Shifts 13, 17, 5 on a 32-bit state. Each step can be inverted, so a nonzero state never becomes
// zero, while a zero state stays zero forever.
inline float xorshiftNoise (std::uint32_t& state) noexcept
{
    auto x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    // Reads the state as a signed 32-bit integer and scales it by 2^-31, giving -1 up to just
    // under 1.
    return (float) ((double) (std::int32_t) x * (1.0 / 2147483648.0));
}

// frac for 0 <= x < 2, bit for bit, without the floor: phases plus steps below one stay there.
inline float wrapOnce (float x) noexcept { return x >= 1.0f ? x - 1.0f : x; }

// polyBlepResidual for 0 <= t <= 1 with one division and no branch, so that loops vectorise;
// each side computes exactly what the branch there computes.
inline float blepResidual (float t, float dt) noexcept
{
    // rising picks the segment, and u is formed for both sides with only one kept. Example: t
    // 0.01, dt 0.02 gives u 0.5 and r1 = 1 - 0.25 - 1 = -0.25, which is what polyBlepResidual
    // returns. When the windows overlap (dt over 0.5), rising wins, as the branch order does
    // there.
    const bool rising = t < dt;
    const float u = (rising ? t : t - 1.0f) / dt;
    const float r1 = 2.0f * u - u * u - 1.0f;
    const float r2 = u * u + 2.0f * u + 1.0f;
    return rising ? r1 : (t > 1.0f - dt ? r2 : 0.0f);
}

// exp2f rounds to exactly 1 below this (|x ln 2| under half an ulp of 1): decayed envelopes
// then cost no call.
constexpr float exp2IsOneBelow = 0x1p-26f;

inline float exp2Bend (float x) noexcept { return std::abs (x) < exp2IsOneBelow ? 1.0f : std::exp2 (x); }

// oscillatorShape over a run, one loop per wave, for phases in 0 .. 1.
void shapeRun (int shape, const float* phase, const float* dt, float* out, int n) noexcept
{
    // Phases here are already in 0 .. 1, so wrapOnce can stand in for frac after the 0.25 and 0.5
    // offsets. Shapes 0 and 1 ignore dt.
    switch (shape)
    {
        case 0:
            for (int i = 0; i < n; ++i)
                out[i] = quib::fastmath::sin2Pi (phase[i]);
            break;
        case 1:
            for (int i = 0; i < n; ++i)
                out[i] = 1.0f - 4.0f * std::abs (wrapOnce (phase[i] + 0.25f) - 0.5f);
            break;
        case 2:
            for (int i = 0; i < n; ++i)
            {
                // The half-cycle offset makes the saw 0 at phase 0 and puts its drop at phase 0.5.
                // The residual smooths that drop.
                const float e = wrapOnce (phase[i] + 0.5f);
                out[i] = 2.0f * e - 1.0f - blepResidual (e, dt[i]);
            }
            break;
        case 3:
            for (int i = 0; i < n; ++i)
            {
                const float p = phase[i];
                // +1 in the first half-cycle and -1 in the second. The first residual corrects the
                // rising edge at phase 0, and the subtracted one corrects the falling edge at 0.5.
                out[i] = (p < 0.5f ? 1.0f : -1.0f) + blepResidual (p, dt[i]) - blepResidual (wrapOnce (p + 0.5f), dt[i]);
            }
            break;
        default:
            // Unknown shapes are silent, as in oscillatorShape.
            std::fill (out, out + n, 0.0f);
            break;
    }
}
}

bool operator== (const SynthParams& a, const SynthParams& b) noexcept
{
    // Each field is listed by hand, so a field added to SynthParams but not here leaves settings
    // that differ in it comparing equal.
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

// The per-sample form, used by renderSample and the metal noise. frac accepts any phase, and
// shapeRun must compute the same values.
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

// params and velocity must be stored before prepare, which reads both.
void SynthVoice::start (const SynthParams& newParams, float newVelocity, float noteOffset,
                        std::uint32_t seed, std::uint64_t newStartCount) noexcept
{
    params = newParams;
    velocity = clampf (newVelocity, 0.0f, 1.0f);
    // Semitones to a ratio: +12 gives 2, -12 gives 0.5.
    pitchRatio = std::exp2 (noteOffset / 12.0f);
    // A zero seed would lock xorshift at zero and silence every noise type.
    noiseSeed = seed != 0 ? seed : 0x1234567u;
    startCount = newStartCount;

    phase1 = phase2 = 0.0f;
    std::fill (std::begin (metalPhases), std::end (metalPhases), 0.0f);
    svfIc1 = svfIc2 = 0.0f;
    noiseLow = metalLow = crackle = 0.0f;
    time = 0.0f;

    // The same 0.5 ms threshold as attackStep in prepare. Shorter attacks start at full level, and
    // the decays begin on the first sample.
    attackLevel = params.attack > 0.0005f ? 0.0f : 1.0f;
    ampEnv = noiseEnv = pitchEnvLevel = filterEnvLevel = clickEnv = 1.0f;
    active = true;
    prepare();
}

// Can be called alone, for example after sampleRate changes. It works in double and stores floats.
void SynthVoice::prepare() noexcept
{
    const double sr = sampleRate;
    const double c = juce::jlimit (0.0, 1.0, (double) params.noiseColour);
    invRate = (float) (1.0 / sr);

    const double ln80dB = std::log (0.0001);
    // The decay time is the time to fall 80 dB, matching silentLevel, with a 2 ms floor. Example:
    // 0.5 s at 48 kHz is 24000 samples, so the coefficient is exp(-9.21 / 24000), about 0.999616.
    ampDecayCoef = (float) std::exp (ln80dB / (std::max ((double) params.decay, 0.002) * sr));
    noiseDecayCoef = (float) std::exp (ln80dB / (std::max ((double) params.noiseDecay, 0.002) * sr));
    // The pitch and filter envelopes use a plain time constant (falling to 1/e after the decay
    // time) with a 0.5 ms floor. The click has a fixed 1.2 ms constant.
    pitchEnvCoef = (float) std::exp (-1.0 / (std::max ((double) params.pitchDecay, 0.0005) * sr));
    filterEnvCoef = (float) std::exp (-1.0 / (std::max ((double) params.filterDecay, 0.0005) * sr));
    clickCoef = (float) std::exp (-1.0 / (0.0012 * sr));

    // A linear ramp that reaches 1 after attack × sampleRate samples. 10 ms at 48 kHz is 480
    // samples, a step of about 0.00208.
    attackStep = params.attack > 0.0005f ? (float) (1.0 / (sr * params.attack)) : 1.0f;
    // Detune is in semitones: 7 gives a ratio of about 1.498.
    osc2Ratio = (float) std::exp2 (params.detune / 12.0);

    // The damping falls from 2 at zero resonance to 0.04 at full, so bandGain runs from about 1.84
    // down to about 0.26.
    svfK = (float) (2.0 - 1.96 * juce::jlimit (0.0, 1.0, (double) params.resonance));
    bandGain = (float) (1.3 * std::sqrt ((double) svfK));

    // Below the middle the colour is a low-pass from 300 Hz up, above it a high-pass from 100 Hz up.
    const double colourHz = c < 0.5 ? 300.0 * std::exp2 (11.6 * c) : 100.0 * std::exp2 (12.6 * (c - 0.5));
    // One-pole coefficient 1 - exp(-2π f / sr), with f capped at 0.45 sr. The low-pass reaches
    // about 16.7 kHz just below colour 0.5; the high-pass reaches about 7.9 kHz at colour 1.
    colourCoef = (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * std::min (colourHz, 0.45 * sr) / sr));

    // Scales the six partials from half to double their frequency: the 800 Hz partial spans 400 to
    // 1600 Hz.
    metalScale = (float) (0.5 + 1.5 * c);
    // A 600 Hz one-pole low-pass whose output noiseSample subtracts, leaving a high-pass.
    metalLowCoef = (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 600.0 / sr));
    // The chance per sample of a new crackle: 30 per second at colour 0, up to 7680 per second at
    // colour 1. At 48 kHz and colour 0 this is 0.000625.
    crackleDensity = (float) std::min (30.0 * std::exp2 (8.0 * c) / sr, 1.0);

    // driveNorm makes an input of 1 come out at 1. driveGain runs from 1 to 15.
    driveGain = 1.0f + 14.0f * params.drive;
    driveNorm = (float) (1.0 / std::tanh ((double) driveGain));

    const double v = velocity;
    // The level is in decibels. The velocity setting blends between a fixed gain of 1 and velocity
    // squared: with a setting of 1 and velocity 0.5 the gain is 0.25, and with a setting of 0
    // velocity has no effect.
    levelGain = (float) (std::pow (10.0, params.level / 20.0)
                         * (params.velocity * v * v + 1.0 - params.velocity));

    // Constant-power pan: the angle runs from 0 to π/2. The centre gives sqrt 2 × 0.7071 = 1 on
    // each side; hard left gives sqrt 2 and 0.
    const double a = (juce::jlimit (-1.0, 1.0, (double) params.pan) + 1.0) * juce::MathConstants<double>::pi / 4.0;
    panLeft = (float) (std::sqrt (2.0) * std::cos (a));
    panRight = (float) (std::sqrt (2.0) * std::sin (a));

    // The clamped cutoff is always at least 16 Hz, so -1 forces a fresh tan on the next sample.
    filterHz = -1.0f;   // the rate may have changed
}

// The click draws from this same state, so the order of noise and click draws fixes the sound.
float SynthVoice::nextNoise() noexcept
{
    return xorshiftNoise (noiseSeed);
}

float SynthVoice::noiseSample() noexcept
{
    switch (params.noiseType)
    {
        case 0:
        case 3:
        {
            const float w = nextNoise();
            // A one-pole low-pass. For colour 0.5 and up, the low part is subtracted from the
            // noise to leave a high-pass.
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
                // Each partial's square wave is used and then its phase advanced; renderRun keeps
                // that order.
                sum += oscillatorShape (3, metalPhases[i], dt);
                metalPhases[i] = frac (metalPhases[i] + dt);
            }
            const float s = sum / 6.0f;
            metalLow += (s - metalLow) * metalLowCoef;
            // A high-pass at 600 Hz with a gain of 1.6.
            return (s - metalLow) * 1.6f;
        }
        case 2:
        {
            const float w = nextNoise();
            // The second draw happens only when a crackle starts, so the number of draws per
            // sample varies.
            if (crackleDensity > std::abs (w))
                crackle = nextNoise() * 2.5f;
            // A crackle decays by 0.55 per sample: after 10 samples it is about 0.0025 of its
            // start.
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
        // While the attack ramps, the amp and noise envelopes hold at 1. The pitch, filter and
        // click envelopes decay from the first sample.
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
    // The pitch envelope is in semitones: 24 at level 1 multiplies the pitch by 4, and this falls
    // back to 1 as the level decays.
    const float bend = p.pitchEnv != 0.0f ? std::exp2 (pitchEnvLevel * p.pitchEnv / 12.0f) : 1.0f;
    // From 1 Hz up to 0.45 sr, which is 21600 Hz at 48 kHz.
    const float f1 = clampf (pitchRatio * p.pitch * bend, 1.0f, maxHz);
    const float f2 = clampf (f1 * osc2Ratio, 1.0f, maxHz);
    const float dt1 = f1 / sr;
    const float dt2 = f2 / sr;

    // 3. Oscillators.
    float osc = 0.0f;
    if (p.oscLevel > 0.0f)
    {
        const float o2 = oscillatorShape (p.wave2, phase2, dt2);
        // Oscillator 2 shifts oscillator 1's phase by up to ±1.2 × fm cycles. frac wraps negative
        // results; the stored phase1 is never modulated.
        const float p1 = p.fm > 0.0f ? frac (phase1 + 1.2f * p.fm * o2) : phase1;
        const float o1 = oscillatorShape (p.wave1, p1, dt1);
        const float m = (1.0f - p.mix) * o1 + p.mix * o2;
        // ring blends from the mix (ring 0) to the scaled product 1.4 × o1 × o2 (ring 1). Only the
        // oscillators follow ampEnv.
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
    // filterEnv 1 at envelope level 1 sweeps the cutoff up seven octaves (×128), then clamps it to
    // 16 Hz .. 0.45 sr.
    const float fc = clampf (p.cutoff * sweep, 16.0f, maxHz);
    if (fc != filterHz)   // most sounds hold their cutoff: tan only when it moves
    {
        filterHz = fc;
        // A prewarped gain; at 0.45 sr it is tan(0.45π), about 6.31.
        filterG = std::tan (pi * fc / sr);
    }
    const float g = filterG;
    const float k = svfK;
    // Trapezoidal integration solved per sample. ic1 and ic2 are the integrator states, each
    // updated as 2 × output - state.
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
        // High-pass: the input less the damped band and the low part.
        case 2: y = x - k * bp - lp; break;
        // Unknown filter types pass the signal through.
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
    // The room send is taken after level but before pan.
    room = out * p.room;

    // 11. End.
    if (attackLevel >= 1.0f)
    {
        // A source with level 0 counts as dead. The voice ends after the attack once every enabled
        // source is below -80 dB and the filter states sum to 0.001 or less, or after 12 s.
        const bool oscAlive = p.oscLevel > 0.0f && ampEnv > silentLevel;
        const bool noiseAlive = p.noise > 0.0f && noiseEnv > silentLevel;
        const bool clickAlive = p.click > 0.0f && clickEnv > silentLevel;
        if (time > 12.0f
            || (! oscAlive && ! noiseAlive && ! clickAlive && std::abs (svfIc1) + std::abs (svfIc2) <= 0.001f))
            active = false;
    }
}

// Each stretch of up to runLength samples is rendered whole by renderRun or, when that declines,
// sample by sample until active clears. A return below numSamples means the voice ended.
int SynthVoice::renderBlock (float* left, float* right, float* room, int numSamples) noexcept
{
    int done = 0;
    while (done < numSamples && active)
    {
        const int n = std::min (runLength, numSamples - done);
        if (renderRun (left + done, right + done, room != nullptr ? room + done : nullptr, n))
        {
            done += n;
            continue;
        }
        // Only this stretch falls back; the next one tries renderRun again.
        for (int i = 0; i < n && active; ++i, ++done)
        {
            float unusedRoom;
            // Without a room buffer, the send goes to a discarded local.
            renderSample (left[done], right[done], room != nullptr ? room[done] : unusedRoom);
        }
    }
    return done;
}

// Each stage below repeats the arithmetic of renderSample in the same order, so that the
// samples come out identical; only the loops are split and the branches taken once per run.
bool SynthVoice::renderRun (float* left, float* right, float* room, int n) noexcept
{
    const auto& p = params;
    const float sr = sampleRate;

    // 1. Envelopes, on copies until the run is known to hold no end.
    float attackRun[runLength], ampRun[runLength], noiseEnvRun[runLength], pitchRun[runLength],
          filterRun[runLength], clickRun[runLength], timeRun[runLength];
    {
        // Working on copies means a false return leaves the voice exactly as it was, so
        // renderSample redoes the run from the same state.
        float a = attackLevel, amp = ampEnv, ne = noiseEnv, pe = pitchEnvLevel, fe = filterEnvLevel,
              ce = clickEnv, t = time;
        const bool oscOn = p.oscLevel > 0.0f, noiseOn = p.noise > 0.0f, clickOn = p.click > 0.0f;
        bool mayEnd = false;
        for (int i = 0; i < n; ++i)
        {
            if (a < 1.0f)
            {
                a = std::min (a + attackStep, 1.0f);
            }
            else
            {
                amp *= ampDecayCoef;
                ne *= noiseDecayCoef;
            }
            pe *= pitchEnvCoef;
            fe *= filterEnvCoef;
            ce *= clickCoef;
            t += invRate;
            attackRun[i] = a;
            ampRun[i] = amp;
            noiseEnvRun[i] = ne;
            pitchRun[i] = pe;
            filterRun[i] = fe;
            clickRun[i] = ce;
            timeRun[i] = t;
            const bool alive = (oscOn && amp > silentLevel) || (noiseOn && ne > silentLevel) || (clickOn && ce > silentLevel);
            // This is stricter than renderSample, because the filter-state test is left out. Any
            // run in which renderSample might end is declined; once the sources are silent but the
            // filter still rings, every run falls back.
            mayEnd = mayEnd || (a >= 1.0f && (t > 12.0f || ! alive));
        }
        if (mayEnd)
            return false;
        // No end lies in the run, so the envelopes are committed.
        attackLevel = a;
        ampEnv = amp;
        noiseEnv = ne;
        pitchEnvLevel = pe;
        filterEnvLevel = fe;
        clickEnv = ce;
        time = t;
    }

    // 2. Frequencies.
    const float maxHz = 0.45f * sr;
    float dt1[runLength], dt2[runLength];
    if (p.pitchEnv != 0.0f)
    {
        float bend[runLength];
        for (int i = 0; i < n; ++i)
            bend[i] = exp2Bend (pitchRun[i] * p.pitchEnv / 12.0f);
        const float base = pitchRatio * p.pitch;
        for (int i = 0; i < n; ++i)
        {
            const float f1 = clampf (base * bend[i], 1.0f, maxHz);
            const float f2 = clampf (f1 * osc2Ratio, 1.0f, maxHz);
            dt1[i] = f1 / sr;
            dt2[i] = f2 / sr;
        }
    }
    else
    {
        const float f1 = clampf (pitchRatio * p.pitch, 1.0f, maxHz);
        const float f2 = clampf (f1 * osc2Ratio, 1.0f, maxHz);
        std::fill (dt1, dt1 + n, f1 / sr);
        std::fill (dt2, dt2 + n, f2 / sr);
    }

    // 3. and 4. Phases, then the oscillators from them.
    float phase1Run[runLength], phase2Run[runLength];
    // Each entry is the phase used by sample i before it advances, as in renderSample. wrapOnce is
    // enough because phases stay below 1 and dt is at most 0.45.
    for (int i = 0; i < n; ++i)
    {
        phase1Run[i] = phase1;
        phase2Run[i] = phase2;
        phase1 = wrapOnce (phase1 + dt1[i]);
        phase2 = wrapOnce (phase2 + dt2[i]);
    }

    float x[runLength];
    if (p.oscLevel > 0.0f)
    {
        float o1[runLength], o2[runLength];
        // Oscillator 2 comes first because FM needs its output.
        shapeRun (p.wave2, phase2Run, dt2, o2, n);
        if (p.fm > 0.0f)
        {
            const float depth = 1.2f * p.fm;
            for (int i = 0; i < n; ++i)
                phase1Run[i] = frac (phase1Run[i] + depth * o2[i]);
        }
        shapeRun (p.wave1, phase1Run, dt1, o1, n);
        const float dry = 1.0f - p.mix;
        for (int i = 0; i < n; ++i)
        {
            const float m = dry * o1[i] + p.mix * o2[i];
            x[i] = (m + p.ring * (1.4f * o1[i] * o2[i] - m)) * p.oscLevel * ampRun[i];
        }
    }
    else
    {
        std::fill (x, x + n, 0.0f);
    }

    // 5. Noise, and the click's draws from the same generator in between.
    float clickDraw[runLength];
    {
        // The draws go through a local copy, interleaved per sample as in renderSample: the noise
        // draws first, then the click's.
        auto seed = noiseSeed;
        const bool clickOn = p.click > 0.0f;
        if (p.noise > 0.0f)
        {
            float raw[runLength];
            switch (p.noiseType)
            {
                case 0:
                case 3:
                {
                    float low = noiseLow;
                    const bool lowPass = p.noiseColour < 0.5f;
                    for (int i = 0; i < n; ++i)
                    {
                        const float w = xorshiftNoise (seed);
                        low += (w - low) * colourCoef;
                        raw[i] = lowPass ? low : w - low;
                        if (clickOn)
                            clickDraw[i] = xorshiftNoise (seed);
                    }
                    noiseLow = low;
                    // The clap bursts are applied after the loop; the arithmetic is the same as in
                    // noiseSample.
                    if (p.noiseType == 3)
                        for (int i = 0; i < n; ++i)
                            if (timeRun[i] < 0.031f)
                                raw[i] *= 1.5f * std::exp (-std::fmod (timeRun[i], 0.0103f) / 0.0028f);
                    break;
                }
                case 1:
                {
                    // The six phase recursions side by side, then the squares from them.
                    float dt[6], ph[6], phases[6][runLength];
                    for (int k = 0; k < 6; ++k)
                    {
                        dt[k] = std::min (metalScale * metalFrequencies[k] * invRate, 0.45f);
                        ph[k] = metalPhases[k];
                    }
                    for (int i = 0; i < n; ++i)
                        for (int k = 0; k < 6; ++k)
                        {
                            // Use first, then advance, as in noiseSample; wrapOnce equals frac
                            // here.
                            phases[k][i] = ph[k];
                            ph[k] = wrapOnce (ph[k] + dt[k]);
                        }
                    std::copy (ph, ph + 6, metalPhases);
                    // Adding the partials in order 0..5 for each sample keeps the float sums
                    // identical to noiseSample's loop.
                    float sum[runLength] {};
                    for (int k = 0; k < 6; ++k)
                        for (int i = 0; i < n; ++i)
                        {
                            const float q = phases[k][i];
                            sum[i] += (q < 0.5f ? 1.0f : -1.0f) + blepResidual (q, dt[k])
                                      - blepResidual (wrapOnce (q + 0.5f), dt[k]);
                        }
                    float low = metalLow;
                    for (int i = 0; i < n; ++i)
                    {
                        const float s = sum[i] / 6.0f;
                        low += (s - low) * metalLowCoef;
                        raw[i] = (s - low) * 1.6f;
                    }
                    metalLow = low;
                    // The metal noise draws nothing, so the click's draws can follow in their own
                    // loop.
                    if (clickOn)
                        for (int i = 0; i < n; ++i)
                            clickDraw[i] = xorshiftNoise (seed);
                    break;
                }
                case 2:
                {
                    float low = noiseLow, c = crackle;
                    for (int i = 0; i < n; ++i)
                    {
                        const float w = xorshiftNoise (seed);
                        if (crackleDensity > std::abs (w))
                            c = xorshiftNoise (seed) * 2.5f;
                        c *= 0.55f;
                        low += (w - low) * 0.5f;
                        raw[i] = 0.15f * low + c;
                        if (clickOn)
                            clickDraw[i] = xorshiftNoise (seed);
                    }
                    noiseLow = low;
                    crackle = c;
                    break;
                }
                default:
                    // An unknown type gives zero and draws nothing, as noiseSample does.
                    std::fill (raw, raw + n, 0.0f);
                    if (clickOn)
                        for (int i = 0; i < n; ++i)
                            clickDraw[i] = xorshiftNoise (seed);
                    break;
            }
            // 6.
            for (int i = 0; i < n; ++i)
                x[i] = (x[i] + raw[i] * p.noise * noiseEnvRun[i]) * attackRun[i];
        }
        else
        {
            if (clickOn)
                for (int i = 0; i < n; ++i)
                    clickDraw[i] = xorshiftNoise (seed);
            for (int i = 0; i < n; ++i)
                x[i] = (x[i] + 0.0f) * attackRun[i];
        }
        noiseSeed = seed;
    }

    // 7. Filter: the coefficients first, then the recursion alone.
    float a1[runLength], a2[runLength], a3[runLength];
    const float k = svfK;
    if (p.filterEnv != 0.0f)
    {
        float g[runLength];
        // Stays scalar: the tan cache in filterHz and filterG carries from sample to sample.
        for (int i = 0; i < n; ++i)
        {
            const float sweep = exp2Bend (7.0f * p.filterEnv * filterRun[i]);
            const float fc = clampf (p.cutoff * sweep, 16.0f, maxHz);
            if (fc != filterHz)
            {
                filterHz = fc;
                filterG = std::tan (pi * fc / sr);
            }
            g[i] = filterG;
        }
        for (int i = 0; i < n; ++i)
        {
            a1[i] = 1.0f / (1.0f + g[i] * (g[i] + k));
            a2[i] = g[i] * a1[i];
            a3[i] = g[i] * a2[i];
        }
    }
    else
    {
        const float fc = clampf (p.cutoff, 16.0f, maxHz);
        if (fc != filterHz)
        {
            filterHz = fc;
            filterG = std::tan (pi * fc / sr);
        }
        const float g = filterG;
        const float c1 = 1.0f / (1.0f + g * (g + k));
        const float c2 = g * c1;
        std::fill (a1, a1 + n, c1);
        std::fill (a2, a2 + n, c2);
        std::fill (a3, a3 + n, g * c2);
    }

    float bp[runLength], lp[runLength];
    {
        float ic1 = svfIc1, ic2 = svfIc2;
        // The recursion depends on the previous sample, so it runs alone after the coefficients.
        for (int i = 0; i < n; ++i)
        {
            const float d = x[i] - ic2;
            const float b = a1[i] * ic1 + a2[i] * d;
            const float l = ic2 + a2[i] * ic1 + a3[i] * d;
            ic1 = 2.0f * b - ic1;
            ic2 = 2.0f * l - ic2;
            bp[i] = b;
            lp[i] = l;
        }
        svfIc1 = ic1;
        svfIc2 = ic2;
    }

    float y[runLength];
    switch (p.filterType)
    {
        case 0: std::copy (lp, lp + n, y); break;
        case 1: for (int i = 0; i < n; ++i) y[i] = bp[i] * bandGain; break;
        case 2: for (int i = 0; i < n; ++i) y[i] = x[i] - k * bp[i] - lp[i]; break;
        default: std::copy (x, x + n, y); break;
    }

    // 8. Click.
    if (p.click > 0.0f)
        for (int i = 0; i < n; ++i)
            y[i] += (0.75f + 0.25f * clickDraw[i]) * p.click * clickRun[i] * 1.3f;

    // 9. Drive.
    if (p.drive > 0.001f)
        for (int i = 0; i < n; ++i)
            y[i] = quib::fastmath::tanh (y[i] * driveGain) * driveNorm;

    // 10. Level and pan.
    for (int i = 0; i < n; ++i)
    {
        const float out = y[i] * levelGain;
        left[i] = out * panLeft;
        right[i] = out * panRight;
    }
    // The same product as renderSample's out × p.room.
    if (room != nullptr)
        for (int i = 0; i < n; ++i)
            room[i] = y[i] * levelGain * p.room;

    return true;
}
