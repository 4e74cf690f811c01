#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// A chunk's four-character name as the framework's readers take it from a stream (readInt).
constexpr int chunkName (const char (&name)[5])
{
    return (int) ((juce::uint32) (juce::uint8) name[0] | ((juce::uint32) (juce::uint8) name[1] << 8)
                  | ((juce::uint32) (juce::uint8) name[2] << 16) | ((juce::uint32) (juce::uint8) name[3] << 24));
}

// One chunk of a RIFF or AIFF file where the framework's reader meets it in its walk, as the
// check before that reader followed the same walk, and whether the check hid it from the reader.
struct ChunkVisit
{
    juce::int64 header = 0;     // where its name starts
    int type = 0;               // its name, as chunkName gives it
    juce::uint32 length = 0;    // what its header claims
    juce::int64 end = 0;        // where the reader goes on (before AIFF's pad byte)
    bool hidden = false;
};

// Told of each chunk as the check meets it; the check itself keeps no list of them, so a file
// of millions of chunks costs it nothing per chunk.
using ChunkVisitor = std::function<void (const ChunkVisit&)>;
