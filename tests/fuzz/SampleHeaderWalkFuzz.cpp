// The header check's walk against the framework's own, on the same bytes and through the
// streams the instrument opens files with (a checked buffer under the patched view). The
// framework's WAV or AIFF reader is opened on the check's patched view of the input: it must
// read only bytes of the chunks the check followed it to (what each kind of chunk lets it
// read), stop within a bounded number of stream calls, and hold no more than a fixed few
// megabytes at any time, whatever the input's size; and it must read its frames where the check
// found the sound. A disagreement stops the run on the spot rather than after a time-out.
//
// The first byte picks the format (even: WAV, odd: AIFF); the rest is the file.

#include "kit/CheckedAiffFormat.h"
#include "kit/CheckedBufferedStream.h"
#include "kit/CheckedWavFormat.h"
#include "kit/ChunkVisit.h"
#include "kit/PatchedInputStream.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}

// What the check and the reader hold at most, beyond the stream's buffer: the patches and
// the few fixed fields of chunks that claim nothing.
constexpr juce::int64 maxHeldBytes = 4 << 20;
// The instrument's read buffer.
constexpr int bufferBytes = 1 << 18;

// Bytes allocated and not yet freed on this thread since counting began, and their peak.
thread_local bool counting = false;
thread_local juce::int64 heldBytes = 0, peakHeldBytes = 0;

void onMalloc (const volatile void*, size_t size)
{
    if (counting)
    {
        heldBytes += (juce::int64) size;
        peakHeldBytes = std::max (peakHeldBytes, heldBytes);
    }
}

void onFree (const volatile void* p)
{
    if (counting)
        heldBytes -= (juce::int64) __sanitizer_get_allocated_size (const_cast<const void*> (p));
}

// Where the instrument's loader watches the reader's moves: notes every byte handed out while
// told to, and counts the calls that move the stream.
class Recording : public juce::InputStream
{
public:
    Recording (std::unique_ptr<juce::InputStream> s, juce::int64 maxSteps)
        : source (std::move (s)), delivered ((size_t) source->getTotalLength(), false), stepsLeft (maxSteps) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override           { return source->isExhausted(); }
    juce::int64 getPosition() override    { return source->getPosition(); }

    bool setPosition (juce::int64 position) override
    {
        step();
        lastMove = position;
        return source->setPosition (position);
    }

    void skipNextBytes (juce::int64 count) override
    {
        step();
        source->skipNextBytes (count);
    }

    int read (void* dest, int count) override
    {
        step();
        const auto at = source->getPosition();
        const auto got = source->read (dest, count);
        for (auto i = at; recording && i < at + got; ++i)
            delivered[(size_t) i] = true;
        return got;
    }

    bool recording = false;
    juce::int64 lastMove = -1;
    const std::vector<bool>& bytesRead() const { return delivered; }

private:
    void step() { require (--stepsLeft >= 0); }   // a walk that never ends

    std::unique_ptr<juce::InputStream> source;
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
        return { start, start + 4 };    // its type, even when it claims nothing

    return { start, start };   // the sound is read later; metadata that claims nothing reads nothing
}

Span aiffContent (const ChunkVisit& v)
{
    const auto start = v.header + 8;

    if (v.type == chunkName ("FVER") || v.type == chunkName ("SSND"))
        return { start, start + 4 };

    if (v.type == chunkName ("COMM"))
        return { start, start + 22 };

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

    auto* recording = new Recording (std::make_unique<CheckedBufferedStream> (
                                         std::make_unique<juce::MemoryInputStream> (file, (size_t) fileSize, false), bufferBytes),
                                     4096 + 4 * fileSize);
    std::unique_ptr<juce::InputStream> owned (recording);
    std::vector<ChunkVisit> visits;
    const ChunkVisitor note = [&] (const ChunkVisit& v)
    {
        counting = false;   // the fuzzer's own record
        visits.push_back (v);
        counting = true;
    };

    heldBytes = peakHeldBytes = 0;
    counting = true;
    std::vector<StreamPatch> patches;
    SoundLayout sound;
    bool refused = false;

    if (aiff)
    {
        auto check = CheckedAiffFormat::checkHeader (*recording, note);
        refused = ! check.safe;
        patches = std::move (check.patches);
        sound = check.sound;
    }
    else
    {
        auto check = CheckedWavFormat::checkHeader (*recording, note);
        refused = ! check.safe || check.oggVorbis;   // refused, or read by the Ogg reader
        patches = std::move (check.patches);
        sound = check.sound;
    }

    require (recording->getPosition() == 0);

    if (refused)
    {
        counting = false;
        require (peakHeldBytes <= maxHeldBytes);
        return 0;
    }

    // Every patch names a chunk the walk hid, at its header.
    for (const auto& patch : patches)
        require (std::any_of (visits.begin(), visits.end(), [&] (const ChunkVisit& v) { return v.hidden && v.header == patch.offset; }));

    recording->recording = true;
    auto view = std::make_unique<PatchedInputStream> (owned.release(), std::move (patches));
    std::unique_ptr<juce::AudioFormatReader> reader;
    {
        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aif;
        reader.reset (aiff ? aif.createReaderFor (view.get(), false) : wav.createReaderFor (view.get(), false));
    }
    counting = false;

    if (reader != nullptr)
        view.release();   // the reader's now

    require (peakHeldBytes <= maxHeldBytes);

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

    // The walk found the sound where the reader reads its first two frames, wherever the
    // instrument would read them at all (a sound chunk met, frames it can convert).
    const auto bits = reader != nullptr ? reader->bitsPerSample : 0;
    if (reader != nullptr && sound.start >= 0 && reader->lengthInSamples >= 2 && reader->numChannels >= 1
        && reader->numChannels <= 256 && (bits == 8 || bits == 16 || bits == 24 || bits == 32))
    {
        juce::int64 moves[2] = {};
        for (int frame = 0; frame < 2; ++frame)
        {
            int scratch[1];
            int* channels[2] = { scratch, nullptr };
            recording->lastMove = -1;
            reader->read (channels, 1, frame, 1, false);
            moves[frame] = recording->lastMove;
        }

        require (moves[0] == sound.start && moves[1] - moves[0] == sound.frameBytes);
    }

    return 0;
}
