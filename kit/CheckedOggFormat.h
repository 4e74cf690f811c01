#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Whether every stream chained in the Ogg Vorbis data from the stream's position on has the
// channel count and rate of the first. The framework's reader hands out as many channels as
// the first stream has, and reads past the decoder's arrays once a later one has fewer.
// Looks at the data the way that reader opens it; the stream is left where it was. True when
// the data is no Ogg Vorbis at all: then there is nothing to read past.
bool oggStreamsAgree (juce::InputStream& stream);

// The framework's Ogg Vorbis format, refusing chained files whose streams differ in channel
// count or rate before its reader sees them. Registered under the framework's name and
// extensions. Reading only; safe on any thread but the audio thread.
class CheckedOggFormat : public juce::OggVorbisAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;
};
