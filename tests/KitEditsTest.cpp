/*
 * Tests for the kit editing methods of MorvelintaqueProcessor, checked through getKitCopy and the
 * ProcessorTestAccess helpers. EditRig owns a prepared processor and runs real audio blocks so
 * that published snapshots are taken up. It counts change callbacks by dispatching the broadcaster
 * synchronously. Its observe method brackets one operation between two blocks and compares the
 * snapshots before and after. The tests check which edits publish a new snapshot and which only
 * notify the editor. They also cover the clamping of grid, colour and key values, move and copy
 * rules, synth presets, relative parameter edits, the status text queue and the reports for
 * unreadable files.
 */
#include "engine/SynthPresets.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <functional>

namespace
{
namespace P = quib::P;

// A processor whose snapshots are adopted by real blocks and whose change messages are
// delivered by dispatching the broadcaster, so a test sees what the editor would see.
struct EditRig : juce::ChangeListener
{
    // The processor is prepared before the listener is registered, and one block runs at once.
    // This way the first observe call starts from state the audio side has already processed.
    EditRig()
    {
        // 48 kHz with 512-sample blocks matches the buffer size that block() hands to
        // processBlock.
        processor.prepareToPlay (48000.0, 512);
        processor.getBroadcaster().addChangeListener (this);
        block();
    }
    // Removing the listener in the destructor body happens while `processor` is still alive,
    // because members are destroyed only after the body runs.
    ~EditRig() override { processor.getBroadcaster().removeChangeListener (this); }

    // ChangeBroadcaster coalesces pending messages into one callback. So an operation that sends
    // several change messages before a dispatch still adds exactly 1 here.
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }

    // The MIDI buffer is empty, so the block only lets the processor take up whatever was
    // published since the last block.
    void block()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    // `published` says whether the current snapshot differs after the operation. `changeMessages`
    // counts only the callbacks caused by the operation itself.
    struct Effect { bool published; int changeMessages; };

    // The order matters. The first block takes up anything earlier cases published, so `before` is
    // the real starting point. The first dispatch flushes earlier notifications before
    // `changesBefore` is read. After the operation, a second block and dispatch make its effects
    // visible.
    Effect observe (const std::function<void (MorvelintaqueProcessor&)>& operation)
    {
        block();
        const auto before = ProcessorTestAccess::currentSnapshot (processor);
        processor.getBroadcaster().dispatchPendingMessages();
        const int changesBefore = changes;

        operation (processor);

        block();
        processor.getBroadcaster().dispatchPendingMessages();
        // Snapshots are compared with !=. An operation that publishes nothing leaves the same
        // snapshot in place and gives false.
        return { ProcessorTestAccess::currentSnapshot (processor) != before, changes - changesBefore };
    }

    // Each call overwrites `copy`. A reference returned by an earlier call should therefore not be
    // kept across the next call; the tests read the field they need straight away.
    const Cell& cell (int i) { return (copy = processor.getKitCopy()).cells[(size_t) i]; }

    // Declared before `processor`, so it is constructed first and destroyed last, around the
    // processor's whole lifetime.
    morvtest::ScopedHome home;
    MorvelintaqueProcessor processor;
    int changes = 0;
    // Holds the most recent kit copy, which cell() hands out references into.
    Kit copy;
};
}

