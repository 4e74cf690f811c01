/*
 * Tests for saving and loading kit files and cell presets through MorvelintaqueProcessor. They
 * cover round trips into a fresh processor, sample copies with free names, and failed saves that
 * must leave files and kit untouched. They also check refused non-kit files, master settings
 * across loads and new kits, and writing saved paths back into a live kit. Links and file modes,
 * and relative paths of missing samples, are tested too. KitRig gives each test a prepared
 * processor, a home and a temporary folder with written sample files; its layers come through the
 * processor's sample cache. Tests usually edit the kit with ProcessorTestAccess::editKit, save or
 * load, wait with waitForJobs, then read getKitCopy.
 */
#include "kit/CellPresets.h"
#include "kit/KitFiles.h"
#include "support/ProcessorTestAccess.h"
#include "support/ReadOnlyFolder.h"
#include "support/SanitizerBuild.h"
#include "support/TestHelpers.h"
#include "support/WavFiles.h"

#include "kit/SampleFiles.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <thread>

namespace
{
namespace P = quib::P;

// Expected error texts contain non-ASCII characters written as UTF-8 escapes. They must be read as
// UTF-8 to compare equal with the processor's texts.
juce::String utf8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

// A processor in a home of its own, with sample files to build kits from.
struct KitRig
{
    KitRig() { processor.prepareToPlay (48000.0, 512); }

    // A layer playing `file`, decoded through the processor's cache as a sample job would.
    Layer loadedLayer (const juce::File& file, int velLow = 0, int velHigh = 127)
    {
        Layer layer;
        // Only the base part is assigned. The velocity range and sample set below are not touched
        // by it.
        static_cast<FileIdentity&> (layer) = FileIdentity::fromFile (file);
        layer.velLow = velLow;
        layer.velHigh = velHigh;
        juce::String error;
        layer.sample = ProcessorTestAccess::sampleCache (processor).load (file, error);
        EXPECT_NE (layer.sample, nullptr) << error;
        return layer;
    }

    // Files go under sources/ in the temporary folder. A kit saved into Kits/ without samples
    // therefore names them as ../sources/<name>.
    juce::File source (const juce::String& name, float level)
    {
        const auto f = temp.folder.getChildFile ("sources").getChildFile (name);
        EXPECT_TRUE (morvtest::writeWav (f, level));
        return f;
    }

    // Goes through the host notification path with a normalised value, as automation from the host
    // would.
    void setHostValue (const juce::String& id, float normalised)
    {
        processor.getParameterTree().getParameter (id)->setValueNotifyingHost (normalised);
    }

    // The raw value is in the parameter's own units, not normalised.
    float hostValue (const juce::String& id) { return processor.getParameterTree().getRawParameterValue (id)->load(); }

    // Declared before `processor`, so both exist for the processor's whole lifetime.
    morvtest::ScopedHome home;
    morvtest::TempFolder temp;
    MorvelintaqueProcessor processor;
};

// Every file below `folder`, as sorted relative paths.
juce::StringArray listing (const juce::File& folder)
{
    // Files and folders are listed recursively by their path relative to `folder`. Comparing two
    // listings therefore shows any file or folder added or removed anywhere below.
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        names.add (f.getRelativePathFrom (folder));
    // The sort is case-sensitive. "kick 2.wav" comes before "kick.wav" because a space sorts
    // before a dot.
    names.sort (false);
    return names;
}

// Only the identity, velocity and round-robin fields are compared, not paths or samples. The check
// therefore holds both for layers that play copies and for those that play the originals.
void expectSameLayers (const Cell& a, const Cell& b)
{
    ASSERT_EQ (a.layers.size(), b.layers.size());
    for (size_t i = 0; i < a.layers.size(); ++i)
    {
        EXPECT_EQ (a.layers[i].file, b.layers[i].file);
        EXPECT_EQ (a.layers[i].md5, b.layers[i].md5);
        EXPECT_EQ (a.layers[i].size, b.layers[i].size);
        EXPECT_EQ (a.layers[i].velLow, b.layers[i].velLow);
        EXPECT_EQ (a.layers[i].velHigh, b.layers[i].velHigh);
        EXPECT_EQ (a.layers[i].rr, b.layers[i].rr);
    }
}
}

