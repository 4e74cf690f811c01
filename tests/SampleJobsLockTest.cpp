#include "support/OpenGate.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>
#include <chrono>
#include <functional>
#include <future>

// A job reads its file twice, to decode and to hash it, and on a slow disk either read can take
// seconds. The interface takes the kit lock for everything it shows, so no read of a load,
// assign or impulse-response job may happen under it: while a read is held up, the message
// thread still gets the lock at once.
TEST (SampleJobs, ReadingTheFileNeverHoldsTheKitLock)
{
    using Start = std::function<void (MorvelintaqueProcessor&, const juce::File&)>;
    using Result = std::function<juce::String (MorvelintaqueProcessor&)>;
    struct Case { const char* name; Start start; Result loadedPath; };
    const Case cases[] = {
        { "load", [] (MorvelintaqueProcessor& p, const juce::File& f) { p.loadSample (2, f); },
          [] (MorvelintaqueProcessor& p) { return p.getKitCopy().cells[2].layers[0].path; } },
        { "assign", [] (MorvelintaqueProcessor& p, const juce::File& f) { p.assignSample (2, 0, f); },
          [] (MorvelintaqueProcessor& p) { return p.getKitCopy().cells[2].layers[0].path; } },
        { "impulse response", [] (MorvelintaqueProcessor& p, const juce::File& f) { p.loadIr (f.getFullPathName()); },
          [] (MorvelintaqueProcessor& p) { return p.getIrLayer().path; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        morvtest::ScopedHome home;
        morvtest::TempFolder temp;
        MorvelintaqueProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        ProcessorTestAccess::editKit (processor, [] (Kit& kit) { kit.cells[2].layers.resize (1); });   // for assign
        const auto file = temp.folder.getChildFile ("On A Slow Disk.wav");
        ASSERT_TRUE (morvtest::writeWav (file, 0.5f));

        int reads = 0;
        {
            // Every open of the file waits until the test has tried the kit lock.
            morvtest::OpenGate gate (file);
            c.start (processor, file);
            while (gate.waitForHeld (10000, [&] { return processor.getPendingJobs() == 0; }))
            {
                ++reads;
                auto probe = std::async (std::launch::async, [&] { return processor.getKitCopy().name; });
                EXPECT_EQ (probe.wait_for (std::chrono::seconds (2)), std::future_status::ready)
                    << "the kit lock is held while the job reads its file";
                gate.letOneGo();
                probe.wait();
            }
        }

        ASSERT_TRUE (ProcessorTestAccess::waitForJobs (processor));
        EXPECT_GE (reads, 1) << "the job never read its file";
        EXPECT_EQ (c.loadedPath (processor), file.getFullPathName()) << processor.takeStatusMessage();
    }
}
