#include "kit/SampleCache.h"

#include "CoreLimit.h"
#include "CostFiles.h"
#include "PeakMemory.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

// What long Ogg Vorbis files cost: loading ten minutes into the cache beside libvorbisfile's
// bare decode of the same file (time and peak resident memory), and cutting ten seconds from
// the start and from near the end of an hour. 48 kHz stereo at the lowest quality, a chord over
// noise, on one core, the files in the page cache.

namespace
{
constexpr int rate = 48000;

// A short stretch encoded once; long streams repeat its audio packets, which takes a moment where
// encoding an hour would take minutes.
struct EncodedStretch
{
    EncodedStretch()
    {
        vorbis_info_init (&info);
        vorbis_encode_init_vbr (&info, 2, rate, 0.0f);   // the lowest quality oggenc offers as -q 0

        vorbis_comment comment;
        vorbis_comment_init (&comment);
        vorbis_dsp_state dsp;
        vorbis_analysis_init (&dsp, &info);
        vorbis_block block;
        vorbis_block_init (&dsp, &block);

        ogg_packet header[3];
        vorbis_analysis_headerout (&dsp, &comment, &header[0], &header[1], &header[2]);
        for (auto& h : header)
            headers.emplace_back (h.packet, h.packet + h.bytes);

        const int frames = 16 * rate;
        auto noise = 12345u;
        constexpr int chunk = 4096;
        for (int done = 0;; done += chunk)
        {
            const auto n = std::min (chunk, frames - done);
            if (n > 0)
            {
                auto** buffer = vorbis_analysis_buffer (&dsp, n);
                for (int i = 0; i < n; ++i)
                {
                    const auto t = (float) (done + i) / (float) rate;
                    float chord = 0.0f;
                    for (auto hz : { 220.0f, 277.2f, 329.6f })
                        chord += 0.2f * std::sin (juce::MathConstants<float>::twoPi * hz * t);
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        noise = noise * 1664525u + 1013904223u;
                        buffer[ch][i] = chord + 0.05f * ((float) (noise >> 8) / 8388608.0f - 1.0f);
                    }
                }
            }
            vorbis_analysis_wrote (&dsp, std::max (n, 0));   // 0 marks the end

            while (vorbis_analysis_blockout (&dsp, &block) == 1)
            {
                vorbis_analysis (&block, nullptr);
                vorbis_bitrate_addblock (&block);
                ogg_packet packet;
                while (vorbis_bitrate_flushpacket (&dsp, &packet) == 1)
                    packets.push_back ({ std::vector<unsigned char> (packet.packet, packet.packet + packet.bytes),
                                         (int) vorbis_packet_blocksize (&info, &packet) });
            }

            if (n <= 0)
                break;
        }

        vorbis_block_clear (&block);
        vorbis_dsp_clear (&dsp);
        vorbis_comment_clear (&comment);
    }

    ~EncodedStretch() { vorbis_info_clear (&info); }

    struct Packet
    {
        std::vector<unsigned char> bytes;
        int blockSize;
    };

    // `frames` of audio: the packets over and over, each granule the frames decoded up to and
    // including its packet (a packet yields a quarter of its block and of the one before it, the
    // first nothing), the last packet's granule trimmed to `frames` as encoders end a stream.
    bool writeRepeated (const juce::File& file, juce::int64 frames) const
    {
        juce::FileOutputStream out (file, 1 << 16);
        if (! out.openedOk())
            return false;
        out.setPosition (0);
        out.truncate();

        ogg_stream_state stream;
        ogg_stream_init (&stream, 0x6d6f7276);
        ogg_page page;
        const auto writePage = [&] { out.write (page.header, (size_t) page.header_len); out.write (page.body, (size_t) page.body_len); };

        for (size_t i = 0; i < headers.size(); ++i)
        {
            auto bytes = headers[i];
            ogg_packet packet {};
            packet.packet = bytes.data();
            packet.bytes = (long) bytes.size();
            packet.b_o_s = i == 0;
            packet.packetno = (ogg_int64_t) i;
            ogg_stream_packetin (&stream, &packet);
        }
        while (ogg_stream_flush (&stream, &page) != 0)
            writePage();

        juce::int64 granule = 0, packetNo = 3;
        int previousBlock = 0;
        for (size_t i = 0; granule < frames; i = (i + 1) % packets.size())
        {
            const auto& p = packets[i];
            granule += previousBlock == 0 ? 0 : previousBlock / 4 + p.blockSize / 4;
            previousBlock = p.blockSize;
            const auto last = granule >= frames;

            auto bytes = p.bytes;
            ogg_packet packet {};
            packet.packet = bytes.data();
            packet.bytes = (long) bytes.size();
            packet.granulepos = last ? frames : granule;
            packet.e_o_s = last;
            packet.packetno = packetNo++;
            ogg_stream_packetin (&stream, &packet);

            while (ogg_stream_pageout (&stream, &page) != 0)
                writePage();
        }
        while (ogg_stream_flush (&stream, &page) != 0)
            writePage();

        ogg_stream_clear (&stream);
        out.flush();
        return out.getStatus().wasOk();
    }

