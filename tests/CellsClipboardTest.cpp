/*
 * Exercises copying kit cells to clipboard text and pasting them back. copyCellsToText writes an
 * XML document whose MorvelintaqueZellen root lists the copied slots and holds a QuibKit with the
 * cells. isCellsClipboardText and readCellsClipboardText recognise and parse that text, and
 * pasteCellsFromText places the cells relative to a target slot and returns the slots it wrote.
 * ClipRig owns a prepared processor and counts its change notifications, so each test can edit the
 * kit, copy, paste and then inspect cells, the audio snapshot and background jobs. SearchGate
 * keeps the processor's search pool busy, so a test can see what a paste makes playable before any
 * search runs.
 */
#include "kit/CellsClipboard.h"
#include "kit/KitXml.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"
#include "support/TestSamples.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

namespace
{
namespace P = quib::P;
using Keys = std::pair<int, int>;

// Test fixture that owns a processor and counts its change notifications. Members are built in
// declaration order, so home and temp exist before the processor and are destroyed after it.
struct ClipRig : juce::ChangeListener
{
    ClipRig()
    {
        // Prepares at 48 kHz with 512-sample blocks and processes one block before this rig
        // registers as a listener.
        processor.prepareToPlay (48000.0, 512);
        block();
        processor.getBroadcaster().addChangeListener (this);
    }

    // Unregisters in the destructor body, which runs before the processor member is destroyed.
    ~ClipRig() override { processor.getBroadcaster().removeChangeListener (this); }

    // Notifications reach this callback when the broadcaster's pending messages are dispatched,
    // which the tests force with dispatchPendingMessages.
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }

    // Runs one processBlock of 512 samples on two channels with empty MIDI, matching the block
    // size given to prepareToPlay.
    void block()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    // Changes the kit through the test access hook rather than through processor methods, so a
    // test can set any field directly.
    void edit (const std::function<void (Kit&)>& change) { ProcessorTestAccess::editKit (processor, change); }

    // Names the cells so that the clipboard carries them (a cell in its default state is left out).
    void name (std::initializer_list<int> cells)
    {
        // Cell c gets the name "Zelle c", so later checks can tell from a cell's name which slot
        // it was copied from.
        edit ([&] (Kit& k)
        {
            for (const int c : cells)
                k.cells[(size_t) c].name = "Zelle " + juce::String (c);
        });
    }

    // A layer of `file`, decoded through the processor's cache as a loaded kit would hold it.
    Layer loadedLayer (const juce::File& file)
    {
        Layer layer;
        // Assigns only the FileIdentity base part of the layer and leaves its other fields at
        // their defaults.
        static_cast<FileIdentity&> (layer) = FileIdentity::fromFile (file);
        juce::String error;
        // The sample comes from the processor's own cache, so a paste that reuses it can be
        // checked by comparing sample pointers.
        layer.sample = ProcessorTestAccess::sampleCache (processor).load (file, error);
        // On a failed load the test is marked failed, but the layer is still returned with a null
        // sample.
        EXPECT_NE (layer.sample, nullptr) << error;
        return layer;
    }

    // Reads from a fresh copy of the kit, so the result reflects only edits made before the call.
    Cell cell (int i) const { return processor.getKitCopy().cells[(size_t) i]; }

    morvtest::ScopedHome home;
    morvtest::TempFolder temp;
    MorvelintaqueProcessor processor;
    int changes = 0;
};

// Parks a job on the search pool until the gate goes, whatever the test does meanwhile. The
// job shares the event, so it never waits on a destroyed one.
struct SearchGate
{
    explicit SearchGate (MorvelintaqueProcessor& p)
    {
        // The job blocks a pool thread for up to 20 seconds, or until the destructor signals. The
        // lambda holds its own reference to the event.
        ProcessorTestAccess::runSearch (p, [event = open] { event->wait (20000); });
    }
    ~SearchGate() { open->signal(); }
    std::shared_ptr<juce::WaitableEvent> open = std::make_shared<juce::WaitableEvent>();
};
}

