#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define MORV_FASTMATH_SSE2 1
#endif

// A second copy of a hot loop for processors with AVX2, picked when the program loads: the
// same operations, in three-operand form with fewer register copies. Sanitizer runtimes are
// not ready when the loader picks.
#if defined (__GNUC__) && defined (__x86_64__) && defined (__linux__) \
    && ! defined (__SANITIZE_THREAD__) && ! defined (__SANITIZE_ADDRESS__)
 #define MORV_AVX2_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define MORV_AVX2_CLONES
#endif

// Branch-free replacements for exp2 and log2 in per-sample loops: plain arithmetic that the
// compiler vectorises, where a libm call per sample cannot be. audio thread: no allocation.
namespace quib::fastmath
{
inline float fromBits (std::uint32_t bits) noexcept
{
    float x;
    std::memcpy (&x, &bits, sizeof (x));
    return x;
}

inline std::uint32_t toBits (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

// 2^x within 2e-7 relative of exp2f for x from -126 to 126 (clamped to that range).
inline float exp2 (float x) noexcept
{
    x = std::min (std::max (x, -126.0f), 126.0f);
    // Rounds to nearest even like nearbyint in the default mode (|x| < 2^22).
    constexpr float roundingShift = 12582912.0f;   // 1.5 * 2^23
    const auto whole = (x + roundingShift) - roundingShift;
    const auto f = x - whole;   // -0.5 .. 0.5
    const auto p = 1.0f + f * (0.693147181f + f * (0.240226507f + f * (0.0555041087f
                        + f * (0.00961812911f + f * (0.00133335581f + f * 0.000154035304f)))));
    return p * fromBits ((std::uint32_t) ((int) whole + 127) << 23);
}

// e^x with the accuracy of exp2 above, for x from about -87 to 87.
inline float exp (float x) noexcept
{
    return exp2 (x * 1.44269504089f);
}

// tanh x within 3e-7 absolute, through one exp like the strip's tube curve.
inline float tanh (float x) noexcept
{
    return 1.0f - 2.0f / (exp (2.0f * x) + 1.0f);
}

// sin (2 pi x) within 2e-7 absolute for any x a float holds to a fraction: the phase is folded
// into a quarter turn either side of zero, where the Taylor series to the 11th power suffices.
inline float sin2Pi (float x) noexcept
{
    constexpr float roundingShift = 12582912.0f;   // 1.5 * 2^23
    x -= (x + roundingShift) - roundingShift;      // -0.5 .. 0.5
    x = x > 0.25f ? 0.5f - x : (x < -0.25f ? -0.5f - x : x);
    const auto t = 6.28318531f * x;
    const auto t2 = t * t;
    return t * (1.0f + t2 * (-0.166666667f + t2 * (0.00833333333f + t2 * (-0.000198412698f
                    + t2 * (2.75573192e-6f + t2 * -2.50521084e-8f)))));
}

// log2 x for positive normal x, within 2e-7 absolute of log2f: the mantissa is brought to
// sqrt(1/2) .. sqrt(2) and its log taken through the atanh series, which converges fast there.
inline float log2 (float x) noexcept
{
    const auto bits = toBits (x);
    const auto shifted = (std::int32_t) (bits - 0x3f3504f3u);   // sqrt(1/2)
    const auto exponent = shifted >> 23;
    const auto m = fromBits (bits - ((std::uint32_t) exponent << 23));
    const auto t = (m - 1.0f) / (m + 1.0f);
    const auto t2 = t * t;
    const auto lnM = 2.0f * t * (1.0f + t2 * (0.333333333f + t2 * (0.2f + t2 * (0.142857143f + t2 * 0.111111111f))));
    return (float) exponent + lnM * 1.44269504089f;
}

#if MORV_FASTMATH_SSE2
// Four lanes of the functions above, operation for operation, so that a loop's vector body
// and its scalar tail agree to the bit.
inline __m128 select (__m128 mask, __m128 ifTrue, __m128 ifFalse) noexcept
{
    return _mm_or_ps (_mm_and_ps (mask, ifTrue), _mm_andnot_ps (mask, ifFalse));
}

inline __m128 exp2 (__m128 x) noexcept
{
    const auto shift = _mm_set1_ps (12582912.0f);
    x = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-126.0f)), _mm_set1_ps (126.0f));
    const auto whole = _mm_sub_ps (_mm_add_ps (x, shift), shift);
    const auto f = _mm_sub_ps (x, whole);
    auto p = _mm_mul_ps (f, _mm_set1_ps (0.000154035304f));
    p = _mm_mul_ps (f, _mm_add_ps (_mm_set1_ps (0.00133335581f), p));
    p = _mm_mul_ps (f, _mm_add_ps (_mm_set1_ps (0.00961812911f), p));
    p = _mm_mul_ps (f, _mm_add_ps (_mm_set1_ps (0.0555041087f), p));
    p = _mm_mul_ps (f, _mm_add_ps (_mm_set1_ps (0.240226507f), p));
    p = _mm_mul_ps (f, _mm_add_ps (_mm_set1_ps (0.693147181f), p));
    p = _mm_add_ps (_mm_set1_ps (1.0f), p);
    const auto scale = _mm_slli_epi32 (_mm_add_epi32 (_mm_cvttps_epi32 (whole), _mm_set1_epi32 (127)), 23);
    return _mm_mul_ps (p, _mm_castsi128_ps (scale));
}

inline __m128 exp (__m128 x) noexcept
{
    return exp2 (_mm_mul_ps (x, _mm_set1_ps (1.44269504089f)));
}

inline __m128 log2 (__m128 x) noexcept
{
    const auto bits = _mm_castps_si128 (x);
    const auto exponent = _mm_srai_epi32 (_mm_sub_epi32 (bits, _mm_set1_epi32 (0x3f3504f3)), 23);
    const auto m = _mm_castsi128_ps (_mm_sub_epi32 (bits, _mm_slli_epi32 (exponent, 23)));
    const auto one = _mm_set1_ps (1.0f);
    const auto t = _mm_div_ps (_mm_sub_ps (m, one), _mm_add_ps (m, one));
    const auto t2 = _mm_mul_ps (t, t);
    auto p = _mm_mul_ps (t2, _mm_set1_ps (0.111111111f));
    p = _mm_mul_ps (t2, _mm_add_ps (_mm_set1_ps (0.142857143f), p));
    p = _mm_mul_ps (t2, _mm_add_ps (_mm_set1_ps (0.2f), p));
    p = _mm_mul_ps (t2, _mm_add_ps (_mm_set1_ps (0.333333333f), p));
    p = _mm_add_ps (one, p);
    const auto lnM = _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (2.0f), t), p);
    return _mm_add_ps (_mm_cvtepi32_ps (exponent), _mm_mul_ps (lnM, _mm_set1_ps (1.44269504089f)));
}
#endif
}