    vorbis_info info;
    std::vector<std::vector<unsigned char>> headers;
    std::vector<Packet> packets;
};

// libvorbisfile's plain decode to the end, nothing kept.
BareDecode decodeToEnd (const juce::File& file)
{
    BareDecode result;
    OggVorbis_File vorbis;
    if (ov_fopen (file.getFullPathName().toRawUTF8(), &vorbis) != 0)
        return result;

    result.opened = true;
    result.total = ov_pcm_total (&vorbis, -1);
    for (;;)
    {
        float** pcm = nullptr;
        int section = 0;
        const auto got = ov_read_float (&vorbis, &pcm, 4096, &section);
        if (got == OV_HOLE)
            ++result.faults;
        else if (got <= 0)
            break;
        else
            result.frames += got;
    }
    ov_clear (&vorbis);
    return result;
}

// The long files, made once per run.
struct OggCostFiles : CostFiles
{
    OggCostFiles() : CostFiles ("morv-bench-oggcost-")
    {
        EncodedStretch stretch;
        tenMinutes = make (stretch, "ten-minutes.ogg", juce::int64 (600) * rate);
        hour = make (stretch, "hour.ogg", juce::int64 (3600) * rate);
    }

    // Checked end to end, so a broken stream cannot pass for a fast one.
    juce::File make (const EncodedStretch& stretch, const char* name, juce::int64 frames)
    {
        const auto file = folder.getChildFile (name);
        const auto decoded = stretch.writeRepeated (file, frames) ? decodeToEnd (file) : BareDecode {};
        if (! decoded.opened || decoded.faults != 0 || decoded.frames != frames || decoded.total != frames)
            problem << name << ": " << decoded.frames << " frames decoded, " << decoded.faults << " holes, "
                    << decoded.total << " by the granules, " << frames << " wanted; ";
        return file;
    }

    juce::File tenMinutes, hour;
};

OggCostFiles& oggCostFiles()
{
    static OggCostFiles files;
    return files;
}

void OggTenMinuteLoad (benchmark::State& state)
{
    auto& files = oggCostFiles();
    if (files.ready (state))
        CostFiles::measureLoad (state, files.tenMinutes);
}

void OggTenMinuteBareDecode (benchmark::State& state)
{
    auto& files = oggCostFiles();
    if (files.ready (state))
        CostFiles::measureBareDecode (state, files.tenMinutes, decodeToEnd, false);
}

// Ten seconds from `startSeconds` of the hour.
void cutFromHour (benchmark::State& state, juce::int64 startSeconds)
{
    auto& files = oggCostFiles();
    if (! files.ready (state))
        return;

    const auto start = startSeconds * rate;
    files.measureCut (state, files.hour, start, start + 10 * rate);
    CostFiles::describe (state, files.hour, juce::int64 (3600) * rate);
}

void OggCutAtStart (benchmark::State& state) { cutFromHour (state, 0); }
void OggCutAtEnd (benchmark::State& state) { cutFromHour (state, 59 * 60); }
}

BENCHMARK (OggTenMinuteLoad)->UseRealTime()->Iterations (1)->Repetitions (5)->ReportAggregatesOnly (true)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (OggTenMinuteBareDecode)->UseRealTime()->Iterations (1)->Repetitions (5)->ReportAggregatesOnly (true)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (OggCutAtStart)->UseRealTime()->Iterations (1)->Repetitions (5)->ReportAggregatesOnly (true)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (OggCutAtEnd)->UseRealTime()->Iterations (1)->Repetitions (5)->ReportAggregatesOnly (true)
    ->Unit (benchmark::kMillisecond);
