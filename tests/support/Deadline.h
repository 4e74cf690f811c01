#pragma once

#include "support/SanitizerBuild.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <thread>

namespace morvtest
{
// How long work that takes moments may run before a test calls it hung. A busy machine (a
// build beside the tests, ctest -j) stretches moments into seconds, so this tells a hang from
// a slow machine and nothing finer: what the work costs is measured by the benchmarks in bench/.
constexpr int hangMs = 10000 * (int) sanitizerSlowdown;

// Runs `work` on a thread of its own and waits at most `ms` for it; false when it has not
// finished by then. Such a thread is left to itself (the test has failed and must not hang as
// well), so `work` must own everything it touches.
inline bool finishesWithin (int ms, std::function<void()> work)
{
    auto done = std::make_shared<juce::WaitableEvent>();
    std::thread worker ([work = std::move (work), done] { work(); done->signal(); });
    if (done->wait (ms))
    {
        worker.join();
        return true;
    }
    worker.detach();
    return false;
}
}
