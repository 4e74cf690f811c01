/*
 * Tests how the processor's sample jobs change the kit: which layers a decoded file fills, what a
 * cell keeps, how results queued against a replaced kit are dropped while failures are still
 * reported, and how files are spread over cells. Each test builds a JobRig, which prepares a
 * processor and writes two WAV files that differ only in length. It then edits the kit through
 * ProcessorTestAccess, queues jobs and calls finish() to wait for the pool before reading the kit
 * back. PoolGate occupies the pool with a blocking job, so that a test can change the kit between
 * queuing a load and its decoding.
 */
#include "kit/SampleData.h"
#include "kit/SampleFiles.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"
#include "support/TestSamples.h"

#include <gtest/gtest.h>
#include <functional>

namespace
{
namespace P = quib::P;

// A mono 16-bit WAV whose length makes its content (and MD5) its own.
juce::File writeWav (const juce::File& file, int length)
{
    file.getParentDirectory().createDirectory();
    // A JUCE output stream on an existing file appends to it, so the old file is removed first.
    file.deleteFile();
    auto out = file.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), 48000.0, 1, 16, {}, 0));
    // On failure the writer never took the stream, so `out` still owns and closes it; the empty
    // File tells the caller nothing was written.
    if (writer == nullptr)
        return {};
    // On success the writer owns the stream and deletes it, so the unique_ptr must let go to avoid
    // a double delete.
    out.release();
    juce::AudioBuffer<float> audio (1, length);
    // sin of the sample index gives audio that is never silent, so kick (4800 frames) and snare
    // (5000 frames) differ in content and in MD5.
    for (int i = 0; i < length; ++i)
        audio.setSample (0, i, 0.25f * std::sin ((float) i));
    writer->writeFromAudioSampleBuffer (audio, 0, length);
    return file;
}

// A layer that refers to a file by name and MD5 but has no sample, as a kit whose files have moved
// holds it; the tests below match these references against a loaded file.
Layer missingLayer (const juce::String& file, const juce::String& md5)
{
    Layer l;
    l.file = file;
    l.path = "/gone/" + file;
    l.md5 = md5;
    l.missing = true;
    return l;
}

// Holds the samples pool on a job of its own until released, so a test can change the kit
// between queuing a load and its decoding.
struct PoolGate
{
    // The job signals `started` and then blocks on `open` for up to 20 s; waiting for `started`
    // makes sure the job is already running before the test queues anything behind it.
    explicit PoolGate (MorvelintaqueProcessor& p)
    {
        // Shared with the job, which may still be leaving wait() when the gate is gone.
        ProcessorTestAccess::runJob (p, [started = started, open = open] { started->signal(); open->wait (20000); });
        started->wait (20000);
    }
    // Opening the gate lets the blocked job finish and the queued jobs run; the 20 s waits bound a
    // hang if this is never reached.
    ~PoolGate() { open->signal(); }
    std::shared_ptr<juce::WaitableEvent> started = std::make_shared<juce::WaitableEvent>(),
                                         open = std::make_shared<juce::WaitableEvent>();
};

// Members are destroyed in reverse order, so the processor goes before the temporary folder and
// home that its files live in.
struct JobRig
{
    JobRig()
    {
        processor.prepareToPlay (48000.0, 512);
        kick = writeWav (temp.folder.getChildFile ("kick.wav"), 4800);
        snare = writeWav (temp.folder.getChildFile ("snare.wav"), 5000);
    }

    // ASSERT in a helper returns only from finish(), not from the test, so the checks after it
    // still run if the pool did not drain.
    void finish() { ASSERT_TRUE (ProcessorTestAccess::waitForJobs (processor)); }
    Cell cell (int i) { return processor.getCell (i); }

    morvtest::ScopedHome home;
    morvtest::TempFolder temp;
    MorvelintaqueProcessor processor;
    juce::File kick, snare;
};
}

