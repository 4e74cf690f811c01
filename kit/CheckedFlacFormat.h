#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// The framework's FLAC format, opening only streams that hold the "fLaC" marker within their
// first megabyte. A FLAC stream begins with it, and the library under that reader skips a
// little junk before it; given a file that is no FLAC, that library searches all of it for the
// marker, byte by byte and beyond any stop request: seconds for a large file. Registered under
// the framework's name and extensions. Reading only; safe on any thread but the audio thread.
class CheckedFlacFormat : public juce::FlacAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;

    static constexpr int markerSearchBytes = 1 << 20;

    // Whether the marker lies within markerSearchBytes of the stream's position. The stream is
    // left where it was.
    static bool holdsFlacMarker (juce::InputStream& stream);
};
