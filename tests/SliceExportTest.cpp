/*
 * Tests the slice export helpers: the groove MIDI built from markers, a loop length, a tempo and
 * one key per slice; the groove file name; writing a MIDI file so that a failed write keeps the
 * old file; and writing each slice as a 24-bit WAV that fades out at its end. Small helpers turn a
 * MidiFile into bytes, list note-ons or note-offs as tick and key, and open a written WAV. Writes
 * that must fail run inside a FileSizeLimit scope.
 */
#include "panels/SliceExport.h"
#include "panels/SliceAnalysis.h"

#include "support/FileSizeLimit.h"
#include "support/TestHelpers.h"
#include "support/TestSamples.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

// The groove file's bytes and the slice WAV files, including writes that a full disk cuts short.

namespace
{
using Bytes = std::vector<unsigned char>;

// Writes a type 1 file exactly as it would go to disk, so tests can compare every byte.
Bytes bytesOf (const juce::MidiFile& midi)
{
    juce::MemoryOutputStream out;
    midi.writeTo (out, 1);
    auto* p = static_cast<const unsigned char*> (out.getData());
    return Bytes (p, p + out.getDataSize());
}

// Note-ons of the first track as {tick, key}, note-offs likewise.
std::vector<std::pair<int, int>> notes (const juce::MidiFile& midi, bool on)
{
    std::vector<std::pair<int, int>> found;
    const auto& track = *midi.getTrack (0);
    for (auto* e : track)
        if (on ? e->message.isNoteOn() : e->message.isNoteOff())
            found.emplace_back (juce::roundToInt (e->message.getTimeStamp()), e->message.getNoteNumber());
    return found;
}

juce::MidiFile groove (const std::vector<float>& markers, double seconds, double bpm, const std::vector<int>& keys)
{
    juce::MidiFile midi;
    buildGrooveMidi (midi, markers, seconds, bpm, keys);
    return midi;
}

std::unique_ptr<juce::AudioFormatReader> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The reader takes ownership of the stream, and passing true also has the stream deleted if
    // opening fails.
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (file.createInputStream().release(), true));
}
}

TEST (SliceGroove, TwoBarLoopGivesTheExpectedBytes)
{
    // 4 s at 120 BPM is eight quarters, two 4/4 bars. At 960 ticks per quarter, the time format
    // checked below, that is 7680 ticks, and each marker step is a quarter of it, 1920.
    const auto midi = groove ({ 0.25f, 0.5f, 0.75f }, 4.0, 120.0, { 36, 37, 38, 39 });
    // Each note-on has velocity 100 and its note-off comes 10 ticks before the next slice (1910
    // after 0). The end-of-track event sits at the loop's end.
    const Bytes expected {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0x03, 0xC0,
        'M', 'T', 'r', 'k', 0, 0, 0, 55,
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,            // 500,000 us per quarter
        0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x01, 0x60,      // 4/4
        0x00, 0x90, 36, 100,
        0x8E, 0x76, 0x80, 36, 0,                             // 1910
        0x0A, 0x90, 37, 100,                                 // 1920
        0x8E, 0x76, 0x80, 37, 0,
        0x0A, 0x90, 38, 100,
        0x8E, 0x76, 0x80, 38, 0,
        0x0A, 0x90, 39, 100,
        0x8E, 0x76, 0x80, 39, 0,                             // 7670
        0x0A, 0xFF, 0x2F, 0x00,                              // 7680
    };
    EXPECT_EQ (bytesOf (midi), expected);
}

