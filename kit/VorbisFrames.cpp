#include "kit/VorbisFrames.h"
#include "kit/OggStreamCallbacks.h"

#include <algorithm>
#include <cstring>

#include <ogg/ogg.h>
#include <vorbis/codec.h>

namespace
{
// The channel count and rate of a Vorbis identification header at the start of a page's body.
bool readIdentification (const ogg_page& page, int& channels, long& rate)
{
    const auto* body = page.body;

    if (page.body_len < 16 || body[0] != 1 || std::memcmp (body + 1, "vorbis", 6) != 0)
        return false;

    channels = body[11];
    rate = (long) ((juce::uint32) body[12] | (juce::uint32) body[13] << 8 | (juce::uint32) body[14] << 16
                   | (juce::uint32) body[15] << 24);
    return true;
}

// Follows one stream's packets and granule positions page by page, as the decoder will count
// its frames.
class GranuleCheck
{
public:
    explicit GranuleCheck (int serial)
    {
        ogg_stream_init (&stream, serial);
        vorbis_info_init (&info);
        vorbis_comment_init (&comment);
    }

    ~GranuleCheck()
    {
        vorbis_comment_clear (&comment);
        vorbis_info_clear (&info);
        ogg_stream_clear (&stream);
    }

    // False once the page breaks what an exact seek relies on. A stream chained on, or another
    // beside it, breaks it too: libogg takes no page of another serial number, and where audio
    // should follow, a header comes.
    bool add (ogg_page& page)
    {
        if (ogg_stream_pagein (&stream, &page) != 0)
            return false;

        const bool headerPage = headers < 3;
        int audioPackets = 0;
        ogg_packet packet;

        for (int got; (got = ogg_stream_packetout (&stream, &packet)) != 0;)
        {
            if (got < 0)
                continue;   // a page lost or damaged: the decode leaves out its frames, the granules after it do not

            if (headers < 3)
            {
                if (vorbis_synthesis_headerin (&info, &comment, &packet) != 0)
                    return false;
                ++headers;
                continue;
            }

            const auto block = vorbis_packet_blocksize (&info, &packet);
            if (block <= 0)
                return false;

            // The first packet only primes the decoder; each after it completes half of two
            // windows.
            decoded += previousBlock > 0 ? previousBlock / 4 + block / 4 : 0;
            previousBlock = block;
            ++audioPackets;
        }

        const auto granule = ogg_page_granulepos (&page);

        // The audio begins on a page of its own, not on the one the headers end on.
        if (headerPage)
            return audioPackets == 0 && granule == 0 && ! (headers == 3 && lastSegmentContinues (page));

        // The last page's position only trims the end, which the decoder does alike however it
        // got there.
        return audioPackets == 0 || ogg_page_eos (&page) || granule == decoded;
    }

    bool complete() const { return headers == 3; }

private:
    static bool lastSegmentContinues (const ogg_page& page)
    {
        const auto segments = page.header[26];
        return segments > 0 && page.header[27 + segments - 1] == 255;
    }

    ogg_stream_state stream;
    vorbis_info info;
    vorbis_comment comment;
    int headers = 0;
    long previousBlock = 0;
    juce::int64 decoded = 0;
};

// The identification and setup packets of one Vorbis stream, collected page by page. The comment
// packet between them is left out: it changes nothing the decoder does.
class VorbisHeaders
{
public:
    explicit VorbisHeaders (int serialNumber) : serial (serialNumber) { ogg_stream_init (&stream, serial); }
    ~VorbisHeaders() { ogg_stream_clear (&stream); }

    const int serial;

    // Whether the page brought a header packet.
    bool add (ogg_page& page)
    {
        if (headers == 3 || ogg_page_serialno (&page) != serial || ogg_stream_pagein (&stream, &page) != 0)
            return false;

        const auto before = headers;
        ogg_packet packet;

        for (int got; headers < 3 && (got = ogg_stream_packetout (&stream, &packet)) != 0;)
        {
            if (got < 0)
                continue;

            if (headers == 0)
                identification.replaceAll (packet.packet, (size_t) packet.bytes);
            else if (headers == 2)
                setup.replaceAll (packet.packet, (size_t) packet.bytes);

            ++headers;
        }

        return headers > before;
    }

