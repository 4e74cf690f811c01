#include "processor/JobPool.h"

namespace
{
// The pool whose thread this is; set once by the thread itself.
thread_local const JobPool* poolOfThisThread = nullptr;
}

JobPool::JobPool (const juce::String& threadName) : worker (*this, threadName)
{
    worker.startThread();
}

JobPool::~JobPool()
{
    removeAllJobs (10000);
    waitUntilIdle();
    worker.signalThreadShouldExit();
    wakeUp.signal();
    worker.stopThread (-1);
}

void JobPool::addJob (std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        queue.push_back (std::move (job));
    }
    wakeUp.signal();
}

bool JobPool::removeAllJobs (int timeoutMs)
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock (mutex);
        dropped.swap (queue);
        if (! running)
            return true;
        stopRequested = true;
    }
    dropped.clear();

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    for (;;)
    {
        if (! isRunningJob())
            return true;
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            return false;
        finished.wait ((int) juce::jmin<juce::uint32> (50, deadline - now));
    }
}

void JobPool::waitUntilIdle()
{
    while (isRunningJob() || getNumJobs() > 0)
        finished.wait (20);
}

int JobPool::getNumJobs() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return (int) queue.size();
}

bool JobPool::isRunningJob() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return running;
}

bool JobPool::isCallingJobCancelled() noexcept
{
    return poolOfThisThread != nullptr && poolOfThisThread->currentJobShouldExit();
}

void JobPool::runLoop()
{
    poolOfThisThread = this;

    while (! worker.threadShouldExit())
    {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock (mutex);
            if (! queue.empty())
            {
                job = std::move (queue.front());
                queue.pop_front();
                running = true;
                stopRequested = false;
            }
        }

        if (! job)
        {
            wakeUp.wait (100);
            continue;
        }

        // Jobs report their own failures. One that throws must not end this thread: every
        // later job would wait for ever, and so would whoever waits for the pool to be idle.
        try
        {
            job();
        }
        catch (...) {}

        job = nullptr;   // the job's captures go before the pool reports it idle

        {
            std::lock_guard<std::mutex> lock (mutex);
            running = false;
        }
        finished.signal();
    }
}