// The round trip runs twice, without and with sample copies. Everything set up in one processor
// must come back alike in a fresh processor that loads only the written file.
TEST (KitFiles, SavedKitLoadsAlikeInAFreshProcessor)
{
    for (const bool withSamples : { false, true })
    {
        SCOPED_TRACE (withSamples ? "with samples" : "without samples");
        KitRig rig;
        const auto kick = rig.source ("kick.wav", 0.5f);
        const auto snare = rig.source ("snare.wav", 0.25f);

        // Cell 0 gets two velocity-split layers (0..63 and 64..127), the second in round robin 1.
        // Cell 5 is a synth with a mod slot, and cell 100 has only keys and a colour.
        ProcessorTestAccess::editKit (rig.processor, [&] (Kit& kit)
        {
            auto& c0 = kit.cells[0];
            c0.name = "Bass";
            c0.params[P::volume] = -6.0f;
            c0.params[P::cutoff] = 2000.0f;
            c0.layers = { rig.loadedLayer (kick, 0, 63), rig.loadedLayer (snare, 64, 127) };
            c0.layers[1].rr = 1;

            auto& c5 = kit.cells[5];
            c5.name = "Zap";
            c5.source = 1;
            setSynthParam (c5.synth, 1, 60.0f);
            c5.mods[0] = { 2, P::cutoff, 74, 0.5f, false };

            kit.cells[100].keyLow = 50;
            kit.cells[100].keyHigh = 52;
            kit.cells[100].colour = 3;
        });
        // These settings live outside the cells and must travel through the file as well: a master
        // mod slot, a host mapping, a cell mapping and a host value.
        rig.processor.setMasterModSlot (2, { 1, 5, 74, 0.25f, false });
        rig.processor.mapHostParam ("volume", 7);
        rig.processor.mapCellParam ({ 0 }, P::pan, 10);
        rig.setHostValue ("volume", 0.3f);
        const float savedVolume = rig.hostValue ("volume");

        const auto kits = rig.temp.folder.getChildFile ("Kits");
        juce::String error;
        // The kit is saved under a ".txt" name. The written file gets the ".quib" extension
        // instead, and the kit takes its name from the file name.
        ASSERT_TRUE (rig.processor.saveKit (kits.getChildFile ("Set A.txt"), withSamples, error)) << error;
        EXPECT_TRUE (error.isEmpty());

        const auto written = kits.getChildFile ("Set A.quib");
        ASSERT_TRUE (written.existsAsFile());
        EXPECT_FALSE (kits.getChildFile ("Set A.txt").exists());
        EXPECT_EQ (ProcessorTestAccess::kitFile (rig.processor), written.getFullPathName());

        // Plain ASCII with the framework's header and line ends.
        juce::MemoryBlock bytes;
        written.loadFileAsData (bytes);
        const auto text = bytes.toString();
        // The text must start with the framework's XML header, followed by CRLF line ends and the
        // root element.
        EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<QuibKit "));
        // Every byte must be below 0x80, so the kit file must be plain ASCII throughout.
        for (size_t i = 0; i < bytes.getSize(); ++i)
            ASSERT_LT ((unsigned char) bytes[i], 0x80u);

        // Copies go into a folder beside the kit, named after the kit with " Samples" appended.
        const auto samples = kits.getChildFile ("Set A Samples");
        const auto live = rig.processor.getKitCopy();
        EXPECT_EQ (live.name, "Set A");
        if (withSamples)
        {
            // With copies, each layer's path points at its copy, and its relative path is taken
            // from the kit's folder.
            EXPECT_EQ (listing (samples), juce::StringArray ({ "kick.wav", "snare.wav" }));
            EXPECT_EQ (live.cells[0].layers[0].path, samples.getChildFile ("kick.wav").getFullPathName());
            EXPECT_EQ (live.cells[0].layers[1].relative, "Set A Samples/snare.wav");
            // The copies alone must be enough from now on.
            rig.temp.folder.getChildFile ("sources").deleteRecursively();
        }
        else
        {
            // Without copies, no samples folder is made. Layers keep their original paths, reached
            // relatively from Kits/ as ../sources/.
            EXPECT_FALSE (samples.exists());
            EXPECT_EQ (live.cells[0].layers[0].path, kick.getFullPathName());
            EXPECT_EQ (live.cells[0].layers[0].relative, "../sources/kick.wav");
        }

        // The fresh processor's host volume is moved to 0.9 first. Reading savedVolume back
        // afterwards then shows the value came from the file.
        MorvelintaqueProcessor fresh;
        fresh.getParameterTree().getParameter ("volume")->setValueNotifyingHost (0.9f);
        fresh.loadKit (written);
        ASSERT_TRUE (ProcessorTestAccess::waitForJobs (fresh));
        // An empty status text means every sample of the loaded kit was found.
        EXPECT_TRUE (fresh.takeStatusMessage().isEmpty());

        const auto loaded = fresh.getKitCopy();
        EXPECT_EQ (loaded.name, "Set A");
        EXPECT_EQ (ProcessorTestAccess::kitFile (fresh), written.getFullPathName());
        for (const int c : { 0, 5, 100 })
        {
            SCOPED_TRACE ("cell " + juce::String (c));
            const auto& a = live.cells[(size_t) c];
            const auto& b = loaded.cells[(size_t) c];
            EXPECT_EQ (a.name, b.name);
            EXPECT_EQ (a.keyLow, b.keyLow);
            EXPECT_EQ (a.keyHigh, b.keyHigh);
            EXPECT_EQ (a.source, b.source);
            EXPECT_EQ (a.colour, b.colour);
            EXPECT_EQ (a.mods, b.mods);
            EXPECT_EQ (getSynthParam (a.synth, 1), getSynthParam (b.synth, 1));
            for (int p = 0; p < quib::numCellParams; ++p)
                EXPECT_EQ (a.params[p], b.params[p]) << cellSpec (p).id;
            expectSameLayers (a, b);
        }
        // Each loaded sample must come from the right place: the copies when samples were saved
        // (the sources are gone by then), else the original folder.
        for (const auto& layer : loaded.cells[0].layers)
        {
            ASSERT_NE (layer.sample, nullptr) << layer.file;
            EXPECT_EQ (layer.sample->path, withSamples ? samples.getChildFile (layer.file).getFullPathName()
                                                       : kick.getSiblingFile (layer.file).getFullPathName());
        }
        EXPECT_EQ (loaded.masterMods, live.masterMods);
        // Both mappings come back in the order they were made: the host mapping first, then the
        // cell mapping.
        ASSERT_EQ (loaded.midiMappings.size(), 2u);
        EXPECT_EQ (loaded.midiMappings[0].hostId, "volume");
        EXPECT_EQ (loaded.midiMappings[1].param, (int) P::pan);
        // Master values from the file end up in the host parameters, as checked next, and are not
        // kept in the kit's masterParams.
        EXPECT_TRUE (loaded.masterParams.empty());
        EXPECT_FLOAT_EQ (fresh.getParameterTree().getRawParameterValue ("volume")->load(), savedVolume);
    }
}

// Two different files named kick.wav are saved with samples into one folder. The second must get a
// numbered name, and the file used twice must be copied once.
TEST (KitFiles, CollidingNamesGetNumbersAndSharedFilesCopyOnce)
{
    morvtest::ScopedHome home;
    morvtest::TempFolder temp;
    // The names are the same but the folders differ, so the copies must be told apart by content.
    const auto kickA = temp.folder.getChildFile ("a/kick.wav");
    const auto kickB = temp.folder.getChildFile ("b/kick.wav");
    ASSERT_TRUE (morvtest::writeWav (kickA, 0.5f));
    ASSERT_TRUE (morvtest::writeWav (kickB, 0.25f));
    const auto target = temp.folder.getChildFile ("Kits/Live Set.quib");
    const auto samples = target.getSiblingFile ("Live Set Samples");

    // Saving twice from kits that name the original files must reuse both copies.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE ("save " + juce::String (round + 1));
        // Each round builds a new processor whose layers name the original files. In the second
        // round the copies already exist, and must be found by content rather than copied again as
        // "kick 3.wav".
        MorvelintaqueProcessor processor;
        auto& cache = ProcessorTestAccess::sampleCache (processor);
        auto layerOf = [&] (const juce::File& f)
        {
            Layer layer;
            static_cast<FileIdentity&> (layer) = FileIdentity::fromFile (f);
            juce::String error;
            layer.sample = cache.load (f, error);
            return layer;
        };
        ProcessorTestAccess::editKit (processor, [&] (Kit& kit)
        {
            // kickA is used in two cells but must give a single copy.
            kit.cells[0].layers = { layerOf (kickA), layerOf (kickB) };
            kit.cells[1].layers = { layerOf (kickA) };
        });

        juce::String error;
        ASSERT_TRUE (processor.saveKit (target, true, error)) << error;
        // kick.wav is taken by kickA's copy, so kickB's copy takes the next free name, "kick
        // 2.wav".
        EXPECT_EQ (listing (samples), juce::StringArray ({ "kick 2.wav", "kick.wav" }));
        EXPECT_EQ (md5OfFile (samples.getChildFile ("kick.wav")), md5OfFile (kickA));
        EXPECT_EQ (md5OfFile (samples.getChildFile ("kick 2.wav")), md5OfFile (kickB));

        // The save writes the new names and paths back into the live kit, so that the kit now
        // plays the copies.
        const auto kit = processor.getKitCopy();
        EXPECT_EQ (kit.cells[0].layers[0].file, "kick.wav");
        EXPECT_EQ (kit.cells[0].layers[1].file, "kick 2.wav");
        EXPECT_EQ (kit.cells[0].layers[1].path, samples.getChildFile ("kick 2.wav").getFullPathName());
        EXPECT_EQ (kit.cells[0].layers[1].relative, "Live Set Samples/kick 2.wav");
        EXPECT_EQ (kit.cells[1].layers[0].path, samples.getChildFile ("kick.wav").getFullPathName());

        // Saving the kit that now plays the copies leaves them where they are.
        ASSERT_TRUE (processor.saveKit (target, true, error)) << error;
        EXPECT_EQ (listing (samples), juce::StringArray ({ "kick 2.wav", "kick.wav" }));
    }
}

