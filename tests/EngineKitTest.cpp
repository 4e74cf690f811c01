/*
 * Tests buildEngineKit, which turns an editable Kit into a snapshot that is read through a
 * pointer. The snapshot holds, for each MIDI note, the cells it triggers, a muted flag per cell
 * after solo is applied, only the layers that can play, and flags for active modulation on cells
 * and on the master. Each test builds a Kit by hand, changes a few fields, builds once and checks
 * only the fields it touched.
 */
#include "engine/EngineKit.h"
#include "support/TestSamples.h"

#include <gtest/gtest.h>
#include <limits>

namespace
{
// Returns a copy of one note's cell indices, so it can be compared directly with a vector literal.
std::vector<int> list (const quib::EngineKit& k, int note) { return k.noteMap[(size_t) note]; }
}

TEST (EngineKit, NoteMapFollowsKeyRanges)
{
    Kit kit;
    // Every cell starts with no key range, so only the cells set below can appear in any note's
    // list.
    for (auto& c : kit.cells) c.keyLow = c.keyHigh = -1;
    kit.cells[0].keyLow = 100; kit.cells[0].keyHigh = 127;
    kit.cells[1].keyLow = 60;  kit.cells[1].keyHigh = 59;     // inverted: no key
    kit.cells[2].keyLow = 36;  kit.cells[2].keyHigh = 36;
    kit.cells[5].keyLow = 36;  kit.cells[5].keyHigh = 40;     // overlaps cell 2
    // Note 50 stays empty, so a low bound of -1 switches the cell off rather than stretching its
    // range down to note 0.
    kit.cells[7].keyLow = -1;  kit.cells[7].keyHigh = 50;

    const auto snapshot = quib::buildEngineKit (kit);
    for (int n = 100; n <= 127; ++n)
        EXPECT_EQ (list (*snapshot, n), std::vector<int> { 0 }) << n;
    EXPECT_EQ (list (*snapshot, 99), std::vector<int> {});
    EXPECT_EQ (list (*snapshot, 59), std::vector<int> {});
    EXPECT_EQ (list (*snapshot, 60), std::vector<int> {});
    // Overlapping ranges put both cells on the note, cell 2 before cell 5.
    EXPECT_EQ (list (*snapshot, 36), (std::vector<int> { 2, 5 }));
    EXPECT_EQ (list (*snapshot, 40), std::vector<int> { 5 });
    EXPECT_EQ (list (*snapshot, 50), std::vector<int> {});
}

TEST (EngineKit, SoloMutesEveryOtherCellButNeverUnmutes)
{
    struct Case { bool mute0, solo0, mute1, solo1; bool muted0, muted1; };
    const Case cases[] = {
        { false, false, false, false, false, false },
        { true, false, false, false, true, false },
        { false, true, false, false, false, true },
        { true, true, false, false, true, true },    // soloed but muted stays muted
        { false, true, false, true, false, false },
    };
    for (const auto& c : cases)
    {
        Kit kit;
        kit.cells[0].mute = c.mute0; kit.cells[0].solo = c.solo0;
        kit.cells[1].mute = c.mute1; kit.cells[1].solo = c.solo1;
        const auto s = quib::buildEngineKit (kit);
        EXPECT_EQ (s->cells[0].muted, c.muted0);
        EXPECT_EQ (s->cells[1].muted, c.muted1);
        // Cell 2 is never touched, so it is muted exactly when some other cell is soloed.
        EXPECT_EQ (s->cells[2].muted, c.solo0 || c.solo1);
    }
}

TEST (EngineKit, OnlyLoadedLayersArePlayable)
{
    Kit kit;
    // "loading" is a default Layer, with no sample and not marked missing. Like the missing layer
    // it is dropped, and the loaded layer keeps its velocity range.
    Layer loaded, loading, missing;
    loaded.sample = morvtest::makeSample (10);
    loaded.velLow = 10; loaded.velHigh = 90;
    missing.missing = true;
    kit.cells[3].layers = { loading, loaded, missing };
    const auto s = quib::buildEngineKit (kit);
    ASSERT_EQ (s->cells[3].layers.size(), 1u);
    EXPECT_EQ (s->cells[3].layers[0].sample, loaded.sample);
    EXPECT_EQ (s->cells[3].layers[0].velLow, 10);
    EXPECT_EQ (s->cells[3].layers[0].velHigh, 90);
}

TEST (EngineKit, ActiveSlotFlags)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { ModSlot slot; int source; bool modActive; bool synthModActive; };
    // Each inactive row changes one thing from the first, active row: a zero first field, -1 in
    // the second field, a zero or non-finite amount, or a set last flag. With 1005 in the second
    // field, synthModActive is set only when the cell's source is 1, while modActive follows the
    // same rules as any other slot.
    const Case cases[] = {
        { { 1, 19, 74, 0.5f, false }, 0, true, false },
        { { 0, 19, 74, 0.5f, false }, 0, false, false },
        { { 1, -1, 74, 0.5f, false }, 0, false, false },
        { { 1, 19, 74, 0.0f, false }, 0, false, false },
        { { 1, 19, 74, 0.5f, true }, 0, false, false },
        { { 1, 19, 74, nan, false }, 0, false, false },                                  // non-finite amounts count as 0
        { { 1, 19, 74, std::numeric_limits<float>::infinity(), false }, 0, false, false },
        { { 1, 1005, 74, nan, false }, 1, false, false },
        { { 1, 1005, 74, 0.5f, false }, 0, true, false },   // synth target on a sample cell
        { { 1, 1005, 74, 0.5f, false }, 1, true, true },
        { { 1, 19, 74, 0.5f, false }, 1, true, false },
    };
    for (const auto& c : cases)
    {
        Kit kit;
        kit.cells[0].mods[4] = c.slot;
        kit.cells[0].source = c.source;
        const auto s = quib::buildEngineKit (kit);
        EXPECT_EQ (s->cells[0].modActive, c.modActive) << c.slot.source << " " << c.slot.target << " " << c.slot.amount;
        EXPECT_EQ (s->cells[0].synthModActive, c.synthModActive) << c.slot.target;
        EXPECT_EQ (s->cells[0].isSynth, c.source == 1);
    }

    Kit kit;
    EXPECT_FALSE (quib::buildEngineKit (kit)->masterModActive);
    kit.masterMods[7] = { 5, 999, 74, nan, false };
    EXPECT_FALSE (quib::buildEngineKit (kit)->masterModActive);
    // A finite non-zero amount in master slot 7 is enough on its own, even with 999 where the cell
    // slots used 19 or 1005.
    kit.masterMods[7] = { 5, 999, 74, 0.1f, false };   // any target counts
    EXPECT_TRUE (quib::buildEngineKit (kit)->masterModActive);
}
