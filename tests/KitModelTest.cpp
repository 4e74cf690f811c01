/*
 * Checks what a new kit, cell and mod slot hold, how setSynthParam rounds and clamps choice values
 * and ignores unknown ids, and that copying a Cell shares each layer's decoded sample rather than
 * copying the audio.
 */
#include "processor/model/KitModel.h"
#include "kit/SampleData.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

TEST (KitModel, NewKitLaysCellsOnKeys36To127)
{
    // Cells 0 to 91 take one key each from 36 upward, so cell 91 lands on 36 + 91 = 127; the 36
    // cells from 92 to 127 carry -1 for no key.
    Kit kit;
    EXPECT_EQ (kit.name, "Neues Kit");
    EXPECT_EQ (kit.rows, 4);
    EXPECT_EQ (kit.columns, 8);
    EXPECT_EQ (kit.cells[0].keyLow, 36);
    EXPECT_EQ (kit.cells[0].keyHigh, 36);
    EXPECT_EQ (kit.cells[91].keyLow, 127);
    EXPECT_EQ (kit.cells[91].keyHigh, 127);
    for (int i = 92; i < 128; ++i)
    {
        EXPECT_EQ (kit.cells[(size_t) i].keyLow, -1) << i;
        EXPECT_EQ (kit.cells[(size_t) i].keyHigh, -1) << i;
    }
    // The IR layer covers the full velocity range 0..127 and starts with no file, and hasIrElement
    // starts false.
    EXPECT_EQ (kit.ir.velLow, 0);
    EXPECT_EQ (kit.ir.velHigh, 127);
    EXPECT_TRUE (kit.ir.file.isEmpty());
    EXPECT_FALSE (kit.hasIrElement);
    EXPECT_TRUE (kit.masterParams.empty());
}

TEST (KitModel, NewCellTakesTableDefaultsAndNewSynthValues)
{
    Cell cell;
    for (int i = 0; i < quib::numCellParams; ++i)
        EXPECT_EQ (cell.params[i], cellSpec (i).def) << i;
    EXPECT_EQ (cell.synth.pitch, 48.0f);
    EXPECT_EQ (cell.synth.cutoff, 3500.0f);
    EXPECT_EQ (cell.synth.decay, 0.75f);
    EXPECT_EQ (cell.sliceSens, 0.5f);
    EXPECT_EQ (cell.sliceTarget, -1);
    for (auto& slot : cell.mods)
        EXPECT_EQ (slot, ModSlot());
}

TEST (KitModel, SetSynthParamRoundsAndClampsChoices)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { int id; float value; float expected; };
    // Choice ids round to the nearest whole value and hold at their top: id 0 stops at 3, so 3.6
    // reads 3, while id 15 stops at 2. NaN and 1e20 both read 0. Ids 1 and 27 take -500 and 3.25
    // unchanged.
    const Case cases[] = {
        { 0, 2.5f, 3 }, { 0, 3.6f, 3 }, { 0, -0.5f, 0 }, { 0, nan, 0 }, { 0, 1e20f, 0 },
        { 5, 1.49f, 1 }, { 10, 2.5f, 3 }, { 23, 7.0f, 3 },
        { 15, 2.5f, 2 }, { 15, 1.5f, 2 }, { 15, -4.0f, 0 },
        { 1, -500.0f, -500 }, { 27, 3.25f, 3.25f },
    };
    for (const auto& c : cases)
    {
        SynthParams p;
        setSynthParam (p, c.id, c.value);
        EXPECT_EQ (getSynthParam (p, c.id), c.expected) << "id " << c.id << " value " << c.value;
    }
}

TEST (KitModel, SetSynthParamIgnoresUnknownIds)
{
    SynthParams p, untouched;
    // 28 is one past the last id used above and -1 lies below 0, and neither may change any field.
    setSynthParam (p, 28, 5.0f);
    setSynthParam (p, -1, 5.0f);
    for (int id = 0; id < SynthParams::count; ++id)
        EXPECT_EQ (getSynthParam (p, id), getSynthParam (untouched, id)) << id;
}

TEST (KitModel, SlotWithNaNAmountNeverEqualsItself)
{
    ModSlot a { 5, 19, 74, std::numeric_limits<float>::quiet_NaN(), false };
    // Equality compares the amount as a float, so a NaN amount makes a slot unequal even to
    // itself; the default slot is source 0, target -1, cc 74, amount 0, not off.
    EXPECT_FALSE (a == a);
    EXPECT_TRUE ((ModSlot { 0, -1, 74, 0.0f, false }) == ModSlot());
}

TEST (KitModel, CopiedCellSharesDecodedAudio)
{
    auto sample = std::make_shared<quib::SampleData>();
    // The weak_ptr does not keep the sample alive, so it stays unexpired only while some Cell
    // still owns the sample.
    std::weak_ptr<quib::SampleData> watch = sample;
    Cell copy;
    {
        Cell source;
        Layer layer;
        layer.sample = sample;
        source.layers.push_back (layer);
        sample.reset();
        copy = source;
        EXPECT_EQ (copy.layers[0].sample.get(), source.layers[0].sample.get());
    }
    // After source is destroyed the sample lives on only through copy, which shows the assignment
    // shared the pointer rather than the audio.
    EXPECT_FALSE (watch.expired());
    EXPECT_EQ (copy.layers[0].sample.get(), watch.lock().get());
}