TEST (SampleJobs, LoadSampleMakesTheFileTheFirstLayerOfASampleCell)
{
    struct Case { const char* what; std::function<void (Cell&)> prepare; std::function<void (const Cell&, const juce::File&)> check; };
    const Case cases[] = {
        { "empty cell", [] (Cell&) {},
          [] (const Cell& c, const juce::File& f)
          {
              ASSERT_EQ (c.layers.size(), 1u);
              // The new layer covers the whole velocity range 0–127 in round robin 0, and source 0
              // marks a sample cell.
              EXPECT_EQ (c.layers[0].velLow, 0); EXPECT_EQ (c.layers[0].velHigh, 127); EXPECT_EQ (c.layers[0].rr, 0);
              EXPECT_EQ (c.layers[0].path, f.getFullPathName());
              EXPECT_EQ (c.layers[0].md5, md5OfFile (f));
              EXPECT_EQ (c.layers[0].size, f.getSize());
              EXPECT_NE (c.layers[0].sample, nullptr);
              EXPECT_EQ (c.source, 0);
          } },
        { "synth cell named Synth", [] (Cell& c) { c.source = 1; c.name = "Synth"; },
          [] (const Cell& c, const juce::File&) { EXPECT_EQ (c.source, 0); EXPECT_TRUE (c.name.isEmpty()); } },
        { "synth cell with its own name", [] (Cell& c) { c.source = 1; c.name = "Synth Bass"; },
          [] (const Cell& c, const juce::File&) { EXPECT_EQ (c.source, 0); EXPECT_EQ (c.name, "Synth Bass"); } },
        { "three layers", [] (Cell& c)
          {
              Layer a, b, d;
              a.velHigh = 40; a.rr = 1;
              a.relative = "old/a.wav";   // loaded, so not a missing reference: replaced in this cell only
              a.sample = morvtest::makeSample (10);
              b.velLow = 41; b.file = "b.wav";
              d.velLow = 91; d.file = "d.wav";
              c.layers = { a, b, d };
              c.params[P::start] = 0.3f;
              c.params[P::end] = 0.6f;
              c.params[P::tune] = 5.0f;
          },
          [] (const Cell& c, const juce::File& f)
          {
              ASSERT_EQ (c.layers.size(), 3u);
              EXPECT_EQ (c.layers[0].file, f.getFileName());
              EXPECT_TRUE (c.layers[0].relative.isEmpty());
              EXPECT_EQ (c.layers[0].velHigh, 40); EXPECT_EQ (c.layers[0].rr, 1);
              EXPECT_EQ (c.layers[1].file, "b.wav"); EXPECT_EQ (c.layers[2].file, "d.wav");
              // Loading resets start and end to the full range but leaves the tuning alone.
              EXPECT_EQ (c.params[P::start], 0.0f); EXPECT_EQ (c.params[P::end], 1.0f);
              EXPECT_EQ (c.params[P::tune], 5.0f);
          } },
    };

    JobRig rig;
    // Each case uses its own cell, 0 to 3, so that one case's kit edits cannot leak into the next.
    int slot = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ProcessorTestAccess::editKit (rig.processor, [&] (Kit& k) { c.prepare (k.cells[(size_t) slot]); });
        rig.processor.loadSample (slot, rig.kick);
        rig.finish();
        c.check (rig.cell (slot), rig.kick);
        ++slot;
    }

    // The cache decodes a file once: every cell it went into plays the same audio.
    EXPECT_EQ (rig.cell (0).layers[0].sample, rig.cell (3).layers[0].sample);
    EXPECT_EQ (rig.processor.getPendingJobs(), 0);
}

