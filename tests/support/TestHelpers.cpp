#include "support/TestHelpers.h"

#include <cstdlib>

namespace morvtest
{
TempFolder::TempFolder()
{
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile ("morv-test-", "", false);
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
