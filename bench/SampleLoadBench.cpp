#include "kit/SampleCache.h"
#include "kit/SampleFiles.h"
#include "kit/SampleMemory.h"

#include "CoreLimit.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// The first load of a folder of 16-bit stereo WAV files into the cache (decode, MD5, peaks),
// measured beside /usr/bin/md5sum over the same files in the same run: reading and hashing is
// the floor, so the load should stay close to it. Both sides read files the kernel has just
// been told to drop from its page cache, with nothing allocated or touched ahead, on the
// number of cores given as argument (the highest of the process's allowed cores).
// MORV_SAMPLE_BENCH_MB sets the total size (default 1000, in files of 10 MB).

namespace
{
constexpr juce::int64 fileBytes = juce::int64 (10) << 20;

struct BenchFiles
{
    BenchFiles()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("morv-bench-samples-", "", false);
        folder.createDirectory();

        const auto megabytes = juce::jmax (1, juce::SystemStats::getEnvironmentVariable ("MORV_SAMPLE_BENCH_MB", "1000").getIntValue());
        auto remaining = juce::int64 (megabytes) << 20;

        for (int index = 0; remaining > 0; ++index)
        {
            const auto bytes = juce::jmin (remaining, fileBytes);
            files.add (writeNoiseWav (folder.getChildFile ("noise-" + juce::String (index) + ".wav"), bytes, (juce::uint32) index + 1));
            totalBytes += files.getReference (index).getSize();
            remaining -= bytes;
        }
    }

    ~BenchFiles() { folder.deleteRecursively(); }

    static juce::File writeNoiseWav (const juce::File& file, juce::int64 bytes, juce::uint32 seed)
    {
        const auto dataBytes = (juce::uint32) (bytes - 44) & ~3u;
        juce::FileOutputStream out (file);
        out.write ("RIFF", 4);
        out.writeInt ((int) (36 + dataBytes));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort (2);
        out.writeInt (44100);
        out.writeInt (44100 * 4);
        out.writeShort (4);
        out.writeShort (16);
        out.write ("data", 4);
        out.writeInt ((int) dataBytes);

        std::vector<juce::uint32> block (1 << 16);
        auto state = seed * 2654435761u;
        for (juce::uint32 written = 0; written < dataBytes;)
        {
            for (auto& word : block)
                word = (state = state * 1664525u + 1013904223u);
            const auto n = juce::jmin ((juce::uint32) (block.size() * 4), dataBytes - written);
            out.write (block.data(), n);
            written += n;
        }
        return file;
    }

    // Written data is synced first: only clean pages can be dropped.
    bool dropFromPageCache() const
    {
        bool dropped = true;
        for (auto& f : files)
        {
            const auto fd = ::open (f.getFullPathName().toRawUTF8(), O_RDONLY);
            if (fd < 0)
                return false;
            ::fdatasync (fd);
            dropped = ::posix_fadvise (fd, 0, 0, POSIX_FADV_DONTNEED) == 0 && dropped;
            ::close (fd);
        }
        return dropped;
    }