// The slots attribute lists the requested slots sorted and without repeats. A Cell element is
// written only for grid cells that differ from their default.
TEST (CellsClipboard, CopyListsEachSlotOnceInAscendingOrder)
{
    struct Case { std::vector<int> cells; const char* slots; const char* cellElements; };
    const Case cases[] = {
        { { 6, 3, 5, 3 }, "3,5,6", "3,5" },      // cell 6 is in its default state
        { { 200, 4, -1 }, "-1,4,200", "" },      // indices beyond the grid stay listed, no cell for them
        { {}, "", "" },
    };

    ClipRig rig;
    rig.name ({ 3, 5 });

    for (const auto& c : cases)
    {
        const auto text = rig.processor.copyCellsToText (c.cells);
        SCOPED_TRACE (text);
        // The document starts with a UTF-8 XML declaration ended by CRLF, and the whole text must
        // also pass the clipboard recognition check.
        EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
        EXPECT_TRUE (isCellsClipboardText (text));

        const auto root = juce::parseXML (text);
        ASSERT_NE (root, nullptr);
        EXPECT_EQ (root->getTagName(), "MorvelintaqueZellen");
        // Attribute order is fixed: version comes first, then slots.
        EXPECT_EQ (root->getAttributeName (0), "version");
        EXPECT_EQ (root->getStringAttribute ("version"), "1");
        EXPECT_EQ (root->getAttributeName (1), "slots");
        EXPECT_EQ (root->getStringAttribute ("slots"), c.slots);

        // The kit part is written as a partial kit: the default kit name, no Master or Midi
        // element, and an IR element without attributes.
        const auto* kitXml = root->getChildByName ("QuibKit");
        ASSERT_NE (kitXml, nullptr);
        EXPECT_EQ (kitXml->getStringAttribute ("name"), "Neues Kit");
        EXPECT_EQ (kitXml->getChildByName ("Master"), nullptr);
        EXPECT_EQ (kitXml->getChildByName ("Midi"), nullptr);
        ASSERT_NE (kitXml->getChildByName ("IR"), nullptr);
        EXPECT_EQ (kitXml->getChildByName ("IR")->getNumAttributes(), 0);

        // Only copied cells that differ from their slot's default are written.
        juce::StringArray written;
        // Collects each Cell element's slot attribute in document order. For the first case this
        // gives 3,5.
        for (auto* cell : kitXml->getChildWithTagNameIterator ("Cell"))
            written.add (cell->getStringAttribute ("slot"));
        EXPECT_EQ (written.joinIntoString (","), c.cellElements);
    }
}

// Recognition is a text check. Leading blanks are allowed, but the lowercase XML declaration must
// come first and the root name must match in its exact case. Text without the declaration, or with
// another root, is refused.
TEST (CellsClipboard, RecognisesOnlyTextWithTheHeaderAndTheRoot)
{
    struct Case { const char* text; bool accepted; };
    const Case cases[] = {
        { "<?xml version=\"1.0\"?><MorvelintaqueZellen/>", true },
        { " \r\n\t <?xml version=\"1.0\"?><MorvelintaqueZellen/>", true },
        { "<MorvelintaqueZellen slots=\"0\"><QuibKit/></MorvelintaqueZellen>", false },
        { "<?XML version=\"1.0\"?><MorvelintaqueZellen/>", false },
        { "<?xml version=\"1.0\"?><morvelintaquezellen/>", false },
        { "<?xml version=\"1.0\"?><QuibKit/>", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isCellsClipboardText (c.text), c.accepted) << c.text;
}

// Slot parsing reads each comma-separated piece as an integer, keeps values from 0 to 127, drops
// repeats and sorts. If nothing valid remains, the whole clipboard is rejected.
TEST (CellsClipboard, SlotListKeepsEachValidSlotOnce)
{
    struct Case { const char* slots; std::vector<int> expected; };
    // In the first case, 5 is kept and abc gives 0, while 200 and -1 fall outside. The overlong
    // number is dropped, and 128 is the first value past the range.
    const Case cases[] = {
        { "5,,abc,200,-1", { 0, 5 } },     // abc reads as 0; empty pieces are skipped
        { " 7,+3,3x,3", { 3, 7 } },        // leading blanks, sign and trailing text as in any integer
        { "99999999999999999999,2", { 2 } },
        { "127,128", { 127 } },
        { "", {} },
        { ",,", {} },
        { "-5,200", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.slots);
        // Wraps each slots value in a minimal document with an empty QuibKit, so only the slots
        // attribute decides the result.
        const auto text = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MorvelintaqueZellen slots=\"")
                          + c.slots + "\"><QuibKit/></MorvelintaqueZellen>";
        const auto clip = readCellsClipboardText (text);
        // An empty expectation means readCellsClipboardText returns no value at all, not an empty
        // list.
        if (c.expected.empty())
        {
            EXPECT_FALSE (clip.has_value());
            continue;
        }
        ASSERT_TRUE (clip.has_value());
        EXPECT_EQ (clip->slots, c.expected);
    }
}

