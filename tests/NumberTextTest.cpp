/*
 * Checks that fixedDecimals prints a value with a fixed count of decimals and a chosen decimal
 * point, rounding exact halves away from zero, and that roundHalfUp does the same for integers. On
 * Linux it also checks that revealFolder never runs shell commands embedded in a folder name.
 */
#include <gtest/gtest.h>

#include "editor/NumberText.h"
#include "editor/RevealFolder.h"
#include "support/TestHelpers.h"

TEST (NumberText, ExactHalvesRoundUpWhereTheLibraryRoundsToEven)
{
    struct Case { double value; int decimals; juce::juce_wchar point; const char* text; };
    // Each case is value, decimals, point character and expected text; 9.995 shows the carry
    // reaching the integer part, and -7.25 shows negatives rounding away from zero.
    const Case cases[] = {
        { 7.25, 1, '.', "7.3" },   // the library gives 7.2
        { 7.35, 1, '.', "7.4" },
        { 1.45, 1, '.', "1.5" },   // stored a hair below 1.45
        { 1.125, 2, ',', "1,13" },
        { 2.0, 2, '.', "2.00" },
        { 6.0, 2, ',', "6,00" },
        { 0.004, 2, '.', "0.00" },
        { 9.995, 2, '.', "10.00" },
        { 2.5, 0, '.', "3" },
        { -7.25, 1, '.', "-7.3" },
        { 0.05, 1, '.', "0.1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (fixedDecimals (c.value, c.decimals, c.point), juce::String (c.text)) << c.value << " / " << c.decimals;

    EXPECT_EQ (roundHalfUp (212.5), 213);
    // The test expects a computed product meant to be 212.5 to round up just as the literal 212.5
    // does.
    EXPECT_EQ (roundHalfUp (0.2125 * 1000.0), 213);
    EXPECT_EQ (roundHalfUp (212.49), 212);
}

#if JUCE_LINUX
// A folder name is data: revealing it never runs what it holds.
TEST (RevealFolder, AFolderNameNeverRunsAsACommand)
{
    morvtest::TempFolder temp;
    const auto marker = temp.folder.getChildFile ("ran");
    // The name carries both a $(...) and a backtick substitution, each of which would create the
    // marker file if a shell evaluated the name.
    const auto folder = temp.folder.getChildFile ("x$(touch \"" + marker.getFullPathName() + "\")`touch \"" + marker.getFullPathName() + "\"`");
    ASSERT_TRUE (folder.createDirectory());

    revealFolder (folder);
    // Gives any process started by revealFolder time to act before the marker is checked.
    juce::Thread::sleep (400);
    EXPECT_FALSE (marker.exists());
}
#endif
