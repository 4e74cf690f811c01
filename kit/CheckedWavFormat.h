#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// The framework's WAV format behind a look at the header. Its reader misparses some headers
// in ways that are undefined behaviour, one of them a crash; such a file is refused before
// that reader parses it:
// - a WAVE_FORMAT_EXTENSIBLE header whose channel mask leaves more than 128 of its channels
//   unnamed (the reader makes channel types that do not exist for them);
// - a format whose bits per sample say "work out the frame size" from a byte rate of -2^31
//   and a sample rate of -1 (an integer division that traps);
// - an RF64 sound length that takes the data chunk's end past 2^63 (a signed overflow).
// A WAV file carrying Ogg Vorbis is read by the framework's Ogg reader, so it gets the
// chained-stream check of CheckedOggFormat. Registered under the framework's name and
// extensions. Reading only; safe on any thread but the audio thread.
class CheckedWavFormat : public juce::WavAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;

    juce::MemoryMappedAudioFormatReader* createMemoryMappedReader (juce::FileInputStream* source) override;
    using juce::WavAudioFormat::createMemoryMappedReader;

    // Whether the framework's reader can parse the header from the stream's position on
    // without any of the faults above. Walks the chunks the way that reader does; the stream
    // is left where it was.
    static bool headerParsesSafely (juce::InputStream& stream);
};
