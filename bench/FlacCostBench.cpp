#include "kit/SampleCache.h"

#include "CoreLimit.h"
#include "CostFiles.h"
#include "PeakMemory.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

// What long FLAC files cost: loading ten minutes into the cache, and its first half as a broken
// download leaves it, beside libFLAC's bare decode of both (time and peak resident memory), and
// cutting ten seconds from the start and from 9:40. 48 kHz stereo 16-bit at level 5, a chord
// over noise that compresses as recordings do, on one core, the files in the page cache.

namespace
{
constexpr int rate = 48000;
constexpr juce::int64 tenMinuteFrames = juce::int64 (600) * rate;

// Ten minutes of a chord over faint noise, encoded whole with the library's defaults at level 5
// (blocks of 4096 frames). A chord alone is predicted almost exactly; the noise is what leaves
// the file at about 44 % of its PCM, as recordings come out.
bool encodeTenMinutes (const juce::File& file)
{
    auto* encoder = FLAC__stream_encoder_new();
    if (encoder == nullptr)
        return false;

    FLAC__stream_encoder_set_channels (encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample (encoder, 16);
    FLAC__stream_encoder_set_sample_rate (encoder, rate);
    FLAC__stream_encoder_set_compression_level (encoder, 5);
    FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) tenMinuteFrames);

    auto ok = FLAC__stream_encoder_init_file (encoder, file.getFullPathName().toRawUTF8(), nullptr, nullptr)
              == FLAC__STREAM_ENCODER_INIT_STATUS_OK;

    constexpr int chunk = 4096;
    constexpr double noiseLevel = 0.0012;
    std::vector<FLAC__int32> interleaved (2 * chunk);
    auto noise = 12345u;

    for (juce::int64 done = 0; ok && done < tenMinuteFrames; done += chunk)
    {
        const auto n = (int) std::min<juce::int64> (chunk, tenMinuteFrames - done);
        for (int i = 0; i < n; ++i)
        {
            // In double: a float time ten minutes in is too coarse for a clean sine.
            const auto t = (double) (done + i) / rate;
            double chord = 0.0;
            for (auto hz : { 220.0, 277.2, 329.6 })
                chord += 0.2 * std::sin (juce::MathConstants<double>::twoPi * hz * t);
            for (int ch = 0; ch < 2; ++ch)
            {
                noise = noise * 1664525u + 1013904223u;
                const auto value = chord + noiseLevel * ((double) (noise >> 8) / 8388608.0 - 1.0);
                interleaved[(size_t) (2 * i + ch)] = (FLAC__int32) std::lrint (value * 32767.0);
            }
        }
        ok = FLAC__stream_encoder_process_interleaved (encoder, interleaved.data(), (unsigned) n);
    }

    // Finishing writes the final header (length, checksum) even after a failure; it must run.
    ok = FLAC__stream_encoder_finish (encoder) && ok;
    FLAC__stream_encoder_delete (encoder);
    return ok;
}

// libFLAC's plain decode to the end, nothing kept.
FLAC__StreamDecoderWriteStatus countFrames (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                            const FLAC__int32* const*, void* decoded)
{
    static_cast<BareDecode*> (decoded)->frames += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void countError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* decoded)
{
    ++static_cast<BareDecode*> (decoded)->faults;
}

BareDecode decodeToEnd (const juce::File& file)
{
    BareDecode result;
    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return result;

    if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), countFrames, nullptr,
                                        countError, &result)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        result.opened = true;
        FLAC__stream_decoder_process_until_end_of_stream (decoder);
        result.total = (juce::int64) FLAC__stream_decoder_get_total_samples (decoder);
    }
    FLAC__stream_decoder_delete (decoder);
    return result;
}

// The ten minutes and the first half of its bytes, made once per run.
struct FlacCostFiles : CostFiles
{
    FlacCostFiles() : CostFiles ("morv-bench-flaccost-")
    {
        tenMinutes = folder.getChildFile ("ten-minutes.flac");
        firstHalf = folder.getChildFile ("first-half.flac");

        // Checked end to end, so a broken stream cannot pass for a fast one.
        const auto decoded = encodeTenMinutes (tenMinutes) ? decodeToEnd (tenMinutes) : BareDecode {};
        if (! decoded.opened || decoded.faults != 0 || decoded.frames != tenMinuteFrames
            || decoded.total != tenMinuteFrames)
        {
            problem << tenMinutes.getFileName() << ": " << decoded.frames << " frames decoded, " << decoded.faults
                    << " errors, " << decoded.total << " by the header, " << tenMinuteFrames << " wanted; ";
            return;
        }

        juce::MemoryBlock bytes;
        if (! tenMinutes.loadFileAsData (bytes) || ! firstHalf.replaceWithData (bytes.getData(), bytes.getSize() / 2))
            problem << firstHalf.getFileName() << " could not be written; ";
    }

    juce::File tenMinutes, firstHalf;
};

FlacCostFiles& flacCostFiles()
{
    static FlacCostFiles files;
    return files;
}

void FlacTenMinuteLoad (benchmark::State& state)
{
    auto& files = flacCostFiles();
    if (files.ready (state))
        CostFiles::measureLoad (state, files.tenMinutes);
}

void FlacFirstHalfLoad (benchmark::State& state)
{
    auto& files = flacCostFiles();
    if (files.ready (state))
        CostFiles::measureLoad (state, files.firstHalf);
}

// The first half ends inside a frame, which libFLAC reports as damage.
void FlacBareDecode (benchmark::State& state, juce::File FlacCostFiles::*which)
{
    auto& files = flacCostFiles();
    if (files.ready (state))
        CostFiles::measureBareDecode (state, files.*which, decodeToEnd, true);
}

// Ten seconds from the argument's second of the ten minutes.
void FlacCutAt (benchmark::State& state)
{
    auto& files = flacCostFiles();
    if (! files.ready (state))
        return;

    const auto start = (juce::int64) state.range (0) * rate;
    files.measureCut (state, files.tenMinutes, start, start + 10 * rate);
    CostFiles::describe (state, files.tenMinutes, tenMinuteFrames);
}
}

BENCHMARK (FlacTenMinuteLoad)->UseRealTime()->Iterations (1)->Repetitions (5)->ReportAggregatesOnly (true)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (FlacFirstHalfLoad)->UseRealTime()->Iterations (1)->Repetitions (5)->ReportAggregatesOnly (true)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (FlacBareDecode, TenMinutes, &FlacCostFiles::tenMinutes)
    ->UseRealTime()->Iterations (1)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (FlacBareDecode, FirstHalf, &FlacCostFiles::firstHalf)
    ->UseRealTime()->Iterations (1)->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMillisecond);
BENCHMARK (FlacCutAt)->Arg (0)->Arg (580)->UseRealTime()->Iterations (1)->Repetitions (5)
    ->ReportAggregatesOnly (true)->Unit (benchmark::kMillisecond);
