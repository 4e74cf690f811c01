#include "kit/CheckedWavFormat.h"
#include "kit/ChunkVisit.h"
#include "kit/CheckedOggFormat.h"
#include "kit/SampleLimits.h"

#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>

namespace
{
// The framework names each channel of the mask and the rest "discrete" from type 128 up; its
// channel type ends at 255.
constexpr int maxUnnamedChannels = 128;

bool isOggVorbisTag (int tag)
{
    return tag == 0x674f || tag == 0x6750 || tag == 0x6751 || tag == 0x676f || tag == 0x6770 || tag == 0x6771;
}

// A fmt chunk read as the framework's reader reads it, from just past its length field.
enum class Format { plain, unsafe, oggVorbis };

// The frame size the framework's reader takes from a format: from the byte rate where the bits
// per sample say so, and none for a format it cannot read (it then refuses the file, unless a
// later format chunk gives one).
juce::int64 frameBytesOf (int tag, unsigned int channels, int rate, int bytesPerSecond, unsigned int bits,
                          juce::uint32 length)
{
    if (tag != 1 && tag != 3 && (tag != 0xfffe || length < 40))
        return 0;

    return bits > 64 && rate != 0 ? bytesPerSecond / rate : (int) (channels * bits / 8);
}

Format readFormat (juce::InputStream& in, juce::uint32 length, juce::int64& frameBytes)
{
    const auto tag = (int) (unsigned short) in.readShort();
    const auto channels = (int) in.readShort();   // signed, as the framework compares it
    const auto rate = in.readInt();
    const auto bytesPerSecond = in.readInt();
    in.skipNextBytes (2);
    const auto bits = (unsigned int) (int) in.readShort();

    if (bits > 64 && rate == -1 && bytesPerSecond == std::numeric_limits<int>::min())
        return Format::unsafe;

    frameBytes = frameBytesOf (tag, (unsigned int) channels, rate, bytesPerSecond, bits, length);

    if (isOggVorbisTag (tag))
        return Format::oggVorbis;

    if (tag != 0xfffe || length < 40)
        return Format::plain;

    in.skipNextBytes (4);   // extension size, valid bits
    // The framework names a channel for each bit of the mask's magnitude as an int (a
    // BigInteger made from it), not of its raw bits.
    const auto mask = in.readInt();
    const auto magnitude = mask == std::numeric_limits<int>::min() ? (juce::uint32) mask : (juce::uint32) std::abs (mask);
    const auto named = (int) std::bitset<32> (magnitude).count();

    if (channels - named > maxUnnamedChannels)
        return Format::unsafe;

    // The sub-format's last eight bytes go into memory the framework never clears: where the
    // file ends inside them, whether it reads floats or refuses comes from whatever it held.
    in.skipNextBytes (8);
    juce::uint8 guidEnd[8];
    return in.read (guidEnd, (int) sizeof (guidEnd)) == (int) sizeof (guidEnd) ? Format::plain : Format::unsafe;
}

// The chunks besides the format and the sound that the framework's reader parses, for
// metadata only.
bool isParsedMetadata (int type)
{
    static constexpr int parsed[] = { chunkName ("bext"), chunkName ("smpl"), chunkName ("inst"), chunkName ("INST"),
                                      chunkName ("cue "), chunkName ("axml"), chunkName ("iXML"), chunkName ("LIST"),
                                      chunkName ("acid"), chunkName ("Trkn") };
    return std::find (std::begin (parsed), std::end (parsed), type) != std::end (parsed);
}

// Follows the chunk walk of the framework's reader: the same chunks in the same order, and no
// fewer of them (it ends where the stream is exhausted, this only at the stream's end).
CheckedWavFormat::HeaderCheck walk (juce::InputStream& in, const ChunkVisitor& onVisit)
{
    CheckedWavFormat::HeaderCheck check;
    const auto refused = [] { return CheckedWavFormat::HeaderCheck { false, {}, false, {} }; };
    const auto total = in.getTotalLength();
    juce::uint64 end = 0;
    juce::int64 dataLength = 0;
    bool isRF64 = false;
    bool soundUncounted = false;   // the last sound was met with no frame size to count it by

    const auto first = in.readInt();

    if (first == chunkName ("RF64"))
    {
        in.skipNextBytes (4);
        isRF64 = true;
    }
    else if (first == chunkName ("RIFF"))
    {
        const auto len = (juce::uint64) (juce::uint32) in.readInt();
        end = len + (juce::uint64) in.getPosition();
    }
    else
    {
        return check;
    }

    const auto startOfRiffChunk = in.getPosition();

    if (in.readInt() != chunkName ("WAVE"))
        return check;

    if (isRF64 && in.readInt() == chunkName ("ds64"))
    {
        const auto length = (juce::uint32) in.readInt();

        if (length < 28)
            return check;

        const auto chunkEnd = in.getPosition() + (juce::int64) length + (juce::int64) (length & 1);
        end = (juce::uint64) in.readInt64() + (juce::uint64) startOfRiffChunk;
        dataLength = in.readInt64();
        in.setPosition (chunkEnd);
    }

    auto goesOn = [&]
    {
        const auto position = in.getPosition();
        return (juce::uint64) position < end && (total < 0 ? ! in.isExhausted() : position < total);
    };

    for (int chunks = 1; goesOn(); ++chunks)
    {
        if (chunks > quib::maxFileChunks)
            return refused();

        const auto header = in.getPosition();
        const auto type = in.readInt();
        const auto length = (juce::uint32) in.readInt();
        const auto start = in.getPosition();
        auto chunkEnd = start + (juce::int64) length + (juce::int64) (length & 1);
        // A header cut short by the file's end: the reader takes its missing bytes for zeros.
        const auto cutShort = start < header + 8;

        // The reader takes an RF64 sound's end from ds64 whatever the data header holds, even
        // where that header is cut short; past 2^63 it would wrap below the start.
        if (type == chunkName ("data") && isRF64 && dataLength > 0)
        {
            if (dataLength > std::numeric_limits<juce::int64>::max() - 1 - start)
                return refused();

            chunkEnd = start + dataLength + (dataLength & 1);
        }

        // The reader takes the last sound it meets, as long as its chunk claims (an RF64 sound as
        // long as ds64 says, even none), from where its header ends, even cut short.
        if (type == chunkName ("data"))
        {
            check.sound.start = start;
            check.sound.end = start + (isRF64 ? dataLength : (juce::int64) length);
            // The reader counts the sound's frames there and then, by the format met so far: before
            // one that gives a frame size it claims none, and no later format counts them again.
            soundUncounted = check.sound.frameBytes < 1;
        }

        // Renamed, a metadata chunk is one the reader steps over as far as it claims, so its walk
        // goes on as it did; but one claiming nothing would be where the reader stops (and
        // costs it a few fixed fields).
        const auto hide = ! cutShort && length > 0 && isParsedMetadata (type);

        if (onVisit != nullptr)
            onVisit ({ header, type, length, chunkEnd, hide });

        // Behind a cut header the reader finds nothing to read and ends.
        if (cutShort)
            break;

        if (hide)
        {
            check.patches.push_back (StreamPatch::hidingChunkAt (header));
        }
        else if (type == chunkName ("fmt "))
        {
            const auto format = readFormat (in, length, check.sound.frameBytes);

            if (format == Format::unsafe)
                return refused();

            if (format == Format::oggVorbis)
            {
                check.oggVorbis = true;   // the rest is Ogg, for the Ogg reader
                return check;
            }
        }
        else if (length == 0 && type != chunkName ("data") && ! isParsedMetadata (type))
        {
            break;   // where the framework stops too
        }

        in.setPosition (chunkEnd);
    }

    // Such a file would pass for empty, yet it holds a sound the reader cannot place.
    return soundUncounted ? refused() : check;
}
}

