#include "kit/SampleCache.h"
#include "kit/SampleMemory.h"

#include "editor/text/Translation.h"
#include "kit/DecodedFrames.h"
#include "kit/FlacFrames.h"
#include "kit/PcmFrames.h"
#include "kit/SampleFiles.h"
#include "kit/SampleLimits.h"
#include "kit/UncompressedReader.h"
#include "kit/VorbisFrames.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <iterator>
#include <limits>
#include <new>
#include <system_error>
#include <tuple>
#include <vector>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace
{
using quib::maxDecodedBytes;
using quib::maxFileChannels;
using quib::maxSampleRate;
using quib::minSampleRate;
constexpr double maxSeconds = quib::maxSampleSeconds;

// Below this a second thread costs more than the hashing it would hide.
constexpr juce::int64 minParallelHashBytes = juce::int64 (1) << 20;
constexpr int readBufferBytes = 1 << 18;

// Frames read at a time between two looks at the stop request and at the reader's claim.
constexpr int readPieceFrames = 1 << 18;
// Frames of Ogg Vorbis or FLAC decoded between two looks at the stop request.
constexpr int streamStepFrames = 1 << 15;

enum class Verdict { ok, unreadable, empty, tooLong };

// What the reader claimed when it was judged. A FLAC stream can carry another header block
// among its frames, which the framework's reader takes over in the middle of a read.
struct Claim
{
    juce::int64 length;
    double rate;
    unsigned int channels;
    bool floatingPoint;

    explicit Claim (const juce::AudioFormatReader& reader)
        : length (reader.lengthInSamples), rate (reader.sampleRate),
          channels (reader.numChannels), floatingPoint (reader.usesFloatingPointData) {}

    bool stillHolds (const juce::AudioFormatReader& reader) const
    {
        return reader.lengthInSamples == length && reader.sampleRate == rate
               && reader.numChannels == channels && reader.usesFloatingPointData == floatingPoint;
    }
};

// `length`: the frames the sound would be taken at (see framesHeld); `claimed`, whether there
// is any sound at all.
Verdict judge (const juce::AudioFormatReader& reader, juce::int64 claimed, juce::int64 length)
{
    const auto rate = reader.sampleRate;

    if (claimed < 1 || rate <= 0.0)
        return Verdict::empty;

    if (! (rate >= minSampleRate && rate <= maxSampleRate))   // also refuses NaN
        return Verdict::unreadable;

    if (length < 1)
        return Verdict::unreadable;   // not one whole frame is there

    if ((double) length / rate > maxSeconds)
        return Verdict::tooLong;

    if (reader.numChannels > maxFileChannels || length > std::numeric_limits<int>::max())
        return Verdict::unreadable;

    const auto channels = (juce::int64) juce::jlimit (1, 2, (int) reader.numChannels);

    if (length * channels * (juce::int64) sizeof (float) > maxDecodedBytes)
        return Verdict::unreadable;

    if (! convertsItsSamples (reader))
        return Verdict::unreadable;

    return Verdict::ok;
}

// Where a WAV file's frames lie, for reading them without the framework's reader: it converts
// them through small blocks and a generic per-sample path, several times slower than the
// disk. Only frames laid out as their channels and bits say, which the converter reads.
struct PlainWav
{
    juce::int64 dataStart = -1;
    int frameBytes = 0;

    bool usable() const { return dataStart >= 0; }

    static PlainWav find (const juce::AudioFormatReader& reader)
    {
        const auto bits = (int) reader.bitsPerSample;
        const auto* checked = dynamic_cast<const UncompressedReader*> (&reader);

        if (checked == nullptr || reader.getFormatName() != "WAV file" || (reader.usesFloatingPointData && bits != 32))
            return {};

        PlainWav wav;
        wav.frameBytes = (int) reader.numChannels * (bits / 8);

        if (checked->layout.start >= 0 && checked->layout.frameBytes == wav.frameBytes)
            wav.dataStart = checked->layout.start;
        return wav;
    }
};

// Peak bins gathered piece by piece while each piece is still in the cache, instead of in a
// second pass over the whole buffer. Min and max are exact, so splitting a bin between pieces
// changes no bit.
class PeakBins
{
public:
    explicit PeakBins (juce::int64 numFrames) : n (numFrames) {}

    // Frames [start, end) directly follow the frames added before.
    void add (const juce::AudioBuffer<float>& audio, juce::int64 start, juce::int64 end)
    {
        while (first < numBins && binEnd (first) <= start)
            ++first;

        for (auto i = first; i < numBins && binStart (i) < end; ++i)
        {
            const auto from = std::max (start, binStart (i));
            const auto to = std::min (end, binEnd (i));
            auto& peak = peaks[(size_t) i];

            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            {
                const auto range = juce::FloatVectorOperations::findMinAndMax (audio.getReadPointer (ch, (int) from),
                                                                               (int) (to - from));
                peak.min = std::min (peak.min, range.getStart());
                peak.max = std::max (peak.max, range.getEnd());
            }
        }
    }

    std::vector<quib::SampleData::Peak> peaks = std::vector<quib::SampleData::Peak> ((size_t) numBins);

private:
    static constexpr auto numBins = (juce::int64) quib::SampleData::numPeakBins;
    const juce::int64 n;
    juce::int64 first = 0;   // no bin before it reaches past the frames added so far

    juce::int64 binStart (juce::int64 i) const { return n * i / numBins; }
    juce::int64 binEnd (juce::int64 i) const { return std::min (n, std::max (binStart (i) + 1, n * (i + 1) / numBins)); }
};

// Faults in the pages of the buffer from its end while the decoder fills it from the start,
// until the two meet. The hash thread does this once the file is hashed, so on a second core
// it takes over part of the cost of first touch, which where first touch is dear (a virtual
// machine that hands freed memory back to its host) is as large as the decoding itself.
class FarEndFaulting
{
public:
    // Decoder thread. The buffer's memory must outlive the hash thread's run. Only its
    // pointers are kept: the buffer object itself is the decoder's.
    void attach (juce::AudioBuffer<float>& audio)
    {
        numChannels = audio.getNumChannels();
        length = audio.getNumSamples();
        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch] = audio.getWritePointer (ch);
        attached.store (true, std::memory_order_release);
    }

    bool isAttached() const noexcept { return attached.load (std::memory_order_acquire); }

    // Decoder thread: frames before this are being or have been written.
    void decodedUpTo (int frame) noexcept { front = frame; }
    void stop() noexcept { front = std::numeric_limits<int>::max() - readPieceFrames; }

    // Hash thread. A stop request reaches it through the decoder, which stops it at once.
    void run()
    {
        if (! attached.load (std::memory_order_acquire))
            return;

        for (auto end = length;;)
        {
            // Not in the piece the decoder writes now: it faults that one in itself.
            const auto start = std::max (end - stepFrames, front.load() + readPieceFrames);

            if (start >= end)
                return;

            // A huge page at a time, so the decoder never waits long for the last one.
            for (int ch = 0; ch < numChannels; ++ch)
            {
                if (front.load() + readPieceFrames >= end)
                    return;

                quib::faultInSampleMemory (channels[ch] + start, (size_t) (end - start));
            }

            end = start;
        }
    }

private:
    static constexpr int stepFrames = 1 << 19;

    float* channels[2] = {};
    int numChannels = 0, length = 0;
    std::atomic<bool> attached { false };
    std::atomic<int> front { 0 };
};