// Whatever already has the name a sample's copy would take (a folder with files in it, a
// link, even one that leads nowhere or to a device) is the user's: the copy takes the next
// free name and nothing is deleted or replaced.
TEST (KitFiles, SavingWithSamplesTakesTheNextFreeNameAndDeletesNothing)
{
    // Each case puts something of its own at samples/kick.wav before the save.
    struct Case { const char* what; std::function<bool (const juce::File& name)> occupy; };
    const Case cases[] = {
        { "a folder with a file in it", [] (const juce::File& name)
          { return name.getChildFile ("notes.txt").create().wasOk() && name.getChildFile ("notes.txt").replaceWithText ("mine"); } },
        { "a link that leads nowhere", [] (const juce::File& name)
          { return name.getSiblingFile ("gone.wav").createSymbolicLink (name, true); } },
        { "a link to a device", [] (const juce::File& name)
          { return juce::File ("/dev/zero").createSymbolicLink (name, true); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KitRig rig;
        const auto kick = rig.source ("kick.wav", 0.5f);
        const auto layer = rig.loadedLayer (kick);
        ProcessorTestAccess::editKit (rig.processor, [&] (Kit& kit) { kit.cells[0].layers = { layer }; });

        const auto target = rig.temp.folder.getChildFile ("Kits/Set.quib");
        const auto samples = target.getSiblingFile ("Set Samples");
        const auto taken = samples.getChildFile ("kick.wav");
        // The samples folder must exist first so that each case can occupy a name inside it.
        ASSERT_TRUE (samples.createDirectory());
        ASSERT_TRUE (c.occupy (taken));
        const auto before = listing (samples);

        juce::String error;
        ASSERT_TRUE (rig.processor.saveKit (target, true, error)) << error;
        // The only expected change is one new file, "kick 2.wav". Everything in `before` must
        // still be listed.
        auto expected = before;
        expected.add ("kick 2.wav");
        expected.sort (false);
        EXPECT_EQ (listing (samples), expected);
        // The folder case must keep "mine". For the two links `taken` is no folder, so the read
        // finds no notes.txt and gives an empty text.
        EXPECT_EQ (taken.getChildFile ("notes.txt").loadFileAsString(), taken.isDirectory() ? "mine" : "");
        // The copy's content must match the md5 recorded for the layer.
        EXPECT_EQ (md5OfFile (samples.getChildFile ("kick 2.wav")), layer.md5);
        EXPECT_EQ (rig.processor.getKitCopy().cells[0].layers[0].path, samples.getChildFile ("kick 2.wav").getFullPathName());
    }
}

// Three ways for a save to fail. Each must give its exact text, leave files and the previous kit
// file alone, and keep the live kit with its unsaved change.
TEST (KitFiles, FailedSaveGivesItsTextAndChangesNothing)
{
    enum class Failure { kitFolder, samplesFolderReadOnly, fileReadOnly };
    struct Case { const char* name; Failure failure; bool withSamples; };
    const Case cases[] = {
        { "kit folder cannot be made", Failure::kitFolder, false },
        { "read-only folder, with samples", Failure::samplesFolderReadOnly, true },
        { "read-only folder, without samples", Failure::fileReadOnly, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KitRig rig;
        const auto kick = rig.source ("kick.wav", 0.5f);
        ProcessorTestAccess::editKit (rig.processor, [&] (Kit& kit) { kit.cells[0].layers = { rig.loadedLayer (kick) }; });

        const auto folder = rig.temp.folder.getChildFile ("Kits");
        const auto previous = folder.getChildFile ("Set.quib");
        juce::String error;
        // A first save that succeeds creates the file, and the kit file entry, that the failed
        // save must not disturb.
        ASSERT_TRUE (rig.processor.saveKit (previous, false, error)) << error;
        const auto previousText = previous.loadFileAsString();

        // A change that the failed save would have written.
        ProcessorTestAccess::editKit (rig.processor, [] (Kit& kit) { kit.cells[0].name = "Changed"; });
        // Taken after the change, so it holds the unsaved state that must survive the failure.
        const auto before = rig.processor.getKitCopy();

        juce::File target = previous;
        juce::String expected;
        std::unique_ptr<morvtest::ReadOnlyFolder> readOnly;
        switch (c.failure)
        {
            case Failure::kitFolder:
            {
                // A plain file takes the place where a folder must be made, so making the kit's
                // folder beneath it fails. The text names the blocking file.
                const auto blocker = rig.temp.folder.getChildFile ("blocker");
                blocker.replaceWithText ("a file where a folder should be");
                target = blocker.getChildFile ("Set.quib");
                expected = utf8 ("Ordner l\xc3\xa4sst sich nicht anlegen: ") + blocker.getFullPathName();
                break;
            }
            // In a read-only folder, a save with samples fails on making the samples folder, so
            // the text names that folder.
            case Failure::samplesFolderReadOnly:
                readOnly = std::make_unique<morvtest::ReadOnlyFolder> (folder);
                expected = utf8 ("Ordner l\xc3\xa4sst sich nicht anlegen: ") + folder.getChildFile ("Set Samples").getFullPathName();
                break;
            // Without samples, the same read-only folder makes the kit file itself fail to be
            // written. The text names the existing file.
            case Failure::fileReadOnly:
                readOnly = std::make_unique<morvtest::ReadOnlyFolder> (folder);
                expected = utf8 ("Datei l\xc3\xa4sst sich nicht schreiben: ") + previous.getFullPathName();
                break;
        }
        // When the folder could not be made read-only, the save could succeed. The case is then
        // marked as failed and skipped.
        if (readOnly != nullptr && ! readOnly->holds())
        {
            ADD_FAILURE() << "the folder could not be made read-only";
            continue;
        }
        // Listed after the folder is set up, so any file the save leaves behind would show as a
        // difference.
        const auto filesBefore = listing (folder);

        error = {};
        EXPECT_FALSE (rig.processor.saveKit (target, c.withSamples, error));
        EXPECT_EQ (error, expected);
        readOnly.reset();

        EXPECT_EQ (previous.loadFileAsString(), previousText);
        EXPECT_EQ (listing (folder), filesBefore);
        // No file with "temp" in its name may be left anywhere below the folder.
        EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, true, "*temp*").isEmpty());

        // The failure must not write any paths or relative paths back into the live kit. The
        // unsaved name must still be there.
        const auto after = rig.processor.getKitCopy();
        EXPECT_EQ (after.name, before.name);
        EXPECT_EQ (after.cells[0].name, "Changed");
        EXPECT_EQ (after.cells[0].layers[0].path, before.cells[0].layers[0].path);
        EXPECT_EQ (after.cells[0].layers[0].relative, before.cells[0].layers[0].relative);
        EXPECT_EQ (ProcessorTestAccess::kitFile (rig.processor), previous.getFullPathName());
    }
}

// Files that are not kits are refused at once, with one fixed text plus the file name. The kit
// that was loaded before stays in place.
TEST (KitFiles, FileThatIsNoKitPostsItsTextAndChangesNothing)
{
    struct Case { const char* name; const char* content; };
    // The cases are plain text, another root element, an empty file, and a kit document whose
    // document type refers to an outside file. The last one (null content) is a file that is never
    // written.
    const Case cases[] = {
        { "text.quib", "just some words" },
        { "state.quib", "<MorvelintaqueState version=\"1\"/>" },
        { "empty.quib", "" },
        { "external.quib", "<?xml version=\"1.0\"?><!DOCTYPE QuibKit SYSTEM \"/etc/passwd\"><QuibKit name=\"x\"/>" },
        { "missing.quib", nullptr },
    };

    KitRig rig;
    // A small valid kit is loaded first. Its name "Good" comes from the file name, and its status
    // text is taken so that later takes hold only the refusal.
    const auto good = rig.temp.folder.getChildFile ("Good.quib");
    good.replaceWithText ("<QuibKit><Cell slot=\"0\" name=\"Keep\"/></QuibKit>");
    rig.processor.loadKit (good);
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (rig.processor));
    rig.processor.takeStatusMessage();
    // A generation that stays unchanged shows that no kit was swapped in.
    const int generation = ProcessorTestAccess::generation (rig.processor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bad = rig.temp.folder.getChildFile (c.name);
        if (c.content != nullptr)
            bad.replaceWithData (c.content, std::strlen (c.content));

        // Nothing is waited for here: the refusal text must be there at once. Afterwards no job
        // may be pending, so the load stops before queuing any work.
        rig.processor.loadKit (bad);
        EXPECT_EQ (rig.processor.takeStatusMessage(), juce::String ("Keine Morvelintaque-Kit-Datei: ") + c.name);
        const auto kit = rig.processor.getKitCopy();
        EXPECT_EQ (kit.name, "Good");
        EXPECT_EQ (kit.cells[0].name, "Keep");
        EXPECT_EQ (ProcessorTestAccess::kitFile (rig.processor), good.getFullPathName());
        EXPECT_EQ (ProcessorTestAccess::generation (rig.processor), generation);
        EXPECT_EQ (rig.processor.getPendingJobs(), 0);
    }
}

