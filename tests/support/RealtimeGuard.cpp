/*
 * Counts, for one thread at a time, its heap allocations, frees, lock acquisitions and waits by
 * defining malloc, free, the pthread lock and wait functions and the semaphore waits in the test
 * program itself, so calls land here before the C library. Each hook checks the thread-local
 * `armed` flag, adds to the RealtimeCounts that `current` points at, then forwards to the real
 * function. A RealtimeGuard arms its own thread, and counts() briefly disarms it to copy the
 * record. AllocationCeiling sets one process-wide size at which allocations fail. With
 * MORV_NO_ALLOC_HOOKS defined, no hook exists and every count stays zero.
 */
#include "support/RealtimeGuard.h"
#include "support/SanitizerBuild.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

namespace
{
// Plain thread-locals: no constructor, so touching them never allocates.
thread_local int armed = 0;
// Dereferenced only while `armed` is nonzero; the guard sets it before arming.
thread_local morvtest::RealtimeCounts* current = nullptr;

// Allocations of this size or more fail, in every thread (AllocationCeiling).
std::atomic<size_t> ceiling { SIZE_MAX };

// True when `n` reaches the ceiling, with errno set to ENOMEM as a failing malloc does: with a
// ceiling of 1024, a request of 1024 bytes is refused and one of 1023 goes through.
bool refused (size_t n)
{
    if (n < ceiling.load (std::memory_order_relaxed))
        return false;
    errno = ENOMEM;
    return true;
}

// MORV_RT_TRAP=1 stops at the first counted allocation or free, for finding it in a debugger.
void noteAllocation()
{
    // Read once, on the first counted allocation or free; later calls reuse the answer.
    static const bool trap = std::getenv ("MORV_RT_TRAP") != nullptr;
    if (trap)
        std::raise (SIGTRAP);
}

// Per-address counts live in fixed arrays, so recording never allocates. Once 16 distinct
// addresses are stored, a new address still raises `locks` but gets no entry, so locksOtherThan
// can never subtract it. Only called while armed.
void noteLock (const void* m, bool waited)
{
    auto& c = *current;
    ++c.locks;
    if (waited) ++c.lockWaits;
    for (int i = 0; i < c.numLockAddresses; ++i)
        if (c.lockAddresses[i] == m) { ++c.lockCounts[i]; return; }
    if (c.numLockAddresses < morvtest::RealtimeCounts::maxLockAddresses)
    {
        c.lockAddresses[c.numLockAddresses] = m;
        c.lockCounts[c.numLockAddresses++] = 1;
    }
}
}

