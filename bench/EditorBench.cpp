#include "editor/MorvelintaqueEditor.h"
#include "processor/MorvelintaqueProcessor.h"

#include <benchmark/benchmark.h>

// The editor on the message thread: opening it (construction with its layout and restore,
// then the first paint of the whole tree into an image) and one refresh with nothing changed.
// Both need a display (run under xvfb-run); without one they are skipped.

namespace
{
bool haveDisplay (benchmark::State& state)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        return true;
    state.SkipWithError ("no display: run under xvfb-run -a");
    return false;
}

void BM_EditorOpen (benchmark::State& state)
{
    if (! haveDisplay (state))
        return;
    MorvelintaqueProcessor processor;
    for (auto _ : state)
    {
        auto editor = std::make_unique<MorvelintaqueEditor> (processor);
        auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        benchmark::DoNotOptimize (image.getPixelAt (480, 1));
        editor.reset();
    }
}
BENCHMARK (BM_EditorOpen)->Unit (benchmark::kMillisecond)->MinTime (2.0);

void BM_EditorRefreshUnchanged (benchmark::State& state)
{
    if (! haveDisplay (state))
        return;
    MorvelintaqueProcessor processor;
    MorvelintaqueEditor editor (processor);
    for (auto _ : state)
        editor.refresh();
}
BENCHMARK (BM_EditorRefreshUnchanged)->Unit (benchmark::kMicrosecond);
}
