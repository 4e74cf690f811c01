#pragma once

#include <juce_core/juce_core.h>

#include <cstring>

// MP3 bytes written by hand, for tests of what the loader makes of them.
namespace morvtest
{
// MPEG-1 Layer III at 48 kHz, 128 kbit/s, stereo: 384 bytes and 1152 frames each, silent.
// With `infoFrames` set, a first frame carries a Xing header claiming that many frames.
inline juce::MemoryBlock layerThreeFrames (int numFrames, juce::uint32 infoFrames = 0)
{
    const juce::uint8 header[] = { 0xff, 0xfb, 0x94, 0x00 };
    juce::MemoryOutputStream out;
    for (int f = infoFrames > 0 ? -1 : 0; f < numFrames; ++f)
    {
        juce::uint8 frame[384] {};
        std::memcpy (frame, header, sizeof (header));
        if (f < 0)
        {
            std::memcpy (frame + 36, "Xing", 4);
            frame[43] = 1;                                          // frame count present
            for (int i = 0; i < 4; ++i)
                frame[44 + i] = (juce::uint8) (infoFrames >> (24 - 8 * i));
        }
        out.write (frame, sizeof (frame));
    }
    return out.getMemoryBlock();
}
} // namespace morvtest