TEST (SliceGroove, SlicesWithoutKeyStaySilentAndShortSlicesLastTenTicks)
{
    // Key -1 leaves slice 2 silent, and the other slices keep their ticks, 3840 and 5760.
    const auto gap = groove ({ 0.25f, 0.5f, 0.75f }, 4.0, 120.0, { 36, -1, 38, 39 });
    EXPECT_EQ (notes (gap, true), (std::vector<std::pair<int, int>> { { 0, 36 }, { 3840, 38 }, { 5760, 39 } }));

    // Only key 36 counts: 200 is past 127, and slices 3 and 4 have no key at all.
    const auto fewKeys = groove ({ 0.25f, 0.5f, 0.75f }, 4.0, 120.0, { 36, 200 });
    EXPECT_EQ (notes (fewKeys, true), (std::vector<std::pair<int, int>> { { 0, 36 } })) << "keys beyond 127 or missing";

    // 0.001 of 7680 ticks is about 8, yet the note-off still comes 10 ticks after its note-on,
    // past the slice's end.
    const auto tiny = groove ({ 0.001f }, 4.0, 120.0, { 40, 41 });
    EXPECT_EQ (notes (tiny, false).front(), (std::pair<int, int> { 10, 40 })) << "slice of 8 ticks";

    // 2 s at 60 BPM is two quarters, 1920 ticks, so the single slice ends at 1910.
    const auto slow = groove ({}, 2.0, 60.0, { 36 });
    EXPECT_EQ (notes (slow, false), (std::vector<std::pair<int, int>> { { 1910, 36 } }));
}

// The tempo event holds 24 bits of microseconds per quarter note (16.777215 s, about 3.58
// BPM). A slower loop is written at that tempo, and its notes keep their beats: a 70-second
// loop of one bar still ends after four quarters.
TEST (SliceGroove, TempoSlowerThanTheFileHoldsIsWrittenAsTheSlowestItHolds)
{
    constexpr double longest = 16777215.0;
    struct Case { double bpm; double microseconds; bool fits; };
    // 60,000,000 / 3.58 is about 16,759,776.5, written as 16,759,777. The third case is exactly
    // the slowest tempo, and the last three are slower and are written at the 24-bit maximum.
    const Case cases[] = {
        { 120.0, 500000.0, true },
        { 3.58, 16759777.0, true },
        { 60000000.0 / longest, longest, true },
        { 3.5, longest, false },
        { 240.0 / 70.0, longest, false },
        { 0.01, longest, false },
    };
    for (const auto& c : cases)
    {
        // A bar at any tempo is four quarters, so the end stays at 3840 ticks and the 0.5 marker
        // gives 1920.
        const double seconds = 240.0 / c.bpm;   // one 4/4 bar
        const auto midi = groove ({ 0.5f }, seconds, c.bpm, { 36, 38 });
        juce::MemoryOutputStream out;
        ASSERT_TRUE (midi.writeTo (out, 1));
        juce::MidiFile read;
        juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
        ASSERT_TRUE (read.readFrom (in));

        double tempo = -1.0, end = -1.0;
        for (auto* e : *read.getTrack (0))
        {
            if (e->message.isTempoMetaEvent())
                tempo = e->message.getTempoSecondsPerQuarterNote() * 1.0e6;
            if (e->message.isEndOfTrackMetaEvent())
                end = e->message.getTimeStamp();
        }
        EXPECT_DOUBLE_EQ (tempo, c.microseconds) << c.bpm << " BPM";
        EXPECT_DOUBLE_EQ (end, 3840.0) << c.bpm << " BPM";
        EXPECT_EQ (notes (read, true), (std::vector<std::pair<int, int>> { { 0, 36 }, { 1920, 38 } })) << c.bpm << " BPM";
        // grooveTempoFits agrees with the table's fits column.
        EXPECT_EQ (grooveTempoFits (c.bpm), c.fits) << c.bpm << " BPM";
    }
    // 60,000,000 / 16,777,215 is about 3.5763.
    EXPECT_NEAR (slowestGrooveBpm(), 3.5763, 1.0e-4);
}

TEST (SliceGroove, FileNameCarriesTheTempoRoundedHalfToEven)
{
    // Halves round to even: 120.5 stays 120 and 121.5 becomes 122.
    EXPECT_EQ (grooveFileName ("Loop", 120.0), "Loop 120 BPM.mid");
    EXPECT_EQ (grooveFileName ("Loop", 120.5), "Loop 120 BPM.mid");
    EXPECT_EQ (grooveFileName ("Loop", 121.5), "Loop 122 BPM.mid");
    EXPECT_EQ (grooveFileName ("Loop", 119.7), "Loop 120 BPM.mid");
    auto sample = morvtest::makeSample (10);
    sample->path = "/a/b/Funk Loop.wav";
    // The sample name is its file name without folder or extension.
    EXPECT_EQ (sliceSampleName (*sample), "Funk Loop");
}

