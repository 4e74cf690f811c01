/*
 * Tests how one cell's sample slices are spread across the kit's other cells. SliceRig prepares a
 * processor, puts a shared loop sample with chosen markers in a source cell, and reads back kit
 * copies after each call. The tests cover each slice's name and range, slices dropped past the
 * grid or onto the source, target cells that are replaced or updated, leftovers cleared by a
 * shorter re-spread, the grid's row count, handing slices to the audio thread, how markers are
 * stored, and the searches for a slice source, free cells and a target. A spread cell's low key is
 * 36 plus its index unless a replaced cell had keys of its own.
 */
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"
#include "support/TestSamples.h"

#include <gtest/gtest.h>

namespace
{
// Any fixed hash works here; tests compare a slice layer's md5 with it to show that the source's
// layer was copied.
constexpr const char* loopMd5 = "0123456789abcdef0123456789abcdef";

// Builds a layer as if loaded from /samples/<name>; when no sample is passed it gets a 64-frame
// one from makeSample, so two layers share a buffer only if the caller passes the same pointer.
Layer fileLayer (const juce::String& name, const juce::String& md5, std::shared_ptr<quib::SampleData> sample = {})
{
    Layer layer;
    layer.path = "/samples/" + name;
    layer.file = name;
    layer.size = 4096;
    layer.md5 = md5;
    layer.sample = sample != nullptr ? std::move (sample) : morvtest::makeSample (64);
    return layer;
}

// Tests compare slice layers with loop by pointer, which shows the slices reuse the source's
// sample object.
struct SliceRig
{
    // Cell `source` holds Loop.wav with the given markers.
    explicit SliceRig (int sourceCell = 0, std::vector<float> markers = {}) : source (sourceCell)
    {
        processor.prepareToPlay (48000.0, 512);
        edit ([&] (Kit& kit)
        {
            auto& c = kit.cells[(size_t) source];
            c.layers = { fileLayer ("Loop.wav", loopMd5, loop) };
            c.slices = std::move (markers);
        });
    }

    // Edits go through the processor's own edit path. kit() and cell() return copies, so read them
    // again after every call that changes the kit.
    void edit (const std::function<void (Kit&)>& change) { ProcessorTestAccess::editKit (processor, change); }
    Kit kit() const { return processor.getKitCopy(); }
    Cell cell (int i) const { return kit().cells[(size_t) i]; }

    // home is declared before processor, so it is built first and destroyed last; loop is set
    // before the constructor body runs, so that pointer is what the source cell receives.
    morvtest::ScopedHome home;
    MorvelintaqueProcessor processor;
    std::shared_ptr<quib::SampleData> loop = morvtest::makeSample (4800);
    int source;
};

// Markers for n equal slices are the n - 1 inner positions i/n. For example, 4 gives 0.25, 0.5 and
// 0.75, and 1 or less gives none, which spreads as one whole slice.
std::vector<float> evenMarkers (int slices)
{
    std::vector<float> markers;
    for (int i = 1; i < slices; ++i)
        markers.push_back ((float) i / (float) slices);
    return markers;
}
}

TEST (SliceCells, SpreadWithoutMarkersPutsTheWholeSampleInOneCell)
{
    SliceRig rig;
    // With no markers the whole loop is one slice, so only the target cell is returned.
    EXPECT_EQ (rig.processor.spreadSlicesToCells (0, 20), std::vector<int> { 20 });

    const auto slice = rig.cell (20);
    EXPECT_EQ (slice.name, "Loop 01");
    EXPECT_EQ (slice.params[quib::P::start], 0.0f);
    EXPECT_EQ (slice.params[quib::P::end], 1.0f);
    ASSERT_EQ (slice.layers.size(), 1u);
    EXPECT_EQ (slice.layers[0].sample, rig.loop);
    EXPECT_EQ (slice.layers[0].md5, loopMd5);
    // 56 is 36 + 20, since a spread cell's low key follows its index.
    EXPECT_EQ (slice.keyLow, 56);

    // The source records where it spread and how many slices it had.
    EXPECT_EQ (rig.cell (0).sliceTarget, 20);
    EXPECT_EQ (rig.cell (0).sliceCount, 1);
}

