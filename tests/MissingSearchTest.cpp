/*
 * Tests the processor's search for kit samples and impulse responses that are no longer at their
 * stored path. Each test fills kit layers with FileIdentity records that point into a folder that
 * never exists, writes the real audio somewhere else, then calls searchMissingIn or queues a
 * resolve. It waits until the processor reports no pending jobs and then reads a copy of the kit.
 * The file writers use seeded noise or a ramp, so contents and MD5s repeat from run to run. The
 * later tests hold the search inside its walk with a large sparse file, then replace the kit or
 * begin shut-down, and check that nothing from the old search is applied.
 */
#include "editor/text/Translation.h"
#include "kit/FileSearch.h"
#include "support/ChunkFiles.h"
#include "support/LargeFiles.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{
// Status prefix expected when a found file's audio differs from the stored identity; tests append
// the file name and compare the whole message. It is built from UTF-8 so that the non-ASCII
// character compares equal to the processor's text.
const juce::String changedNotice = juce::String::fromUTF8 ("Ge\xc3\xa4ndert seit dem Speichern, trotzdem geladen: ");

// A short mono WAV of noise that follows from the seed.
juce::File writeWav (const juce::File& file, juce::uint32 seed, int frames = 400)
{
    file.getParentDirectory().createDirectory();
    // JUCE's file output stream appends to an existing file, so the old file is removed first;
    // otherwise a rerun would write the new WAV after the old bytes.
    file.deleteFile();
    juce::AudioBuffer<float> audio (1, frames);
    // The seed alone fixes the samples: two calls with one seed give byte-identical files and
    // equal MD5s, and different seeds give different content of the same length.
    juce::Random random ((juce::int64) seed);
    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, random.nextFloat() - 0.5f);

    juce::WavAudioFormat wav;
    auto out = file.createOutputStream();
    // 48 kHz, mono, 16-bit. With the default 400 frames every file this writes has the same size,
    // which the cache test relies on.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), 48000.0, 1, 16, {}, 0));
    // Once the writer is created it owns the stream, so the unique_ptr gives it up here to avoid
    // deleting it twice.
    out.release();
    // The writer completes the file when it is destroyed on return, so the file is only ready to
    // read after this function ends.
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return file;
}

// Stereo noise as AIFF, whatever the file's name says, as a DAW writes it.
juce::File writeAiff (const juce::File& file, juce::uint32 seed, int frames)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::AudioBuffer<float> audio (2, frames);
    juce::Random random ((juce::int64) seed);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, random.nextFloat() - 0.5f);

    juce::AiffAudioFormat aiff;
    auto out = file.createOutputStream();
    // 44.1 kHz stereo 16-bit. The test that uses this expects 4145 frames on two channels back
    // from a file named .wav, which holds only if the loader goes by the content rather than the
    // extension.
    std::unique_ptr<juce::AudioFormatWriter> writer (aiff.createWriterFor (out.get(), 44100.0, 2, 16, {}, 0));
    out.release();
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return file;
}

// A plain AIFC: 16-bit mono, uncompressed, `frames` frames of a ramp.
juce::File writeAifc (const juce::File& file, int frames)
{
    using morvtest::Bytes;
    using morvtest::Chunk;
    file.getParentDirectory().createDirectory();
    // Builds the container chunk by chunk with big-endian sizes: a FORM of type AIFC with FVER,
    // then COMM (the mono format, compression type NONE and its name as a length-prefixed string:
    // 14 is the length of "not compressed", and the trailing 0 pads 1 + 14 bytes to an even 16),
    // then SSND with 8 zero bytes for offset and block size, followed by the ramp frames.
    const auto bytes = morvtest::riffFile ({ Chunk::of ("FVER", Bytes().be32 (0xa2805140u).block()),
                                             Chunk::of ("COMM", Bytes().add (morvtest::monoAiffFormat ((juce::uint32) frames))
                                                                       .text ("NONE").u8 (14).text ("not compressed").u8 (0).block()),
                                             Chunk::of ("SSND", Bytes().zeros (8).add (morvtest::rampFrames (frames, true)).block()) },
                                           "FORM", "AIFC", true);
    // replaceWithData overwrites the whole file, so there is no delete step as in the stream-based
    // writers.
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

// Writes arbitrary text under an audio file name, giving a file that the search can match by
// identity but no format can read.
juce::File writeBytes (const juce::File& file, const char* text)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text);
    return file;
}

