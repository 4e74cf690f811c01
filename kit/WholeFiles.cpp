#include "kit/WholeFiles.h"

#include <cstring>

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

    const auto holdsBytes = [&] (const juce::File& written)
    {
        juce::MemoryBlock back;
        return written.loadFileAsData (back) && back.getSize() == size
            && (size == 0 || std::memcmp (back.getData(), data, size) == 0);
    };

    return writeThroughTemporary (target, write, holdsBytes);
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
