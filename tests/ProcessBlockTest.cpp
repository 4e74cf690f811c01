/*
 * Drives the processor's processBlock through a Rig that owns a prepared processor and lets each
 * test edit the kit, render one block with given MIDI, then read the engine's state. Most tests
 * put an impulse sample on a cell and check at which sample it sounds. This pins down event timing
 * inside a block, host blocks longer than the prepared size, zero-sample blocks and event
 * positions outside the block. Other tests cover host tempo and position, controller and bend
 * state, the MIDI-learn queue, solo, and a bus without two channels. The last three tests run
 * processBlock inside a RealtimeGuard to count allocations and frees on the audio thread, one of
 * them while kit edits are published from other threads.
 */
#include "support/ProcessorTestAccess.h"
#include "support/RealtimeExpect.h"
#include "support/RealtimeGuard.h"
#include "support/TestHelpers.h"
#include "support/TestSamples.h"

#include <gtest/gtest.h>
#include <cstring>
#include <thread>

namespace
{
// Long enough that the impulse at frame 0 lies before the sample's last millisecond, which fades out.
constexpr int impulseLength = 64;

// Play head whose answer the test sets directly; getPosition hands back the stored optional
// unchanged on each call, so changing it between blocks changes what the next processBlock sees,
// and an empty optional acts as a host that reports nothing.
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

// The constructor prepares the processor at once; the default of 512 samples at 48 kHz is the size
// the tests call prepared, and host blocks longer than that are rendered in pieces.
struct Rig
{
    explicit Rig (int hostBlock = 512, double rate = 48000.0)
    {
        processor.prepareToPlay (rate, hostBlock);
    }

    // Cell `cell` on `key`, playing `sample` as its only layer; one-shot unless gate. No attack,
    // so a voice's first sample is at full level.
    void putSample (int cell, int key, std::shared_ptr<quib::SampleData> sample, bool gate = false)
    {
        // Goes through ProcessorTestAccess::editKit, the path every kit edit in these tests takes,
        // including the edits published while the audio thread runs.
        ProcessorTestAccess::editKit (processor, [&] (Kit& kit)
        {
            auto& c = kit.cells[(size_t) cell];
            // Both ends set to key, so the cell leaves whatever key it had; a later test relies on
            // cell 5 no longer answering key 41.
            c.keyLow = c.keyHigh = key;
            Layer layer;
            layer.sample = std::move (sample);
            c.layers = { layer };
            c.params[quib::P::envMode] = gate ? 1.0f : 0.0f;
            c.params[quib::P::attack] = 0.0f;
        });
    }

    // MIDI is taken by value, so processBlock works on a copy and callers can pass temporaries; a
    // channel count other than 2 exercises the bus without a main pair.
    juce::AudioBuffer<float> run (int numSamples, juce::MidiBuffer midi = {}, int channels = 2)
    {
        juce::AudioBuffer<float> buffer (channels, numSamples);
        processor.processBlock (buffer, midi);
        return buffer;
    }

    // Declared before processor, so by C++ member order it is constructed first and destroyed
    // last, and the processor lives wholly inside its scope.
    morvtest::ScopedHome home;
    MorvelintaqueProcessor processor;
};

juce::MidiBuffer midiWith (std::initializer_list<std::pair<juce::MidiMessage, int>> events)
{
    juce::MidiBuffer m;
    for (auto& e : events)
        m.addEvent (e.first, e.second);
    return m;
}

// Compares against exactly 0.0f, so any tail or fade however small shows up as an extra position;
// the impulse tests depend on everything but the single hit being exactly zero.
std::vector<int> nonZeroPositions (const juce::AudioBuffer<float>& b, int channel = 0)
{
    std::vector<int> positions;
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (b.getSample (channel, i) != 0.0f)
            positions.push_back (i);
    return positions;
}
}

