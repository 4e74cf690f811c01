#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <string>
#include <vector>

namespace morvtest
{
// One chunk of a RIFF or AIFF file as it is written: its name, the length its header claims
// and the bytes that follow (which may hold less, or more, than it claims).
struct Chunk
{
    std::string name;
    juce::uint32 claimed = 0;
    juce::MemoryBlock bytes;
    bool padded = true;   // a pad byte after content of odd length, as the formats ask

    static Chunk of (std::string name, juce::MemoryBlock bytes)
    {
        const auto size = (juce::uint32) bytes.getSize();
        return { std::move (name), size, std::move (bytes) };
    }

    static Chunk claiming (std::string name, juce::uint32 claimed, juce::MemoryBlock bytes)
    {
        return { std::move (name), claimed, std::move (bytes) };
    }
};

// Little-endian and big-endian fields, for building chunk contents.
struct Bytes
{
    juce::MemoryOutputStream out;

    Bytes& le32 (juce::uint32 v) { out.writeInt ((int) v); return *this; }
    Bytes& le16 (int v)          { out.writeShort ((short) v); return *this; }
    Bytes& be32 (juce::uint32 v) { out.writeIntBigEndian ((int) v); return *this; }
    Bytes& be16 (int v)          { out.writeShortBigEndian ((short) v); return *this; }
    Bytes& u8 (int v)            { out.writeByte ((char) v); return *this; }
    Bytes& text (const std::string& s) { out.write (s.data(), s.size()); return *this; }
    Bytes& zeros (size_t n)      { out.writeRepeatedByte (0, n); return *this; }
    Bytes& add (const juce::MemoryBlock& b) { out.write (b.getData(), b.getSize()); return *this; }

    juce::MemoryBlock block() { return out.getMemoryBlock(); }
};

// PCM mono 16-bit at 44.1 kHz.
inline Chunk monoFormatChunk()
{
    return Chunk::of ("fmt ", Bytes().le16 (1).le16 (1).le32 (44100).le32 (88200).le16 (2).le16 (16).block());
}

// `frames` frames of 16-bit mono, frame i holding i * 64, big-endian for AIFF.
inline juce::MemoryBlock rampFrames (int frames, bool bigEndian = false)
{
    Bytes b;
    for (int i = 0; i < frames; ++i)
        bigEndian ? b.be16 (i * 64) : b.le16 (i * 64);
    return b.block();
}

inline Chunk monoDataChunk (int frames) { return Chunk::of ("data", rampFrames (frames)); }

// An AIFF format chunk's content: mono 16-bit at 44.1 kHz (an 80-bit extended float), claiming
// `frames` frames.
inline juce::MemoryBlock monoAiffFormat (juce::uint32 frames)
{
    const juce::uint8 rate[] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    Bytes b;
    b.be16 (1).be32 (frames).be16 (16);
    b.out.write (rate, sizeof (rate));
    return b.block();
}

inline juce::MemoryBlock riffFile (const std::vector<Chunk>& chunks, const char* riff = "RIFF", const char* form = "WAVE",
                                   bool bigEndian = false)
{
    juce::MemoryOutputStream body;
    body.write (form, 4);

    for (const auto& c : chunks)
    {
        body.write (c.name.data(), 4);
        if (bigEndian)
            body.writeIntBigEndian ((int) c.claimed);
        else
            body.writeInt ((int) c.claimed);
        body.write (c.bytes.getData(), c.bytes.getSize());
        if (c.padded && (c.bytes.getSize() & 1) != 0)
            body.writeByte (0);
    }

    Bytes file;
    file.text (riff);
    if (bigEndian)
        file.be32 ((juce::uint32) body.getDataSize());
    else
        file.le32 ((juce::uint32) body.getDataSize());
    return file.add (body.getMemoryBlock()).block();
}

inline juce::MemoryBlock wavFile (const std::vector<Chunk>& chunks) { return riffFile (chunks); }

// AIFF: mono 16-bit at 44.1 kHz, `frames` frames (frame i holding i * 64), between the given
// chunks.
inline juce::MemoryBlock aiffFile (int frames, std::vector<Chunk> chunks, std::vector<Chunk> before = {})
{
    auto all = before;
    all.push_back (Chunk::of ("COMM", monoAiffFormat ((juce::uint32) frames)));
    all.push_back (Chunk::of ("SSND", Bytes().zeros (8).add (rampFrames (frames, true)).block()));
    all.insert (all.end(), chunks.begin(), chunks.end());
    return riffFile (all, "FORM", "AIFF", true);
}

// A RIFF or AIFF file whose outer chunk claims `size` bytes, whatever it holds.
inline juce::MemoryBlock withOuterSize (juce::MemoryBlock file, juce::uint32 size)
{
    auto* bytes = static_cast<juce::uint8*> (file.getData());
    const bool bigEndian = std::memcmp (bytes, "FORM", 4) == 0;
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = (juce::uint8) (size >> (bigEndian ? 24 - 8 * i : 8 * i));
    return file;
}

// A RIFF or AIFF file with `tail` appended inside its outer chunk, whose size grows to hold it:
// a last chunk header cut short by the file's end.
inline juce::MemoryBlock withTail (juce::MemoryBlock file, const juce::MemoryBlock& tail)
{
    file.append (tail.getData(), tail.getSize());
    const auto size = (juce::uint32) (file.getSize() - 8);
    return withOuterSize (std::move (file), size);
}
}
