// The header check's walk against the framework's own, on the same bytes. The framework's WAV
// or AIFF reader is opened on the check's patched view of the input: it must read only bytes of
// the chunks the check followed it to (what each kind of chunk lets it read), stop within a
// bounded number of stream calls, and allocate in proportion to the file. A disagreement stops
// the run on the spot rather than after a time-out.
//
// The first byte picks the format (even: WAV, odd: AIFF); the rest is the file.

#include "kit/CheckedAiffFormat.h"
#include "kit/CheckedWavFormat.h"
#include "kit/ChunkVisit.h"
#include "kit/PatchedInputStream.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}

// Allocations made on this thread while a reader opens.
thread_local bool counting = false;
thread_local size_t allocatedBytes = 0, largestAllocation = 0;

void onMalloc (const volatile void*, size_t size)
{
    if (counting)
    {
        allocatedBytes += size;
        largestAllocation = std::max (largestAllocation, size);
    }
}

void onFree (const volatile void*) {}

// The input as a stream that notes every byte it hands out and counts the calls that move it.
class Recording : public juce::InputStream
{
public:
    Recording (const void* data, size_t size, juce::int64 maxSteps)
        : source (data, size, false), delivered (size, false), stepsLeft (maxSteps) {}

    juce::int64 getTotalLength() override { return source.getTotalLength(); }
    bool isExhausted() override           { return source.isExhausted(); }
    juce::int64 getPosition() override    { return source.getPosition(); }

    bool setPosition (juce::int64 position) override
    {
        step();
        return source.setPosition (position);
    }

    void skipNextBytes (juce::int64 count) override
    {
        step();
        source.skipNextBytes (count);
    }

    int read (void* dest, int count) override
    {
        step();
        const auto at = source.getPosition();
        const auto got = source.read (dest, count);
        for (auto i = at; i < at + got; ++i)
            delivered[(size_t) i] = true;
        return got;
    }

    const std::vector<bool>& bytesRead() const { return delivered; }

private:
    void step() { require (--stepsLeft >= 0); }   // a walk that never ends

    juce::MemoryInputStream source;
    std::vector<bool> delivered;
    juce::int64 stepsLeft;
};

// What the framework's reader reads of a chunk it parses, past its header: [start, end).
struct Span { juce::int64 start, end; };

Span wavContent (const ChunkVisit& v)
{
    const auto start = v.header + 8;

    if (v.type == chunkName ("fmt "))
        return { start, start + 40 };   // the extensible fields, whatever the length

    if (v.type == chunkName ("LIST"))
        return { start, v.end + 28 };   // sub-chunk headers and region fields near its end

    if (v.type == chunkName ("data"))
        return { start, start };

    for (const auto* name : { "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "acid", "Trkn" })
        if (v.type == (int) juce::ByteOrder::littleEndianInt (name))
            return { start, start + (juce::int64) v.length };

    return { start, start };
}

Span aiffContent (const ChunkVisit& v)
{
    const auto start = v.header + 8;

    if (v.type == chunkName ("FVER") || v.type == chunkName ("SSND"))
        return { start, start + 4 };

    if (v.type == chunkName ("COMM"))
        return { start, start + 22 };

    if (v.type == chunkName ("basc"))
        return { start, start + 80 };

    for (const auto* name : { "MARK", "COMT", "INST", "cate" })
        if (v.type == (int) juce::ByteOrder::littleEndianInt (name))
            return { start, start + (juce::int64) v.length };

    return { start, start };
}
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;

    const bool aiff = (data[0] & 1) != 0;
    const auto* file = data + 1;
    const auto fileSize = (juce::int64) size - 1;

    std::vector<StreamPatch> patches;
    std::vector<ChunkVisit> visits;
    {
        juce::MemoryInputStream in (file, (size_t) fileSize, false);

        if (aiff)
        {
            auto check = CheckedAiffFormat::checkHeader (in);
            patches = std::move (check.patches);
            visits = std::move (check.visits);
        }
        else
        {
            auto check = CheckedWavFormat::checkHeader (in);

            if (! check.safe || check.oggVorbis)
                return 0;   // refused, or read by the Ogg reader

            patches = std::move (check.patches);
            visits = std::move (check.visits);
        }

        require (in.getPosition() == 0);
    }

    // Every patch names a chunk the walk hid, at its header.
    for (const auto& patch : patches)
        require (std::any_of (visits.begin(), visits.end(), [&] (const ChunkVisit& v) { return v.hidden && v.header == patch.offset; }));

    auto* recording = new Recording (file, (size_t) fileSize, 4096 + 4 * fileSize);
    auto view = std::make_unique<PatchedInputStream> (recording, patches);
    std::unique_ptr<juce::AudioFormatReader> reader;
    {
        allocatedBytes = largestAllocation = 0;
        counting = true;
        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aif;
        reader.reset (aiff ? aif.createReaderFor (view.get(), false) : wav.createReaderFor (view.get(), false));
        counting = false;
    }

    if (reader != nullptr)
        view.release();   // the reader's now

    require (largestAllocation <= (size_t) (2 * fileSize) + (256 << 10));
    require (allocatedBytes <= (size_t) (512 * fileSize) + (1 << 20));

    // What the reader read lies in the file's preamble or in the chunks the check walked.
    std::vector<bool> allowed ((size_t) fileSize, false);
    const auto allow = [&] (juce::int64 start, juce::int64 end)
    {
        for (auto i = std::max<juce::int64> (start, 0); i < std::min (end, fileSize); ++i)
            allowed[(size_t) i] = true;
    };

    allow (0, visits.empty() ? 36 : visits.front().header);

    for (const auto& v : visits)
    {
        allow (v.header, v.header + 8);

        if (! v.hidden)
        {
            const auto span = aiff ? aiffContent (v) : wavContent (v);
            allow (span.start, span.end);
        }
    }

    const auto& read = recording->bytesRead();
    for (size_t i = 0; i < read.size(); ++i)
        require (! read[i] || allowed[i]);

    return 0;
}