// Only the FileIdentity part of a Layer is set; the sample stays null, as for a kit entry that has
// not been resolved yet.
Layer layerOf (const FileIdentity& id)
{
    Layer layer;
    static_cast<FileIdentity&> (layer) = id;
    return layer;
}

// A large file that reads as zeros and takes no disk space stands in for a slow disk: hashing it
// takes a good part of a second, and the test sees when the search has it open. (A pipe would
// do it more exactly, but only regular files are ever read as samples.)
class SlowFile
{
public:
    // 512 << 20 is 512 MiB. Because the file is sparse it costs no disk space, yet hashing it
    // reads every byte.
    explicit SlowFile (const juce::File& f) : file (f) { morvtest::writeSparseFile (file, juce::int64 (512) << 20); }
    // Removes the large file when the test ends, even when an assertion returns early.
    ~SlowFile() { file.deleteFile(); }

    // True once the search has the file open: it is then inside its walk.
    bool waitForReader() const { return morvtest::waitUntilOpen (file); }

    const juce::File file;
};

// Members are built in declaration order: home and temp exist before the processor is made, and
// gone and root are paths under temp.
struct MissingSearch : ::testing::Test
{
    morvtest::ScopedHome home;
    morvtest::TempFolder temp;
    std::unique_ptr<MorvelintaqueProcessor> processor = std::make_unique<MorvelintaqueProcessor>();
    // Never created: every stored identity points here, so each stored path is missing and has to
    // be searched for.
    juce::File gone = temp.folder.getChildFile ("gone");
    juce::File root = temp.folder.getChildFile ("root");

    // root must exist so that it can serve as a search folder; tests write their found files below
    // it.
    MissingSearch() { root.createDirectory(); }

    // The identity a kit stored for `file` before it left `gone`.
    FileIdentity storedAt (const juce::File& file, const juce::String& name)
    {
        // The identity (including its MD5 and size, which later checks compare) comes from the
        // real file. Only the path and name are then moved into gone, so `name` can differ from
        // the real file's name, as with the renamed snare.
        auto id = FileIdentity::fromFile (file);
        id.path = gone.getChildFile (name).getFullPathName();
        id.file = name;
        return id;
    }

    // A sample the search reaches only after reading `slow`: roots are walked in order, the slow
    // one holds only the slow file, which the search must read because the stored identity has
    // no size, and the right file waits in the second root.
    FileIdentity behindSlowRoot (const SlowFile& slow, juce::uint32 seed)
    {
        const auto name = slow.file.getFileName();
        // The real file gets the slow file's name, so the name alone cannot rule out the slow
        // candidate.
        const auto real = writeWav (temp.folder.getChildFile ("real").getChildFile (name), seed);
        auto id = storedAt (real, name);
        // The stored size is cleared on purpose, so that a size comparison cannot skip the slow
        // file without reading it.
        id.size = 0;
        processor->addSearchRoot (slow.file.getParentDirectory().getFullPathName());
        processor->addSearchRoot (real.getParentDirectory().getFullPathName());
        return id;
    }

    void setLayers (int cell, std::vector<FileIdentity> ids)
    {
        // Replaces all layers of one cell inside editKit, so the change goes through the
        // processor's own kit editing.
        ProcessorTestAccess::editKit (*processor, [&] (Kit& kit)
        {
            kit.cells[(size_t) cell].layers.clear();
            for (auto& id : ids)
                kit.cells[(size_t) cell].layers.push_back (layerOf (id));
        });
    }

    // at() throws when the cell has fewer layers than `index`, so a missing layer fails the test
    // instead of reading past the vector.
    const Layer& layer (const Kit& kit, int cell, size_t index = 0) { return kit.cells[(size_t) cell].layers.at (index); }

    bool waitForJobs() { return waitForJobsOf (*processor); }

