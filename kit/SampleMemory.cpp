/*
 * Allocates zeroed float storage for decoded audio and can fault it in ahead of use. On Linux,
 * requests of at least 2 MiB are mapped anonymously, rounded up to whole 2 MiB units and hinted
 * for huge pages; smaller requests, and every request elsewhere, use a value-initialised new[]
 * array.
 */
#include "kit/SampleMemory.h"

#include <algorithm>
#include <cstdint>
#include <new>

#if defined(__linux__)
 #include <sys/mman.h>
 #include <unistd.h>
#endif

namespace quib
{
std::shared_ptr<float> allocateSampleMemory (size_t numFloats)
{
    // A request for zero floats still gets one float, so the pointer is never null.
    const auto bytes = std::max<size_t> (1, numFloats) * sizeof (float);

   #if defined(__linux__)
    constexpr size_t hugePage = size_t (2) << 20;

    if (bytes >= hugePage)
    {
        // Rounds up to a multiple of 2 MiB, since hugePage is a power of two: 3 MiB becomes 4 MiB.
        const auto rounded = (bytes + hugePage - 1) & ~(hugePage - 1);
        auto* mem = ::mmap (nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

        // Reported as std::bad_alloc, the same as a failed new[] on the other path.
        if (mem == MAP_FAILED)
            throw std::bad_alloc();

       #ifdef MADV_HUGEPAGE
        ::madvise (mem, rounded, MADV_HUGEPAGE);   // only a hint: normal pages work too
       #endif

        // The deleter keeps the rounded length because munmap needs the mapped size.
        return std::shared_ptr<float> (static_cast<float*> (mem), [rounded] (float* p) { ::munmap (p, rounded); });
    }
   #endif

    return std::shared_ptr<float> (new float[bytes / sizeof (float)](), std::default_delete<float[]>());
}

void faultInSampleMemory (float* begin, size_t numFloats) noexcept
{
   #if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (numFloats == 0)
        return;

    // madvise wants a page-aligned start; faulting in the rest of that page changes nothing.
    const auto pageSize = (std::uintptr_t) ::sysconf (_SC_PAGESIZE);
    // Rounds begin down to the start of its page.
    const auto first = (std::uintptr_t) begin & ~(pageSize - 1);
    const auto end = (std::uintptr_t) (begin + numFloats);
    ::madvise ((void*) first, end - first, MADV_POPULATE_WRITE);
   #else
    (void) begin;
    (void) numFloats;
   #endif
}
}