// Before any block there is no current snapshot; the first processBlock installs the one built at
// construction, even with no MIDI and no kit edit.
TEST (ProcessBlock, FirstBlockAdoptsTheConstructorsSnapshot)
{
    Rig rig;
    EXPECT_EQ (ProcessorTestAccess::currentSnapshot (rig.processor), nullptr);
    rig.run (64);
    EXPECT_NE (ProcessorTestAccess::currentSnapshot (rig.processor), nullptr);
}

TEST (ProcessBlock, NoteOnSoundsAtItsSamplePosition)
{
    struct Case { int hostBlock; int blockLength; int position; };
    // 1000 samples with a prepared size of 512 render as two pieces; the event at 600 lands
    // at 88 in the second piece, which is still 600 in the host's block.
    for (auto c : { Case { 512, 512, 100 }, Case { 512, 512, 0 }, Case { 512, 512, 511 },
                    Case { 512, 1000, 600 }, Case { 512, 1000, 511 }, Case { 512, 1000, 512 }, Case { 256, 300, 299 } })
    {
        // Worked case: with 256 prepared, a 300-sample block renders as 256 then 44; the note at
        // 299 lands at 43 of the second piece and must still show at 299. A fresh rig per case
        // keeps trigger counts at zero, and the 32-sample block runs the edited kit once before
        // the measured note.
        Rig rig (c.hostBlock);
        rig.putSample (0, 36, morvtest::makeSample (impulseLength));
        rig.run (32);
        auto out = rig.run (c.blockLength, midiWith ({ { juce::MidiMessage::noteOn (1, 36, 1.0f), c.position } }));
        EXPECT_EQ (nonZeroPositions (out, 0), std::vector<int> { c.position }) << c.blockLength << "@" << c.position;
        EXPECT_EQ (nonZeroPositions (out, 1), std::vector<int> { c.position });
        // One trigger per note, however the block was split.
        EXPECT_EQ (rig.processor.getEngine().getTriggerCount (0), 1);
    }
}

TEST (ProcessBlock, NotesOnAnyChannelPlayAndTwoCellsOnOneKeyBothStart)
{
    Rig rig;
    rig.putSample (0, 40, morvtest::makeSample (impulseLength));
    // Cell 5 joins cell 0 on key 40; at sample 10 the two hits add to 1.5, showing both voices
    // start at the same sample.
    rig.putSample (5, 40, morvtest::makeSample (impulseLength, 48000.0, 2, 0.5f));
    rig.run (16);
    // Channel 16 is the highest MIDI channel; notes are not filtered by channel.
    auto out = rig.run (64, midiWith ({ { juce::MidiMessage::noteOn (16, 40, 1.0f), 10 } }));
    EXPECT_FLOAT_EQ (out.getSample (0, 10), 1.5f);
    EXPECT_EQ (rig.processor.getEngine().getTriggerCount (0), 1);
    EXPECT_EQ (rig.processor.getEngine().getTriggerCount (5), 1);

    // Cell 4 still sits on key 40 with nothing to play: its trigger counts all the same.
    EXPECT_EQ (rig.processor.getEngine().getTriggerCount (4), 1);
    // Key 41 now starts nothing, so after this block only cells 0, 4 and 5 have a count.
    rig.run (64, midiWith ({ { juce::MidiMessage::noteOn (1, 41, 1.0f), 0 } }));   // cell 5 left key 41
    for (int c = 0; c < 128; ++c)
        EXPECT_EQ (rig.processor.getEngine().getTriggerCount (c), c == 0 || c == 4 || c == 5 ? 1 : 0) << c;
}