// The table separates what is heard from what is only shown. Grid size, names, colours and
// sample-name display notify the editor without publishing. Keys, solo, mute, layers, synth and
// cell parameters do both. Calls that change nothing do neither.
TEST (KitEdits, PublishOnlyWhatIsAudibleAndTellTheEditorAboutEveryChange)
{
    using Op = std::function<void (MorvelintaqueProcessor&)>;
    struct Case { const char* what; Op op; bool publishes; bool changes; };
    // One mod slot is shared by the valid and the invalid setCellModSlot case, so the two differ
    // only in the slot index, 2 against 8.
    ModSlot slot;
    slot.source = 1;
    slot.target = P::volume;
    slot.amount = 0.5f;

    // The cases run in order on one rig. Later cases therefore act on the kit left by earlier
    // ones; for example, moveCell 1 to 2 sees the keys set by setConsecutiveKeys.
    const Case cases[] = {
        { "setGridSize", [] (auto& p) { p.setGridSize (2, 3); }, false, true },
        { "setConsecutiveKeys", [] (auto& p) { p.setConsecutiveKeys ({ 1, 2 }, 60); }, true, true },
        { "clearCell", [] (auto& p) { p.clearCell (3); }, true, true },
        { "setShowSampleNames", [] (auto& p) { p.setShowSampleNames (true); }, false, true },
        { "setFullColour", [] (auto& p) { p.setFullColour (true); }, false, true },
        { "renameCell", [] (auto& p) { p.renameCell (0, "Kick"); }, false, true },
        { "setColour", [] (auto& p) { p.setColour ({ 0, 1 }, 4); }, false, true },
        { "setSolo", [] (auto& p) { p.setSolo ({ 0 }, true); }, true, true },
        { "setMute", [] (auto& p) { p.setMute ({ 0 }, true); }, true, true },
        { "setKeyRange", [] (auto& p) { p.setKeyRange (0, 40, 45); }, true, true },
        { "moveCell", [] (auto& p) { p.moveCell (1, 2, false, false); }, true, true },
        { "copyCell", [] (auto& p) { p.moveCell (1, 2, true, false); }, true, true },
        { "moveCell onto itself", [] (auto& p) { p.moveCell (2, 2, false, false); }, false, false },
        { "moveCell out of range", [] (auto& p) { p.moveCell (1, 128, false, false); }, false, false },
        { "applyDrumPreset", [] (auto& p) { p.applyDrumPreset ({ 4 }, 1, 2); }, true, true },
        { "applyDrumPreset, empty selection", [] (auto& p) { p.applyDrumPreset ({}, 1, 2); }, true, true },
        { "setCellSynthParam", [] (auto& p) { p.setCellSynthParam ({ 4 }, 1, 60.0f); }, true, true },
        { "setCellSource", [] (auto& p) { p.setCellSource ({ 5 }, 1); }, true, true },
        { "setCellModSlot", [slot] (auto& p) { p.setCellModSlot ({ 5 }, 2, slot); }, true, true },
        { "setCellModSlot, bad slot", [slot] (auto& p) { p.setCellModSlot ({ 5 }, 8, slot); }, false, false },
        { "setCellParam", [] (auto& p) { p.setCellParam ({ 0, 1 }, P::tune, 3.0f, 0, false); }, true, true },
        { "setOneCellParam", [] (auto& p) { p.setOneCellParam (0, P::tune, 5.0f); }, true, true },
        { "postMessage", [] (auto& p) { p.postMessage ("x"); }, false, true },
        { "takeStatusMessage", [] (auto& p) { p.takeStatusMessage(); }, false, false },
        { "getters", [] (auto& p)
          {
              // The results are thrown away on purpose. The case only checks that reading never
              // publishes or notifies.
              p.getGridSize(); p.getShowSampleNames(); p.getFullColour(); p.getCellParam (0, P::tune); p.getCell (0);
              // countMissingSamples is grouped with the getters, so it is expected to leave the
              // kit and the broadcaster untouched.
              p.getKitName(); p.getKitFile(); p.getKitFolder(); p.countMissingSamples();
          }, false, false },
        { "loadFilesIntoCells without audio files", [] (auto& p) { p.loadFilesIntoCells (0, { "", "/no/such/file.wav", "relative.wav" }); },
          false, false },
    };

    // One rig serves every case. The leading block and dispatch inside observe keep each earlier
    // case's effects out of the next measurement.
    EditRig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto effect = rig.observe (c.op);
        EXPECT_EQ (effect.published, c.publishes);
        // Exactly one callback is expected for any changing operation, whatever number of messages
        // it sent, because of the coalescing in changeListenerCallback.
        EXPECT_EQ (effect.changeMessages, c.changes ? 1 : 0);
    }
}