// A loaded kit takes its name from the file name, whatever its name attribute says. Master mod
// slots and the IR are replaced only when the file has the matching elements.
TEST (KitFiles, LoadedKitTakesItsFileNameAndKeepsWhatTheFileDoesNotName)
{
    const ModSlot current { 1, 5, 20, 0.5f, false };
    struct Case { const char* document; bool keepsMasterSlots; bool keepsIr; };
    // With no Master and no IR, both are kept. Empty Master and IR elements reset both. A Master
    // element with only a Param still resets the slots but keeps the IR.
    const Case cases[] = {
        { "<QuibKit name=\"Other\"/>", true, true },
        { "<QuibKit name=\"Other\"><Master/><IR/></QuibKit>", false, false },
        { "<QuibKit name=\"Other\"><Master><Param id=\"volume\" value=\"-3.0\"/></Master></QuibKit>", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.document);
        KitRig rig;
        const auto ir = rig.source ("room.wav", 0.5f);
        // Slot 4 and an IR are set before the load, so each case can show whether they were kept.
        rig.processor.setMasterModSlot (4, current);
        ProcessorTestAccess::editKit (rig.processor, [&] (Kit& kit) { kit.ir = rig.loadedLayer (ir); });

        const auto file = rig.temp.folder.getChildFile ("Set A.quib");
        file.replaceWithText (c.document);
        rig.processor.loadKit (file);
        ASSERT_TRUE (ProcessorTestAccess::waitForJobs (rig.processor));

        const auto kit = rig.processor.getKitCopy();
        // The file says "Other", but the kit is named "Set A" after the file.
        EXPECT_EQ (kit.name, "Set A");
        EXPECT_EQ (kit.masterMods[4] == current, c.keepsMasterSlots);
        EXPECT_EQ (kit.ir.sample != nullptr, c.keepsIr);
        EXPECT_EQ (kit.ir.path == ir.getFullPathName(), c.keepsIr);
        // Even a Param inside Master leaves masterParams empty after the load.
        EXPECT_TRUE (kit.masterParams.empty());
    }
}

// newKit clears the cells, mappings and kit file. It keeps the master mod slots, the IR and the
// host values, and counts one generation up.
TEST (KitFiles, NewKitKeepsMasterModulationImpulseResponseAndHostValues)
{
    KitRig rig;
    const auto ir = rig.source ("room.wav", 0.5f);
    const ModSlot slot { 1, 5, 20, 0.5f, false };
    rig.processor.setMasterModSlot (0, slot);
    rig.processor.mapHostParam ("volume", 7);
    rig.setHostValue ("volume", 0.2f);
    const float volume = rig.hostValue ("volume");
    ProcessorTestAccess::editKit (rig.processor, [&] (Kit& kit)
    {
        kit.ir = rig.loadedLayer (ir);
        kit.name = "Old";
        kit.cells[3].name = "Snare";
        kit.cells[3].keyLow = kit.cells[3].keyHigh = 60;
    });
    juce::String error;
    // A save first, so there is a kit file that newKit must clear.
    ASSERT_TRUE (rig.processor.saveKit (rig.temp.folder.getChildFile ("Old.quib"), false, error));
    const int generation = ProcessorTestAccess::generation (rig.processor);

    rig.processor.newKit();

    const auto kit = rig.processor.getKitCopy();
    EXPECT_EQ (kit.name, "Neues Kit");
    EXPECT_EQ (kit.masterMods[0], slot);
    EXPECT_NE (kit.ir.sample, nullptr);
    EXPECT_TRUE (kit.cells[3].name.isEmpty());
    // The cleared cell 3 is back on its default key 39, not the 60 it had.
    EXPECT_EQ (kit.cells[3].keyLow, 39);
    EXPECT_TRUE (kit.midiMappings.empty());
    EXPECT_TRUE (ProcessorTestAccess::kitFile (rig.processor).isEmpty());
    EXPECT_EQ (ProcessorTestAccess::generation (rig.processor), generation + 1);
    EXPECT_FLOAT_EQ (rig.hostValue ("volume"), volume);
    EXPECT_FALSE (ProcessorTestAccess::learnWanted (rig.processor).first);
}