TEST (ProcessBlock, AllSoundOffFadesEvenOneShotVoicesWithinFourMilliseconds)
{
    // In MIDI, controller 120 is All Sound Off and 123 All Notes Off; both must cut voices,
    // one-shot ones included.
    for (int controller : { 120, 123 })
    {
        Rig rig;
        rig.putSample (0, 36, morvtest::makeSample (48000, 48000.0, 2, 1.0f, 1.0f));
        rig.run (16);
        rig.run (512, midiWith ({ { juce::MidiMessage::noteOn (1, 36, 1.0f), 0 } }));
        auto out = rig.run (512, midiWith ({ { juce::MidiMessage::controllerEvent (1, controller, 0), 0 } }));
        // Sample 0 is still near full level: the fade starts at the controller, not before it.
        EXPECT_GT (out.getSample (0, 0), 0.9f);
        // 4 ms at 48 kHz is 192 samples; up to sample 192 the fade may still be audible, after it
        // the output must be exactly zero.
        for (int i = 193; i < 512; ++i)
            ASSERT_EQ (out.getSample (0, i), 0.0f) << controller << " at " << i;
        EXPECT_EQ (rig.processor.getEngine().countActiveVoices(), 0);
    }
}

TEST (ProcessBlock, ControllerAndBendStateFollowTheEvents)
{
    Rig rig;
    struct Case { juce::MidiMessage message; float bend; };
    // Pitch wheel is a 14-bit MIDI value: 0x0000 is full down, 0x2000 centre, 0x3FFF full up,
    // expected as -1, 0 and 1; channel 3 shows bend is taken from any channel.
    for (const auto& c : { Case { juce::MidiMessage::pitchWheel (1, 0x0000), -1.0f },
                           Case { juce::MidiMessage::pitchWheel (3, 0x2000), 0.0f },
                           Case { juce::MidiMessage::pitchWheel (1, 0x3FFF), 1.0f } })
    {
        rig.run (32, midiWith ({ { c.message, 5 } }));
        EXPECT_FLOAT_EQ (rig.processor.getEngine().getPitchBend(), c.bend);
    }
    // Controller 1 is the MIDI mod wheel; values are divided by 127, so 127 gives 1.0 and 64 gives
    // about 0.504, and channel pressure 127 gives aftertouch 1.0 the same way.
    rig.run (32, midiWith ({ { juce::MidiMessage::controllerEvent (2, 1, 127), 0 },
                             { juce::MidiMessage::controllerEvent (2, 74, 64), 1 },
                             { juce::MidiMessage::channelPressureChange (1, 127), 2 } }));
    EXPECT_FLOAT_EQ (rig.processor.getEngine().getModWheel(), 1.0f);
    EXPECT_FLOAT_EQ (rig.processor.getEngine().getController (74), 64.0f / 127.0f);
    EXPECT_FLOAT_EQ (rig.processor.getEngine().getAftertouch(), 1.0f);
}

TEST (ProcessBlock, GateCellReleasesOnNoteOffOneShotIgnoresIt)
{
    for (bool gate : { true, false })
    {
        Rig rig;
        rig.putSample (0, 36, morvtest::makeSample (48000, 48000.0, 2, 1.0f, 1.0f), gate);
        rig.run (16);
        rig.run (512, midiWith ({ { juce::MidiMessage::noteOn (1, 36, 1.0f), 0 },
                                  { juce::MidiMessage::noteOn (1, 36, (juce::uint8) 0), 100 } }));   // velocity 0 = off
        // Twenty 512-sample blocks plus the first make 10752 samples, well short of the
        // 48000-frame sample, so the one-shot voice must still play while the released gate voice
        // must have ended.
        for (int b = 0; b < 20; ++b)
            rig.run (512);
        EXPECT_EQ (rig.processor.getEngine().countActiveVoices(), gate ? 0 : 1) << gate;
    }
}