// Out-of-range edits are limited rather than refused, and each limit is read back through the
// getters or a fresh kit copy.
TEST (KitEdits, ClampsGridColoursAndKeys)
{
    EditRig rig;
    auto& p = rig.processor;

    // As these pairs show, the first value is kept within 1..8 and the second within 1..16. So (0,
    // 40) gives (1, 16), and (9, 0) gives (8, 1).
    p.setGridSize (0, 40);
    EXPECT_EQ (p.getGridSize(), std::make_pair (1, 16));
    p.setGridSize (9, 0);
    EXPECT_EQ (p.getGridSize(), std::make_pair (8, 1));

    // Colours are limited to 0..12 here: 15 becomes 12 and -3 becomes 0.
    p.setColour ({ 0 }, 15);
    p.setColour ({ 1 }, -3);
    EXPECT_EQ (rig.cell (0).colour, 12);
    EXPECT_EQ (rig.cell (1).colour, 0);

    struct KeyCase { int low, high, wantLow, wantHigh; };
    // A negative low key clears the range to -1..-1. A high below the low is raised to the low:
    // 60..40 gives 60..60. Values above 127 are cut to 127: 100..200 gives 100..127, and 200..10
    // gives 127..127. A range of 0..0 is valid.
    const KeyCase keyCases[] = { { -5, 60, -1, -1 }, { 60, 40, 60, 60 }, { 100, 200, 100, 127 }, { -1, 70, -1, -1 },
                                 { 200, 10, 127, 127 }, { 0, 0, 0, 0 } };
    for (const auto& k : keyCases)
    {
        p.setKeyRange (7, k.low, k.high);
        EXPECT_EQ (rig.cell (7).keyLow, k.wantLow) << k.low << ".." << k.high;
        EXPECT_EQ (rig.cell (7).keyHigh, k.wantHigh) << k.low << ".." << k.high;
    }

    // The keys count up from 126 across the selection. Cells 10 and 11 get 126 and 127; cells 12
    // and 13 would pass 127 and get no key (-1).
    p.setConsecutiveKeys ({ 10, 11, 12, 13 }, 126);
    const int want[] = { 126, 127, -1, -1 };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (rig.cell (10 + i).keyLow, want[i]);
        EXPECT_EQ (rig.cell (10 + i).keyHigh, want[i]);
    }

    // Leading and trailing spaces and tabs are trimmed from the new name.
    p.renameCell (3, "  Snare \t");
    EXPECT_EQ (rig.cell (3).name, "Snare");
}

// The last two arguments of moveCell choose copy instead of move, and whether keys stay with the
// positions. Controller mappings are tracked per cell through each kind of move.
TEST (KitEdits, MovingAndCopyingCellsKeepsKeysAndMappingsConsistent)
{
    EditRig rig;
    auto& p = rig.processor;
    // The kit is edited directly, so no notification is involved. Cell 4 gets key 40 so that a
    // copy onto it shows whether the target keeps its own keys.
    ProcessorTestAccess::editKit (p, [] (Kit& k)
    {
        k.cells[1].name = "one";
        k.cells[1].sliceTarget = 20;
        k.cells[2].name = "two";
        k.cells[4].keyLow = k.cells[4].keyHigh = 40;
    });
    // Controller 20 goes to pan of cell 1 and controller 21 to tune of cell 2, so that a swap
    // shows where each mapping ends up.
    p.mapCellParam ({ 1 }, P::pan, 20);
    p.mapCellParam ({ 2 }, P::tune, 21);

    // A copy takes the source's name but keeps the target's keys (40). It resets sliceTarget to -1
    // and brings none of the mappings along.
    p.moveCell (1, 4, true, false);
    EXPECT_EQ (rig.cell (4).name, "one");
    EXPECT_EQ (rig.cell (4).keyLow, 40);
    EXPECT_EQ (rig.cell (4).keyHigh, 40);
    EXPECT_EQ (rig.cell (4).sliceTarget, -1);
    EXPECT_EQ (p.cellParamController (4, P::pan), -1);   // the copy has none of the source's mappings

    // A move swaps the two cells. The sounds, the default keys (cell 1 had 37, cell 2 had 38) and
    // the mappings all travel together.
    p.moveCell (1, 2, false, false);
    EXPECT_EQ (rig.cell (1).name, "two");
    EXPECT_EQ (rig.cell (2).name, "one");
    EXPECT_EQ (rig.cell (2).keyLow, 37);   // keys travel with the sound
    EXPECT_EQ (p.cellParamController (2, P::pan), 20);
    EXPECT_EQ (p.cellParamController (1, P::tune), 21);

    // With the last flag set, only the sounds swap back. Position 1 keeps 38 and position 2 keeps
    // 37, so the keys now sit against the other sound.
    p.moveCell (1, 2, false, true);
    EXPECT_EQ (rig.cell (1).name, "one");
    EXPECT_EQ (rig.cell (1).keyLow, 38);   // keys stay with the positions
    EXPECT_EQ (rig.cell (2).keyLow, 37);

    // learnWanted reports true while any mapping exists.
    EXPECT_TRUE (ProcessorTestAccess::learnWanted (p).first);
    // Clearing both cells removes every mapping in the kit. Learning is then no longer wanted, but
    // the cells' keys stay.
    p.clearCell (1);
    p.clearCell (2);
    EXPECT_TRUE (rig.cell (1).name.isEmpty());
    EXPECT_EQ (rig.cell (1).keyLow, 38);   // a cleared cell keeps its keys
    EXPECT_TRUE (p.getKitCopy().midiMappings.empty());
    EXPECT_FALSE (ProcessorTestAccess::learnWanted (p).first);   // no mapping left to forward controllers for
}