// The frames of a plain WAV file straight from the file, read as the hash thread reads it (a
// quarter megabyte at a time) and converted, cleaned and added to the peaks a cache-sized
// slice at a time. What the file lacks reads as zeros, as the framework's reader makes it.
class PlainWavPieces
{
public:
    PlainWavPieces (const juce::File& file, const PlainWav& layout, const Claim& claim)
        : in (file), wav (layout), fileChannels ((int) claim.channels), floatingPoint (claim.floatingPoint),
          bits (wav.frameBytes / fileChannels * 8),
          sliceFrames (std::max (1, sliceBytes / wav.frameBytes)),
          readFrames (sliceFrames * std::max (1, readBufferBytes / sliceBytes)),
          raw ((size_t) readFrames * (size_t) wav.frameBytes) {}

    bool openedOk() const { return in.openedOk(); }

    void read (juce::AudioBuffer<float>& audio, PeakBins& peaks, int start, int end)
    {
        if (! in.setPosition (wav.dataStart + (juce::int64) start * wav.frameBytes))
            return;   // the buffer keeps its zeros

        for (int from = start; from < end; from += readFrames)
        {
            const auto numRead = std::min (readFrames, end - from);
            const auto wanted = numRead * wav.frameBytes;
            const auto got = std::max (0, in.read (raw.data(), wanted));
            std::fill (raw.begin() + got, raw.begin() + wanted, (unsigned char) 0);

            for (int slice = 0; slice < numRead; slice += sliceFrames)
            {
                const auto first = from + slice;
                const auto n = std::min (sliceFrames, numRead - slice);
                float* out[2] = { audio.getWritePointer (0, first),
                                  audio.getNumChannels() > 1 ? audio.getWritePointer (1, first) : nullptr };
                quib::convertPcmFrames (raw.data() + (size_t) slice * (size_t) wav.frameBytes, n, fileChannels, bits,
                                        floatingPoint, out, audio.getNumChannels());

                if (floatingPoint)
                    silenceNonFinite (audio, first, first + n);

                peaks.add (audio, first, first + n);
            }
        }
    }

private:
    static constexpr int sliceBytes = 1 << 15;

