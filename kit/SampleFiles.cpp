#include "kit/SampleFiles.h"
#include "kit/CheckedAiffFormat.h"
#include "kit/CheckedBufferedStream.h"
#include "kit/CheckedFlacFormat.h"
#include "kit/CheckedOggFormat.h"
#include "kit/CheckedWavFormat.h"
#include "kit/Mp3AudioFormat.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cstring>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace
{
// Hands the hash a file's bytes up to a limit, and none once asked to stop; it remembers which
// of the two ended the read. The stop is asked after every quarter megabyte: often enough to
// end a read within milliseconds, and never for a small file.
class BoundedStream : public juce::InputStream
{
public:
    BoundedStream (juce::InputStream& s, juce::int64 maxBytes, const StopCheck& stop)
        : source (s), limit (maxBytes), shouldStop (stop) {}

    bool hitLimit() const noexcept { return bytesRead >= limit; }
    bool wasStopped() const noexcept { return stopped; }

    int read (void* dest, int maxBytes) override
    {
        if (bytesRead >= nextCheck && shouldStop != nullptr)
        {
            nextCheck = bytesRead + checkInterval;
            stopped = stopped || shouldStop();
        }

        if (stopped || hitLimit())
            return 0;

        const auto n = source.read (dest, (int) juce::jmin ((juce::int64) maxBytes, limit - bytesRead));
        bytesRead += juce::jmax (0, n);
        return n;
    }

    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return stopped || hitLimit() || source.isExhausted(); }
    juce::int64 getPosition() override { return bytesRead; }
    bool setPosition (juce::int64 newPosition) override { return newPosition == bytesRead; }   // reads on only

private:
    juce::InputStream& source;
    const juce::int64 limit;
    const StopCheck& shouldStop;
    static constexpr juce::int64 checkInterval = 1 << 18;
    juce::int64 bytesRead = 0, nextCheck = checkInterval;
    bool stopped = false;
};

const juce::String& zeroDigest()
{
    static const auto zeros = juce::MD5().toHexString();
    return zeros;
}
}

juce::AudioFormatManager& sharedFormatManager()
{
    static juce::AudioFormatManager manager;
    static const bool registered = [] {
        // The framework's basic formats behind checks of what would make their readers go
        // wrong; nothing else may hand a file to those readers.
        manager.registerFormat (new CheckedWavFormat(), true);
        manager.registerFormat (new CheckedAiffFormat(), false);
        manager.registerFormat (new CheckedFlacFormat(), false);
        manager.registerFormat (new CheckedOggFormat(), false);
        manager.registerFormat (new Mp3AudioFormat(), false);   // built without the framework's MP3 reader
        return true;
    }();
    juce::ignoreUnused (registered);
    return manager;
}

namespace
{
// The format whose signature the file starts with, found by the extension it is registered
// under; null for none.
juce::AudioFormat* formatBySignature (const juce::File& file)
{
    char head[4] {};
    const auto in = file.createInputStream();

    if (in == nullptr || in->read (head, (int) sizeof (head)) != (int) sizeof (head))
        return nullptr;

    const auto is = [&head] (const char* signature) { return std::memcmp (head, signature, sizeof (head)) == 0; };
    auto& formats = sharedFormatManager();

    if (is ("RIFF") || is ("RF64")) return formats.findFormatForFileExtension (".wav");
    if (is ("FORM"))                return formats.findFormatForFileExtension (".aif");
    if (is ("fLaC"))                return formats.findFormatForFileExtension (".flac");
    if (is ("OggS"))                return formats.findFormatForFileExtension (".ogg");
    return nullptr;
}
}

