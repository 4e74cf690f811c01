/*
 * Opens the data with the Vorbis library through the shared stream callbacks, compares each
 * chained link's channels and rate with the first, and puts the stream back. createReaderFor
 * refuses the source on a mismatch.
 */
#include "kit/CheckedOggFormat.h"

#include "kit/OggStreamCallbacks.h"

bool oggStreamsAgree (juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    OggVorbis_File vorbis;
    bool agree = true;

    // Data the library cannot open leaves agree true.
    if (ov_open_callbacks (&stream, &vorbis, nullptr, 0, oggStream::callbacks (true)) == 0)
    {
        const auto* first = ov_info (&vorbis, 0);

        for (int link = 1; link < ov_streams (&vorbis) && agree; ++link)
        {
            const auto* info = ov_info (&vorbis, link);
            // A missing info for either link counts as a mismatch.
            agree = first != nullptr && info != nullptr && info->channels == first->channels && info->rate == first->rate;
        }

        ov_clear (&vorbis);
    }

    stream.setPosition (start);
    return agree;
}

juce::AudioFormatReader* CheckedOggFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source != nullptr && ! oggStreamsAgree (*source))
    {
        if (deleteStreamIfOpeningFails)
            delete source;

        return nullptr;
    }

    return juce::OggVorbisAudioFormat::createReaderFor (source, deleteStreamIfOpeningFails);
}