// Pasted cells keep their distances from the first copied slot: slots 3, 5 and 6 pasted at 10 land
// on 10, 12 and 13. A cell that would land outside the grid is skipped and left out of the
// returned list.
TEST (CellsClipboard, PastedCellsKeepTheirLayoutFromTheTarget)
{
    struct Case { int target; std::vector<int> written; std::vector<int> sources; };
    // At 126 only cell 3 fits, since 5 and 6 would land on 128 and 129. At 130 no cell fits.
    const Case cases[] = {
        { 10, { 10, 12, 13 }, { 3, 5, 6 } },
        { 126, { 126 }, { 3 } },
        { 3, { 3, 5, 6 }, { 3, 5, 6 } },
        { -3, { 0 }, { 6 } },    // 3 lands on -3 and 5 on -1, outside the grid
        { 130, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target);
        ClipRig rig;
        rig.name ({ 3, 5, 6 });
        // Though requested as 6, 3, 5, the copy is ordered 3, 5, 6, and that order sets the
        // offsets.
        const auto text = rig.processor.copyCellsToText ({ 6, 3, 5 });
        const auto before = rig.processor.getKitCopy();

        EXPECT_EQ (rig.processor.pasteCellsFromText (text, c.target), c.written);

        const auto after = rig.processor.getKitCopy();
        for (int i = 0; i < Kit::numCells; ++i)
        {
            const auto at = std::find (c.written.begin(), c.written.end(), i);
            // A written cell's expected name comes from the entry at the same index in sources.
            // Every other cell must keep the name it had before the paste.
            const auto expected = at == c.written.end() ? before.cells[(size_t) i].name
                                                        : "Zelle " + juce::String (c.sources[(size_t) (at - c.written.begin())]);
            EXPECT_EQ (after.cells[(size_t) i].name, expected) << "cell " << i;
        }
        EXPECT_EQ (after.name, before.name);
        EXPECT_EQ (ProcessorTestAccess::generation (rig.processor), 0);
    }
}

