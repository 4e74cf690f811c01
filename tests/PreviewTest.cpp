/*
 * Tests the processor's previews: the browser audition, which the audio thread mixes straight into
 * the output at 0.8 of the source, and the in-cell preview, which installs a file or cell preset
 * into one cell of a published snapshot while the kit stays untouched, and plays that cell's low
 * key. setPreview queues a load on the samples pool, so tests wait for jobs and then run a block
 * for the audio thread to adopt the new audition or snapshot. Helpers write real WAV files, build
 * samples with sentinel padding, count change messages and read saved settings from disk. Realtime
 * tests wrap processBlock in a counting guard.
 */
#include "kit/FileSearch.h"
#include "processor/model/UserSettings.h"
#include "support/ProcessorTestAccess.h"
#include "support/RealtimeExpect.h"
#include "support/RealtimeGuard.h"
#include "support/TestHelpers.h"
#include "support/TestSamples.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>
#include <cmath>
#include <thread>

namespace
{
using Access = ProcessorTestAccess;

// A mono or stereo file of `frames` frames of `value` (channel 1 gets -value).
juce::File writeWav (const juce::File& file, int frames, double rate, int channels = 1, float value = 0.5f)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (audio.getWritePointer (ch), ch == 0 ? value : -value, frames);

    file.getParentDirectory().createDirectory();
    // Deleting first matters: an output stream on an existing file starts at its end and would
    // append to the old data.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), rate, (unsigned int) channels, 16, {}, 0));
    // On success the writer takes the stream over, so ownership is released only then; otherwise
    // the unique_ptr deletes the stream. The file is complete once the writer is destroyed at the
    // end of the function.
    if (writer != nullptr)
    {
        out.release();
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }
    return file;
}

// One channel of exactly `values.size()` frames in a heap block of its own, optionally between
// `pad` sentinel floats on either side, so any read outside the frames shows in the output
// (and under AddressSanitizer, without padding, as an error).
std::shared_ptr<quib::SampleData> boundedSample (const std::vector<float>& values, double rate, int pad)
{
    // With pad 2 and three values, 7 floats are allocated and the values sit at offsets 2 to 4.
    const auto total = values.size() + 2 * (size_t) pad;
    // The array deleter matches new[]; the SampleData keeps this pointer so the buffer that refers
    // into it stays valid.
    std::shared_ptr<float> storage (new float[total], std::default_delete<float[]>());
    // 1000 fills every padding float, far above any test value, so a read into the padding shows
    // in the output.
    std::fill (storage.get(), storage.get() + total, 1000.0f);
    std::copy (values.begin(), values.end(), storage.get() + pad);

    auto s = std::make_shared<quib::SampleData>();
    s->storage = storage;
    float* channels[1] = { storage.get() + pad };
    // The buffer refers to the frames without copying, and its length is exactly the value count.
    s->audio.setDataToReferTo (channels, 1, (int) values.size());
    s->sampleRate = rate;
    return s;
}

struct NoteCounts
{
    int on = 0, off = 0;
    std::vector<int> onNotes;
};

struct PreviewRig
{
    explicit PreviewRig (double rate = 48000.0)
    {
        processor.prepareToPlay (rate, 512);
        run (16);   // adopts the constructor's snapshot: later blocks render and mix
    }

    juce::AudioBuffer<float> run (int numSamples)
    {
        juce::MidiBuffer midi;
        return run (numSamples, midi);
    }

    juce::AudioBuffer<float> run (int numSamples, juce::MidiBuffer& midi)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        processor.processBlock (buffer, midi);
        return buffer;
    }

    // The notes the keyboard state had queued, as the next block receives them.
    NoteCounts takeQueuedNotes()
    {
        juce::MidiBuffer midi;
        run (64, midi);
        NoteCounts counts;
        // The block's own MIDI input is empty, so every note counted came from the keyboard state.
        for (const auto m : ProcessorTestAccess::lastBlockMidi (processor))
        {
            const auto message = m.getMessage();
            if (message.isNoteOn())
            {
                ++counts.on;
                counts.onNotes.push_back (message.getNoteNumber());
            }
            else if (message.isNoteOff())
            {
                ++counts.off;
            }
        }
        return counts;
    }

    // Returns whether the pool's jobs finished; tests assert it before reading any result.
    bool waitForJobs() { return Access::waitForJobs (processor); }

    void putKey (int cell, int key)
    {
        // Low and high key are the same, so the cell answers one key; -1 leaves it without a key.
        Access::editKit (processor, [&] (Kit& k) { k.cells[(size_t) cell].keyLow = k.cells[(size_t) cell].keyHigh = key; });
    }

    void setMaster (const char* id, float normalised)
    {
        // The value is normalised 0..1 and notifies listeners as a host change would.
        processor.getParameterTree().getParameter (id)->setValueNotifyingHost (normalised);
    }

    // Declaration order builds the scoped home and temp folder before the processor and destroys
    // the processor first.
    morvtest::ScopedHome home;
    morvtest::TempFolder files;
    MorvelintaqueProcessor processor;
};

struct ChangeCounter : juce::ChangeListener
{
    // Registers on construction and deregisters in the destructor, so it must not outlive the
    // broadcaster.
    explicit ChangeCounter (juce::ChangeBroadcaster& b) : broadcaster (b) { broadcaster.addChangeListener (this); }
    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    // Whether a change message was sent since the last call.
    bool sent()
    {
        // Change messages arrive asynchronously, so pending ones are dispatched before the count
        // is read; the count is then reset to zero.
        broadcaster.dispatchPendingMessages();
        return std::exchange (count, 0) > 0;
    }

    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};

juce::String settingsValue (const juce::String& key)
{
    // A fresh PropertiesFile reads what was saved to disk, and <absent> tells a missing key from
    // an empty value.
    juce::PropertiesFile file (settingsOptions());
    return file.getValue (key, "<absent>");
}
}

