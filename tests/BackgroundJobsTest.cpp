#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{
// Counts the processor's change messages and the busy count each one showed.
struct ChangeRecorder : juce::ChangeListener
{
    explicit ChangeRecorder (MorvelintaqueProcessor& p) : processor (p) { processor.getBroadcaster().addChangeListener (this); }
    ~ChangeRecorder() override { processor.getBroadcaster().removeChangeListener (this); }

    void changeListenerCallback (juce::ChangeBroadcaster*) override { seen.push_back (processor.getPendingJobs()); }

    // Delivers pending messages until `count` have arrived (or a few seconds passed).
    bool waitFor (size_t count)
    {
        for (int i = 0; i < 5000 && seen.size() < count; ++i)
        {
            processor.getBroadcaster().dispatchPendingMessages();
            if (seen.size() < count)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return seen.size() >= count;
    }

    MorvelintaqueProcessor& processor;
    std::vector<int> seen;
};

using Queue = void (*) (MorvelintaqueProcessor&, std::function<void()>);
}

TEST (BackgroundJobs, PendingCountFallsToZeroWithOneChangeMessagePerJob)
{
    struct Case { const char* pool; Queue queue; };
    const Case cases[] = {
        { "Morvelintaque Samples", &ProcessorTestAccess::runJob },
        { "Morvelintaque Suche", &ProcessorTestAccess::runSearch },
    };
    for (const auto& c : cases)
    {
        morvtest::ScopedHome home;
        MorvelintaqueProcessor processor;
        ChangeRecorder recorder (processor);

        juce::WaitableEvent gates[3];
        std::vector<juce::String> threads (3);
        for (int i = 0; i < 3; ++i)
            c.queue (processor, [&, i]
            {
                gates[i].wait (10000);
                threads[(size_t) i] = juce::Thread::getCurrentThread()->getThreadName();
            });
        EXPECT_EQ (processor.getPendingJobs(), 3) << c.pool;

        for (int i = 0; i < 3; ++i)
        {
            gates[i].signal();
            ASSERT_TRUE (recorder.waitFor ((size_t) i + 1)) << c.pool << " job " << i;
            EXPECT_EQ (recorder.seen.back(), 2 - i) << c.pool << " job " << i;
            EXPECT_EQ (threads[(size_t) i], c.pool);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        processor.getBroadcaster().dispatchPendingMessages();
        EXPECT_EQ (recorder.seen.size(), 3u) << c.pool;
        EXPECT_EQ (processor.getPendingJobs(), 0) << c.pool;
    }
}

TEST (BackgroundJobs, TheTwoPoolsRunSideBySide)
{
    morvtest::ScopedHome home;
    MorvelintaqueProcessor processor;
    juce::WaitableEvent searchStarted, sampleRan;
    bool sampleRanDuringSearch = false;

    ProcessorTestAccess::runSearch (processor, [&]
    {
        searchStarted.signal();
        sampleRanDuringSearch = sampleRan.wait (10000);
    });
    ASSERT_TRUE (searchStarted.wait (10000));
    ProcessorTestAccess::runJob (processor, [&] { sampleRan.signal(); });

    while (processor.getPendingJobs() > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_TRUE (sampleRanDuringSearch);
}

TEST (BackgroundJobs, DestroyingTheProcessorDropsQueuedJobsAndStopsTheRunningOne)
{
    morvtest::ScopedHome home;
    auto processor = std::make_unique<MorvelintaqueProcessor>();
    std::atomic<int> ran { 0 };
    juce::WaitableEvent started;

    ProcessorTestAccess::runJob (*processor, [&, p = processor.get()]
    {
        started.signal();
        while (! p->isShuttingDown())   // a long job polls the flag, as the search does
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ++ran;
    });
    for (int i = 0; i < 10; ++i)
        ProcessorTestAccess::runJob (*processor, [&] { ++ran; });
    ASSERT_TRUE (started.wait (10000));

    processor.reset();
    EXPECT_EQ (ran.load(), 1);
}