    static bool waitForJobsOf (MorvelintaqueProcessor& p)
    {
        // Polls up to 20000 times with 1 ms sleeps, so it waits at least 20 seconds before giving
        // up; a false result lets callers fail with ASSERT instead of checking a half-finished
        // kit.
        for (int i = 0; i < 20000; ++i)
        {
            if (p.getPendingJobs() == 0)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return false;
    }

    // A saved kit as a fresh instrument loads it, with `searchRoot` (none: no folder) to search
    // for what moved.
    static std::unique_ptr<MorvelintaqueProcessor> loadedFresh (const juce::File& kitFile, const juce::File& searchRoot = {})
    {
        auto fresh = std::make_unique<MorvelintaqueProcessor>();
        // A default File means no search folder, so only the saved paths and any place beside the
        // kit file are tried.
        if (searchRoot != juce::File())
            fresh->addSearchRoot (searchRoot.getFullPathName());
        fresh->loadKit (kitFile);
        // The wait's result is ignored here; callers check getPendingJobs() == 0 on the returned
        // processor themselves.
        waitForJobsOf (*fresh);
        return fresh;
    }

    std::shared_ptr<const quib::EngineKit> adoptSnapshot()
    {
        // One prepared block is processed before the snapshot is read, and the test then checks
        // that the snapshot carries the layers the search filled.
        processor->prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        return ProcessorTestAccess::currentSnapshot (*processor);
    }
};
}

TEST_F (MissingSearch, MovedRenamedAndChangedSamplesAreLoadedFromASearchFolder)
{
    const auto kick = writeWav (root.getChildFile ("Drums/kick.wav"), 1);
    const auto snare = writeWav (root.getChildFile ("other/snare renamed.wav"), 2);
    const auto hatBefore = writeWav (temp.folder.getChildFile ("old/hat.wav"), 3);
    // Identities are taken while hat.wav still holds its old content (seed 3); the copy placed in
    // root below has seed 4, so it matches by name but not by hash.
    const auto kickId = storedAt (kick, "kick.wav");
    const auto snareId = storedAt (snare, "snare.wav");
    const auto hatId = storedAt (hatBefore, "hat.wav");
    const auto hat = writeWav (root.getChildFile ("hat.wav"), 4);

    // An identity with a file name but no path; the expectations below require the search to leave
    // it neither loaded nor marked missing.
    FileIdentity nameOnly;
    nameOnly.file = "kick.wav";

    // kick appears in three cells and twice as the same identity, which is what lets the test
    // require one shared sample object.
    setLayers (0, { kickId, snareId });
    setLayers (1, { hatId, kickId });
    setLayers (2, { kickId });
    setLayers (3, { nameOnly });

    // Besides searching, this adds root to the search folders, as the check of getSearchRoots at
    // the end shows.
    processor->searchMissingIn (root);
    ASSERT_TRUE (waitForJobs());

    const auto kit = processor->getKitCopy();
    const auto& k = layer (kit, 0, 0);
    ASSERT_NE (k.sample, nullptr);
    EXPECT_EQ (k.path, kick.getFullPathName());
    EXPECT_EQ (k.md5, kickId.md5);
    EXPECT_EQ (layer (kit, 1, 1).sample, k.sample) << "one file, one shared sample";
    EXPECT_EQ (layer (kit, 2).sample, k.sample);

    const auto& s = layer (kit, 0, 1);
    ASSERT_NE (s.sample, nullptr);
    EXPECT_EQ (s.path, snare.getFullPathName());
    EXPECT_EQ (s.file, "snare.wav") << "a verified match changes only the path";

    const auto& h = layer (kit, 1, 0);
    ASSERT_NE (h.sample, nullptr);
    EXPECT_EQ (h.path, hat.getFullPathName());
    EXPECT_EQ (h.md5, md5OfFile (hat)) << "a changed stand-in brings its own identity";
    EXPECT_EQ (h.size, hat.getSize());

    for (int cell = 0; cell < 3; ++cell)
        for (auto& l : kit.cells[(size_t) cell].layers)
            EXPECT_FALSE (l.missing);
    EXPECT_EQ (layer (kit, 3).sample, nullptr);
    EXPECT_FALSE (layer (kit, 3).missing) << "a bare file name is not searched";

    // Only the hat is reported, because only its found file had a different hash; kick and the
    // renamed snare were verified matches.
    EXPECT_EQ (processor->takeStatusMessage(), changedNotice + "hat.wav");
    EXPECT_TRUE (isTranslationSource (changedNotice));
    EXPECT_FALSE (processor->isSearching());
    EXPECT_EQ (processor->getSearchRoots(), juce::StringArray { root.getFullPathName() });

    const auto snapshot = adoptSnapshot();
    ASSERT_NE (snapshot, nullptr);
    // Two layers each in cells 0 and 1 means both found samples reached the engine snapshot, not
    // only the editor's kit.
    EXPECT_EQ (snapshot->cells[0].layers.size(), 2u);
    EXPECT_EQ (snapshot->cells[1].layers.size(), 2u);
}

