#include "kit/VorbisFrames.h"

#include <algorithm>
#include <cstring>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace
{
size_t readFrom (void* buffer, size_t size, size_t count, void* stream)
{
    return (size_t) std::max (0, static_cast<juce::InputStream*> (stream)->read (buffer, (int) (size * count))) / size;
}

bool stopRequested (const std::function<bool()>& shouldStop)
{
    return shouldStop != nullptr && shouldStop();
}
}

VorbisFrames::VorbisFrames (const juce::File& source)
    : file (source), in (&file, 1 << 16, false), vorbis (std::make_unique<OggVorbis_File>())
{
    // Read as a stream, never seeking: opened seekable, the decoder steps from the headers
    // straight into the second stream of a chain whose first is a page long.
    const ov_callbacks callbacks { readFrom, nullptr, nullptr, nullptr };
    opened = file.openedOk() && ov_open_callbacks (&in, vorbis.get(), nullptr, 0, callbacks) == 0;
}

VorbisFrames::~VorbisFrames()
{
    if (opened)
        ov_clear (vorbis.get());
}

int VorbisFrames::next (int maxFrames, float**& pcm, int& numChannels)
{
    while (opened && ! ended && maxFrames > 0)
    {
        int link = 0;
        const auto n = ov_read_float (vorbis.get(), &pcm, maxFrames, &link);

        // Pages lost or damaged, or the step from one chained stream to the next: decoding goes
        // on after it, as other programs' does.
        if (n == OV_HOLE)
            continue;

        if (n <= 0)
            break;

        const auto* info = ov_info (vorbis.get(), -1);
        numChannels = info != nullptr ? info->channels : 0;
        return (int) n;
    }

    ended = true;
    return 0;
}

int VorbisFrames::read (float* const* dest, int numDestChannels, int maxFrames)
{
    int done = 0;

    while (done < maxFrames)
    {
        float** pcm = nullptr;
        int numChannels = 0;
        const auto n = next (maxFrames - done, pcm, numChannels);

        if (n == 0)
            break;

        for (int ch = 0; ch < numDestChannels; ++ch)
        {
            if (ch < numChannels)
                std::memcpy (dest[ch] + done, pcm[ch], (size_t) n * sizeof (float));
            else
                std::fill (dest[ch] + done, dest[ch] + done + n, 0.0f);
        }

        done += n;
    }

    return done;
}

juce::int64 VorbisFrames::skip (juce::int64 numFrames, const std::function<bool()>& shouldStop)
{
    juce::int64 done = 0;

    while (done < numFrames && ! stopRequested (shouldStop))
    {
        float** pcm = nullptr;
        int numChannels = 0;
        const auto n = next ((int) std::min (numFrames - done, (juce::int64) 4096), pcm, numChannels);

        if (n == 0)
            break;

        done += n;
    }

    return done;
}

DecodedVorbis::DecodedVorbis (const juce::File& file, int channels, juce::int64 maxKept, juce::int64 maxCounted,
                              const std::function<bool()>& shouldStop)
    : numChannels (channels)
{
    VorbisFrames stream (file);

    while (numFrames < maxKept && ! stopRequested (shouldStop))
    {
        const auto wanted = (int) std::min ((juce::int64) blockFrames, maxKept - numFrames);
        std::unique_ptr<float[]> block (new float[(size_t) blockFrames * (size_t) numChannels]);
        std::vector<float*> dest;
        for (int ch = 0; ch < numChannels; ++ch)
            dest.push_back (block.get() + (size_t) ch * blockFrames);

        const auto got = stream.read (dest.data(), numChannels, wanted);
        numFrames += got;

        if (got > 0)
            blocks.push_back (std::move (block));

        if (got < wanted)
            return;   // the stream's end
    }

    numFrames += stream.skip (maxCounted - numFrames, shouldStop);
}

void DecodedVorbis::moveInto (juce::AudioBuffer<float>& audio, int start, int end)
{
    jassert (end <= numFrames);

    for (auto frame = start; frame < end;)
    {
        const auto index = (size_t) (frame / blockFrames);
        const auto offset = frame % blockFrames;
        const auto n = std::min (blockFrames - offset, end - frame);

        for (int ch = 0; ch < std::min (numChannels, audio.getNumChannels()); ++ch)
            std::memcpy (audio.getWritePointer (ch, frame), blocks[index].get() + (size_t) ch * blockFrames + (size_t) offset,
                         (size_t) n * sizeof (float));

        frame += n;

        if (frame % blockFrames == 0)
            blocks[index].reset();
    }
}