//==============================================================================
TEST (Preview, AuditionSpansTheFractionsAndIsAtLeastOneSampleLong)
{
    struct Case { int frames; float start, end; double position, endPosition; };
    // Positions are in source frames of a 100-frame sample: 0.25..0.75 plays frames 25 to 75, a
    // start of 1.0 is pulled back to frame 99, and a one-frame sample plays its single frame
    // whatever the fractions.
    for (auto c : { Case { 100, 0.0f, 1.0f, 0.0, 100.0 },
                    Case { 100, -0.5f, 0.5f, 0.0, 50.0 },      // before the start: from sample 0
                    Case { 100, 0.25f, 0.75f, 25.0, 75.0 },
                    Case { 100, 0.5f, 0.5f, 50.0, 51.0 },      // empty span: one sample
                    Case { 100, 0.6f, 0.3f, 60.0, 61.0 },      // reversed span: one sample
                    Case { 100, 0.0f, 3.0f, 0.0, 100.0 },      // past the end: to the last sample
                    Case { 100, 1.0f, 1.0f, 99.0, 100.0 },     // starts on the last sample
                    Case { 1, 0.0f, 1.0f, 0.0, 1.0 },
                    Case { 1, 0.7f, 0.2f, 0.0, 1.0 } })
    {
        PreviewRig rig;
        // No block runs after this call, so the audition is still the pending one handed to the
        // audio thread.
        rig.processor.startAudition (morvtest::makeSample (c.frames, 48000.0), c.start, c.end, true);
        auto a = Access::pendingAudition (rig.processor);
        ASSERT_NE (a, nullptr);
        EXPECT_NEAR (a->position, c.position, 1e-4) << c.frames << " " << c.start << ".." << c.end;
        EXPECT_NEAR (a->end, c.endPosition, 1e-4) << c.frames << " " << c.start << ".." << c.end;
        EXPECT_EQ (a->loopStart, a->position);
        EXPECT_TRUE (a->loop.load());
        EXPECT_FALSE (a->finished.load());
    }
}

TEST (Preview, AuditionRateAndFadeFollowTheSourceRate)
{
    struct Case { double host, source, rate; int fade; };
    // Rate is source rate over host rate and the fade is 3 ms of source frames: 44100 × 0.003
    // gives 132, 192000 gives 576, 48000 gives 144, and 200 Hz would give 0.6, yet the fade is one
    // frame.
    for (auto c : { Case { 48000.0, 44100.0, 0.91875, 132 }, Case { 44100.0, 192000.0, 192000.0 / 44100.0, 576 },
                    Case { 48000.0, 48000.0, 1.0, 144 }, Case { 48000.0, 200.0, 200.0 / 48000.0, 1 } })
    {
        PreviewRig rig (c.host);
        rig.processor.startAudition (morvtest::makeSample (10, c.source), 0.0f, 1.0f, false);
        auto a = Access::pendingAudition (rig.processor);
        EXPECT_DOUBLE_EQ (a->rate, c.rate) << c.source;
        EXPECT_EQ (a->fadeSamples, c.fade) << c.source;
    }
}

TEST (Preview, AuditionWithoutAudioIsFinishedAndSilent)
{
    auto empty = std::make_shared<quib::SampleData>();
    // A null pointer and a SampleData with no audio must both act as an already finished audition.
    for (auto sample : { std::shared_ptr<quib::SampleData>(), empty })
    {
        PreviewRig rig;
        // A loud looping audition plays first, so the silence afterwards shows the empty one
        // replaced it.
        rig.processor.startAudition (morvtest::makeSample (4800, 48000.0, 2, 1.0f, 1.0f), 0.0f, 1.0f, true);
        rig.run (64);
        rig.processor.startAudition (sample, 0.0f, 1.0f, true);
        EXPECT_TRUE (Access::pendingAudition (rig.processor)->finished.load());
        EXPECT_EQ (rig.run (256).getMagnitude (0, 256), 0.0f);
    }
}

TEST (Preview, MixBypassesMasterVolumeAndLimiterAtFourFifthsOfTheSource)
{
    PreviewRig rig;
    rig.setMaster ("volume", 0.0f);       // -60 dB: the kit itself is silent
    rig.setMaster ("limiter", 1.0f);
    rig.setMaster ("limCeiling", 0.0f);   // -12 dB, far below what the preview plays

    auto stereo = morvtest::makeSample (64, 48000.0, 2, 0.9f, 0.9f);
    juce::FloatVectorOperations::fill (stereo->audio.getWritePointer (1), -0.5f, 64);
    rig.processor.startAudition (stereo, 0.0f, 1.0f, true);
    rig.run (512);
    const auto out = rig.run (512);
    // Constant frames make interpolation exact, so each output is precisely the source times 0.8;
    // a -12 dB ceiling would have pulled 0.72 down had the limiter been in the path.
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_FLOAT_EQ (out.getSample (0, i), 0.9f * 0.8f) << i;
        ASSERT_FLOAT_EQ (out.getSample (1, i), -0.5f * 0.8f) << i;
    }

    // A mono source sounds on both sides.
    rig.processor.startAudition (morvtest::makeSample (64, 48000.0, 1, 0.5f, 0.5f), 0.0f, 1.0f, true);
    const auto mono = rig.run (128);
    for (int i = 0; i < 128; ++i)
    {
        ASSERT_FLOAT_EQ (mono.getSample (0, i), 0.4f) << i;
        ASSERT_FLOAT_EQ (mono.getSample (1, i), 0.4f) << i;
    }
}

TEST (Preview, MixInterpolatesLinearlyAndFadesOutOnlyBeforeTheEnd)
{
    // A ramp at half the host rate: every other output falls halfway between two frames.
    PreviewRig rig;
    // A 24 kHz source at a 48 kHz host gives rate 0.5, so the 1000 frames last 2000 output
    // samples; no padding, so a read past frame 999 trips AddressSanitizer.
    std::vector<float> ramp (1000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i / 1000.0f;
    auto sample = boundedSample (ramp, 24000.0, 0);   // fade: 72 source frames
    rig.processor.startAudition (sample, 0.0f, 1.0f, false);

    juce::AudioBuffer<float> all (1, 2048);
    for (int b = 0; b < 4; ++b)
        all.copyFrom (0, b * 512, rig.run (512), 0, 0, 512);

    for (int i = 0; i < 2000; ++i)
    {
        const double position = i * 0.5;
        const int j = (int) position;
        // The next frame is clamped to 999 for the last position; output 1991 sits at position
        // 995.5, between 0.995 and 0.996, so 0.9955.
        const double value = ramp[(size_t) j] + (ramp[(size_t) std::min (j + 1, 999)] - ramp[(size_t) j]) * (position - j);
        // Once fewer than 72 frames remain the level scales by the frames left over 72: at
        // position 995.5 that is 4.5 / 72 = 0.0625.
        const double fade = std::min ((1000.0 - position) / 72.0, 1.0);
        ASSERT_NEAR (all.getSample (0, i), value * fade * 0.8, 1e-6) << i;
    }
    EXPECT_GT (all.getSample (0, 2), 0.0f);               // the start is not faded in
    // Outputs 2000 to 2047 come after the last frame and must be silent.
    EXPECT_EQ (all.getMagnitude (0, 2000, 48), 0.0f);     // nothing after the end
    EXPECT_TRUE (Access::currentAudition (rig.processor)->finished.load());
}

TEST (Preview, OneFrameAuditionSoundsOnceThenFinishes)
{
    PreviewRig rig;
    // A single frame is one frame from its end as soon as it starts, so the 144-frame fade scales
    // it at once.
    rig.processor.startAudition (morvtest::makeSample (1, 48000.0, 1, 0.6f), 0.0f, 1.0f, false);
    const auto out = rig.run (64);
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.6f / 144.0f * 0.8f);   // inside the 3 ms fade at once
    EXPECT_EQ (out.getMagnitude (0, 1, 63), 0.0f);
    EXPECT_TRUE (Access::currentAudition (rig.processor)->finished.load());

    // Looping, the single frame sounds at full level for ever.
    rig.processor.startAudition (morvtest::makeSample (1, 48000.0, 1, 0.6f), 0.0f, 1.0f, true);
    for (int b = 0; b < 3; ++b)
    {
        const auto loop = rig.run (64);
        // Channel 1 is checked: the mono frame sounds on both sides.
        for (int i = 0; i < 64; ++i)
            ASSERT_FLOAT_EQ (loop.getSample (1, i), 0.6f * 0.8f) << i;
    }
    EXPECT_FALSE (Access::currentAudition (rig.processor)->finished.load());
}

