#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace morvtest
{
// A file of `bytes` bytes that takes no disk space: `head` and then a hole, which reads as
// zeros. Hashing or decoding gigabytes of it still takes seconds.
inline bool writeSparseFile (const juce::File& file, juce::int64 bytes, const juce::MemoryBlock& head = {})
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        // An empty head has no data pointer, and the stream would hand that null to memcpy.
        if (! out.openedOk() || (! head.isEmpty() && ! out.write (head.getData(), head.getSize())))
            return false;
    }
    return ::truncate (file.getFullPathName().toRawUTF8(), (off_t) bytes) == 0;
}

// A sparse WAV of 32-bit float frames whose header claims all of them: silence, as long as
// the loader allows (600 s), `channels` wide.
inline bool writeSparseWav (const juce::File& file, int channels, int rate, double seconds = 600.0)
{
    const auto dataBytes = (juce::uint32) ((juce::int64) (rate * seconds) * channels * 4);
    juce::MemoryOutputStream h;
    h.write ("RIFF", 4);
    h.writeInt ((int) (36 + dataBytes));
    h.write ("WAVEfmt ", 8);
    h.writeInt (16);
    h.writeShort (3);   // IEEE float
    h.writeShort ((short) channels);
    h.writeInt (rate);
    h.writeInt (rate * channels * 4);
    h.writeShort ((short) (channels * 4));
    h.writeShort (32);
    h.write ("data", 4);
    h.writeInt ((int) dataBytes);
    return writeSparseFile (file, 44 + (juce::int64) dataBytes, h.getMemoryBlock());
}

// Whether some descriptor of this process has the file open.
inline bool isOpenInThisProcess (const juce::File& file)
{
    for (const auto& fd : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFilesAndDirectories, false))
        if (fd.getLinkedTarget() == file)
            return true;
    return false;
}

// Waits until this process has the file open (a job reads it), at most `timeoutMs`.
inline bool waitUntilOpen (const juce::File& file, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! isOpenInThisProcess (file))
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}
}
