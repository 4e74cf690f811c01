#include "editor/NumberText.h"

#include <cmath>

juce::int64 roundHalfUp (double value)
{
    // A decimal half such as 1.45 is stored a hair below itself; a relative nudge far below
    // any shown digit lets it round as written.
    const double magnitude = std::abs (value);
    const double rounded = std::floor (magnitude + 0.5 + 1e-9 * juce::jmax (1.0, magnitude));
    return (juce::int64) (value < 0.0 ? -rounded : rounded);
}

juce::String fixedDecimals (double value, int decimals, juce::juce_wchar point)
{
    decimals = juce::jlimit (0, 9, decimals);
    juce::int64 scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;

    const auto n = roundHalfUp (value * (double) scale);
    const auto magnitude = n < 0 ? -n : n;
    juce::String text (n < 0 ? "-" : "");
    text << juce::String (magnitude / scale);
    if (decimals > 0)
        text << juce::String::charToString (point) << juce::String (magnitude % scale).paddedLeft ('0', decimals);
    return text;
}
