/*
 * Tests the reading of text that a host drops (vst-xml region documents and file lists), the check
 * of whether such text can be imported, and the cutting of WAV, Ogg Vorbis and FLAC regions into
 * 24-bit WAV files. The helpers write 16-bit ramp files whose every sample can be predicted, so a
 * cut can be compared with its source sample by sample. The fixture writes a stereo loop into a
 * temporary folder and names a cuts folder there without creating it, which lets tests check
 * whether a call created that folder. Some tests impose a file size, address space or allocation
 * limit for one call, then repeat the call without it and expect it to succeed.
 */
#include "kit/HostText.h"
#include "kit/SampleFiles.h"
#include "kit/SampleLimits.h"
#include "kit/VorbisFrames.h"
#include "editor/text/Translation.h"
#include "processor/MorvelintaqueProcessor.h"
#include "support/BytesRead.h"
#include "support/Deadline.h"
#include "support/FileSizeLimit.h"
#include "support/FlacBytes.h"
#include "support/OggBytes.h"
#include "support/ReadOnlyFolder.h"
#include "support/RealtimeGuard.h"
#include "support/ResidentMemory.h"
#include "support/ResourceLimits.h"
#include "support/SanitizerBuild.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>
#include <functional>
#include <limits>

namespace
{
// A recognisable value for every frame and channel, exact in 16 bits.
float rampValue (int channel, juce::int64 frame, int seed = 0)
{
    // The integer part runs from -1000 to 999 for non-negative inputs and is divided by 4096, so
    // every value is a multiple of 8/32768 and lies on the 16-bit grid. For example, channel 1,
    // frame 100, seed 0 gives (700 + 1000) % 2000 - 1000 = 700, that is 700/4096. The seed shifts
    // the whole ramp, so files written with different seeds differ at every frame.
    return (float) ((frame * 7 + channel * 1000 + seed * 333) % 2000 - 1000) / 4096.0f;
}

// Writes a 16-bit WAV of the ramp at the given rate and returns false when no writer could be
// made. This lets SetUp and the tests stop at once instead of reading a half-made file.
bool writeWav (const juce::File& file, int channels, int frames, double rate = 48000.0, int seed = 0)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, rampValue (ch, i, seed));

    // The output stream of an existing file appends to its end, so the old file is deleted first
    // so that the new one starts empty.
    file.deleteFile();
    auto out = file.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), rate, (unsigned int) channels, 16, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream only once it has been made. The unique_ptr gives the stream up
    // after that point and still deletes it when createWriterFor returns null.
    out.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, frames);
}

// Opens a path as WAV only, with the reader owning its stream. The result is null for anything
// that is not a readable WAV, which is how the tests tell that a cut is no WAV.
std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::String& path)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (juce::File (path).createInputStream().release(), true));
}

// A region written directly under the vst-xml root, with no clip element around it.
juce::String regionXml (const juce::String& filename, juce::int64 start, juce::int64 end)
{
    return "<vst-xml><region><filename>" + filename + "</filename><start>" + juce::String (start) + "</start><end>"
         + juce::String (end) + "</end></region></vst-xml>";
}

// A cut of the sound of morvtest::monoFlac: `frames` frames from `first` on, nothing else.
void expectCutOfRamp (const juce::File& cut, juce::int64 first, int frames)
{
    // The size bound allows 128 bytes of header plus 3 bytes per mono 24-bit frame. For 80 frames
    // that is at most 368 bytes, so padding or leftover data from an earlier write would fail it.
    auto reader = readerFor (cut.getFullPathName());
    ASSERT_NE (reader, nullptr) << cut.getFullPathName();
    EXPECT_EQ (reader->lengthInSamples, frames);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_LE (cut.getSize(), 128 + frames * 3);

    juce::AudioBuffer<float> audio (1, frames);
    reader->read (&audio, 0, frames, 0, true, false);
    for (int i = 0; i < frames; ++i)
        EXPECT_EQ (audio.getSample (0, i), (float) ((first + i) * 64) / 32768.0f) << i;
}

// Wraps the regions in an XML declaration and a clip element, the shape in which several regions
// arrive in one document.
juce::String regionsXml (std::initializer_list<juce::String> regions)
{
    juce::String text ("<?xml version=\"1.0\"?>\n<vst-xml><clip>");
    for (auto& r : regions)
        text << r;
    return text + "</clip></vst-xml>";
}

// Like regionXml but without the root, so several regions can be put into one regionsXml document.
juce::String region (const juce::String& filename, juce::int64 start, juce::int64 end)
{
    return "<region><filename>" + filename + "</filename><start>" + juce::String (start) + "</start><end>"
         + juce::String (end) + "</end></region>";
}

// Uses the full path both as the resolved file and as the source text, as parseVstXml gives for a
// plain absolute path.
quib::DawRegion regionOf (const juce::File& file, juce::int64 start, juce::int64 end)
{
    return { file.getFullPathName(), file.getFullPathName(), start, end };
}

// Noise at a third of full scale, the same for every call.
juce::AudioBuffer<float> noiseOf (int channels, int frames)
{
    juce::AudioBuffer<float> audio (channels, frames);
    // A fixed seed, so every call gives the same samples. The scaling keeps every value in [-0.3,
    // 0.3).
    juce::Random random (65);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
    return audio;
}

juce::AudioBuffer<float> monoNoise (int frames) { return noiseOf (1, frames); }
juce::AudioBuffer<float> stereoNoise (int frames) { return noiseOf (2, frames); }

// SetUp writes Loop.wav as a stereo ramp of loopFrames frames at 48 kHz. The cuts folder is only
// named here, and the tests check whether the code under test creates it.
struct HostImportFixture : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (writeWav (loop, 2, loopFrames));
    }

    // Lists plain files only, without recursing and without following links. Folders standing in a
    // cut's place are therefore not counted, and the count shows exactly what was written.
    juce::Array<juce::File> filesIn (const juce::File& folder) const
    {
        return folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no);
    }

    morvtest::TempFolder temp;
    juce::File loop = temp.folder.getChildFile ("Loop.wav");
    juce::File cuts = temp.folder.getChildFile ("Aus der DAW");
    static constexpr int loopFrames = 48000;
};
}

