#include "kit/HostText.h"
#include "kit/KitXml.h"

#include "editor/text/Translation.h"
#include "kit/DecodedFrames.h"
#include "kit/SampleFiles.h"
#include "kit/SampleLimits.h"
#include "kit/VorbisFrames.h"
#include "kit/WholeFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include <limits>
#include <string>

namespace
{
bool startsWithFileScheme (const juce::String& text)
{
    return text.startsWithIgnoreCase ("file://");
}

// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF, and no NUL.
// JUCE's own check lets such bytes through, and in a path they can send its separator
// clean-up into an endless loop.
bool isStrictUtf8 (const juce::uint8* bytes, size_t size)
{
    for (size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];

        if (lead == 0)
            return false;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        juce::uint32 codePoint = 0, lowest = 0;

        if ((lead & 0xe0) == 0xc0)      { extra = 1; codePoint = lead & 0x1fu; lowest = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { extra = 2; codePoint = lead & 0x0fu; lowest = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { extra = 3; codePoint = lead & 0x07u; lowest = 0x10000; }
        else return false;

        if (size - i <= extra)
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3fu);
        }

        if (codePoint < lowest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += extra + 1;
    }

    return true;
}

bool isStrictUtf8 (const juce::String& text)
{
    return isStrictUtf8 (reinterpret_cast<const juce::uint8*> (text.toRawUTF8()), text.getNumBytesAsUTF8());
}

// Whether the address, with its percent escapes decoded the way JUCE's URL decodes them,
// is strict UTF-8 text. A decoded NUL would silently cut the path short.
bool escapesDecodeToText (const juce::String& address)
{
    juce::MemoryOutputStream bytes;

    for (auto* p = address.toRawUTF8(); *p != 0; ++p)
    {
        const int high = *p == '%' ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) p[1]) : -1;
        const int low = high >= 0 ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) p[2]) : -1;

        if (low >= 0)
        {
            bytes.writeByte ((char) (high * 16 + low));
            p += 2;
        }
        else
        {
            bytes.writeByte (*p);
        }
    }

    return isStrictUtf8 (static_cast<const juce::uint8*> (bytes.getData()), bytes.getDataSize());
}

// JUCE's URL only recognises the scheme in lower case, but hosts are not that careful.
// Empty when the address cannot name a file.
juce::String localPathOfFileUrl (const juce::String& address)
{
    if (! escapesDecodeToText (address))
        return {};

    const juce::URL url ("file://" + address.substring (7));
    return url.getLocalFile().getFullPathName();
}

// Absolute in the way a host on any system writes it: "/...", "\..." or a drive letter;
// and clean text, which JUCE's path handling needs.
bool looksAbsolute (const juce::String& path)
{
    return (path.startsWithChar ('/') || path.startsWithChar ('\\') || (path.length() >= 2 && path[1] == ':'))
        && isStrictUtf8 (path);
}