TEST (SliceCells, EachSliceGetsItsRegionAndANumberOfAtLeastTwoDigits)
{
    // Twelve slices from cell 40 land on 40 to 51, and names are padded to two digits.
    SliceRig rig (0, evenMarkers (12));
    std::vector<int> expected;
    for (int i = 0; i < 12; ++i)
        expected.push_back (40 + i);
    EXPECT_EQ (rig.processor.spreadSlicesToCells (0, 40), expected);

    const auto kit = rig.kit();
    struct Case { int cell; const char* name; float start; float end; };
    // Slice k covers (k-1)/12 to k/12, so the first starts at 0 and the last ends at 1.
    for (auto c : { Case { 40, "Loop 01", 0.0f, 1.0f / 12 }, Case { 48, "Loop 09", 8.0f / 12, 9.0f / 12 },
                    Case { 49, "Loop 10", 9.0f / 12, 10.0f / 12 }, Case { 51, "Loop 12", 11.0f / 12, 1.0f } })
    {
        const auto& cell = kit.cells[(size_t) c.cell];
        EXPECT_EQ (cell.name, c.name);
        EXPECT_FLOAT_EQ (cell.params[quib::P::start], c.start) << c.name;
        EXPECT_FLOAT_EQ (cell.params[quib::P::end], c.end) << c.name;
        EXPECT_EQ (cell.keyLow, 36 + c.cell);
    }
}

TEST (SliceCells, SlicesPastTheLastCellAreDroppedButCounted)
{
    // Three markers make four slices. From 126 only two fit before the last cell, 127, yet
    // sliceCount still records four.
    SliceRig rig (0, { 0.25f, 0.5f, 0.75f });
    EXPECT_EQ (rig.processor.spreadSlicesToCells (0, 126), (std::vector<int> { 126, 127 }));
    EXPECT_EQ (rig.cell (127).name, "Loop 02");
    EXPECT_EQ (rig.cell (0).sliceTarget, 126);
    EXPECT_EQ (rig.cell (0).sliceCount, 4);
}

TEST (SliceCells, SpreadSkipsTheSourceAndKeepsTheNumbering)
{
    // Source 10 has three slices and the target is 9. Slice 2 would land on the source and is
    // skipped rather than shifted, so cell 11 gets slice 3 and the name "Loop 03".
    SliceRig rig (10, { 0.3f, 0.6f });
    EXPECT_EQ (rig.processor.spreadSlicesToCells (10, 9), (std::vector<int> { 9, 11 }));

    EXPECT_EQ (rig.cell (9).name, "Loop 01");
    EXPECT_EQ (rig.cell (11).name, "Loop 03");
    EXPECT_FLOAT_EQ (rig.cell (11).params[quib::P::start], 0.6f);
    // The source itself stays whole (end 1) and unnamed, but counts its three slices.
    EXPECT_TRUE (rig.cell (10).name.isEmpty());
    EXPECT_EQ (rig.cell (10).params[quib::P::end], 1.0f);
    EXPECT_EQ (rig.cell (10).sliceCount, 3);
}

TEST (SliceCells, SpreadOverAForeignCellReplacesItButKeepsItsKeys)
{
    // Cell 20 holds a different sample with its own settings, a mapping and keys of 60. Cell 0
    // gets output 3 to show which settings come from the source.
    SliceRig rig;
    rig.edit ([] (Kit& kit)
    {
        kit.cells[0].params[quib::P::output] = 3.0f;
        auto& other = kit.cells[20];
        other.name = "Kick";
        other.layers = { fileLayer ("Kick.wav", "ffffffffffffffffffffffffffffffff") };
        other.params[quib::P::volume] = -6.0f;
        other.mods[0] = { 1, quib::P::cutoff, 74, 0.5f, false };
        other.colour = 3;
        other.keyLow = other.keyHigh = 60;
    });
    rig.processor.mapCellParam ({ 20 }, quib::P::volume, 21);
    rig.processor.mapCellParam ({ 5 }, quib::P::volume, 22);

    rig.processor.spreadSlicesToCells (0, 20);

    const auto kit = rig.kit();
    const auto& replaced = kit.cells[20];
    const Cell fresh;
    // The replaced cell starts from a default Cell: volume, mods and colour reset, output is
    // copied from the source, and keys are kept.
    EXPECT_EQ (replaced.name, "Loop 01");
    EXPECT_EQ (replaced.layers[0].md5, loopMd5);
    EXPECT_EQ (replaced.params[quib::P::volume], fresh.params[quib::P::volume]);
    EXPECT_EQ (replaced.params[quib::P::output], 3.0f);
    EXPECT_EQ (replaced.mods[0], ModSlot {});
    EXPECT_EQ (replaced.colour, 0);
    EXPECT_EQ (replaced.keyLow, 60);
    EXPECT_EQ (replaced.keyHigh, 60);
    // Only the mapping on the replaced cell is removed; the one on cell 5 stays.
    ASSERT_EQ (kit.midiMappings.size(), 1u);
    EXPECT_EQ (kit.midiMappings[0].cell, 5);
}

