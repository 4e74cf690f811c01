#include "kit/CheckedAiffFormat.h"
#include "kit/ChunkVisit.h"
#include "kit/SampleLimits.h"

#include <algorithm>
#include <iterator>

namespace
{
// Real category chunks hold a few fields of 50 bytes; the framework's strings for them cost
// the square of the chunk's size.
constexpr juce::int64 maxCategoryBytes = 4096;

// A count, then per entry six bytes of fields and a text with its length in front, padded to
// even size: markers (a one-byte length, a Pascal string whose length byte counts in the
// padding) and comments (a two-byte length).
bool entriesFit (juce::InputStream& in, juce::uint32 length, bool pascalText)
{
    const auto count = (int) (juce::uint16) in.readShortBigEndian();
    const auto lengthBytes = pascalText ? 1 : 2;
    juce::int64 used = 2;

    for (int i = 0; i < count; ++i)
    {
        if (used + 6 + lengthBytes > (juce::int64) length)
            return false;

        in.skipNextBytes (6);
        const auto text = pascalText ? (int) (juce::uint8) in.readByte() : (int) (juce::uint16) in.readShortBigEndian();
        const auto padded = text + ((text + (pascalText ? 1 : 0)) & 1);
        used += 6 + lengthBytes + padded;
        in.skipNextBytes (padded);
    }

    return used <= (juce::int64) length;
}

// The framework's test of a category tag at `d`, which reads up to three bytes.
bool isCategoryTag (const char* d)
{
    using C = juce::CharacterFunctions;
    return C::isLetterOrDigit (d[0]) && C::isUpperCase (static_cast<juce::juce_wchar> (d[0]))
        && C::isLetterOrDigit (d[1]) && C::isLowerCase (static_cast<juce::juce_wchar> (d[1]))
        && C::isLetterOrDigit (d[2]) && C::isLowerCase (static_cast<juce::juce_wchar> (d[2]));
}

// The Apple Loops genres, which the framework steps over as fields of 118 bytes. It compares
// the text from the tag to the end as a string, which ends at a zero byte or at a character
// that decodes to zero.
bool isGenre (const char* tag, const char* end)
{
    static constexpr const char* genres[] = { "Rock/Blues", "Electronic/Dance", "Jazz", "Urban", "World/Ethnic",
                                              "Cinematic/New Age", "Orchestral", "Country/Folk", "Experimental",
                                              "Other Genre" };
    const juce::String text { juce::CharPointer_UTF8 (tag), juce::CharPointer_UTF8 (end) };
    return std::any_of (std::begin (genres), std::end (genres), [&] (const char* genre) { return text == genre; });
}

// The framework reads a category chunk's text past its four-byte header and walks it by tags
// of 50 (or 118) bytes, testing three bytes at every step without looking where the text
// ends. Sound when every step it takes has those three bytes.
bool categoriesFit (juce::InputStream& in, juce::uint32 length)
{
    if (length < 4 || (juce::int64) length > maxCategoryBytes)
        return false;   // below 4 it reads the rest of the file

    in.skipNextBytes (4);
    juce::MemoryBlock block;
    in.readIntoMemoryBlock (block, (ssize_t) length - 4);
    const auto* text = static_cast<const char*> (block.getData());
    const auto size = (juce::int64) block.getSize();

    for (juce::int64 at = 0; at < size;)
    {
        if (size - at < 3)
            return false;

        at += isCategoryTag (text + at) && isGenre (text + at, text + size) ? 118 : 50;

        if (at < size && text[at] == 0)
        {
            if (at + 52 < size && isCategoryTag (text + at + 50))        at += 50;
            else if (at + 120 < size && isCategoryTag (text + at + 118)) at += 118;
            else if (at + 170 < size && isCategoryTag (text + at + 168)) at += 168;
        }
    }

    return true;
}

// Whether the framework's reader may parse this metadata chunk, whose content starts at `start`.
bool metadataIsSound (juce::InputStream& in, int type, juce::int64 start, juce::uint32 length, juce::int64 total)
{
    if (total < 0 || (juce::int64) length > total - start || (juce::int64) length > quib::maxMetadataChunkBytes)
        return false;

    in.setPosition (start);

    if (type == chunkName ("MARK") || type == chunkName ("COMT"))
        return entriesFit (in, length, type == chunkName ("MARK"));

    if (type == chunkName ("cate"))
        return categoriesFit (in, length);

    return true;   // an instrument chunk, read whole
}

// Where the framework's reader gives up on a format chunk: a sample rate out of its range or
// a compression it does not know.
bool formatEndsTheWalk (juce::InputStream& in, juce::uint32 length)
{
    in.skipNextBytes (8);   // channels, frames, bits
    juce::uint8 rate[10] = {};
    in.read (rate, (int) sizeof (rate));
    const int byte0 = rate[0];

    if ((byte0 & 0x80) != 0 || byte0 <= 0x3f || byte0 > 0x40 || (byte0 == 0x40 && rate[1] > 0x1c))
        return true;

    if (length <= 18)
        return false;

    const auto compression = in.readInt();
    return compression != chunkName ("NONE") && compression != chunkName ("twos") && compression != chunkName ("sowt")
        && compression != chunkName ("fl32") && compression != chunkName ("FL32");
}

CheckedAiffFormat::HeaderCheck walk (juce::InputStream& in)
{
    CheckedAiffFormat::HeaderCheck check;
    const auto total = in.getTotalLength();

    if (in.readInt() != chunkName ("FORM"))
        return check;

    const auto formLength = in.readIntBigEndian();   // signed, as the framework reads it
    const auto end = in.getPosition() + formLength;
    const auto form = in.readInt();

    if (form != chunkName ("AIFF") && form != chunkName ("AIFC"))
        return check;

    bool hasVersion = false, hasData = false, hasType = false;

    while (in.getPosition() < end)
    {
        const auto header = in.getPosition();
        const auto type = in.readInt();
        const auto length = (juce::uint32) in.readIntBigEndian();
        const auto start = in.getPosition();
        const auto chunkEnd = start + (juce::int64) length;

        auto& visit = check.visits.emplace_back (ChunkVisit { header, type, length, chunkEnd, false });

        // A header cut short by the file's end: the reader takes its missing bytes for zeros,
        // finds nothing behind it and ends there.
        if (start < header + 8)
            break;

        bool parsed = true;

        if (type == chunkName ("FVER"))
        {
            hasVersion = true;
            const auto version = in.readIntBigEndian();

            if (version != 0 && version != (int) 0xa2805140)
                break;   // where the framework gives up
        }
        else if (type == chunkName ("COMM"))
        {
            hasType = true;

            if (formatEndsTheWalk (in, length))
                break;
        }
        else if (type == chunkName ("SSND"))
        {
            hasData = true;
        }
        else if (type == chunkName ("MARK") || type == chunkName ("COMT") || type == chunkName ("INST")
                 || type == chunkName ("cate"))
        {
            if (! metadataIsSound (in, type, start, length, total))
            {
                check.patches.push_back (StreamPatch::hidingChunkAt (header));
                visit.hidden = true;
                parsed = false;   // renamed: from here on the reader takes it for an unknown chunk
            }
        }
        else if (type != chunkName ("basc"))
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

CheckedAiffFormat::HeaderCheck CheckedAiffFormat::checkHeader (juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    auto check = walk (stream);
    stream.setPosition (start);
    return check;
}

juce::AudioFormatReader* CheckedAiffFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;

    return openThroughPatches (source, checkHeader (*source).patches, deleteStreamIfOpeningFails,
                               [this] (juce::InputStream* stream) { return juce::AiffAudioFormat::createReaderFor (stream, false); });
}

juce::MemoryMappedAudioFormatReader* CheckedAiffFormat::createMemoryMappedReader (juce::FileInputStream* source)
{
    if (source != nullptr && ! checkHeader (*source).patches.empty())
    {
        delete source;
        return nullptr;
    }

    return juce::AiffAudioFormat::createMemoryMappedReader (source);
}