// The first copied cell that has keys fixes one offset: its destination cell's live keys minus its
// own. Other cells with keys move by that offset, unless the moved range would leave 0 to 127;
// then they keep their copied keys. If the deciding destination has no keys, or lands outside the
// grid, each written cell keeps the keys of the cell it replaces.
TEST (CellsClipboard, KeysMoveAlongByTheFirstCopiedCellWithKeys)
{
    struct Case
    {
        const char* what;
        Keys source3, source5, source6;                 // keys of the copied cells 3, 5 and 6
        int target;
        std::vector<std::pair<int, Keys>> liveKeys;     // keys of destination cells before the paste
        std::vector<std::pair<int, Keys>> expected;     // keys of the written cells afterwards
    };
    // The pair -1, -1 marks a cell without keys.
    const Keys none { -1, -1 };
    // In the first case, cell 3 (key 40) lands on 10, which holds 60, so the offset is +20: 42
    // becomes 62 and 43 to 45 becomes 63 to 65. In the third case 120 to 125 would become 130 to
    // 135, so it stays put. In the fourth case 10 to 12 would become -10 to -8, so it stays put as
    // well.
    const Case cases[] = {
        { "shift by the destination of the first cell", { 40, 40 }, { 42, 42 }, { 43, 45 }, 10, { { 10, { 60, 60 } } },
          { { 10, { 60, 60 } }, { 12, { 62, 62 } }, { 13, { 63, 65 } } } },
        { "destination without keys: every cell takes the keys it lands on", { 40, 40 }, { 42, 42 }, { 43, 45 }, 10,
          { { 10, none }, { 12, { 90, 92 } } },
          { { 10, none }, { 12, { 90, 92 } }, { 13, { 49, 49 } } } },
        { "a range pushed off the keyboard stays where it was", { 40, 40 }, { 120, 125 }, { 43, 45 }, 10, { { 10, { 50, 50 } } },
          { { 10, { 50, 50 } }, { 12, { 120, 125 } }, { 13, { 53, 55 } } } },
        { "a range pushed below key 0 stays where it was", { 40, 40 }, { 10, 12 }, { 43, 45 }, 10, { { 10, { 20, 20 } } },
          { { 10, { 20, 20 } }, { 12, { 10, 12 } }, { 13, { 23, 25 } } } },
        { "a copied cell without keys stays without and does not decide", none, { 42, 42 }, { 43, 45 }, 10, { { 12, { 70, 70 } } },
          { { 10, none }, { 12, { 70, 70 } }, { 13, { 71, 73 } } } },
        { "the deciding cell lands outside the grid: keys stay with the places", none, none, { 40, 40 }, 125,
          { { 125, { 99, 100 } } },
          { { 125, { 99, 100 } }, { 127, none } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ClipRig rig;
        rig.name ({ 3, 5, 6 });
        // Source keys are set before copying, so the text carries them. Live keys go onto the
        // destination cells only after the copy.
        rig.edit ([&] (Kit& k)
        {
            std::tie (k.cells[3].keyLow, k.cells[3].keyHigh) = c.source3;
            std::tie (k.cells[5].keyLow, k.cells[5].keyHigh) = c.source5;
            std::tie (k.cells[6].keyLow, k.cells[6].keyHigh) = c.source6;
        });
        const auto text = rig.processor.copyCellsToText ({ 3, 5, 6 });
        rig.edit ([&] (Kit& k)
        {
            for (const auto& [cell, keys] : c.liveKeys)
                std::tie (k.cells[(size_t) cell].keyLow, k.cells[(size_t) cell].keyHigh) = keys;
        });

        // written lists destinations in source order and skips cells that land outside the grid,
        // which is why the last case returns only 125 and 127.
        const auto written = rig.processor.pasteCellsFromText (text, c.target);
        ASSERT_EQ (written.size(), c.expected.size());

        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            const auto& [cell, keys] = c.expected[i];
            EXPECT_EQ (written[i], cell);
            const auto pasted = rig.cell (cell);
            EXPECT_EQ (Keys (pasted.keyLow, pasted.keyHigh), keys) << "cell " << cell;
        }
    }
}

// A cell's sliceTarget moves by the same distance as the cell, but only while all sliceCount
// slices from there stay within 0 to 127. Otherwise it becomes -1, and sliceCount is kept either
// way.
TEST (CellsClipboard, SliceTargetsMoveWithTheCellWhileTheSlicesStillFit)
{
    struct Case { int slot, sliceTarget, sliceCount, target, expected; };
    // Slot 0 pasted at 90 moves target 20 to 110, and 110 + 16 = 126 fits. Pasted at 100 it would
    // give 120, whose slices reach 135. From slot 30 to 0 the shift is -30, so 40 becomes 10,
    // while 20 would become -10.
    const Case cases[] = {
        { 0, 20, 16, 100, -1 },   // 120 + 16 > 128
        { 0, 20, 16, 90, 110 },
        { 0, 20, 16, 92, 112 },   // the last slice lands on 127
        { 30, 20, 16, 0, -1 },    // would start below cell 0
        { 30, 40, 4, 0, 10 },
        { 0, -1, 0, 50, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "slot " << c.slot << " to " << c.target);
        ClipRig rig;
        rig.name ({ c.slot });
        rig.edit ([&] (Kit& k)
        {
            k.cells[(size_t) c.slot].sliceTarget = c.sliceTarget;
            k.cells[(size_t) c.slot].sliceCount = c.sliceCount;
        });

        const auto text = rig.processor.copyCellsToText ({ c.slot });
        ASSERT_EQ (rig.processor.pasteCellsFromText (text, c.target), std::vector<int> { c.target });
        const auto pasted = rig.cell (c.target);
        EXPECT_EQ (pasted.sliceTarget, c.expected);
        EXPECT_EQ (pasted.sliceCount, c.sliceCount);
    }
}

// The expectations show one mapping per listed cell. After pasting over 10, the mapping for cell
// 11 and the host mapping remain in their earlier order, and both mappings of cell 10 are gone.
TEST (CellsClipboard, PasteRemovesOnlyTheMappingsOfWrittenCells)
{
    ClipRig rig;
    rig.name ({ 3 });
    const auto text = rig.processor.copyCellsToText ({ 3 });

    rig.processor.mapCellParam ({ 10, 11 }, P::cutoff, 30);
    rig.processor.mapCellParam ({ 10 }, P::pan, 31);
    rig.processor.mapHostParam ("volume", 32);

    rig.processor.pasteCellsFromText (text, 10);
    auto mappings = rig.processor.getKitCopy().midiMappings;
    ASSERT_EQ (mappings.size(), 2u);
    EXPECT_EQ (mappings[0].cell, 11);
    EXPECT_EQ (mappings[1].hostId, "volume");
    // The learn flag stays set, since two mappings remain.
    EXPECT_TRUE (ProcessorTestAccess::learnWanted (rig.processor).first);

    // With the last mapping gone the audio thread stops forwarding controllers.
    rig.processor.removeHostParamMappings ("volume");
    // Pasting over 11 removes the only mapping left.
    rig.processor.pasteCellsFromText (text, 11);
    EXPECT_TRUE (rig.processor.getKitCopy().midiMappings.empty());
    EXPECT_FALSE (ProcessorTestAccess::learnWanted (rig.processor).first);
}

// Only a paste that writes the previewed cell ends the preview. A write to another cell leaves it
// running.
TEST (CellsClipboard, PasteOverThePreviewedCellEndsThatPreviewOnly)
{
    ClipRig rig;
    rig.name ({ 3 });
    const auto text = rig.processor.copyCellsToText ({ 3 });
    ProcessorTestAccess::setPreview (rig.processor, 10, morvtest::makeSample (100), Cell());

    rig.processor.pasteCellsFromText (text, 12);
    EXPECT_EQ (ProcessorTestAccess::previewCell (rig.processor), 10);
    EXPECT_NE (rig.processor.getPreviewSample (10), nullptr);

    rig.processor.pasteCellsFromText (text, 10);
    EXPECT_FALSE (ProcessorTestAccess::hasPreview (rig.processor));
    EXPECT_EQ (rig.cell (10).name, "Zelle 3");
}

// A copy of a cell whose layers are already decoded lets the paste share those samples at once.
// The background work after the paste finds nothing missing and reports no status.
TEST (CellsClipboard, CopyOfALoadedCellPlaysAtOnceAndNothingIsLeftToFind)
{
    ClipRig rig;
    const auto kick = rig.temp.folder.getChildFile ("kick.wav");
    const auto snare = rig.temp.folder.getChildFile ("snare.wav");
    ASSERT_TRUE (morvtest::writeWav (kick, 0.5f));
    ASSERT_TRUE (morvtest::writeWav (snare, 0.25f));
    const auto kickLayer = rig.loadedLayer (kick);
    auto snareLayer = rig.loadedLayer (snare);
    // The changed velLow on the second layer checks that layer fields other than the sample
    // survive the round trip.
    snareLayer.velLow = 100;
    rig.edit ([&] (Kit& k) { k.cells[3].layers = { kickLayer, snareLayer }; });

    const auto text = rig.processor.copyCellsToText ({ 3 });
    // Counting starts after the copy, so only the paste and the work that follows it are measured.
    rig.changes = 0;
    std::vector<int> written;
    std::shared_ptr<const quib::EngineKit> snapshot;
    {
        // The paste, the block and the snapshot read all happen while the gate keeps the search
        // pool busy, so the samples they show cannot have come from a search.
        SearchGate gate (rig.processor);   // the search waits: what plays now was shared
        written = rig.processor.pasteCellsFromText (text, 20);
        rig.block();
        snapshot = ProcessorTestAccess::currentSnapshot (rig.processor);
    }
    ASSERT_EQ (written, std::vector<int> { 20 });
    ASSERT_EQ (snapshot->cells[20].layers.size(), 2u);
    // Pointer equality: the pasted layers use the very sample objects the cache returned.
    EXPECT_EQ (snapshot->cells[20].layers[0].sample, kickLayer.sample);
    EXPECT_EQ (snapshot->cells[20].layers[1].sample, snareLayer.sample);
    EXPECT_EQ (snapshot->cells[20].layers[1].velLow, 100);

    // Once the gate has opened, queued jobs are allowed to finish before the kit itself is
    // checked.
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (rig.processor));
    const auto pasted = rig.cell (20);
    EXPECT_EQ (pasted.layers[0].sample, kickLayer.sample);
    EXPECT_FALSE (pasted.layers[0].missing);
    EXPECT_EQ (rig.processor.countMissingSamples(), 0);
    EXPECT_TRUE (rig.processor.takeStatusMessage().isEmpty());
    // Delivers queued notifications synchronously so the counter sees them.
    rig.processor.getBroadcaster().dispatchPendingMessages();
    EXPECT_GE (rig.changes, 1);
}

