/*
 * Checks that morvtest::RealtimeGuard counts allocations, frees, locks, lock waits and condition
 * waits. It runs the malloc family, new, the standard and pthread mutexes, read-write locks,
 * condition variables and semaphores, once per case under a fresh guard. A second test blocks one
 * thread on a lock held by another and expects the block to count as a lock wait. Both tests skip
 * when morvtest::realtimeCountingAvailable() reports that counting is off.
 */
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <shared_mutex>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>

// The real-time tests pass when these counts read 0, so a counter that stopped seeing
// anything (an allocator or lock no longer interposed) would pass them all: every kind of
// call they rely on must show up here exactly once.

namespace
{
using namespace std::chrono_literals;

// Called through volatile pointers, so the compiler can neither drop nor merge the calls.
void* (*volatile allocate) (size_t) = std::malloc;
void* (*volatile allocateZeroed) (size_t, size_t) = std::calloc;
void* (*volatile reallocate) (void*, size_t) = std::realloc;
void (*volatile release) (void*) = std::free;

// Timed pthread and semaphore calls take an absolute deadline. The nanosecond overflow carries
// into seconds: 999500000 plus 1000000 is 1000500000, which becomes 500000 with tv_sec one higher.
timespec inAMillisecond (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    t.tv_nsec += 1000000;
    if (t.tv_nsec >= 1000000000)
    {
        t.tv_nsec -= 1000000000;
        ++t.tv_sec;
    }
    return t;
}

// The fields are in the same order that expectCounts compares them, so case tables read as
// allocations, frees, locks, lockWaits, condWaits.
struct Counts
{
    long allocations, frees, locks, lockWaits, condWaits;
};

// Whether thread `tid` of this process is inside the futex call, where a lock held elsewhere
// leaves it waiting.
bool waitsInFutex (pid_t tid)
{
    // The file begins with the number of the system call the thread is blocked in. For a running
    // thread it begins with text instead, so the read fails and the answer is false.
    std::ifstream call ("/proc/self/task/" + std::to_string (tid) + "/syscall");
    long number = -1;
    return static_cast<bool> (call >> number) && number == SYS_futex;
}

// Each mismatch is tagged with the case name, so one failing case can be told apart in the loop.
void expectCounts (const morvtest::RealtimeCounts& c, const Counts& expected, const char* name)
{
    EXPECT_EQ (c.allocations, expected.allocations) << name;
    EXPECT_EQ (c.frees, expected.frees) << name;
    EXPECT_EQ (c.locks, expected.locks) << name;
    EXPECT_EQ (c.lockWaits, expected.lockWaits) << name;
    EXPECT_EQ (c.condWaits, expected.condWaits) << name;
}
}

