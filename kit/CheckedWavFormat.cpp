#include "kit/CheckedWavFormat.h"
#include "kit/CheckedOggFormat.h"

#include <bitset>
#include <limits>
#include <memory>

namespace
{
constexpr int chunkName (const char (&name)[5])
{
    return (int) ((juce::uint32) (juce::uint8) name[0] | ((juce::uint32) (juce::uint8) name[1] << 8)
                  | ((juce::uint32) (juce::uint8) name[2] << 16) | ((juce::uint32) (juce::uint8) name[3] << 24));
}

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
    const auto mask = (juce::uint32) in.readInt();
    const auto named = (int) std::bitset<32> (mask).count();
    return channels - named > maxUnnamedChannels ? Format::unsafe : Format::plain;
}

// Follows the chunk walk of the framework's reader: the same chunks in the same order, and no
// fewer of them (it ends where the stream is exhausted, this only at the stream's end).
bool walkIsSafe (juce::InputStream& in)
{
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
        return true;
    }

    const auto startOfRiffChunk = in.getPosition();

    if (in.readInt() != chunkName ("WAVE"))
        return true;

    if (isRF64 && in.readInt() == chunkName ("ds64"))
    {
        const auto length = (juce::uint32) in.readInt();

        if (length < 28)
            return true;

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
        const auto type = in.readInt();
        const auto length = (juce::uint32) in.readInt();
        const auto start = in.getPosition();
        auto chunkEnd = start + (juce::int64) length + (juce::int64) (length & 1);

        if (type == chunkName ("fmt "))
        {
            const auto format = readFormat (in, length);

            if (format == Format::unsafe)
                return false;

            if (format == Format::oggVorbis)
                return true;   // the rest is Ogg, for the Ogg reader
        }
        else if (type == chunkName ("data"))
        {
            if (isRF64 && dataLength > 0)
            {
                if (dataLength > std::numeric_limits<juce::int64>::max() - 1 - start)
                    return false;

                chunkEnd = start + dataLength + (dataLength & 1);
            }
        }
        else if (length == 0
                 && type != chunkName ("bext") && type != chunkName ("smpl") && type != chunkName ("inst")
                 && type != chunkName ("INST") && type != chunkName ("cue ") && type != chunkName ("axml")
                 && type != chunkName ("iXML") && type != chunkName ("LIST") && type != chunkName ("acid")
                 && type != chunkName ("Trkn"))
        {
            break;   // where the framework stops too
        }

        in.setPosition (chunkEnd);
    }

    return true;
}
}

bool CheckedWavFormat::headerParsesSafely (juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    const auto safe = walkIsSafe (stream);
    stream.setPosition (start);
    return safe;
}

juce::AudioFormatReader* CheckedWavFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;

    if (! headerParsesSafely (*source))
    {
        if (deleteStreamIfOpeningFails)
            delete source;

        return nullptr;
    }

    const auto start = source->getPosition();
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat::createReaderFor (source, deleteStreamIfOpeningFails));

    // The framework hands Ogg Vorbis in a WAV file to its own Ogg reader, opened at the file's
    // start; no sound has been read yet.
    if (reader != nullptr && reader->getFormatName() == "Ogg-Vorbis file")
    {
        const auto position = source->getPosition();
        source->setPosition (start);
        const auto agree = oggStreamsAgree (*source);
        source->setPosition (position);

        if (! agree)
        {
            if (! deleteStreamIfOpeningFails)
                reader->input = nullptr;

            return nullptr;
        }
    }

    return reader.release();
}

juce::MemoryMappedAudioFormatReader* CheckedWavFormat::createMemoryMappedReader (juce::FileInputStream* source)
{
    if (source != nullptr && ! headerParsesSafely (*source))
    {
        delete source;
        return nullptr;
    }

    return juce::WavAudioFormat::createMemoryMappedReader (source);
}