//==============================================================================
TEST (HostText, RegionXmlGivesRegionsInDocumentOrder)
{
    // Each case pairs document text with the regions it must yield: the resolved absolute file
    // (empty when none follows from the text), the source text as written, and the start and end
    // frames.
    struct Case
    {
        const char* what;
        juce::String text;
        std::vector<quib::DawRegion> regions;
    };
    const juce::int64 maxInt64 = std::numeric_limits<juce::int64>::max();
    // Going by these cases, a file address has its escapes decoded but a '+' kept. Tags and the
    // scheme match in any case, and a negative start becomes 0 while a negative end stays as
    // given. A region without start and end gets 0 and -1, and a region with no filename or a
    // blank one is dropped. Regions are found at any depth but not inside another region. Numbers
    // saturate at the 64-bit limits. The marker counts even inside a comment, but a document type,
    // an unfinished reference or text that does not parse yields no regions at all.
    const std::vector<Case> cases {
        { "plain path", regionXml ("/tmp/a.wav", 100, 200), { { "/tmp/a.wav", "/tmp/a.wav", 100, 200 } } },
        { "file address, escapes decoded, plus kept", regionXml ("file:///tmp/My%20Loop+1.wav", 0, 10),
          { { "/tmp/My Loop+1.wav", "file:///tmp/My%20Loop+1.wav", 0, 10 } } },
        { "scheme in capitals", regionXml ("FILE:///tmp/b%20c.wav", 0, 10), { { "/tmp/b c.wav", "FILE:///tmp/b%20c.wav", 0, 10 } } },
        { "tags in any case, filename trimmed, start clamped, end kept",
          "<vst-xml><REGION><FileName>  /x/y.wav\n</FileName><Start>-5</Start><END>-7</END></REGION></vst-xml>",
          { { "/x/y.wav", "/x/y.wav", 0, -7 } } },
        { "defaults without start and end", "<vst-xml><region><filename>/x/y.wav</filename></region></vst-xml>",
          { { "/x/y.wav", "/x/y.wav", 0, -1 } } },
        { "relative and library names keep no file",
          regionsXml ({ region ("Audio/a.wav", 1, 2), region ("vstsound://1234/Kick.wav", 3, 4) }),
          { { "", "Audio/a.wav", 1, 2 }, { "", "vstsound://1234/Kick.wav", 3, 4 } } },
        { "regions without a filename are left out, the first filename counts",
          regionsXml ({ "<region><start>5</start></region>", "<region><filename> </filename></region>",
                        "<region><filename>/a.wav</filename><filename>/b.wav</filename></region>" }),
          { { "/a.wav", "/a.wav", 0, -1 } } },
        { "nested deeper, no look inside a region",
          "<vst-xml><a><b>" + region ("/1.wav", 1, 2) + "</b></a><region><filename>/2.wav</filename>"
          + region ("/3.wav", 5, 6) + "</region></vst-xml>",
          { { "/1.wav", "/1.wav", 1, 2 }, { "/2.wav", "/2.wav", 0, -1 } } },
        { "numbers past 64 bits saturate",
          "<vst-xml><region><filename>/a.wav</filename><start>99999999999999999999999</start>"
          "<end>-99999999999999999999999</end></region></vst-xml>",
          { { "/a.wav", "/a.wav", maxInt64, std::numeric_limits<juce::int64>::min() } } },
        { "the root's tag does not matter", "<drag><!--<vst-xml-->" + region ("/r.wav", 7, 8) + "</drag>",
          { { "/r.wav", "/r.wav", 7, 8 } } },
        { "escapes that decode to broken text or a NUL name no file",
          regionsXml ({ region ("file:///a%C3//b.wav", 1, 2), region ("file:///a%00b.wav", 3, 4) }),
          { { "", "file:///a%C3//b.wav", 1, 2 }, { "", "file:///a%00b.wav", 3, 4 } } },
        { "processing instructions before text are no trap",
          "<?xml version=\"1.0\"?><vst-xml><?host a?>text<region><filename><![CDATA[/x.wav]]></filename>"
          "<!-- <?z?> --></region><<?pi?>?a?> tail<!-- a --> <?x?>t</vst-xml>",
          { { "/x.wav", "/x.wav", 0, -1 } } },
        { "a document type is not read", "<!DOCTYPE v [<!ENTITY a \"x&a;\">]><vst-xml>&a;" + region ("/r.wav", 7, 8) + "</vst-xml>", {} },
        { "an unfinished character reference at the very end", "<vst-xml>" + region ("/r.wav", 7, 8) + "&#x4", {} },
        { "no marker", "<xml>" + region ("/r.wav", 7, 8) + "</xml>", {} },
        { "does not parse", "<vst-xml><region><filename>/a.wav</filename>", {} },
    };

    // The count is asserted before the fields are compared, so a case with too few regions stops
    // there instead of indexing past the end.
    for (const auto& c : cases)
    {
        const auto regions = quib::parseVstXml (c.text);
        ASSERT_EQ (regions.size(), c.regions.size()) << c.what;
        for (size_t i = 0; i < regions.size(); ++i)
        {
            EXPECT_EQ (regions[i].file, c.regions[i].file) << c.what;
            EXPECT_EQ (regions[i].source, c.regions[i].source) << c.what;
            EXPECT_EQ (regions[i].start, c.regions[i].start) << c.what;
            EXPECT_EQ (regions[i].end, c.regions[i].end) << c.what;
        }
    }
}

// Going by the expected list, quoted lines, a lone leading quote and CR, LF or CRLF endings are
// all accepted, and the same file given twice is kept twice. File addresses are taken even when
// their file is missing, as long as they decode to valid text. Plain absolute paths are taken only
// when they exist, and relative lines, empty lines, broken escapes and overlong encodings are
// dropped.
TEST (HostText, FileListTakesAddressesAndExistingAbsolutePaths)
{
    morvtest::TempFolder temp;
    const auto spaced = temp.folder.getChildFile ("My Loop.wav");
    const auto plain = temp.folder.getChildFile ("b.wav");
    const auto sub = temp.folder.getChildFile ("Sub");
    ASSERT_TRUE (spaced.create());
    ASSERT_TRUE (plain.create());
    ASSERT_TRUE (sub.createDirectory());
    const auto base = temp.folder.getFullPathName();

    // The temporary folder's path may contain spaces, which a file address has to carry escaped as
    // %20.
    const auto text = "  \"" + plain.getFullPathName() + "\"  \r\n"
                    + "'" + spaced.getFullPathName() + "'\r"
                    + "file://" + base.replace (" ", "%20") + "/My%20Loop.wav\n"
                    + "file:///nowhere/x%20y.wav\n"
                    + "file:///nowhere/broken%C3//text.wav\n"
                    + "file:///nowhere/%E2%82%AC.wav\n"
                    + juce::String::fromUTF8 ("file://%\xc0\xba\xc4\x87//\n")     // an overlong ':'
                    + juce::String::fromUTF8 ("/tmp/\xc0\xaf/\n")                 // an overlong '/'
                    + "\n"
                    + "Sub/b.wav\n"
                    + "b.wav\n"
                    + "/nowhere/abs.wav\n"
                    + "\"" + plain.getFullPathName() + "\n"
                    + sub.getFullPathName();

    const juce::StringArray expected { plain.getFullPathName(), spaced.getFullPathName(), spaced.getFullPathName(),
                                       "/nowhere/x y.wav", juce::String::fromUTF8 ("/nowhere/\xe2\x82\xac.wav"),
                                       plain.getFullPathName(), sub.getFullPathName() };

    // The working folder must not turn a relative line into a file.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // b.wav exists in this folder, so a relative "b.wav" line would name a real file if the parser
    // resolved lines against the working folder.
    ASSERT_TRUE (temp.folder.setAsCurrentWorkingDirectory());
    const auto paths = parseFileUriList (text);
    // Restored before the checks, so that the tests after this one run in the folder they started
    // in.
    previous.setAsCurrentWorkingDirectory();

    EXPECT_EQ (paths, expected);
    // Empty text gives an empty list rather than a single empty entry.
    EXPECT_TRUE (parseFileUriList ({}).isEmpty());
}

