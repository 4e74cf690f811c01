#include "engine/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

// The polynomial stand-ins for libm, over the ranges the engine feeds them, against double.
namespace
{
struct FastCase
{
    const char* what;
    std::function<float (float)> fast;
    std::function<double (double)> exact;
    float from, to;
    double tolerance;
    bool relative;
};

// Named by what it checks: the bytes gtest would print otherwise include the struct's padding.
void PrintTo (const FastCase& c, std::ostream* os) { *os << c.what; }

const FastCase fastCases[] = {
    { "exp2, compressor gain", [] (float x) { return quib::fastmath::exp2 (x); }, [] (double x) { return std::exp2 (x); }, -17.0f, 0.0f, 2.5e-7, true },
    { "exp2, whole range", [] (float x) { return quib::fastmath::exp2 (x); }, [] (double x) { return std::exp2 (x); }, -125.0f, 125.0f, 2.5e-7, true },
    // Through exp2 of x log2(e) rounded to float: the relative error grows with |x| as the
    // rounding of the argument does; the curves built on it are checked as tanh and in the strip.
    { "exp, near zero", [] (float x) { return quib::fastmath::exp (x); }, [] (double x) { return std::exp (x); }, -10.0f, 10.0f, 1.0e-6, true },
    { "log2, peak levels", [] (float x) { return quib::fastmath::log2 (x); }, [] (double x) { return std::log2 (x); }, 1.0e-6f, 64.0f, 2.5e-6, false },
    { "tanh, synth drive", [] (float x) { return quib::fastmath::tanh (x); }, [] (double x) { return std::tanh (x); }, -40.0f, 40.0f, 3.0e-7, false },
    { "sin 2 pi, one turn", [] (float x) { return quib::fastmath::sin2Pi (x); }, [] (double x) { return std::sin (2.0 * M_PI * x); }, 0.0f, 1.0f, 2.0e-7, false },
    { "sin 2 pi, modulated phases", [] (float x) { return quib::fastmath::sin2Pi (x); }, [] (double x) { return std::sin (2.0 * M_PI * x); }, -3.0f, 3.0f, 2.0e-7, false },
};

class FastMath : public ::testing::TestWithParam<FastCase> {};

TEST_P (FastMath, StaysWithinToleranceOfDouble)
{
    const auto& c = GetParam();
    constexpr int steps = 200000;
    double worst = 0.0;
    float worstAt = c.from;
    for (int i = 0; i <= steps; ++i)
    {
        // A geometric grid for log2, so that small levels get their share.
        const auto x = c.relative || c.from <= 0.0f
                         ? c.from + (c.to - c.from) * (float) i / (float) steps
                         : (float) (c.from * std::pow ((double) c.to / c.from, (double) i / steps));
        const auto exact = c.exact ((double) x);
        const auto error = std::abs ((double) c.fast (x) - exact) / (c.relative ? exact : 1.0);
        if (error > worst)
        {
            worst = error;
            worstAt = x;
        }
    }
    EXPECT_LT (worst, c.tolerance) << c.what << " at " << worstAt;
}

INSTANTIATE_TEST_SUITE_P (Functions, FastMath, ::testing::ValuesIn (fastCases));
}
