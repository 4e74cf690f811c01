#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>

namespace
{
namespace P = quib::P;

// A processor fed through its audio callback; every `send` is one block followed by one
// timer tick, which is how learn events travel in the running plug-in.
struct LearnRig
{
    LearnRig() { processor.prepareToPlay (48000.0, 512); }

    void send (const std::vector<juce::MidiMessage>& messages)
    {
        juce::MidiBuffer midi;
        int position = 0;
        for (const auto& m : messages)
            midi.addEvent (m, juce::jmin (position++, 511));
        juce::AudioBuffer<float> buffer (2, 512);
        processor.processBlock (buffer, midi);
        processor.timerCallback();
    }

    void controller (int channel, int number, int value) { send ({ juce::MidiMessage::controllerEvent (channel, number, value) }); }
    void note (int number, int velocity = 100) { send ({ juce::MidiMessage::noteOn (1, number, (juce::uint8) velocity) }); }

    float param (int cell, int p) const { return processor.getKitCopy().cells[(size_t) cell].params[p]; }
    std::pair<int, int> keys (int cell) const
    {
        const auto c = processor.getKitCopy().cells[(size_t) cell];
        return { c.keyLow, c.keyHigh };
    }

    void setMidiSelect (bool on)
    {
        auto ui = processor.getUiState();
        ui.midiSelect = on;
        processor.setUiState (ui);
    }

    morvtest::ScopedHome home;
    MorvelintaqueProcessor processor;
};

float expectedValue (int p, int controllerValue)
{
    return (float) cellSpec (p).range().convertFrom0to1 (controllerValue / 127.0);
}

struct ParamChangeRecorder : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        changes.emplace_back (index, value);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<std::pair<int, float>> changes;
};
}

TEST (MidiLearn, MappedControllerDrivesCellParameterAcrossItsSkewedRange)
{
    struct Case { int param; int value; };
    // Cutoff is skewed around 1 kHz; volume is linear; the filter type is a choice and is
    // given the unsnapped in-between value.
    const Case cases[] = { { P::cutoff, 0 }, { P::cutoff, 64 }, { P::cutoff, 127 },
                           { P::volume, 0 }, { P::volume, 64 }, { P::volume, 127 },
                           { P::filterType, 64 } };

    LearnRig rig;
    for (const auto c : cases)
    {
        SCOPED_TRACE (juce::String (cellSpec (c.param).id) + " at " + juce::String (c.value));
        rig.processor.mapCellParam ({ 3 }, c.param, 20);
        rig.controller (1, 20, c.value);
        EXPECT_FLOAT_EQ (rig.param (3, c.param), expectedValue (c.param, c.value));
    }

    EXPECT_FLOAT_EQ (expectedValue (P::cutoff, 127), 20000.0f);
    EXPECT_FLOAT_EQ (expectedValue (P::cutoff, 0), 20.0f);
    EXPECT_NE (std::round (rig.param (3, P::filterType)), rig.param (3, P::filterType));

    // Mapping cc 20 to further parameters kept the earlier mappings: the last event drove
    // all three, and the change is published, so the next block plays it.
    EXPECT_FLOAT_EQ (rig.param (3, P::cutoff), expectedValue (P::cutoff, 64));
    EXPECT_FLOAT_EQ (rig.param (3, P::volume), expectedValue (P::volume, 64));
    rig.send ({});
    auto snapshot = ProcessorTestAccess::currentSnapshot (rig.processor);
    ASSERT_NE (snapshot, nullptr);
    EXPECT_FLOAT_EQ (snapshot->cells[3].params[P::cutoff], expectedValue (P::cutoff, 64));
}

TEST (MidiLearn, ChannelSpecificAndAnyChannelMappings)
{
    LearnRig rig;
    ProcessorTestAccess::editKit (rig.processor, [] (Kit& kit)
    {
        MidiMapping onChannel3;
        onChannel3.cc = 74; onChannel3.channel = 3; onChannel3.cell = 0; onChannel3.param = P::volume;
        MidiMapping anyChannel;
        anyChannel.cc = 74; anyChannel.channel = 0; anyChannel.cell = 1; anyChannel.param = P::volume;
        kit.midiMappings = { onChannel3, anyChannel };
    });
    rig.processor.setUiState (rig.processor.getUiState());   // recomputes the forwarding flags
    const float untouched = rig.param (0, P::volume);

    rig.controller (5, 74, 127);
    EXPECT_FLOAT_EQ (rig.param (0, P::volume), untouched);
    EXPECT_FLOAT_EQ (rig.param (1, P::volume), 12.0f);

    rig.controller (3, 74, 0);
    EXPECT_FLOAT_EQ (rig.param (0, P::volume), -60.0f);
    EXPECT_FLOAT_EQ (rig.param (1, P::volume), -60.0f);

    // Another controller number drives neither.
    rig.controller (3, 75, 127);
    EXPECT_FLOAT_EQ (rig.param (0, P::volume), -60.0f);
    EXPECT_FLOAT_EQ (rig.param (1, P::volume), -60.0f);
}

