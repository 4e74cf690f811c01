#include "kit/SampleCache.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <unistd.h>

// Loading a 100-frame sound followed by 1, 8 or 32 MB of what a file may hold beside it (many
// small chunks also from 128 kB; from 1 MB they are more than a file may have, and the file is
// refused): the time should grow at most linearly with the file's size and the memory above
// what was resident should stay flat (peak_growth_kB). The files come from the page cache; the load includes the MD5 of the
// whole file.
//   - LabelLists: lists of 87,380 labels each, a megabyte a list, which the framework would
//     number across lists and keep at many times their size;
//   - CuePoints: one cue chunk of 43,690 points per megabyte;
//   - UnknownChunks: chunks of 10 bytes the readers walk one by one;
//   - HiddenChunks: AIFF category chunks of 6 bytes, each hidden from the framework's reader;
//   - Hole: one chunk holding nothing but zeros (1, 32 or 100 MB) that take no disk space, as a
//     file left sparse: the sound is read in a moment, and the load is the MD5 of the zeros.
// `loaded` is 1 when the sound loaded, 0 when the file was refused.
// SampleWithTrueSizes and SampleWithPlaceholderSizes load 1, 10 or 60 s of 16-bit stereo WAV
// (kind 0) or AIFF (kind 1), its header's sizes either true or left at the placeholders a
// program writing to a pipe leaves: the two should cost the same.

