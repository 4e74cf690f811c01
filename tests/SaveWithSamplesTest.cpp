#include "editor/text/Translation.h"
#include "kit/KitFiles.h"
#include "kit/SampleFiles.h"
#include "support/FileSizeLimit.h"
#include "support/OpenGate.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace
{
// A processor whose kit plays generated sample files, to be saved with copies of them.
struct SaveRig
{
    SaveRig() { processor.prepareToPlay (48000.0, 512); }

    // Puts a new sample file on `cell`, decoded through the processor's cache as a job would.
    juce::File addSample (int cell, const juce::String& name, float level, int frames)
    {
        const auto file = temp.folder.getChildFile ("sources").getChildFile (name);
        EXPECT_TRUE (morvtest::writeWav (file, level, frames));
        Layer layer;
        static_cast<FileIdentity&> (layer) = FileIdentity::fromFile (file);
        juce::String error;
        layer.sample = ProcessorTestAccess::sampleCache (processor).load (file, error);
        EXPECT_NE (layer.sample, nullptr) << error;
        ProcessorTestAccess::editKit (processor, [&] (Kit& kit) { kit.cells[(size_t) cell].layers = { layer }; });
        return file;
    }

    morvtest::ScopedHome home;
    morvtest::TempFolder temp;
    MorvelintaqueProcessor processor;
    juce::File kits = temp.folder.getChildFile ("Kits");
    juce::File target = kits.getChildFile ("Set.quib");
};

// Everything below `folder`, hidden temporary files included, as sorted relative paths.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        names.add (f.getRelativePathFrom (folder));
    names.sort (false);
    return names;
}
}

// Had the host died in the middle of a save, whatever stood under a sample's name in the
// samples folder would be taken by the next save for a copy of that sample. So at every moment
// of the copying, a sample's name holds nothing or the whole copy.
TEST (SaveWithSamples, CopyUnderWayNeverShowsAPartialSampleUnderItsName)
{
    SaveRig rig;
    // Two samples, so that one copy is caught while the other already stands in place; the
    // second is larger than a stream buffer.
    const juce::File sources[] = { rig.addSample (0, "kick.wav", 0.5f, 2400), rig.addSample (1, "snare.wav", 0.25f, 48000) };
    const auto samples = samplesFolderFor (rig.target);
    ASSERT_TRUE (samples.createDirectory());

    bool saved = false;
    juce::String error;
    int caught = 0;
    {
        // Every file the save opens in the samples folder waits there until the test has looked.
        morvtest::OpenGate gate (samples);
        std::atomic<bool> finished { false };
        std::thread saver ([&] { saved = rig.processor.saveKit (rig.target, true, error); finished = true; });

        while (gate.waitForHeld (10000, [&] { return finished.load(); }))
        {
            ++caught;
            for (const auto& source : sources)
            {
                const auto copy = samples.getChildFile (source.getFileName());
                EXPECT_TRUE (! copy.exists() || copy.hasIdenticalContentTo (source))
                    << copy.getFileName() << " stands there before it is whole (caught opening "
                    << gate.heldPath() << ")";
            }
            gate.letOneGo();
        }
        saver.join();
    }

    ASSERT_TRUE (saved) << error;
    EXPECT_GE (caught, 2) << "the copies were never caught under way";
    for (const auto& source : sources)
        EXPECT_TRUE (samples.getChildFile (source.getFileName()).hasIdenticalContentTo (source)) << source.getFileName();
    EXPECT_EQ (namesIn (samples), juce::StringArray ({ "kick.wav", "snare.wav" }));
}

// A disk that fills up stops root as well as anyone: a save of a kit or of a cell preset fails
// with its text, the previous file stays as it was and no partial file is left behind. The
// framework's streams take a write cut short by a full disk for a whole one (FileOutputStream
// sets no error on a short write, writeFromInputStream ignores the result), so only checking
// what reached the disk tells.
TEST (SaveWithSamples, SaveThatRunsOutOfRoomFailsAndKeepsThePreviousKit)
{
    struct Case { const char* name; bool preset; int sampleFrames; bool copyFails; };
    const Case cases[] = {
        // Larger than a stream buffer, so the copy meets the full disk while it writes.
        { "disk full while a sample is copied for a kit", false, 48000, true },
        // The copy fits under the cap; the document does not.
        { "disk full while the kit file is written", false, 100, false },
        { "disk full while a sample is copied for a cell preset", true, 48000, true },
        { "disk full while the cell preset is written", true, 100, false },
    };
    constexpr rlim_t cap = 1024;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SaveRig rig;
        const auto target = c.preset ? rig.kits.getChildFile ("Pad.quibzelle") : rig.target;
        const auto samples = samplesFolderFor (target);
        const auto save = [&] (bool withSamples, juce::String& error)
        {
            return c.preset ? rig.processor.saveCellPreset (0, target, error)
                            : rig.processor.saveKit (target, withSamples, error);
        };

        // The previous file plays another sample; a preset always takes a copy of it.
        rig.addSample (0, "old.wav", 0.5f, 100);
        juce::String error;
        ASSERT_TRUE (save (false, error)) << error;
        const auto previousText = target.loadFileAsString();
        ASSERT_GT ((rlim_t) previousText.getNumBytesAsUTF8(), cap);
        const auto previousNames = namesIn (rig.kits);

        const auto kick = rig.addSample (0, "kick.wav", 0.25f, c.sampleFrames);
        ProcessorTestAccess::editKit (rig.processor, [] (Kit& kit) { kit.cells[0].name = "Changed"; });
        ASSERT_EQ ((rlim_t) kick.getSize() > cap, c.copyFails);

        bool saved = true;
        error = {};
        {
            morvtest::FileSizeLimit full (cap);
            ASSERT_TRUE (full.holds());
            saved = save (true, error);
        }

        EXPECT_FALSE (saved);
        EXPECT_EQ (error, c.copyFails ? tr ("Kopieren fehlgeschlagen: ") + kick.getFullPathName()
                                      : tr ("Datei lässt sich nicht schreiben: ") + target.getFullPathName());
        EXPECT_EQ (target.loadFileAsString(), previousText);
        const auto copy = samples.getChildFile ("kick.wav");
        if (c.copyFails)
            EXPECT_FALSE (copy.exists());
        else
            EXPECT_TRUE (copy.hasIdenticalContentTo (kick));   // copies made before the failure stay, whole

        auto expectedNames = previousNames;
        expectedNames.addIfNotAlreadyThere (samples.getFileName());
        if (! c.copyFails)
            expectedNames.add (samples.getFileName() + "/kick.wav");
        expectedNames.sort (false);
        EXPECT_EQ (namesIn (rig.kits), expectedNames);

        const auto after = rig.processor.getKitCopy();
        EXPECT_EQ (after.cells[0].name, "Changed");
        EXPECT_EQ (after.cells[0].layers[0].path, kick.getFullPathName());
        EXPECT_EQ (ProcessorTestAccess::kitFile (rig.processor), c.preset ? juce::String() : target.getFullPathName());
    }
}