// collectMasterParamValues reads the host parameters into id/value pairs, and
// applyMasterParamValues writes such pairs back.
TEST (KitFiles, MasterValuesTravelBetweenHostParametersAndKits)
{
    KitRig rig;
    // One entry per master parameter, in masterParamId order, each with the host's raw value.
    const auto values = rig.processor.collectMasterParamValues();
    ASSERT_EQ ((int) values.size(), numMasterParams);
    for (int i = 0; i < numMasterParams; ++i)
    {
        EXPECT_EQ (values[(size_t) i].id, masterParamId (i));
        EXPECT_EQ (values[(size_t) i].value, rig.processor.getParameterTree().getRawParameterValue (masterParamId (i))->load());
    }

    const auto& volumeRange = rig.processor.getParameterTree().getParameter ("volume")->getNormalisableRange();
    const float before = rig.hostValue ("volume");
    // Unknown ids and values that are no number are skipped; values outside the range are limited.
    rig.processor.applyMasterParamValues ({ { "noSuchParameter", 1.0f },
                                            { "volume", std::numeric_limits<float>::quiet_NaN() } });
    EXPECT_EQ (rig.hostValue ("volume"), before);
    // 1e6 is limited to the end of the volume range.
    rig.processor.applyMasterParamValues ({ { "volume", 1.0e6f } });
    EXPECT_EQ (rig.hostValue ("volume"), volumeRange.end);
    rig.processor.applyMasterParamValues ({ { "volume", -3.0f } });
    // -3 lies inside the range and is expected to be snapped exactly as the range's
    // snapToLegalValue does.
    EXPECT_FLOAT_EQ (rig.hostValue ("volume"), volumeRange.snapToLegalValue (-3.0f));
}

// setMasterModSlot notifies only when the slot really changes. Invalid indices do nothing, and a
// target the master table lacks is stored as -1.
TEST (KitFiles, MasterModSlotChangesOnlyWhenDifferent)
{
    KitRig rig;
    // Counts delivered callbacks; the broadcaster coalesces pending messages, so each dispatch
    // adds at most one.
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;
    auto& broadcaster = rig.processor.getBroadcaster();
    broadcaster.addChangeListener (&counter);

    const ModSlot slot { 5, 10, 74, -0.5f, false };
    struct Case { int index; ModSlot slot; bool announced; };
    const Case cases[] = {
        { 3, slot, true },
        { 3, slot, false },                          // equal field by field
        { 8, { 1, 2, 3, 0.5f, false }, false },      // no such slot
        { -1, { 1, 2, 3, 0.5f, false }, false },
        { 3, { 5, 10, 74, -0.5f, true }, true },
        { 1, { 5, 99, 74, 0.5f, false }, true },     // target outside the master table: kept as none
    };
    for (const auto& c : cases)
    {
        // Earlier notifications are flushed before the count is reset, and the dispatch after the
        // call delivers this case's message synchronously.
        broadcaster.dispatchPendingMessages();
        counter.count = 0;
        rig.processor.setMasterModSlot (c.index, c.slot);
        broadcaster.dispatchPendingMessages();
        EXPECT_EQ (counter.count, c.announced ? 1 : 0) << "slot " << c.index;
    }

    const auto slots = rig.processor.getMasterModSlots();
    // Slot 3 holds the last value set. Slot 1 has target -1 in place of 99, and slot 0 was never
    // touched.
    EXPECT_EQ (slots[3], (ModSlot { 5, 10, 74, -0.5f, true }));
    EXPECT_EQ (slots[1], (ModSlot { 5, -1, 74, 0.5f, false }));
    EXPECT_EQ (slots[0], ModSlot());
    broadcaster.removeChangeListener (&counter);
}

