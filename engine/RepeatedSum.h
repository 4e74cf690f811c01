#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace quib
{
// Envelope and voice times advance by adding one sample's length at a time, and what they
// are compared with decides on which sample a stage ends, so a quicker way must give the very
// same doubles. Within one binade every add of the same step moves by the same rounded amount
// (unless the step lies exactly halfway between two multiples of the binade's spacing), so a
// run of sums is x + k * d, each exact: no add waits for the one before it.
namespace repeatedsum
{
inline double powerOfTwo (int e) noexcept
{
    const auto bits = (std::uint64_t) (e + 1023) << 52;
    double v;
    std::memcpy (&v, &bits, sizeof (v));
    return v;
}

// How many of `wanted` adds from x keep the constant rounded increment `d`; 0 where only a
// plain add is safe.
inline std::int64_t runLength (double x, double step, std::int64_t wanted, double& d) noexcept
{
    if (! (step > 0.0) || ! (x >= step) || ! (x < 1.0e300))
        return 0;

    std::uint64_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    const int e = (int) ((bits >> 52) & 0x7ff) - 1023;   // x is normal: at least step > 0
    if (e - 52 < -1022)
        return 0;
    const double spacing = powerOfTwo (e - 52);
    d = (x + step) - x;   // exact: both are multiples of the spacing

    if (step < spacing || std::abs (step - d) == 0.5 * spacing)
        return 0;

    // A margin of two increments below the binade's top keeps every add inside it.
    const double top = powerOfTwo (e + 1);
    if (x + (double) (wanted + 2) * d < top)
        return wanted;
    const double room = (top - x) / d - 2.0;
    return room >= 1.0 ? (room < (double) wanted ? (std::int64_t) room : wanted) : 0;
}
}

// out[k] = x with `step` added k times one after the other, for k = 0..count.
inline void fillRepeatedSums (double x, double step, int count, double* out) noexcept
{
    out[0] = x;
    int k = 0;
    while (k < count)
    {
        double d = 0.0;
        const auto run = repeatedsum::runLength (x, step, count - k, d);
        if (run > 0)
        {
            const int m = (int) run;
            for (int j = 1; j <= m; ++j)
                out[k + j] = x + (double) j * d;
            k += m;
            x = out[k];
            continue;
        }
        x = x + step;
        out[++k] = x;
    }
}

// x with `step` added `count` times one after the other.
inline double advanceRepeatedSum (double x, double step, std::int64_t count) noexcept
{
    while (count > 0)
    {
        double d = 0.0;
        const auto run = repeatedsum::runLength (x, step, count, d);
        if (run > 0)
        {
            const auto m = run;
            x = x + (double) m * d;
            count -= m;
            continue;
        }
        x = x + step;
        --count;
    }
    return x;
}
}
