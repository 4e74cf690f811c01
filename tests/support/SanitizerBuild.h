#pragma once

#if __has_include(<valgrind/valgrind.h>)
 #include <valgrind/valgrind.h>
#endif

namespace morvtest
{
// Whether the test program runs under AddressSanitizer, ThreadSanitizer or the fuzzing build.
// Their allocators keep freed blocks in quarantine and add shadow memory, and their
// instrumentation slows every access: what is resident and how long work takes there say
// little about the code itself.
#ifdef MORV_NO_ALLOC_HOOKS
constexpr bool sanitizedBuild = true;
#else
constexpr bool sanitizedBuild = false;
#endif

// How many times longer a time bound may be under the sanitizers: enough for their slowdown
// on a loaded machine, far too little to hide the freezes those bounds are there to catch.
constexpr unsigned sanitizerSlowdown = sanitizedBuild ? 20u : 1u;

// Whether resident memory and allocations are the program's own to measure: not under the
// sanitizers (above), nor under valgrind, whose allocator stands in for the program's and
// whose own bookkeeping is resident beside it.
inline bool memoryIsOurs()
{
   #ifdef RUNNING_ON_VALGRIND
    if (RUNNING_ON_VALGRIND != 0)
        return false;
   #endif
    return ! sanitizedBuild;
}
}