TEST (MidiLearn, LearnedControllerAppliesAtOnceAndReplacesEarlierMappings)
{
    LearnRig rig;
    rig.processor.mapCellParam ({ 1 }, P::pan, 30);
    rig.processor.learnCellParam ({ 1, 4 }, P::pan);
    EXPECT_TRUE (rig.processor.isLearning());
    EXPECT_TRUE (rig.processor.isLearningCellParam (4, P::pan));
    EXPECT_FALSE (rig.processor.isLearningCellParam (2, P::pan));
    EXPECT_FALSE (rig.processor.isLearningCellParam (4, P::tune));

    rig.controller (7, 21, 127);
    EXPECT_FALSE (rig.processor.isLearning());
    EXPECT_EQ (rig.processor.cellParamController (1, P::pan), 21);
    EXPECT_EQ (rig.processor.cellParamController (4, P::pan), 21);
    EXPECT_EQ (rig.processor.getKitCopy().midiMappings.size(), 2u);   // cc 30 was replaced
    for (const auto& m : rig.processor.getKitCopy().midiMappings)
        EXPECT_EQ (m.channel, 0);   // learnt mappings listen on every channel
    EXPECT_FLOAT_EQ (rig.param (1, P::pan), cellSpec (P::pan).max);
    EXPECT_FLOAT_EQ (rig.param (4, P::pan), cellSpec (P::pan).max);

    rig.send ({});
    EXPECT_FLOAT_EQ (ProcessorTestAccess::currentSnapshot (rig.processor)->cells[4].params[P::pan],
                     cellSpec (P::pan).max);

    // A learn with no cells ends without creating a mapping.
    rig.processor.learnCellParam ({}, P::tune);
    rig.controller (1, 22, 10);
    EXPECT_FALSE (rig.processor.isLearning());
    EXPECT_EQ (rig.processor.getKitCopy().midiMappings.size(), 2u);

    rig.processor.removeCellParamMappings (1, P::pan);
    EXPECT_EQ (rig.processor.cellParamController (1, P::pan), -1);
    EXPECT_EQ (rig.processor.cellParamController (4, P::pan), 21);
}

TEST (MidiLearn, ForwardingFlagsFollowMappingsLearnModeAndMidiSelect)
{
    LearnRig rig;
    using Flags = std::pair<bool, bool>;
    EXPECT_EQ (ProcessorTestAccess::learnWanted (rig.processor), (Flags { false, false }));

    rig.processor.learnHostParam (masterParamId (0));
    EXPECT_EQ (ProcessorTestAccess::learnWanted (rig.processor), (Flags { true, false }));
    rig.processor.learnKeys ({ 0 }, false);   // a new learn replaces the running one
    EXPECT_FALSE (rig.processor.isLearningHostParam (masterParamId (0)));
    EXPECT_EQ (ProcessorTestAccess::learnWanted (rig.processor), (Flags { false, true }));
    rig.processor.cancelLearn();
    EXPECT_EQ (ProcessorTestAccess::learnWanted (rig.processor), (Flags { false, false }));

    rig.setMidiSelect (true);
    EXPECT_EQ (ProcessorTestAccess::learnWanted (rig.processor), (Flags { false, true }));
    rig.processor.mapCellParam ({ 0 }, P::volume, 7);
    EXPECT_EQ (ProcessorTestAccess::learnWanted (rig.processor), (Flags { true, true }));
    rig.processor.removeCellParamMappings (0, P::volume);
    rig.setMidiSelect (false);
    EXPECT_EQ (ProcessorTestAccess::learnWanted (rig.processor), (Flags { false, false }));
}