// Resolves through the working folder so a foreign-looking path never trips File's checks.
juce::File fileAt (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Leading sign and digits, saturating instead of overflowing; anything else reads as 0.
juce::int64 readDecimal (const juce::String& text)
{
    auto p = text.getCharPointer();
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;

    const juce::uint64 limit = negative ? juce::uint64 (1) << 63 : (juce::uint64) std::numeric_limits<juce::int64>::max();
    juce::uint64 value = 0;

    for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
    {
        const auto digit = (juce::uint64) (c - '0');
        if (value > (limit - digit) / 10)
        {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }

    if (! negative)
        return (juce::int64) value;

    return value == (juce::uint64 (1) << 63) ? std::numeric_limits<juce::int64>::min() : -(juce::int64) value;
}

const juce::XmlElement* firstChildNamed (const juce::XmlElement& parent, const char* tag)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;
    return nullptr;
}

bool readRegion (const juce::XmlElement& element, quib::DawRegion& region)
{
    const auto* name = firstChildNamed (element, "filename");
    if (name == nullptr)
        return false;

    region.source = name->getAllSubText().trim();
    if (region.source.isEmpty())
        return false;

    if (startsWithFileScheme (region.source))
        region.file = localPathOfFileUrl (region.source);
    else if (looksAbsolute (region.source))
        region.file = fileAt (region.source).getFullPathName();

    if (const auto* start = firstChildNamed (element, "start"))
        region.start = std::max<juce::int64> (0, readDecimal (start->getAllSubText().trim()));

    if (const auto* end = firstChildNamed (element, "end"))
        region.end = readDecimal (end->getAllSubText().trim());

    return true;
}

// JUCE's XML parser never returns from element content holding a processing instruction
// followed by text ("<a><?pi?>x</a>"), and its DTD handling lets one hide anywhere. Region
// XML needs none, so every "<?" with a "?>" after it is cut out up to that "?>" wherever it
// stands (CDATA and comments included), also one that a cut brings together.
juce::String withoutProcessingInstructions (const juce::String& text)
{
    if (! text.contains ("<?"))
        return text;

    const auto in = text.toStdString();
    const auto lastClose = in.rfind ("?>");
    std::string out;
    out.reserve (in.size());

    for (size_t pos = 0; pos < in.size();)
    {
        if (in[pos] == '?' && ! out.empty() && out.back() == '<' && lastClose != std::string::npos && lastClose > pos)
        {
            out.pop_back();
            pos = in.find ("?>", pos + 1) + 2;
        }
        else
        {
            out += in[pos++];
        }
    }

    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

// The cut's name carries a short hash of where its source lies and what it was when cut,
// so a different file of the same name, or the same file re-recorded, gets a cut of its own.
juce::String sourceTag (const juce::File& source)
{
    const auto identity = source.getFullPathName() + "|" + juce::String (source.getSize()) + "|"
                        + juce::String (source.getLastModificationTime().toMilliseconds());
    return juce::MD5 (identity.toUTF8()).toHexString().substring (0, 8);
}

// The loader's bounds, applied to the part of the file that is cut, before any buffer exists.
const char* refuseRegion (const juce::AudioFormatReader& reader, juce::int64 firstFrame, juce::int64 endFrame,
                          int channels)
{
    const auto rate = reader.sampleRate;
    const auto frames = endFrame - firstFrame;

    if (! (rate >= quib::minSampleRate && rate <= quib::maxSampleRate) || reader.numChannels > quib::maxFileChannels)
        return "Nicht lesbar: ";

    if ((double) frames / rate > quib::maxSampleSeconds)
        return "Länger als 10 Minuten: ";

    if (frames * channels * (juce::int64) sizeof (float) > quib::maxDecodedBytes)
        return "Nicht lesbar: ";

    if (! convertsItsSamples (reader))
        return "Nicht lesbar: ";

    return nullptr;
}

// Reads the finished file back: the writer's own results cannot see a header or buffer
// that failed to reach the disk when the stream closed.
bool holdsCut (const juce::File& file, juce::int64 frames, int channels)
{
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));

    return reader != nullptr && reader->lengthInSamples == frames && (int) reader->numChannels == channels
        && reader->bitsPerSample == 24 && file.getSize() >= frames * channels * 3;
}
}

//==============================================================================
namespace quib
{
std::vector<DawRegion> parseVstXml (const juce::String& text)
{
    std::vector<DawRegion> regions;

    // JUCE expands a document type's entities without limit, so one that names itself
    // overflows the stack. Region XML never carries a document type.
    if (! text.contains ("<vst-xml") || text.containsIgnoreCase ("<!DOCTYPE"))
        return regions;

    // The blank ends the text with something JUCE's reader of "&#x" references can step
    // over: at the very end of the text it would step past the terminator and read on.
    // The checked parser refuses what JUCE's reader mishandles (broken character references,
    // runaway nesting) before JUCE sees it.
    const auto root = parseXmlText (withoutProcessingInstructions (text) + " ");
    if (root == nullptr)
        return regions;

    // Depth first in document order, without recursion and without looking inside a region.
    std::vector<const juce::XmlElement*> pending;
    auto pushChildren = [&pending] (const juce::XmlElement& parent)
    {
        const auto mark = pending.size();
        for (auto* child : parent.getChildIterator())
            if (! child->isTextElement())
                pending.push_back (child);
        std::reverse (pending.begin() + (std::ptrdiff_t) mark, pending.end());
    };

    pushChildren (*root);

    while (! pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();

        if (element->getTagName().equalsIgnoreCase ("region"))
        {
            DawRegion region;
            if (readRegion (*element, region))
                regions.push_back (std::move (region));
        }
        else
        {
            pushChildren (*element);
        }
    }

    return regions;
}
}

