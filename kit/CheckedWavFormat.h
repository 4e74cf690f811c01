#pragma once

#include "kit/ChunkVisit.h"
#include "kit/PatchedInputStream.h"
#include "kit/UncompressedReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// The framework's WAV format behind a look at the header. Its reader misparses some headers
// in ways that are undefined behaviour, one of them a crash; such a file is refused before
// that reader parses it:
// - a WAVE_FORMAT_EXTENSIBLE header whose channel mask leaves more than 128 of its channels
//   unnamed (the reader makes channel types that do not exist for them);
// - a format whose bits per sample say "work out the frame size" from a byte rate of -2^31
//   and a sample rate of -1 (an integer division that traps);
// - an RF64 sound length that takes the data chunk's end past 2^63 (a signed overflow, after
//   which the walk would start again at the file's top);
// - a WAVE_FORMAT_EXTENSIBLE sub-format cut short by the file's end (the reader decides from
//   memory it never filled).
// A file is refused too where the reader meets its sound chunk before a format that gives a
// frame size (above all, where the sound comes before the format): the reader counts the
// sound's frames there, against a frame size of none, so it would claim none and the file would
// pass for empty, whatever the sound holds and a later format says.
// It also parses every metadata chunk (markers, loops, labels, broadcast and XML texts) and
// keeps it all, at many times its size and trusting what the chunk claims. The instrument
// reads none of it: each such chunk is renamed in the reader's view of the file, so the reader
// steps over it and the sound loads as it did (see checkHeader). A file of more chunks than
// quib::maxFileChunks is refused.
// A WAV file carrying Ogg Vorbis is read by the framework's Ogg reader, so it gets the
// chained-stream check of CheckedOggFormat; the others are UncompressedReaders, which know
// where the sound lies. Registered under the framework's name and extensions, and also opens
// ".wave" files. Reading only; safe on any thread but the audio thread.
class CheckedWavFormat : public juce::WavAudioFormat
{
public:
    // Also ".wave", which the instrument offers as a WAV file's extension, in any letter case.
    bool canHandleFile (const juce::File& file) override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;

    // Refuses a file whose header needs patching: that reader parses a stream of its own.
    juce::MemoryMappedAudioFormatReader* createMemoryMappedReader (juce::FileInputStream* source) override;
    using juce::WavAudioFormat::createMemoryMappedReader;

    struct HeaderCheck
    {
        bool safe = true;                   // false: a fault of the list above, a sound met before
                                            // a format, or more chunks than quib::maxFileChunks;
                                            // refuse the file
        std::vector<StreamPatch> patches;   // metadata chunks to hide from the framework's reader
        bool oggVorbis = false;             // the sound is Ogg, which the Ogg reader reads
        SoundLayout sound;                  // the last sound chunk the reader meets, and its frame size
    };

    // Walks the chunks from the stream's position on the way the framework's reader does, with
    // its reads and its integer arithmetic, telling `onVisit` of each. Every metadata chunk the
    // reader would parse gets a patch on its name, unless it claims nothing. The stream is left
    // where it was.
    static HeaderCheck checkHeader (juce::InputStream& stream, const ChunkVisitor& onVisit = {});
};
