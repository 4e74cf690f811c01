#pragma once

#include "kit/HostText.h"
#include "kit/SampleCache.h"

#include "CoreLimit.h"
#include "PeakMemory.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <memory>

// What the format's own library made of a file decoded to its end, keeping nothing.
struct BareDecode
{
    juce::int64 frames = 0, total = -1;   // decoded, and as the stream's header or positions claim
    int faults = 0;                       // damage it went on after
    bool opened = false;
};

// The long files of a cost benchmark, made once per run in a folder of their own that goes with
// the process, and the cuts made from them.
struct CostFiles
{
    explicit CostFiles (const char* folderPrefix)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile (folderPrefix, "", false)),
          cuts (folder.getChildFile ("cuts"))
    {
        folder.createDirectory();
    }

    ~CostFiles() { folder.deleteRecursively(); }

    CostFiles (const CostFiles&) = delete;
    CostFiles& operator= (const CostFiles&) = delete;

    // A file that came out wrong skips every case, so it cannot pass for a fast one.
    bool ready (benchmark::State& state) const
    {
        if (problem.isEmpty())
            return true;
        state.SkipWithError (problem.toRawUTF8());
        return false;
    }

    // start..end of `source` cut again every time, on one core: a cut already on disk would be
    // reused, so it is deleted after each.
    void measureCut (benchmark::State& state, const juce::File& source, juce::int64 start, juce::int64 end) const
    {
        const CoreLimit cores (1);
        PeakMemory peak;

        quib::DawRegion region;
        region.file = source.getFullPathName();

        for (auto _ : state)
        {
            state.PauseTiming();
            cuts.deleteRecursively();
            peak.begin();
            state.ResumeTiming();

            juce::String error;
            const auto path = writeRegionAsWav (region, start, end, cuts, error);

            state.PauseTiming();
            peak.end (state);
            if (path.isEmpty() || path == region.file || ! juce::File (path).existsAsFile())
                state.SkipWithError (("cut failed: " + error).toRawUTF8());
            if (path.isNotEmpty() && path != region.file)
                juce::File (path).deleteFile();
            state.ResumeTiming();
        }
    }

    // Loads of `file` on one core, each into a cache of its own, dropped with the sample before
    // the next, so every load decodes.
    static void measureLoad (benchmark::State& state, const juce::File& file)
    {
        const CoreLimit cores (1);
        PeakMemory peak;
        juce::int64 frames = 0;

        for (auto _ : state)
        {
            state.PauseTiming();
            auto cache = std::make_unique<SampleCache>();
            peak.begin();
            state.ResumeTiming();

            juce::String error;
            auto sample = cache->load (file, error);

            state.PauseTiming();
            peak.end (state);
            if (sample == nullptr)
                state.SkipWithError (("load failed: " + error).toRawUTF8());
            else
                frames = sample->audio.getNumSamples();
            sample.reset();
            cache.reset();
            state.ResumeTiming();
        }

        describe (state, file, frames);
    }

    // `decodeToEnd` of `file`, the format's own library alone, on one core. A decode that finds
    // nothing fails, and one that meets damage unless `faultsAllowed`.
    template <typename Decode>
    static void measureBareDecode (benchmark::State& state, const juce::File& file, Decode&& decodeToEnd, bool faultsAllowed)
    {
        const CoreLimit cores (1);
        PeakMemory peak;
        BareDecode decoded;

        for (auto _ : state)
        {
            state.PauseTiming();
            peak.begin();
            state.ResumeTiming();

            decoded = decodeToEnd (file);

            state.PauseTiming();
            peak.end (state);
            if (! decoded.opened || decoded.frames == 0 || (decoded.faults != 0 && ! faultsAllowed))
                state.SkipWithError ("the decode failed");
            state.ResumeTiming();
        }

        describe (state, file, decoded.frames);
    }

    static void describe (benchmark::State& state, const juce::File& file, juce::int64 frames)
    {
        state.counters["file_MB"] = (double) file.getSize() / (1024.0 * 1024.0);
        state.counters["frames"] = (double) frames;
    }

    juce::File folder, cuts;
    juce::String problem;
};