// applyDrumPreset names the selected cells, switches them to source 1 and fills every synth
// parameter from a preset.
TEST (KitEdits, SynthEditsNameAndFillTheCells)
{
    EditRig rig;
    auto& p = rig.processor;

    struct Case { int type; const char* name; int presetType; };
    // The type is limited before use. -1 gives preset 0 and 30 gives preset 11, while 3 stays 3.
    // The expected values come from synthPresetParams with 4 as its first argument, although 9 was
    // passed.
    const Case cases[] = { { -1, "Bassdrum", 0 }, { 30, "Kuhglocke", 11 }, { 3, "Klatschen", 3 } };
    for (const auto& c : cases)
    {
        p.applyDrumPreset ({ 0, 1 }, 9, c.type);
        for (int cell : { 0, 1 })
        {
            EXPECT_EQ (rig.cell (cell).name, c.name);
            EXPECT_EQ (rig.cell (cell).source, 1);
            const auto want = synthPresetParams (4, c.presetType);
            for (int id = 0; id < numSynthParams; ++id)
                EXPECT_EQ (getSynthParam (rig.cell (cell).synth, id), getSynthParam (want, id)) << c.type << " id " << id;
        }
    }

    // A huge value is limited to the maximum that synthSpec gives for parameter 1.
    p.setCellSynthParam ({ 0 }, 1, 1.0e9f);
    EXPECT_EQ (rig.cell (0).synth.pitch, synthSpec (1).max);
    // The choice parameter is rounded to the nearest whole value, so 1.6 becomes filter type 2,
    // not 1.
    p.setCellSynthParam ({ 0 }, 15, 1.6f);
    EXPECT_EQ (rig.cell (0).synth.filterType, 2);

    // Switching to source 1 names an unnamed cell "Synth" but keeps a name the cell already had.
    ProcessorTestAccess::editKit (p, [] (Kit& k) { k.cells[6].name = "Bass"; });
    p.setCellSource ({ 5, 6 }, 1);
    EXPECT_EQ (rig.cell (5).name, "Synth");
    EXPECT_EQ (rig.cell (6).name, "Bass");
    p.renameCell (5, "");
    p.setCellSource ({ 5 }, 0);
    EXPECT_TRUE (rig.cell (5).name.isEmpty());

    ModSlot slot;
    slot.source = 3;
    slot.target = P::cutoff;
    // Indices 300 and -1 are skipped, while cells 7 and 8 both receive the slot at index 4.
    p.setCellModSlot ({ 7, 300, -1, 8 }, 4, slot);
    EXPECT_TRUE (rig.cell (7).mods[4] == slot);
    EXPECT_TRUE (rig.cell (8).mods[4] == slot);
}