TEST (ProcessBlock, HostTempoAndPositionRules)
{
    Rig rig;
    FakePlayHead head;
    rig.processor.setPlayHead (&head);
    auto& engine = rig.processor.getEngine();

    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (140.0);
    info.setPpqPosition (8.0);
    info.setIsPlaying (true);
    head.position = info;
    rig.run (32);
    EXPECT_EQ (engine.getTempo(), 140.0);
    EXPECT_EQ (engine.getSongPosition(), 8.0);

    info.setIsPlaying (false);            // stopped transport: no position
    head.position = info;
    rig.run (32);
    EXPECT_EQ (engine.getSongPosition(), -1.0);

    // Tempos of 20, 0 and -5 are refused and the engine falls back to 120, not to the last valid
    // 140; this is what separates a refused tempo from a missing one below.
    for (double slow : { 20.0, 0.0, -5.0 })
    {
        info.setBpm (slow);
        head.position = info;
        rig.run (32);
        EXPECT_EQ (engine.getTempo(), 120.0) << slow;
    }

    info.setBpm (90.0);
    head.position = info;
    rig.run (32);
    // A default PositionInfo carries no bpm, so the previous 90 is kept rather than reset.
    juce::AudioPlayHead::PositionInfo noTempo;
    head.position = noTempo;
    rig.run (32);
    EXPECT_EQ (engine.getTempo(), 90.0);   // no host tempo: the last one stays

    // An empty optional, where the host gives no position at all, sets the song position to -1
    // just as a stopped transport does.
    head.position = {};
    rig.run (32);
    EXPECT_EQ (engine.getSongPosition(), -1.0);
    // head is a local declared after rig, so it is destroyed first; detaching it here leaves the
    // processor no dangling play head while rig is torn down.
    rig.processor.setPlayHead (nullptr);
}

TEST (ProcessBlock, LearnEventsFlowOnlyWhileWanted)
{
    Rig rig;
    // The same four events each time: controller 74, a note-on with velocity 90, a velocity-0
    // note-on and a note-off; the last two are releases and are never learned.
    const auto events = [] {
        return midiWith ({ { juce::MidiMessage::controllerEvent (3, 74, 100), 0 },
                           { juce::MidiMessage::noteOn (2, 60, (juce::uint8) 90), 1 },
                           { juce::MidiMessage::noteOn (2, 61, (juce::uint8) 0), 2 },
                           { juce::MidiMessage::noteOff (2, 60), 3 } });
    };
    MidiLearnEvent got[16];

    rig.run (32, events());
    EXPECT_EQ (rig.processor.readLearnEvents (got, 16), 0);

    // Going by the results below, the first flag asks for controllers and the second for notes.
    ProcessorTestAccess::setLearnWanted (rig.processor, true, false);
    rig.run (32, events());
    ASSERT_EQ (rig.processor.readLearnEvents (got, 16), 1);
    EXPECT_EQ (got[0].isNote, 0); EXPECT_EQ (got[0].channel, 3); EXPECT_EQ (got[0].number, 74); EXPECT_EQ (got[0].value, 100);

    ProcessorTestAccess::setLearnWanted (rig.processor, false, true);
    // The keyboard note comes out first, on channel 1 with velocity 1.0 reported as 127, ahead of
    // the host's note 60.
    rig.processor.keyboardNoteOn (64, 1.0f);   // queued notes reach learning too
    rig.run (32, events());
    ASSERT_EQ (rig.processor.readLearnEvents (got, 16), 2);
    EXPECT_EQ (got[0].isNote, 1); EXPECT_EQ (got[0].channel, 1); EXPECT_EQ (got[0].number, 64); EXPECT_EQ (got[0].value, 127);
    EXPECT_EQ (got[1].isNote, 1); EXPECT_EQ (got[1].channel, 2); EXPECT_EQ (got[1].number, 60); EXPECT_EQ (got[1].value, 90);
}