namespace
{
constexpr int soundFrames = 100;

struct Out
{
    juce::MemoryOutputStream out;
    Out& text (const char* s) { out.write (s, std::strlen (s)); return *this; }
    Out& le32 (juce::uint32 v) { out.writeInt ((int) v); return *this; }
    Out& le16 (int v) { out.writeShort ((short) v); return *this; }
    Out& be32 (juce::uint32 v) { out.writeIntBigEndian ((int) v); return *this; }
    Out& be16 (int v) { out.writeShortBigEndian ((short) v); return *this; }
    Out& zeros (size_t n) { out.writeRepeatedByte (0, n); return *this; }
};

// A chunk's bytes, `unit`, repeated to fill `bytes`.
void repeat (juce::MemoryOutputStream& out, const juce::MemoryBlock& unit, juce::int64 bytes)
{
    for (juce::int64 at = 0; at + (juce::int64) unit.getSize() <= bytes; at += (juce::int64) unit.getSize())
        out.write (unit.getData(), unit.getSize());
}

juce::MemoryBlock labelList()
{
    Out list;
    list.text ("adtl");
    for (int i = 0; i < 87380; ++i)
        list.text ("labl").le32 (4).le32 ((juce::uint32) i);
    Out chunk;
    chunk.text ("LIST").le32 ((juce::uint32) list.out.getDataSize());
    chunk.out << list.out.getMemoryBlock();
    return chunk.out.getMemoryBlock();
}

juce::MemoryBlock cueChunk()
{
    Out cues;
    cues.le32 (43690);
    for (juce::uint32 i = 0; i < 43690; ++i)
        cues.le32 (i).le32 (i).text ("data").le32 (0).le32 (0).le32 (i % soundFrames);
    Out chunk;
    chunk.text ("cue ").le32 ((juce::uint32) cues.out.getDataSize());
    chunk.out << cues.out.getMemoryBlock();
    return chunk.out.getMemoryBlock();
}

// A WAV of the 16-bit mono ramp with `tail` after the sound, inside the RIFF chunk.
juce::MemoryBlock wavWith (const std::function<void (juce::MemoryOutputStream&)>& tail)
{
    juce::MemoryOutputStream body;
    body.write ("WAVEfmt ", 8);
    body.writeInt (16);
    body.writeShort (1);
    body.writeShort (1);
    body.writeInt (44100);
    body.writeInt (88200);
    body.writeShort (2);
    body.writeShort (16);
    body.write ("data", 4);
    body.writeInt (soundFrames * 2);
    for (int i = 0; i < soundFrames; ++i)
        body.writeShort ((short) (i * 64));
    tail (body);

    juce::MemoryOutputStream file;
    file.write ("RIFF", 4);
    file.writeInt ((int) body.getDataSize());
    file << body.getMemoryBlock();
    return file.getMemoryBlock();
}

juce::MemoryBlock aiffWith (const std::function<void (juce::MemoryOutputStream&)>& tail)
{
    const juce::uint8 rate[] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    juce::MemoryOutputStream body;
    body.write ("AIFFCOMM", 8);
    body.writeIntBigEndian (18);
    body.writeShortBigEndian (1);
    body.writeIntBigEndian (soundFrames);
    body.writeShortBigEndian (16);
    body.write (rate, sizeof (rate));
    body.write ("SSND", 4);
    body.writeIntBigEndian (8 + soundFrames * 2);
    body.writeIntBigEndian (0);
    body.writeIntBigEndian (0);
    for (int i = 0; i < soundFrames; ++i)
        body.writeShortBigEndian ((short) (i * 64));
    tail (body);

    juce::MemoryOutputStream file;
    file.write ("FORM", 4);
    file.writeIntBigEndian ((int) body.getDataSize());
    file << body.getMemoryBlock();
    return file.getMemoryBlock();
}

enum class Kind { labelLists, cuePoints, unknownChunks, hiddenChunks, hole };

juce::MemoryBlock fileOf (Kind kind, juce::int64 bytes)
{
    switch (kind)
    {
        case Kind::hole:
        {
            // Only the chunk's header: the file is extended by its zeros once written.
            auto head = wavWith ([&] (auto& out) { out.write ("JUNK", 4); out.writeInt ((int) bytes); });
            auto* riffSize = static_cast<char*> (head.getData()) + 4;
            const auto claimed = juce::ByteOrder::swapIfBigEndian (juce::ByteOrder::littleEndianInt (riffSize) + (juce::uint32) bytes);
            std::memcpy (riffSize, &claimed, sizeof (claimed));
            return head;
        }
        case Kind::labelLists: { const auto unit = labelList(); return wavWith ([&] (auto& out) { repeat (out, unit, bytes); }); }
        case Kind::cuePoints:  { const auto unit = cueChunk(); return wavWith ([&] (auto& out) { repeat (out, unit, bytes); }); }
        case Kind::unknownChunks:
        {
            Out unit;
            unit.text ("abcd").le32 (2).text ("zz");
            return wavWith ([&] (auto& out) { repeat (out, unit.out.getMemoryBlock(), bytes); });
        }
        case Kind::hiddenChunks:
        default:
        {
            Out unit;
            unit.text ("cate").be32 (6).zeros (4).text ("Ab");
            return aiffWith ([&] (auto& out) { repeat (out, unit.out.getMemoryBlock(), bytes); });
        }
    }
}

juce::int64 statusKb (const char* field)
{
    const auto lines = juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith (juce::String (field) + ":"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return -1;
}

// 16-bit stereo noise at 44.1 kHz, sizes true or at a pipe writer's placeholders.
juce::MemoryBlock soundOf (int seconds, bool aiff, bool placeholders)
{
    const auto frames = seconds * 44100;
    const auto soundBytes = (juce::uint32) frames * 4;
    juce::MemoryOutputStream file;
    juce::Random random (1);

    if (aiff)
    {
        const juce::uint8 rate[] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
        file.write ("FORM", 4);
        file.writeIntBigEndian (placeholders ? 0x7f000050 : (int) (4 + 26 + 16 + soundBytes));
        file.write ("AIFFCOMM", 8);
        file.writeIntBigEndian (18);
        file.writeShortBigEndian (2);
        file.writeIntBigEndian (placeholders ? 0x3f800000 : frames);
        file.writeShortBigEndian (16);
        file.write (rate, sizeof (rate));
        file.write ("SSND", 4);
        file.writeIntBigEndian (placeholders ? 0x7f000008 : (int) (8 + soundBytes));
        file.writeIntBigEndian (0);
        file.writeIntBigEndian (0);
    }
    else
    {
        file.write ("RIFF", 4);
        file.writeInt (placeholders ? -1 : (int) (36 + soundBytes));
        file.write ("WAVEfmt ", 8);
        file.writeInt (16);
        file.writeShort (1);
        file.writeShort (2);
        file.writeInt (44100);
        file.writeInt (176400);
        file.writeShort (4);
        file.writeShort (16);
        file.write ("data", 4);
        file.writeInt (placeholders ? -1 : (int) soundBytes);
    }

    for (int i = 0; i < 2 * frames; ++i)
        file.writeShort ((short) random.nextInt());
    return file.getMemoryBlock();
}

// `holeBytes` of zeros after the bytes take no disk space, as in a sparse file.
void loadOf (benchmark::State& state, const juce::String& name, const juce::MemoryBlock& bytes, juce::int64 holeBytes = 0)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("morv-bench-metadata-", "", false);
    folder.createDirectory();
    const auto file = folder.getChildFile (name);
    file.replaceWithData (bytes.getData(), bytes.getSize());
    if (holeBytes > 0 && ::truncate (file.getFullPathName().toRawUTF8(), (off_t) ((juce::int64) bytes.getSize() + holeBytes)) != 0)
        state.SkipWithError ("the hole could not be made");

    juce::int64 peakGrowthKb = 0;
    bool loaded = false;

    for (auto _ : state)
    {
        std::ofstream ("/proc/self/clear_refs") << "5";
        const auto before = statusKb ("VmRSS");
        {
            SampleCache cache;
            juce::String error;
            loaded = cache.load (file, error) != nullptr;
        }
        peakGrowthKb = std::max (peakGrowthKb, statusKb ("VmHWM") - before);
    }

    state.counters["file_MB"] = (double) file.getSize() / (1024.0 * 1024.0);
    state.counters["loaded"] = loaded ? 1.0 : 0.0;
    state.counters["peak_growth_kB"] = (double) peakGrowthKb;
    folder.deleteRecursively();
}

void loadWith (benchmark::State& state, Kind kind)
{
    const auto bytes = state.range (0) << 10;
    loadOf (state, kind == Kind::hiddenChunks ? "file.aif" : "file.wav", fileOf (kind, bytes), kind == Kind::hole ? bytes : 0);
}

void loadSound (benchmark::State& state, bool placeholders)
{
    const auto aiff = state.range (1) != 0;
    loadOf (state, aiff ? "file.aif" : "file.wav", soundOf ((int) state.range (0), aiff, placeholders));
}

void SampleWithTrueSizes (benchmark::State& state)        { loadSound (state, false); }
void SampleWithPlaceholderSizes (benchmark::State& state) { loadSound (state, true); }
void SampleWithLabelLists (benchmark::State& state)    { loadWith (state, Kind::labelLists); }
void SampleWithCuePoints (benchmark::State& state)     { loadWith (state, Kind::cuePoints); }
void SampleWithUnknownChunks (benchmark::State& state) { loadWith (state, Kind::unknownChunks); }
void SampleWithHiddenChunks (benchmark::State& state)  { loadWith (state, Kind::hiddenChunks); }
void SampleBeforeAHole (benchmark::State& state)       { loadWith (state, Kind::hole); }
}