// A job that replaces or adds layers while the kit is being written must not have the saved
// identities written over its own layers: each layer is matched by the sample it plays.
TEST (KitFiles, WriteBackAfterSaveMatchesLayersBySample)
{
    // Four different samples. Two are in the kit at save time; two are put in while the save is
    // blocked.
    KitRig rig;
    const auto kick = rig.source ("kick.wav", 0.5f);
    const auto snare = rig.source ("snare.wav", 0.25f);
    const auto hat = rig.source ("hat.wav", 0.125f);
    const auto clap = rig.source ("clap.wav", 0.75f);

    // A pipe stands in for a slow disk: the save's copy of it waits until the test lets it go.
    const auto slow = rig.temp.folder.getChildFile ("sources/slow.wav");
    // Opening this named pipe for reading blocks until a writer opens it, so the save stops on
    // this layer.
    ASSERT_EQ (::mkfifo (slow.getFullPathName().toRawUTF8(), 0600), 0);
    // The layer is built by hand, not through the cache, because reading the pipe would block. Its
    // sample carries only the path.
    Layer slowLayer;
    slowLayer.path = slow.getFullPathName();
    slowLayer.file = "slow.wav";
    slowLayer.md5 = "0123456789abcdef0123456789abcdef";
    slowLayer.sample = std::make_shared<quib::SampleData>();
    slowLayer.sample->path = slow.getFullPathName();

    ProcessorTestAccess::editKit (rig.processor, [&] (Kit& kit)
    {
        // Cell 0 starts with the slow layer at index 0 and kick at index 1. The later insert
        // shifts both, so matching by index would go wrong.
        kit.cells[0].layers = { slowLayer, rig.loadedLayer (kick) };
        kit.cells[1].layers = { rig.loadedLayer (snare) };
    });

    const auto target = rig.temp.folder.getChildFile ("Kits/Set.quib");
    bool saved = false;
    juce::String error;
    std::atomic<bool> finished { false };
    // The save runs on its own thread because it will block on the pipe.
    std::thread saver ([&] { saved = rig.processor.saveKit (target, true, error); finished = true; });

    // The pipe opens for writing once the save reads from it: the kit has been copied by then.
    int pipe = -1;
    // The deadline of 10 s is stretched by the factor for slower sanitizer builds.
    const auto giveUp = juce::Time::getMillisecondCounter() + 10000u * morvtest::sanitizerSlowdown;
    // A non-blocking write-only open of a FIFO fails while no reader has it open. Success
    // therefore means the save has opened it for reading.
    while (pipe < 0 && ! finished && juce::Time::getMillisecondCounter() < giveUp)
        if ((pipe = ::open (slow.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK)) < 0)
            juce::Thread::sleep (2);
    if (pipe < 0)
    {
        // A save that reaches the pipe only now would wait for a writer for ever: a writer
        // that closes at once lets a waiting open through, and without the pipe's name a
        // later one fails.
        const int release = ::open (slow.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK);
        ::unlink (slow.getFullPathName().toRawUTF8());
        if (release >= 0)
            ::close (release);
        saver.join();
        FAIL() << "the save never read the sample: " << error;
    }
    // Both layers are loaded before the edit, so the kit changes in a single editKit call while
    // the save is still blocked.
    const auto hatLayer = rig.loadedLayer (hat);
    const auto clapLayer = rig.loadedLayer (clap);
    ProcessorTestAccess::editKit (rig.processor, [&] (Kit& kit)
    {
        // Hat goes in front of cell 0 and clap replaces snare in cell 1. Neither was part of the
        // kit the save copied.
        kit.cells[0].layers.insert (kit.cells[0].layers.begin(), hatLayer);
        kit.cells[1].layers[0] = clapLayer;
    });
    ::close (pipe);
    saver.join();
    ASSERT_TRUE (saved) << error;

    const auto samples = target.getSiblingFile ("Set Samples");
    const auto kit = rig.processor.getKitCopy();
    // Hat keeps its own path. The slow and kick layers, now at indices 1 and 2, get their copies.
    // Clap keeps its own file name and md5 rather than receiving snare's saved identity.
    ASSERT_EQ (kit.cells[0].layers.size(), 3u);
    EXPECT_EQ (kit.cells[0].layers[0].path, hat.getFullPathName());
    EXPECT_EQ (kit.cells[0].layers[0].md5, hatLayer.md5);
    EXPECT_EQ (kit.cells[0].layers[1].path, samples.getChildFile ("slow.wav").getFullPathName());
    EXPECT_EQ (kit.cells[0].layers[2].path, samples.getChildFile ("kick.wav").getFullPathName());
    EXPECT_EQ (kit.cells[0].layers[2].relative, "Set Samples/kick.wav");
    EXPECT_EQ (kit.cells[1].layers[0].path, clap.getFullPathName());
    EXPECT_EQ (kit.cells[1].layers[0].file, "clap.wav");
    EXPECT_EQ (kit.cells[1].layers[0].md5, clapLayer.md5);
}

// Only a path starting with "/" counts as absolute here. Drive letters, backslash server paths, a
// leading "~" and the empty string do not.
TEST (KitFiles, AbsolutePathsAreThoseOfThisPlatform)
{
    struct Case { const char* path; bool absolute; };
    const Case cases[] = { { "/home/x/kit.quib", true }, { "kit.quib", false }, { "Kits/kit.quib", false },
                           { "C:\\Kits\\kit.quib", false }, { "\\\\server\\kit.quib", false }, { "~/kit.quib", false },
                           { "", false } };
    for (const auto& c : cases)
        EXPECT_EQ (isPlatformAbsolutePath (c.path), c.absolute) << c.path;
}