//==============================================================================
juce::StringArray parseFileUriList (const juce::String& text)
{
    juce::StringArray paths;

    for (const auto& rawLine : juce::StringArray::fromLines (text))
    {
        const auto line = rawLine.trim().unquoted();

        if (startsWithFileScheme (line))
        {
            const auto path = localPathOfFileUrl (line);
            if (path.isNotEmpty())
                paths.add (path);
        }
        else if (looksAbsolute (line) && fileAt (line).exists())
        {
            paths.add (line);
        }
    }

    return paths;
}

bool canImportHostText (const juce::String& text)
{
    if (text.contains ("<vst-xml"))
        return text.contains ("<region");

    for (const auto& path : parseFileUriList (text))
    {
        const auto file = fileAt (path);
        if (isAudioFile (file) || file.isDirectory() || path.endsWithIgnoreCase (".quibzelle"))
            return true;
    }

    return false;
}

juce::File hostImportFolder()
{
    auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    // Without a documents folder the cuts go to the home folder, and failing that to the
    // temporary folder, rather than nowhere.
    if (documents == juce::File())
        documents = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (documents == juce::File())
        documents = juce::File::getSpecialLocation (juce::File::tempDirectory);

    return documents.getChildFile ("Morvelintaque").getChildFile ("Aus der DAW");
}

