#include "editor/text/Translation.h"
#include "engine/IrReverb.h"
#include "kit/SampleFiles.h"
#include "support/MasterTestValues.h"
#include "support/ProcessorTestAccess.h"
#include "support/RealtimeExpect.h"
#include "support/RealtimeGuard.h"
#include "support/StereoSignal.h"
#include "support/TestHelpers.h"
#include "support/TestSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace
{
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    auto out = file.createOutputStream();
    if (out == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (out.get(), rate, (unsigned int) audio.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
        return false;

    out.release();   // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> decayingNoise (int length, unsigned seed)
{
    std::mt19937 gen (seed);
    std::uniform_real_distribution<float> dist (-0.9f, 0.9f);
    juce::AudioBuffer<float> b (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, dist (gen) * std::exp (-5.0f * (float) i / (float) length));
    return b;
}

struct IrRig
{
    IrRig()
    {
        processor.prepareToPlay (48000.0, 512);
        roomFile = temp.folder.getChildFile ("Raum.wav");
        EXPECT_TRUE (writeWav (roomFile, decayingNoise (22050, 1), 44100.0));
    }

    // Waits for the load jobs and the rebuild queued so far.
    void settle() { ProcessorTestAccess::waitForSamplesPool (processor); }

    void tick()
    {
        processor.timerCallback();
        settle();
    }

    void setParam (const char* id, float plain)
    {
        auto* p = processor.getParameterTree().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    // One block lets the audio thread take a waiting convolver.
    void block()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    IrReverb& slot() { return processor.getEngine().getIrReverb(); }

    // Engine length of the room response cut to the current "irLen", before any trimming.
    int expectedLength()
    {
        const auto len = (double) processor.getParameterTree().getRawParameterValue ("irLen")->load();
        return (int) std::ceil (std::ceil (22050 * len) / (44100.0 / 48000.0));
    }

    morvtest::ScopedHome home;
    morvtest::TempFolder temp;
    MorvelintaqueProcessor processor;
    juce::File roomFile;
};

// Holds the samples pool's thread until released, so the test decides when queued jobs run.
struct PoolBlocker
{
    explicit PoolBlocker (MorvelintaqueProcessor& p)
    {
        // The job may still be inside wait() after signal() returns, so it shares the event.
        ProcessorTestAccess::addSamplesJob (p, [r = release] { r->wait (10000); });
    }
    ~PoolBlocker() { release->signal(); }

    std::shared_ptr<juce::WaitableEvent> release = std::make_shared<juce::WaitableEvent>();
};
} // namespace

TEST (ImpulseLoading, LoadIrFillsTheSlotAndTheTimerHandsTheResponseToTheEngine)
{
    IrRig rig;
    rig.processor.loadIr (rig.roomFile.getFullPathName());
    rig.settle();
    EXPECT_EQ (rig.processor.getPendingJobs(), 0);

    const auto layer = rig.processor.getIrLayer();
    EXPECT_EQ (layer.path, rig.roomFile.getFullPathName());
    EXPECT_EQ (layer.relative, juce::String());
    EXPECT_EQ (layer.file, "Raum.wav");
    EXPECT_EQ (layer.size, rig.roomFile.getSize());
    EXPECT_EQ (layer.md5, md5OfFile (rig.roomFile));
    EXPECT_FALSE (layer.missing);
    ASSERT_NE (layer.sample, nullptr);
    EXPECT_EQ (rig.processor.getIrSample(), layer.sample);
    EXPECT_FALSE (rig.slot().hasImpulse()) << "nothing is built before the timer notices the sample";

    rig.tick();
    rig.block();
    EXPECT_TRUE (rig.slot().hasImpulse());
    EXPECT_EQ (rig.slot().getImpulseLength(), 24000) << "0.5 s resampled from 44.1 to 48 kHz";

    rig.processor.timerCallback();
    EXPECT_FALSE (ProcessorTestAccess::rebuildBusy (rig.processor)) << "unchanged: no rebuild";

    rig.setParam ("irLen", 0.5f);
    rig.tick();
    rig.block();
    EXPECT_EQ (rig.slot().getImpulseLength(), 12000);

    // The cache hands back the same sample for the unchanged file: nothing to rebuild.
    rig.processor.loadIr (rig.roomFile.getFullPathName());
    rig.settle();
    rig.processor.timerCallback();
    EXPECT_FALSE (ProcessorTestAccess::rebuildBusy (rig.processor));

    rig.processor.clearIr();
    const auto cleared = rig.processor.getIrLayer();
    EXPECT_TRUE (cleared.path.isEmpty() && cleared.file.isEmpty() && cleared.md5.isEmpty());
    EXPECT_EQ (cleared.size, 0);
    EXPECT_EQ (cleared.sample, nullptr);
    EXPECT_EQ (rig.processor.getIrSample(), nullptr);

    rig.tick();
    EXPECT_FALSE (rig.slot().hasImpulse());
}

// A response named .wave, in any letter case, is a WAV file like any other.
TEST (ImpulseLoading, AResponseNamedWaveLoads)
{
    IrRig rig;
    const auto hall = rig.roomFile.getSiblingFile ("Halle.WAVE");
    ASSERT_TRUE (rig.roomFile.copyFileTo (hall));
    rig.processor.loadIr (hall.getFullPathName());
    rig.settle();

    EXPECT_EQ (rig.processor.takeStatusMessage(), "");
    const auto layer = rig.processor.getIrLayer();
    EXPECT_EQ (layer.path, hall.getFullPathName());
    ASSERT_NE (layer.sample, nullptr);
    EXPECT_EQ (layer.sample->audio.getNumSamples(), 22050);
}

TEST (ImpulseLoading, UnreadableFilePostsItsErrorAndKeepsTheSlot)
{
    IrRig rig;
    rig.processor.loadIr (rig.roomFile.getFullPathName());
    rig.settle();

    const auto broken = rig.temp.folder.getChildFile ("Kaputt.wav");
    ASSERT_TRUE (broken.replaceWithText ("kein Audio"));
    rig.processor.takeStatusMessage();
    rig.processor.loadIr (broken.getFullPathName());
    rig.settle();

    EXPECT_TRUE (rig.processor.takeStatusMessage().contains ("Kaputt.wav"));
    EXPECT_EQ (rig.processor.getIrLayer().file, "Raum.wav");
    EXPECT_NE (rig.processor.getIrSample(), nullptr);
}

TEST (ImpulseLoading, LoadQueuedBeforeTheKitWasReplacedIsDropped)
{
    IrRig rig;
    {
        PoolBlocker blocker (rig.processor);
        rig.processor.loadIr (rig.roomFile.getFullPathName());
        ProcessorTestAccess::raiseGeneration (rig.processor);
    }
    rig.settle();

    EXPECT_EQ (rig.processor.getIrSample(), nullptr);
    EXPECT_TRUE (rig.processor.getIrLayer().path.isEmpty());
    EXPECT_EQ (rig.processor.getPendingJobs(), 0);
}

TEST (ImpulseLoading, OneRebuildAtATimeAndChangesMeanwhileMergeIntoTheNext)
{
    IrRig rig;

    // Empty slot: the length parameters alone queue nothing.
    rig.setParam ("irLen", 0.3f);
    rig.processor.timerCallback();
    EXPECT_FALSE (ProcessorTestAccess::rebuildBusy (rig.processor));

    rig.processor.loadIr (rig.roomFile.getFullPathName());
    rig.settle();

    {
        PoolBlocker blocker (rig.processor);
        rig.processor.timerCallback();
        EXPECT_TRUE (ProcessorTestAccess::rebuildBusy (rig.processor));

        rig.setParam ("irLen", 0.5f);
        rig.setParam ("irReverse", 1.0f);
        rig.processor.timerCallback();   // busy: waits
        rig.processor.timerCallback();
    }
    rig.settle();
    rig.block();
    EXPECT_FALSE (ProcessorTestAccess::rebuildBusy (rig.processor));
    rig.setParam ("irLen", 0.3f);
    EXPECT_EQ (rig.slot().getImpulseLength(), rig.expectedLength()) << "the first rebuild used the values it was queued with";
    rig.setParam ("irLen", 0.5f);

    rig.processor.timerCallback();
    EXPECT_TRUE (ProcessorTestAccess::rebuildBusy (rig.processor)) << "the merged change queues one rebuild";
    rig.settle();
    rig.block();
    EXPECT_FALSE (ProcessorTestAccess::rebuildBusy (rig.processor));
    EXPECT_LT (rig.slot().getImpulseLength(), rig.expectedLength()) << "reversed: the faded end is trimmed";
    EXPECT_GT (rig.slot().getImpulseLength(), rig.expectedLength() - 480);
}

TEST (ImpulseLoading, NewResponseDuringPlaybackAllocatesAndLocksNothingOnTheAudioThread)
{
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "allocation counting is not available in this build";

    IrRig rig;
    ProcessorTestAccess::editKit (rig.processor, [] (Kit& kit)
    {
        auto& c = kit.cells[0];
        c.keyLow = c.keyHigh = 36;
        Layer layer;
        layer.sample = morvtest::makeSample (48000 * 4, 48000.0, 2, 0.5f, 0.5f);
        c.layers = { layer };
        c.params[quib::P::sendD] = 1.0f;
    });
    rig.processor.loadIr (rig.roomFile.getFullPathName());
    rig.settle();
    rig.tick();

    auto& keyboard = rig.processor.getKeyboardState();
    const void* keyboardLock = morvtest::firstLockTakenBy ([&] { keyboard.noteOff (1, 1, 0.0f); });

    std::vector<juce::AudioBuffer<float>> buffers (60, juce::AudioBuffer<float> (2, 512));
    std::vector<juce::MidiBuffer> midis (60);
    midis[0].addEvent (juce::MidiMessage::noteOn (1, 36, 1.0f), 0);

    std::vector<int> lengths;
    for (int b = 0; b < 60; ++b)
    {
        if (b % 10 == 5)   // the rebuild runs on the pool while the blocks below play
        {
            rig.setParam ("irLen", 1.0f - 0.1f * (float) (b / 10));
            rig.processor.timerCallback();
        }

        morvtest::RealtimeGuard guard;
        rig.processor.processBlock (buffers[(size_t) b], midis[(size_t) b]);
        morvtest::expectRealtimeClean (guard.counts(), keyboardLock, b);

        if (lengths.empty() || lengths.back() != rig.slot().getImpulseLength())
            lengths.push_back (rig.slot().getImpulseLength());

        if (b % 10 == 9)
            rig.settle();
    }

    EXPECT_GE (lengths.size(), 3u) << "responses were swapped in while playing";
    EXPECT_GT (buffers[59].getMagnitude (0, 512), 0.0f);
}

// A rebuild that runs out of memory (a long response at a high rate) must not block the
// ones after it. The user hears of the file, the timer does not try the same values again
// every tick, and the next response and its next length are built.
TEST (ImpulseLoading, RebuildThatRunsOutOfMemoryIsReportedAndLaterOnesAreBuilt)
{
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "needs the allocation hooks, which the sanitizers replace";

    // One second at 44.1 kHz prepares into 353 kB and is resampled to 48 kHz into 384 kB.
    struct Case { const char* name; size_t ceiling; };
    const Case cases[] = {
        { "preparing", 300 * 1024 },
        { "resampling", 370 * 1024 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        IrRig rig;
        const auto large = rig.temp.folder.getChildFile ("Kathedrale.wav");
        ASSERT_TRUE (writeWav (large, decayingNoise (44100, 3), 44100.0));
        rig.processor.loadIr (large.getFullPathName());
        rig.settle();
        rig.processor.takeStatusMessage();
        {
            morvtest::AllocationCeiling ceiling (c.ceiling);
            rig.tick();
        }

        EXPECT_EQ (rig.processor.takeStatusMessage(), tr ("IR lässt sich nicht verwenden: ") + "Kathedrale.wav");
        EXPECT_FALSE (ProcessorTestAccess::rebuildBusy (rig.processor));
        rig.processor.timerCallback();
        EXPECT_FALSE (ProcessorTestAccess::rebuildBusy (rig.processor)) << "the same values are not tried again";

        rig.processor.loadIr (rig.roomFile.getFullPathName());
        rig.settle();
        rig.tick();

        // The send through the slot itself: the room sounds.
        auto values = morvtest::defaultMasterValues();
        const auto send = morvtest::noise (4096, 0.3f, 4);
        morvtest::Stereo main (send.size());
        for (size_t pos = 0; pos < send.size(); pos += 512)
            rig.slot().process (send.left.data() + pos, send.right.data() + pos, main.left.data() + pos,
                                main.right.data() + pos, 512, values.data());
        EXPECT_GT (*std::max_element (main.left.begin(), main.left.end()), 0.01f);
        EXPECT_EQ (rig.slot().getImpulseLength(), 24000);

        rig.setParam ("irLen", 0.5f);
        rig.tick();
        rig.block();
        EXPECT_EQ (rig.slot().getImpulseLength(), 12000) << "a new length is built";
        EXPECT_TRUE (rig.processor.takeStatusMessage().isEmpty());
    }
}

// Closing waits for the running job. A six-second response raised to 192 kHz takes about a
// second to rebuild; closing in the middle of it must stop the rebuild rather than wait for
// it. The bound is relative to the same rebuild run whole, so a slow machine is no excuse.
TEST (ImpulseLoading, ClosingDuringARebuildStopsItInsteadOfWaiting)
{
    morvtest::ScopedHome home;
    constexpr double responseRate = 48000.0, engineRate = 192000.0;
    auto room = std::make_shared<quib::SampleData>();
    room->audio = decayingNoise ((int) (6.0 * responseRate), 2);
    room->sampleRate = responseRate;

    const auto startRebuild = [&]
    {
        auto processor = std::make_unique<MorvelintaqueProcessor>();
        processor->prepareToPlay (engineRate, 512);
        ProcessorTestAccess::editKit (*processor, [&] (Kit& kit) { kit.ir.sample = room; });
        processor->timerCallback();
        EXPECT_TRUE (ProcessorTestAccess::rebuildBusy (*processor));
        return processor;
    };
    const auto millisecondsSince = [] (double start) { return juce::Time::getMillisecondCounterHiRes() - start; };

    double wholeRebuild = 0.0;
    {
        auto processor = startRebuild();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        ProcessorTestAccess::waitForSamplesPool (*processor);
        wholeRebuild = millisecondsSince (start);
        ASSERT_EQ (processor->getEngine().getIrReverb().getImpulseLength(), (int) (6.0 * engineRate));
    }

    auto processor = startRebuild();
    for (const auto begun = juce::Time::getMillisecondCounterHiRes();
         ! ProcessorTestAccess::samplesPoolRunsAJob (*processor) && millisecondsSince (begun) < 10000.0;)
        juce::Thread::yield();
    ASSERT_TRUE (ProcessorTestAccess::samplesPoolRunsAJob (*processor)) << "the rebuild never started";

    // A quarter of the way in, well inside the resampling, which is most of the work.
    juce::Thread::sleep ((int) (0.25 * wholeRebuild));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    processor.reset();
    const auto closing = millisecondsSince (start);

    EXPECT_LT (closing, 0.25 * wholeRebuild) << "closing took " << closing << " ms, the whole rebuild " << wholeRebuild << " ms";
}
