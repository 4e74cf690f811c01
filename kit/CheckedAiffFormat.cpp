#include "kit/CheckedAiffFormat.h"
#include "kit/ChunkVisit.h"
#include "kit/SampleLimits.h"

namespace
{
// The chunks besides the version, format and sound that the framework's reader parses, for
// metadata only. It parses them whatever they claim, reading past an empty one (a count, the
// rest of the file as categories).
bool isParsedMetadata (int type)
{
    return type == chunkName ("MARK") || type == chunkName ("COMT") || type == chunkName ("INST")
        || type == chunkName ("cate") || type == chunkName ("basc");
}

// What the framework's reader makes of a format chunk.
enum class Format { goesOn, endsTheWalk, unsafe };

// It gives up on a sample rate out of its range or a compression it does not know, after it has
// taken the frame size. It reads the rate into memory it never clears: where the file ends inside
// the rate, what it decides comes from whatever that memory held.
Format readFormat (juce::InputStream& in, juce::uint32 length, juce::int64& frameBytes)
{
    const auto channels = (unsigned int) in.readShortBigEndian();   // sign-extended, as the framework reads it
    in.skipNextBytes (4);                                            // frames
    const auto bits = (unsigned int) in.readShortBigEndian();
    frameBytes = (int) ((channels * bits) >> 3);
    juce::uint8 rate[10] = {};

    if (in.read (rate, (int) sizeof (rate)) != (int) sizeof (rate))
        return Format::unsafe;

    const int byte0 = rate[0];

    if ((byte0 & 0x80) != 0 || byte0 <= 0x3f || byte0 > 0x40 || (byte0 == 0x40 && rate[1] > 0x1c))
        return Format::endsTheWalk;

    if (length <= 18)
        return Format::goesOn;

    const auto compression = in.readInt();
    const auto known = compression == chunkName ("NONE") || compression == chunkName ("twos") || compression == chunkName ("sowt")
                    || compression == chunkName ("fl32") || compression == chunkName ("FL32");
    return known ? Format::goesOn : Format::endsTheWalk;
}

CheckedAiffFormat::HeaderCheck walk (juce::InputStream& in, const ChunkVisitor& onVisit)
{
    CheckedAiffFormat::HeaderCheck check;
    const auto refused = [] { return CheckedAiffFormat::HeaderCheck { false, {}, {} }; };

    if (in.readInt() != chunkName ("FORM"))
        return check;

    const auto formLength = in.readIntBigEndian();   // signed, as the framework reads it
    const auto end = in.getPosition() + formLength;
    const auto form = in.readInt();

    if (form != chunkName ("AIFF") && form != chunkName ("AIFC"))
        return check;

    bool hasVersion = false, hasData = false, hasType = false;

    for (int chunks = 1; in.getPosition() < end; ++chunks)
    {
        if (chunks > quib::maxFileChunks)
            return refused();

        const auto header = in.getPosition();
        const auto type = in.readInt();
        const auto length = (juce::uint32) in.readIntBigEndian();
        const auto start = in.getPosition();
        const auto chunkEnd = start + (juce::int64) length;
        // A header cut short by the file's end: the reader takes its missing bytes for zeros,
        // finds nothing behind it and ends there.
        const auto cutShort = start < header + 8;
        const auto hide = ! cutShort && isParsedMetadata (type);

        if (onVisit != nullptr)
            onVisit ({ header, type, length, chunkEnd, hide });

        // Behind a format header cut short, the reader decides on a sample rate it never read.
        if (cutShort && type == chunkName ("COMM"))
            return refused();

        if (cutShort)
            break;

        bool parsed = true;

        if (hide)
        {
            check.patches.push_back (StreamPatch::hidingChunkAt (header));
            parsed = false;   // renamed: the reader takes it for an unknown chunk
        }
        else if (type == chunkName ("FVER"))
        {
            hasVersion = true;
            const auto version = in.readIntBigEndian();

            if (version != 0 && version != (int) 0xa2805140)
                break;   // where the framework gives up
        }
        else if (type == chunkName ("COMM"))
        {
            hasType = true;
            const auto format = readFormat (in, length, check.sound.frameBytes);

            if (format == Format::unsafe)
                return refused();

            if (format == Format::endsTheWalk)
                break;
        }
        else if (type == chunkName ("SSND"))
        {
            // Before any format, the reader weighs the sound's length against a frame size it has
            // not set yet.
            if (! hasType)
                return refused();

            hasData = true;
            // The framework adds the offset as a signed number; an offset before the chunk's own
            // fields would play the header, so the sound then holds nothing.
            const auto offset = in.readIntBigEndian();
            check.sound.start = in.getPosition() + 4 + offset;
            check.sound.end = offset < 0 ? check.sound.start : chunkEnd;
        }
        else
        {
            parsed = false;
        }

        in.setPosition (start);

        if (! parsed && ((hasVersion && hasData && hasType) || in.isExhausted()))
            break;   // where the framework stops too

        in.setPosition (chunkEnd + (chunkEnd & 1));
    }

    return check;
}
}

CheckedAiffFormat::HeaderCheck CheckedAiffFormat::checkHeader (juce::InputStream& stream, const ChunkVisitor& onVisit)
{
    const auto start = stream.getPosition();
    auto check = walk (stream, onVisit);
    stream.setPosition (start);
    return check;
}

bool CheckedAiffFormat::canHandleFile (const juce::File& file)
{
    return juce::AiffAudioFormat::canHandleFile (file) || file.hasFileExtension ("aifc");
}

juce::AudioFormatReader* CheckedAiffFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;

    auto check = checkHeader (*source);

    // Without a sound chunk the framework's reader reads its frames from wherever its unset start
    // points.
    const auto usable = check.safe && check.sound.start >= 0;

    return openThroughPatches (source, std::move (check.patches), deleteStreamIfOpeningFails,
                               [this, usable, sound = check.sound] (juce::InputStream* stream) -> juce::AudioFormatReader*
    {
        if (! usable)
            return nullptr;

        std::unique_ptr<juce::AudioFormatReader> reader (juce::AiffAudioFormat::createReaderFor (stream, false));
        return reader != nullptr ? new UncompressedReader (std::move (reader), sound) : nullptr;
    });
}

juce::MemoryMappedAudioFormatReader* CheckedAiffFormat::createMemoryMappedReader (juce::FileInputStream* source)
{
    if (source != nullptr)
    {
        const auto check = checkHeader (*source);

        if (! check.safe || ! check.patches.empty() || check.sound.start < 0)
        {
            delete source;
            return nullptr;
        }
    }

    return juce::AiffAudioFormat::createMemoryMappedReader (source);
}
