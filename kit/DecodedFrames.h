#pragma once

#include "kit/StreamFrames.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <functional>
#include <memory>

// WAV and AIFF: frames stored as they sound, whose number the file's size bounds.
bool isUncompressedFormat (const juce::AudioFormatReader& reader);

// Ogg Vorbis, also inside a WAV file: as long as it decodes from the stream's start (see
// VorbisFrames), whatever the framework's reader says.
bool isOggVorbis (const juce::AudioFormatReader& reader);

// FLAC: as long as libFLAC decodes it from the stream's start (see FlacFrames), whatever its
// STREAMINFO says.
bool isFlac (const juce::AudioFormatReader& reader);

// Ogg Vorbis or FLAC: decoded from the stream's start to its end (see openStreamFrames).
bool isDecodedFromStart (const juce::AudioFormatReader& reader);

// Whether a stream decoded from its start could code `frames` in `fileBytes`: a FLAC length
// costs nothing to claim, so one of more than quib::mostCodedFramesPerByte a byte is counted
// before memory is taken for it.
bool couldCode (const juce::AudioFormatReader& reader, juce::int64 frames, juce::int64 fileBytes);

// The frames of a file whose format is decoded from its stream's start to its end rather than
// by the framework's reader (Ogg Vorbis and FLAC), from frame `first` on; null for any other
// format. With `seek` the decoder seeks to `first` where it can (for Ogg Vorbis, pass it only
// where VorbisPages::seeksExactly), else it decodes its way there. The decoder opens the file
// anew: compare what it starts as with the reader's header. Pool and message threads only.
std::unique_ptr<StreamFrames> openStreamFrames (const juce::File& file, const juce::AudioFormatReader& reader,
                                                juce::int64 first = 0, bool seek = false);

// Whether the reader's samples convert to floats as they sound. The framework's WAV and AIFF
// readers convert integers of 8, 16, 24 or 32 bits and floats of 32: other integers would leave
// a buffer unwritten, and a float format of other widths hands on integers' bits as floats (up
// to 10^38). The other formats' decoders convert their own.
bool convertsItsSamples (const juce::AudioFormatReader& reader);

// Float files can carry NaN or infinity, which would poison every voice and effect downstream:
// frames [start, end) of every channel hold silence there instead.
void silenceNonFinite (juce::AudioBuffer<float>& audio, int start, int end);

// The frames to take an opened WAV, AIFF or MP3 file at, before anything is allocated for them.
// An uncompressed (WAV or AIFF) file: the whole frames between where its sound starts and
// whichever comes first, the end its chunk claims or the file's end, at most its claim, so a
// header left at a placeholder (a file written to a pipe) or a file cut short gives what it
// really holds, and nothing after the sound chunk plays; 0 when not one whole frame, or when the
// reader is not an UncompressedReader (no layout is known). MP3: its length, which its reader
// counts frame by frame. Both the sample cache and the region import size their reads by it.
juce::int64 framesHeld (const juce::AudioFormatReader& reader, juce::int64 fileBytes);
