#pragma once

#include "kit/HostText.h"

#include "CoreLimit.h"
#include "PeakMemory.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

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

    static void describe (benchmark::State& state, const juce::File& file, juce::int64 frames)
    {
        state.counters["file_MB"] = (double) file.getSize() / (1024.0 * 1024.0);
        state.counters["frames"] = (double) frames;
    }

    juce::File folder, cuts;
    juce::String problem;
};
