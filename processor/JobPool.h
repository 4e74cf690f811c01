#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <mutex>

// A one-thread job queue whose thread carries a name of our choosing; jobs run strictly
// in the order they were added. A job that throws ends there; the next one runs.
class JobPool
{
public:
    explicit JobPool (const juce::String& threadName);
    ~JobPool();

    void addJob (std::function<void()> job);

    // Drops queued jobs unrun, asks the running one to stop and waits up to timeoutMs for it.
    // Returns false when the running job had not finished in time.
    bool removeAllJobs (int timeoutMs);

    // Waits without limit until no job runs.
    void waitUntilIdle();

    int getNumJobs() const;
    bool isRunningJob() const;
    juce::String getThreadName() const { return worker.getThreadName(); }

    // True while the job running on the calling thread has been asked to stop.
    bool currentJobShouldExit() const noexcept { return stopRequested.load(); }

    // True when the calling thread is a pool's thread whose running job that pool asked to
    // stop (removeAllJobs); false on any other thread. Long reads and searches ask it.
    static bool isCallingJobCancelled() noexcept;

private:
    struct Worker : juce::Thread
    {
        Worker (JobPool& p, const juce::String& name) : juce::Thread (name), pool (p) {}
        void run() override { pool.runLoop(); }
        JobPool& pool;
    };

    void runLoop();

    Worker worker;
    mutable std::mutex mutex;
    std::deque<std::function<void()>> queue;
    bool running = false;
    std::atomic<bool> stopRequested { false };
    juce::WaitableEvent wakeUp, finished;
};
