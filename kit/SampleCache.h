#pragma once

#include "kit/SampleData.h"

#include <juce_core/juce_core.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Decoded samples keyed by the file itself and its last-write time, so every holder of the
// same unchanged file shares one copy of its audio, whatever path it names the file by. Each
// path gets a sample of its own that carries that path and shares the audio; the same path
// gets the same sample. Used on the pool threads and the message thread, never on the audio
// thread.
class SampleCache
{
public:
    // The cached or freshly decoded sample; empty on failure with `error` set (left
    // untouched on success). Decodes and hashes without holding the cache mutex, so
    // loads of different files overlap; callers must not hold the kit lock either.
    // Only regular files are read. `shouldStop` (may be empty) is asked every few megabytes;
    // once it says yes the load ends at once, empty and with `error` untouched. Never throws:
    // a file whose reading runs out of memory or throws is unreadable.
    std::shared_ptr<quib::SampleData> load (const juce::File& file, juce::String& error,
                                            const std::function<bool()>& shouldStop = {});

    // Drops every sample that only the cache still holds; the memory is freed after
    // the mutex is released.
    void purge();

    // The file behind a path: device and inode (links, "..", /proc/self/root and the like
    // name one file in many ways), with its size and last-write time, so a rewritten file is
    // decoded again.
    struct Key
    {
        juce::uint64 device = 0, inode = 0;
        juce::int64 size = 0, modifiedNs = 0;
        juce::String path;   // only where the system has no inode numbers

        bool operator< (const Key& other) const;
        bool operator== (const Key& other) const;
    };

    // False when the path names no regular file (see isRegularFile).
    static bool keyFor (const juce::File& file, Key& key);

private:
    std::shared_ptr<quib::SampleData> loadOrThrow (const juce::File& file, juce::String& error,
                                                   const std::function<bool()>& shouldStop);

    std::mutex mutex;
    // Per file, the sample of each full path it was loaded by.
    std::map<Key, std::map<juce::String, std::shared_ptr<quib::SampleData>>> entries;   // guarded by mutex
};
