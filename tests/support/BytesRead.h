#pragma once

#include <juce_core/juce_core.h>

namespace morvtest
{
// What this process has read so far through read() and its kin, from files, pipes and devices
// alike (rchar of /proc/self/io); -1 where the system does not tell. Whether work stopped
// reading when asked shows here whatever else the machine is doing, unlike on a clock.
inline juce::int64 bytesReadSoFar()
{
    const auto lines = juce::StringArray::fromLines (juce::File ("/proc/self/io").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith ("rchar:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return -1;
}
}
