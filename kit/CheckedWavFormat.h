#pragma once

#include "kit/ChunkVisit.h"
#include "kit/PatchedInputStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// The framework's WAV format behind a look at the header. Its reader misparses some headers
// in ways that are undefined behaviour, one of them a crash; such a file is refused before
// that reader parses it:
// - a WAVE_FORMAT_EXTENSIBLE header whose channel mask leaves more than 128 of its channels
//   unnamed (the reader makes channel types that do not exist for them);
// - a format whose bits per sample say "work out the frame size" from a byte rate of -2^31
//   and a sample rate of -1 (an integer division that traps);
// - an RF64 sound length that takes the data chunk's end past 2^63 (a signed overflow).
// It also trusts the sizes of metadata chunks: it allocates what they claim without checking,
// adds entries while the claimed count lasts, and walks a label list that runs past the file's
// end without ever moving again. Such a chunk is renamed in the reader's view of the file, so
// the reader steps over it and the sound still loads (see checkHeader).
// A WAV file carrying Ogg Vorbis is read by the framework's Ogg reader, so it gets the
// chained-stream check of CheckedOggFormat. Registered under the framework's name and
// extensions. Reading only; safe on any thread but the audio thread.
class CheckedWavFormat : public juce::WavAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;

    // Refuses a file whose header needs patching: that reader parses a stream of its own.
    juce::MemoryMappedAudioFormatReader* createMemoryMappedReader (juce::FileInputStream* source) override;
    using juce::WavAudioFormat::createMemoryMappedReader;

    struct HeaderCheck
    {
        bool safe = true;                   // false: a fault of the list above; refuse the file
        std::vector<StreamPatch> patches;   // metadata chunks to hide from the framework's reader
        std::vector<ChunkVisit> visits;     // the reader's walk, as far as this followed it
        bool oggVorbis = false;             // the sound is Ogg, which the Ogg reader reads
    };

    // Walks the chunks from the stream's position on the way the framework's reader does, with
    // its reads and its integer arithmetic, and every metadata chunk it parses: one that claims
    // more than the file holds after it or more than quib::maxMetadataChunkBytes, a label list
    // whose walk would stand still or read a text past the list, or XML that the framework's
    // parser would recurse or loop on, gets a patch on its name, unless it claims nothing. The
    // stream is left where it was.
    static HeaderCheck checkHeader (juce::InputStream& stream);
};