// Text copied in one instance pastes into another. A layer whose audio the receiving kit already
// holds reuses that audio, and the other layers are found by searching the roots added to the
// receiving processor.
TEST (CellsClipboard, TextFromAnotherInstancePastesWithItsSamples)
{
    morvtest::TempFolder temp;
    const auto kick = temp.folder.getChildFile ("A/kick.wav");
    const auto snare = temp.folder.getChildFile ("A/snare.wav");
    const auto kickElsewhere = temp.folder.getChildFile ("B/Bassdrum.wav");
    const auto root = temp.folder.getChildFile ("Suche");
    ASSERT_TRUE (morvtest::writeWav (kick, 0.5f));
    ASSERT_TRUE (morvtest::writeWav (snare, 0.25f));
    ASSERT_TRUE (kickElsewhere.getParentDirectory().createDirectory());
    // Bassdrum.wav is a byte copy of kick.wav under another name and in another folder.
    ASSERT_TRUE (kick.copyFileTo (kickElsewhere));

    juce::String text;
    {
        // Instance a lives only in this scope, so nothing of it remains when b pastes.
        ClipRig a;
        const auto kickLayer = a.loadedLayer (kick);
        const auto snareLayer = a.loadedLayer (snare);
        a.edit ([&] (Kit& k)
        {
            auto& drum = k.cells[2];
            drum.name = "Kick";
            drum.params[P::tune] = -7.0f;
            drum.colour = 4;
            drum.layers = { kickLayer, snareLayer };
            drum.mods[1] = { 2, P::cutoff, 74, 0.5f, false };

            auto& tom = k.cells[4];
            tom.source = 1;
            tom.synth.pitch = 60.0f;
        });
        // Requested as 4, 2, the cells are copied in the order 2, 4.
        text = a.processor.copyCellsToText ({ 4, 2 });
    }

    // The first instance's kick is gone, and its snare now lives only in a search folder.
    ASSERT_TRUE (kick.deleteFile());
    ASSERT_TRUE (root.getChildFile ("deep").createDirectory());
    ASSERT_TRUE (snare.moveFileTo (root.getChildFile ("deep/snare.wav")));

    ClipRig b;
    b.processor.addSearchRoot (root.getFullPathName());
    // b holds the kick's audio only under its own file, placed in cell 0.
    const auto ownKick = b.loadedLayer (kickElsewhere);
    b.edit ([&] (Kit& k) { k.cells[0].layers = { ownKick }; });

    ASSERT_TRUE (isCellsClipboardText (text));
    const auto written = b.processor.pasteCellsFromText (text, 10);
    // Cell 2 lands on the target 10, and cell 4 lands two slots later, on 12.
    ASSERT_EQ (written, (std::vector<int> { 10, 12 }));

    // Audio the kit holds already is shared before any search.
    const auto atOnce = b.cell (10);
    ASSERT_EQ (atOnce.layers.size(), 2u);
    EXPECT_EQ (atOnce.layers[0].sample, ownKick.sample);

    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (b.processor));
    const auto drum = b.cell (10);
    EXPECT_EQ (drum.name, "Kick");
    EXPECT_EQ (drum.params[P::tune], -7.0f);
    EXPECT_EQ (drum.colour, 4);
    EXPECT_EQ (drum.mods[1].target, P::cutoff);
    EXPECT_EQ (Keys (drum.keyLow, drum.keyHigh), Keys (46, 46));   // moved along from key 38
    EXPECT_EQ (drum.layers[0].sample, ownKick.sample);
    // The reused layer keeps the path written by instance a, although that file is gone.
    EXPECT_EQ (drum.layers[0].path, kick.getFullPathName());
    ASSERT_NE (drum.layers[1].sample, nullptr) << "the search finds the rest";
    // The snare's path is updated to where the search found the file.
    EXPECT_EQ (drum.layers[1].path, root.getChildFile ("deep/snare.wav").getFullPathName());
    EXPECT_FALSE (drum.layers[1].missing);

    const auto tom = b.cell (12);
    EXPECT_EQ (tom.source, 1);
    EXPECT_EQ (tom.synth.pitch, 60.0f);
    // Cell 2 landing on 10 set the key offset to +8, so the tom moves by the same amount, to 48.
    EXPECT_EQ (Keys (tom.keyLow, tom.keyHigh), Keys (48, 48));

    EXPECT_EQ (b.processor.countMissingSamples(), 0);
    EXPECT_TRUE (b.processor.takeStatusMessage().isEmpty());
}