// The cases are chosen so that each one decides by a different rule: the marker alone, a region
// tag, a loadable extension, a folder, or whether the file exists.
TEST (HostText, CanImportOnlyWhatCouldBeLoaded)
{
    morvtest::TempFolder temp;
    const auto wav = temp.folder.getChildFile ("a.WAV");
    const auto notes = temp.folder.getChildFile ("notes.txt");
    ASSERT_TRUE (wav.create());
    ASSERT_TRUE (notes.create());

    struct Case { juce::String text; bool accepted; };
    // Going by these cases, text with the marker is judged as a region document only: it is
    // accepted when it holds a region tag, even an unfinished one, and refused otherwise. A file
    // list is accepted when any entry could be loaded, with extensions in any case and folders
    // included. A missing .wav address is refused, while a missing address with the .quibzelle
    // extension is accepted.
    const std::vector<Case> cases {
        { "<vst-xml><region>", true },                             // decided without parsing
        { "<vst-xml><clip/></vst-xml>", false },
        { "<vst-xml>\n" + wav.getFullPathName(), false },           // region text is never a file list
        { notes.getFullPathName() + "\n" + wav.getFullPathName(), true },
        { temp.folder.getFullPathName(), true },
        { "file:///nowhere/Kit%20Snare.quibzelle", true },
        { "file:///nowhere/missing.wav", false },
        { notes.getFullPathName(), false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (canImportHostText (c.text), c.accepted) << c.text;
}

//==============================================================================
TEST_F (HostImportFixture, RegionIsCutAs24BitWavWithItsFrames)
{
    // Three channels are written as two, while one and two channels are kept as they are.
    struct Case { int channels; int written; };
    for (auto c : { Case { 1, 1 }, Case { 2, 2 }, Case { 3, 2 } })
    {
        const auto source = temp.folder.getChildFile ("Take" + juce::String (c.channels) + ".wav");
        // The source is written at 44.1 kHz so that the check of sampleRate shows the cut keeps
        // the source's rate instead of a default.
        ASSERT_TRUE (writeWav (source, c.channels, loopFrames, 44100.0));

        // Passing the source as a file address also exercises the decoding in parseVstXml. 1000 to
        // 5000 asks for 4000 frames.
        const auto result = importHostRegions (regionXml (juce::URL (source).toString (false), 1000, 5000), cuts);
        ASSERT_EQ (result.files.size(), 1) << c.channels;
        EXPECT_TRUE (result.failures.isEmpty());

        const juce::File cut (result.files[0]);
        EXPECT_EQ (cut.getParentDirectory(), cuts);
        // The cut's name starts with the source's base name and the frame range. What follows the
        // range is left unchecked here.
        EXPECT_TRUE (cut.getFileName().startsWith (source.getFileNameWithoutExtension() + " 1000-5000 ")) << cut.getFileName();
        EXPECT_TRUE (cut.hasFileExtension ("wav"));

        auto reader = readerFor (result.files[0]);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_EQ (reader->sampleRate, 44100.0);
        EXPECT_EQ ((int) reader->numChannels, c.written);
        ASSERT_EQ (reader->lengthInSamples, 4000);
        // The 24-bit writer is expected to add no metadata chunks.
        EXPECT_TRUE (reader->metadataValues.getAllKeys().isEmpty());

        juce::AudioBuffer<float> audio (c.written, 4000);
        reader->read (&audio, 0, 4000, 0, true, true);
        for (int ch = 0; ch < c.written; ++ch)
            for (int i : { 0, 1, 1999, 3999 })
                EXPECT_NEAR (audio.getSample (ch, i), rampValue (ch, 1000 + i), 1.0e-6f) << ch << " " << i;
    }

    // Nothing but the cuts: no temporary file is left behind.
    EXPECT_EQ (filesIn (cuts).size(), 3);
}

TEST_F (HostImportFixture, RegionsCoveringTheWholeFileUseTheFileItself)
{
    struct Case { juce::int64 start; juce::int64 end; };
    // End -1 means up to the end. Each case either covers exactly the loop's 48000 frames or
    // reaches past both of its ends.
    for (auto c : { Case { 0, -1 }, Case { 0, loopFrames }, Case { -5, loopFrames + 100 } })
    {
        juce::String error;
        // A region covering the whole file is answered with the source's own path and no error.
        EXPECT_EQ (writeRegionAsWav (regionOf (loop, c.start, c.end), c.start, c.end, cuts, error), loop.getFullPathName())
            << c.start << ".." << c.end;
        EXPECT_TRUE (error.isEmpty());
    }
    // Nothing was cut, so the cuts folder must not have been created either.
    EXPECT_FALSE (cuts.exists());
}

TEST_F (HostImportFixture, ShortAndUnreadableRegionsFailByFileName)
{
    const auto broken = temp.folder.getChildFile ("Broken.wav");
    ASSERT_TRUE (broken.replaceWithText ("no audio in here"));
    const auto missing = temp.folder.getChildFile ("Missing.wav");

    struct Case { quib::DawRegion region; juce::String error; };
    // A 10-frame region is too short, and so is one whose end lies before its start. A file
    // holding text instead of audio is unreadable. Each message names the file by its name only,
    // not its path.
    const std::vector<Case> cases {
        { regionOf (loop, 1000, 1010), tr ("Ausschnitt zu kurz: ") + "Loop.wav" },
        { regionOf (loop, 5000, 4000), tr ("Ausschnitt zu kurz: ") + "Loop.wav" },
        { regionOf (broken, 0, 100), tr ("Nicht lesbar: ") + "Broken.wav" },
    };
    for (const auto& c : cases)
    {
        juce::String error;
        EXPECT_TRUE (writeRegionAsWav (c.region, c.region.start, c.region.end, cuts, error).isEmpty());
        EXPECT_EQ (error, c.error);
    }

    // Only the last region, 100 frames long, can be cut. The missing file and the relative name
    // both count as failures.
    const auto result = importHostRegions (regionsXml ({ region (loop.getFullPathName(), 1000, 1010),
                                                        region (broken.getFullPathName(), 0, 100),
                                                        region (missing.getFullPathName(), 0, 100),
                                                        region ("Audio Files/Relative.wav", 0, 100),
                                                        region (loop.getFullPathName(), 100, 200) }),
                                           cuts);
    // The failures are the file names in document order, one for each region that could not be
    // cut.
    EXPECT_EQ (result.failures, (juce::StringArray { "Loop.wav", "Broken.wav", "Missing.wav", "Relative.wav" }));
    EXPECT_EQ (result.files.size(), 1);
}

TEST_F (HostImportFixture, SameRegionOfTheSameFileIsWrittenOnce)
{
    // 100 to 900 gives 800 stereo frames.
    const auto text = regionXml (loop.getFullPathName(), 100, 900);
    const auto first = importHostRegions (text, cuts).files;
    ASSERT_EQ (first.size(), 1);

    const juce::File cut (first[0]);
    const auto old = juce::Time (2001, 0, 1, 0, 0);
    // The cut's time is set far into the past, so a second write would show as a changed
    // modification time.
    ASSERT_TRUE (cut.setLastModificationTime (old));

    // The same text again returns the same path and leaves the file untouched.
    EXPECT_EQ (importHostRegions (text, cuts).files, first);
    EXPECT_EQ (cut.getLastModificationTime(), old);

    // An empty file under that name is no finished cut: it is written again.
    {
        // This stream opens at the end of the existing file, so it is moved to 0 before truncate
        // empties the file.
        juce::FileOutputStream out (cut);
        ASSERT_TRUE (out.setPosition (0));
        ASSERT_TRUE (out.truncate().wasOk());
    }
    ASSERT_EQ (cut.getSize(), 0);
    EXPECT_EQ (importHostRegions (text, cuts).files, first);
    // A full rewrite holds at least 800 frames × 2 channels × 3 bytes = 4800 bytes of samples, so
    // the empty file was replaced and not reused.
    EXPECT_GT (cut.getSize(), 800 * 2 * 3);
}

TEST_F (HostImportFixture, SameNamedSourcesNeverShareACut)
{
    const auto otherFolder = temp.folder.getChildFile ("Other Project");
    ASSERT_TRUE (otherFolder.createDirectory());
    const auto otherLoop = otherFolder.getChildFile ("Loop.wav");
    // Same name and size as the fixture's loop, but seed 1 makes every sample differ.
    ASSERT_TRUE (writeWav (otherLoop, 2, loopFrames, 48000.0, 1));

    const auto a = importHostRegions (regionXml (loop.getFullPathName(), 100, 900), cuts).files;
    const auto b = importHostRegions (regionXml (otherLoop.getFullPathName(), 100, 900), cuts).files;
    ASSERT_EQ (a.size(), 1);
    ASSERT_EQ (b.size(), 1);
    // Two sources with the same file name in different folders give different cut paths.
    EXPECT_NE (a[0], b[0]);

    // Reads channel 0 of the first frame only. That frame is source frame 100, whose value depends
    // on the seed the source was written with.
    auto firstSample = [] (const juce::String& path)
    {
        auto reader = readerFor (path);
        juce::AudioBuffer<float> audio (2, 1);
        reader->read (&audio, 0, 1, 0, true, true);
        return audio.getSample (0, 0);
    };
    EXPECT_NEAR (firstSample (a[0]), rampValue (0, 100, 0), 1.0e-6f);
    EXPECT_NEAR (firstSample (b[0]), rampValue (0, 100, 1), 1.0e-6f);

    // The same path recorded anew is another source too.
    ASSERT_TRUE (writeWav (loop, 2, loopFrames, 48000.0, 2));
    // The rewritten loop has the same path and length. Moving its modification time 10 s on means
    // it differs from the first write even when both writes fall within the same second of the
    // file system's clock.
    ASSERT_TRUE (loop.setLastModificationTime (loop.getLastModificationTime() + juce::RelativeTime::seconds (10)));
    const auto c = importHostRegions (regionXml (loop.getFullPathName(), 100, 900), cuts).files;
    ASSERT_EQ (c.size(), 1);
    EXPECT_NE (c[0], a[0]);
    EXPECT_NEAR (firstSample (c[0]), rampValue (0, 100, 2), 1.0e-6f);
}

// A plain file where the cuts folder should be means the folder cannot be created.
TEST_F (HostImportFixture, FolderThatCannotBeMadeIsReported)
{
    ASSERT_TRUE (cuts.replaceWithText ("a file where the folder should be"));
    juce::String error;
    EXPECT_TRUE (writeRegionAsWav (regionOf (loop, 100, 900), 100, 900, cuts, error).isEmpty());
    // The message names the folder by its full path, unlike the file-name-only messages for short
    // or unreadable regions.
    EXPECT_EQ (error, tr ("Ordner lässt sich nicht anlegen: ") + cuts.getFullPathName());
}

TEST_F (HostImportFixture, FailedWriteIsReportedAndLeavesNothingBehind)
{
    // The first write only serves to learn the cut's path, so that a folder can be put in its
    // place.
    const auto first = importHostRegions (regionXml (loop.getFullPathName(), 100, 900), cuts).files;
    ASSERT_EQ (first.size(), 1);

    // A folder in the cut's place cannot be replaced, even by root; the finished temporary
    // file must not survive either.
    const juce::File target (first[0]);
    ASSERT_TRUE (target.deleteFile());
    // Creating a file inside the cut's path turns that path into a non-empty folder.
    ASSERT_TRUE (target.getChildFile ("keep.txt").create());

    juce::String error;
    EXPECT_TRUE (writeRegionAsWav (regionOf (loop, 100, 900), 100, 900, cuts, error).isEmpty());
    EXPECT_EQ (error, tr ("Schreiben fehlgeschlagen: ") + target.getFullPathName());
    // filesIn counts only plain files, so the folder at the target's place is not counted. An
    // empty list means no temporary file was left.
    EXPECT_TRUE (filesIn (cuts).isEmpty());
    // The failed write must not remove what the folder in the cut's place holds.
    EXPECT_TRUE (target.getChildFile ("keep.txt").existsAsFile());

    // A folder that refuses the temporary file; read-only for root too.
    ASSERT_TRUE (target.deleteRecursively());
    error.clear();
    {
        // The read-only state lasts only for this scope, so the checks after it run on a writable
        // folder again.
        morvtest::ReadOnlyFolder readOnly (cuts);
        ASSERT_TRUE (readOnly.holds()) << "the folder could not be made read-only";
        EXPECT_TRUE (writeRegionAsWav (regionOf (loop, 100, 900), 100, 900, cuts, error).isEmpty());
    }
    EXPECT_EQ (error, tr ("Schreiben fehlgeschlagen: ") + target.getFullPathName());
    EXPECT_TRUE (filesIn (cuts).isEmpty());
}

TEST_F (HostImportFixture, CutThatDoesNotReachTheDiskWholeIsReportedNotUsed)
{
    // A full disk, made with a file size cap so that root meets it too. A cut larger than the
    // stream's buffer fails while it is written; a smaller one only when the stream closes,
    // which the writer never reports: only reading the file back can tell.
    struct Case { const char* name; juce::int64 start, end; rlim_t cap; };
    // A cut of 8000 stereo frames needs 48000 bytes of samples, far over the 20000-byte cap. One
    // of 800 frames needs 4800 bytes, over the 2048-byte cap yet small enough to stay in the
    // stream's buffer until it closes.
    const Case cases[] = {
        { "disk full while writing", 100, 8100, 20000 },
        { "disk full when the file is closed", 100, 900, 2048 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto frames = (int) (c.end - c.start);
        juce::String error, failedPath;
        {
            // The limit holds only within this scope, so the second write below has room again.
            morvtest::FileSizeLimit full (c.cap);
            ASSERT_TRUE (full.holds());
            failedPath = writeRegionAsWav (regionOf (loop, c.start, c.end), c.start, c.end, cuts, error);
        }
        EXPECT_TRUE (failedPath.isEmpty()) << failedPath;
        // Neither failure may leave a truncated file under the cut's name, where a later import
        // could take it as finished.
        EXPECT_TRUE (filesIn (cuts).isEmpty()) << "neither the temporary file nor a truncated cut may stay";

        // With room again the cut is written whole, not a leftover under its name reused.
        juce::String laterError;
        const auto path = writeRegionAsWav (regionOf (loop, c.start, c.end), c.start, c.end, cuts, laterError);
        ASSERT_TRUE (path.isNotEmpty()) << laterError;
        // The error from the capped attempt names the path that the unlimited write now fills.
        EXPECT_EQ (error, tr ("Schreiben fehlgeschlagen: ") + path);

        auto reader = readerFor (path);
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, frames);
        juce::AudioBuffer<float> audio (2, frames);
        reader->read (&audio, 0, frames, 0, true, true);
        // First, middle and last frame of both channels, each offset by the region's start.
        for (int ch = 0; ch < 2; ++ch)
            for (int i : { 0, frames / 2, frames - 1 })
                EXPECT_NEAR (audio.getSample (ch, i), rampValue (ch, c.start + i), 1.0e-6f) << ch << " " << i;
        // Deleted so that the next case does not find this cut already in place and reuse it.
        ASSERT_TRUE (juce::File (path).deleteFile());
    }
}

TEST_F (HostImportFixture, RegionsAreHeldToTheLoaderBoundsAndToTheFramesTheFileHolds)
{
    // Ten minutes at 1 kHz is the longest sample the loader takes.
    const auto longFile = temp.folder.getChildFile ("Long.wav");
    // 601000 frames at 1 kHz make 601 s, one second over the limit.
    ASSERT_TRUE (writeWav (longFile, 1, 601000, 1000.0));

    // A header claiming 100 million frames over a few bytes of data.
    const auto hostile = temp.folder.getChildFile ("Huge.wav");
    {
        juce::MemoryOutputStream out;
        // At one 16-bit channel, 200,000,000 data bytes claim 100 million frames, while only 4096
        // bytes (2048 frames) follow.
        const juce::uint32 dataBytes = 200000000u;
        out.write ("RIFF", 4); out.writeInt ((int) (36 + dataBytes)); out.write ("WAVEfmt ", 8);
        // Format tag 1 (PCM), one channel, 48000 Hz, a byte rate of 48000 × 2 = 96000, a block of
        // 2 bytes and 16 bits per sample.
        out.writeInt (16); out.writeShort (1); out.writeShort (1); out.writeInt (48000); out.writeInt (96000);
        out.writeShort (2); out.writeShort (16); out.write ("data", 4); out.writeInt ((int) dataBytes);
        juce::MemoryBlock zeros (4096, true);
        out.write (zeros.getData(), zeros.getSize());
        ASSERT_TRUE (hostile.replaceWithData (out.getData(), out.getDataSize()));
    }

    // A region reaching past the frames the hostile file holds ends where they end: from its
    // start that is the whole file, handed on as it is.
    struct Case { quib::DawRegion region; juce::String error; juce::int64 frames; };
    // 600000 frames at 1 kHz is exactly 10 minutes and is allowed, while one frame more is
    // refused. Regions of the hostile file go by its 2048 real frames: 1000 to 20000000 becomes
    // 2048 - 1000 = 1048 frames, and 0 to 20000000 covers all it holds, so it is returned whole.
    const std::vector<Case> cases {
        { regionOf (longFile, 0, 600000), {}, 600000 },
        { regionOf (longFile, 0, 600001), tr ("Länger als 10 Minuten: ") + "Long.wav", 0 },
        { regionOf (hostile, 0, 1000), {}, 1000 },
        { regionOf (hostile, 1000, 20000000), {}, 2048 - 1000 },
        { regionOf (hostile, 0, 20000000), {}, -1 },
    };
    for (const auto& c : cases)
    {
        juce::String error;
        const auto path = writeRegionAsWav (c.region, c.region.start, c.region.end, cuts, error);
        // An error and a path never come together: a case either fails with its message or gives a
        // path.
        EXPECT_EQ (path.isEmpty(), c.error.isNotEmpty()) << c.region.end;
        EXPECT_EQ (error, c.error);

        if (c.frames < 0)
        {
            // frames of -1 marks a case where the source's own path is expected.
            EXPECT_EQ (path, c.region.file);
        }
        else if (path.isNotEmpty())
        {
            // Read through the shared format manager, the same readers the loader uses, to count
            // the frames of the cut.
            std::unique_ptr<juce::AudioFormatReader> reader (sharedFormatManager().createReaderFor (juce::File (path)));
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->lengthInSamples, c.frames) << c.region.start << ".." << c.region.end;
        }
    }
}

// Ogg Vorbis is cut from what decodes from the stream's start, and a region meets the frames
// that decode there: here a stream starting above granule 0, by whose positions the framework's
// reader read the wrong frames, and one of 601 s (601,000 frames, its header saying 1 kHz).
TEST_F (HostImportFixture, RegionsOfOggVorbisAreCutFromWhatDecodes)
{
    const auto take = temp.folder.getChildFile ("Take.ogg");
    const auto bytes = morvtest::oggStartingAboveGranuleZero();
    ASSERT_TRUE (take.replaceWithData (bytes.getData(), bytes.getSize()));
    // The reference decode of the whole stream gives the frames that the cuts must match, and its
    // size gives the stream's length.
    const auto decoded = morvtest::vorbisFileDecode (bytes);
    const auto length = (juce::int64) decoded.size();

    const auto longTake = temp.folder.getChildFile ("Long.ogg");
    {
        juce::AudioBuffer<float> audio (1, 601000);
        audio.clear();
        // Silence encoded at 8 kHz, then its header rate set to 1000, so the 601000 frames count
        // as 601 s.
        const auto longBytes = morvtest::withRate (morvtest::oggVorbis (audio, 8000.0), 1000);
        ASSERT_TRUE (longTake.replaceWithData (longBytes.getData(), longBytes.getSize()));
    }

    // `frames` -1: the file itself, handed on whole.
    struct Case { juce::File file; juce::int64 start, end; juce::String error; juce::int64 frames; };
    // A region is clipped to the decoded length, and a clipped region that starts at 0 is the
    // whole file. Five frames at the end are too short. From frame 500 to the end of Long.ogg is
    // 600500 frames at 1 kHz, over 10 minutes even though the region does not start at 0.
    const std::vector<Case> cases {
        { take, 10, 30000, {}, 29990 },
        { take, 30000, length + 500, {}, length - 30000 },
        { take, 0, -1, {}, -1 },
        { take, 0, length, {}, -1 },
        { take, 0, length - 100, {}, length - 100 },
        { take, -5, length + 100, {}, -1 },
        { take, length - 5, -1, tr ("Ausschnitt zu kurz: ") + "Take.ogg", 0 },
        { longTake, 0, 600000, {}, 600000 },
        { longTake, 0, 600001, tr ("Länger als 10 Minuten: ") + "Long.ogg", 0 },
        { longTake, 500, -1, tr ("Länger als 10 Minuten: ") + "Long.ogg", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName() + " " + juce::String (c.start) + ".." + juce::String (c.end));
        juce::String error;
        const auto path = writeRegionAsWav (regionOf (c.file, c.start, c.end), c.start, c.end, cuts, error);
        EXPECT_EQ (error, c.error);

        if (c.error.isNotEmpty())
        {
            EXPECT_TRUE (path.isEmpty());
            continue;
        }

        if (c.frames < 0)
        {
            EXPECT_EQ (path, c.file.getFullPathName());
            continue;
        }

        auto reader = readerFor (path);
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, c.frames);

        if (c.file == take)
        {
            // Written in 24 bits.
            juce::AudioBuffer<float> audio (1, (int) c.frames);
            reader->read (&audio, 0, (int) c.frames, 0, true, false);
            auto i = 0;
            // 1/(1<<22) is twice the 24-bit step of 2^-23, enough for rounding to 24 bits. The
            // loop stops at the first frame outside it, so a cut that starts frames too early or
            // too late fails at i = 0 or soon after.
            while (i < c.frames && std::abs (audio.getSample (0, i) - decoded[(size_t) (c.start + i)]) <= 1.0f / (1 << 22))
                ++i;
            EXPECT_EQ (i, c.frames) << "the first frame out of place";
        }
    }
}