TEST (Preview, LoopingAuditionReadsNothingOutsideItsBuffer)
{
    // Loops far shorter than one output step: many wraps per output sample.
    struct Case { std::vector<float> frames; double hostRate, sourceRate; float start, end; int pad; };
    // At 192000 over 44100 each output step moves about 4.35 source frames, and at 384000 over
    // 8000 exactly 48, across loops of one to a few frames.
    for (const auto& c : { Case { { 0.5f }, 44100.0, 192000.0, 0.0f, 1.0f, 0 },
                           Case { { 0.5f }, 44100.0, 192000.0, 0.0f, 1.0f, 8 },
                           Case { { 0.5f }, 8000.0, 384000.0, 0.0f, 1.0f, 0 },
                           Case { { 0.1f, 0.2f, 0.3f }, 44100.0, 192000.0, 0.5f, 0.6f, 8 },
                           Case { { 0.1f, 0.2f, 0.3f }, 44100.0, 192000.0, 0.9f, 1.0f, 0 },
                           Case { { 0.1f, 0.2f, 0.3f, 0.4f }, 22050.0, 192000.0, 0.2f, 0.55f, 8 } })
    {
        PreviewRig rig (c.hostRate);
        rig.processor.startAudition (boundedSample (c.frames, c.sourceRate, c.pad), c.start, c.end, true);
        // Interpolating between frames never exceeds the largest frame, so anything louder must
        // come from outside the buffer, such as a sentinel of 1000.
        const float loudest = *std::max_element (c.frames.begin(), c.frames.end()) * 0.8f;
        for (int b = 0; b < 8; ++b)
        {
            const auto out = rig.run (512);
            for (int i = 0; i < 512; ++i)
                ASSERT_LE (std::abs (out.getSample (0, i)), loudest + 1e-6f) << c.frames.size() << " frames, block " << b << " at " << i;
        }
        if (c.frames.size() == 1)
        {
            // After eight blocks a one-frame loop still holds 0.5 × 0.8.
            EXPECT_FLOAT_EQ (rig.run (16).getSample (0, 7), 0.4f);
        }
        EXPECT_FALSE (Access::currentAudition (rig.processor)->finished.load());
    }
}

TEST (Preview, LoopSwitchFollowsAPlayingPreview)
{
    PreviewRig rig;
    // Browser mode, so setPreview starts an audition instead of filling a cell.
    rig.processor.setPreviewInContext (false);
    rig.processor.setPreviewLoop (true);
    EXPECT_EQ (settingsValue ("previewLoop"), "1");

    // 480 frames at 48 kHz last exactly one 480-sample block.
    const auto file = writeWav (rig.files.folder.getChildFile ("loop.wav"), 480, 48000.0, 1, 0.5f);
    rig.processor.setPreview (0, file.getFullPathName());
    ASSERT_TRUE (rig.waitForJobs());

    // Ten times its length and still going.
    for (int b = 0; b < 10; ++b)
        rig.run (480);
    auto audition = Access::currentAudition (rig.processor);
    ASSERT_NE (audition, nullptr);
    EXPECT_FALSE (audition->finished.load());
    // The source is 0.5, so 0.4 at 0.8 gain; above 0.3 means it still plays at full level.
    EXPECT_GT (rig.run (64).getMagnitude (0, 64), 0.3f);

    // Off: plays on to its end and fades out.
    rig.processor.setPreviewLoop (false);
    EXPECT_EQ (settingsValue ("previewLoop"), "0");
    const auto tail = rig.run (480);
    EXPECT_TRUE (audition->finished.load());
    EXPECT_EQ (tail.getMagnitude (0, 480 - 64, 64), 0.0f);
    int lastSound = -1;
    for (int i = 0; i < 480; ++i)
        if (tail.getSample (0, i) != 0.0f)
            lastSound = i;
    ASSERT_GT (lastSound, 0);
    // 0.4 × 2 / 144 is two steps of the 144-frame fade above silence.
    EXPECT_LT (std::abs (tail.getSample (0, lastSound)), 0.4f * 2.0f / 144.0f);   // faded to almost nothing

    // On again: a running preview that does not loop stays that way.
    rig.processor.startAudition (morvtest::makeSample (480, 48000.0, 1, 0.5f, 0.5f), 0.0f, 1.0f, false);
    rig.run (64);
    rig.processor.setPreviewLoop (true);
    rig.run (480);
    // After 544 samples the 480-frame audition has ended, so switching the loop on did not make it
    // loop.
    EXPECT_TRUE (Access::currentAudition (rig.processor)->finished.load());
}

TEST (Preview, LoopSwitchReachesTheInCellPreviewThroughThePublish)
{
    PreviewRig rig;
    rig.putKey (2, 40);
    const auto file = writeWav (rig.files.folder.getChildFile ("cell.wav"), 480, 48000.0);
    rig.processor.setPreview (2, file.getFullPathName());
    ASSERT_TRUE (rig.waitForJobs());
    // The cell's content shows in the snapshot only after a block adopts it.
    rig.run (16);
    EXPECT_FALSE (Access::currentSnapshot (rig.processor)->cells[2].loop);

    for (bool loop : { true, false })
    {
        rig.processor.setPreviewLoop (loop);
        rig.run (16);
        EXPECT_EQ (Access::currentSnapshot (rig.processor)->cells[2].loop, loop);
    }

    // Unchanged: no write, no publish.
    const auto before = Access::currentSnapshot (rig.processor);
    rig.processor.setPreviewLoop (false);
    rig.run (16);
    // Equal shared pointers mean the same snapshot object, so nothing was published.
    EXPECT_EQ (Access::currentSnapshot (rig.processor), before);
}