TEST_F (MissingSearch, FailedFilesAndChangedStandInsAreBothReported)
{
    // The identity is taken from this file itself, so it matches exactly, yet it cannot be
    // decoded.
    const auto bad = writeBytes (root.getChildFile ("bad.wav"), "not audio at all");
    const auto hatBefore = writeWav (temp.folder.getChildFile ("old/hat.wav"), 3);
    const auto hatId = storedAt (hatBefore, "hat.wav");
    writeWav (root.getChildFile ("hat.wav"), 4);
    setLayers (0, { storedAt (bad, "bad.wav"), hatId });

    processor->searchMissingIn (root);
    ASSERT_TRUE (waitForJobs());

    const auto kit = processor->getKitCopy();
    // A matched file that fails to load leaves its layer without a sample and marked missing.
    EXPECT_EQ (layer (kit, 0, 0).sample, nullptr);
    EXPECT_TRUE (layer (kit, 0, 0).missing);
    EXPECT_NE (layer (kit, 0, 1).sample, nullptr);
    EXPECT_EQ (processor->takeStatusMessage(), "Kein lesbares Audioformat: bad.wav\n" + changedNotice + "hat.wav");
}

TEST_F (MissingSearch, ChangedStandInTakesTheIdentityOfTheAudioItLoaded)
{
    // The stand-in is already decoded in the cache; then its bytes change behind the cache's
    // back (same file, length and time, so the cache key stays). The layer must describe the
    // audio it plays, whose MD5 the decoded sample carries: hashing the file again, as a rehash
    // under the kit lock would, gives the new bytes' MD5 instead.
    const auto before = writeWav (temp.folder.getChildFile ("old/snare.wav"), 1);
    const auto id = storedAt (before, "snare.wav");
    const auto standIn = writeWav (root.getChildFile ("snare.wav"), 2);
    const auto time = standIn.getLastModificationTime();
    standIn.setLastModificationTime (time);   // to the whole second, which setting it again restores
    juce::String error;
    // Decoding now puts the seed-2 audio and its MD5 into the cache before the bytes on disk
    // change.
    const auto decoded = ProcessorTestAccess::sampleCache (*processor).load (standIn, error);
    ASSERT_NE (decoded, nullptr) << error;
    SampleCache::Key key, keyAfter;
    ASSERT_TRUE (SampleCache::keyFor (standIn, key));
    juce::MemoryBlock newBytes;
    // Seed 3 with the default 400 frames gives a file of equal length, which is needed for the
    // cache key to stay the same.
    ASSERT_TRUE (writeWav (temp.folder.getChildFile ("new/snare.wav"), 3).loadFileAsData (newBytes));
    {
        juce::FileOutputStream out (standIn);
        // Rewriting in place (truncate and write) keeps the same file rather than creating a new
        // one.
        ASSERT_TRUE (out.openedOk() && out.setPosition (0) && out.truncate().wasOk());
        ASSERT_TRUE (out.write (newBytes.getData(), newBytes.getSize()));
    }
    standIn.setLastModificationTime (time);
    ASSERT_TRUE (SampleCache::keyFor (standIn, keyAfter));
    // These asserts prove the setup: the key is unchanged, but hashing the file now gives a
    // different MD5 from the cached sample's.
    ASSERT_EQ (keyAfter, key);
    ASSERT_NE (md5OfFile (standIn), decoded->md5);

    setLayers (0, { id });
    processor->searchMissingIn (root);
    ASSERT_TRUE (waitForJobs());

    const auto kit = processor->getKitCopy();
    EXPECT_EQ (layer (kit, 0).sample, decoded);
    EXPECT_EQ (layer (kit, 0).md5, decoded->md5);
    EXPECT_EQ (layer (kit, 0).path, standIn.getFullPathName());
    // The test sets no kit file, so the found layer has no path relative to one.
    EXPECT_TRUE (layer (kit, 0).relative.isEmpty());
}

