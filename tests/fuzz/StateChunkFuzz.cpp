// State chunks from arbitrary bytes, as a host hands them back: restoring must neither crash
// nor hang, and whatever was restored must survive its own round trip unchanged.

#include "tests/support/ProcessorTestAccess.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}

struct Rig
{
    Rig()
    {
        // Settings are read from a home of our own; the missing-sample search, which a chunk
        // can point at any folder on disk, is told to stop at once.
        const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("morv-state-fuzz-home");
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        processor = std::make_unique<MorvelintaqueProcessor>();
        ProcessorTestAccess::setShuttingDown (*processor);
    }

    juce::MemoryBlock state()
    {
        require (ProcessorTestAccess::waitForJobs (*processor));
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    std::unique_ptr<MorvelintaqueProcessor> processor;
};

Rig& rig()
{
    static Rig r;
    return r;
}
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& r = rig();
    auto& p = *r.processor;
    p.setStateInformation (data, (int) size);

    const auto first = r.state();
    p.setStateInformation (first.getData(), (int) first.getSize());
    const auto second = r.state();
    require (first == second);

    for (int i = 0; i < numMasterParams; ++i)
        require (std::isfinite (p.getParameterTree().getRawParameterValue (masterParamId (i))->load()));

    const auto ui = p.getUiState();
    require (ui.focus >= 0 && ui.focus <= 127 && ! ui.selection.empty());
    require (ui.scale >= 60 && ui.scale <= 200 && ui.browserWidth >= 260 && ui.browserWidth <= 520);
    require (ui.panel >= 0 && ui.panel <= 14 && ui.panel != 1);

    const auto kitFile = ProcessorTestAccess::kitFile (p);
    require (kitFile.isEmpty() || kitFile.startsWithChar ('/'));
    return 0;
}
