#pragma once

#include <algorithm>
#include <sys/resource.h>

namespace morvtest
{
// Lowers the soft limit of one resource of the whole process while the object lives, never
// above the hard limit, so anyone may put it back.
class SoftLimit
{
public:
    SoftLimit (int resource, rlim_t value) : which (resource)
    {
        if (::getrlimit (which, &previous) == 0)
        {
            auto capped = previous;
            capped.rlim_cur = std::min (value, previous.rlim_max);
            active = ::setrlimit (which, &capped) == 0;
        }
    }

    ~SoftLimit()
    {
        if (active)
            ::setrlimit (which, &previous);
    }

    bool holds() const { return active; }

    SoftLimit (const SoftLimit&) = delete;
    SoftLimit& operator= (const SoftLimit&) = delete;

private:
    const int which;
    rlimit previous {};
    bool active = false;
};

// A machine that hands out no more than `bytes` of address space to the process.
struct AddressSpaceLimit : SoftLimit
{
    explicit AddressSpaceLimit (rlim_t bytes) : SoftLimit (RLIMIT_AS, bytes) {}
};
}
