#include "kit/SampleCache.h"
#include "kit/SampleFiles.h"
#include "kit/SampleMemory.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

// Loading a kit's worth of 16-bit stereo WAV files into the cache (decode, MD5, peaks),
// measured beside /usr/bin/md5sum over the same files in the same run: reading and
// hashing is the floor, so the load should stay close to it.
// MORV_SAMPLE_BENCH_MB sets the total size (default 1024).

namespace
{
constexpr juce::int64 fileBytes = juce::int64 (64) << 20;

struct BenchFiles
{
    BenchFiles()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("morv-bench-samples-", "", false);
        folder.createDirectory();

        const auto megabytes = juce::jmax (1, juce::SystemStats::getEnvironmentVariable ("MORV_SAMPLE_BENCH_MB", "1024").getIntValue());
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

    // Only allocating and faulting in the decoded buffers, the same way the loader does.
    double touchDecodedSeconds() const
    {
        const auto start = std::chrono::steady_clock::now();
        {
            std::vector<std::shared_ptr<float>> buffers;
            for (auto& f : files)
            {
                const auto floats = (size_t) (f.getSize() - 44) / 2;
                buffers.push_back (quib::allocateSampleMemory (floats));
                for (size_t i = 0; i < floats; i += 1024)   // fault every page in
                    buffers.back().get()[i] = 1.0f;
            }
        }
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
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
    bench.md5sumSeconds();   // warms the page cache for both sides

    double loadSeconds = 0.0, hashSeconds = 0.0, touchSeconds = 0.0;

    for (auto _ : state)
    {
        hashSeconds += bench.md5sumSeconds();
        touchSeconds += bench.touchDecodedSeconds();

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
    state.counters["touch_MBps"] = megabytes / touchSeconds;
    state.counters["load_per_md5sum"] = loadSeconds / hashSeconds;
    state.counters["load_per_floor"] = loadSeconds / std::max (hashSeconds, touchSeconds);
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

BENCHMARK (SampleLoadVersusMd5sum)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (JuceMd5OfFiles)->UseRealTime()->Iterations (2)->Unit (benchmark::kMillisecond);