    juce::FileInputStream in;
    const PlainWav wav;
    const int fileChannels;
    const bool floatingPoint;
    const int bits, sliceFrames, readFrames;
    std::vector<unsigned char> raw;
};

// Reads the whole file a few megabytes at a time, so that a stop request ends even the read of
// a file of gigabytes within milliseconds; the caller drops what was read then. Each piece is
// cleaned of non-finite values and added to the peaks while it is still in the cache. Returns
// the frames filled: fewer than the buffer holds where `stream`, the decoder Ogg Vorbis and FLAC
// come from, ends before it; -1, and nothing more read, once the reader no longer holds to its
// claim.
juce::int64 readInPieces (juce::AudioFormatReader& reader, PlainWavPieces* plain, StreamFrames* stream, const Claim& claim,
                          juce::AudioBuffer<float>& audio, PeakBins& peaks, FarEndFaulting& faulting,
                          const std::function<bool()>& shouldStop)
{
    const auto length = audio.getNumSamples();

    for (int start = 0; start < length && ! stopRequested (shouldStop); start += readPieceFrames)
    {
        auto end = start + std::min (readPieceFrames, length - start);
        faulting.decodedUpTo (start);

        if (plain != nullptr)
        {
            plain->read (audio, peaks, start, end);
            continue;
        }

        if (stream != nullptr)
        {
            // Where the length is not known, each piece is faulted in just before it is filled:
            // one call a piece instead of a fault a page, and never more than a piece past what
            // the stream holds.
            if (! faulting.isAttached())
                for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                    quib::faultInSampleMemory (audio.getWritePointer (ch, start), (size_t) (end - start));

            // Decoding is slow beside reading: the stop request is asked every few milliseconds.
            for (auto from = start; from < end && ! stopRequested (shouldStop);)
            {
                const auto wanted = std::min (streamStepFrames, end - from);
                float* dest[2] = { audio.getWritePointer (0, from), audio.getNumChannels() > 1 ? audio.getWritePointer (1, from) : nullptr };
                const auto got = stream->read (dest, audio.getNumChannels(), wanted);
                from += got;

                if (got < wanted)
                    end = from;   // the stream's end
            }
        }
        else
        {
            reader.read (&audio, start, end - start, start, true, true);

            if (! claim.stillHolds (reader))
                return -1;
        }

        if (claim.floatingPoint)
            silenceNonFinite (audio, start, end);

        peaks.add (audio, start, end);

        if (end < start + std::min (readPieceFrames, length - start))
            return end;   // the stream's end
    }

    return length;
}

