#pragma once

#include <juce_core/juce_core.h>

#include <fstream>
#include <functional>

namespace morvtest
{
// A field of /proc/self/status in kilobytes ("VmHWM", "VmRSS", "VmSize"); -1 when absent.
inline juce::int64 statusKb (const char* field)
{
    const auto lines = juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith (juce::String (field) + ":"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return -1;
}

// How far the peak of resident memory rises above what is resident now while `run` runs.
inline juce::int64 peakGrowthKb (const std::function<void()>& run)
{
    std::ofstream ("/proc/self/clear_refs") << "5";   // the peak starts again from the present
    const auto before = statusKb ("VmRSS");
    run();
    return statusKb ("VmHWM") - before;
}
}