BENCHMARK (SampleWithLabelLists)->ArgName ("kB")->Arg (1024)->Arg (8192)->Arg (32768)->UseRealTime()
    ->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMillisecond);
BENCHMARK (SampleWithCuePoints)->ArgName ("kB")->Arg (1024)->Arg (8192)->Arg (32768)->UseRealTime()
    ->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMillisecond);
BENCHMARK (SampleWithUnknownChunks)->ArgName ("kB")->Arg (128)->Arg (512)->Arg (1024)->Arg (8192)->Arg (32768)
    ->UseRealTime()->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMillisecond);
BENCHMARK (SampleWithHiddenChunks)->ArgName ("kB")->Arg (128)->Arg (512)->Arg (1024)->Arg (8192)->Arg (32768)
    ->UseRealTime()->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMillisecond);
BENCHMARK (SampleBeforeAHole)->ArgName ("kB")->Arg (1024)->Arg (32768)->Arg (102400)->UseRealTime()
    ->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMillisecond);
BENCHMARK (SampleWithTrueSizes)->ArgNames ({ "s", "kind" })->ArgsProduct ({ { 1, 10, 60 }, { 0, 1 } })->UseRealTime()
    ->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMillisecond);
BENCHMARK (SampleWithPlaceholderSizes)->ArgNames ({ "s", "kind" })->ArgsProduct ({ { 1, 10, 60 }, { 0, 1 } })->UseRealTime()
    ->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMillisecond);