std::shared_ptr<quib::SampleData> decodeFile (const juce::File& file, juce::String& error,
                                              const std::function<bool()>& shouldStop)
{
    const auto name = file.getFileName();
    auto refuse = [&] (const char* text)
    {
        error = tr (text) + name;
        return std::shared_ptr<quib::SampleData>();
    };

    // Only regular files are samples: opening a pipe waits for a writer, and a device never ends.
    if (! isRegularFile (file))
        return refuse ("Kein lesbares Audioformat: ");

    const auto fileBytes = file.getSize();

    // Declared before the hash thread, which may fault in its memory, so it outlives it.
    std::shared_ptr<quib::SampleData> sample;
    FarEndFaulting faulting;

    // The hash reads the file beside the decoder from the first byte, so the file's bytes
    // never need a buffer of their own and hashing hides behind opening and decoding. A
    // refused file ends it within a quarter megabyte.
    std::atomic<bool> leaving { false };
    const std::function<bool()> hashStop = [&] { return leaving.load() || stopRequested (shouldStop); };
    auto hash = [file, &hashStop] { return md5OfFile (file, hashStop); };
    std::future<juce::String> md5;

    if (fileBytes >= minParallelHashBytes)
    {
        try
        {
            md5 = std::async (std::launch::async, [&, hash] {
                auto digest = hash();
                faulting.run();
                return digest;
            });
        }
        catch (const std::system_error&) {}   // no thread to spare: hash below instead
    }

    // However this function is left, the hash thread ends before what it uses goes.
    struct Leave
    {
        std::atomic<bool>& leaving;
        FarEndFaulting& faulting;
        ~Leave() { leaving = true; faulting.stop(); }
    } leave { leaving, faulting };

    // Buffered: the readers pull a few kilobytes at a time.
    const auto reader = createSampleReader (file, readBufferBytes);

    if (reader == nullptr)
        return refuse ("Kein lesbares Audioformat: ");

    const auto textOf = [] (Verdict verdict)
    {
        switch (verdict)
        {
            case Verdict::empty:      return "Leere Datei: ";
            case Verdict::tooLong:    return "Länger als 10 Minuten: ";
            case Verdict::ok:
            case Verdict::unreadable: break;
        }

        return "Kein lesbares Audioformat: ";
    };

    // An uncompressed file is judged by the frames it holds, which are quick to find; MP3 by the
    // length its reader counted frame by frame.
    auto frames = framesHeld (*reader, fileBytes);
    auto claimed = reader->lengthInSamples;

    // Ogg Vorbis and FLAC are as long as they decode from the stream's start (see StreamFrames),
    // whatever their headers claim. What a header says is judged before anything is decoded.
    // Then the sound is decoded once, into memory for the length it claims where a sample may be
    // that long; a stream that claims more, or nothing, is counted first without keeping
    // anything, up to one frame past ten minutes so that a refusal names what is wrong.
    std::unique_ptr<StreamFrames> stream;
    const auto flac = isFlac (*reader);
    bool counted = false;
    const auto countLimit = (juce::int64) (maxSeconds * reader->sampleRate) + 1;

    if (isDecodedFromStart (*reader))
    {
        if (const auto verdict = judge (*reader, 1, 1); verdict != Verdict::ok)
            return refuse (textOf (verdict));

        // libvorbisfile takes a stream chained under the serial number of the one before it for
        // more of that one, and decodes it with that one's setup; only the pages show where it
        // begins.
        if (isOggVorbis (*reader))
        {
            const auto pages = VorbisPages::of (file, shouldStop);

            if (stopRequested (shouldStop))
                return {};
            if (! pages.linksAgree)
                return refuse ("Kein lesbares Audioformat: ");
        }

        stream = openStreamFrames (file, *reader);

        // The decoder reads the file anew: one rewritten since the reader opened it is refused.
        if (stream->getNumChannels() != (int) reader->numChannels || stream->getRate() != reader->sampleRate)
            return refuse ("Kein lesbares Audioformat: ");

        if (! (frames >= 1 && couldCode (*reader, frames, fileBytes) && frames <= quib::mostDecodedFrames (reader->sampleRate, juce::jlimit (1, 2, (int) reader->numChannels))))
        {
            frames = stream->skip (countLimit, shouldStop);
            counted = true;

            if (stopRequested (shouldStop))
                return {};
            if (! stream->consistent())
                return refuse ("Kein lesbares Audioformat: ");
        }

        claimed = frames;
    }

    // A stream that decodes to nothing is empty where it claimed nothing or is Ogg Vorbis; a FLAC
    // stream that claimed sound and holds none is damaged.
    const auto nothingDecoded = flac && reader->lengthInSamples >= 1 ? "Kein lesbares Audioformat: " : "Leere Datei: ";

    if (stream != nullptr && counted && frames < 1)
        return refuse (nothingDecoded);

    if (const auto verdict = judge (*reader, claimed, frames); verdict != Verdict::ok)
        return refuse (textOf (verdict));

    if (counted)
        stream = openStreamFrames (file, *reader);   // read again, into memory for what it holds

    const Claim claim (*reader);

    if (stopRequested (shouldStop))
        return {};

    if (frames < 1)
        return refuse ("Kein lesbares Audioformat: ");

    try
    {
        const auto numChannels = juce::jlimit (1, 2, (int) claim.channels);
        std::vector<quib::SampleData::Peak> peakBins;

        // A sample of `length` frames, filled from the file: the frames filled, or -1 when the
        // reader broke its claim. Where a stream ends early, the sample ends with it.
        const auto fill = [&] (juce::int64 length) -> juce::int64
        {
            sample = std::make_shared<quib::SampleData>();
            // Channels a whole number of cache lines apart, in one block.
            const auto stride = ((size_t) length + 15) & ~(size_t) 15;
            sample->storage = quib::allocateSampleMemory (stride * (size_t) numChannels);
            float* channels[2] = { sample->storage.get(), sample->storage.get() + stride };
            sample->audio.setDataToReferTo (channels, numChannels, (int) length);

            // Only where the length is known: pages faulted in for a claim the stream falls short
            // of would cost memory that holds nothing. A FLAC stream numbered from 0 whose last
            // frame reaches its claim decodes that far, unless frames between are lost beyond
            // what libFLAC fills.
            if (stream == nullptr || counted || (flac && FlacFrames::endOfLastFrame (file) == length))
                faulting.attach (sample->audio);

            PeakBins peaks (length);

            std::unique_ptr<PlainWavPieces> plain;
            if (const auto layout = PlainWav::find (*reader); layout.usable())
                if (plain = std::make_unique<PlainWavPieces> (file, layout, claim); ! plain->openedOk())
                    plain.reset();

            // Channel 0 from the file's first channel and channel 1 from its second; a short
            // read leaves zeros, which is all a damaged file can offer.
            const auto filled = readInPieces (*reader, plain.get(), stream.get(), claim, sample->audio, peaks, faulting, shouldStop);

            peakBins = std::move (peaks.peaks);

            if (filled >= 0 && filled < length)
            {
                sample->audio.setDataToReferTo (channels, numChannels, (int) filled);
                PeakBins shorter (filled);
                shorter.add (sample->audio, 0, filled);
                peakBins = std::move (shorter.peaks);
            }

            return filled;
        };

        auto filled = fill (frames);

        if (filled < 0)
            return refuse ("Kein lesbares Audioformat: ");

        // A stream longer than it claims: counted on from there, then decoded again into memory
        // for what it holds.
        if (stream != nullptr && ! counted && filled == frames && ! stopRequested (shouldStop)
            && stream->consistent() && stream->skip (1) == 1)
        {
            sample.reset();
            frames += 1 + stream->skip (countLimit - frames - 1, shouldStop);
            counted = true;

            if (stopRequested (shouldStop))
                return {};
            if (! stream->consistent())
                return refuse ("Kein lesbares Audioformat: ");
            if (const auto verdict = judge (*reader, frames, frames); verdict != Verdict::ok)
                return refuse (textOf (verdict));

            stream = openStreamFrames (file, *reader);
            filled = fill (frames);
        }

        if (stream != nullptr && ! stream->consistent())
            return refuse ("Kein lesbares Audioformat: ");

        if (filled < 1)
            return refuse (stream != nullptr ? nothingDecoded : "Kein lesbares Audioformat: ");

        faulting.stop();

        if (stopRequested (shouldStop))
            return {};

        sample->sampleRate = claim.rate;
        sample->path = file.getFullPathName();
        sample->peaks = std::move (peakBins);
        sample->md5 = md5.valid() ? md5.get() : hash();

        if (sample->md5.isEmpty())
            return {};   // the hash was stopped
        return sample;
    }
    catch (const std::bad_alloc&)
    {
        return refuse ("Kein lesbares Audioformat: ");
    }
}
}

