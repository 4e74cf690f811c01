#include "kit/SampleMemory.h"

#include <gtest/gtest.h>
#include <cstddef>

// Another thread faults pages in while the decoder writes them, so faulting in must leave
// what was written, and zeros elsewhere, whichever came first.
TEST (SampleMemory, FaultingInKeepsWhatThePagesHold)
{
    struct Case { const char* name; size_t floats; };
    for (auto c : { Case { "small block", 1000 }, Case { "huge pages", (size_t (9) << 20) / sizeof (float) + 3 } })
    {
        auto memory = quib::allocateSampleMemory (c.floats);
        auto* data = memory.get();
        auto written = [&] (size_t i) { return i % 3 == 0; };
        for (size_t i = 0; i < c.floats; ++i)
            if (written (i))
                data[i] = (float) (i % 1000) + 0.5f;

        // Unaligned ranges, one over the whole block, one past what was written.
        quib::faultInSampleMemory (data + 1, c.floats / 2);
        quib::faultInSampleMemory (data, c.floats);
        quib::faultInSampleMemory (data + c.floats - 1, 1);

        size_t wrong = 0;
        for (size_t i = 0; i < c.floats; ++i)
            wrong += data[i] != (written (i) ? (float) (i % 1000) + 0.5f : 0.0f);
        EXPECT_EQ (wrong, 0u) << c.name;
    }
}