TEST (Preview, InCellPreviewPlaysTheFileInTheCellsPlace)
{
    PreviewRig rig;
    Access::editKit (rig.processor, [] (Kit& k)
    {
        auto& c = k.cells[5];
        c.keyLow = 38;
        c.keyHigh = 39;
        c.source = 1;                                  // a synth cell
        c.params[quib::P::volume] = -6.0f;
        c.params[quib::P::output] = 3.0f;
        c.params[quib::P::tune] = 7.0f;
    });
    ChangeCounter changes (rig.processor.getBroadcaster());
    const auto file = writeWav (rig.files.folder.getChildFile ("snare.wav"), 4800, 48000.0);
    rig.processor.setPreview (5, file.getFullPathName());
    ASSERT_TRUE (rig.waitForJobs());

    const auto notes = rig.takeQueuedNotes();
    EXPECT_EQ (notes.onNotes, std::vector<int> { 38 });   // the cell's low key
    EXPECT_EQ (Access::heldPreviewNote (rig.processor), 38);
    EXPECT_EQ (Access::stopCellRequest (rig.processor), -1);   // the block took the cut request
    EXPECT_TRUE (changes.sent());

    auto snapshot = Access::currentSnapshot (rig.processor);
    const auto& cell = snapshot->cells[5];
    ASSERT_EQ (cell.layers.size(), 1u);
    EXPECT_EQ (cell.layers[0].sample->path, file.getFullPathName());
    // The single layer spans velocities 0 to 127, so any velocity sounds it.
    EXPECT_EQ (cell.layers[0].velLow, 0);
    EXPECT_EQ (cell.layers[0].velHigh, 127);
    EXPECT_FALSE (cell.isSynth);
    EXPECT_EQ (cell.params[quib::P::tune], 7.0f);   // through the cell's own parameters
    // getPreviewSample gives the sample installed in the preview cell, and null for any other
    // cell.
    EXPECT_EQ (rig.processor.getPreviewSample (5), cell.layers[0].sample);
    EXPECT_EQ (rig.processor.getPreviewSample (4), nullptr);

    const auto model = rig.processor.getKitCopy();      // the kit itself is untouched
    EXPECT_TRUE (model.cells[5].layers.empty());
    EXPECT_EQ (model.cells[5].source, 1);

    // Without the cell's parameters: defaults except output, choke and voices.
    rig.processor.setPreviewWithCellParams (false);
    EXPECT_TRUE (changes.sent());
    // The block adopts the republished snapshot before it is read.
    rig.run (16);
    snapshot = Access::currentSnapshot (rig.processor);
    EXPECT_EQ (snapshot->cells[5].params[quib::P::tune], cellSpec (quib::P::tune).def);
    EXPECT_EQ (snapshot->cells[5].params[quib::P::volume], cellSpec (quib::P::volume).def);
    EXPECT_EQ (snapshot->cells[5].params[quib::P::output], 3.0f);
}

TEST (Preview, InCellPreviewWithoutKeyOrPlayOnSelectIsInstalledSilently)
{
    for (bool keyless : { true, false })
    {
        PreviewRig rig;
        // -1 leaves the cell without a key; 50 gives it one, but play-on-select is then turned
        // off.
        rig.putKey (1, keyless ? -1 : 50);
        if (! keyless)
        {
            rig.processor.setPlayOnSelect (false);
            EXPECT_FALSE (rig.processor.isPlayOnSelect());
        }
        const auto file = writeWav (rig.files.folder.getChildFile ("a.wav"), 480, 48000.0);
        rig.processor.setPreview (1, file.getFullPathName());
        ASSERT_TRUE (rig.waitForJobs());
        EXPECT_EQ (rig.takeQueuedNotes().on, 0) << keyless;
        EXPECT_EQ (Access::heldPreviewNote (rig.processor), -1);
        // Either way the file is installed in cell 1, which stays the preview cell.
        EXPECT_EQ (Access::previewCell (rig.processor), 1);
        EXPECT_EQ (Access::currentSnapshot (rig.processor)->cells[1].layers.size(), 1u);
    }

    // Browser mode with play-on-select off plays nothing.
    PreviewRig rig;
    rig.processor.setPreviewInContext (false);
    rig.processor.setPlayOnSelect (false);
    rig.processor.setPreview (0, writeWav (rig.files.folder.getChildFile ("b.wav"), 480, 48000.0).getFullPathName());
    ASSERT_TRUE (rig.waitForJobs());
    const auto pending = Access::pendingAudition (rig.processor);   // the stop that leaving in-cell mode made
    ASSERT_NE (pending, nullptr);
    EXPECT_TRUE (pending->finished.load());
    EXPECT_EQ (Access::previewCell (rig.processor), -1);
}

TEST (Preview, BrowserPreviewPlaysTheWholeFileAndTheCellStaysItself)
{
    PreviewRig rig;
    rig.putKey (0, 36);
    rig.processor.setPreviewInContext (false);
    // Stereo at 44.1 kHz under a 48 kHz host: the audition's end counts source frames, 2400, not
    // host samples.
    const auto file = writeWav (rig.files.folder.getChildFile ("stereo.wav"), 2400, 44100.0, 2);
    rig.processor.setPreview (0, file.getFullPathName());
    ASSERT_TRUE (rig.waitForJobs());

    auto audition = Access::pendingAudition (rig.processor);
    ASSERT_NE (audition, nullptr);
    EXPECT_EQ (audition->position, 0.0);
    EXPECT_EQ (audition->end, 2400.0);
    EXPECT_FALSE (audition->loop.load());
    EXPECT_EQ (Access::previewCell (rig.processor), -1);
    EXPECT_EQ (rig.takeQueuedNotes().on, 0);

    const auto out = rig.run (256);
    // writeWav gives channel 1 the negated value, so 0.5 × 0.8 shows as +0.4 and -0.4; the
    // tolerance covers 16-bit storage.
    EXPECT_NEAR (out.getSample (0, 100), 0.4f, 1e-3f);
    EXPECT_NEAR (out.getSample (1, 100), -0.4f, 1e-3f);
}