bool SampleCache::Key::operator< (const Key& other) const
{
    return std::tie (device, inode, size, modifiedNs, path)
         < std::tie (other.device, other.inode, other.size, other.modifiedNs, other.path);
}

bool SampleCache::Key::operator== (const Key& other) const
{
    return std::tie (device, inode, size, modifiedNs, path)
        == std::tie (other.device, other.inode, other.size, other.modifiedNs, other.path);
}

bool SampleCache::keyFor (const juce::File& file, Key& key)
{
    key = {};

   #if JUCE_WINDOWS
    if (! isRegularFile (file))
        return false;

    key.path = file.getFullPathName();
    key.size = file.getSize();
    key.modifiedNs = file.getLastModificationTime().toMilliseconds() * 1000000;
    return true;
   #else
    struct stat info;

    if (file.getFullPathName().isEmpty() || ::stat (file.getFullPathName().toRawUTF8(), &info) != 0
        || ! S_ISREG (info.st_mode))
        return false;

    key.device = (juce::uint64) info.st_dev;
    key.inode = (juce::uint64) info.st_ino;
    key.size = (juce::int64) info.st_size;
    key.modifiedNs = (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec;
    return true;
   #endif
}

namespace
{
// The sample of one more path to a file already decoded: its own path, everything else the
// same, the audio not copied but shared.
std::shared_ptr<quib::SampleData> sharingAudioOf (const quib::SampleData& decoded, const juce::String& path)
{
    auto sample = std::make_shared<quib::SampleData>();
    sample->storage = decoded.storage;   // every sample the cache decodes keeps its audio there
    float* channels[2] = {};
    for (int ch = 0; ch < decoded.audio.getNumChannels(); ++ch)
        channels[ch] = const_cast<float*> (decoded.audio.getReadPointer (ch));
    sample->audio.setDataToReferTo (channels, decoded.audio.getNumChannels(), decoded.audio.getNumSamples());
    sample->sampleRate = decoded.sampleRate;
    sample->path = path;
    sample->md5 = decoded.md5;
    sample->peaks = decoded.peaks;
    return sample;
}
}

std::shared_ptr<quib::SampleData> SampleCache::load (const juce::File& file, juce::String& error,
                                                     const std::function<bool()>& shouldStop)
{
    // A reader may run out of memory, or throw, while it parses a header: that is this
    // file's failure, not the caller's, which may be a pool thread that has more to do.
    try
    {
        return loadOrThrow (file, error, shouldStop);
    }
    catch (...)
    {
        error = tr ("Kein lesbares Audioformat: ") + file.getFileName();
        return {};
    }
}

std::shared_ptr<quib::SampleData> SampleCache::loadOrThrow (const juce::File& file, juce::String& error,
                                                            const std::function<bool()>& shouldStop)
{
    Key key;

    // Only regular files are samples: opening a pipe waits for a writer, and a device never ends.
    if (! keyFor (file, key))
    {
        error = tr ("Kein lesbares Audioformat: ") + file.getFileName();
        return {};
    }

    const auto path = file.getFullPathName();
    std::shared_ptr<quib::SampleData> known;

    {
        std::lock_guard<std::mutex> lock (mutex);

        if (const auto found = entries.find (key); found != entries.end() && ! found->second.empty())
        {
            if (const auto same = found->second.find (path); same != found->second.end())
                return same->second;

            known = found->second.begin()->second;
        }
    }

    auto loaded = known != nullptr ? sharingAudioOf (*known, path) : decodeFile (file, error, shouldStop);

    if (loaded == nullptr)
        return {};

    // Another thread may have loaded the same file meanwhile: the first entry wins, and a copy
    // of the audio decoded beside it is released after the mutex, when `loaded` goes out of scope.
    std::shared_ptr<quib::SampleData> shared;
    std::lock_guard<std::mutex> lock (mutex);
    auto& paths = entries[key];

    if (const auto same = paths.find (path); same != paths.end())
        return same->second;

    if (known == nullptr && ! paths.empty())
        shared = sharingAudioOf (*paths.begin()->second, path);

    return paths.emplace (path, shared != nullptr ? shared : loaded).first->second;
}

void SampleCache::purge()
{
    std::vector<std::shared_ptr<quib::SampleData>> dropped;

    {
        std::lock_guard<std::mutex> lock (mutex);

        for (auto entry = entries.begin(); entry != entries.end();)
        {
            auto& paths = entry->second;

            for (auto it = paths.begin(); it != paths.end();)
            {
                if (it->second.use_count() == 1)
                {
                    dropped.push_back (std::move (it->second));
                    it = paths.erase (it);
                }
                else
                {
                    ++it;
                }
            }

            entry = paths.empty() ? entries.erase (entry) : std::next (entry);
        }
    }
}
