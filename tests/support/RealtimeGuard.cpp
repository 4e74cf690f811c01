#include "support/RealtimeGuard.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

namespace
{
// Plain thread-locals: no constructor, so touching them never allocates.
thread_local int armed = 0;
thread_local morvtest::RealtimeCounts* current = nullptr;

// MORV_RT_TRAP=1 stops at the first counted allocation or free, for finding it in a debugger.
void noteAllocation()
{
    static const bool trap = std::getenv ("MORV_RT_TRAP") != nullptr;
    if (trap)
        std::raise (SIGTRAP);
}

void noteLock (pthread_mutex_t* m, bool waited)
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
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t n)
{
    if (armed) { ++current->allocations; noteAllocation(); }
    return __libc_malloc (n);
}

void* calloc (size_t n, size_t size)
{
    if (armed) { ++current->allocations; noteAllocation(); }
    return __libc_calloc (n, size);
}

void* realloc (void* p, size_t n)
{
    if (armed) { ++current->allocations; noteAllocation(); }
    return __libc_realloc (p, n);
}

void free (void* p)
{
    if (armed && p != nullptr) { ++current->frees; noteAllocation(); }
    __libc_free (p);
}

void* memalign (size_t alignment, size_t n)
{
    if (armed) { ++current->allocations; noteAllocation(); }
    return __libc_memalign (alignment, n);
}

void* aligned_alloc (size_t alignment, size_t n)
{
    if (armed) { ++current->allocations; noteAllocation(); }
    return __libc_memalign (alignment, n);
}

int posix_memalign (void** out, size_t alignment, size_t n)
{
    if (armed) { ++current->allocations; noteAllocation(); }
    void* p = __libc_memalign (alignment, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

using MutexFn = int (*) (pthread_mutex_t*);
using CondWaitFn = int (*) (pthread_cond_t*, pthread_mutex_t*);
using CondTimedWaitFn = int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
using SemWaitFn = int (*) (sem_t*);

static MutexFn realMutexLock = nullptr;

int pthread_mutex_lock (pthread_mutex_t* m)
{
    if (realMutexLock == nullptr)
    {
        // dlsym may itself lock while we resolve: spin on trylock until then.
        static thread_local bool resolving = false;
        if (! resolving)
        {
            resolving = true;
            realMutexLock = (MutexFn) dlsym (RTLD_NEXT, "pthread_mutex_lock");
            resolving = false;
        }
        if (realMutexLock == nullptr)
        {
            while (pthread_mutex_trylock (m) == EBUSY)
                sched_yield();
            return 0;
        }
    }

    if (! armed)
        return realMutexLock (m);

    if (pthread_mutex_trylock (m) == 0)
    {
        noteLock (m, false);
        return 0;
    }
    noteLock (m, true);
    return realMutexLock (m);
}

int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    static CondWaitFn real = (CondWaitFn) dlvsym (RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2");
    if (armed) ++current->condWaits;
    return real (c, m);
}

int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    static CondTimedWaitFn real = (CondTimedWaitFn) dlvsym (RTLD_NEXT, "pthread_cond_timedwait", "GLIBC_2.3.2");
    if (armed) ++current->condWaits;
    return real (c, m, t);
}

int sem_wait (sem_t* s)
{
    static SemWaitFn real = (SemWaitFn) dlsym (RTLD_NEXT, "sem_wait");
    if (armed) ++current->condWaits;
    return real (s);
}
}
#endif

namespace morvtest
{
long RealtimeCounts::locksOtherThan (const void* allowed) const
{
    long n = locks;
    for (int i = 0; i < numLockAddresses; ++i)
        if (lockAddresses[i] == allowed)
            n -= lockCounts[i];
    return n;
}

namespace { thread_local RealtimeCounts guardCounts; }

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
    const int wasArmed = armed;
    armed = 0;
    RealtimeCounts copy = guardCounts;
    armed = wasArmed;
    return copy;
}

bool realtimeCountingAvailable()
{
   #ifdef MORV_NO_ALLOC_HOOKS
    return false;
   #else
    return true;
   #endif
}

const void* firstLockTakenBy (const std::function<void()>& action)
{
    RealtimeGuard guard;
    action();
    const auto c = guard.counts();
    return c.numLockAddresses > 0 ? c.lockAddresses[0] : nullptr;
}
}
