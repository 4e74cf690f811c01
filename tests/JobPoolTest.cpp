#include "processor/JobPool.h"
#include "support/Deadline.h"

#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <thread>
#include <vector>

TEST (JobPool, RunsJobsInOrderOnItsNamedThread)
{
    JobPool pool ("Morvelintaque Samples");
    std::mutex m;
    std::vector<int> order;
    std::vector<juce::String> names;
    for (int i = 0; i < 20; ++i)
        pool.addJob ([&, i]
        {
            std::lock_guard<std::mutex> lock (m);
            order.push_back (i);
            names.push_back (juce::Thread::getCurrentThread()->getThreadName());
        });
    pool.waitUntilIdle();

    ASSERT_EQ (order.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (order[(size_t) i], i);
    for (auto& n : names)
        EXPECT_EQ (n, "Morvelintaque Samples");
}

TEST (JobPool, RemoveAllJobsDropsQueuedJobsAndStopsTheRunningOne)
{
    JobPool pool ("Morvelintaque Suche");
    std::atomic<bool> started { false }, sawStop { false };
    std::atomic<int> laterJobsRun { 0 };
    pool.addJob ([&]
    {
        started = true;
        while (! pool.currentJobShouldExit())
            juce::Thread::sleep (1);
        sawStop = true;
    });
    for (int i = 0; i < 10; ++i)
        pool.addJob ([&] { ++laterJobsRun; });

    while (! started)
        juce::Thread::sleep (1);
    EXPECT_TRUE (pool.removeAllJobs (10000));
    EXPECT_TRUE (sawStop);
    EXPECT_EQ (laterJobsRun, 0);
    EXPECT_EQ (pool.getNumJobs(), 0);
}

TEST (JobPool, DestructionWaitsForAJobThatOutlivesTheTimeout)
{
    // The job keeps using `data` after the bounded wait: destroying the pool (and what the
    // job uses after it) must not happen before the job is done.
    auto data = std::make_unique<std::atomic<int>> (0);
    std::atomic<bool> started { false };
    {
        JobPool pool ("Morvelintaque Samples");
        pool.addJob ([&]
        {
            started = true;
            juce::Thread::sleep (300);   // ignores the stop request on purpose
            data->store (42);
        });
        while (! started)
            juce::Thread::sleep (1);
        EXPECT_FALSE (pool.removeAllJobs (20));
    }
    EXPECT_EQ (data->load(), 42);
}

// A job that throws (out of memory, say) ends there: the thread lives on, the next job runs,
// and nobody waiting for the pool waits for ever.
TEST (JobPool, AJobThatThrowsEndsThereAndTheNextOneRuns)
{
    struct Case { const char* what; std::function<void()> job; };
    const Case cases[] = {
        { "out of memory", [] { throw std::bad_alloc(); } },
        { "a standard exception", [] { throw std::runtime_error ("broken"); } },
        { "anything", [] { throw 42; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto pool = std::make_unique<JobPool> ("Morvelintaque Samples");
        juce::WaitableEvent nextRan;
        pool->addJob (c.job);
        pool->addJob ([&] { nextRan.signal(); });

        EXPECT_TRUE (nextRan.wait (5000));
        EXPECT_TRUE (morvtest::finishesWithin (5000, [p = pool.get()] { p->waitUntilIdle(); }));
        EXPECT_FALSE (pool->isRunningJob());
        EXPECT_TRUE (morvtest::finishesWithin (5000, [p = pool.get()] { delete p; }));
        pool.release();
    }
}