TEST (ProcessBlock, FullLearnFifoDropsEventsWithoutHarm)
{
    Rig rig;
    // Both kinds wanted: 20 blocks of 100 controllers queue 2000 events with nothing read in
    // between.
    ProcessorTestAccess::setLearnWanted (rig.processor, true, true);
    for (int b = 0; b < 20; ++b)
    {
        juce::MidiBuffer m;
        for (int i = 0; i < 100; ++i)
            m.addEvent (juce::MidiMessage::controllerEvent (1, i % 128, 1), i);
        rig.run (128, m);
    }
    std::vector<MidiLearnEvent> got (2000);
    // Only 1023 of the 2000 are kept and the rest dropped, while each block still completes.
    EXPECT_EQ (rig.processor.readLearnEvents (got.data(), 2000), 1023);
    // Once the read has emptied the queue, a new event is accepted again and read on its own.
    rig.run (32, midiWith ({ { juce::MidiMessage::controllerEvent (1, 7, 9), 0 } }));
    EXPECT_EQ (rig.processor.readLearnEvents (got.data(), 2000), 1);
}

TEST (ProcessBlock, NoMainPairMeansSilence)
{
    Rig rig;
    rig.putSample (0, 36, morvtest::makeSample (impulseLength));
    rig.run (16);
    // A single output channel: the whole 64 samples must read zero even though a note was sent.
    auto out = rig.run (64, midiWith ({ { juce::MidiMessage::noteOn (1, 36, 1.0f), 0 } }), 1);
    EXPECT_EQ (out.getMagnitude (0, 0, 64), 0.0f);
}

TEST (ProcessBlock, MutedAndSoloedCellsFollowTheSnapshot)
{
    Rig rig;
    rig.putSample (0, 36, morvtest::makeSample (impulseLength));
    rig.putSample (1, 37, morvtest::makeSample (impulseLength));
    // Soloing cell 1 silences cell 0, so the note on 36 at sample 0 leaves no trace and only cell
    // 1's hit at 10 sounds.
    ProcessorTestAccess::editKit (rig.processor, [] (Kit& k) { k.cells[1].solo = true; });
    rig.run (16);
    auto out = rig.run (64, midiWith ({ { juce::MidiMessage::noteOn (1, 36, 1.0f), 0 },
                                        { juce::MidiMessage::noteOn (1, 37, 1.0f), 10 } }));
    EXPECT_EQ (nonZeroPositions (out), std::vector<int> { 10 });
}

TEST (ProcessBlock, ZeroSampleBlockIsHarmless)
{
    Rig rig;
    // An empty buffer with a pending event must neither fail nor grow the buffer.
    auto out = rig.run (0, midiWith ({ { juce::MidiMessage::noteOn (1, 36, 1.0f), 0 } }));
    EXPECT_EQ (out.getNumSamples(), 0);
}

TEST (ProcessBlock, ZeroSampleBlockHandlesItsEventsAndRendersNothing)
{
    // A note-off from the host or queued on the on-screen keyboard (a released key, the
    // preview's timed note-off) reaches a gate voice through a 0-sample block.
    for (bool fromKeyboard : { false, true })
    {
        SCOPED_TRACE (fromKeyboard ? "keyboard" : "host");
        Rig rig;
        // 96000 frames, far more than the 10752 samples rendered after the note-on, so only a
        // release can end this voice.
        rig.putSample (0, 36, morvtest::makeSample (96000, 48000.0, 2, 1.0f, 1.0f), true);
        rig.run (16);
        rig.processor.keyboardNoteOn (36, 1.0f);
        rig.run (512);
        ASSERT_EQ (rig.processor.getEngine().countActiveVoices(), 1);

        juce::MidiBuffer off;
        if (fromKeyboard)
            rig.processor.keyboardNoteOff (36);
        else
            off.addEvent (juce::MidiMessage::noteOff (1, 36), 0);
        EXPECT_EQ (rig.run (0, off).getNumSamples(), 0);
        for (int b = 0; b < 20; ++b)
            rig.run (512);
        EXPECT_EQ (rig.processor.getEngine().countActiveVoices(), 0) << "the gate voice hangs";
    }

    // A note-on in a 0-sample block sounds from the first sample of the next one.
    Rig rig;
    rig.putSample (0, 36, morvtest::makeSample (impulseLength));
    rig.run (16);
    // The note is taken in the empty block, so its trigger counts there, yet its sound starts at
    // sample 0 of the next block.
    rig.run (0, midiWith ({ { juce::MidiMessage::noteOn (1, 36, 1.0f), 0 } }));
    EXPECT_EQ (rig.processor.getEngine().getTriggerCount (0), 1);
    EXPECT_EQ (nonZeroPositions (rig.run (64)), std::vector<int> { 0 });
}

