/*
 * Tests for a fresh MorvelintaqueProcessor: its name, buses, programs, default kit and UI state,
 * and which output layouts it accepts. They also check how far buses can be removed and added
 * back, the block size that prepareToPlay settles on, and how on-screen keyboard notes reach the
 * next block. The last test checks that switching the limiter changes latency only at a timer
 * tick. Each test gets its own processor from the fixture, built after the fixture's home object.
 */
#include "processor/MorvelintaqueProcessor.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
struct ProcessorFixture : ::testing::Test
{
    morvtest::ScopedHome home;
    // Declared after home, so the processor is built after it and destroyed before it.
    std::unique_ptr<MorvelintaqueProcessor> processor = std::make_unique<MorvelintaqueProcessor>();
};

using Layout = juce::AudioProcessor::BusesLayout;

// The layout has no input buses; main comes first as output bus 0, then the aux sets in the order
// given.
Layout layoutWith (juce::AudioChannelSet main, std::vector<juce::AudioChannelSet> aux = {})
{
    Layout l;
    l.outputBuses.add (main);
    for (auto& a : aux)
        l.outputBuses.add (a);
    return l;
}
}

using ProcessorLifecycle = ProcessorFixture;

TEST_F (ProcessorLifecycle, FreshProcessorHasMainOnAndFifteenDisabledBuses)
{
    auto& p = *processor;
    EXPECT_EQ (p.getName(), "Morvelintaque");
    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 16);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Main");
    EXPECT_TRUE (p.getBus (false, 0)->isEnabled());
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    for (int i = 1; i < 16; ++i)
    {
        // Names are one-based, with Main as bus 1, so index 1 reads "Out 2" and index 15 reads
        // "Out 16".
        EXPECT_EQ (p.getBus (false, i)->getName(), "Out " + juce::String (i + 1));
        EXPECT_FALSE (p.getBus (false, i)->isEnabled());
    }
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 3.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getPendingJobs(), 0);
}

// Only index 0 names a program; -1, 1 and 99 all give an empty name. Switching to program 5 and
// renaming program 0 both leave program 0 and its name as they were.
TEST_F (ProcessorLifecycle, TheOneProgramIsNamedAndInert)
{
    auto& p = *processor;
    EXPECT_EQ (p.getProgramName (0), "Morvelintaque");
    for (int i : { -1, 1, 99 })
        EXPECT_TRUE (p.getProgramName (i).isEmpty());
    p.setCurrentProgram (5);
    p.changeProgramName (0, "x");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Morvelintaque");
}

TEST_F (ProcessorLifecycle, FreshProcessorHoldsTheEmptyKitAndDefaultUi)
{
    // getKitCopy returns the kit by value, so reading it leaves the processor's own kit untouched.
    const auto kit = processor->getKitCopy();
    EXPECT_EQ (kit.name, "Neues Kit");
    EXPECT_EQ (kit.cells[0].keyLow, 36);
    const auto ui = processor->getUiState();
    EXPECT_EQ (ui.scale, 100);
    EXPECT_EQ (ui.browserWidth, 340);
    EXPECT_EQ (ui.selection, std::vector<int> { 0 });
}

