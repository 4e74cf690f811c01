#include "kit/CheckedAiffFormat.h"
#include "kit/SampleLimits.h"


namespace
{
constexpr int chunkName (const char (&name)[5])
{
    return (int) ((juce::uint32) (juce::uint8) name[0] | ((juce::uint32) (juce::uint8) name[1] << 8)
                  | ((juce::uint32) (juce::uint8) name[2] << 16) | ((juce::uint32) (juce::uint8) name[3] << 24));
}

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

// Whether the framework's reader may parse this metadata chunk, whose content starts at `start`.
bool metadataIsSound (juce::InputStream& in, int type, juce::int64 start, juce::uint32 length, juce::int64 total)
{
    if (total < 0 || (juce::int64) length > total - start || (juce::int64) length > quib::maxMetadataChunkBytes)
        return false;

    in.setPosition (start);

    if (type == chunkName ("MARK") || type == chunkName ("COMT"))
        return entriesFit (in, length, type == chunkName ("MARK"));

    if (type == chunkName ("cate"))
        return length >= 4 && (juce::int64) length <= maxCategoryBytes;   // less than 4 reads the rest of the file

    return true;   // an instrument chunk, read whole
}

std::vector<StreamPatch> walk (juce::InputStream& in)
{
    std::vector<StreamPatch> patches;
    const auto total = in.getTotalLength();

    if (in.readInt() != chunkName ("FORM"))
        return patches;

    const auto formLength = in.readIntBigEndian();   // signed, as the framework reads it
    const auto end = in.getPosition() + formLength;
    const auto form = in.readInt();

    if (form != chunkName ("AIFF") && form != chunkName ("AIFC"))
        return patches;

    bool hasVersion = false, hasData = false, hasType = false;

    while (in.getPosition() < end)
    {
        const auto type = in.readInt();
        const auto length = (juce::uint32) in.readIntBigEndian();
        const auto start = in.getPosition();
        const auto chunkEnd = start + (juce::int64) length;
        bool parsed = true;

        if (type == chunkName ("FVER"))
        {
            hasVersion = true;
        }
        else if (type == chunkName ("COMM"))
        {
            hasType = true;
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
                patches.push_back (StreamPatch::hidingChunkAt (start - 8));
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

    return patches;
}
}

std::vector<StreamPatch> CheckedAiffFormat::checkHeader (juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    auto patches = walk (stream);
    stream.setPosition (start);
    return patches;
}

juce::AudioFormatReader* CheckedAiffFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;

    return openThroughPatches (source, checkHeader (*source), deleteStreamIfOpeningFails,
                               [this] (juce::InputStream* stream) { return juce::AiffAudioFormat::createReaderFor (stream, false); });
}

juce::MemoryMappedAudioFormatReader* CheckedAiffFormat::createMemoryMappedReader (juce::FileInputStream* source)
{
    if (source != nullptr && ! checkHeader (*source).empty())
    {
        delete source;
        return nullptr;
    }

    return juce::AiffAudioFormat::createMemoryMappedReader (source);
}
