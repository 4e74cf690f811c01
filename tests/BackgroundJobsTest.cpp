/*
 * Tests the processor's two background job pools. Each queued job raises the pending count, and
 * each finished job lowers it and sends exactly one change message. A throwing job is reported and
 * does not block the next one. The two pools run at once. Destroying the processor drops queued
 * jobs, raises the shut-down flag and waits for the running job before any member goes. A
 * shared_ptr deleter on a preview slot marks when members are destroyed, and each case runs under
 * its own ScopedHome.
 */
#include "kit/KitXml.h"
#include "support/BytesRead.h"
#include "support/Deadline.h"
#include "support/LargeFiles.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <atomic>
#include <new>
#include <thread>

namespace
{
// Counts the processor's change messages and the busy count each one showed.
struct ChangeRecorder : juce::ChangeListener
{
    // Registers on construction and unregisters on destruction, so the recorder must go before the
    // processor; each test declares it after the processor.
    explicit ChangeRecorder (MorvelintaqueProcessor& p) : processor (p) { processor.getBroadcaster().addChangeListener (this); }
    ~ChangeRecorder() override { processor.getBroadcaster().removeChangeListener (this); }

    // The count is read when the message is delivered on the test thread, not when it was sent.
    void changeListenerCallback (juce::ChangeBroadcaster*) override { seen.push_back (processor.getPendingJobs()); }