CheckedWavFormat::HeaderCheck CheckedWavFormat::checkHeader (juce::InputStream& stream, const ChunkVisitor& onVisit)
{
    const auto start = stream.getPosition();
    auto check = walk (stream, onVisit);
    stream.setPosition (start);
    return check;
}

bool CheckedWavFormat::canHandleFile (const juce::File& file)
{
    return juce::WavAudioFormat::canHandleFile (file) || file.hasFileExtension ("wave");
}

juce::AudioFormatReader* CheckedWavFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;

    auto check = checkHeader (*source);

    return openThroughPatches (source, std::move (check.patches), deleteStreamIfOpeningFails,
                               [this, safe = check.safe, sound = check.sound] (juce::InputStream* stream) -> juce::AudioFormatReader*
    {
        if (! safe)
            return nullptr;

        const auto start = stream->getPosition();
        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat::createReaderFor (stream, false));

        if (reader != nullptr && reader->getFormatName() == getFormatName())
            return new UncompressedReader (std::move (reader), sound);

        // The framework hands Ogg Vorbis in a WAV file to its own Ogg reader, opened at the
        // file's start; no sound has been read yet.
        if (reader != nullptr && reader->getFormatName() == "Ogg-Vorbis file")
        {
            const auto position = stream->getPosition();
            stream->setPosition (start);
            const auto agree = oggStreamsAgree (*stream);
            stream->setPosition (position);

            if (! agree)
            {
                reader->input = nullptr;   // the stream stays the caller's
                return nullptr;
            }
        }

        return reader.release();
    });
}

juce::MemoryMappedAudioFormatReader* CheckedWavFormat::createMemoryMappedReader (juce::FileInputStream* source)
{
    if (source != nullptr)
    {
        const auto check = checkHeader (*source);

        if (! check.safe || ! check.patches.empty())
        {
            delete source;
            return nullptr;
        }
    }

    return juce::WavAudioFormat::createMemoryMappedReader (source);
}