TEST (SampleJobs, AFileForAMissingLayerReplacesItEverywhereThatNamesTheSameFile)
{
    JobRig rig;
    // Two made-up MD5 strings; one is shared by two references to the same file, the other marks a
    // second file that happens to carry the same name.
    const juce::String md5A = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", md5B = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    ProcessorTestAccess::editKit (rig.processor, [&] (Kit& k)
    {
        k.cells[0].layers = { missingLayer ("kick.wav", md5A) };
        k.cells[0].name = "Bass";
        k.cells[0].source = 1;
        k.cells[0].params[P::start] = 0.3f;
        k.cells[7].layers = { missingLayer ("renamed.wav", md5A),    // same MD5
                              missingLayer ("kick.wav", md5B) };      // same name, another known MD5
        k.cells[9].layers = { missingLayer ("KICK.WAV", {}) };         // same name, MD5 unknown
        k.cells[9].layers[0].velLow = 64;
    });

    // The snare replaces every reference that matches the replaced layer's own reference (kick.wav
    // with md5A): the same MD5 under another name, or the same name in another case with no MD5.
    // It is not matched by the new file's name.
    rig.processor.loadSample (0, rig.snare);
    rig.finish();
    const auto kit = rig.processor.getKitCopy();

    // Three layers of one file share one decoded sample.
    const auto& shared = kit.cells[0].layers[0].sample;
    ASSERT_NE (shared, nullptr);
    EXPECT_EQ (kit.cells[7].layers[0].sample, shared);
    EXPECT_EQ (kit.cells[9].layers[0].sample, shared);
    for (const auto* l : { &kit.cells[0].layers[0], &kit.cells[7].layers[0], &kit.cells[9].layers[0] })
    {
        EXPECT_FALSE (l->missing);
        EXPECT_EQ (l->path, rig.snare.getFullPathName());
        EXPECT_EQ (l->md5, md5OfFile (rig.snare));
    }
    // Only the file reference changes; the layer's velocity range stays as it was.
    EXPECT_EQ (kit.cells[9].layers[0].velLow, 64);

    // A different file that only shares the name keeps its reference.
    EXPECT_EQ (kit.cells[7].layers[1].sample, nullptr);
    EXPECT_TRUE (kit.cells[7].layers[1].missing);
    EXPECT_EQ (kit.cells[7].layers[1].md5, md5B);

    // The cell keeps its source, name and play range.
    EXPECT_EQ (kit.cells[0].source, 1);
    EXPECT_EQ (kit.cells[0].name, "Bass");
    EXPECT_EQ (kit.cells[0].params[P::start], 0.3f);
}

TEST (SampleJobs, AssignSampleFillsOneLayerOfTheSameKit)
{
    JobRig rig;
    ProcessorTestAccess::editKit (rig.processor, [] (Kit& k)
    {
        Layer a, b;
        a.velHigh = 63;
        b.velLow = 64;
        k.cells[2].layers = { a, b };
        k.cells[2].name = "Keep";
        k.cells[2].params[P::start] = 0.5f;
        k.cells[3].layers = { missingLayer ("snare.wav", {}) };
        k.cells[4].layers = { missingLayer ("Snare.wav", {}) };
    });

    rig.processor.assignSample (2, 1, rig.kick);
    rig.processor.assignSample (2, 5, rig.kick);    // no such layer: dropped
    // A negative index is dropped as well, which is why layer 0 of cell 2 stays empty below.
    rig.processor.assignSample (2, -1, rig.kick);
    rig.processor.assignSample (3, 0, rig.snare);   // missing: shared by name
    rig.finish();

    const auto c = rig.cell (2);
    ASSERT_EQ (c.layers.size(), 2u);
    EXPECT_EQ (c.layers[0].sample, nullptr);
    EXPECT_NE (c.layers[1].sample, nullptr);
    EXPECT_EQ (c.layers[1].velLow, 64);
    EXPECT_EQ (c.layers[1].file, "kick.wav");
    EXPECT_EQ (c.name, "Keep");
    EXPECT_EQ (c.params[P::start], 0.5f);
    EXPECT_NE (rig.cell (3).layers[0].sample, nullptr);
    // Cell 4 names "Snare.wav" and cell 3 names "snare.wav", so the name match ignores case and
    // both share one decoded sample.
    EXPECT_EQ (rig.cell (4).layers[0].sample, rig.cell (3).layers[0].sample);
}