TEST_F (ProcessorLifecycle, BusLayoutRules)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    const auto off = juce::AudioChannelSet::disabled();
    struct Case { Layout layout; bool supported; const char* what; };
    Layout withInput = layoutWith (stereo);
    withInput.inputBuses.add (stereo);
    Layout withDisabledInput = layoutWith (stereo);
    withDisabledInput.inputBuses.add (off);
    // Taken together, the cases require a stereo main output, each further output either stereo or
    // disabled, and every input bus disabled.
    const Case cases[] = {
        { layoutWith (stereo), true, "main stereo" },
        { layoutWith (stereo, { off, stereo }), true, "Out 2 off, Out 3 stereo" },
        { layoutWith (mono), false, "main mono" },
        { layoutWith (off), false, "main disabled" },
        { layoutWith (stereo, { mono }), false, "enabled mono aux" },
        { layoutWith (stereo, { juce::AudioChannelSet::create5point1() }), false, "5.1 aux" },
        { withInput, false, "enabled input" },
        { withDisabledInput, true, "disabled input" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (processor->isBusesLayoutSupported (c.layout), c.supported) << c.what;
}

// At sixteen output buses no bus can be added. Input buses can be neither added nor removed.
TEST_F (ProcessorLifecycle, OutputBusesCanBeRemovedDownToMainAndAddedBackUpToSixteen)
{
    auto& p = *processor;
    EXPECT_FALSE (p.canAddBus (false));
    EXPECT_FALSE (p.canAddBus (true));
    EXPECT_FALSE (p.canRemoveBus (true));
    while (p.getBusCount (false) > 1)
        ASSERT_TRUE (p.removeBus (false));
    EXPECT_FALSE (p.canRemoveBus (false));
    EXPECT_FALSE (p.removeBus (false));

    // A re-added bus takes its name from its position and defaults to stereo, the same as the bus
    // first built there.
    for (int expected = 2; expected <= 16; ++expected)
    {
        ASSERT_TRUE (p.addBus (false));
        EXPECT_EQ (p.getBus (false, expected - 1)->getName(), "Out " + juce::String (expected));
        EXPECT_EQ (p.getBus (false, expected - 1)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    }
    EXPECT_FALSE (p.addBus (false));
    EXPECT_FALSE (p.addBus (true));
}

TEST_F (ProcessorLifecycle, PrepareUsesAtLeast512Samples)
{
    struct Case { int host; int prepared; };
    // The prepared size is the host size raised to at least 512: 256 and 1 become 512, while 2048
    // stays 2048.
    for (auto c : { Case { 256, 512 }, Case { 2048, 2048 }, Case { 512, 512 }, Case { 1, 512 } })
    {
        processor->prepareToPlay (48000.0, c.host);
        EXPECT_EQ (processor->getBlockSize(), c.prepared) << c.host;
        // The engine must report the same block size as the processor.
        EXPECT_EQ (processor->getEngine().getBlockSize(), c.prepared) << c.host;
    }
}

TEST_F (ProcessorLifecycle, PrepareDropsQueuedKeyboardNotes)
{
    processor->prepareToPlay (48000.0, 512);
    processor->keyboardNoteOn (60, 1.0f);
    // The second prepare comes after the note was queued and before any block runs.
    processor->prepareToPlay (48000.0, 512);
    // 32 channels give two to each of the 16 stereo output buses.
    juce::AudioBuffer<float> buffer (32, 512);
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    EXPECT_TRUE (midi.isEmpty());
}

TEST_F (ProcessorLifecycle, KeyboardNotesReachTheNextBlockOnChannelOne)
{
    processor->prepareToPlay (48000.0, 512);
    processor->keyboardNoteOn (60, 1.0f);
    processor->keyboardNoteOff (60);
    juce::AudioBuffer<float> buffer (32, 512);
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    std::vector<juce::MidiMessage> events;
    // The keyboard notes are read from the block's own MIDI through the test-access helper, not
    // from the host buffer.
    for (const auto m : ProcessorTestAccess::lastBlockMidi (*processor))
        events.push_back (m.getMessage());
    ASSERT_EQ (events.size(), 2u);
    EXPECT_TRUE (events[0].isNoteOn());
    EXPECT_EQ (events[0].getChannel(), 1);
    EXPECT_TRUE (events[1].isNoteOff());
    // The note-off is expected with velocity 0.
    EXPECT_EQ (events[1].getVelocity(), 0);
}

TEST_F (ProcessorLifecycle, LimiterSwitchSetsLatencyOnceAtTheNextTick)
{
    auto* limiter = processor->getParameterTree().getParameter ("limiter");
    ASSERT_NE (limiter, nullptr);
    struct Case { double rate; int samples; };
    // The first three cases give one millisecond of samples, rounded down: 48000 to 48 and 44100
    // to 44. At 4000 Hz the expected value is 8 rather than 4.
    for (auto c : { Case { 48000.0, 48 }, Case { 44100.0, 44 }, Case { 96000.0, 96 }, Case { 4000.0, 8 } })
    {
        // The limiter is switched off before each prepare, so every case starts from zero latency.
        limiter->setValueNotifyingHost (0.0f);
        processor->prepareToPlay (c.rate, 512);
        EXPECT_EQ (processor->getLatencySamples(), 0);
        limiter->setValueNotifyingHost (1.0f);
        // Setting the parameter alone does not change the latency; the new value shows only after
        // this tick.
        processor->timerCallback();
        EXPECT_EQ (processor->getLatencySamples(), c.samples) << c.rate;
    }

    // Counts only the change notices that carry latencyChanged.
    struct Counter : juce::AudioProcessorListener
    {
        int latencyChanges = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { latencyChanges += d.latencyChanged ? 1 : 0; }
    } counter;
    processor->addListener (&counter);
    // The latency was applied by the last tick, so further ticks with the limiter unchanged must
    // report no change.
    for (int i = 0; i < 5; ++i)
        processor->timerCallback();
    EXPECT_EQ (counter.latencyChanges, 0);
    processor->removeListener (&counter);
}
