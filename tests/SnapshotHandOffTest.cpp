#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <atomic>
#include <csignal>
#include <ctime>
#include <functional>
#include <pthread.h>
#include <thread>

namespace
{
// A publisher stopped between building its snapshot and storing it, where none of its own
// locks would stop it: a signal parks the thread it is delivered to until it is released.
std::atomic<bool> parked { false }, unparked { false };

void park (int)
{
    parked = true;
    while (! unparked)
    {
        timespec pause { 0, 100000 };
        ::nanosleep (&pause, nullptr);
    }
}

bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}
}

// Two publishers can reach the hand-off out of build order. A snapshot built before the last
// edit that arrives after the newer one must be refused, or the engine would go on playing a
// model that is gone, until some later edit happened to publish again.
TEST (SnapshotHandOff, OlderSnapshotArrivingLastNeverReplacesTheNewerOne)
{
    static_assert (std::atomic<bool>::is_always_lock_free);   // touched by the signal handler
    namespace P = quib::P;
    morvtest::ScopedHome home;
    MorvelintaqueProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    auto setVolume = [&] (float v) { ProcessorTestAccess::editKit (processor, [v] (Kit& kit) { kit.cells[0].params[P::volume] = v; }); };
    setVolume (-10.0f);

    struct sigaction parking {}, previous {};
    parking.sa_handler = park;
    sigemptyset (&parking.sa_mask);
    ASSERT_EQ (::sigaction (SIGUSR2, &parking, &previous), 0);
    parked = false;
    unparked = false;

    // The older publisher builds its snapshot (volume -10) and queues for the hand-off, which
    // the test holds; there it is parked, and the hand-off is let go.
    auto& handoff = ProcessorTestAccess::handoffLock (processor);
    const auto built = ProcessorTestAccess::snapshotsBuilt (processor);
    handoff.enter();
    std::thread older ([&] { processor.publishEngineKit(); });
    // snapshotsBuilt takes the kit lock, so it sees the new count once the build is done.
    const bool queued = waitUntil ([&] { return ProcessorTestAccess::snapshotsBuilt (processor) > built; });
    if (queued)
        ::pthread_kill (older.native_handle(), SIGUSR2);
    const bool stopped = queued && waitUntil ([] { return parked.load(); });
    handoff.exit();

    // The model changes and the newer snapshot (volume -20) is stored; then the older arrives.
    if (stopped)
        setVolume (-20.0f);
    unparked = true;
    older.join();
    ::sigaction (SIGUSR2, &previous, nullptr);
    ASSERT_TRUE (stopped) << "the older publisher was never caught between building and storing";

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    const auto playing = ProcessorTestAccess::currentSnapshot (processor);
    ASSERT_NE (playing, nullptr);
    EXPECT_EQ (playing->cells[0].params[P::volume], -20.0f);
    EXPECT_EQ (processor.getKitCopy().cells[0].params[P::volume], -20.0f);
}
