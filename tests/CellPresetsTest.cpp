/*
 * Tests saving and loading single-cell presets through the processor. A saved preset copies its
 * samples into a folder named after it, beside it. Loading replaces a cell's sound but keeps its
 * key range and drops MIDI mappings on that cell. A moved preset finds its samples beside it, and
 * foreign files leave the cell alone. The preset-folder settings fall back to a default folder.
 * PresetRig gives each test an isolated home, a temp folder holding a kick sample and a processor;
 * tests edit the kit through ProcessorTestAccess and wait for background jobs before reading it
 * back.
 */
#include "kit/CellPresets.h"
#include "processor/model/UserSettings.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"
#include "support/TestSamples.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

namespace
{
namespace P = quib::P;

// home and temp are declared before processor, so they are built before it and destroyed after it.
struct PresetRig
{
    PresetRig()
    {
        kick = temp.folder.getChildFile ("sources/kick.wav");
        EXPECT_TRUE (morvtest::writeWav (kick, 0.5f));
    }

    // Cell `index` becomes a sample cell playing kick.wav with a few settings of its own.
    void makeSampleCell (int index, const juce::String& name)
    {
        Layer layer;
        // Only the FileIdentity base of the layer is assigned from the file; the audio itself
        // comes from the processor's sample cache.
        static_cast<FileIdentity&> (layer) = FileIdentity::fromFile (kick);
        juce::String error;
        layer.sample = ProcessorTestAccess::sampleCache (processor).load (kick, error);
        // Name, tune, pan and colour are set to values other than the defaults, so a loaded copy
        // can be checked field by field.
        ProcessorTestAccess::editKit (processor, [&] (Kit& kit)
        {
            auto& c = kit.cells[(size_t) index];
            c.name = name;
            c.params[P::tune] = -7.0f;
            c.params[P::pan] = -0.5f;
            c.colour = 4;
            c.layers = { layer };
        });
    }

    juce::File presets() const { return temp.folder.getChildFile ("Presets"); }

    morvtest::ScopedHome home;
    morvtest::TempFolder temp;
    juce::File kick;
    MorvelintaqueProcessor processor;
};
}

TEST (CellPresets, LoadedPresetKeepsTheTargetKeysAndDropsItsMappings)
{
    PresetRig rig;
    rig.makeSampleCell (2, "Kick");
    juce::String error;
    // Saving also copies the sample into a Kit A Samples folder next to the preset file, as the
    // next lines check.
    ASSERT_TRUE (rig.processor.saveCellPreset (2, rig.presets().getChildFile ("Kit A.quibzelle"), error)) << error;
    const auto preset = rig.presets().getChildFile ("Kit A.quibzelle");
    EXPECT_TRUE (rig.presets().getChildFile ("Kit A Samples/kick.wav").existsAsFile());
    // The live cell still plays the file it was loaded from.
    EXPECT_EQ (rig.processor.getKitCopy().cells[2].layers[0].path, rig.kick.getFullPathName());

    // Before loading, cell 10 gets its own key range, and there are mappings on cells 10 and 11
    // plus a host mapping. The test can then show that the load keeps the range and removes only
    // the target cell's mappings.
    ProcessorTestAccess::editKit (rig.processor, [] (Kit& kit)
    {
        kit.cells[10].keyLow = 40;
        kit.cells[10].keyHigh = 44;
    });
    rig.processor.mapCellParam ({ 10, 11 }, P::cutoff, 30);
    rig.processor.mapCellParam ({ 10 }, P::pan, 31);
    rig.processor.mapHostParam ("volume", 32);
    // The generation counter is read here and must be unchanged after the load.
    const int generation = ProcessorTestAccess::generation (rig.processor);

    ASSERT_TRUE (rig.processor.loadCellPreset (10, preset, error)) << error;
    // Loading queues a background job that loads the preset's sample, so the kit is read only
    // after the jobs finish.
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (rig.processor));

    const auto kit = rig.processor.getKitCopy();
    const auto& cell = kit.cells[10];
    EXPECT_EQ (cell.keyLow, 40);
    EXPECT_EQ (cell.keyHigh, 44);
    // The cell takes the preset file's name without its extension.
    EXPECT_EQ (cell.name, "Kit A");
    EXPECT_EQ (cell.colour, 4);
    EXPECT_EQ (cell.params[P::tune], -7.0f);
    EXPECT_EQ (cell.params[P::pan], -0.5f);
    ASSERT_EQ (cell.layers.size(), 1u);
    // After loading, the layer has no relative path and points, by absolute path, into the samples
    // folder beside the preset.
    EXPECT_TRUE (cell.layers[0].relative.isEmpty());
    ASSERT_NE (cell.layers[0].sample, nullptr) << "the search job loads the preset's sample";
    EXPECT_EQ (cell.layers[0].path, rig.presets().getChildFile ("Kit A Samples/kick.wav").getFullPathName());

    // Of the mappings made above, only cell 11's cutoff mapping and the host mapping remain.
    ASSERT_EQ (kit.midiMappings.size(), 2u);
    EXPECT_EQ (kit.midiMappings[0].cell, 11);
    EXPECT_EQ (kit.midiMappings[1].hostId, "volume");
    EXPECT_EQ (ProcessorTestAccess::generation (rig.processor), generation);
    // The kit's own name is left untouched by a cell load.
    EXPECT_EQ (kit.name, "Neues Kit");
}