std::unique_ptr<juce::AudioFormatReader> createSampleReader (const juce::File& file, int bufferBytes)
{
    const auto open = [&file, bufferBytes] (juce::AudioFormat& format) -> std::unique_ptr<juce::AudioFormatReader>
    {
        auto in = file.createInputStream();

        if (in == nullptr)
            return {};

        auto* stream = bufferBytes > 0 ? static_cast<juce::InputStream*> (new CheckedBufferedStream (std::move (in), bufferBytes))
                                       : in.release();
        return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (stream, true));
    };

    auto& formats = sharedFormatManager();

    // A file no format claims is no sample, whatever it starts with.
    if (std::none_of (formats.begin(), formats.end(), [&file] (juce::AudioFormat* f) { return f->canHandleFile (file); }))
        return {};

    // A signature outweighs the name, and its format alone may read the file: a reader that
    // only guessed from the name finds what it takes for its own data in another format's (MP3
    // frame syncs in quiet PCM, a FLAC marker inside an Ogg page) and hands on silence.
    if (auto* format = formatBySignature (file))
        return open (*format);

    for (auto* format : formats)
        if (format->canHandleFile (file))
            if (auto reader = open (*format))
                return reader;

    return {};
}

bool isRegularFile (const juce::File& file)
{
   #if JUCE_WINDOWS
    return file.existsAsFile();
   #else
    struct stat info;
    return file.getFullPathName().isNotEmpty() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0
        && S_ISREG (info.st_mode);
   #endif
}

bool isAudioFile (const juce::File& file)
{
    return isRegularFile (file) && file.hasFileExtension ("wav;wave;aif;aiff;flac;ogg;mp3");
}

const juce::String& audioFileWildcard()
{
    static const juce::String wildcard ("*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg;*.mp3");
    return wildcard;
}

FileIdentity identityOfLoaded (const juce::File& file, const quib::SampleData& sample)
{
    FileIdentity id;
    id.path = file.getFullPathName();
    id.file = file.getFileName();
    id.size = file.getSize();
    id.md5 = sample.md5.isNotEmpty() ? sample.md5 : md5OfFile (file);
    return id;
}

juce::String md5OfFile (const juce::File& file, const StopCheck& shouldStop)
{
    // Checked before opening: opening a pipe waits for a writer, and a device reads on forever.
    if (! isRegularFile (file))
        return zeroDigest();

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return zeroDigest();

    // One byte past the size tells a file that holds more than it says (a growing file, or one
    // of the kernel's files of size 0) without reading on.
    const auto size = juce::jmax ((juce::int64) 0, file.getSize());
    BoundedStream bounded (in, size + 1, shouldStop);
    // MD5 pulls 512 bytes at a time; unbuffered that is a system call each.
    CheckedBufferedStream buffered (bounded, 1 << 18);
    const auto digest = juce::MD5 (buffered).toHexString();
    if (bounded.wasStopped())
        return {};
    return bounded.hitLimit() ? zeroDigest() : digest;
}

FileIdentity FileIdentity::fromFile (const juce::File& file)
{
    FileIdentity identity;
    identity.path = file.getFullPathName();
    identity.file = file.getFileName();
    identity.size = file.getSize();
    identity.md5 = md5OfFile (file);
    return identity;
}

template <typename Md5Source>
static bool matchesIdentityWith (const juce::File& file, const FileIdentity& identity, Md5Source&& md5)
{
    if (! isRegularFile (file))
        return false;

    if (identity.size >= 1 && identity.size != file.getSize())
        return false;

    return identity.md5.isEmpty() || identity.md5 == md5();
}

bool matchesIdentity (const juce::File& file, const FileIdentity& identity, const StopCheck& shouldStop)
{
    return matchesIdentityWith (file, identity, [&] { return md5OfFile (file, shouldStop); });
}

juce::String cachedMd5 (Md5Memo& memo, const juce::File& file, const StopCheck& shouldStop)
{
    const auto path = file.getFullPathName();

    if (const auto found = memo.find (path); found != memo.end())
        return found->second;

    auto md5 = md5OfFile (file, shouldStop);

    if (md5.isNotEmpty())
        memo.emplace (path, md5);

    return md5;
}

bool matchesIdentityCached (Md5Memo& memo, const juce::File& file, const FileIdentity& identity,
                            const StopCheck& shouldStop)
{
    return matchesIdentityWith (file, identity, [&] { return cachedMd5 (memo, file, shouldStop); });
}