// Pasting any rejected text must return no slots and leave everything as it was. That means no
// queued jobs, no change notification, the same snapshot object, the same kit XML, the preview
// still on cell 12, and no status message.
TEST (CellsClipboard, TextThatIsNoUsableCopyChangesNothing)
{
    ClipRig rig;
    rig.name ({ 3, 5 });
    rig.processor.mapCellParam ({ 10 }, P::cutoff, 30);
    // The mapping on cell 10 and the preview on cell 12 give the rejected pastes more state that
    // must stay unchanged.
    ProcessorTestAccess::setPreview (rig.processor, 12, morvtest::makeSample (100), std::nullopt);

    const auto valid = rig.processor.copyCellsToText ({ 3, 5 });
    // The valid text pastes at 20, which shows that the target used below works when the text is
    // sound.
    ASSERT_EQ (rig.processor.pasteCellsFromText (valid, 20), (std::vector<int> { 20, 22 }));
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (rig.processor));

    const auto header = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    const auto body = valid.fromFirstOccurrenceOf ("<MorvelintaqueZellen", true, false);
    const auto secret = rig.temp.folder.getChildFile ("secret.txt");
    secret.replaceWithText ("Geheim");
    // References a local file through an external entity and places that entity in cell 3's name.
    const auto withEntity = header + "<!DOCTYPE MorvelintaqueZellen [<!ENTITY secret SYSTEM \""
                            + juce::URL (secret).toString (false) + "\">]>\r\n"
                            + body.replace ("name=\"Zelle 3\"", "name=\"&secret;\"");
    // Nests 100000 elements inside the kit.
    const auto deep = header + "<MorvelintaqueZellen slots=\"3\"><QuibKit>"
                      + juce::String::repeatedString ("<a>", 100000) + juce::String::repeatedString ("</a>", 100000)
                      + "</QuibKit></MorvelintaqueZellen>";

    struct Case { const char* what; juce::String text; };
    // "another root" hides the expected root name inside a comment. "truncated before the end tag"
    // keeps only "</M" of the closing tag. "larger than any kit" appends 65 MiB of spaces.
    const Case cases[] = {
        { "empty", {} },
        { "a kit document", header + "<QuibKit name=\"Fremd\"/>" },
        { "no XML header", body },
        { "another root", header + "<Zellen slots=\"3\"><!-- <MorvelintaqueZellen --><QuibKit/></Zellen>" },
        { "no kit inside", header + "<MorvelintaqueZellen version=\"1\" slots=\"3,5\"/>" },
        { "no valid slot", valid.replace ("slots=\"3,5\"", "slots=\"200,-1,,\"") },
        { "truncated in half", valid.substring (0, valid.length() / 2) },
        { "truncated before the end tag", valid.substring (0, valid.lastIndexOf ("</") + 3) },
        { "larger than any kit", valid + juce::String::repeatedString (" ", 65 * 1024 * 1024) },
        { "DOCTYPE with an external entity", withEntity },
        { "nested deeper than any document", deep },
        { "an entity no document defines", header + "<MorvelintaqueZellen slots=\"3\"><QuibKit name=\"&nirgends;\"/></MorvelintaqueZellen>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Runs a block and flushes notifications left from the previous step before resetting the
        // counter, so only this paste's effects are counted.
        rig.block();
        rig.processor.getBroadcaster().dispatchPendingMessages();
        rig.changes = 0;
        // Serialising the whole kit gives a fingerprint that any changed field would alter.
        const auto before = writeKitXml (rig.processor.getKitCopy(), {})->toString();
        // This pointer is compared again after another block has run.
        const auto snapshot = ProcessorTestAccess::currentSnapshot (rig.processor);

        EXPECT_TRUE (rig.processor.pasteCellsFromText (c.text, 20).empty());

        EXPECT_EQ (rig.processor.getPendingJobs(), 0);
        rig.block();
        rig.processor.getBroadcaster().dispatchPendingMessages();
        EXPECT_EQ (rig.changes, 0);
        EXPECT_EQ (ProcessorTestAccess::currentSnapshot (rig.processor), snapshot);
        EXPECT_EQ (writeKitXml (rig.processor.getKitCopy(), {})->toString(), before);
        EXPECT_EQ (ProcessorTestAccess::previewCell (rig.processor), 12);
        EXPECT_TRUE (rig.processor.takeStatusMessage().isEmpty());
    }

    // The same text with blanks around it, and with the root named in another letter case, paste.
    EXPECT_EQ (rig.processor.pasteCellsFromText (" \r\n\t" + valid + juce::String::repeatedString (" ", 1000), 40),
               (std::vector<int> { 40, 42 }));
    // The comment holding the exact root name lets this text pass the recognition check, while the
    // parsed root differs from it only in case.
    const auto otherCase = header + "<!-- <MorvelintaqueZellen -->"
                           + body.replace ("MorvelintaqueZellen", "morvelintaqueZELLEN");
    EXPECT_EQ (rig.processor.pasteCellsFromText (otherCase, 50), (std::vector<int> { 50, 52 }));
    // Waits for the jobs queued by the two accepted pastes.
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (rig.processor));
}