// "drums samples" and "Drums Samples" are two folders on this system: a sample lying in the
// one is no copy in the other, and a kit saved with samples must end up with its own copies.
TEST (KitFiles, SamplesInAFolderDifferingOnlyInCaseAreCopied)
{
    struct Case { const char* what; const char* sampleFolder; const char* kit; };
    const Case cases[] = {
        { "samples beside the kit in a folder of the same name in other case", "Kits/drums samples", "Kits/Drums.quib" },
        { "a kit renamed only in case", "Kits/Live Samples", "Kits/live.quib" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        KitRig rig;
        const auto kick = rig.temp.folder.getChildFile (c.sampleFolder).getChildFile ("kick.wav");
        ASSERT_TRUE (morvtest::writeWav (kick, 0.5f));
        const auto layer = rig.loadedLayer (kick);
        ProcessorTestAccess::editKit (rig.processor, [&] (Kit& kit) { kit.cells[0].layers = { layer }; });

        const auto target = rig.temp.folder.getChildFile (c.kit);
        // The samples folder is named after the kit file with its own case. For "Drums.quib" it is
        // "Drums Samples", not the existing "drums samples".
        const auto samples = samplesFolderFor (target);
        juce::String error;
        ASSERT_TRUE (rig.processor.saveKit (target, true, error)) << error;
        // Exactly one file is expected in the new folder: the copy, with the layer's content.
        EXPECT_EQ (listing (samples), juce::StringArray ({ "kick.wav" }));
        EXPECT_EQ (md5OfFile (samples.getChildFile ("kick.wav")), layer.md5);
        EXPECT_EQ (rig.processor.getKitCopy().cells[0].layers[0].path, samples.getChildFile ("kick.wav").getFullPathName());

        // The user clears the old folder: the saved kit still has everything it needs.
        kick.getParentDirectory().deleteRecursively();
        // A fresh processor loads the saved kit with the old folder gone; every sample must be
        // found.
        MorvelintaqueProcessor fresh;
        fresh.loadKit (target);
        ASSERT_TRUE (ProcessorTestAccess::waitForJobs (fresh));
        const auto loaded = fresh.getKitCopy();
        ASSERT_EQ (loaded.cells[0].layers.size(), 1u);
        EXPECT_NE (loaded.cells[0].layers[0].sample, nullptr);
        EXPECT_EQ (fresh.countMissingSamples(), 0);
    }
}

namespace
{
// The two save commands: a kit, with or without its samples, and a cell preset (always with).
struct SaveKind
{
    // Label used in the test trace.
    const char* what;
    bool preset;
    bool withSamples;

    // A cell preset goes to "Pad.quibzelle" and a kit to "Set.quib", both in the given folder.
    juce::File target (const juce::File& folder) const { return folder.getChildFile (preset ? "Pad.quibzelle" : "Set.quib"); }

    // A preset saves cell 0 only. `withSamples` is passed on just for kits.
    bool save (MorvelintaqueProcessor& processor, const juce::File& file, juce::String& error) const
    {
        return preset ? processor.saveCellPreset (0, file, error) : processor.saveKit (file, withSamples, error);
    }
};

// A kit without samples, a kit with samples, and a cell preset; each save test runs for all three.
const SaveKind saveKinds[] = {
    { "kit", false, false },
    { "kit with samples", false, true },
    { "cell preset", true, true },
};

// stat follows links, so the mode is that of the file a link leads to. The mask keeps the
// permission and special bits. -1 means stat failed.
int modeOf (const juce::File& file)
{
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}
}

// A file that this process may not write stays as it is, even though its folder would let a
// new file take its name: the save fails with the write error and changes nothing at all.
// Root overrides file permissions, so the test drops that capability for its own thread.
TEST (KitFiles, SaveOverAFileThatMayNotBeWrittenIsRefused)
{
    // The first save succeeds and records the file's text, the folder listing and the kit file,
    // which the refused save must all leave alone.
    for (const auto& kind : saveKinds)
    {
        SCOPED_TRACE (kind.what);
        KitRig rig;
        const auto kick = rig.source ("kick.wav", 0.5f);
        ProcessorTestAccess::editKit (rig.processor, [&] (Kit& kit) { kit.cells[0].layers = { rig.loadedLayer (kick) }; });
        const auto folder = rig.temp.folder.getChildFile ("Kits");
        const auto target = kind.target (folder);
        juce::String error;
        ASSERT_TRUE (kind.save (rig.processor, target, error)) << error;
        const auto previousText = target.loadFileAsString();
        const auto previousNames = listing (folder);
        const auto previousKitFile = ProcessorTestAccess::kitFile (rig.processor);

        // A change the refused save would have written, with a sample it would have copied.
        const auto snare = rig.source ("snare.wav", 0.25f);
        // Adding snare gives the refused save something to write and, for kinds with samples, a
        // file it would have to copy.
        ProcessorTestAccess::editKit (rig.processor, [&] (Kit& kit) { kit.cells[0].layers.push_back (rig.loadedLayer (snare)); });
        const auto before = rig.processor.getKitCopy();

        bool saved = true;
        {
            // Read-only only within this block; the save is attempted while it holds.
            morvtest::ReadOnlyFile readOnly (target);
            ASSERT_TRUE (readOnly.holds()) << "the file could not be made read-only";
            error = {};
            saved = kind.save (rig.processor, target, error);
        }
        EXPECT_FALSE (saved);
        EXPECT_EQ (error, utf8 ("Datei l\xc3\xa4sst sich nicht schreiben: ") + target.getFullPathName());
        EXPECT_EQ (target.loadFileAsString(), previousText);
        // The mode is still 0444 after the block, so the refused save did not alter it.
        EXPECT_EQ (modeOf (target), 0444);
        // The listing is unchanged: no samples folder, no copy and no temporary file appeared.
        EXPECT_EQ (listing (folder), previousNames) << "no samples folder, no copy, no temporary file";

        // Neither layer's path or relative path was written back, and the kit file is still the
        // one from the first save.
        const auto after = rig.processor.getKitCopy();
        ASSERT_EQ (after.cells[0].layers.size(), 2u);
        for (size_t i = 0; i < 2; ++i)
        {
            EXPECT_EQ (after.cells[0].layers[i].path, before.cells[0].layers[i].path);
            EXPECT_EQ (after.cells[0].layers[i].relative, before.cells[0].layers[i].relative);
        }
        EXPECT_EQ (ProcessorTestAccess::kitFile (rig.processor), previousKitFile);
    }
}

// What the user set up stays: a file keeps its mode, and a link keeps leading to the file that
// now holds the saved kit. Samples and relative paths belong beside the name the user saved
// to, where the kit is opened from.
TEST (KitFiles, SaveKeepsTheFileModeAndWritesThroughLinks)
{
    enum class Setup { file, link, chainOfLinks };
    struct Case { const char* what; Setup setup; };
    const Case cases[] = {
        { "a file of mode 0640", Setup::file },
        { "a relative link into another folder", Setup::link },
        { "a link to an absolute link", Setup::chainOfLinks },
    };
    for (const auto& kind : saveKinds)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (kind.what) + ", " + c.what);
            KitRig rig;
            const auto kick = rig.source ("kick.wav", 0.5f);
            ProcessorTestAccess::editKit (rig.processor, [&] (Kit& kit) { kit.cells[0].layers = { rig.loadedLayer (kick) }; });
            const auto folder = rig.temp.folder.getChildFile ("Kits");
            const auto target = kind.target (folder);
            // For the link cases the real file lies in Store/deep, and the name in Kits/ becomes a
            // link to it.
            const auto real = c.setup == Setup::file ? target
                                                     : rig.temp.folder.getChildFile ("Store/deep").getChildFile (target.getFileName());
            juce::String error;
            // The first save goes to the real location. Kits/ is then made so the link cases can
            // place their links there.
            ASSERT_TRUE (kind.save (rig.processor, real, error)) << error;
            ASSERT_TRUE (folder.createDirectory());
            if (c.setup == Setup::link)
            {
                // A relative link from Kits/ up and into Store/deep.
                ASSERT_TRUE (juce::File::createSymbolicLink (target, "../Store/deep/" + target.getFileName(), false));
            }
            if (c.setup == Setup::chainOfLinks)
            {
                // `middle` points at the real file by its absolute path, and `target` points at
                // `middle` by a relative name, making a chain of two links.
                const auto middle = folder.getChildFile ("middle");
                ASSERT_TRUE (juce::File::createSymbolicLink (middle, real.getFullPathName(), false));
                ASSERT_TRUE (juce::File::createSymbolicLink (target, "middle", false));
            }
            // Mode 0640 is set on the real file just before the second save, which must keep it.
            ASSERT_EQ (::chmod (real.getFullPathName().toRawUTF8(), 0640), 0);

            const auto snare = rig.source ("snare.wav", 0.25f);
            ProcessorTestAccess::editKit (rig.processor, [&] (Kit& kit) { kit.cells[0].layers.push_back (rig.loadedLayer (snare)); });
            // The second save goes through the name the user chose, which may be a link.
            ASSERT_TRUE (kind.save (rig.processor, target, error)) << error;

            // The real file keeps 0640, and the name stays a link rather than being replaced by a
            // plain file.
            EXPECT_EQ (modeOf (real), 0640);
            EXPECT_EQ (target.isSymbolicLink(), c.setup != Setup::file);
            // The saved kit is read from the real file. Its cell must list the new snare as its
            // second layer.
            const auto document = juce::parseXML (real);
            ASSERT_NE (document, nullptr);
            const auto* cell = document->getChildByName ("Cell");
            ASSERT_NE (cell, nullptr);
            ASSERT_EQ (cell->getNumChildElements(), 2);
            const auto* layer = cell->getChildElement (1);
            EXPECT_EQ (layer->getStringAttribute ("file"), "snare.wav");
            // Relative paths are taken from the folder of `target`, not of `real`. From Kits/ the
            // sources are "../sources/snare.wav", while from Store/deep they would be
            // "../../sources/snare.wav".
            EXPECT_EQ (layer->getStringAttribute ("relative"),
                       kind.withSamples ? samplesFolderFor (target).getFileName() + "/snare.wav" : juce::String ("../sources/snare.wav"));
            // The samples folder is made beside the chosen name, not beside the real file.
            EXPECT_EQ (samplesFolderFor (target).getChildFile ("snare.wav").existsAsFile(), kind.withSamples);
            EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, true, "*temp*").isEmpty());
            // Neither folder may keep a temporary file from writing through the link.
            EXPECT_TRUE (real.getParentDirectory().findChildFiles (juce::File::findFiles, true, "*temp*").isEmpty());
            if (! kind.preset)
            {
                // The kit file remembered is the chosen name, not the resolved real file.
                EXPECT_EQ (ProcessorTestAccess::kitFile (rig.processor), target.getFullPathName());
            }
        }
}

