#include "engine/Limiter.h"
#include "engine/MasterDsp.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

namespace
{
constexpr double releaseEnd = 1.0e-4;   // 0.00087 dB

// The lowest gain ahead, at most 1. A running minimum waits on every compare before the next;
// eight lanes do not, and the minimum is the same whatever order the gains are taken in.
inline float lowestGain (const float* gains, int count) noexcept
{
    float m = 1.0f;
    int k = 0;
#if defined(__SSE2__) || defined(_M_X64)
    if (count >= 8)
    {
        // Each lane keeps its value unless the gain is lower, as std::min (m, gain) does.
        auto a = _mm_set1_ps (1.0f), b = a;
        for (; k + 8 <= count; k += 8)
        {
            a = _mm_min_ps (_mm_loadu_ps (gains + k), a);
            b = _mm_min_ps (_mm_loadu_ps (gains + k + 4), b);
        }
        a = _mm_min_ps (a, b);
        a = _mm_min_ps (a, _mm_movehl_ps (a, a));
        a = _mm_min_ss (a, _mm_shuffle_ps (a, a, 1));
        m = _mm_cvtss_f32 (a);
    }
#endif
    for (; k < count; ++k)
        m = std::min (m, gains[k]);
    return m;
}
}

int Limiter::lookaheadFor (double rate) noexcept
{
    return std::max (8, (int) std::lround (rate * 0.001));
}

void Limiter::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    lookahead = lookaheadFor (sampleRate);
    delay.setSize (2, lookahead);
    gainRing.assign ((size_t) lookahead, 1.0f);
    smoothRing.assign ((size_t) lookahead, 1.0f);
    reset();
}

void Limiter::reset() noexcept
{
    delay.clear();
    std::fill (gainRing.begin(), gainRing.end(), 1.0f);
    std::fill (smoothRing.begin(), smoothRing.end(), 1.0f);
    pos = 0;
    envGain = 1.0;
    minGain = 1.0f;
    smoothSum = lookahead;
}

void Limiter::process (float* left, float* right, int numSamples, float gainDb, float ceilingDb,
                       float releaseMs) noexcept
{
    if (lookahead <= 0 || lookahead != delay.getNumSamples())
        return;

    const auto gi = dbGain (gainDb);
    const auto c = dbGain (ceilingDb);
    const auto r = std::exp (-1.0 / (std::max (releaseMs, 1.0f) * 0.001 * sampleRate));

    float* delayL = delay.getWritePointer (0);
    float* delayR = delay.getWritePointer (1);
    float* gains = gainRing.data();
    float* smooth = smoothRing.data();

    for (int i = 0; i < numSamples; ++i)
    {
        const auto xL = gi * left[i];
        const auto xR = gi * right[i];
        const auto peak = std::max (std::abs (xL), std::abs (xR));
        gains[pos] = peak > c ? c / peak : 1.0f;

        const auto m = lowestGain (gains, lookahead);

        // The release ends once less than 0.001 dB is left: from there the gain is exactly
        // the target, 1 as soon as the input stays below the ceiling.
        if (m < envGain || m - envGain < releaseEnd)
            envGain = m;
        else
            envGain += (m - envGain) * (1.0 - r);

        smoothSum += (double) (float) envGain - (double) smooth[pos];
        smooth[pos] = (float) envGain;
        const auto g = (float) std::min (smoothSum / lookahead, 1.0);

        left[i] = juce::jlimit (-c, c, g * delayL[pos]);
        right[i] = juce::jlimit (-c, c, g * delayR[pos]);
        delayL[pos] = xL;
        delayR[pos] = xR;

        minGain = std::min (minGain, g);
        if (++pos >= lookahead)
        {
            pos = 0;
            double exact = 0.0;
            for (int k = 0; k < lookahead; ++k)
                exact += smooth[k];
            smoothSum = exact;
        }
    }
}

float Limiter::takeGainReductionDb() noexcept
{
    const auto g = std::max (minGain, 0.0001f);
    minGain = (float) envGain;
    return 0.0f - std::max (20.0f * std::log10 (g), -100.0f);
}