TEST (SliceCells, SpreadThatRemovesTheLastMappingStopsCapturingControllers)
{
    SliceRig rig;
    rig.processor.mapCellParam ({ 20 }, quib::P::volume, 21);
    // Mapping a controller turns capturing on, and learnWanted's first flag reports it.
    ASSERT_TRUE (ProcessorTestAccess::learnWanted (rig.processor).first);

    // A different sample in cell 20 makes the spread replace that cell and drop its only mapping.
    rig.edit ([] (Kit& kit) { kit.cells[20].layers = { fileLayer ("Kick.wav", "") }; });
    rig.processor.spreadSlicesToCells (0, 20);

    EXPECT_FALSE (ProcessorTestAccess::learnWanted (rig.processor).first);
}

TEST (SliceCells, ReSpreadUpdatesSliceCellsInPlace)
{
    // The first spread of two slices fills 20 and 21; cell 21 then gets user edits and a mapping.
    SliceRig rig (0, { 0.5f });
    rig.processor.spreadSlicesToCells (0, 20);
    rig.edit ([] (Kit& kit)
    {
        auto& slice = kit.cells[21];
        slice.params[quib::P::volume] = -6.0f;
        slice.params[quib::P::decay] = 0.25f;
        slice.params[quib::P::cutoff] = 900.0f;
        slice.colour = 4;
        slice.mute = true;
    });
    rig.processor.mapCellParam ({ 21 }, quib::P::volume, 21);

    // Moves the marker to 0.6. Passing -1 as the last argument keeps the stored grid, as
    // SetSlicesSortsMarkersAndPublishesNothing shows.
    rig.processor.setSlices (0, { 0.6f }, 0.5f, 0, -1);
    EXPECT_EQ (rig.processor.spreadSlicesToCells (0, 20), (std::vector<int> { 20, 21 }));

    const auto kit = rig.kit();
    const auto& slice = kit.cells[21];
    // Cell 21 is recognised as slice 2 of this source: its range follows the new marker while its
    // edits and mapping stay, and cell 20's end moves to 0.6.
    EXPECT_EQ (slice.name, "Loop 02");
    EXPECT_FLOAT_EQ (slice.params[quib::P::start], 0.6f);
    EXPECT_EQ (slice.params[quib::P::volume], -6.0f);
    EXPECT_EQ (slice.params[quib::P::decay], 0.25f);
    EXPECT_EQ (slice.params[quib::P::cutoff], 900.0f);
    EXPECT_EQ (slice.colour, 4);
    EXPECT_TRUE (slice.mute);
    EXPECT_EQ (kit.midiMappings.size(), 1u);
    EXPECT_FLOAT_EQ (kit.cells[20].params[quib::P::end], 0.6f);
}

