#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// Reads another stream through a buffer of its own, as the framework's BufferedInputStream
// does, but with the buffer allocated checked: out of memory, the constructor throws
// std::bad_alloc, where the framework's stream would go on to read into a null buffer.
// Not thread-safe, like any stream.
class CheckedBufferedStream : public juce::InputStream
{
public:
    CheckedBufferedStream (std::unique_ptr<juce::InputStream> source, int bufferBytes);
    CheckedBufferedStream (juce::InputStream& source, int bufferBytes);   // the caller keeps the source

    juce::int64 getTotalLength() override;
    juce::int64 getPosition() override;
    // A negative position fails and leaves the stream where it was, where the framework's
    // stream would take it as 0.
    bool setPosition (juce::int64 newPosition) override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    // Moves on without reading, where the framework's default reads into a buffer it does not check.
    void skipNextBytes (juce::int64 numBytesToSkip) override;

private:
    std::unique_ptr<juce::InputStream> owned;
    juce::InputStream& source;
    std::vector<char> buffer;
    juce::int64 position, bufferStart, bufferEnd;   // bufferEnd: where the source's reading stopped
};
