#pragma once

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

// Peak resident memory of one measured step: the kernel's high-water mark is reset first, so the
// peak is this step's alone rather than the largest since the process began.
struct PeakMemory
{
    static double statusMB (const char* key)
    {
        const auto status = juce::File ("/proc/self/status").loadFileAsString();
        for (auto line : juce::StringArray::fromLines (status))
            if (line.startsWith (key))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / 1024.0;
        return -1.0;
    }

    static bool resetPeak()
    {
        const auto fd = ::open ("/proc/self/clear_refs", O_WRONLY);
        if (fd < 0)
            return false;
        const auto ok = ::write (fd, "5", 1) == 1;
        ::close (fd);
        return ok;
    }

    // Freed memory the allocator still holds is handed back first: left resident, it would
    // hide what the step needs under what an earlier step left behind.
    void begin()
    {
        ::malloc_trim (0);
        if (! resetPeak())
            resetFailed = true;
        startMB = statusMB ("VmRSS:");
    }

    void end (benchmark::State& state)
    {
        const auto peakMB = statusMB ("VmHWM:");
        state.counters["peak_MB"] = peakMB;
        state.counters["peak_above_start_MB"] = peakMB - startMB;
        if (resetFailed)
            state.SkipWithError ("/proc/self/clear_refs could not reset the peak");
    }

    double startMB = 0.0;
    bool resetFailed = false;
};