TEST (SampleJobs, ResultsForAReplacedKitAreDropped)
{
    using Queue = std::function<void (MorvelintaqueProcessor&, const juce::File&)>;
    struct Case { const char* what; Queue queue; };
    const Case cases[] = {
        { "loadSample", [] (auto& p, const juce::File& f) { p.loadSample (2, f); } },
        { "assignSample", [] (auto& p, const juce::File& f) { p.assignSample (2, 0, f); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        JobRig rig;
        Kit next;
        // Cell 2 gets one empty layer, because assignSample needs layer 0 to exist.
        next.cells[2].layers = { Layer() };
        ProcessorTestAccess::editKit (rig.processor, [&] (Kit& k) { k = next; });

        {
            // With the pool busy, the queued job cannot decode before replaceKit runs. The
            // replacement holds the very same content, so the test shows that it is the
            // replacement itself, not a change of content, that makes the result stale.
            PoolGate gate (rig.processor);
            c.queue (rig.processor, rig.kick);
            ProcessorTestAccess::replaceKit (rig.processor, next);   // "new kit" before the file is decoded
        }
        rig.finish();

        const auto cell = rig.cell (2);
        ASSERT_EQ (cell.layers.size(), 1u);
        EXPECT_EQ (cell.layers[0].sample, nullptr);
        EXPECT_TRUE (cell.layers[0].path.isEmpty());
        // A dropped result stays silent: no status message is posted for it.
        EXPECT_TRUE (rig.processor.takeStatusMessage().isEmpty());

        // Queued after the replacement, the same job applies.
        c.queue (rig.processor, rig.kick);
        rig.finish();
        EXPECT_NE (rig.cell (2).layers.at (0).sample, nullptr);
    }
}

TEST (SampleJobs, AFailedLoadReportsEvenAfterTheKitWasReplaced)
{
    JobRig rig;
    const auto broken = rig.temp.folder.getChildFile ("broken.wav");
    // Text with a .wav name, so the decoder refuses it and the job reports an error.
    broken.replaceWithText ("not audio at all");
    {
        PoolGate gate (rig.processor);
        rig.processor.loadSample (0, broken);
        ProcessorTestAccess::replaceKit (rig.processor, Kit());
    }
    rig.finish();
    EXPECT_EQ (rig.processor.takeStatusMessage(), "Kein lesbares Audioformat: broken.wav");
    // The replacing kit is empty, and the failed load added nothing to it.
    EXPECT_TRUE (rig.cell (0).layers.empty());

    // assignSample targets layer 0 of a cell that has no layers, yet the decode error still
    // reaches the status message.
    rig.processor.assignSample (0, 0, broken);   // reported although no layer would take it
    rig.finish();
    EXPECT_EQ (rig.processor.takeStatusMessage(), "Kein lesbares Audioformat: broken.wav");
}

TEST (SampleJobs, LoadingIntoThePreviewedCellEndsItsPreview)
{
    JobRig rig;
    ProcessorTestAccess::setPreview (rig.processor, 4, morvtest::makeSample (100), std::nullopt);
    rig.processor.loadSample (5, rig.kick);
    rig.finish();
    // A load into another cell leaves the preview of cell 4 running.
    EXPECT_TRUE (ProcessorTestAccess::hasPreview (rig.processor));
    rig.processor.loadSample (4, rig.kick);
    rig.finish();
    EXPECT_FALSE (ProcessorTestAccess::hasPreview (rig.processor));
}

TEST (SampleJobs, FilesGoIntoConsecutiveCellsInNaturalNameOrderUpToTheLastCell)
{
    JobRig rig;
    juce::StringArray paths;
    // Paths are added in reverse, from 10 down to 1, each in a folder of its own. The expected
    // order "hit 1" to "hit 8" therefore comes from natural sorting, in which "hit 10" sorts after
    // "hit 9".
    for (int i = 10; i >= 1; --i)
        paths.add (writeWav (rig.temp.folder.getChildFile ("set " + juce::String (i) + "/hit " + juce::String (i) + ".wav"),
                             100 + i).getFullPathName());
    // The text file is listed before it is written; it is not audio, so it takes no cell.
    paths.insert (3, rig.temp.folder.getChildFile ("notes.txt").getFullPathName());
    rig.temp.folder.getChildFile ("notes.txt").replaceWithText ("x");
    paths.insert (5, rig.temp.folder.getFullPathName());   // a folder does not use up a cell

    rig.processor.loadFilesIntoCells (120, paths);
    rig.finish();
    const auto kit = rig.processor.getKitCopy();
    // Only eight of the ten files land, in cells 120 to 127, so the rest are dropped past the last
    // cell.
    for (int i = 0; i < 8; ++i)
    {
        ASSERT_EQ (kit.cells[(size_t) (120 + i)].layers.size(), 1u);
        EXPECT_EQ (kit.cells[(size_t) (120 + i)].layers[0].file, "hit " + juce::String (i + 1) + ".wav");
    }
    // The cell before the start index stays untouched.
    EXPECT_TRUE (kit.cells[119].layers.empty());
}
