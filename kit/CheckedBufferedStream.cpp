/*
 * Reads a source stream through an owned buffer holding the source's bytes [bufferStart,
 * bufferEnd). position is the stream's own cursor: setPosition and skipNextBytes only move it.
 * read copies from the buffer while the cursor lies inside it, else seeks the source there and
 * refills.
 */
#include "kit/CheckedBufferedStream.h"

#include <algorithm>
#include <cstring>

namespace
{
// No larger than the whole source.
size_t bufferSizeFor (juce::InputStream& source, int requested)
{
    // Example: a request of 4096 with a 100-byte source gives 100, with a 10-byte source gives 32.
    // An unknown (negative) length keeps 4096.
    const auto size = (juce::int64) std::max (256, requested);
    const auto total = source.getTotalLength();
    return (size_t) (total >= 0 && total < size ? std::max ((juce::int64) 32, total) : size);
}
}

// Relies on owned being declared before source and buffer, so source binds to *owned before the
// buffer is sized from it.
CheckedBufferedStream::CheckedBufferedStream (std::unique_ptr<juce::InputStream> s, int bufferBytes)
    : owned (std::move (s)), source (*owned), buffer (bufferSizeFor (source, bufferBytes)),
      position (source.getPosition()), bufferStart (position), bufferEnd (position) {}

CheckedBufferedStream::CheckedBufferedStream (juce::InputStream& s, int bufferBytes)
    : source (s), buffer (bufferSizeFor (source, bufferBytes)),
      position (source.getPosition()), bufferStart (position), bufferEnd (position) {}

juce::int64 CheckedBufferedStream::getTotalLength() { return source.getTotalLength(); }
juce::int64 CheckedBufferedStream::getPosition()    { return position; }

bool CheckedBufferedStream::setPosition (juce::int64 newPosition)
{
    // A place before the start cannot be sought; taken as the start, it would send a reader's
    // walk of a file back to its top, for ever.
    if (newPosition < 0)
        return false;

    position = newPosition;
    return true;
}

bool CheckedBufferedStream::isExhausted()
{
    return position >= bufferEnd && source.isExhausted();
}

int CheckedBufferedStream::read (void* destBuffer, int maxBytesToRead)
{
    auto* dest = static_cast<char*> (destBuffer);
    int done = 0;

    while (done < maxBytesToRead)
    {
        if (position >= bufferStart && position < bufferEnd)
        {
            const auto n = (int) std::min ((juce::int64) (maxBytesToRead - done), bufferEnd - position);
            std::memcpy (dest + done, buffer.data() + (position - bufferStart), (size_t) n);
            position += n;
            done += n;
            continue;
        }

        if (! source.setPosition (position))
            break;

        const auto got = source.read (buffer.data(), (int) buffer.size());
        bufferStart = position;
        // A failed read leaves an empty buffer range, so the next read tries the source again.
        bufferEnd = position + std::max (0, got);

        if (got <= 0)
            break;
    }

    return done;
}

void CheckedBufferedStream::skipNextBytes (juce::int64 numBytesToSkip)
{
    if (numBytesToSkip <= 0)
        return;

    // As reading would: no further than the end.
    const auto total = source.getTotalLength();
    const auto target = position + numBytesToSkip;
    // Example: at 90, skipping 20 in 100 bytes gives 100; a cursor already past the end stays
    // there.
    position = total >= 0 ? std::max (position, std::min (target, total)) : target;
}