TEST (RealtimeGuard, SeesEveryAllocationLockAndWaitOnce)
{
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "the sanitizers replace the allocator";

    std::mutex mutex;
    std::timed_mutex timedMutex;
    std::shared_mutex sharedMutex;
    std::shared_timed_mutex sharedTimedMutex;
    std::condition_variable condition;
    pthread_mutex_t rawMutex;
    pthread_rwlock_t rwlock;
    pthread_cond_t rawCondition;
    sem_t semaphore;
    ASSERT_EQ (pthread_mutex_init (&rawMutex, nullptr), 0);
    ASSERT_EQ (pthread_rwlock_init (&rwlock, nullptr), 0);
    ASSERT_EQ (pthread_cond_init (&rawCondition, nullptr), 0);
    // The semaphore starts at 0, so the timed semaphore waits run their full millisecond and time
    // out.
    ASSERT_EQ (sem_init (&semaphore, 0, 0), 0);

    struct Case
    {
        const char* name;
        std::function<void()> action;
        Counts expected;
    };

    const Case cases[] = {
        { "malloc, free", [] { release (allocate (64)); }, { 1, 1, 0, 0, 0 } },
        { "calloc, free", [] { release (allocateZeroed (4, 16)); }, { 1, 1, 0, 0, 0 } },
        { "realloc, free", [] { release (reallocate (nullptr, 64)); }, { 1, 1, 0, 0, 0 } },
        { "posix_memalign, free", [] { void* p = nullptr; if (posix_memalign (&p, 64, 64) == 0) release (p); }, { 1, 1, 0, 0, 0 } },
        { "new, delete", [] { auto* volatile p = new char[64]; delete[] p; }, { 1, 1, 0, 0, 0 } },

        { "mutex lock", [&] { mutex.lock(); mutex.unlock(); }, { 0, 0, 1, 0, 0 } },
        { "mutex try_lock", [&] { if (mutex.try_lock()) mutex.unlock(); }, { 0, 0, 1, 0, 0 } },
        { "timed mutex try_lock_for", [&] { if (timedMutex.try_lock_for (1ms)) timedMutex.unlock(); }, { 0, 0, 1, 0, 0 } },
        { "pthread_mutex_timedlock", [&]
          {
              // pthread_mutex_timedlock measures its deadline against CLOCK_REALTIME, hence that
              // clock here.
              const auto t = inAMillisecond (CLOCK_REALTIME);
              if (pthread_mutex_timedlock (&rawMutex, &t) == 0) pthread_mutex_unlock (&rawMutex);
          }, { 0, 0, 1, 0, 0 } },

        { "shared mutex lock_shared", [&] { sharedMutex.lock_shared(); sharedMutex.unlock_shared(); }, { 0, 0, 1, 0, 0 } },
        { "shared mutex lock", [&] { sharedMutex.lock(); sharedMutex.unlock(); }, { 0, 0, 1, 0, 0 } },
        { "shared mutex try_lock_shared", [&] { if (sharedMutex.try_lock_shared()) sharedMutex.unlock_shared(); }, { 0, 0, 1, 0, 0 } },
        { "shared mutex try_lock", [&] { if (sharedMutex.try_lock()) sharedMutex.unlock(); }, { 0, 0, 1, 0, 0 } },
        { "shared timed mutex try_lock_shared_for", [&] { if (sharedTimedMutex.try_lock_shared_for (1ms)) sharedTimedMutex.unlock_shared(); }, { 0, 0, 1, 0, 0 } },
        { "shared timed mutex try_lock_for", [&] { if (sharedTimedMutex.try_lock_for (1ms)) sharedTimedMutex.unlock(); }, { 0, 0, 1, 0, 0 } },
        { "pthread_rwlock_timedrdlock", [&]
          {
              const auto t = inAMillisecond (CLOCK_REALTIME);
              if (pthread_rwlock_timedrdlock (&rwlock, &t) == 0) pthread_rwlock_unlock (&rwlock);
          }, { 0, 0, 1, 0, 0 } },
        { "pthread_rwlock_timedwrlock", [&]
          {
              const auto t = inAMillisecond (CLOCK_REALTIME);
              if (pthread_rwlock_timedwrlock (&rwlock, &t) == 0) pthread_rwlock_unlock (&rwlock);
          }, { 0, 0, 1, 0, 0 } },

        // The wait gives the mutex back and takes it again inside the C library, unseen.
        { "condition variable wait_for", [&] { std::unique_lock<std::mutex> l (mutex); condition.wait_for (l, 1ms); }, { 0, 0, 1, 0, 1 } },
        { "pthread_cond_timedwait", [&]
          {
              pthread_mutex_lock (&rawMutex);
              const auto t = inAMillisecond (CLOCK_REALTIME);
              // No one signals the condition, so the wait ends by timeout.
              pthread_cond_timedwait (&rawCondition, &rawMutex, &t);
              pthread_mutex_unlock (&rawMutex);
          }, { 0, 0, 1, 0, 1 } },
        { "sem_wait", [&] { sem_post (&semaphore); sem_wait (&semaphore); }, { 0, 0, 0, 0, 1 } },
        { "sem_timedwait", [&] { const auto t = inAMillisecond (CLOCK_REALTIME); sem_timedwait (&semaphore, &t); }, { 0, 0, 0, 0, 1 } },
        { "sem_clockwait", [&] { const auto t = inAMillisecond (CLOCK_MONOTONIC); sem_clockwait (&semaphore, CLOCK_MONOTONIC, &t); }, { 0, 0, 0, 0, 1 } },
    };

    // A new guard per case means the counts cover only that case's action, and they are read
    // before the guard is destroyed.
    for (auto& c : cases)
    {
        morvtest::RealtimeGuard guard;
        c.action();
        expectCounts (guard.counts(), c.expected, c.name);
    }

    // The raw objects are torn down in reverse order of their creation, once all cases have run.
    sem_destroy (&semaphore);
    pthread_cond_destroy (&rawCondition);
    pthread_rwlock_destroy (&rwlock);
    pthread_mutex_destroy (&rawMutex);
}

TEST (RealtimeGuard, CountsAWaitForALockHeldByAnotherThread)
{
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "the sanitizers replace the allocator";

    std::mutex mutex;
    std::shared_mutex sharedMutex;

    struct Case
    {
        const char* name;
        std::function<void()> hold, release, take;
    };

    const Case cases[] = {
        { "mutex", [&] { mutex.lock(); }, [&] { mutex.unlock(); }, [&] { mutex.lock(); mutex.unlock(); } },
        { "shared mutex", [&] { sharedMutex.lock(); }, [&] { sharedMutex.unlock(); },
          [&] { sharedMutex.lock_shared(); sharedMutex.unlock_shared(); } },
    };

    for (auto& c : cases)
    {
        // Both flags are fresh for each case, so the holder never sees the previous taker's thread
        // id.
        std::atomic<bool> holding { false };
        std::atomic<pid_t> taker { 0 };
        std::thread holder ([&]
        {
            c.hold();
            holding = true;
            // Released once the taker waits for the lock, however late a busy machine lets it
            // come there; after ten seconds in any case, for the counts to tell.
            const auto end = std::chrono::steady_clock::now() + 10s;
            // The loop ends once the taker's thread is seen in the futex call, or at the
            // ten-second limit.
            while ((taker == 0 || ! waitsInFutex (taker)) && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for (1ms);
            c.release();
        });

        // The guard must not start before the lock is held, or the take could succeed uncontended
        // and show no wait.
        while (! holding)
            std::this_thread::yield();

        morvtest::RealtimeGuard guard;
        // The taker's thread id is published only now, so the holder starts watching just before
        // the blocking take.
        taker = gettid();
        c.take();
        // The counts are read before joining the holder, so only the taker's work falls inside
        // them.
        const auto counts = guard.counts();
        holder.join();
        // A contended take is expected to count as one lock and one lock wait, with nothing
        // allocated.
        expectCounts (counts, { 0, 0, 1, 1, 0 }, c.name);
    }
}