TEST_F (MissingSearch, SamplesBesideTheKitAreFoundWithoutSearchFolders)
{
    const auto kitFolder = temp.folder.getChildFile ("kit");
    const auto kick = writeWav (kitFolder.getChildFile ("My Kit Samples/kick.wav"), 1);
    auto id = storedAt (kick, "kick.wav");
    // Resolved against the folder of the kit file given below: kit/My Kit Samples/kick.wav, which
    // is where the sample really is.
    id.relative = "My Kit Samples/kick.wav";

    Kit kit;
    kit.cells[0].layers = { layerOf (id) };
    ProcessorTestAccess::replaceKit (*processor, kit, kitFolder.getChildFile ("My Kit.quib").getFullPathName());
    // No search folder is added; the place beside the kit file alone must find it.
    ProcessorTestAccess::queueResolve (*processor);
    ASSERT_TRUE (waitForJobs());

    const auto after = processor->getKitCopy();
    EXPECT_NE (layer (after, 0).sample, nullptr);
    EXPECT_EQ (layer (after, 0).path, kick.getFullPathName());
    // Finding a sample through its relative path reports nothing.
    EXPECT_TRUE (processor->takeStatusMessage().isEmpty());
}

// Samples named .wave, in any letter case, are WAV files: a saved kit that names them loads
// them again, and one that moved is found where it went.
TEST_F (MissingSearch, WaveSamplesLoadWithTheirKitAndAreFoundWhereTheyMoved)
{
    const auto kick = writeWav (temp.folder.getChildFile ("kit/kick.wave"), 1);
    const auto snareBefore = writeWav (temp.folder.getChildFile ("kit/snare.WAVE"), 2);
    processor->loadSample (0, kick);
    processor->loadSample (1, snareBefore);
    ASSERT_TRUE (waitForJobs());
    // Both files, including the upper-case extension, must load without an error message before
    // the kit is saved.
    ASSERT_EQ (processor->takeStatusMessage(), "");

    const auto kitFile = temp.folder.getChildFile ("kit/Wave.quib");
    juce::String error;
    ASSERT_TRUE (processor->saveKit (kitFile, false, error)) << error;
    const auto snare = root.getChildFile ("moved/snare.WAVE");
    ASSERT_TRUE (snare.getParentDirectory().createDirectory());
    // Only the snare moves; the kick stays at its saved path and must still load from there.
    ASSERT_TRUE (snareBefore.moveFileTo (snare));

    const auto fresh = loadedFresh (kitFile, root);
    // loadedFresh already waited; no job may still be pending, or the checks below would read a
    // half-resolved kit.
    ASSERT_EQ (fresh->getPendingJobs(), 0);

    const auto kit = fresh->getKitCopy();
    ASSERT_NE (layer (kit, 0).sample, nullptr);
    EXPECT_EQ (layer (kit, 0).path, kick.getFullPathName());
    // 400 is writeWav's default frame count, so the whole file was decoded.
    EXPECT_EQ (layer (kit, 0).sample->audio.getNumSamples(), 400);
    ASSERT_NE (layer (kit, 1).sample, nullptr);
    EXPECT_EQ (layer (kit, 1).path, snare.getFullPathName());
    EXPECT_FALSE (layer (kit, 1).missing);
    EXPECT_EQ (fresh->takeStatusMessage(), "");
}

// Samples from another drum program: an AIFF named .wav and an AIFC under its own extension,
// which the browser does not offer. A saved kit that names them loads both, and finds the AIFC
// where it moved.
TEST_F (MissingSearch, SamplesNamedForAnotherFormatLoadWithTheirKitAndAreFoundWhereTheyMoved)
{
    // 4145 frames on two channels, both checked below, so the AIFF content is read fully whatever
    // the extension says.
    const auto kick = writeAiff (temp.folder.getChildFile ("kit/kick.wav"), 1, 4145);
    const auto snareBefore = writeAifc (temp.folder.getChildFile ("kit/snare.aifc"), 300);
    processor->loadSample (0, kick);
    processor->loadSample (1, snareBefore);
    ASSERT_TRUE (waitForJobs());
    ASSERT_EQ (processor->takeStatusMessage(), "");

    const auto kitFile = temp.folder.getChildFile ("kit/Other.quib");
    juce::String error;
    ASSERT_TRUE (processor->saveKit (kitFile, false, error)) << error;

    // The same checks for both loads; the ASSERTs inside only leave this lambda, and SCOPED_TRACE
    // marks which load failed.
    const auto expectBoth = [this] (MorvelintaqueProcessor& loaded, const juce::File& snare)
    {
        ASSERT_EQ (loaded.getPendingJobs(), 0);
        const auto kit = loaded.getKitCopy();
        ASSERT_NE (layer (kit, 0).sample, nullptr);
        EXPECT_EQ (layer (kit, 0).sample->audio.getNumSamples(), 4145);
        EXPECT_EQ (layer (kit, 0).sample->audio.getNumChannels(), 2);
        ASSERT_NE (layer (kit, 1).sample, nullptr);
        EXPECT_EQ (layer (kit, 1).path, snare.getFullPathName());
        EXPECT_EQ (layer (kit, 1).sample->audio.getNumSamples(), 300);
        // The ramp's last frame: 299 * 64 / 32768, the exact value of a 16-bit step read as float,
        // so the AIFC data is read without conversion loss.
        EXPECT_EQ (layer (kit, 1).sample->audio.getSample (0, 299), (float) (299 * 64) / 32768.0f);
        EXPECT_FALSE (layer (kit, 1).missing);
        EXPECT_EQ (loaded.takeStatusMessage(), "");
    };

    {
        SCOPED_TRACE ("where they were saved");
        // First load: nothing has moved yet and no search folder is given.
        expectBoth (*loadedFresh (kitFile), snareBefore);
    }

    const auto snare = root.getChildFile ("moved/snare.aifc");
    ASSERT_TRUE (snare.getParentDirectory().createDirectory());
    ASSERT_TRUE (snareBefore.moveFileTo (snare));
    {
        SCOPED_TRACE ("the AIFC moved into a search folder");
        // Second load: the AIFC is only found through the search folder, at its new path.
        expectBoth (*loadedFresh (kitFile, root), snare);
    }
}

