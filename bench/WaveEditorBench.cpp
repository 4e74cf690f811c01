#include "panels/WaveEditor.h"
#include "processor/MorvelintaqueProcessor.h"
#include "tests/support/ProcessorTestAccess.h"

#include <benchmark/benchmark.h>
#include <cmath>

// The wave editor on the message thread: one paint of the panel at the editor's size
// (592 x 168) for a 10-minute stereo sample at whole view (the display bins) and at the
// deepest zoom (the raw samples of the visible columns), and one refresh that re-renders a
// synth voice that lasts the full 3 s. Targets: a paint under 4 ms, a re-render under 50 ms.

namespace
{
// Ten minutes of stereo noise at 44.1 kHz with its bins, made once (about 212 MB).
std::shared_ptr<quib::SampleData> tenMinutes()
{
    static const auto sample = []
    {
        auto s = std::make_shared<quib::SampleData>();
        const int n = 44100 * 600;
        s->audio.setSize (2, n);
        juce::Random random (1);
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* d = s->audio.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
                d[i] = random.nextFloat() * 2.0f - 1.0f;
        }
        s->sampleRate = 44100.0;
        s->path = "/bench/ten minutes.wav";
        s->peaks.assign ((size_t) quib::SampleData::numPeakBins, { -1.0f, 1.0f });
        return s;
    }();
    return sample;
}

struct WaveBench
{
    WaveBench()
    {
        ProcessorTestAccess::editKit (processor, [] (Kit& kit)
        {
            Layer layer;
            layer.path = tenMinutes()->path;
            layer.file = "ten minutes.wav";
            layer.sample = tenMinutes();
            kit.cells[0].layers = { layer };
        });
        wave.setSize (592, 168);
        wave.stopTimer();
        wave.refresh();
    }

    void paint()
    {
        juce::Graphics g (image);
        wave.paintEntireComponent (g, true);
    }

    MorvelintaqueProcessor processor;
    WaveEditor wave { processor };
    juce::Image image { juce::Image::ARGB, 592, 168, true };
};
}

static void WaveEditorPaintTenMinutesWhole (benchmark::State& state)
{
    WaveBench bench;
    for (auto _ : state)
        bench.paint();
}
BENCHMARK (WaveEditorPaintTenMinutesWhole)->Unit (benchmark::kMillisecond);

static void WaveEditorPaintTenMinutesDeepestZoom (benchmark::State& state)
{
    WaveBench bench;
    bench.wave.setView (0.5f, 0.5f);
    for (auto _ : state)
        bench.paint();
}
BENCHMARK (WaveEditorPaintTenMinutesDeepestZoom)->Unit (benchmark::kMillisecond);

static void WaveEditorSynthRerender (benchmark::State& state)
{
    MorvelintaqueProcessor processor;
    processor.applyDrumPreset ({ 0 }, 0, 0);
    processor.setCellSynthParam ({ 0 }, 4, 1.0f);
    WaveEditor wave (processor);
    wave.stopTimer();
    float decay = 5.0f;
    for (auto _ : state)
    {
        state.PauseTiming();
        decay = decay == 5.0f ? 4.9f : 5.0f;   // new settings each time, both audible for the full 3 s
        processor.setCellSynthParam ({ 0 }, 21, decay);
        state.ResumeTiming();
        wave.refresh();
    }
}
BENCHMARK (WaveEditorSynthRerender)->Unit (benchmark::kMillisecond);