#ifndef MORV_NO_ALLOC_HOOKS
// C linkage gives these definitions the C library's own names, so every caller in the process
// reaches them first.
extern "C"
{
// glibc's internal allocator entry points, used to forward without calling back into the hooks
// below.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t n)
{
    if (armed) { ++current->allocations; noteAllocation(); }
    if (refused (n)) return nullptr;
    return __libc_malloc (n);
}

void* calloc (size_t n, size_t size)
{
    if (armed) { ++current->allocations; noteAllocation(); }
    // Saturates an overflowing product: n = SIZE_MAX / 2 + 1 with size 2 is checked as SIZE_MAX,
    // so it is refused under any ceiling below SIZE_MAX. A size of 0 skips the check.
    if (size != 0 && refused (n > SIZE_MAX / size ? SIZE_MAX : n * size)) return nullptr;
    return __libc_calloc (n, size);
}

void* realloc (void* p, size_t n)
{
    if (armed) { ++current->allocations; noteAllocation(); }
    if (refused (n)) return nullptr;
    return __libc_realloc (p, n);
}

void free (void* p)
{
    // Freeing null does nothing, so it is not counted.
    if (armed && p != nullptr) { ++current->frees; noteAllocation(); }
    __libc_free (p);
}

void* memalign (size_t alignment, size_t n)
{
    if (armed) { ++current->allocations; noteAllocation(); }
    if (refused (n)) return nullptr;
    return __libc_memalign (alignment, n);
}

void* aligned_alloc (size_t alignment, size_t n)
{
    if (armed) { ++current->allocations; noteAllocation(); }
    if (refused (n)) return nullptr;
    return __libc_memalign (alignment, n);
}

int posix_memalign (void** out, size_t alignment, size_t n)
{
    if (armed) { ++current->allocations; noteAllocation(); }
    if (refused (n)) return ENOMEM;
    // posix_memalign reports failure through its return value and leaves `*out` untouched.
    void* p = __libc_memalign (alignment, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

using MutexFn = int (*) (pthread_mutex_t*);
using MutexTimedFn = int (*) (pthread_mutex_t*, const struct timespec*);
using MutexClockFn = int (*) (pthread_mutex_t*, clockid_t, const struct timespec*);
using RwFn = int (*) (pthread_rwlock_t*);
using RwTimedFn = int (*) (pthread_rwlock_t*, const struct timespec*);
using RwClockFn = int (*) (pthread_rwlock_t*, clockid_t, const struct timespec*);
using CondWaitFn = int (*) (pthread_cond_t*, pthread_mutex_t*);
using CondTimedWaitFn = int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
using CondClockWaitFn = int (*) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
using SemWaitFn = int (*) (sem_t*);
using SemTimedWaitFn = int (*) (sem_t*, const struct timespec*);
using SemClockWaitFn = int (*) (sem_t*, clockid_t, const struct timespec*);

extern "C++"
{
template <typename Fn>
static Fn next (const char* name, const char* version = nullptr)
{
    // RTLD_NEXT finds the next definition after this program's own, that is, the library's; dlvsym
    // also pins a symbol version.
    return reinterpret_cast<Fn> (version != nullptr ? dlvsym (RTLD_NEXT, name, version) : dlsym (RTLD_NEXT, name));
}
}

// The real functions behind the ones below, resolved once before main (resolveAtLoad) so that
// a guard never counts what dlsym itself allocates.
struct RealFunctions
{
    MutexTimedFn mutexTimedlock = next<MutexTimedFn> ("pthread_mutex_timedlock");
    MutexClockFn mutexClocklock = next<MutexClockFn> ("pthread_mutex_clocklock");
    RwFn rwTryrd = next<RwFn> ("pthread_rwlock_tryrdlock");
    RwFn rwTrywr = next<RwFn> ("pthread_rwlock_trywrlock");
    RwFn rwRd = next<RwFn> ("pthread_rwlock_rdlock");
    RwFn rwWr = next<RwFn> ("pthread_rwlock_wrlock");
    RwTimedFn rwTimedrd = next<RwTimedFn> ("pthread_rwlock_timedrdlock");
    RwTimedFn rwTimedwr = next<RwTimedFn> ("pthread_rwlock_timedwrlock");
    RwClockFn rwClockrd = next<RwClockFn> ("pthread_rwlock_clockrdlock");
    RwClockFn rwClockwr = next<RwClockFn> ("pthread_rwlock_clockwrlock");
    // The version name fixes which of the library's versioned definitions is forwarded to, instead
    // of leaving the choice to dlsym.
    CondWaitFn condWait = next<CondWaitFn> ("pthread_cond_wait", "GLIBC_2.3.2");
    CondTimedWaitFn condTimedwait = next<CondTimedWaitFn> ("pthread_cond_timedwait", "GLIBC_2.3.2");
    CondClockWaitFn condClockwait = next<CondClockWaitFn> ("pthread_cond_clockwait");
    SemWaitFn semWait = next<SemWaitFn> ("sem_wait");
    SemTimedWaitFn semTimedwait = next<SemTimedWaitFn> ("sem_timedwait");
    SemClockWaitFn semClockwait = next<SemClockWaitFn> ("sem_clockwait");
};

static const RealFunctions& real()
{
    // Built on the first call, which resolveAtLoad makes before main.
    static const RealFunctions functions;
    return functions;
}

// Plain pointers outside RealFunctions, so pthread_mutex_lock can use them before any constructor
// has run.
static MutexFn realMutexLock = nullptr;
static MutexFn realMutexTrylock = nullptr;

// Resolved on first use, which may come before any constructor runs; dlsym may itself lock
// meanwhile, which the callers below survive.
static bool resolveMutexFunctions()
{
    // Per thread: if dlsym locks through pthread_mutex_lock on this thread, the nested call sees
    // `resolving` set and returns false instead of resolving again.
    static thread_local bool resolving = false;

    if (realMutexLock == nullptr && ! resolving)
    {
        resolving = true;
        // Resolved first, so the spin fallback in pthread_mutex_lock can use it while
        // realMutexLock is still null.
        realMutexTrylock = next<MutexFn> ("pthread_mutex_trylock");
        realMutexLock = next<MutexFn> ("pthread_mutex_lock");
        resolving = false;
    }

    return realMutexLock != nullptr && realMutexTrylock != nullptr;
}

__attribute__ ((constructor)) static void resolveAtLoad()
{
    resolveMutexFunctions();
    real();
}

// A blocking acquisition, counted as a wait when a try finds the lock held first.
extern "C++"
{
// Unarmed, it just acquires. Armed, it tries first: if another thread holds the lock, the try
// fails, one lock and one wait are counted, then the real acquire blocks. A timed acquire that
// then times out has still been counted.
template <typename Lock, typename Try, typename Acquire>
static int acquireCounted (Lock* l, Try tryLock, Acquire&& acquire)
{
    if (! armed)
        return acquire();

    if (tryLock (l) == 0)
    {
        noteLock (l, false);
        return 0;
    }

    noteLock (l, true);
    return acquire();
}
}

// A try counts as a lock whether or not it succeeds: the audio thread touched the mutex.
int pthread_mutex_trylock (pthread_mutex_t* m)
{
    if (! resolveMutexFunctions())
        return realMutexTrylock != nullptr ? realMutexTrylock (m) : EBUSY;

    if (armed)
        noteLock (m, false);

    return realMutexTrylock (m);
}

int pthread_mutex_lock (pthread_mutex_t* m)
{
    if (! resolveMutexFunctions())
    {
        // Only on the resolving thread, should dlsym lock through here: spin on the real try.
        while (realMutexTrylock != nullptr && realMutexTrylock (m) == EBUSY)
            sched_yield();
        return 0;
    }

    // The real try doubles as the contention probe.
    return acquireCounted (m, realMutexTrylock, [m] { return realMutexLock (m); });
}

int pthread_mutex_timedlock (pthread_mutex_t* m, const struct timespec* t)
{
    // Counted before the timed wait, whatever its outcome.
    return acquireCounted (m, realMutexTrylock, [=] { return real().mutexTimedlock (m, t); });
}

// std::timed_mutex and std::recursive_timed_mutex wait here.
int pthread_mutex_clocklock (pthread_mutex_t* m, clockid_t clock, const struct timespec* t)
{
    return acquireCounted (m, realMutexTrylock, [=] { return real().mutexClocklock (m, clock, t); });
}

// Read-write locks (std::shared_mutex) count as locks, shared or exclusive.
int pthread_rwlock_tryrdlock (pthread_rwlock_t* l)
{
    // Counted even when the try fails.
    if (armed) noteLock (l, false);
    return real().rwTryrd (l);
}

int pthread_rwlock_trywrlock (pthread_rwlock_t* l)
{
    if (armed) noteLock (l, false);
    return real().rwTrywr (l);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    // The non-blocking read try serves as the probe for contention.
    return acquireCounted (l, real().rwTryrd, [l] { return real().rwRd (l); });
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    return acquireCounted (l, real().rwTrywr, [l] { return real().rwWr (l); });
}

int pthread_rwlock_timedrdlock (pthread_rwlock_t* l, const struct timespec* t)
{
    return acquireCounted (l, real().rwTryrd, [=] { return real().rwTimedrd (l, t); });
}

int pthread_rwlock_timedwrlock (pthread_rwlock_t* l, const struct timespec* t)
{
    return acquireCounted (l, real().rwTrywr, [=] { return real().rwTimedwr (l, t); });
}

int pthread_rwlock_clockrdlock (pthread_rwlock_t* l, clockid_t clock, const struct timespec* t)
{
    return acquireCounted (l, real().rwTryrd, [=] { return real().rwClockrd (l, clock, t); });
}

int pthread_rwlock_clockwrlock (pthread_rwlock_t* l, clockid_t clock, const struct timespec* t)
{
    return acquireCounted (l, real().rwTrywr, [=] { return real().rwClockwr (l, clock, t); });
}

int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    // Counted before waiting, so a wait that returns at once counts too.
    if (armed) ++current->condWaits;
    return real().condWait (c, m);
}

int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    if (armed) ++current->condWaits;
    return real().condTimedwait (c, m, t);
}

// std::condition_variable's timed waits, and so juce::WaitableEvent's, come here.
int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const struct timespec* t)
{
    if (armed) ++current->condWaits;
    return real().condClockwait (c, m, clock, t);
}

