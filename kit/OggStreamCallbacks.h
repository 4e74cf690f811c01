#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

// libvorbisfile reading a juce::InputStream, as the framework's Ogg reader has it read one.
// Without seeking the decoder takes the stream as it comes, from its start to its end.
namespace oggStream
{
inline size_t read (void* buffer, size_t size, size_t count, void* stream)
{
    return (size_t) std::max (0, static_cast<juce::InputStream*> (stream)->read (buffer, (int) (size * count))) / size;
}

inline int seek (void* stream, ogg_int64_t offset, int whence)
{
    auto& in = *static_cast<juce::InputStream*> (stream);

    if (whence == SEEK_CUR)
        offset += in.getPosition();
    else if (whence == SEEK_END)
        offset += in.getTotalLength();

    return in.setPosition (offset) ? 0 : -1;
}

inline long tell (void* stream)
{
    return (long) static_cast<juce::InputStream*> (stream)->getPosition();
}

inline ov_callbacks callbacks (bool seekable)
{
    return seekable ? ov_callbacks { read, seek, nullptr, tell } : ov_callbacks { read, nullptr, nullptr, nullptr };
}
}