TEST_F (MissingSearch, AFolderThatIsNotThereStillSearchesTheKnownFolders)
{
    const auto kick = writeWav (root.getChildFile ("kick.wav"), 1);
    // root is known beforehand; the folder passed to the search below does not exist.
    processor->addSearchRoot (root.getFullPathName());
    setLayers (0, { storedAt (kick, "kick.wav") });

    processor->searchMissingIn (temp.folder.getChildFile ("absent"));
    ASSERT_TRUE (waitForJobs());

    EXPECT_NE (layer (processor->getKitCopy(), 0).sample, nullptr);
    // A folder that is not there is not added to the known folders.
    EXPECT_EQ (processor->getSearchRoots(), juce::StringArray { root.getFullPathName() });
}

TEST_F (MissingSearch, ImpulseResponseIsFoundWithoutPostingOrItsErrorIsPosted)
{
    struct Case { const char* what; bool readable; };
    // Both cases run on one processor; each round replaces the kit, so the second starts without
    // the first's impulse response.
    for (auto c : { Case { "readable", true }, Case { "not audio", false } })
    {
        const auto folder = root.getChildFile (c.what);
        const auto file = c.readable ? writeWav (folder.getChildFile ("room.wav"), 5)
                                     : writeBytes (folder.getChildFile ("room.wav"), "garbage");
        Kit kit;
        // The impulse response keeps its identity in the FileIdentity base of kit.ir, set the same
        // way as for layers.
        static_cast<FileIdentity&> (kit.ir) = storedAt (file, "room.wav");
        ProcessorTestAccess::replaceKit (*processor, kit);

        processor->searchMissingIn (folder);
        ASSERT_TRUE (waitForJobs());

        const auto ir = processor->getKitCopy().ir;
        EXPECT_EQ (ir.sample != nullptr, c.readable) << c.what;
        EXPECT_EQ (ir.missing, ! c.readable) << c.what;
        // When loading fails the stored path in gone stays; only a successful load moves the path.
        EXPECT_EQ (ir.path, c.readable ? file.getFullPathName() : storedAt (file, "room.wav").path) << c.what;
        EXPECT_EQ (processor->takeStatusMessage(), c.readable ? juce::String() : "Kein lesbares Audioformat: room.wav") << c.what;
    }
}

TEST_F (MissingSearch, NothingMissingMeansNoSearch)
{
    Layer loaded = layerOf (storedAt (writeWav (root.getChildFile ("a.wav"), 1), "a.wav"));
    juce::String error;
    loaded.sample = ProcessorTestAccess::sampleCache (*processor).load (root.getChildFile ("a.wav"), error);
    // The layer already holds a decoded sample, so nothing in this kit counts as missing.
    ProcessorTestAccess::editKit (*processor, [&] (Kit& kit) { kit.cells[0].layers = { loaded }; });

    bool sawSearch = false;
    ProcessorTestAccess::queueResolve (*processor);
    // Samples isSearching as often as possible while the resolve job is pending; a single true
    // reading would fail the test.
    while (processor->getPendingJobs() > 0)
        sawSearch = sawSearch || processor->isSearching();
    EXPECT_FALSE (sawSearch);
    EXPECT_FALSE (layer (processor->getKitCopy(), 0).missing);
}