namespace
{
// A region of a stream decoded from its start (Ogg Vorbis, FLAC): `audio` holds its frames from
// `start` on, as the start-to-end decode holds them there.
struct StreamCut
{
    const char* refusal = nullptr;
    bool wholeFile = false;   // the region holds the stream from its start to its end
    juce::int64 start = 0;    // before the region's start where the stream ends before it
    juce::AudioBuffer<float> audio;
};

// Reaches the region by a seek where the stream allows one (for FLAC, where its frames' numbers
// count them from 0 as they come, see FlacFrames), else by decoding from the stream's start, so
// in an ordinary stream it costs its own frames plus a seek wherever it lies. A region longer than
// a sample may be, or running to the stream's end, or longer than a FLAC file could code, is
// counted first without keeping anything.
// An Ogg chain whose streams differ is refused however much of it the region covers, as the
// loader refuses it; so is a stream that contradicts itself within the frames the cut decodes.
StreamCut cutOfStream (const juce::File& source, const juce::AudioFormatReader& reader, juce::int64 start,
                       juce::int64 end, int channels)
{
    StreamCut cut;
    bool seek = true;

    if (isOggVorbis (reader))
    {
        const auto pages = VorbisPages::of (source);

        if (! pages.linksAgree)
        {
            cut.refusal = "Nicht lesbar: ";
            return cut;
        }

        seek = pages.seeksExactly;
    }

    const auto most = quib::mostDecodedFrames (reader.sampleRate, channels);   // the rate is judged already
    const auto first = std::max (start, juce::int64 (0));
    auto stream = openStreamFrames (source, reader, first, seek);
    cut.start = stream->getPosition();
    auto frames = end < 0 ? most + 1 : std::max (juce::int64 (0), end - first);

    if (cut.start < first)
    {
        frames = 0;
    }
    else if (frames > most || ! couldCode (reader, frames, source.getSize()))
    {
        frames = stream->skip (std::min (frames, most + 1));

        if (frames > most || ! stream->consistent())
        {
            const auto* refusal = stream->consistent() ? refuseRegion (reader, cut.start, cut.start + frames, channels) : nullptr;
            cut.refusal = refusal != nullptr ? refusal : "Nicht lesbar: ";
            return cut;
        }

        stream = openStreamFrames (source, reader, first, seek);
    }

    // The decoder reads the file anew: one rewritten since the reader opened it is refused.
    if (stream->getNumChannels() != (int) reader.numChannels || stream->getRate() != reader.sampleRate)
    {
        cut.refusal = "Nicht lesbar: ";
        return cut;
    }

    cut.audio.setSize (channels, (int) frames);
    const auto got = stream->read (cut.audio.getArrayOfWritePointers(), channels, (int) frames);
    cut.audio.setSize (channels, got, true, false, true);

    if (! stream->consistent())
        cut.refusal = "Nicht lesbar: ";

    // A frame that contradicts the stream right after the region ends it too: the region is cut,
    // not the file handed on for the loader to refuse.
    cut.wholeFile = cut.start == 0 && (got < frames || (stream->skip (1) == 0 && stream->consistent()));
    return cut;
}

juce::String cutRegion (const juce::File& source, juce::int64 start, juce::int64 end, const juce::File& folder,
                        juce::String& error)
{
    const auto name = source.getFileName();
    const auto fileBytes = source.getSize();

    const auto reader = createSampleReader (source);
    if (reader == nullptr)
    {
        error = tr ("Nicht lesbar: ") + name;
        return {};
    }

    const int channels = juce::jlimit (1, 2, (int) reader->numChannels);
    const auto decoded = isDecodedFromStart (*reader);
    juce::int64 s = 0, e = 0;
    juce::AudioBuffer<float> audio;

    if (decoded)
    {
        // A region of the whole file is the file, whatever it holds: the loader judges it.
        if (start <= 0 && end < 0)
            return source.getFullPathName();

        if (const auto* refusal = refuseRegion (*reader, 0, 0, channels))
        {
            error = tr (refusal) + name;
            return {};
        }

        auto cut = cutOfStream (source, *reader, start, end, channels);

        if (cut.refusal != nullptr)
        {
            error = tr (cut.refusal) + name;
            return {};
        }

        if (cut.wholeFile)
            return source.getFullPathName();

        s = cut.start;
        e = cut.start + cut.audio.getNumSamples();
        audio = std::move (cut.audio);
    }
    else
    {
        // A header's length is only a claim: the cut reaches no further than the frames the
        // file really holds, as the cache reads them.
        const auto length = framesHeld (*reader, fileBytes);
        s = start < 0 ? juce::int64 (0) : std::min (start, length);
        e = end < 0 ? length : (end < s ? s : std::min (end, length));

        if (s == 0 && e == length)
            return source.getFullPathName();
    }

    if (e - s < 16)
    {
        error = tr ("Ausschnitt zu kurz: ") + name;
        return {};
    }

    const auto target = folder.getChildFile (source.getFileNameWithoutExtension() + " " + juce::String (s) + "-"
                                             + juce::String (e) + " " + sourceTag (source) + ".wav");

    // Written under a temporary name and moved in whole, so a target that exists is complete.
    if (target.existsAsFile() && target.getSize() > 0)
        return target.getFullPathName();

    if (const auto* refusal = refuseRegion (*reader, s, e, channels))
    {
        error = tr (refusal) + name;
        return {};
    }

    if (! folder.createDirectory())
    {
        error = tr ("Ordner lässt sich nicht anlegen: ") + folder.getFullPathName();
        return {};
    }

    const auto frames = (int) (e - s);   // bounded above, so it fits

    if (! decoded)
    {
        audio.setSize (channels, frames);
        reader->read (&audio, 0, frames, s, true, channels == 2);
    }

    // As the loader holds them: the writer would clip infinities to full scale.
    silenceNonFinite (audio, 0, frames);

    const auto writeCut = [&] (const juce::File& temporary)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary, 16384);
        if (! stream->openedOk())
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), reader->sampleRate, (unsigned int) channels, 24, {}, 0));
        if (writer == nullptr)
            return false;

        stream.release();   // the writer owns it now and closes it with itself
        return writer->writeFromAudioSampleBuffer (audio, 0, frames);
    };

    if (! writeThroughTemporary (target, writeCut, [&] (const juce::File& written) { return holdsCut (written, frames, channels); }))
    {
        error = tr ("Schreiben fehlgeschlagen: ") + target.getFullPathName();
        return {};
    }

    return target.getFullPathName();
}
}

juce::String writeRegionAsWav (const quib::DawRegion& region, juce::int64 start, juce::int64 end,
                               const juce::File& folder, juce::String& error)
{
    const auto source = fileAt (region.file);

    // A reader may run out of memory, or throw, anywhere in a file: that is this region's
    // failure, not the drop handler's, which runs inside the host.
    try
    {
        return cutRegion (source, start, end, folder, error);
    }
    catch (...)
    {
        error = tr ("Nicht lesbar: ") + source.getFileName();
        return {};
    }
}

HostImportResult importHostRegions (const juce::String& text, const juce::File& folder)
{
    HostImportResult result;
    const auto regions = quib::parseVstXml (text);

    if (regions.empty())
    {
        result.files = parseFileUriList (text);
        return result;
    }

    for (const auto& region : regions)
    {
        if (region.file.isEmpty() || ! isAudioFile (fileAt (region.file)))
        {
            result.failures.add (region.source.fromLastOccurrenceOf ("/", false, false));
            continue;
        }

        juce::String error;
        const auto path = writeRegionAsWav (region, region.start, region.end, folder, error);

        if (path.isEmpty())
            result.failures.add (fileAt (region.file).getFileName());
        else
            result.files.add (path);
    }

    return result;
}
