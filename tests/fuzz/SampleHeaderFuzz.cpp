// Audio files from arbitrary bytes through the sample loader: every format's reader must
// refuse or decode without crashing, hanging or allocating beyond the loader's bounds, and a
// decoded sample must be one the engine can play.

#include "kit/SampleCache.h"
#include "kit/SampleData.h"

#include <juce_core/juce_core.h>
#include <cmath>
#include <cstdint>
#include <unistd.h>

namespace
{
void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}

const juce::File& scratchFolder()
{
    static const juce::File folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("morv-fuzz-" + juce::String ((int) ::getpid()));
        f.createDirectory();
        return f;
    }();
    return folder;
}
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;

    // The first byte picks the extension, so every reader sees every shape of input.
    static const char* const extensions[] = { ".wav", ".aif", ".flac", ".ogg", ".mp3" };
    const auto file = scratchFolder().getChildFile (juce::String ("input") + extensions[data[0] % 5]);
    file.replaceWithData (data + 1, size - 1);

    SampleCache cache;
    juce::String error;
    auto sample = cache.load (file, error);

    if (sample == nullptr)
    {
        require (error.isNotEmpty());
    }
    else
    {
        const auto& audio = sample->audio;
        require (audio.getNumChannels() >= 1 && audio.getNumChannels() <= 2);
        require (audio.getNumSamples() > 0);
        require (sample->sampleRate >= 1000.0 && sample->sampleRate <= 768000.0);
        require (sample->md5.length() == 32);
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                require (std::isfinite (audio.getSample (ch, i)));
    }

    file.deleteFile();
    return 0;
}