TEST (SliceGroove, WriteReportsAFullDiskAndKeepsTheOldFile)
{
    morvtest::TempFolder temp;
    const auto target = temp.folder.getChildFile ("Loop 120 BPM.mid");
    std::vector<int> keys;
    for (int k = 0; k < 128; ++k)
        keys.push_back (k);
    // Keys 0 to 127 give each of the first 128 slices a note, so this file cannot be written under
    // the 512-byte limit below.
    const auto big = groove (equalDivisions (16, 32), 32.0, 120.0, keys);

    // A small valid file is in place before the failing write.
    ASSERT_TRUE (writeMidiFile (groove ({}, 2.0, 120.0, { 36 }), target));
    const auto before = target.loadFileAsString();
    bool written = true;
    {
        morvtest::FileSizeLimit full (512);
        // The test stops here if the size limit could not be set.
        ASSERT_TRUE (full.holds());
        written = writeMidiFile (big, target);
    }
    EXPECT_FALSE (written) << "a groove cut short is reported as written";
    EXPECT_EQ (target.loadFileAsString(), before) << "the old file lost its content";
    // Only the target remains in the folder, so the failed write leaves no other file behind.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);

    ASSERT_TRUE (writeMidiFile (big, target));
    juce::MidiFile back;
    juce::FileInputStream in (target);
    ASSERT_TRUE (back.readFrom (in));
    EXPECT_EQ (notes (back, true).size(), 128u);
    EXPECT_EQ (back.getTimeFormat(), 960);

    // Nothing creates the missing folder, so the write reports failure.
    EXPECT_FALSE (writeMidiFile (big, temp.folder.getChildFile ("missing/x.mid"))) << "folder does not exist";
}

TEST (SliceWav, SixteenSlicesAre24BitFilesThatAddUpToTheLoopAndFadeOut)
{
    morvtest::TempFolder temp;
    // A two-second stereo loop at 44.1 kHz whose samples read 0.5 before any fade.
    auto loop = morvtest::makeSample (88200, 44100.0, 2, 0.5f, 0.5f);
    loop->path = "/x/Loop.wav";
    const auto folder = temp.folder.getChildFile ("Loop Slices");
    const auto written = writeSlicesAsWav (*loop, equalDivisions (1, 16), folder, "Loop");

    // written lists the full paths in slice order.
    ASSERT_EQ (written.size(), 16);
    juce::int64 total = 0;
    for (int i = 0; i < 16; ++i)
    {
        const auto file = folder.getChildFile ("Loop " + juce::String (i + 1).paddedLeft ('0', 2) + ".wav");
        EXPECT_EQ (written[i], file.getFullPathName());
        auto reader = readWav (file);
        ASSERT_NE (reader, nullptr) << i;
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->sampleRate, 44100.0);
        total += reader->lengthInSamples;

        // Each slice is 88200 / 16 = 5512.5 frames, rounded per slice so that the lengths still
        // add up to the whole loop.
        const int n = (int) reader->lengthInSamples;
        juce::AudioBuffer<float> b (2, n);
        reader->read (&b, 0, n, 0, true, true);
        for (int ch = 0; ch < 2; ++ch)
        {
            // The fade covers the last 88 frames, falling linearly from 1 to 1/88. Frame n-88
            // keeps full level, n-87 is scaled by 1 - 1/88, and the last frame by 1/88, never 0.
            EXPECT_NEAR (b.getSample (ch, 0), 0.5f, 1.0e-6f);
            EXPECT_NEAR (b.getSample (ch, n - 89), 0.5f, 1.0e-6f) << "before the fade";
            EXPECT_NEAR (b.getSample (ch, n - 88), 0.5f, 1.0e-6f) << "the fade starts at 1";
            EXPECT_NEAR (b.getSample (ch, n - 87), 0.5f * (1.0f - 1.0f / 88.0f), 1.0e-6f);
            EXPECT_NEAR (b.getSample (ch, n - 1), 0.5f / 88.0f, 1.0e-6f) << "the last sample keeps 1/L";
        }
    }
    EXPECT_EQ (total, 88200);
    EXPECT_EQ (readWav (folder.getChildFile ("Loop 01.wav"))->lengthInSamples, 5512) << "5512.5 rounds to even";
}

