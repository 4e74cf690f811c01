#pragma once

#include "kit/SampleData.h"

#include <map>
#include <memory>
#include <mutex>

// Decoded samples keyed by full path and last-write time.
class SampleCache
{
public:
    // Removes every sample that only the cache still holds.
    void purge();

private:
    std::mutex mutex;
    std::map<juce::String, std::shared_ptr<quib::SampleData>> entries;   // guarded by mutex
};
