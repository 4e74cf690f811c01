#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Reads MP3 (MPEG 1, 2 and 2.5, layers I to III) through libmpg123, which is fuzzed upstream;
// MP3 files come from anywhere, and the framework's own decoder writes past its arrays on
// crafted frames. Registered for ".mp3" under the framework's format name "MP3 file".
// Reading only; safe on any thread but the audio thread.
class Mp3AudioFormat : public juce::AudioFormat
{
public:
    Mp3AudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    // A reader whose length counts the frames really in the stream (every frame header is
    // parsed first) up to the first frame at another rate, where reading ends too; whose rate
    // and channel count stay those of the first frame, frames in another channel mode decoded
    // to them; and whose samples are 32-bit float. Null when the stream holds no MPEG audio frame.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;

    // Writing MP3 is not supported: always null.
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double sampleRate, unsigned int numChannels,
                                              int bitsPerSample, const juce::StringPairArray& metadata,
                                              int qualityOptionIndex) override;
    using juce::AudioFormat::createWriterFor;

private:
    class Reader;
};