TEST (Preview, PreviewNoteHoldsTheSampleLengthWithinLimits)
{
    struct Case { int frames; double rate; juce::uint32 holdMs; };
    // Hold is the sample's length in whole milliseconds, kept between 100 and 2000: 400 frames at
    // 8 kHz is 50 ms, raised to 100; 40000 frames is 5 s, cut to 2000.
    for (auto c : { Case { 400, 8000.0, 100 },       // 50 ms: the floor
                    Case { 4000, 8000.0, 500 },
                    Case { 4004, 8000.0, 500 },      // 500.5 ms: whole milliseconds
                    Case { 40000, 8000.0, 2000 } })  // 5 s: the cap
    {
        PreviewRig rig;
        rig.putKey (9, 60);
        const auto file = writeWav (rig.files.folder.getChildFile ("n.wav"), c.frames, c.rate);
        const auto before = juce::Time::getMillisecondCounter();
        rig.processor.setPreview (9, file.getFullPathName());
        ASSERT_TRUE (rig.waitForJobs());
        const auto after = juce::Time::getMillisecondCounter();
        const auto offAt = Access::previewNoteOffAt (rig.processor);
        // The deadline is set between the two counter readings, so it is bounded from both sides
        // with unsigned differences.
        EXPECT_GE (offAt - before, c.holdMs) << c.frames;
        EXPECT_LE (offAt - after, c.holdMs) << c.frames;

        if (c.holdMs == 100)
        {
            // The timer lets go once the deadline has passed, and only once.
            rig.takeQueuedNotes();
            rig.processor.timerCallback();
            EXPECT_EQ (Access::heldPreviewNote (rig.processor), 60);
            // In unsigned counter arithmetic, while now is still before offAt their difference
            // wraps above half the 32-bit range, so this waits until the deadline has passed.
            while (juce::Time::getMillisecondCounter() - offAt > 0x80000000u)
                juce::Thread::sleep (5);
            // Two calls after the deadline must still release the note only once.
            rig.processor.timerCallback();
            rig.processor.timerCallback();
            EXPECT_EQ (Access::heldPreviewNote (rig.processor), -1);
            EXPECT_EQ (rig.takeQueuedNotes().off, 1);
        }
    }
}

TEST (Preview, NewerPreviewReplacesTheHeldNote)
{
    PreviewRig rig;
    rig.putKey (0, 36);
    rig.putKey (1, 37);
    // 16000 frames at 8 kHz hold for 2 s, so the first note is still held when the second preview
    // arrives.
    const auto file = writeWav (rig.files.folder.getChildFile ("long.wav"), 16000, 8000.0);
    rig.processor.setPreview (0, file.getFullPathName());
    ASSERT_TRUE (rig.waitForJobs());
    rig.processor.setPreview (1, file.getFullPathName());
    ASSERT_TRUE (rig.waitForJobs());

    const auto notes = rig.takeQueuedNotes();
    EXPECT_EQ (notes.onNotes, (std::vector<int> { 36, 37 }));
    EXPECT_EQ (notes.off, 1);   // 36 let go before 37 sounds
    EXPECT_EQ (Access::heldPreviewNote (rig.processor), 37);
}

TEST (Preview, TwoQuickSelectionsInstallOnlyTheSecond)
{
    for (bool inContext : { true, false })
    {
        PreviewRig rig;
        rig.putKey (3, 45);
        rig.processor.setPreviewInContext (inContext);
        const auto second = writeWav (rig.files.folder.getChildFile ("second.wav"), 480, 48000.0);
        // The first file is either readable or not audio at all; both must be superseded without
        // trace.
        for (const auto& first : { writeWav (rig.files.folder.getChildFile ("first.wav"), 480, 48000.0),
                                   rig.files.folder.getChildFile ("unreadable.wav") })
        {
            if (! first.exists())
                first.replaceWithText ("not audio");

            juce::WaitableEvent gate;
            // A job waiting on the gate occupies the samples pool while both selections are made;
            // the wait gives up after 5000 ms.
            Access::runOnSamplesPool (rig.processor, [&] { gate.wait (5000); });
            rig.processor.setPreview (3, first.getFullPathName());
            rig.processor.setPreview (3, second.getFullPathName());
            gate.signal();
            ASSERT_TRUE (rig.waitForJobs());

            if (inContext)
            {
                ASSERT_NE (rig.processor.getPreviewSample (3), nullptr);
                EXPECT_EQ (rig.processor.getPreviewSample (3)->path, second.getFullPathName());
                EXPECT_EQ (rig.takeQueuedNotes().on, 1);
            }
            else
            {
                auto pending = Access::pendingAudition (rig.processor);
                ASSERT_NE (pending, nullptr);
                EXPECT_EQ (pending->sample->path, second.getFullPathName());
                rig.run (16);
                EXPECT_EQ (Access::pendingAudition (rig.processor), nullptr);   // nothing behind it
            }
            EXPECT_EQ (rig.processor.takeStatusMessage(), "");   // the stale error is dropped too
        }
    }
}

TEST (Preview, UnreadableFileLeavesItsErrorAndThePreviousPreview)
{
    PreviewRig rig;
    rig.putKey (4, 48);
    const auto good = writeWav (rig.files.folder.getChildFile ("good.wav"), 4800, 48000.0);
    rig.processor.setPreview (4, good.getFullPathName());
    ASSERT_TRUE (rig.waitForJobs());
    rig.takeQueuedNotes();

    const auto bad = rig.files.folder.getChildFile ("broken.wav");
    bad.replaceWithText ("not audio");
    rig.processor.setPreview (4, bad.getFullPathName());
    ASSERT_TRUE (rig.waitForJobs());

    const auto text = rig.processor.takeStatusMessage();
    // The status message ends with the failing file's name.
    EXPECT_TRUE (text.endsWith ("broken.wav")) << text;
    ASSERT_NE (rig.processor.getPreviewSample (4), nullptr);
    EXPECT_EQ (rig.processor.getPreviewSample (4)->path, good.getFullPathName());
    EXPECT_EQ (Access::heldPreviewNote (rig.processor), 48);
    EXPECT_EQ (rig.takeQueuedNotes().on, 0);
}