    // Delivers pending messages until `count` have arrived (or a few seconds passed).
    bool waitFor (size_t count)
    {
        // Up to 5000 rounds with a 1 ms sleep each, about five seconds in all.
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

using Queue = void (*) (MorvelintaqueProcessor&, std::function<void()>, const juce::String&);
}

TEST (BackgroundJobs, PendingCountFallsToZeroWithOneChangeMessagePerJob)
{
    // Each case pairs a queueing function with the name its worker thread must report.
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

        // One gate per job lets the test finish the jobs one at a time; an unopened gate times out
        // after 10 s.
        juce::WaitableEvent gates[3];
        std::vector<juce::String> threads (3);
        for (int i = 0; i < 3; ++i)
            c.queue (processor, [&, i]
            {
                gates[i].wait (10000);
                threads[(size_t) i] = juce::Thread::getCurrentThread()->getThreadName();
            }, "test.wav");
        // All three are counted as pending before any gate opens.
        EXPECT_EQ (processor.getPendingJobs(), 3) << c.pool;

        for (int i = 0; i < 3; ++i)
        {
            gates[i].signal();
            // Opening gate i must bring message i + 1, showing 2 - i jobs left: 2 after the first
            // job, 0 after the third.
            ASSERT_TRUE (recorder.waitFor ((size_t) i + 1)) << c.pool << " job " << i;
            EXPECT_EQ (recorder.seen.back(), 2 - i) << c.pool << " job " << i;
            EXPECT_EQ (threads[(size_t) i], c.pool);
        }
        // A late extra message would arrive within this pause and be counted, so exactly three
        // proves one message per job.
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        processor.getBroadcaster().dispatchPendingMessages();
        EXPECT_EQ (recorder.seen.size(), 3u) << c.pool;
        EXPECT_EQ (processor.getPendingJobs(), 0) << c.pool;
    }
}

// A job that throws tells the user what it was about, counts down and lets the next one run,
// in either pool; the processor then closes at once.
TEST (BackgroundJobs, AJobThatThrowsIsReportedCountedDownAndTheNextOneRuns)
{
    // The subject is the text the failure's status message must name.
    struct Case { const char* pool; Queue queue; const char* subject; };
    const Case cases[] = {
        { "Morvelintaque Samples", &ProcessorTestAccess::runJob, "Kick.wav" },
        { "Morvelintaque Suche", &ProcessorTestAccess::runSearch, "Live Kit" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pool);
        morvtest::ScopedHome home;
        auto processor = std::make_unique<MorvelintaqueProcessor>();
        auto nextRan = std::make_shared<std::atomic<bool>> (false);
        // The pool must catch the exception itself; an escaping bad_alloc would end the process.
        c.queue (*processor, [] { throw std::bad_alloc(); }, c.subject);
        c.queue (*processor, [nextRan] { *nextRan = true; }, "Snare.wav");

        // Waits up to about five seconds for both jobs to be settled.
        for (int i = 0; i < 5000 && (processor->getPendingJobs() > 0 || ! *nextRan); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        EXPECT_EQ (processor->getPendingJobs(), 0);
        EXPECT_TRUE (*nextRan);
        // Expects the failure prefix followed by the first job's subject, not the second job's.
        EXPECT_EQ (processor->takeStatusMessage(), juce::String ("Laden abgebrochen: ") + c.subject);

        // The delete runs under a time limit, so a hanging destructor fails the test instead of
        // blocking it.
        EXPECT_TRUE (morvtest::finishesWithin (morvtest::hangMs, [p = processor.get()] { delete p; }));
        processor.release();   // deleted, or stuck in its destructor for good
    }
}

TEST (BackgroundJobs, TheTwoPoolsRunSideBySide)
{
    morvtest::ScopedHome home;
    MorvelintaqueProcessor processor;
    juce::WaitableEvent searchStarted, sampleRan;
    bool sampleRanDuringSearch = false;

    // If both jobs shared one thread, this wait could not end until its 10 s timeout, and it would
    // record false.
    ProcessorTestAccess::runSearch (processor, [&]
    {
        searchStarted.signal();
        sampleRanDuringSearch = sampleRan.wait (10000);
    });
    ASSERT_TRUE (searchStarted.wait (10000));
    ProcessorTestAccess::runJob (processor, [&] { sampleRan.signal(); });

    // There is no time limit here; the search job ends at the latest when its 10 s wait runs out.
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

    // The first job runs until the destructor raises the shut-down flag.
    ProcessorTestAccess::runJob (*processor, [&, p = processor.get()]
    {
        started.signal();
        while (! p->isShuttingDown())   // a long job polls the flag, as the search does
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ++ran;
    });
    // These ten jobs queue behind the first one and must never run.
    for (int i = 0; i < 10; ++i)
        ProcessorTestAccess::runJob (*processor, [&] { ++ran; });
    ASSERT_TRUE (started.wait (10000));

    // reset runs the destructor. A count of 1 shows that only the running job finished and none of
    // the queued ones started.
    processor.reset();
    EXPECT_EQ (ran.load(), 1);
}

// Every job that reads or hashes files asks for the shut-down often enough that the processor
// goes after a few more megabytes even while a job reads a file of 2 GB, and the destructor
// still waits for the job to end before the first member goes: here the preview slots, which
// go before the pools, and whose sample records whether anything still had the file open by then.
TEST (BackgroundJobs, DestroyingWhileAJobReadsTwoGigabytesReturnsWithinTwoSecondsAfterTheJob)
{
    morvtest::TempFolder temp;
    // Asserted below to be at least 2 << 30 = 2147483648 bytes.
    const auto wav = temp.folder.getChildFile ("long.wav");   // 600 s of 4 channels at 224 kHz
    ASSERT_TRUE (morvtest::writeSparseWav (wav, 4, 224000));
    const auto raw = temp.folder.getChildFile ("raw.wav");
    ASSERT_TRUE (morvtest::writeSparseFile (raw, juce::int64 (2) << 30));
    ASSERT_GE (wav.getSize(), juce::int64 (2) << 30);

    // A layer stored with the big file's size but another content: only its hash tells.
    const auto differentContent = [&]
    {
        Layer layer;
        layer.path = raw.getFullPathName();
        layer.file = raw.getFileName();
        // The size matches the file, so a size comparison alone cannot reject the layer and the
        // file must be hashed.
        layer.size = raw.getSize();
        layer.md5 = "0123456789abcdef0123456789abcdef";
        return layer;
    };

    using Start = std::function<void (MorvelintaqueProcessor&)>;
    struct Case { const char* job; juce::File file; Start start; };
    const Case cases[] = {
        { "decoding a sample for a cell", wav, [&] (MorvelintaqueProcessor& p) { p.loadSample (0, wav); } },
        { "decoding an impulse response", wav, [&] (MorvelintaqueProcessor& p) { p.loadIr (wav.getFullPathName()); } },
        { "decoding a browser preview", wav, [&] (MorvelintaqueProcessor& p)
          {
              ProcessorTestAccess::setPreviewOptions (p, false, false);
              p.setPreview (0, wav.getFullPathName());
          } },
        { "hashing a kit's sample at its stored place", raw, [&] (MorvelintaqueProcessor& p)
          {
              Kit kit;
              kit.cells[0].layers = { differentContent() };
              ProcessorTestAccess::replaceKit (p, kit);
              ProcessorTestAccess::queueResolve (p);
          } },
        { "hashing a previewed preset's sample", raw, [&] (MorvelintaqueProcessor& p)
          {
              Kit kit;
              kit.cells[0].layers = { differentContent() };
              const auto preset = temp.folder.getChildFile ("Big.quibzelle");
              ASSERT_TRUE (writeKitXml (kit, {})->writeTo (preset));
              ProcessorTestAccess::setPreviewOptions (p, false, false);
              p.setPreview (0, preset.getFullPathName());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.job);
        morvtest::ScopedHome home;
        auto processor = std::make_unique<MorvelintaqueProcessor>();

        struct Release { bool happened = false, fileStillOpen = false; };
        auto release = std::make_shared<Release>();
        const auto file = c.file;
        // The deleter runs when the preview slot releases the object, and records at that moment
        // whether the job still holds the file.
        std::shared_ptr<quib::SampleData> watched (new quib::SampleData(), [release, file] (quib::SampleData* s)
        {
            release->happened = true;
            release->fileStillOpen = morvtest::isOpenInThisProcess (file);
            delete s;
        });
        // Puts the watched sample in preview slot 127, where only the processor's destruction
        // releases it.
        ProcessorTestAccess::setPreview (*processor, 127, std::move (watched), std::nullopt);

        c.start (*processor);
        // Waiting for the open ensures the processor is destroyed mid-read, not before the job
        // starts.
        ASSERT_TRUE (morvtest::waitUntilOpen (c.file)) << "the job never opened the file";

        const auto start = juce::Time::getMillisecondCounter();
        const auto readBefore = morvtest::bytesReadSoFar();
        processor.reset();
        // 64 << 20 is 64 MiB: reading must stop long before the 2 GB end of the file.
        EXPECT_LT (morvtest::bytesReadSoFar() - readBefore, juce::int64 (64) << 20) << "of 2 GB";
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) morvtest::hangMs);
        EXPECT_TRUE (release->happened);
        // False here means the slots were destroyed while the job still had the file open.
        EXPECT_FALSE (release->fileStillOpen) << "a member went while the job still read";
        EXPECT_FALSE (morvtest::isOpenInThisProcess (c.file));
    }
}

// A job that takes a moment to end after seeing the flag: the destructor waits for it before
// the members it may still use go, the preview slots among them.
TEST (BackgroundJobs, DestroyingWaitsForTheRunningJobBeforeAnyMemberGoes)
{
    morvtest::ScopedHome home;
    auto processor = std::make_unique<MorvelintaqueProcessor>();
    // The clock gives each event an order stamp; -1 means the event never happened.
    std::atomic<int> clock { 0 }, jobEnded { -1 }, previewReleased { -1 };
    std::shared_ptr<quib::SampleData> watched (new quib::SampleData(), [&] (quib::SampleData* s)
    {
        previewReleased = ++clock;
        delete s;
    });
    ProcessorTestAccess::setPreview (*processor, 127, std::move (watched), std::nullopt);

    juce::WaitableEvent started;
    ProcessorTestAccess::runSearch (*processor, [&, p = processor.get()]
    {
        started.signal();
        while (! p->isShuttingDown())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        // A slow exit after the flag is seen; the destructor must still wait it out.
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        jobEnded = ++clock;
    });
    ASSERT_TRUE (started.wait (10000));

    processor.reset();
    EXPECT_GT (jobEnded.load(), 0);
    // A larger stamp means the preview was released only after the job had ended.
    EXPECT_GT (previewReleased.load(), jobEnded.load());
}