TEST (CellPresets, SavedCellIsNamedAfterTheFileUnlessItIsASynth)
{
    struct Case { bool synth; const char* fileName; const char* written; const char* cellName; };
    // A sample cell takes the file's name, while a synth cell keeps its own. A file given another
    // extension is written as .quibzelle.
    const Case cases[] = {
        { false, "Kit A.quibzelle", "Kit A.quibzelle", "Kit A" },
        { true, "Kit A.quibzelle", "Kit A.quibzelle", "Snare" },
        { false, "my preset.xml", "my preset.quibzelle", "my preset" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        PresetRig rig;
        rig.makeSampleCell (0, "Snare");
        if (c.synth)
            ProcessorTestAccess::editKit (rig.processor, [] (Kit& kit)
            {
                // Source 1 with no layers: saving then writes no samples folder.
                kit.cells[0].source = 1;
                kit.cells[0].layers.clear();
            });

        juce::String error;
        ASSERT_TRUE (rig.processor.saveCellPreset (0, rig.presets().getChildFile (c.fileName), error)) << error;
        const auto written = rig.presets().getChildFile (c.written);
        ASSERT_TRUE (written.existsAsFile());
        const auto samples = written.getSiblingFile (written.getFileNameWithoutExtension() + " Samples");
        EXPECT_EQ (samples.getChildFile ("kick.wav").existsAsFile(), ! c.synth);

        // The preset is written as a one-by-one kit document with neither a Master nor a Midi
        // child.
        const auto document = juce::parseXML (written);
        ASSERT_NE (document, nullptr);
        EXPECT_EQ (document->getStringAttribute ("name"), written.getFileNameWithoutExtension());
        EXPECT_EQ (document->getIntAttribute ("rows"), 1);
        EXPECT_EQ (document->getIntAttribute ("columns"), 1);
        EXPECT_EQ (document->getChildByName ("Master"), nullptr);
        EXPECT_EQ (document->getChildByName ("Midi"), nullptr);

        const auto cell = readCellPreset (written, error);
        ASSERT_TRUE (cell.has_value()) << error;
        EXPECT_EQ (cell->name, c.cellName);
        EXPECT_EQ (cell->source, c.synth ? 1 : 0);
        // Saving never renames the live cell.
        EXPECT_EQ (rig.processor.getKitCopy().cells[0].name, "Snare");
    }
}

TEST (CellPresets, EmptyCellAndForeignFilesFailWithTheirText)
{
    PresetRig rig;
    juce::String error;
    const auto target = rig.presets().getChildFile ("Empty.quibzelle");
    // An empty cell fails with its own text and creates no preset folder at all.
    EXPECT_FALSE (rig.processor.saveCellPreset (0, target, error));
    EXPECT_EQ (error, "Die Zelle ist leer.");
    EXPECT_FALSE (rig.presets().exists());

    rig.makeSampleCell (5, "Keep");
    // Plain text, a full-state root instead of a cell preset, and an empty file all fail with the
    // same message. Each failure leaves the cell's name unchanged and queues no job.
    for (const auto* content : { "no XML here", "<MorvelintaqueState/>", "" })
    {
        SCOPED_TRACE (content);
        const auto bad = rig.presets().getChildFile ("bad.quibzelle");
        bad.replaceWithText (content);
        error = {};
        EXPECT_FALSE (rig.processor.loadCellPreset (5, bad, error));
        EXPECT_EQ (error, "Kein Zellen-Preset: bad.quibzelle");
        EXPECT_EQ (rig.processor.getKitCopy().cells[5].name, "Keep");
        EXPECT_EQ (rig.processor.getPendingJobs(), 0);
    }
}

TEST (CellPresets, LoadingIntoSeveralCellsLoadsEachAndReportsFailure)
{
    PresetRig rig;
    rig.makeSampleCell (0, "Kick");
    const auto preset = rig.presets().getChildFile ("Kick.quibzelle");
    juce::String error;
    ASSERT_TRUE (rig.processor.saveCellPreset (0, preset, error)) << error;

    EXPECT_TRUE (rig.processor.loadCellPresetToCells ({ 3, 4, 5 }, preset, error));
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (rig.processor));
    const auto kit = rig.processor.getKitCopy();
    for (const int c : { 3, 4, 5 })
    {
        EXPECT_EQ (kit.cells[(size_t) c].name, "Kick");
        // Each target keeps its own key, 36 plus its index, rather than the source cell's.
        EXPECT_EQ (kit.cells[(size_t) c].keyLow, 36 + c);
        ASSERT_EQ (kit.cells[(size_t) c].layers.size(), 1u);
        EXPECT_NE (kit.cells[(size_t) c].layers[0].sample, nullptr);
    }

    error = {};
    // An empty target list fails without setting any error text; a missing file fails and names
    // the file.
    EXPECT_FALSE (rig.processor.loadCellPresetToCells ({}, preset, error));
    EXPECT_TRUE (error.isEmpty());
    EXPECT_FALSE (rig.processor.loadCellPresetToCells ({ 6 }, rig.presets().getChildFile ("gone.quibzelle"), error));
    EXPECT_EQ (error, "Kein Zellen-Preset: gone.quibzelle");
}

