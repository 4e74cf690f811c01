#pragma once

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

namespace morvtest
{
// One audio-thread call allocated, freed and waited on nothing, and took no mutex but `allowed`.
inline void expectRealtimeClean (const RealtimeCounts& c, const void* allowed, int block)
{
    EXPECT_EQ (c.allocations, 0) << "block " << block;
    EXPECT_EQ (c.frees, 0) << "block " << block;
    EXPECT_EQ (c.locksOtherThan (allowed), 0) << "block " << block;
    EXPECT_EQ (c.lockWaits, 0) << "block " << block;
    EXPECT_EQ (c.condWaits, 0) << "block " << block;
}
}
