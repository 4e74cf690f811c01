#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace morvtest
{
// Writes a short mono 16-bit WAV whose samples all hold `level`; different levels give files
// of equal size but different contents.
inline bool writeWav (const juce::File& file, float level, int frames = 2400, double rate = 48000.0)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::AudioBuffer<float> audio (1, frames);
    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, level);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 16, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, frames);
}
}