// With the relative flag set, the reference cell's change is measured in normalised travel and
// added to every selected cell. Each result is then limited to the range.
TEST (KitEdits, RelativeParameterEditsMoveEveryCellByTheSameTravel)
{
    EditRig rig;
    auto& p = rig.processor;
    // Pan runs from -1 to 1. Cell 0 starts at normalised 0.5, cell 1 at 0.75 and cell 2 at 0.
    ProcessorTestAccess::editKit (p, [] (Kit& k)
    {
        k.cells[0].params[P::pan] = 0.0f;    // centre
        k.cells[1].params[P::pan] = 0.5f;    // three quarters
        k.cells[2].params[P::pan] = -1.0f;
        k.cells[0].params[P::cutoff] = 1000.0f;   // half travel of a skewed range
        k.cells[1].params[P::cutoff] = 20.0f;
    });

    // The reference cell 0 goes from 0 to 0.5, a travel of +0.25 in normalised terms. Cell 1 goes
    // from 0.5 to 1.0 and cell 2 from -1.0 to -0.5.
    p.setCellParam ({ 0, 1, 2 }, P::pan, 0.5f, 0, true);
    EXPECT_FLOAT_EQ (rig.cell (0).params[P::pan], 0.5f);
    EXPECT_FLOAT_EQ (rig.cell (1).params[P::pan], 1.0f);
    EXPECT_FLOAT_EQ (rig.cell (2).params[P::pan], -0.5f);
    // A second +0.25 would take cell 1 past 1.0, so it is held at the end of the range.
    p.setCellParam ({ 0, 1 }, P::pan, 1.0f, 0, true);
    EXPECT_FLOAT_EQ (rig.cell (1).params[P::pan], 1.0f);   // already at the end: stays

    const auto range = cellSpec (P::cutoff).range();
    // For the skewed cutoff range, travel is also normalised. Cell 0 moves from 0.5 to 0.75, so
    // cell 1 moves from its start (0 here, at 20) to 0.25. The result is not a shift by the same
    // number of hertz.
    p.setCellParam ({ 0, 1 }, P::cutoff, (float) range.convertFrom0to1 (0.75), 0, true);
    EXPECT_NEAR (range.convertTo0to1 (rig.cell (1).params[P::cutoff]), 0.25, 1.0e-5);

    // A choice is set absolutely in every cell; the reference cell is set even when not selected.
    p.setCellParam ({ 1, 2 }, P::filterType, 3.0f, 5, true);
    EXPECT_EQ (rig.cell (1).params[P::filterType], 3.0f);
    EXPECT_EQ (rig.cell (2).params[P::filterType], 3.0f);
    EXPECT_EQ (rig.cell (5).params[P::filterType], 3.0f);

    // Absolute volume edits are limited to -60..12 as these cases show: 50 becomes 12, and -100
    // becomes -60.
    p.setCellParam ({ 3 }, P::volume, 50.0f, 3, false);
    EXPECT_EQ (p.getCellParam (3, P::volume), 12.0f);
    p.setOneCellParam (3, P::volume, -100.0f);
    EXPECT_EQ (p.getCellParam (3, P::volume), -60.0f);
}

// Posted texts queue until takeStatusMessage collects them. They come out joined by newlines, with
// a text that is already waiting left out.
TEST (KitEdits, EveryStatusTextWaitsUntilTakenOnceEachOldestFirst)
{
    EditRig rig;
    auto& p = rig.processor;
    p.postMessage ("first");
    p.postMessage ("second");
    // The repeated "first" is dropped, which is why only two lines come back.
    p.postMessage ("first");
    EXPECT_EQ (p.takeStatusMessage(), "first\nsecond") << "a burst of reports keeps all of them";
    EXPECT_EQ (p.takeStatusMessage(), "");
    p.postMessage ("third");
    // An empty text empties the queue, so "third" is gone as well.
    p.postMessage ("");
    EXPECT_EQ (p.takeStatusMessage(), "") << "an empty text clears what waits";

    // Nobody may take them (no editor is open): the newest 32 wait, not an endless list.
    for (int i = 0; i < 40; ++i)
        p.postMessage ("text " + juce::String (i));
    // Forty texts were posted and the newest 32 remain: 40 - 32 = 8, so the list starts at "text
    // 8".
    const auto waiting = juce::StringArray::fromLines (p.takeStatusMessage());
    ASSERT_EQ (waiting.size(), 32);
    EXPECT_EQ (waiting[0], "text 8");
    EXPECT_EQ (waiting[31], "text 39");
}

// Both files are read by jobs. Their failures must both be in the queue rather than the second
// replacing the first.
TEST (KitEdits, TwoBrokenFilesLoadedTogetherBothReport)
{
    EditRig rig;
    auto& p = rig.processor;
    morvtest::TempFolder temp;
    juce::StringArray paths;
    for (auto* name : { "Broken Snare.wav", "Broken Kick.wav" })
    {
        const auto file = temp.folder.getChildFile (name);
        // The files hold plain text, so decoding them as audio fails.
        ASSERT_TRUE (file.replaceWithText ("no audio in here"));
        paths.add (file.getFullPathName());
    }
    p.loadFilesIntoCells (0, paths);
    // Loading runs as jobs. The texts are taken only after every job has finished.
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (p));
    const auto texts = p.takeStatusMessage();
    EXPECT_TRUE (texts.contains ("Broken Snare.wav")) << texts;
    EXPECT_TRUE (texts.contains ("Broken Kick.wav")) << texts;
}