    // Whether the headers either stream has so far differ from the other's.
    bool differFrom (const VorbisHeaders& other) const
    {
        const auto differ = [] (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
        {
            return ! a.isEmpty() && ! b.isEmpty() && a != b;
        };

        return differ (identification, other.identification) || differ (setup, other.setup);
    }

private:
    ogg_stream_state stream;
    int headers = 0;
    juce::MemoryBlock identification, setup;

    JUCE_DECLARE_NON_COPYABLE (VorbisHeaders)
};
}

VorbisPages VorbisPages::of (const juce::File& source, const std::function<bool()>& shouldStop)
{
    VorbisPages pages;
    juce::FileInputStream in (source);

    if (! in.openedOk())
        return pages;

    ogg_sync_state sync;
    ogg_sync_init (&sync);
    std::unique_ptr<GranuleCheck> check;
    std::unique_ptr<VorbisHeaders> link, linkBefore;   // the Vorbis stream now coming, and the one before it
    bool exact = true, first = true;
    int firstChannels = 0;
    long firstRate = 0;

    for (;;)
    {
        ogg_page page;
        const auto found = ogg_sync_pageseek (&sync, &page);

        if (found == 0)
        {
            constexpr int chunk = 1 << 20;
            auto* buffer = ogg_sync_buffer (&sync, chunk);
            const auto n = buffer != nullptr && ! stopRequested (shouldStop) ? in.read (buffer, chunk) : 0;

            if (n <= 0)
                break;

            ogg_sync_wrote (&sync, n);
            continue;
        }

        if (found < 0)
            continue;   // bytes that are no page: a damaged page, or a header before the stream

        int channels = 0;
        long rate = 0;

        // The first page of a Vorbis stream; one of another codec the decoder passes by.
        if (ogg_page_bos (&page) && readIdentification (page, channels, rate))
        {
            if (first)
            {
                first = false;
                firstChannels = channels;
                firstRate = rate;
                check = std::make_unique<GranuleCheck> (ogg_page_serialno (&page));
            }
            else
            {
                pages.linksAgree = pages.linksAgree && channels == firstChannels && rate == firstRate;
            }

            linkBefore = std::move (link);
            link = std::make_unique<VorbisHeaders> (ogg_page_serialno (&page));
        }

        // libvorbisfile takes a stream under the serial number of the one before it for more of
        // that one and decodes it with that one's setup: noise, unless their headers agree.
        if (link != nullptr && link->add (page) && linkBefore != nullptr && linkBefore->serial == link->serial
            && link->differFrom (*linkBefore))
            pages.linksAgree = false;

        exact = exact && check != nullptr && check->add (page);
    }

    exact = exact && check != nullptr && check->complete();
    ogg_sync_clear (&sync);
    pages.seeksExactly = exact;
    return pages;
}

VorbisFrames::VorbisFrames (const juce::File& source, juce::int64 first, bool seek)
    : file (source)
{
    if (! file.openedOk())
        return;

    if (seek && first > 0 && open (true))
    {
        if (ov_pcm_seek (vorbis.get(), first) == 0)
        {
            position = first;
            return;
        }

        close();
    }

    // Read as a stream, never seeking: opened seekable, the decoder steps from the headers
    // straight into the second stream of a chain whose first is a page long.
    if (open (false))
        skip (first);
}

VorbisFrames::~VorbisFrames()
{
    close();
}

bool VorbisFrames::open (bool seekable)
{
    file.setPosition (0);
    in = std::make_unique<juce::BufferedInputStream> (&file, 1 << 16, false);
    vorbis = std::make_unique<OggVorbis_File>();
    opened = ov_open_callbacks (in.get(), vorbis.get(), nullptr, 0, oggStream::callbacks (seekable)) == 0;

    if (const auto* info = opened ? ov_info (vorbis.get(), -1) : nullptr)
    {
        numChannels = info->channels;
        rate = info->rate;
    }

    return opened;
}

void VorbisFrames::close()
{
    if (opened)
        ov_clear (vorbis.get());

    opened = false;
}

int VorbisFrames::next (int maxFrames, float**& pcm)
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

        // A chained stream of other channels or another rate is no more of the same sound.
        const auto* info = ov_info (vorbis.get(), -1);
        agree = info != nullptr && info->channels == numChannels && info->rate == rate;

        if (! agree)
            break;

        position += n;
        return (int) n;
    }

    ended = true;
    return 0;
}

int VorbisFrames::read (float* const* dest, int numDestChannels, int maxFrames)
{
    jassert (numDestChannels <= numChannels);
    int done = 0;

    while (done < maxFrames)
    {
        float** pcm = nullptr;
        const auto n = next (maxFrames - done, pcm);

        if (n == 0)
            break;

        for (int ch = 0; ch < std::min (numDestChannels, numChannels); ++ch)
            std::memcpy (dest[ch] + done, pcm[ch], (size_t) n * sizeof (float));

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
        const auto n = next ((int) std::min (numFrames - done, (juce::int64) 4096), pcm);

        if (n == 0)
            break;

        done += n;
    }

    return done;
}
