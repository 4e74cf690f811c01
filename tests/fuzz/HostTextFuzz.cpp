#include "kit/HostText.h"

#include <cstddef>
#include <cstdint>

// Host text comes from other programs' drags: neither parser may crash, hang or read out of
// bounds on any text, and what they return must keep their promises.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Drags arrive as text; bytes that are no UTF-8 never reach the parsers.
    if (size > (1u << 16) || ! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (data), (int) size))
        return 0;

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    for (const auto& region : quib::parseVstXml (text))
        if (region.source.isEmpty() || region.source != region.source.trim() || region.start < 0)
            __builtin_trap();

    for (const auto& path : parseFileUriList (text))
        if (path.isEmpty())
            __builtin_trap();

    return 0;
}