TEST (Preview, StopPreviewSilencesAndRestoresTheCell)
{
    PreviewRig rig;
    rig.putKey (6, 52);
    Access::editKit (rig.processor, [] (Kit& k) { k.cells[6].source = 1; });
    const auto file = writeWav (rig.files.folder.getChildFile ("s.wav"), 48000, 48000.0);
    rig.processor.setPreview (6, file.getFullPathName());
    ASSERT_TRUE (rig.waitForJobs());
    rig.takeQueuedNotes();

    ChangeCounter changes (rig.processor.getBroadcaster());
    rig.processor.stopPreview();
    EXPECT_TRUE (changes.sent());
    // The stop request names the cell whose voices the audio thread must cut; a block later none
    // are active.
    EXPECT_EQ (Access::stopCellRequest (rig.processor), 6);
    EXPECT_EQ (Access::heldPreviewNote (rig.processor), -1);
    EXPECT_EQ (rig.takeQueuedNotes().off, 1);
    EXPECT_TRUE (Access::currentSnapshot (rig.processor)->cells[6].isSynth);   // its own content again
    EXPECT_EQ (rig.processor.getPreviewSample (6), nullptr);
    rig.run (512);
    ASSERT_EQ (rig.processor.getEngine().countActiveVoices(), 0);

    // Nothing installed: the browser preview still stops, but nothing is published or announced.
    rig.processor.startAudition (morvtest::makeSample (4800, 48000.0, 1, 0.5f, 0.5f), 0.0f, 1.0f, true);
    rig.run (64);
    const auto snapshot = Access::currentSnapshot (rig.processor);
    rig.processor.stopPreview();
    EXPECT_FALSE (changes.sent());
    EXPECT_EQ (Access::stopCellRequest (rig.processor), 6);   // the last in-cell preview's cell
    EXPECT_EQ (rig.run (64).getMagnitude (0, 64), 0.0f);
    EXPECT_EQ (Access::currentSnapshot (rig.processor), snapshot);
}

TEST (Preview, StopPreviewDropsAJobStillLoading)
{
    PreviewRig rig;
    rig.putKey (0, 36);
    juce::WaitableEvent gate;
    // The gate keeps the load from finishing until after stopPreview, which must cancel it.
    Access::runOnSamplesPool (rig.processor, [&] { gate.wait (5000); });
    rig.processor.setPreview (0, writeWav (rig.files.folder.getChildFile ("late.wav"), 480, 48000.0).getFullPathName());
    rig.processor.stopPreview();
    gate.signal();
    ASSERT_TRUE (rig.waitForJobs());
    EXPECT_EQ (Access::previewCell (rig.processor), -1);
    EXPECT_EQ (rig.takeQueuedNotes().on, 0);
}

TEST (Preview, OptionSettersSaveAndAnnounceByTheirOwnRules)
{
    PreviewRig rig;
    ChangeCounter changes (rig.processor.getBroadcaster());
    EXPECT_TRUE (rig.processor.isPreviewInContext());
    EXPECT_FALSE (rig.processor.isPreviewLoop());
    EXPECT_TRUE (rig.processor.isPreviewWithCellParams());

    // In context: saves all four keys and announces, even when nothing changed.
    rig.processor.setPreviewInContext (true);
    EXPECT_TRUE (changes.sent());
    EXPECT_EQ (settingsValue ("previewInContext"), "1");
    EXPECT_EQ (settingsValue ("previewLoop"), "0");
    EXPECT_EQ (settingsValue ("searchRoots"), "");

    // Switching it off ends an in-cell preview.
    rig.putKey (0, 36);
    rig.processor.setPreview (0, writeWav (rig.files.folder.getChildFile ("x.wav"), 480, 48000.0).getFullPathName());
    ASSERT_TRUE (rig.waitForJobs());
    // Discards the announcement of the preview itself, so the next check sees only the switch.
    changes.sent();
    rig.processor.setPreviewInContext (false);
    EXPECT_TRUE (changes.sent());
    EXPECT_EQ (Access::previewCell (rig.processor), -1);
    EXPECT_EQ (settingsValue ("previewInContext"), "0");
    EXPECT_FALSE (rig.processor.isPreviewInContext());

    // Loop: its own key only, no announcement.
    juce::PropertiesFile (settingsOptions()).setValue ("previewInContext", "7");
    // 7 was written straight to disk, so it surviving this call shows setPreviewLoop rewrote only
    // its own key.
    rig.processor.setPreviewLoop (true);
    EXPECT_FALSE (changes.sent());
    EXPECT_EQ (settingsValue ("previewLoop"), "1");
    EXPECT_EQ (settingsValue ("previewInContext"), "7");
    EXPECT_TRUE (rig.processor.isPreviewLoop());

    // Cell parameters: published and announced, not saved. Play on select: neither.
    rig.processor.setPreviewWithCellParams (false);
    EXPECT_TRUE (changes.sent());
    EXPECT_EQ (settingsValue ("previewWithCellParams"), "<absent>");
    rig.processor.setPlayOnSelect (false);
    EXPECT_FALSE (changes.sent());
}

TEST (Preview, AudioThreadNeitherAllocatesNorLocksDuringPreviews)
{
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    PreviewRig rig (44100.0);
    rig.putKey (0, 36);
    auto& keyboard = rig.processor.getKeyboardState();
    // Records the first lock a keyboard note-off takes, so the check below can tell that lock
    // apart from others.
    const void* keyboardLock = morvtest::firstLockTakenBy ([&] { keyboard.noteOff (1, 1, 0.0f); });
    auto loopable = morvtest::makeSample (300, 96000.0, 2, 1.0f, 0.5f);
    auto tiny = boundedSample ({ 0.25f }, 192000.0, 0);

    std::vector<juce::AudioBuffer<float>> buffers;
    std::vector<juce::MidiBuffer> midis;
    // Buffers and MIDI storage are made before any guard, and each MidiBuffer reserves room, so
    // the audio thread has nothing to allocate.
    for (int b = 0; b < 60; ++b)
    {
        buffers.emplace_back (2, 512);
        midis.emplace_back();
        midis.back().ensureSize (1024);
    }

    for (int b = 0; b < 60; ++b)
    {
        // A ten-block cycle, run six times, of actions between blocks: a looping audition, loop
        // switches, a one-frame 192 kHz loop, a stop, a one-shot and a keyboard note.
        switch (b % 10)
        {
            case 0: rig.processor.startAudition (loopable, 0.1f, 0.9f, true); break;
            case 2: rig.processor.setPreviewLoop (false); break;
            case 3: rig.processor.setPreviewLoop (true); break;
            case 4: rig.processor.startAudition (tiny, 0.0f, 1.0f, true); break;
            case 6: rig.processor.stopAudition(); break;
            case 7: rig.processor.startAudition (loopable, 0.0f, 1.0f, false); break;
            case 8: rig.processor.keyboardNoteOn (36, 0.5f); break;
            default: break;
        }

        // Only processBlock runs under the guard; the action above happens outside it.
        morvtest::RealtimeGuard guard;
        rig.processor.processBlock (buffers[(size_t) b], midis[(size_t) b]);
        morvtest::expectRealtimeClean (guard.counts(), keyboardLock, b);
    }
}