// A kit names its samples by paths relative to its folder, and the samples are not to be found
// when it is saved into a deeper folder (their drive is not mounted, say). Both saves must
// still name the files the kit named: once the drive is back and the whole tree has moved, so
// that only the relative paths can lead there, both saved kits open with their samples.
TEST (KitFiles, RelativePathsOfMissingSamplesFollowTheKitIntoAnotherFolder)
{
    morvtest::ScopedHome home;
    morvtest::TempFolder temp;
    const auto drive = temp.folder.getChildFile ("A");
    const auto samples = drive.getChildFile ("samples");
    const auto kick = samples.getChildFile ("kick.wav");
    const auto snare = samples.getChildFile ("snare.wav");
    const auto room = samples.getChildFile ("room.wav");
    ASSERT_TRUE (morvtest::writeWav (kick, 0.5f));
    ASSERT_TRUE (morvtest::writeWav (snare, 0.25f));
    ASSERT_TRUE (morvtest::writeWav (room, 0.125f));

    // The kick only by its relative path; the snare also by an absolute path that leads nowhere.
    const auto attributes = [] (const juce::File& f)
    {
        // Every layer and the IR carry a file name, a relative path from A/Kits to A/samples, the
        // size and the md5.
        return "file=\"" + f.getFileName() + "\" relative=\"../samples/" + f.getFileName() + "\" size=\""
               + juce::String (f.getSize()) + "\" md5=\"" + md5OfFile (f) + "\"";
    };
    const auto original = drive.getChildFile ("Kits/Set.quib");
    ASSERT_TRUE (original.getParentDirectory().createDirectory());
    // The snare's absolute path leads nowhere, so only its relative path can find the file later.
    ASSERT_TRUE (original.replaceWithText ("<QuibKit><Cell slot=\"0\"><Layer " + attributes (kick) + "/>"
                                           "<Layer path=\"/nowhere/snare.wav\" " + attributes (snare) + "/></Cell>"
                                           "<IR " + attributes (room) + "/></QuibKit>"));

    const auto offline = drive.getChildFile ("samples offline");
    // Moving the samples folder away makes the samples missing when the kit is loaded.
    ASSERT_TRUE (samples.moveFileTo (offline));

    MorvelintaqueProcessor processor;
    processor.loadKit (original);
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (processor));
    // Two of the samples are expected to count as missing.
    ASSERT_EQ (processor.countMissingSamples(), 2);

    // A/Kits/deep/er lies three levels below A, so A/samples/kick.wav is reached as
    // "../../../samples/kick.wav".
    const auto deeper = drive.getChildFile ("Kits/deep/er");
    struct Case { const char* name; bool withSamples; };
    const Case cases[] = { { "Plain.quib", false }, { "Copied.quib", true } };
    for (const auto& c : cases)
    {
        juce::String error;
        // Both saves must succeed even though the missing samples cannot be copied. Each rewrites
        // the relative path for the deeper folder.
        ASSERT_TRUE (processor.saveKit (deeper.getChildFile (c.name), c.withSamples, error)) << c.name << ": " << error;
        const auto document = juce::parseXML (deeper.getChildFile (c.name));
        ASSERT_NE (document, nullptr);
        EXPECT_EQ (document->getChildByName ("Cell")->getChildElement (0)->getStringAttribute ("relative"), juce::String ("../../../samples/kick.wav")) << c.name;
        // The live kit is updated too, so a later save starts from the new relative path.
        EXPECT_EQ (processor.getKitCopy().cells[0].layers[0].relative, juce::String ("../../../samples/kick.wav")) << c.name;
    }
    // A cell preset saved from the kit names the files the same way.
    juce::String error;
    ASSERT_TRUE (processor.saveCellPreset (0, deeper.getChildFile ("Pad.quibzelle"), error)) << error;

    // The samples come back and the whole tree moves from A to B. Paths under A no longer lead
    // anywhere, and only relative paths reach the files.
    ASSERT_TRUE (offline.moveFileTo (samples));
    const auto moved = temp.folder.getChildFile ("B");
    ASSERT_TRUE (drive.moveFileTo (moved));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MorvelintaqueProcessor fresh;
        fresh.loadKit (moved.getChildFile ("Kits/deep/er").getChildFile (c.name));
        ASSERT_TRUE (ProcessorTestAccess::waitForJobs (fresh));
        const auto kit = fresh.getKitCopy();
        ASSERT_EQ (kit.cells[0].layers.size(), 2u);
        for (const auto& layer : kit.cells[0].layers)
        {
            EXPECT_NE (layer.sample, nullptr) << layer.file;
            // Each layer must be found under B/samples through its relative path alone.
            EXPECT_EQ (layer.path, moved.getChildFile ("samples").getChildFile (layer.file).getFullPathName());
        }
        EXPECT_NE (kit.ir.sample, nullptr);
        EXPECT_EQ (kit.ir.path, moved.getChildFile ("samples/room.wav").getFullPathName());
        // No status text means nothing was reported missing after the move.
        EXPECT_TRUE (fresh.takeStatusMessage().isEmpty());
    }

    // The preset saved from the deeper folder resolves its layers to B/samples in the same way.
    const auto preset = readCellPreset (moved.getChildFile ("Kits/deep/er/Pad.quibzelle"), error);
    ASSERT_TRUE (preset.has_value()) << error;
    ASSERT_EQ (preset->layers.size(), 2u);
    for (const auto& layer : preset->layers)
        EXPECT_EQ (layer.path, moved.getChildFile ("samples").getChildFile (layer.file).getFullPathName());
}