TEST (SliceCells, ShorterReSpreadClearsOnlyItsOwnLeftoverCells)
{
    // Eight slices fill 20 to 27, then the user renames cell 26.
    SliceRig rig (0, evenMarkers (8));
    rig.processor.spreadSlicesToCells (0, 20);
    rig.edit ([] (Kit& kit) { kit.cells[26].name = "Meine Snare"; });

    rig.processor.setSlices (0, evenMarkers (4), 0.5f, 0, -1);
    // With four slices, the old cells 24 to 27 are leftovers. Those still as the spread left them
    // become empty cells with their default keys.
    EXPECT_EQ (rig.processor.spreadSlicesToCells (0, 20), (std::vector<int> { 20, 21, 22, 23 }));

    const auto kit = rig.kit();
    for (int cell : { 24, 25, 27 })
    {
        EXPECT_TRUE (kit.cells[(size_t) cell].layers.empty()) << cell;
        EXPECT_TRUE (kit.cells[(size_t) cell].name.isEmpty()) << cell;
        EXPECT_EQ (kit.cells[(size_t) cell].keyLow, 36 + cell);
    }
    // The renamed cell no longer counts as a slice, so it keeps its name and layer.
    EXPECT_EQ (kit.cells[26].name, "Meine Snare");
    EXPECT_EQ (kit.cells[26].layers.size(), 1u);
    EXPECT_EQ (kit.cells[0].sliceCount, 4);
}

TEST (SliceCells, RowsGrowUntilTheLastFilledCellShows)
{
    struct Case { int first; int slices; int rows; };
    // Rows must reach the last filled cell with eight columns. Slices 38 to 40 end in cell 40, in
    // the sixth row, and slices 56 and 57 end in the eighth. A spread into 20 to 23 still gives
    // four rows, and one into 120 to 127 gives eight.
    for (auto c : { Case { 20, 4, 4 }, Case { 38, 3, 6 }, Case { 56, 2, 8 }, Case { 120, 8, 8 } })
    {
        SliceRig rig (0, evenMarkers (c.slices));
        rig.processor.spreadSlicesToCells (0, c.first);
        EXPECT_EQ (rig.kit().rows, c.rows) << c.first;
        EXPECT_EQ (rig.kit().columns, 8);
    }
}

TEST (SliceCells, SourceWithoutSampleSpreadsNothingAndPublishesNothing)
{
    SliceRig rig;
    // A named cell at the target that must survive.
    rig.edit ([] (Kit& kit) { kit.cells[20].name = "Bleibt"; });
    const auto before = ProcessorTestAccess::snapshotsBuilt (rig.processor);

    // Cell 3 has no sample and -1 is no cell, so both calls return nothing and build no snapshot.
    EXPECT_TRUE (rig.processor.spreadSlicesToCells (3, 20).empty());
    EXPECT_TRUE (rig.processor.spreadSlicesToCells (-1, 20).empty());

    EXPECT_EQ (rig.cell (20).name, "Bleibt");
    EXPECT_EQ (rig.cell (3).sliceTarget, -1);
    EXPECT_EQ (ProcessorTestAccess::snapshotsBuilt (rig.processor), before);
}

TEST (SliceCells, SpreadSlicesReachTheAudioThread)
{
    SliceRig rig (0, { 0.5f });
    rig.processor.spreadSlicesToCells (0, 20);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    // One audio block installs the published snapshot. The audio thread's copy of slice 2 (cell
    // 21) then shows the shared loop starting at 0.5.
    rig.processor.processBlock (buffer, midi);

    const auto snapshot = ProcessorTestAccess::currentSnapshot (rig.processor);
    ASSERT_NE (snapshot, nullptr);
    const auto& cell = snapshot->cells[21];
    ASSERT_EQ (cell.layers.size(), 1u);
    EXPECT_EQ (cell.layers[0].sample, rig.loop);
    EXPECT_FLOAT_EQ (cell.params[quib::P::start], 0.5f);
}

TEST (SliceCells, SetSlicesSortsMarkersAndPublishesNothing)
{
    SliceRig rig;
    // Sets grid 7 first and counts snapshots after it.
    rig.processor.setSlices (0, { 0.5f }, 0.5f, 0, 7);
    const auto before = ProcessorTestAccess::snapshotsBuilt (rig.processor);

    // Markers arrive unsorted with grid -1. They are stored sorted, sens and bars are replaced,
    // the grid stays 7, and no snapshot is built.
    rig.processor.setSlices (0, { 0.7f, 0.2f }, 0.3f, 4, -1);

    const auto cell = rig.cell (0);
    EXPECT_EQ (cell.slices, (std::vector<float> { 0.2f, 0.7f }));
    EXPECT_EQ (cell.sliceSens, 0.3f);
    EXPECT_EQ (cell.sliceBars, 4);
    EXPECT_EQ (cell.sliceGrid, 7);
    EXPECT_EQ (ProcessorTestAccess::snapshotsBuilt (rig.processor), before);
}