TEST (ProcessBlock, EventsOutsideTheBlockAreClampedIntoIt)
{
    // An early event acts at the block's first sample, a late one at its end (after the whole
    // block has rendered), also when a long host block is rendered in pieces.
    struct Case { int blockLength; int position; int soundsAt; };   // soundsAt: in this block, or -1 for the next
    // Positions -1 and -1000 clamp to sample 0. In a 512-sample block the last index is 511, so
    // 512, like 100000, acts after rendering and sounds at 0 of the next block. The 1500-sample
    // cases check the same rule when the block is split.
    for (auto c : { Case { 512, -1, 0 }, Case { 512, -1000, 0 }, Case { 512, 512, -1 }, Case { 512, 100000, -1 },
                    Case { 1500, -3, 0 }, Case { 1500, 1500, -1 } })
    {
        SCOPED_TRACE (juce::String (c.blockLength) + "@" + juce::String (c.position));
        {
            Rig rig;
            rig.putSample (0, 36, morvtest::makeSample (impulseLength));
            rig.run (16);
            auto out = rig.run (c.blockLength, midiWith ({ { juce::MidiMessage::noteOn (1, 36, 1.0f), c.position } }));
            EXPECT_EQ (rig.processor.getEngine().getTriggerCount (0), 1);
            EXPECT_EQ (nonZeroPositions (out), c.soundsAt >= 0 ? std::vector<int> { c.soundsAt } : std::vector<int> {});
            if (c.soundsAt < 0)
            {
                EXPECT_EQ (nonZeroPositions (rig.run (64)), std::vector<int> { 0 });
            }
        }
        {
            // A note-off out of the block still releases the gate voice it belongs to.
            Rig rig;
            rig.putSample (0, 36, morvtest::makeSample (96000, 48000.0, 2, 1.0f, 1.0f), true);
            rig.run (16);
            rig.run (512, midiWith ({ { juce::MidiMessage::noteOn (1, 36, 1.0f), 0 } }));
            // The note-off uses the case's out-of-range position; the long gate sample means only
            // this release can end the voice within the next 20 blocks.
            rig.run (c.blockLength, midiWith ({ { juce::MidiMessage::noteOff (1, 36), c.position } }));
            for (int b = 0; b < 20; ++b)
                rig.run (512);
            EXPECT_EQ (rig.processor.getEngine().countActiveVoices(), 0) << "the gate voice hangs";
        }
    }
}