//==============================================================================
// Generations and shut-down

TEST_F (MissingSearch, AKitLoadedBeforeTheJobRanGetsNothingOfIt)
{
    const auto kick = writeWav (root.getChildFile ("kick.wav"), 1);
    const auto id = storedAt (kick, "kick.wav");
    processor->addSearchRoot (root.getFullPathName());
    setLayers (0, { id });

    juce::WaitableEvent gate;
    // The task given to runSearch waits on the gate for up to 10 s, and the resolve is queued
    // after it; the kit is then replaced while the gate is still closed.
    ProcessorTestAccess::runSearch (*processor, [&] { gate.wait (10000); });
    ProcessorTestAccess::queueResolve (*processor);

    Kit next;
    next.cells[0].layers = { layerOf (id) };
    ProcessorTestAccess::replaceKit (*processor, next);
    gate.signal();
    ASSERT_TRUE (waitForJobs());

    const auto kit = processor->getKitCopy();
    // The resolve ran on the old kit; the new kit, which carries the same identity, gets neither
    // the sample nor a missing mark from it.
    EXPECT_EQ (layer (kit, 0).sample, nullptr);
    EXPECT_FALSE (layer (kit, 0).missing);
}

TEST_F (MissingSearch, AKitLoadedDuringALongSearchGetsNothingOfIt)
{
    SlowFile slow (temp.folder.getChildFile ("slow/kick.wav"));
    const auto id = behindSlowRoot (slow, 1);
    setLayers (0, { id });

    ProcessorTestAccess::queueResolve (*processor);
    // From here the search is inside its walk, reading the slow file.
    ASSERT_TRUE (slow.waitForReader()) << "the search never reached the slow file";
    EXPECT_TRUE (processor->isSearching());

    Kit next;
    next.cells[0].layers = { layerOf (id) };
    // Replacing the kit while the walk goes on must void everything the walk finds afterwards.
    ProcessorTestAccess::replaceKit (*processor, next);
    ASSERT_TRUE (waitForJobs());

    auto kit = processor->getKitCopy();
    EXPECT_EQ (layer (kit, 0).sample, nullptr);
    EXPECT_FALSE (layer (kit, 0).missing);
    // The discarded search posts no status message either.
    EXPECT_TRUE (processor->takeStatusMessage().isEmpty());
    EXPECT_FALSE (processor->isSearching());

    // The new kit's own search finds what the old one was not allowed to hand over.
    ProcessorTestAccess::queueResolve (*processor);
    ASSERT_TRUE (waitForJobs());
    EXPECT_NE (layer (processor->getKitCopy(), 0).sample, nullptr);
}

TEST_F (MissingSearch, ShutDownStopsTheSearchBeforeItLoadsOrAppliesAnything)
{
    const auto kitFolder = temp.folder.getChildFile ("kit");
    const auto beside = writeWav (kitFolder.getChildFile ("Samples/a.wav"), 1);
    auto besideId = storedAt (beside, "a.wav");
    // This identity is found beside the kit file without walking any search folder.
    besideId.relative = "Samples/a.wav";

    SlowFile slow (temp.folder.getChildFile ("slow/snare.wav"));
    const auto slowId = behindSlowRoot (slow, 2);

    Kit kit;
    kit.cells[0].layers = { layerOf (besideId) };
    kit.cells[1].layers = { layerOf (slowId) };
    ProcessorTestAccess::replaceKit (*processor, kit, kitFolder.getChildFile ("k.quib").getFullPathName());
    ProcessorTestAccess::queueResolve (*processor);
    ASSERT_TRUE (slow.waitForReader()) << "the search never reached the slow file";

    // Shut-down starts while the walk reads the slow file; the beside sample has been located by
    // then but not loaded.
    ProcessorTestAccess::setShuttingDown (*processor);
    ASSERT_TRUE (waitForJobs());

    const auto after = processor->getKitCopy();
    EXPECT_EQ (layer (after, 0).sample, nullptr) << "found before the walk, but not loaded after shut-down began";
    EXPECT_EQ (layer (after, 1).sample, nullptr);
    EXPECT_TRUE (processor->takeStatusMessage().isEmpty());
    EXPECT_FALSE (processor->isSearching());
}
