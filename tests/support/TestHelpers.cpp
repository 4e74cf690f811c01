#include "support/TestHelpers.h"

#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace morvtest
{
TempFolder::TempFolder()
{
    // ctest runs many test processes at once: a name checked as free in one process can be
    // taken by another before it is created, so make it unique per process and call.
    static std::atomic<int> counter { 0 };
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    do
    {
        folder = base.getChildFile ("morv-test-" + juce::String ((int) getpid()) + "-" + juce::String (++counter)
                                    + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
    }
    while (folder.exists());
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}

ScopedHome::ScopedHome()
{
    previous = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    setenv ("HOME", home.folder.getFullPathName().toRawUTF8(), 1);
}

ScopedHome::~ScopedHome()
{
    setenv ("HOME", previous.toRawUTF8(), 1);
}

juce::File testOutputFolder()
{
   #ifdef MORV_TEST_OUTPUT_DIR
    juce::File f (MORV_TEST_OUTPUT_DIR);
   #else
    auto f = juce::File::getCurrentWorkingDirectory().getChildFile ("test-output");
   #endif
    f.createDirectory();
    return f;
}
}
