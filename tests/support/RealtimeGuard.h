#pragma once

#include <cstddef>
#include <functional>

namespace morvtest
{
// What the calling thread did while a RealtimeGuard was alive on it.
struct RealtimeCounts
{
    long allocations = 0;
    long frees = 0;
    long locks = 0;          // mutex and read-write lock acquisitions, timed ones and tries included
    long lockWaits = 0;      // acquisitions that found the lock held and had to wait
    long condWaits = 0;      // waits on condition variables or semaphores, timed or not

    static constexpr int maxLockAddresses = 16;
    const void* lockAddresses[maxLockAddresses] {};
    long lockCounts[maxLockAddresses] {};
    int numLockAddresses = 0;

    // Locks taken on any mutex other than `allowed`.
    long locksOtherThan (const void* allowed) const;
};

// Counts heap allocations, frees, lock acquisitions and waits made by the thread that
// created it, for as long as it lives. Other threads are never counted.
class RealtimeGuard
{
public:
    RealtimeGuard();
    ~RealtimeGuard();
    RealtimeCounts counts() const;

    RealtimeGuard (const RealtimeGuard&) = delete;
    RealtimeGuard& operator= (const RealtimeGuard&) = delete;
};

// Whether allocation and lock counting work in this build (not under sanitizers). The
// AllocationCeiling works only where this is true.
bool realtimeCountingAvailable();

// While it lives, every allocation of at least `bytes` fails in every thread of the process,
// as on a machine out of memory: malloc and its kin return null, operator new throws
// std::bad_alloc. One at a time.
class AllocationCeiling
{
public:
    explicit AllocationCeiling (size_t bytes);
    ~AllocationCeiling();

    AllocationCeiling (const AllocationCeiling&) = delete;
    AllocationCeiling& operator= (const AllocationCeiling&) = delete;
};

// The first mutex that `action` locks on this thread (for allowing a known lock).
const void* firstLockTakenBy (const std::function<void()>& action);
}