// A region of Ogg Vorbis holds exactly the frames the start-to-end decode holds there, wherever
// it lies. The cut seeks only where every page puts its granule position where the packets
// before it end; elsewhere libvorbisfile's seek lands blocks away from those frames: a stream
// starting above granule 0, headers sharing their page with sound, a page lost to damage,
// streams chained under a serial number used again.
TEST_F (HostImportFixture, OggRegionsHoldWhatTheStartToEndDecodeHoldsThere)
{
    // A chirp changes pitch over time, so frames taken from the wrong place do not match the
    // reference decode by chance.
    const auto chirp = morvtest::oggChirp (400000);
    const auto damaged = [&]
    {
        auto bytes = chirp;
        auto* data = static_cast<juce::uint8*> (bytes.getData());
        // Flipping bits in one middle byte breaks one page's checksum, so that page is lost to a
        // decoder.
        data[bytes.getSize() / 2] ^= 0x55;   // a page's checksum no longer holds
        return bytes;
    }();
    // The first and third links share serial 1111, with a shorter link under 2222 between them.
    const auto chained = morvtest::chainOf ({ morvtest::withSerial (chirp, 1111), morvtest::withSerial (morvtest::oggChirp (30000), 2222),
                                              morvtest::withSerial (chirp, 1111) });

    struct Case { const char* name; juce::MemoryBlock bytes; bool seeks; };
    const Case cases[] = {
        { "as-encoded.ogg", chirp, true },
        { "starting-above-granule-0.ogg", morvtest::withGranulesRaisedBy (chirp, 48000), false },
        { "headers-sharing-a-page.ogg", morvtest::vorbisStream (morvtest::vorbisPackets (chirp), true), false },
        { "a-page-damaged.ogg", damaged, false },
        { "chained-under-one-serial-again.ogg", chained, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.folder.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        // Only the stream as encoded allows an exact seek. Every case has links of one rate and
        // channel count, so none of them is refused on that ground.
        EXPECT_EQ (VorbisPages::of (file).seeksExactly, c.seeks);
        EXPECT_TRUE (VorbisPages::of (file).linksAgree);

        const auto decoded = morvtest::vorbisFileDecode (c.bytes);
        const auto length = (juce::int64) decoded.size();
        // Over 300000 frames, so the region at 290000 to 300000 lies inside what decodes in every
        // case.
        ASSERT_GT (length, 300000);

        // Regions at the start, deep in the middle, near the damaged byte and at the end. End -1
        // runs to the decoded length.
        for (auto [start, end] : { std::pair<juce::int64, juce::int64> { 10, 3000 }, { 100000, 105000 }, { 200000, 203000 },
                                   { 290000, 300000 }, { length - 7000, -1 } })
        {
            SCOPED_TRACE (juce::String (start) + ".." + juce::String (end));
            juce::String error;
            const auto path = writeRegionAsWav (regionOf (file, start, end), start, end, cuts, error);
            ASSERT_EQ (error, "");
            auto reader = readerFor (path);
            ASSERT_NE (reader, nullptr);
            // For the last region, length - 7000 to -1, this gives 7000 frames.
            const auto frames = (end < 0 ? length : end) - start;
            ASSERT_EQ (reader->lengthInSamples, frames);

            // Written in 24 bits.
            juce::AudioBuffer<float> audio (1, (int) frames);
            reader->read (&audio, 0, (int) frames, 0, true, false);
            auto i = 0;
            while (i < frames && std::abs (audio.getSample (0, i) - decoded[(size_t) (start + i)]) <= 1.0f / (1 << 22))
                ++i;
            EXPECT_EQ (i, frames) << "the first frame out of place";
        }
    }
}

// A region of FLAC holds exactly the frames the start-to-end decode holds there, in both
// channels, wherever it lies, whatever the stream's blocks and however its frames are numbered:
// one across the end of what decodes stops there, one past it is too short to cut. Where
// libFLAC's seek fails (blocks of one frame, a region past STREAMINFO's length, a lost frame)
// or would go by numbers that do not count the frames, the cut decodes its way there.
TEST_F (HostImportFixture, FlacRegionsHoldWhatTheStartToEndDecodeHoldsThere)
{
    // 40 blocks of 4096 plus 123 gives 163963 frames, so the last block is partial.
    constexpr int frames = 40 * 4096 + 123;
    const auto stereo = morvtest::encodedFlac (morvtest::flacTestSignal (2, 16, frames), 2, 16, 44100, 4096);
    // The size of everything before the first frame, used as the byte offset at which the first
    // frame is damaged.
    const auto firstFrame = morvtest::flacPartsOf (stereo).head.getSize();
    std::vector<juce::int16> mono (30000);
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = (juce::int16) ((int) (i * 37 % 20000) - 10000);

    const auto stereoParts = morvtest::flacPartsOf (stereo);
    // Each edit works on a copy of the parsed stereo stream, so the edits never add up across
    // cases.
    const auto edited = [&stereoParts] (const std::function<void (morvtest::FlacParts&)>& edit)
    {
        auto parts = stereoParts;
        edit (parts);
        return parts.joined();
    };
    // Two blocks of 65536 plus 3000 frames, so blocks of that size sit next to a shorter last
    // block.
    std::vector<juce::int16> longMono (2 * 65536 + 3000);
    for (size_t i = 0; i < longMono.size(); ++i)
        longMono[i] = (juce::int16) ((int) (i * 53 % 30000) - 15000);

    struct Case { const char* name; juce::MemoryBlock bytes; };
    const Case cases[] = {
        { "as-encoded.flac", stereo },
        // Where the frames' numbers do not count them from 0 as they come from the start, a seek
        // by them would land elsewhere than the start-to-end decode.
        { "first-3-frames-lost.flac", edited ([] (auto& p) { p.frames.erase (p.frames.begin(), p.frames.begin() + 3); }) },
        { "a-frame-lost-in-the-middle.flac", edited ([] (auto& p) { p.frames.erase (p.frames.begin() + 20); }) },
        { "a-frame-numbered-over-earlier-frames.flac", edited ([] (auto& p) { p.frames[25] = morvtest::renumbered (p.frames[25], 5); }) },
        { "streaminfo-block-size-under-its-frames.flac",
          morvtest::withClaim (morvtest::encodedFlac (morvtest::flacTestSignal (2, 16, frames), 2, 16, 44100, 16384), 44100, 2, frames,
                               16, 4096) },
        { "frames-of-20-all-numbered-0.flac", morvtest::withFramesNumbered (morvtest::encodedFlac (morvtest::flacTestSignal (2, 16, 40000), 2, 16, 44100, 20),
                                                                           [] (size_t) { return 0u; }) },
        { "blocks-of-65536-under-streaminfo-block-size-0.flac", morvtest::verbatimMonoFlac (longMono, 65536) },
        { "first-half.flac", juce::MemoryBlock (stereo.getData(), stereo.getSize() / 2) },
        { "200-bytes-damaged-in-the-middle.flac", morvtest::withDamage (stereo, stereo.getSize() / 2, 200) },
        { "first-frame-damaged.flac", morvtest::withDamage (stereo, firstFrame + 1, 3) },
        { "holding-three-times-its-claim.flac", morvtest::withClaim (stereo, 44100, 2, frames / 3) },
        { "claiming-no-length.flac", morvtest::withClaim (stereo, 44100, 2, 0) },
        { "blocks-of-one-frame.flac", morvtest::verbatimMonoFlac (mono, 1) },
        { "blocks-of-1000-frames.flac", morvtest::verbatimMonoFlac (mono, 1000) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.folder.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto decoded = morvtest::flacDecode (c.bytes);
        const auto length = (juce::int64) decoded[0].size();
        ASSERT_GT (length, 20000);

        // Regions at the start, a third of the way in, at the end, across the end, and wholly past
        // it. The last one must be refused as too short.
        for (auto [start, end] : { std::pair<juce::int64, juce::int64> { 10, 3000 }, { length / 3, length / 3 + 5000 },
                                   { length - 7000, -1 }, { length - 2000, length + 5000 }, { length + 100, length + 9000 } })
        {
            SCOPED_TRACE (juce::String (start) + ".." + juce::String (end));
            juce::String error;
            const auto path = writeRegionAsWav (regionOf (file, start, end), start, end, cuts, error);

            // A region starting at or past the decoded length holds no frame at all.
            if (start >= length)
            {
                EXPECT_EQ (path, "");
                EXPECT_EQ (error, tr ("Ausschnitt zu kurz: ") + c.name);
                continue;
            }

            ASSERT_EQ (error, "");
            auto reader = readerFor (path);
            ASSERT_NE (reader, nullptr);
            // A region across the end is clipped to the decoded length. length - 2000 to length +
            // 5000 gives 2000 frames.
            const auto cutFrames = std::min (end < 0 ? length : end, length) - start;
            ASSERT_EQ (reader->lengthInSamples, cutFrames);
            // The channel count of the cut must match the reference decode for every stream.
            ASSERT_EQ (reader->numChannels, decoded.size());

            // Written in 24 bits.
            juce::AudioBuffer<float> audio ((int) decoded.size(), (int) cutFrames);
            reader->read (&audio, 0, (int) cutFrames, 0, true, true);
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            {
                auto i = 0;
                while (i < cutFrames && std::abs (audio.getSample (ch, i) - decoded[(size_t) ch][(size_t) (start + i)]) <= 1.0f / (1 << 22))
                    ++i;
                EXPECT_EQ (i, cutFrames) << "the first frame out of place in channel " << ch;
            }
        }
    }
}

// A region late in an ordinary FLAC stream, or in one whose lost frame libFLAC fills, is reached
// by a seek: it reads little more of the file than a region at its start.
TEST_F (HostImportFixture, FlacRegionLateInAnOrdinaryStreamReadsLittleOfTheFile)
{
    // 10 s at 44.1 kHz gives 441000 frames.
    constexpr int frames = 10 * 44100;
    const auto stereo = morvtest::encodedFlac (morvtest::flacTestSignal (2, 16, frames), 2, 16, 44100, 4096);
    auto lost = morvtest::flacPartsOf (stereo);
    // With frame 30 gone, libFLAC has to fill the gap when it seeks past it.
    lost.frames.erase (lost.frames.begin() + 30);

    for (const auto& [name, bytes] : { std::pair { "as-encoded.flac", stereo }, std::pair { "a-frame-lost.flac", lost.joined() } })
    {
        SCOPED_TRACE (name);
        const auto file = temp.folder.getChildFile (name);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        const auto length = (juce::int64) morvtest::flacDecode (bytes)[0].size();

        for (auto [start, end] : { std::pair<juce::int64, juce::int64> { 10, 5000 }, { length - 5000, length - 10 }, { length - 4000, -1 } })
        {
            SCOPED_TRACE (juce::String (start) + ".." + juce::String (end));
            // The counter adds up the bytes read across the whole process, so only the difference
            // around this one call is taken.
            const auto before = morvtest::bytesReadSoFar();
            juce::String error;
            const auto path = writeRegionAsWav (regionOf (file, start, end), start, end, cuts, error);
            const auto read = morvtest::bytesReadSoFar() - before;
            ASSERT_EQ (error, "");
            // A region at the end, if decoded from the start, would read about the whole file.
            // Reading under a quarter of it shows the cut seeked there.
            EXPECT_LT (read, (juce::int64) bytes.getSize() / 4) << "bytes read of " << bytes.getSize();
            // Removed so that each region is written anew and its reads are counted, instead of an
            // existing cut being found.
            juce::File (path).deleteFile();
        }
    }
}

// The frames of a region hold the rate STREAMINFO claims; one that reaches a frame of another
// rate is refused, where the start-to-end decode ends as the loader's does, and one before it is
// cut.
TEST_F (HostImportFixture, FlacRegionReachingAFrameOfAnotherRateIsRefused)
{
    const auto spliced = morvtest::splicedFlac ({ { 2, 16, 44100, 4 }, { 2, 16, 48000, 4 } });
    const auto file = temp.folder.getChildFile ("44.1-then-48-kHz.flac");
    ASSERT_TRUE (file.replaceWithData (spliced.getData(), spliced.getSize()));
    // The frame where the rate changes. Cases ending exactly there are cut, and any that reach
    // past it are refused.
    const auto change = 4 * 4096;

    struct Case { juce::int64 start, end; bool refused; };
    const Case cases[] = {
        { 100, change, false },
        { 0, change, false },
        { 100, change + 1, true },
        { change - 3000, change + 10, true },
        { change + 100, change + 3000, true },
        { 100, -1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + ".." + juce::String (c.end));
        juce::String error;
        const auto path = writeRegionAsWav (regionOf (file, c.start, c.end), c.start, c.end, cuts, error);
        // A refusal uses the unreadable message, not the too-short one.
        EXPECT_EQ (error, c.refused ? tr ("Nicht lesbar: ") + file.getFileName() : juce::String());
        EXPECT_EQ (path.isEmpty(), c.refused);

        if (! c.refused)
        {
            auto reader = readerFor (path);
            ASSERT_NE (reader, nullptr);
            // Cut regions keep every frame they ask for, since they end at or before the change.
            EXPECT_EQ (reader->lengthInSamples, c.end - c.start);
        }
    }
}

// A region far past the end of what a FLAC stream decodes holds nothing, and takes no memory for
// the length it asks for: where the address space left could not hold it, it is still too short
// to cut, not unreadable.
TEST_F (HostImportFixture, FlacRegionPastTheEndReservesNothingForItsLength)
{
    // Under the sanitizers or valgrind the address space cap below would not measure this
    // program's own reservations.
    if (! morvtest::memoryIsOurs())
        GTEST_SKIP() << "the sanitizers and valgrind reserve address space of their own";

    constexpr int frames = 200000;
    const auto bytes = morvtest::encodedFlac (morvtest::flacTestSignal (2, 16, frames), 2, 16, 44100, 4096);
    const auto file = temp.folder.getChildFile ("Take.flac");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    // Within every bound of a region, and within what the file's bytes could code; half of it
    // more than the 64 MB a malloc arena that earlier threads left may still hand out.
    const juce::int64 asked = 25000000;
    // Both bounds are asserted first so that a refusal could only come from the missing frames,
    // never from a region limit.
    ASSERT_LT ((double) asked, quib::mostCodedFramesPerByte * (double) bytes.getSize());
    ASSERT_LT (asked, quib::mostDecodedFrames (44100, 2));
    // 25000000 frames × 2 channels × 4-byte floats come to 200,000,000 bytes.
    const auto askedBytes = asked * 2 * (juce::int64) sizeof (float);

    // The current size in kB × 1024, plus half of what the region asks for. A buffer sized by the
    // region's length could not be reserved under this cap.
    morvtest::AddressSpaceLimit capped ((rlim_t) (morvtest::statusKb ("VmSize") * 1024 + askedBytes / 2));
    ASSERT_TRUE (capped.holds());

    // One start just past the end and one at three times the length. Both must read as too short,
    // not as unreadable.
    for (const auto start : { juce::int64 (frames + 100), juce::int64 (frames) * 3 })
    {
        SCOPED_TRACE (start);
        juce::String error;
        EXPECT_EQ (writeRegionAsWav (regionOf (file, start, start + asked), start, start + asked, cuts, error), "");
        EXPECT_EQ (error, tr ("Ausschnitt zu kurz: ") + file.getFileName());
    }
}

// A chain whose streams differ in channels or rate is refused by the import as by the loader,
// whatever serial numbers it reuses, and however little of it a region covers.
TEST_F (HostImportFixture, OggChainsWhoseStreamsDifferAreRefusedWhereverTheRegionLies)
{
    // The outer links repeat serial 1111 on both sides of a middle link under 2222, so that a
    // reused serial does not hide a link that differs.
    const auto stereo = morvtest::withSerial (morvtest::oggVorbis (stereoNoise (20000), 44100.0), 1111);
    const auto around = [&] (const juce::MemoryBlock& between)
    {
        return morvtest::chainOf ({ stereo, morvtest::withSerial (between, 2222), stereo });
    };

    struct Case { const char* name; juce::MemoryBlock bytes; bool agree; };
    const Case cases[] = {
        { "around-mono.ogg", around (morvtest::oggVorbis (monoNoise (20000), 44100.0)), false },
        { "around-22-kHz.ogg", around (morvtest::oggVorbis (stereoNoise (20000), 22050.0)), false },
        { "around-the-same.ogg", around (morvtest::oggVorbis (stereoNoise (20000), 44100.0)), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.folder.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        EXPECT_EQ (VorbisPages::of (file).linksAgree, c.agree);

        // The first region covers only part of the first link, which itself agrees with the
        // loader. It is still refused when any link differs.
        for (auto [start, end] : { std::pair<juce::int64, juce::int64> { 10, 1000 }, { 100, -1 } })
        {
            juce::String error;
            const auto path = writeRegionAsWav (regionOf (file, start, end), start, end, cuts, error);
            EXPECT_EQ (error, c.agree ? juce::String() : tr ("Nicht lesbar: ") + c.name) << start << ".." << end;
            EXPECT_EQ (path.isEmpty(), ! c.agree);
        }
    }
}

//==============================================================================
TEST (HostImport, DroppedRegionsLandInTheDocumentsFolderAndFailuresAreReported)
{
    morvtest::ScopedHome home;
    // The import folder follows from the scoped home folder, so the cuts land inside the test's
    // temporary home.
    const auto expectedFolder = home.home.folder.getChildFile ("Documents/Morvelintaque/Aus der DAW");
    EXPECT_EQ (hostImportFolder(), expectedFolder);

    const auto loop = home.home.folder.getChildFile ("Loop.wav");
    ASSERT_TRUE (writeWav (loop, 2, 4800));
    MorvelintaqueProcessor processor;

    struct Case { juce::String text; int files; juce::String status; };
    // Missing and relative names are joined into one unreadable message. A vstsound name gets its
    // own message explaining where such sound is kept. A file list with an existing address and a
    // missing absolute path gives one file and no message.
    const std::vector<Case> cases {
        { regionsXml ({ region (loop.getFullPathName(), 100, 900), region ("/nowhere/Missing.wav", 0, 10),
                        region ("Relative Take.wav", 0, 10) }),
          1, tr ("Nicht lesbar: ") + "Missing.wav, Relative Take.wav" },
        { regionsXml ({ region ("vstsound://F00D/Kits/Kick.wav", 0, 10), region (loop.getFullPathName(), 0, -1) }),
          1, tr ("„") + "Kick.wav" + tr ("“ steckt in einer VST-Sound-Bibliothek, die nur Steinberg-Instrumente lesen. In Cubase auf eine Audiospur legen, Audio > Auswahl als Datei, dann dieses Event herziehen.") },
        { "file://" + loop.getFullPathName().replace (" ", "%20") + "\n/nowhere/x.wav", 1, {} },
    };

    for (const auto& c : cases)
    {
        const auto files = processor.importHostText (c.text);
        EXPECT_EQ (files.size(), c.files) << c.text;
        EXPECT_EQ (processor.takeStatusMessage(), c.status);
    }

    // A region cut made through the processor lands in the documents folder checked above.
    const auto cut = processor.importHostText (regionXml (loop.getFullPathName(), 100, 900));
    ASSERT_EQ (cut.size(), 1);
    EXPECT_EQ (juce::File (cut[0]).getParentDirectory(), expectedFolder);
}

// A FLAC header claims ten minutes or more over the 100 frames the file holds: a region that
// reaches into the claim is cut from what decodes, at once, and one from the start is the
// whole file.
TEST (HostImport, RegionsOfAFlacThatClaimsMoreThanItHoldsReachOnlyWhatDecodes)
{
    morvtest::ScopedHome home;
    const auto cuts = hostImportFolder();
    auto processor = std::make_unique<MorvelintaqueProcessor>();
    constexpr int held = 100;
    // The ramp holds i * 64 for 100 frames, which expectCutOfRamp compares against.
    std::vector<FLAC__int32> ramp (held);
    for (int i = 0; i < held; ++i)
        ramp[(size_t) i] = i * 64;
    // Ten minutes at 48 kHz makes 28,800,000 frames, claimed over only 100 real ones.
    const auto tenMinutesAt48k = juce::int64 (48000) * 600;

    struct Case { const char* name; int rate; juce::int64 claim; juce::int64 start, end; };
    // Regions from frame 20 reach into the claim and must give the 80 frames that decode. Regions
    // from 0 must give the file itself.
    const Case cases[] = {
        { "600s-mono-48k.flac", 48000, tenMinutesAt48k, 20, tenMinutesAt48k },
        { "2^31-frames-768k.flac", 768000, juce::int64 (1) << 31, 20, juce::int64 (768000) * 599 },
        { "whole-600s-mono-48k.flac", 48000, tenMinutesAt48k, 0, tenMinutesAt48k - 1 },
        { "whole-2^31-frames-768k.flac", 768000, juce::int64 (1) << 31, 0, juce::int64 (768000) * 599 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = home.home.folder.getChildFile (c.name);
        const auto bytes = morvtest::withClaim (morvtest::encodedFlac (ramp, 1, 16, c.rate), c.rate, 1, (juce::uint64) c.claim);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        // The framework's reader reports the claimed length, so an import that went by it would
        // try to decode millions of frames that are not there.
        std::unique_ptr<juce::AudioFormatReader> claimed (sharedFormatManager().createReaderFor (file));
        ASSERT_NE (claimed, nullptr);
        ASSERT_EQ (claimed->lengthInSamples, c.claim);

        auto files = std::make_shared<juce::StringArray>();
        const auto text = regionXml (file.getFullPathName(), c.start, c.end);
        // The import runs on another thread, limited to hangMs. files is shared and text is copied
        // into the task, so both outlive this scope if the task keeps running.
        if (! morvtest::finishesWithin (morvtest::hangMs, [files, text, p = processor.get()] { *files = p->importHostText (text); }))
        {
            ADD_FAILURE() << "the import still ran after " << morvtest::hangMs << " ms";
            // Giving up ownership keeps the processor alive for the task that still holds its raw
            // pointer.
            processor.release();   // the import still runs and uses it
            return;
        }

        EXPECT_TRUE (processor->takeStatusMessage().isEmpty());
        ASSERT_EQ (files->size(), 1);

        if (c.start == 0)
        {
            EXPECT_EQ ((*files)[0], file.getFullPathName());
            continue;
        }

        const juce::File cut ((*files)[0]);
        EXPECT_EQ (cut.getParentDirectory(), cuts);
        // A start of 20 over 100 held frames leaves 80 frames in the cut.
        expectCutOfRamp (cut, c.start, held - (int) c.start);
    }

    // The whole-file regions wrote nothing, and no temporary file was left.
    EXPECT_EQ (cuts.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).size(), 2);
}

// Out of memory while a region is read (the FLAC marker check's buffer): the file is
// unreadable, nothing more. The drop handler runs in the host, which must stay up; once
// memory is there again the same region is cut.
TEST (HostImport, RegionImportThatRunsOutOfMemoryIsUnreadableAndWorksLater)
{
    // The allocation ceiling needs the allocation hooks, which the sanitizer builds replace.
    if (! morvtest::realtimeCountingAvailable())
        GTEST_SKIP() << "needs the allocation hooks, which the sanitizers replace";

    morvtest::ScopedHome home;
    const auto take = home.home.folder.getChildFile ("Take.flac");
    const auto bytes = morvtest::monoFlac (100);
    ASSERT_TRUE (take.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto text = regionXml (take.getFullPathName(), 10, 90);
    MorvelintaqueProcessor processor;

    juce::StringArray files;
    {
        // The ceiling holds only within this scope. 64 KB is below what reading the region needs,
        // so the import fails with no exception reaching the caller.
        morvtest::AllocationCeiling ceiling (64 * 1024);
        EXPECT_NO_THROW (files = processor.importHostText (text));
    }
    EXPECT_TRUE (files.isEmpty());
    EXPECT_EQ (processor.takeStatusMessage(), tr ("Nicht lesbar: ") + "Take.flac");
    // A failed first import must not even create the import folder.
    EXPECT_FALSE (hostImportFolder().exists());

    // The same text without the ceiling gives one cut and no message.
    files = processor.importHostText (text);
    ASSERT_EQ (files.size(), 1);
    EXPECT_TRUE (processor.takeStatusMessage().isEmpty());
    // Frames 10 to 90 of the 100-frame ramp give an 80-frame cut starting at value 640/32768.
    expectCutOfRamp (juce::File (files[0]), 10, 80);
}
