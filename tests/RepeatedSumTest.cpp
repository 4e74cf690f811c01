#include "engine/RepeatedSum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// Times that advance by a step per sample must come out as the very same doubles as adding
// the step one sample after the other, wherever they start and however far they run.

namespace
{
bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof (a)) == 0;
}

std::vector<double> addedOneByOne (double x, double step, int count)
{
    std::vector<double> sums { x };
    for (int k = 0; k < count; ++k)
        sums.push_back (x = x + step);
    return sums;
}
}

TEST (RepeatedSum, RunsMatchAddingOneStepAtATime)
{
    const double tieSpacing = std::ldexp (1.0, -52);   // the spacing of the doubles in [1, 2)
    const double steps[] = {
        1000.0 / 48000.0, 1000.0 / 44100.0, 1000.0 / 96000.0, 1000.0 / 192000.0, 1000.0 / 22050.0,
        0.25, 3.0,
        2.5 * tieSpacing,    // halfway between two increments in [1, 2): rounding alternates there
        0.75 * tieSpacing,   // less than the spacing of [1, 2): some adds change nothing
    };
    const double starts[] = { 0.0, 1.0e-300, 0.02, 1.0, 1.0 + tieSpacing, 2.0 - 1.0e-9, 299.99, 300.0,
                              1024.0 - 1.0e-6, 123456.789, 1.0e12 };
    const int counts[] = { 0, 1, 31, 128, 5000 };

    for (double step : steps)
        for (double start : starts)
            for (int count : counts)
            {
                const auto expected = addedOneByOne (start, step, count);
                std::vector<double> filled ((size_t) count + 1);
                quib::fillRepeatedSums (start, step, count, filled.data());

                int wrong = 0;
                for (int k = 0; k <= count; ++k)
                    if (! sameBits (filled[(size_t) k], expected[(size_t) k]) && wrong++ == 0)
                        ADD_FAILURE() << "step " << step << ", start " << start << ", sum " << k << ": "
                                      << filled[(size_t) k] << " instead of " << expected[(size_t) k];
                EXPECT_TRUE (sameBits (quib::advanceRepeatedSum (start, step, count), expected.back()))
                    << "step " << step << ", start " << start << ", count " << count;
            }
}

TEST (RepeatedSum, HoursOfSamplesLandOnTheSameTime)
{
    // An hour at 48 kHz crosses many binades; the jump must arrive where the adds do.
    const double step = 1000.0 / 48000.0;
    const int count = 48000 * 3600;
    double x = 0.0;
    for (int k = 0; k < count; ++k)
        x = x + step;
    EXPECT_TRUE (sameBits (quib::advanceRepeatedSum (0.0, step, count), x));
}