TEST (SliceCells, FindSliceSourceNamesTheCellWhoseSpreadHoldsTheSameSample)
{
    SliceRig rig (0, evenMarkers (4));
    rig.processor.spreadSlicesToCells (0, 20);
    rig.edit ([] (Kit& kit)
    {
        kit.cells[22].layers = { fileLayer ("Other.wav", "ffffffffffffffffffffffffffffffff") };
        kit.cells[23].source = 1;
        kit.cells[30].layers = { fileLayer ("Loop.wav", loopMd5) };   // same sample, outside the spread
    });

    struct Case { int cell; int source; };
    // Cells 20 and 21 still hold the spread's sample, so they name source 0. Each of these names
    // itself: cell 22 (another file), 23 (source set), 24 (past the four-slice spread) and 30
    // (same file but outside the spread). Indices outside the grid come back unchanged.
    for (auto c : { Case { 20, 0 }, Case { 21, 0 }, Case { 22, 22 }, Case { 23, 23 }, Case { 24, 24 },
                    Case { 30, 30 }, Case { 0, 0 }, Case { -1, -1 }, Case { 200, 200 } })
        EXPECT_EQ (rig.processor.findSliceSource (c.cell), c.source) << c.cell;
}

TEST (SliceCells, FreeCellSearchAndTargetSuggestion)
{
    // Cells 0 to 3 hold samples and cell 5 has a source, so none of them are free. Cell 4, with
    // only a name and a volume, counts as free.
    SliceRig rig;   // cell 0 holds the loop
    rig.edit ([] (Kit& kit)
    {
        for (int i : { 1, 2, 3 })
            kit.cells[(size_t) i].layers = { fileLayer ("Hit.wav", "") };
        kit.cells[5].source = 1;
        kit.cells[4].name = "Nur ein Name";   // a name and values alone leave a cell free
        kit.cells[4].params[quib::P::volume] = -12.0f;
    });

    struct Case { int after; int count; int first; };
    // Searching after 0 for one cell gives 4, and for two gives 6 because 5 is taken. A negative
    // start searches from the front, and count 0 gives the next cell. Cases 126 with 4 and 130
    // with 2 are pulled back so the run ends at cell 127.
    for (auto c : { Case { 0, 1, 4 }, Case { 0, 2, 6 }, Case { -5, 1, 4 }, Case { 0, 0, 1 }, Case { 126, 4, 124 },
                    Case { 130, 2, 126 } })
    {
        EXPECT_EQ (rig.processor.findFreeCells (c.after, c.count), c.first) << c.after << " " << c.count;
        // For a source that has never spread, suggestSliceTarget gives the same answer as
        // findFreeCells.
        EXPECT_EQ (rig.processor.suggestSliceTarget (c.after, c.count), c.first) << c.after << " " << c.count;
    }

    // With no run long enough the answer is the next cell, kept inside the grid.
    rig.edit ([] (Kit& kit) { for (int i = 6; i < Kit::numCells; i += 2) kit.cells[(size_t) i].source = 1; });
    // Every even cell from 6 is taken, so no three free cells are adjacent. Then 10 gives 11, 126
    // gives 125 so three cells still fit, and a count larger than the grid gives 0.
    EXPECT_EQ (rig.processor.findFreeCells (10, 3), 11);
    EXPECT_EQ (rig.processor.findFreeCells (126, 3), 125);
    EXPECT_EQ (rig.processor.findFreeCells (-7, 200), 0);

    // A source spread before goes back to where its slices went.
    rig.processor.spreadSlicesToCells (0, 120);
    // The one-slice spread at 120 is remembered; asking for 12 cells moves back to 116 so 116 to
    // 127 fits.
    EXPECT_EQ (rig.processor.suggestSliceTarget (0, 4), 120);
    EXPECT_EQ (rig.processor.suggestSliceTarget (0, 12), 116);
}
