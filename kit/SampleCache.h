#pragma once

#include "kit/SampleData.h"

#include <juce_core/juce_core.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Decoded samples keyed by full path and last-write time, so every holder of the same
// unchanged file shares one copy. Used on the pool threads and the message thread,
// never on the audio thread.
class SampleCache
{
public:
    // The cached or freshly decoded sample; empty on failure with `error` set (left
    // untouched on success). Decodes and hashes without holding the cache mutex, so
    // loads of different files overlap; callers must not hold the kit lock either.
    // Only regular files are read. `shouldStop` (may be empty) is asked every few megabytes;
    // once it says yes the load ends at once, empty and with `error` untouched.
    std::shared_ptr<quib::SampleData> load (const juce::File& file, juce::String& error,
                                            const std::function<bool()>& shouldStop = {});

    // Drops every sample that only the cache still holds; the memory is freed after
    // the mutex is released.
    void purge();

    // Cache key: full path, "|", last-write time in ms since 1970 (0 if unreadable).
    static juce::String keyFor (const juce::File& file);

private:
    std::mutex mutex;
    std::map<juce::String, std::shared_ptr<quib::SampleData>> entries;   // guarded by mutex
};