TEST (Preview, AuditionsHandedOverRacingTheAudioThreadAreNeverFreedThere)
{
    PreviewRig rig;
    std::atomic<bool> stop { false };
    std::atomic<long> frees { 0 }, allocations { 0 }, blocks { 0 };
    // This thread runs blocks nonstop while the test thread replaces and stops auditions for half
    // a second; an audition freed inside processBlock would show as a free.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        while (! stop)
        {
            midi.clear();
            morvtest::RealtimeGuard guard;
            rig.processor.processBlock (buffer, midi);
            const auto c = guard.counts();
            frees += c.frees;
            allocations += c.allocations;
            ++blocks;
        }
    });

    // Lengths from 64 to 113 frames and a rate that changes every time keep each audition
    // different; every third step stops instead.
    const auto end = juce::Time::getMillisecondCounter() + 500;
    for (int i = 0; juce::Time::getMillisecondCounter() < end; ++i)
    {
        if (i % 3 == 2)
            rig.processor.stopAudition();
        else
            rig.processor.startAudition (morvtest::makeSample (64 + i % 50, 48000.0 + i, 1, 0.5f, 0.5f),
                                         0.0f, 1.0f, i % 2 == 0);
    }
    stop = true;
    audio.join();

    // More than ten blocks shows the audio thread ran while auditions were being swapped.
    EXPECT_GT (blocks.load(), 10);
    // Without counting the race still runs, but only the block count is checked.
    if (morvtest::realtimeCountingAvailable())
    {
        EXPECT_EQ (frees.load(), 0);
        EXPECT_EQ (allocations.load(), 0);
    }
}

//==============================================================================
namespace
{
// Cell presets made the way the user makes them: a cell of the kit saved with copies of its samples.
struct PresetRig : PreviewRig
{
    PresetRig()
    {
        // Kick and snare differ in length and level, 2400 frames at 0.5 against 4800 at 0.25, so
        // tests can tell which one played.
        kick = writeWav (files.folder.getChildFile ("sources/kick.wav"), 2400, 48000.0, 1, 0.5f);
        snare = writeWav (files.folder.getChildFile ("sources/snare.wav"), 4800, 48000.0, 1, 0.25f);
    }

    // Saves cell 20, playing `sources` as its layers, as "<name>.quibzelle" in the presets folder.
    juce::File savePreset (const juce::String& name, const std::vector<juce::File>& sources)
    {
        std::vector<Layer> layers;
        for (auto& source : sources)
        {
            Layer layer;
            // The layer's file identity comes from the source file, and its sample from the
            // processor's cache.
            static_cast<FileIdentity&> (layer) = FileIdentity::fromFile (source);
            juce::String error;
            layer.sample = Access::sampleCache (processor).load (source, error);
            layers.push_back (layer);
        }
        Access::editKit (processor, [&] (Kit& k)
        {
            auto& c = k.cells[20];
            c.layers = layers;
            c.source = 0;
            // A tune of -7 on a sample cell lets tests see the preset's own parameters arrive in
            // the target.
            c.params[quib::P::tune] = -7.0f;
        });
        const auto file = presets().getChildFile (name + ".quibzelle");
        juce::String error;
        // Saving also writes copies of the samples into a "<name> Samples" folder beside the
        // preset, which later tests delete or read from.
        EXPECT_TRUE (processor.saveCellPreset (20, file, error)) << error;
        return file;
    }

    // Cell 7 on keys 43..44, a synth cell: nothing like the presets.
    void makeTarget()
    {
        Access::editKit (processor, [] (Kit& k)
        {
            auto& c = k.cells[7];
            c.keyLow = 43;
            c.keyHigh = 44;
            c.source = 1;
            c.layers.clear();
        });
    }

    juce::File presets() const { return files.folder.getChildFile ("Presets"); }

    juce::File kick, snare;
};
}

TEST (Preview, PresetPreviewTakesTheWholeCellButKeepsItsKeys)
{
    PresetRig rig;
    const auto preset = rig.savePreset ("Kick", { rig.kick });
    rig.makeTarget();
    rig.processor.setPreview (7, preset.getFullPathName());
    ASSERT_TRUE (rig.waitForJobs());

    const auto installed = Access::previewPreset (rig.processor);
    ASSERT_TRUE (installed.has_value());
    ASSERT_EQ (installed->layers.size(), 1u);
    ASSERT_NE (installed->layers[0].sample, nullptr);
    EXPECT_FALSE (installed->layers[0].missing);
    // The preview sample of a preset cell is its first installed layer.
    EXPECT_EQ (rig.processor.getPreviewSample (7), installed->layers[0].sample);

    EXPECT_EQ (rig.takeQueuedNotes().onNotes, std::vector<int> { 43 });
    auto snapshot = Access::currentSnapshot (rig.processor);
    const auto& cell = snapshot->cells[7];
    EXPECT_FALSE (cell.isSynth);
    ASSERT_EQ (cell.layers.size(), 1u);
    EXPECT_EQ (cell.layers[0].sample, installed->layers[0].sample);
    EXPECT_EQ (cell.params[quib::P::tune], -7.0f);
    // Keys stay the target's: 43 low, and key 44 still maps to cell 7.
    EXPECT_EQ (cell.keyLow, 43);
    const auto& onKey44 = snapshot->noteMap[44];
    EXPECT_NE (std::find (onKey44.begin(), onKey44.end(), 7), onKey44.end());

    EXPECT_EQ (rig.processor.getKitCopy().cells[7].source, 1);   // the kit is untouched

    rig.processor.stopPreview();
    rig.run (16);
    // After the stop and one block the cell is the kit's synth cell again.
    EXPECT_TRUE (Access::currentSnapshot (rig.processor)->cells[7].isSynth);
}