TEST (SliceWav, ShortSlicesFadeOverTheirWholeLengthAndNumbersKeepGaps)
{
    morvtest::TempFolder temp;
    // 1000 mono frames at full level.
    auto loop = morvtest::makeSample (1000, 44100.0, 1, 1.0f, 1.0f);
    const auto folder = temp.folder.getChildFile ("S");
    // Two markers at 0.05 give frames 0 to 50, an empty slice, and 50 to 1000.
    const auto written = writeSlicesAsWav (*loop, { 0.05f, 0.05f }, folder, "Loop");

    // The empty slice is not written but still takes number 02, so the third file is "Loop 03".
    ASSERT_EQ (written.size(), 2) << "the empty middle slice writes nothing";
    EXPECT_TRUE (folder.getChildFile ("Loop 01.wav").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("Loop 02.wav").exists());
    EXPECT_TRUE (folder.getChildFile ("Loop 03.wav").existsAsFile());

    auto reader = readWav (folder.getChildFile ("Loop 01.wav"));
    ASSERT_EQ (reader->lengthInSamples, 50);
    juce::AudioBuffer<float> b (1, 50);
    reader->read (&b, 0, 50, 0, true, false);
    // A 50-frame slice is shorter than the 88-frame fade, so it fades over all 50 frames, from 1
    // to 1/50.
    EXPECT_NEAR (b.getSample (0, 0), 1.0f, 1.0e-6f);
    EXPECT_NEAR (b.getSample (0, 49), 1.0f / 50.0f, 1.0e-6f);
}

TEST (SliceWav, FailuresLeaveTheSliceOutOfTheCount)
{
    morvtest::TempFolder temp;
    auto loop = morvtest::makeSample (44100, 44100.0, 2, 0.5f, 0.5f);

    // A plain file where the output folder should go makes folder creation fail, so nothing is
    // written.
    const auto blocker = temp.folder.getChildFile ("file");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    EXPECT_TRUE (writeSlicesAsWav (*loop, { 0.5f }, blocker.getChildFile ("Loop Slices"), "Loop").isEmpty())
        << "the folder cannot be created";

    const auto folder = temp.folder.getChildFile ("Loop Slices");
    // A non-empty directory with slice 2's file name must survive; slice 2 fails and only slice 1
    // is listed.
    ASSERT_TRUE (folder.getChildFile ("Loop 02.wav").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("Loop 02.wav").getChildFile ("inside").replaceWithText ("keep"));
    const auto written = writeSlicesAsWav (*loop, { 0.5f }, folder, "Loop");
    EXPECT_EQ (written, juce::StringArray { folder.getChildFile ("Loop 01.wav").getFullPathName() })
        << "a folder full of files is not replaced";

    juce::StringArray full;
    {
        // At 24 bits, a stereo frame is 6 bytes. Slice 1 (0.1) is 4410 frames, about 26 kB, and
        // fits under 60000 bytes; slice 2 is 39690 frames, about 238 kB, and fails.
        morvtest::FileSizeLimit cap (60000);
        ASSERT_TRUE (cap.holds());
        full = writeSlicesAsWav (*loop, { 0.1f }, temp.folder.getChildFile ("Full"), "Loop");
    }
    EXPECT_EQ (full.size(), 1) << "only the short first slice fits: " << full.joinIntoString (", ");
    // The slice that failed leaves no file.
    EXPECT_FALSE (temp.folder.getChildFile ("Full/Loop 02.wav").exists()) << "no partial file";
}