TEST (CellPresets, MovedPresetFindsItsSamplesBesideIt)
{
    PresetRig rig;
    rig.makeSampleCell (0, "Kick");
    juce::String error;
    ASSERT_TRUE (rig.processor.saveCellPreset (0, rig.presets().getChildFile ("Kick.quibzelle"), error)) << error;

    // The whole Presets folder is moved and the original kick deleted, so the only copy left is
    // the one beside the preset.
    const auto moved = rig.temp.folder.getChildFile ("Elsewhere");
    ASSERT_TRUE (rig.presets().moveFileTo (moved));
    rig.kick.deleteFile();

    const auto cell = readCellPreset (moved.getChildFile ("Kick.quibzelle"), error);
    ASSERT_TRUE (cell.has_value()) << error;
    ASSERT_EQ (cell->layers.size(), 1u);
    EXPECT_EQ (cell->layers[0].path, moved.getChildFile ("Kick Samples/kick.wav").getFullPathName());
    EXPECT_TRUE (cell->layers[0].relative.isEmpty());
    // readCellPreset resolves paths but loads no audio; the sample stays null until a job loads
    // it.
    EXPECT_EQ (cell->layers[0].sample, nullptr);

    // Without the samples folder the stored absolute path stays, for the search to try.
    moved.getChildFile ("Kick Samples").deleteRecursively();
    const auto stranded = readCellPreset (moved.getChildFile ("Kick.quibzelle"), error);
    ASSERT_TRUE (stranded.has_value());
    // With no samples folder beside it, the layer keeps the absolute path recorded at save time.
    EXPECT_EQ (stranded->layers[0].path, rig.presets().getChildFile ("Kick Samples/kick.wav").getFullPathName());
}

TEST (CellPresets, PresetInThePreviewedCellEndsThatPreview)
{
    PresetRig rig;
    rig.makeSampleCell (0, "Kick");
    const auto preset = rig.presets().getChildFile ("Kick.quibzelle");
    juce::String error;
    ASSERT_TRUE (rig.processor.saveCellPreset (0, preset, error)) << error;

    // A preview runs on cell 7: loading into cell 6 leaves it, and loading into cell 7 ends it.
    ProcessorTestAccess::setPreview (rig.processor, 7, morvtest::makeSample (100), std::nullopt);
    ASSERT_TRUE (rig.processor.loadCellPreset (6, preset, error));
    EXPECT_TRUE (ProcessorTestAccess::hasPreview (rig.processor));
    ASSERT_TRUE (rig.processor.loadCellPreset (7, preset, error));
    EXPECT_FALSE (ProcessorTestAccess::hasPreview (rig.processor));
    // The loads' jobs are awaited so they finish before the rig is destroyed.
    EXPECT_TRUE (ProcessorTestAccess::waitForJobs (rig.processor));
}

TEST (CellPresets, FolderSettingsFallBackToTheDefaultFolder)
{
    morvtest::ScopedHome home;
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto fallback = documents.getChildFile ("Morvelintaque/Zellen-Presets");
    const auto existing = home.home.folder.getChildFile ("My Presets");
    existing.createDirectory();
    const auto other = home.home.folder.getChildFile ("Last");
    other.createDirectory();

    // Each value is written straight to the settings file, so the getters read what was persisted.
    auto store = [] (const char* key, const juce::String& value)
    {
        juce::PropertiesFile settings (settingsOptions());
        settings.setValue (key, value);
        settings.saveIfNeeded();
    };

    struct Case { juce::String stored; juce::File expected; };
    // An empty value, a relative path, a drive-letter path and a missing folder all fall back to
    // the default; only an existing folder is used.
    const Case cases[] = {
        { "", fallback },
        { "Presets/Mine", fallback },
        { "C:\\Presets", fallback },
        { home.home.folder.getChildFile ("gone").getFullPathName(), fallback },
        { existing.getFullPathName(), existing },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        store ("presetFolder", c.stored);
        EXPECT_EQ (getPresetFolder(), c.expected);
        store ("lastPresetDir", c.stored);
        EXPECT_EQ (getLastPresetDir(), c.expected);
    }
    // Reading a setting must not create the fallback folder.
    EXPECT_FALSE (fallback.exists()) << "reading the setting creates no folder";

    setPresetFolder (existing);
    setLastPresetDir (other);
    EXPECT_EQ (getPresetFolder(), existing);
    EXPECT_EQ (getLastPresetDir(), other);
    // Once the last-used folder is deleted, getLastPresetDir falls back to the preset folder, not
    // to the default.
    other.deleteRecursively();
    EXPECT_EQ (getLastPresetDir(), existing);
    // The setter stores the folder's full path.
    EXPECT_EQ (juce::PropertiesFile (settingsOptions()).getValue ("presetFolder"), existing.getFullPathName());
}
