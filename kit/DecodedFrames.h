#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <functional>

// How many frames a compressed file really decodes to, found by decoding it, up to `limit`.
// A FLAC header states a length that costs the file nothing, and the framework's reader fills
// whatever the stream lacks with silence. Formats this cannot count (any but "FLAC file") are
// taken at their word: the result is `limit`; Ogg Vorbis is measured by decoding it (see
// VorbisFrames), never by this.
// Counting ends early, short of the truth, once `shouldStop` returns true. Pool and message
// threads only.
juce::int64 countDecodedFrames (const juce::File& file, const juce::String& formatName, juce::int64 limit,
                                const std::function<bool()>& shouldStop = {});

// WAV and AIFF: frames stored as they sound, whose number the file's size bounds.
bool isUncompressedFormat (const juce::AudioFormatReader& reader);

// Ogg Vorbis, also inside a WAV file: as long as it decodes from the stream's start (see
// VorbisFrames), whatever the framework's reader says.
bool isOggVorbis (const juce::AudioFormatReader& reader);

// Whether the framework's WAV and AIFF readers convert samples of this many bits; others would
// leave a buffer unwritten.
bool isConvertibleBitDepth (unsigned int bits);

// The frames to take an opened file at, before anything is allocated for them. An uncompressed
// (WAV or AIFF) file: the whole frames between where its sound starts and whichever comes
// first, the end its chunk claims or the file's end, at most its claim, so a header left at a
// placeholder (a file written to a pipe) or a file cut short gives what it really holds, and
// nothing after the sound chunk plays; 0 when not one whole frame, or when the reader is not
// an UncompressedReader (no layout is known). A compressed file: its claim, unless the file is
// too small to code that many, when it is what the file really decodes to (counted as above;
// 0 when nothing). Both the sample cache and the region import size their reads by it.
juce::int64 framesHeld (const juce::File& file, juce::AudioFormatReader& reader, juce::int64 fileBytes,
                        const std::function<bool()>& shouldStop = {});