TEST (ProcessBlock, AudioThreadNeitherAllocatesNorWaits)
{
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    Rig rig;
    rig.putSample (0, 36, morvtest::makeSample (2000, 44100.0, 2, 1.0f, 0.5f), true);
    rig.putSample (1, 38, morvtest::makeSample (3000, 96000.0, 1, 1.0f, 0.25f));
    rig.run (32);

    auto& keyboard = rig.processor.getKeyboardState();
    // Finds, outside the guard, the lock the keyboard state takes on a note-off, so
    // expectRealtimeClean can be given it.
    const void* keyboardLock = morvtest::firstLockTakenBy ([&] { keyboard.noteOff (1, 1, 0.0f); });
    ProcessorTestAccess::setLearnWanted (rig.processor, true, true);

    // Everything the callback meets is prepared outside the guarded region.
    std::vector<juce::MidiBuffer> midis;
    std::vector<juce::AudioBuffer<float>> buffers;
    for (int b = 0; b < 40; ++b)
    {
        // 1500 exceeds the prepared 512, so every fifth block goes through the split-block path.
        const int length = b % 5 == 4 ? 1500 : 512;   // every fifth block is longer than prepared
        juce::MidiBuffer m;
        m.ensureSize (4096);
        // (b * 37) % length keeps each note-on inside its block, e.g. b = 5 gives 185. Odd blocks
        // play the gate cell on 36, even ones the one-shot on 38, and velocity 20 + b stays within
        // 20 to 59.
        m.addEvent (juce::MidiMessage::noteOn (1, b % 2 ? 36 : 38, (juce::uint8) (20 + b)), (b * 37) % length);
        m.addEvent (juce::MidiMessage::controllerEvent (1, 74, b), 3);
        m.addEvent (juce::MidiMessage::pitchWheel (1, 100 * b), 7);
        m.addEvent (juce::MidiMessage::noteOff (1, 36), length - 1);
        midis.push_back (std::move (m));
        buffers.emplace_back (2, length);
    }

    morvtest::RealtimeCounts worst;
    for (int b = 0; b < 40; ++b)
    {
        // Blocks 3, 10, 17, 24, 31 and 38 publish a kit edit first, and blocks 1, 10, 19, 28 and
        // 37 queue a keyboard note, so block 10 meets both.
        if (b % 7 == 3)   // publishes during playback
            ProcessorTestAccess::editKit (rig.processor, [b] (Kit& k) { k.cells[0].params[quib::P::volume] = (float) -b; });
        if (b % 9 == 1)
            rig.processor.keyboardNoteOn (36, 0.5f);

        // Only processBlock runs inside the guard, and counts are checked per block with b naming
        // it.
        morvtest::RealtimeGuard guard;
        rig.processor.processBlock (buffers[(size_t) b], midis[(size_t) b]);
        morvtest::expectRealtimeClean (guard.counts(), keyboardLock, b);
    }
}

TEST (ProcessBlock, HundredThousandEventsAndLongSysExAllocateNothing)
{
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    Rig rig;
    rig.putSample (0, 36, morvtest::makeSample (96000, 48000.0, 2, 1.0f, 1.0f), true);
    rig.run (32);
    auto& keyboard = rig.processor.getKeyboardState();
    const void* keyboardLock = morvtest::firstLockTakenBy ([&] { keyboard.noteOff (1, 1, 0.0f); });
    ProcessorTestAccess::setLearnWanted (rig.processor, true, true);

    // Notes, controllers and 4 kB SysEx dumps over a 512-sample block, ending in a note-off.
    // addEvent walks the whole buffer to place each event, so 100,000 of them would take
    // seconds: they are appended in the buffer's own layout, then read back to check it.
    constexpr int numEvents = 100000;
    // A 4096-byte SysEx with its 0xF0 start and 0xF7 end bytes; its length still fits the 16-bit
    // size field written by append.
    std::vector<juce::uint8> sysEx (4096, 0x11);
    sysEx.front() = 0xF0;
    sysEx.back() = 0xF7;
    juce::MidiBuffer host;
    // Writes one event as a 4-byte int position, a 2-byte length, then the bytes, straight into
    // MidiBuffer's data, skipping addEvent's search; positions must be appended in non-decreasing
    // order so the buffer reads back in time order.
    const auto append = [&host] (const juce::uint8* bytes, int size, int position)
    {
        juce::uint8 header[6];
        std::memcpy (header, &position, 4);
        const auto length = (juce::uint16) size;
        std::memcpy (header + 4, &length, 2);
        host.data.addArray (static_cast<const juce::uint8*> (header), (int) sizeof (header));
        host.data.addArray (bytes, size);
    };
    for (int i = 0; i < numEvents - 1; ++i)
    {
        // Spreads events over 0 to 510: i = 50000 gives 50000 × 511 / 100000 = 255, and the last
        // loop index, 99998, gives 510, leaving 511 to the final note-off.
        const int position = (int) ((juce::int64) i * 511 / numEvents);
        // i = 0, 5000, …, 95000 are SysEx, 20 dumps in all.
        if (i % 5000 == 0)
        {
            append (sysEx.data(), (int) sysEx.size(), position);
            continue;
        }
        // Multiples of 3 are controller 74; the other events are note-ons on 36 with velocity 0, a
        // release, for even i and 100 for odd i, so the gate note is started and released many
        // times.
        const auto message = i % 3 == 0 ? juce::MidiMessage::controllerEvent (1, 74, i % 128)
                           : juce::MidiMessage::noteOn (1, 36, (juce::uint8) (i % 2 == 0 ? 0 : 100));
        append (message.getRawData(), message.getRawDataSize(), position);
    }
    const auto lastOff = juce::MidiMessage::noteOff (1, 36);
    append (lastOff.getRawData(), lastOff.getRawDataSize(), 511);
    // 99,999 events from the loop plus the final note-off make exactly numEvents.
    ASSERT_EQ (host.getNumEvents(), numEvents);
    ASSERT_EQ (host.getLastEventTime(), 511);

    // A queued keyboard note on key 40 enters the same block alongside the host events.
    rig.processor.keyboardNoteOn (40, 1.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    {
        morvtest::RealtimeGuard guard;
        rig.processor.processBlock (buffer, host);
        morvtest::expectRealtimeClean (guard.counts(), keyboardLock, 0);
    }
    EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.5f) << "the notes sound";
    for (int b = 0; b < 20; ++b)
        rig.run (512);
    EXPECT_EQ (rig.processor.getEngine().countActiveVoices(), 0) << "the last note-off of the block was heard";
}