TEST (MidiLearn, KeyLearnGivesCellsTheirNotes)
{
    struct Case { bool chromatic; int note; std::pair<int, int> expected[3]; };
    const Case cases[] = {
        { true, 60, { { 60, 60 }, { 61, 61 }, { 62, 62 } } },
        { true, 126, { { 126, 126 }, { 127, 127 }, { -1, -1 } } },
        { false, 36, { { 36, 36 }, { 36, 36 }, { 36, 36 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("note " + juce::String (c.note));
        LearnRig rig;
        rig.setMidiSelect (true);   // learning keys wins over selecting cells
        rig.processor.learnKeys ({ 4, 5, 6 }, c.chromatic);
        EXPECT_TRUE (rig.processor.isLearningKeys());

        rig.note (c.note);
        EXPECT_FALSE (rig.processor.isLearning());
        EXPECT_EQ (rig.processor.takeMidiSelectedCell(), -1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (rig.keys (4 + i), c.expected[i]);

        // The learn is over: a further note changes nothing.
        rig.processor.setUiState ({});
        rig.note (20);
        EXPECT_EQ (rig.keys (4), c.expected[0]);
    }
}

TEST (MidiLearn, IncomingNoteSelectsFirstCellWithSound)
{
    LearnRig rig;
    ProcessorTestAccess::editKit (rig.processor, [] (Kit& kit)
    {
        for (auto& cell : kit.cells)
            cell.keyLow = cell.keyHigh = -1;
        auto setKeys = [&] (int cell, int low, int high) { kit.cells[(size_t) cell].keyLow = low; kit.cells[(size_t) cell].keyHigh = high; };
        setKeys (2, 38, 38);                                  // empty
        setKeys (5, 36, 40); kit.cells[5].layers.resize (1);  // a sample layer
        setKeys (7, 38, 38); kit.cells[7].source = 1;         // drum synth
        setKeys (9, 50, -1);                                  // high below low: holds 50 only
        setKeys (10, 60, 60); setKeys (11, 60, 60);           // both empty
    });

    rig.note (38);
    EXPECT_EQ (rig.processor.takeMidiSelectedCell(), -1) << "selection is off";

    rig.setMidiSelect (true);
    struct Case { int note; int expected; };
    for (const auto c : { Case { 38, 5 }, Case { 36, 5 }, Case { 50, 9 }, Case { 51, -1 },
                          Case { 60, 10 }, Case { 100, -1 } })
    {
        SCOPED_TRACE ("note " + juce::String (c.note));
        rig.note (c.note);
        EXPECT_EQ (rig.processor.takeMidiSelectedCell(), c.expected);
    }

    // Synth cells count as having sound.
    ProcessorTestAccess::editKit (rig.processor, [] (Kit& kit) { kit.cells[5].layers.clear(); });
    rig.note (38);
    EXPECT_EQ (rig.processor.takeMidiSelectedCell(), 7);

    // Velocity 0 is a note-off and selects nothing.
    rig.note (38, 0);
    EXPECT_EQ (rig.processor.takeMidiSelectedCell(), -1);
}

TEST (MidiLearn, FullFifoDropsEventsWithoutHarm)
{
    LearnRig rig;
    rig.processor.mapCellParam ({ 0 }, P::volume, 7);

    // 1023 events fit; the ones after them in the same block are lost.
    std::vector<juce::MidiMessage> burst;
    for (int i = 0; i < 1023; ++i)
        burst.push_back (juce::MidiMessage::controllerEvent (1, 7, 10));
    for (int i = 0; i < 200; ++i)
        burst.push_back (juce::MidiMessage::controllerEvent (1, 7, 127));
    rig.send (burst);
    EXPECT_FLOAT_EQ (rig.param (0, P::volume), expectedValue (P::volume, 10));

    rig.controller (1, 7, 127);
    EXPECT_FLOAT_EQ (rig.param (0, P::volume), 12.0f);
}

TEST (MidiLearn, HostParameterMappingMovesTheHostParameter)
{
    LearnRig rig;
    ParamChangeRecorder recorder;
    rig.processor.addListener (&recorder);

    const auto id = masterParamId (0);
    auto* param = rig.processor.getParameterTree().getParameter (id);
    ASSERT_NE (param, nullptr);

    rig.processor.learnHostParam (id);
    EXPECT_TRUE (rig.processor.isLearningHostParam (id));
    EXPECT_FALSE (rig.processor.isLearningHostParam (masterParamId (1)));
    rig.controller (2, 11, 127);
    EXPECT_FALSE (rig.processor.isLearning());
    EXPECT_EQ (rig.processor.hostParamController (id), 11);
    EXPECT_FLOAT_EQ (param->getValue(), 1.0f);

    rig.controller (9, 11, 0);
    EXPECT_FLOAT_EQ (param->getValue(), 0.0f);
    ASSERT_FALSE (recorder.changes.empty());
    EXPECT_EQ (recorder.changes.back().first, param->getParameterIndex());
    EXPECT_FLOAT_EQ (recorder.changes.back().second, 0.0f);

    // Mapping again keeps one mapping for the parameter.
    rig.processor.mapHostParam (id, 1);
    rig.processor.mapHostParam (id, 1);
    EXPECT_EQ (rig.processor.getKitCopy().midiMappings.size(), 1u);
    rig.controller (1, 1, 64);
    EXPECT_NEAR (param->getValue(), 64.0f / 127.0f, 1.0e-6f);

    // An id the parameter tree does not know does nothing.
    rig.processor.mapHostParam ("noSuchParameter", 2);
    const auto before = recorder.changes.size();
    rig.controller (1, 2, 90);
    EXPECT_EQ (recorder.changes.size(), before);

    rig.processor.removeHostParamMappings (id);
    EXPECT_EQ (rig.processor.hostParamController (id), -1);

    rig.processor.removeListener (&recorder);
}

TEST (MidiLearn, CancelLearnForgetsPreviewWithoutPublishing)
{
    LearnRig rig;
    rig.send ({});
    const auto before = ProcessorTestAccess::currentSnapshot (rig.processor);

    ProcessorTestAccess::setPreview (rig.processor, 5, std::make_shared<quib::SampleData>(), std::nullopt);
    rig.processor.learnCellParam ({ 5 }, P::tune);
    rig.processor.cancelLearn();

    EXPECT_FALSE (rig.processor.isLearning());
    EXPECT_FALSE (ProcessorTestAccess::hasPreview (rig.processor));
    rig.send ({});
    EXPECT_EQ (ProcessorTestAccess::currentSnapshot (rig.processor), before);
}

namespace
{
// Every value of the kit that a stray index could land on, a line a cell; floats by their bits.
std::vector<std::string> kitValues (const Kit& kit)
{
    auto bits = [] (float v) { juce::uint32 b; std::memcpy (&b, &v, sizeof (b)); return juce::String::toHexString ((int) b); };
    auto layerText = [&] (const Layer& l)
    {
        return l.path + "|" + l.relative + "|" + l.file + "|" + juce::String (l.size) + "|" + l.md5 + "|" + juce::String (l.velLow)
             + "|" + juce::String (l.velHigh) + "|" + juce::String (l.rr) + "|" + juce::String ((int) l.missing)
             + "|" + juce::String ((int) (l.sample != nullptr));
    };
    std::vector<std::string> lines;
    for (size_t i = 0; i < kit.cells.size(); ++i)
    {
        const auto& c = kit.cells[i];
        juce::String line;
        line << "cell " << (int) i << " " << c.name << " keys " << c.keyLow << ".." << c.keyHigh << " source " << c.source
             << " colour " << c.colour << " slices " << (int) c.slices.size() << " " << c.sliceTarget << " " << c.sliceCount
             << " mute " << (int) c.mute << " solo " << (int) c.solo << " params";
        for (const auto v : c.params)
            line << " " << bits (v);
        for (const auto& m : c.mods)
            line << " mod " << m.source << "/" << m.target << "/" << m.cc << "/" << bits (m.amount) << "/" << (int) m.off;
        for (int id = 0; id < SynthParams::count; ++id)
            line << " s" << bits (getSynthParam (c.synth, id));
        for (const auto& l : c.layers)
            line << " layer " << layerText (l);
        lines.push_back (line.toStdString());
    }
    lines.push_back (("ir " + layerText (kit.ir)).toStdString());
    juce::String master ("master " + kit.name + " " + juce::String (kit.rows) + "x" + juce::String (kit.columns));
    for (const auto& m : kit.masterMods)
        master << " mod " << m.source << "/" << m.target << "/" << m.cc << "/" << bits (m.amount);
    lines.push_back (master.toStdString());
    return lines;
}

MidiMapping cellMappingTo (int cc, int cell, int param)
{
    MidiMapping m;
    m.cc = cc;
    m.cell = cell;
    m.param = param;
    return m;
}
}

// Mappings and learn targets can name cells and parameters that do not exist (the operations
// store what they are given), and a host can send data bytes above 127. Those are ignored:
// nothing else in the kit changes and no host parameter leaves 0..1, while the valid mapping
// or cell of the same event still works.
TEST (MidiLearn, OutOfRangeCellsParametersAndBytesTouchNothingElse)
{
    const auto volumeMax = cellSpec (P::volume).max;
    using Edit = std::function<void (Kit&)>;
    struct Case
    {
        const char* name;
        std::function<void (LearnRig&)> setUp;
        std::vector<juce::MidiMessage> events;
        Edit expected;   // what the events change, applied to the kit as it was
    };
    auto storedBeside = [] (MidiMapping stray)
    {
        return [stray] (LearnRig& rig)
        {
            ProcessorTestAccess::editKit (rig.processor, [&] (Kit& kit)
            {
                kit.midiMappings = { stray, cellMappingTo (20, 3, P::volume) };
            });
            rig.processor.setUiState (rig.processor.getUiState());   // recomputes the forwarding flags
        };
    };
    const auto cc20 = std::vector<juce::MidiMessage> { juce::MidiMessage::controllerEvent (1, 20, 127) };
    const Edit volumeOfCell3 = [volumeMax] (Kit& kit) { kit.cells[3].params[P::volume] = volumeMax; };

    const Case cases[] = {
        { "stored mapping to cell 128", storedBeside (cellMappingTo (20, Kit::numCells, 13)), cc20, volumeOfCell3 },
        { "stored mapping to cell 5000", storedBeside (cellMappingTo (20, 5000, 0)), cc20, volumeOfCell3 },
        { "stored mapping to parameter -1", storedBeside (cellMappingTo (20, 3, -1)), cc20, volumeOfCell3 },
        { "stored mapping to parameter 78", storedBeside (cellMappingTo (20, 3, quib::numCellParams + 1)), cc20, volumeOfCell3 },
        { "stored mapping to parameter 100000", storedBeside (cellMappingTo (20, 3, 100000)), cc20, volumeOfCell3 },
        { "parameter learnt for cells 128, 3 and -1",
          [] (LearnRig& rig) { rig.processor.learnCellParam ({ Kit::numCells, 3, -1 }, P::volume); }, cc20, volumeOfCell3 },
        { "parameter 100000 learnt", [] (LearnRig& rig) { rig.processor.learnCellParam ({ 3 }, 100000); }, cc20, {} },
        { "keys learnt for cells 3, 128, -1 and 4", [] (LearnRig& rig) { rig.processor.learnKeys ({ 3, Kit::numCells, -1, 4 }, false); },
          { juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100) },
          [] (Kit& kit) { for (int c : { 3, 4 }) kit.cells[(size_t) c].keyLow = kit.cells[(size_t) c].keyHigh = 40; } },
        // 0xC8 is no controller number; read as 200 it would reach the mapping stored for 200.
        { "controller byte above 127", [] (LearnRig& rig) { rig.processor.mapCellParam ({ 5 }, P::volume, 200); },
          { juce::MidiMessage (0xB0, 0xC8, 0x7F) }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LearnRig rig;
        c.setUp (rig);
        auto expected = rig.processor.getKitCopy();
        if (c.expected != nullptr)
            c.expected (expected);

        rig.send (c.events);
        rig.send ({});   // the published snapshot reaches the engine

        const auto want = kitValues (expected);
        const auto got = kitValues (rig.processor.getKitCopy());
        ASSERT_EQ (got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ (got[i], want[i]);
        EXPECT_FLOAT_EQ (ProcessorTestAccess::currentSnapshot (rig.processor)->cells[3].params[P::volume],
                         expected.cells[3].params[P::volume]);
    }

    // A value byte above 127 moves a mapped host parameter no further than its end.
    LearnRig rig;
    ParamChangeRecorder recorder;
    rig.processor.addListener (&recorder);
    const auto id = masterParamId (0);
    rig.processor.mapHostParam (id, 11);
    rig.send ({ juce::MidiMessage (0xB0, 11, 0xFF) });
    ASSERT_FALSE (recorder.changes.empty());
    for (const auto& change : recorder.changes)
        EXPECT_LE (change.second, 1.0f);
    EXPECT_FLOAT_EQ (rig.processor.getParameterTree().getParameter (id)->getValue(), 1.0f);
    rig.processor.removeListener (&recorder);
}
