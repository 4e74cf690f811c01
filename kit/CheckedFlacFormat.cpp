/*
 * Looks for the FLAC marker in 64 KiB pieces from the stream's position, up to markerSearchBytes,
 * then puts the stream back. createReaderFor refuses a stream without the marker before the
 * framework's reader opens it.
 */
#include "kit/CheckedFlacFormat.h"

#include <algorithm>
#include <cstring>
#include <vector>

bool CheckedFlacFormat::holdsFlacMarker (juce::InputStream& stream)
{
    static constexpr char marker[] = { 'f', 'L', 'a', 'C' };
    constexpr int keep = (int) sizeof (marker) - 1;   // a marker may straddle two pieces
    constexpr int piece = 1 << 16;
    const auto start = stream.getPosition();
    std::vector<char> buffer ((size_t) (piece + keep));
    int held = 0;
    bool found = false;

    for (int searched = 0; searched < markerSearchBytes && ! found;)
    {
        const auto got = stream.read (buffer.data() + held, piece);

        if (got <= 0)
            break;

        const auto end = buffer.begin() + held + got;
        found = std::search (buffer.begin(), end, std::begin (marker), std::end (marker)) != end;
        held = std::min (keep, held + got);
        // The last three bytes are moved to the buffer's front, so a marker split as "fL" and "aC"
        // across two reads is still found.
        std::copy (end - held, end, buffer.begin());
        searched += got;
    }

    stream.setPosition (start);
    return found;
}

juce::AudioFormatReader* CheckedFlacFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    // A null source goes on to the framework.
    if (source != nullptr && ! holdsFlacMarker (*source))
    {
        if (deleteStreamIfOpeningFails)
            delete source;

        return nullptr;
    }

    return juce::FlacAudioFormat::createReaderFor (source, deleteStreamIfOpeningFails);
}
