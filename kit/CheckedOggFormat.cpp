#include "kit/CheckedOggFormat.h"

#include <cstdio>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace
{
// The framework reader's own callbacks, so the chain seen here is the one it will see.
size_t readFrom (void* buffer, size_t size, size_t count, void* stream)
{
    return (size_t) static_cast<juce::InputStream*> (stream)->read (buffer, (int) (size * count)) / size;
}

int seekIn (void* stream, ogg_int64_t offset, int whence)
{
    auto& in = *static_cast<juce::InputStream*> (stream);

    if (whence == SEEK_CUR)
        offset += in.getPosition();
    else if (whence == SEEK_END)
        offset += in.getTotalLength();

    in.setPosition (offset);
    return 0;
}

long tellOf (void* stream)
{
    return (long) static_cast<juce::InputStream*> (stream)->getPosition();
}
}

bool oggStreamsAgree (juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    const ov_callbacks callbacks { readFrom, seekIn, nullptr, tellOf };
    OggVorbis_File vorbis;
    bool agree = true;

    if (ov_open_callbacks (&stream, &vorbis, nullptr, 0, callbacks) == 0)
    {
        const auto* first = ov_info (&vorbis, 0);

        for (int link = 1; link < ov_streams (&vorbis) && agree; ++link)
        {
            const auto* info = ov_info (&vorbis, link);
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
