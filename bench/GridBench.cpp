#include "editor/OstrelLookAndFeel.h"
#include "panels/CellMatrix.h"
#include "processor/MorvelintaqueProcessor.h"
#include "tests/support/ProcessorTestAccess.h"

#include <benchmark/benchmark.h>

#include <cmath>

// The cell grid at the editor's size at 100 % zoom (928 x 196): painting all 128 tiles of an
// 8 x 16 kit with waveforms, names, keys, colours and state badges, and one 33 ms tick of the
// flash timer when nothing was triggered.

namespace
{
std::shared_ptr<quib::SampleData> peakedSample (int seed)
{
    auto s = std::make_shared<quib::SampleData>();
    s->audio.setSize (1, 16);
    s->peaks.resize (quib::SampleData::numPeakBins);
    for (size_t i = 0; i < s->peaks.size(); ++i)
    {
        const float env = std::exp (-5.0f * (float) i / (float) s->peaks.size())
                          * (0.6f + 0.4f * std::sin ((float) i * 0.05f * (float) (1 + seed % 7)));
        s->peaks[i] = { -env, env };
    }
    return s;
}

// Every cell holds a sample with its display bins; a few are coloured, muted, soloed or named.
void fillEveryCell (MorvelintaqueProcessor& processor)
{
    processor.setGridSize (8, 16);
    ProcessorTestAccess::editKit (processor, [] (Kit& kit)
    {
        for (int c = 0; c < Kit::numCells; ++c)
        {
            auto& cell = kit.cells[(size_t) c];
            Layer layer;
            layer.file = "Sample " + juce::String (c) + ".wav";
            layer.sample = peakedSample (c);
            cell.layers = { layer };
            cell.colour = c % 13;
            cell.mute = c % 9 == 0;
            cell.solo = c % 11 == 0;
            if (c % 3 == 0)
                cell.name = "Snare Rimshot " + juce::String (c);
        }
    });
}

struct GridAt100
{
    GridAt100()
    {
        fillEveryCell (processor);
        grid.stopTimer();
        grid.setBounds (0, 0, 928, 196);
        grid.refresh();
        grid.setSelection ({ 3, 4, 5, 40 }, 4);
    }

    OstrelLookAndFeel lookAndFeel;
    MorvelintaqueProcessor processor;
    CellMatrix grid { processor };
};

void BM_GridPaintFull8x16 (benchmark::State& state)
{
    GridAt100 rig;
    juce::Image image (juce::Image::ARGB, 928, 196, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        rig.grid.paintEntireComponent (g, false);
    }
    benchmark::DoNotOptimize (image.getPixelAt (100, 50));
}
BENCHMARK (BM_GridPaintFull8x16)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);

void BM_GridQuietTick (benchmark::State& state)
{
    GridAt100 rig;
    juce::Timer& ticks = rig.grid;
    ticks.timerCallback();   // takes in the counters as they stand
    for (auto _ : state)
        ticks.timerCallback();
}
BENCHMARK (BM_GridQuietTick)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);
}