TEST (ProcessBlock, PublishingRacingTheAudioThreadKeepsTheNewestEdit)
{
    Rig rig;
    rig.putSample (0, 36, morvtest::makeSample (256));
    rig.run (32);

    std::atomic<bool> stop { false };
    std::atomic<long> audioFrees { 0 }, audioAllocations { 0 }, blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        while (! stop)
        {
            // clear keeps the 1024 bytes reserved by ensureSize, so adding one note each pass
            // needs no new storage.
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 36, 1.0f), 0);
            morvtest::RealtimeGuard guard;
            rig.processor.processBlock (buffer, midi);
            const auto c = guard.counts();
            audioFrees += c.frees;
            audioAllocations += c.allocations;
            ++blocks;
        }
    });

    std::vector<std::thread> publishers;
    std::atomic<int> counter { 0 };
    for (int t = 0; t < 2; ++t)
        publishers.emplace_back ([&]
        {
            const auto end = juce::Time::getMillisecondCounter() + 1500;
            while (juce::Time::getMillisecondCounter() < end)
                ProcessorTestAccess::editKit (rig.processor, [&] (Kit& k) { k.cells[0].params[quib::P::tune] = (float) (++counter % 48); });
        });
    for (auto& p : publishers)
        p.join();

    ProcessorTestAccess::editKit (rig.processor, [] (Kit& k) { k.cells[0].params[quib::P::tune] = -7.0f; });
    // The second block to end from here began after the edit, however late a busy machine runs it.
    const auto blocksAtTheEdit = blocks.load();
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    // Waits at most 10 s for two more blocks; on timeout the checks below still run on whatever
    // snapshot is current.
    while (blocks.load() < blocksAtTheEdit + 2 && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (1);
    stop = true;
    audio.join();

    auto current = ProcessorTestAccess::currentSnapshot (rig.processor);
    ASSERT_NE (current, nullptr);
    // The publishers only ever write counter % 48, which is 0 to 47, so reading -7 shows the final
    // edit survived every racing one.
    EXPECT_EQ (current->cells[0].params[quib::P::tune], -7.0f);
    // Allocation and free totals are checked only where counting works; the tune check above runs
    // either way.
    if (morvtest::realtimeCountingAvailable())
    {
        EXPECT_EQ (audioFrees.load(), 0);
        EXPECT_EQ (audioAllocations.load(), 0);
    }
}
