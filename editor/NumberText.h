#pragma once

#include <juce_core/juce_core.h>

// Numbers for interface texts that round exact halves up (away from zero). The C library and
// juce::String (double, n) round halves to even, and juce::roundToInt does too.

// Nearest integer, halves away from zero.
juce::int64 roundHalfUp (double value);

// `value` with exactly `decimals` decimals (0 to 9) and `point` as the decimal separator.
juce::String fixedDecimals (double value, int decimals, juce::juce_wchar point = '.');
