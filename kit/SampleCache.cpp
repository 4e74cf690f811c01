#include "kit/SampleCache.h"

void SampleCache::purge()
{
    std::lock_guard<std::mutex> lock (mutex);
    for (auto it = entries.begin(); it != entries.end();)
        it = it->second.use_count() <= 1 ? entries.erase (it) : std::next (it);
}
