#include "kit/WholeFiles.h"

#include <cstring>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
// Syncs the stream to the disk and tells whether every write reached it. flush() drops the
// result of writing out its buffer, so the position the stream claims is compared with the
// file's size on the disk as well.
bool finishedWhole (juce::FileOutputStream& out, const juce::File& file)
{
    out.flush();
    return out.getStatus().wasOk() && file.getSize() == out.getPosition();
}

bool holdsBytes (const juce::File& written, const void* data, size_t size)
{
    juce::MemoryBlock back;
    return written.loadFileAsData (back) && back.getSize() == size
        && (size == 0 || std::memcmp (back.getData(), data, size) == 0);
}
}

bool rewriteUserFile (const juce::File& named, const void* data, size_t size)
{
    const auto target = followLinks (named);
    if (! mayRewriteUserFile (target))
        return false;

   #if JUCE_WINDOWS
    return replaceWithBytes (target, data, size);
   #else
    struct stat old;
    const bool replaces = ::stat (target.getFullPathName().toRawUTF8(), &old) == 0;

    const auto write = [&] (const juce::File& temporary)
    {
        juce::FileOutputStream out (temporary);
        return out.openedOk() && out.write (data, size) && finishedWhole (out, temporary);
    };
    // The mode is given once the content was read back, which a mode of the user's might forbid.
    const auto holdsWholeWithMode = [&] (const juce::File& written)
    {
        return holdsBytes (written, data, size)
            && (! replaces || ::chmod (written.getFullPathName().toRawUTF8(), old.st_mode & 07777) == 0);
    };
    return writeThroughTemporary (target, write, holdsWholeWithMode);
   #endif
}

bool mayRewriteUserFile (const juce::File& named)
{
    const auto target = followLinks (named);
   #if JUCE_WINDOWS
    return ! target.exists() || (target.existsAsFile() && target.hasWriteAccess());
   #else
    // The open itself asks: it knows read-only mounts, access lists and root's rights as well
    // as the mode. It never blocks (a pipe) and changes nothing in the file.
    const auto path = target.getFullPathName();
    struct stat info;
    if (::stat (path.toRawUTF8(), &info) != 0)
        return errno == ENOENT;
    if (! S_ISREG (info.st_mode))
        return false;
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close (fd);
    return true;
   #endif
}

juce::File followLinks (const juce::File& file)
{
    // As many steps as the system itself follows before it gives up on a loop.
    auto f = file;
    for (int step = 0; step < 40 && f.isSymbolicLink(); ++step)
        f = f.getLinkedTarget();
    return f;
}

bool writeThroughTemporary (const juce::File& target,
                            const std::function<bool (const juce::File& temporary)>& write,
                            const std::function<bool (const juce::File& written)>& holdsWhole)
{
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    return write (temporary.getFile()) && holdsWhole (temporary.getFile()) && temporary.overwriteTargetFileWithTemporary();
}

bool replaceWithBytes (const juce::File& target, const void* data, size_t size)
{
    const auto write = [&] (const juce::File& temporary)
    {
        juce::FileOutputStream out (temporary);
        return out.openedOk() && out.write (data, size) && finishedWhole (out, temporary);
    };

    return writeThroughTemporary (target, write, [&] (const juce::File& written) { return holdsBytes (written, data, size); });
}

bool copyFileContent (const juce::File& source, const juce::File& destination)
{
    juce::FileInputStream in (source);
    juce::FileOutputStream out (destination);
    if (! in.openedOk() || ! out.openedOk())
        return false;

    constexpr int chunk = 1 << 16;
    juce::HeapBlock<char> buffer (chunk);
    for (;;)
    {
        const auto got = in.read (buffer, chunk);
        if (got <= 0)
            break;
        if (! out.write (buffer, (size_t) got))
            return false;
    }

    // A read error ends the loop like the file's end does; only the status tells them apart.
    return in.getStatus().wasOk() && in.isExhausted() && finishedWhole (out, destination) && out.getPosition() == source.getSize();
}
