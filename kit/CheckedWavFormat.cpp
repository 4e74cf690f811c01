#include "kit/CheckedWavFormat.h"
#include "kit/ChunkVisit.h"
#include "kit/CheckedOggFormat.h"
#include "kit/KitXml.h"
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

Format readFormat (juce::InputStream& in, juce::uint32 length)
{
    const auto tag = (int) (unsigned short) in.readShort();
    const auto channels = (int) in.readShort();   // signed, as the framework compares it
    const auto rate = in.readInt();
    const auto bytesPerSecond = in.readInt();
    in.skipNextBytes (2);
    const auto bits = (unsigned int) (int) in.readShort();

    if (bits > 64 && rate == -1 && bytesPerSecond == std::numeric_limits<int>::min())
        return Format::unsafe;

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
    return channels - named > maxUnnamedChannels ? Format::unsafe : Format::plain;
}

// The chunks besides the format and the sound that the framework's reader parses.
bool isParsedMetadata (int type)
{
    static constexpr int parsed[] = { chunkName ("bext"), chunkName ("smpl"), chunkName ("inst"), chunkName ("INST"),
                                      chunkName ("cue "), chunkName ("axml"), chunkName ("iXML"), chunkName ("LIST"),
                                      chunkName ("acid"), chunkName ("Trkn") };
    return std::find (std::begin (parsed), std::end (parsed), type) != std::end (parsed);
}

// Where a text the framework reads by a length from the file ends: a negative length reads the
// rest of the file.
juce::int64 textEnd (juce::int64 start, juce::int64 length, juce::int64 total)
{
    return length < 0 ? total : std::min (start + length, total);
}

// The framework's walk of an "adtl" list, from just past its type, with the framework's own
// integer types: a sub-chunk's end is its length plus pad added in 32 bits (so a length of
// 0xffffffff steps 8 bytes on), a label's text is its length less 4 as an int, a region's its
// length less 20 as an unsigned. Sound when the walk moves on at every step (at the file's end
// it would read there for ever) and every text it reads ends within the list, `chunkEnd`.
bool labelListIsSound (juce::InputStream& in, juce::int64 chunkEnd, juce::int64 total)
{
    while (in.getPosition() < chunkEnd)
    {
        const auto at = in.getPosition();
        const auto type = in.readInt();
        const auto length = (juce::uint32) in.readInt();
        const auto fieldsStart = in.getPosition();

        if (fieldsStart <= at)
            return false;

        const auto next = fieldsStart + (juce::int64) (juce::uint32) (length + (length & 1));

        if (type == chunkName ("labl") || type == chunkName ("note"))
        {
            // "(int) length - 4" overflows below INT_MIN + 4.
            if ((juce::int64) (int) length < (juce::int64) std::numeric_limits<int>::min() + 4)
                return false;

            if (textEnd (fieldsStart + 4, (juce::int64) (int) length - 4, total) > chunkEnd)
                return false;
        }
        else if (type == chunkName ("ltxt"))
        {
            if (textEnd (fieldsStart + 20, (juce::int64) (int) (juce::uint32) (length - 20), total) > chunkEnd)
                return false;
        }

        in.setPosition (next);
    }

    return true;
}

// An XML chunk as the framework reads it into a string and parses it.
bool xmlIsSound (juce::InputStream& in, juce::uint32 length)
{
    juce::MemoryBlock block;
    in.readIntoMemoryBlock (block, (ssize_t) length);
    return passesTextChecks (block.toString());
}

// Whether the framework's reader may parse this metadata chunk, whose content starts at
// `start` and which the reader leaves for `chunkEnd`. Some are read whole and allocated as
// claimed; no entry of them is read past the chunk's own size.
bool metadataIsSound (juce::InputStream& in, int type, juce::int64 start, juce::uint32 length, juce::int64 chunkEnd,
                      juce::int64 total)
{
    if (total < 0 || (juce::int64) length > total - start || (juce::int64) length > quib::maxMetadataChunkBytes)
        return false;

    in.setPosition (start);

    if (type == chunkName ("LIST"))
        return in.readInt() != chunkName ("adtl") || labelListIsSound (in, chunkEnd, total);

    if (type == chunkName ("axml") || type == chunkName ("iXML"))
        return xmlIsSound (in, length);

    return true;
}

// Follows the chunk walk of the framework's reader: the same chunks in the same order, and no
// fewer of them (it ends where the stream is exhausted, this only at the stream's end).
CheckedWavFormat::HeaderCheck walk (juce::InputStream& in)
{
    CheckedWavFormat::HeaderCheck check;
    const auto unsafe = [] { return CheckedWavFormat::HeaderCheck { false, {}, {}, false }; };
    const auto total = in.getTotalLength();
    juce::uint64 end = 0;
    juce::int64 dataLength = 0;
    bool isRF64 = false;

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

    while (goesOn())
    {
        const auto header = in.getPosition();
        const auto type = in.readInt();
        const auto length = (juce::uint32) in.readInt();
        const auto start = in.getPosition();
        auto chunkEnd = start + (juce::int64) length + (juce::int64) (length & 1);

        auto& visit = check.visits.emplace_back (ChunkVisit { header, type, length, chunkEnd, false });

        // A header cut short by the file's end: the reader takes its missing bytes for zeros,
        // finds nothing to read behind it and ends there.
        if (start < header + 8)
            break;

        if (type == chunkName ("fmt "))
        {
            const auto format = readFormat (in, length);

            if (format == Format::unsafe)
                return unsafe();

            if (format == Format::oggVorbis)
            {
                check.oggVorbis = true;   // the rest is Ogg, for the Ogg reader
                return check;
            }
        }
        else if (type == chunkName ("data"))
        {
            if (isRF64 && dataLength > 0)
            {
                if (dataLength > std::numeric_limits<juce::int64>::max() - 1 - start)
                    return unsafe();

                chunkEnd = start + dataLength + (dataLength & 1);
                visit.end = chunkEnd;
            }
        }
        else if (isParsedMetadata (type))
        {
            // Renamed, it is a chunk the reader steps over as far as it claims, so its walk goes
            // on as it did; but one claiming nothing would be where the reader stops, and holds
            // nothing the reader could stumble on.
            if (length > 0 && ! metadataIsSound (in, type, start, length, chunkEnd, total))
            {
                check.patches.push_back (StreamPatch::hidingChunkAt (header));
                visit.hidden = true;
            }
        }
        else if (length == 0)
        {
            break;   // where the framework stops too
        }

        in.setPosition (chunkEnd);
    }

    return check;
}
}

CheckedWavFormat::HeaderCheck CheckedWavFormat::checkHeader (juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    auto check = walk (stream);
    stream.setPosition (start);
    return check;
}

juce::AudioFormatReader* CheckedWavFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;

    auto check = checkHeader (*source);

    if (! check.safe)
    {
        if (deleteStreamIfOpeningFails)
            delete source;

        return nullptr;
    }

    return openThroughPatches (source, std::move (check.patches), deleteStreamIfOpeningFails,
                               [this] (juce::InputStream* stream) -> juce::AudioFormatReader*
    {
        const auto start = stream->getPosition();
        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat::createReaderFor (stream, false));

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