// Saved right after a kit was opened, while the search still loads its samples: every file
// that can be found is copied, loaded or not, and the kit needs nothing outside its folder.
// A file that cannot be copied (missing, or gone since it was loaded) does not stop the save;
// the save tells how many such samples there are.
TEST (SaveWithSamples, SaveBeforeTheLoadsFinishCopiesEveryFileItFinds)
{
    SaveRig rig;
    const auto sources = rig.temp.folder.getChildFile ("sources");
    const auto wav = [&] (const char* name, float level)
    {
        const auto f = sources.getChildFile (name);
        EXPECT_TRUE (morvtest::writeWav (f, level));
        return f;
    };
    const auto kick = wav ("kick.wav", 0.5f), snare = wav ("snare.wav", 0.25f), room = wav ("room.wav", 0.125f);
    const auto identity = [] (const juce::File& f, bool byRelativePath)
    {
        return "file=\"" + f.getFileName() + "\" " + (byRelativePath ? "relative=\"../sources/" : "path=\"" + f.getParentDirectory().getFullPathName() + "/")
               + f.getFileName() + "\" size=\"" + juce::String (f.getSize()) + "\" md5=\"" + md5OfFile (f) + "\"";
    };
    const auto gone = "file=\"gone.wav\" path=\"" + sources.getChildFile ("gone.wav").getFullPathName() + "\" size=\"4844\" md5=\"0123456789abcdef0123456789abcdef\"";
    const auto opened = rig.kits.getChildFile ("Opened.quib");
    ASSERT_TRUE (rig.kits.createDirectory());
    ASSERT_TRUE (opened.replaceWithText ("<QuibKit>"
                                         "<Cell slot=\"0\"><Layer " + identity (kick, true) + "/><Layer " + identity (snare, false) + "/></Cell>"
                                         "<Cell slot=\"1\"><Layer " + identity (kick, false) + "/><Layer " + gone + "/></Cell>"
                                         "<Cell slot=\"2\"><Layer " + gone + "/></Cell>"
                                         "<IR " + identity (room, true) + "/></QuibKit>"));

    juce::String error;
    juce::StringArray notCopied { "stale" };
    bool saved = false;
    {
        // The search is caught reading the first sample: the kit's samples are still unloaded.
        morvtest::OpenGate gate (sources);
        rig.processor.loadKit (opened);
        ASSERT_TRUE (gate.waitForHeld (10000)) << "the search never started";
        // One more sample that was loaded before its file went away.
        rig.addSample (3, "lost.wav", 0.75f, 2400);
        ASSERT_TRUE (sources.getChildFile ("lost.wav").deleteFile());
        ASSERT_EQ (rig.processor.getKitCopy().cells[0].layers[0].sample, nullptr);

        saved = rig.processor.saveKit (rig.target, true, error, &notCopied);
    }
    ASSERT_TRUE (saved) << error;
    EXPECT_EQ (notCopied, juce::StringArray ({ "gone.wav", "lost.wav" })) << "gone.wav, named twice, and lost.wav, in kit order";

    const auto samples = samplesFolderFor (rig.target);
    EXPECT_EQ (namesIn (samples), juce::StringArray ({ "kick.wav", "room.wav", "snare.wav" }));
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (rig.processor));
    const auto live = rig.processor.getKitCopy();
    for (const auto& layer : { live.cells[0].layers[0], live.cells[0].layers[1], live.cells[1].layers[0], live.ir })
    {
        EXPECT_EQ (layer.path, samples.getChildFile (layer.file).getFullPathName());
        EXPECT_NE (layer.sample, nullptr) << layer.file << ": loaded from its copy";
    }

    // The originals go: the saved kit opens whole but for the samples it was told about.
    sources.deleteRecursively();
    MorvelintaqueProcessor fresh;
    fresh.loadKit (rig.target);
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (fresh));
    const auto loaded = fresh.getKitCopy();
    for (const auto& layer : { loaded.cells[0].layers[0], loaded.cells[0].layers[1], loaded.cells[1].layers[0], loaded.ir })
        EXPECT_NE (layer.sample, nullptr) << layer.file;
    EXPECT_EQ (fresh.countMissingSamples(), 2);
}
