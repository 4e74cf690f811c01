#pragma once

#include <sched.h>

// Keeps the process (and any program it starts, which inherits it) on the highest `count`
// allowed cores, until it goes.
struct CoreLimit
{
    explicit CoreLimit (int count)
    {
        sched_getaffinity (0, sizeof (saved), &saved);
        cpu_set_t limited;
        CPU_ZERO (&limited);
        for (size_t cpu = CPU_SETSIZE; cpu-- > 0 && count > 0;)
            if (CPU_ISSET (cpu, &saved))
            {
                CPU_SET (cpu, &limited);
                --count;
            }
        sched_setaffinity (0, sizeof (limited), &limited);
    }

    ~CoreLimit() { sched_setaffinity (0, sizeof (saved), &saved); }

    cpu_set_t saved;
};