TEST (Preview, PresetLayersAreSearchedForAndMissingOnesStaySilent)
{
    PresetRig rig;
    const auto preset = rig.savePreset ("Two", { rig.kick, rig.snare });
    rig.makeTarget();

    // The copies beside the preset are gone; the kick now lies in a search root, the snare nowhere.
    rig.presets().getChildFile ("Two Samples").deleteRecursively();
    const auto root = rig.files.folder.getChildFile ("Library");
    ASSERT_TRUE (root.getChildFile ("deep").createDirectory());
    const auto moved = root.getChildFile ("deep/kick.wav");
    ASSERT_TRUE (rig.kick.moveFileTo (moved));
    ASSERT_TRUE (rig.snare.deleteFile());
    // Missing layers are looked for by name under the search roots.
    rig.processor.addSearchRoot (root.getFullPathName());

    rig.processor.setPreview (7, preset.getFullPathName());
    ASSERT_TRUE (rig.waitForJobs());

    auto installed = Access::previewPreset (rig.processor);
    ASSERT_TRUE (installed.has_value());
    ASSERT_EQ (installed->layers.size(), 2u);
    ASSERT_NE (installed->layers[0].sample, nullptr);
    EXPECT_EQ (installed->layers[0].sample->path, moved.getFullPathName());
    EXPECT_FALSE (installed->layers[0].missing);
    EXPECT_EQ (installed->layers[1].sample, nullptr);
    EXPECT_TRUE (installed->layers[1].missing);
    rig.run (16);
    EXPECT_EQ (Access::currentSnapshot (rig.processor)->cells[7].layers.size(), 1u);   // only what loaded plays

    // First layer gone too: the preset is still installed and its note held for 1000 ms.
    ASSERT_TRUE (moved.deleteFile());
    // Purging the cache stops the kick from coming from memory now that its file is gone.
    Access::sampleCache (rig.processor).purge();
    const auto start = juce::Time::getMillisecondCounter();
    rig.processor.setPreview (7, preset.getFullPathName());
    ASSERT_TRUE (rig.waitForJobs());
    const auto end = juce::Time::getMillisecondCounter();
    installed = Access::previewPreset (rig.processor);
    ASSERT_TRUE (installed.has_value());
    EXPECT_TRUE (installed->layers[0].missing);
    // With no layer loaded there is no preview sample, yet the note is still held.
    EXPECT_EQ (rig.processor.getPreviewSample (7), nullptr);
    EXPECT_EQ (Access::heldPreviewNote (rig.processor), 43);
    const auto offAt = Access::previewNoteOffAt (rig.processor);
    // With no sample length to go by the note is held 1000 ms, bounded from both sides as before.
    EXPECT_GE (offAt - start, 1000u);
    EXPECT_LE (offAt - end, 1000u);
    // Missing layers give no status message.
    EXPECT_EQ (rig.processor.takeStatusMessage(), "");
}

TEST (Preview, PresetInBrowserModePlaysItsFirstLayerOnly)
{
    PresetRig rig;
    const auto preset = rig.savePreset ("Pair", { rig.snare, rig.kick });
    rig.processor.setPreviewInContext (false);
    rig.processor.setPreview (0, preset.getFullPathName());
    ASSERT_TRUE (rig.waitForJobs());

    // The snare is the preset's first layer, so the audition plays its copy beside the preset, all
    // 4800 frames.
    const auto pending = Access::pendingAudition (rig.processor);
    ASSERT_NE (pending, nullptr);
    ASSERT_NE (pending->sample, nullptr);
    EXPECT_EQ (pending->sample->path, rig.presets().getChildFile ("Pair Samples/snare.wav").getFullPathName());
    EXPECT_EQ (pending->end, 4800.0);
    EXPECT_EQ (Access::previewCell (rig.processor), -1);

    // A file that is no preset reports why, at the editor's next refresh.
    const auto fake = rig.presets().getChildFile ("Fake.quibzelle");
    fake.replaceWithText ("<NotAKit/>");
    rig.processor.setPreview (0, fake.getFullPathName());
    ASSERT_TRUE (rig.waitForJobs());
    EXPECT_TRUE (rig.processor.takeStatusMessage().endsWith ("Fake.quibzelle"));
}

TEST (Preview, PresetPreviewStopsWhenTheProcessorShutsDown)
{
    PresetRig rig;
    const auto preset = rig.savePreset ("Far", { rig.kick });
    rig.makeTarget();
    // With the copies gone the load has to search the root, and the gate keeps it from finishing
    // before shutdown is flagged.
    rig.presets().getChildFile ("Far Samples").deleteRecursively();
    const auto root = rig.files.folder.getChildFile ("Library");
    ASSERT_TRUE (root.createDirectory());
    ASSERT_TRUE (rig.kick.moveFileTo (root.getChildFile ("kick.wav")));
    rig.processor.addSearchRoot (root.getFullPathName());

    juce::WaitableEvent gate;
    Access::runOnSamplesPool (rig.processor, [&] { gate.wait (5000); });
    rig.processor.setPreview (7, preset.getFullPathName());
    Access::setShuttingDown (rig.processor);
    gate.signal();
    ASSERT_TRUE (rig.waitForJobs());

    // Once shutdown is flagged, the finished job installs nothing and holds no note.
    EXPECT_EQ (Access::previewCell (rig.processor), -1);
    EXPECT_FALSE (Access::previewPreset (rig.processor).has_value());
    EXPECT_EQ (Access::heldPreviewNote (rig.processor), -1);
}

TEST (Preview, SingleFileSearchGivesUpWhenAborted)
{
    morvtest::TempFolder temp;
    const auto root = temp.folder.getChildFile ("Library");
    ASSERT_TRUE (root.getChildFile ("a/b").createDirectory());
    // Twenty other files besides the target give the search plenty to walk.
    for (int i = 0; i < 20; ++i)
        writeWav (root.getChildFile ("a/other" + juce::String (i) + ".wav"), 100 + i, 8000.0);
    const auto target = writeWav (root.getChildFile ("a/b/kick.wav"), 300, 8000.0);
    auto id = FileIdentity::fromFile (target);
    // The stored path does not exist, so the file can only be found by name under the root.
    id.path = "/nowhere/kick.wav";

    EXPECT_EQ (findMissingFile (id, {}, { root.getFullPathName() }), target.getFullPathName());

    int asked = 0;
    // An abort check that answers yes stops the search at the first file it meets and returns an
    // empty path.
    EXPECT_EQ (findMissingFile (id, {}, { root.getFullPathName() }, [&] { ++asked; return true; }), "");
    EXPECT_EQ (asked, 1);   // stopped at the first file it met

    // Asked on and on, it walks the whole tree; found under its own name, it is returned at once.
    asked = 0;
    EXPECT_EQ (findMissingFile (id, {}, { root.getFullPathName() }, [&] { ++asked; return false; }), target.getFullPathName());
    EXPECT_GE (asked, 1);

}