    double md5sumSeconds() const
    {
        juce::StringArray args { "/usr/bin/md5sum" };
        for (auto& f : files)
            args.add (f.getFullPathName());

        const auto start = std::chrono::steady_clock::now();
        juce::ChildProcess process;
        if (! process.start (args))
            return 0.0;
        process.readAllProcessOutput();
        process.waitForProcessToFinish (-1);
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    juce::File folder;
    juce::Array<juce::File> files;
    juce::int64 totalBytes = 0;
};

BenchFiles& benchFiles()
{
    static BenchFiles files;
    return files;
}

void SampleLoadVersusMd5sum (benchmark::State& state)
{
    auto& bench = benchFiles();
    const CoreLimit cores ((int) state.range (0));
    double loadSeconds = 0.0, hashSeconds = 0.0;

    for (auto _ : state)
    {
        if (! bench.dropFromPageCache())
            state.SkipWithError ("the files could not be dropped from the page cache");
        hashSeconds += bench.md5sumSeconds();
        bench.dropFromPageCache();

        const auto start = std::chrono::steady_clock::now();
        {
            SampleCache cache;
            for (auto& f : bench.files)
            {
                juce::String error;
                auto sample = cache.load (f, error);
                if (sample == nullptr || sample->md5.isEmpty())
                    state.SkipWithError (("load failed: " + error).toRawUTF8());
            }
            cache.purge();
        }
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        loadSeconds += seconds;
        state.SetIterationTime (seconds);
    }

    const auto megabytes = (double) bench.totalBytes / (1024.0 * 1024.0) * (double) state.iterations();
    state.counters["files_MB"] = (double) bench.totalBytes / (1024.0 * 1024.0);
    state.counters["load_MBps"] = megabytes / loadSeconds;
    state.counters["md5sum_MBps"] = megabytes / hashSeconds;
    state.counters["load_per_md5sum"] = loadSeconds / hashSeconds;
}

// The same load with the files already in the page cache, on one core: what the loader's own
// work costs (hash, decode, peaks) without the disk and, mostly, without the first touch of
// fresh memory, whose cost on a virtual machine swings with the host.
void SampleLoadFromPageCache (benchmark::State& state)
{
    auto& bench = benchFiles();
    const CoreLimit cores (1);

    for (auto _ : state)
    {
        SampleCache cache;
        for (auto& f : bench.files)
        {
            juce::String error;
            if (cache.load (f, error) == nullptr)
                state.SkipWithError (("load failed: " + error).toRawUTF8());
        }
        cache.purge();
    }

    state.counters["MBps"] = benchmark::Counter ((double) bench.totalBytes / (1024.0 * 1024.0) * (double) state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

// Ogg Vorbis files loaded from the page cache on one core: decoding dominates, so this shows
// what the compressed path costs around it (opening, copying, peaks, MD5). Eight files of
// 20 s of 44.1 kHz stereo, a chord over noise, written by the framework's encoder.
struct OggBenchFiles
{
    OggBenchFiles()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("morv-bench-ogg-", "", false);
        folder.createDirectory();

        juce::AudioBuffer<float> audio (2, 20 * 44100);
        auto state = 12345u;
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const auto t = (float) i / 44100.0f;
            float chord = 0.0f;
            for (auto hz : { 220.0f, 277.2f, 329.6f })
                chord += 0.2f * std::sin (juce::MathConstants<float>::twoPi * hz * t);
            for (int ch = 0; ch < 2; ++ch)
            {
                state = state * 1664525u + 1013904223u;
                audio.setSample (ch, i, chord + 0.05f * ((float) (state >> 8) / 8388608.0f - 1.0f));
            }
        }

        juce::OggVorbisAudioFormat ogg;
        for (int index = 0; index < 8; ++index)
        {
            const auto file = folder.getChildFile ("chord-" + juce::String (index) + ".ogg");
            std::unique_ptr<juce::AudioFormatWriter> writer (ogg.createWriterFor (new juce::FileOutputStream (file), 44100.0, 2,
                                                                                  16, {}, 0));
            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
            files.add (file);
        }
    }

    ~OggBenchFiles() { folder.deleteRecursively(); }

    juce::File folder;
    juce::Array<juce::File> files;
};

void OggLoadFromPageCache (benchmark::State& state)
{
    static OggBenchFiles bench;
    const CoreLimit cores (1);
    juce::int64 frames = 0;

    for (auto _ : state)
    {
        SampleCache cache;
        for (auto& f : bench.files)
        {
            juce::String error;
            if (auto sample = cache.load (f, error))
                frames += sample->audio.getNumSamples();
            else
                state.SkipWithError (("load failed: " + error).toRawUTF8());
        }
        cache.purge();
    }

    state.counters["frames_per_s"] = benchmark::Counter ((double) frames, benchmark::Counter::kIsRate);
}

// JUCE's MD5 over the same files, for seeing where the load's time goes.
void JuceMd5OfFiles (benchmark::State& state)
{
    auto& bench = benchFiles();
    for (auto _ : state)
        for (auto& f : bench.files)
            benchmark::DoNotOptimize (md5OfFile (f));

    state.counters["MBps"] = benchmark::Counter ((double) bench.totalBytes / (1024.0 * 1024.0) * (double) state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
}

BENCHMARK (SampleLoadVersusMd5sum)->Arg (1)->Arg (2)->ArgName ("cores")->UseManualTime()->Iterations (1)
    ->Repetitions (5)->ReportAggregatesOnly (true)->Unit (benchmark::kMillisecond);
BENCHMARK (SampleLoadFromPageCache)->UseRealTime()->Iterations (2)->Repetitions (5)->ReportAggregatesOnly (true)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (OggLoadFromPageCache)->UseRealTime()->Iterations (2)->Unit (benchmark::kMillisecond);
BENCHMARK (JuceMd5OfFiles)->UseRealTime()->Iterations (2)->Unit (benchmark::kMillisecond);