// Semaphore waits are added to condWaits as well.
int sem_wait (sem_t* s)
{
    if (armed) ++current->condWaits;
    return real().semWait (s);
}

int sem_timedwait (sem_t* s, const struct timespec* t)
{
    if (armed) ++current->condWaits;
    return real().semTimedwait (s, t);
}

int sem_clockwait (sem_t* s, clockid_t clock, const struct timespec* t)
{
    if (armed) ++current->condWaits;
    return real().semClockwait (s, clock, t);
}
}
#endif

namespace morvtest
{
// Subtracts the uses recorded for `allowed` from the total: 5 locks, 3 of them on `allowed`, give
// 2. An address beyond the 16 stored is never subtracted.
long RealtimeCounts::locksOtherThan (const void* allowed) const
{
    long n = locks;
    for (int i = 0; i < numLockAddresses; ++i)
        if (lockAddresses[i] == allowed)
            n -= lockCounts[i];
    return n;
}

namespace { thread_local RealtimeCounts guardCounts; }

// The record is reset and `current` set before arming, so no hook sees a stale or null pointer.
RealtimeGuard::RealtimeGuard()
{
    guardCounts = RealtimeCounts();
    current = &guardCounts;
    armed = 1;
}

RealtimeGuard::~RealtimeGuard()
{
    armed = 0;
}

RealtimeCounts RealtimeGuard::counts() const
{
    // Disarmed during the copy and then put back, so counts() can be called while the guard is
    // still counting.
    const int wasArmed = armed;
    armed = 0;
    RealtimeCounts copy = guardCounts;
    armed = wasArmed;
    return copy;
}

bool realtimeCountingAvailable()
{
    // Valgrind's allocator replaces the hooks, as the sanitizers' do.
    return morvtest::memoryIsOurs();
}

AllocationCeiling::AllocationCeiling (size_t bytes)
{
    // Takes effect in every thread; refused() reads it with a relaxed load.
    ceiling.store (bytes);
}

AllocationCeiling::~AllocationCeiling()
{
    // SIZE_MAX puts the ceiling back beyond any ordinary request.
    ceiling.store (SIZE_MAX);
}

// Addresses are stored in order of first use, so entry 0 is the first mutex locked; null when
// `action` locked nothing on this thread.
const void* firstLockTakenBy (const std::function<void()>& action)
{
    RealtimeGuard guard;
    action();
    const auto c = guard.counts();
    return c.numLockAddresses > 0 ? c.lockAddresses[0] : nullptr;
}
}
