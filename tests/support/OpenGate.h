#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace morvtest
{
// A slow disk that the test paces: every open() of a file at or below `place`, by any thread
// but the one that made the gate, is held right after the file is opened (before a byte of it
// is read or written) until the test lets it go. Meanwhile the test can look at the files and
// the locks of a thread caught in the middle of a read or a write. One gate at a time; the
// test binary's own open() does the holding (support/OpenGate.cpp).
class OpenGate
{
public:
    explicit OpenGate (const juce::File& place);
    ~OpenGate();   // lets every held and later open through

    // Waits until an open is held (true), `stopWaiting` says yes or `timeoutMs` pass (false).
    bool waitForHeld (int timeoutMs, const std::function<bool()>& stopWaiting = {});

    // The file whose open has been held longest; empty when none is held.
    juce::String heldPath() const;

    // Lets the longest-held open go on, and waits until it has.
    void letOneGo();

    OpenGate (const OpenGate&) = delete;
    OpenGate& operator= (const OpenGate&) = delete;
};
}
