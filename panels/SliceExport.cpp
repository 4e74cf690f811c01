/*
 * Turns a loop's slice markers into export files: a one-track MIDI groove with a note at the start
 * of each slice, and one 24-bit WAV file per slice. Markers are fractions of the loop. sliceBounds
 * converts them to sample positions, rounding halves to even. sliceFile gives the "<name> NN.wav"
 * naming, and both writeSlicesAsWav and existingSliceFiles use it, so the replace question names
 * exactly what an export writes. Every file is built completely in memory and only then handed to
 * replaceWithBytes.
 */
#include "panels/SliceExport.h"

#include "kit/WholeFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace
{
// Every tick position below is computed at this resolution, and setTicksPerQuarterNote writes the
// same value into the file.
constexpr int ticksPerQuarter = 960;
constexpr int longestQuarterMicroseconds = 0xFFFFFF;   // the tempo event's 24 bits

// Microseconds per quarter note, rounded: 120 BPM gives 60000000 / 120 = 500000.
double quarterMicroseconds (double bpm) { return std::round (60000000.0 / bpm); }

// Halves to the even neighbour, whatever rounding mode the host left set.
double roundHalfEven (double v)
{
    const double down = std::floor (v);
    const double diff = v - down;
    if (diff > 0.5) return down + 1.0;
    if (diff < 0.5) return down;
    // Only an exact half goes to the even neighbour: 2.5 gives 2, 3.5 gives 4, 2.6 gives 3 and 2.4
    // gives 2.
    return std::fmod (down, 2.0) == 0.0 ? down : down + 1.0;
}

// Sample positions where the slices begin, then the loop's end.
std::vector<int> sliceBounds (int length, const std::vector<float>& markers)
{
    // Slice 0 always starts at 0 and the last slice always ends at length, so n markers give n + 2
    // bounds and n + 1 slices. Each marker is clamped into 0..length: with length 44100, marker
    // 0.25 gives 11025.
    std::vector<int> bounds { 0 };
    for (float m : markers)
        bounds.push_back (juce::jlimit (0, length, (int) roundHalfEven ((double) length * (double) m)));
    bounds.push_back (length);
    return bounds;
}

juce::File sliceFile (const juce::File& folder, const juce::String& sampleName, size_t index)
{
    // The index is zero-based but the name counts from 1, padded to at least two digits: index 0
    // gives "Loop 01.wav" and index 99 gives "Loop 100.wav".
    return folder.getChildFile (sampleName + " " + juce::String ((int) index + 1).paddedLeft ('0', 2) + ".wav");
}
}

void buildGrooveMidi (juce::MidiFile& file, const std::vector<float>& markers, double seconds, double bpm,
                      const std::vector<int>& keys)
{
    juce::MidiMessageSequence track;
    // The period is capped at the 24-bit limit, but ticks below still use the real bpm, so the
    // notes keep their beat positions while the tempo event reads faster.
    const double period = std::min (quarterMicroseconds (bpm), (double) longestQuarterMicroseconds);
    track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) period), 0.0);
    track.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0.0);

    // Slice i starts at positions[i]: first the loop start, then each marker in turn.
    std::vector<float> positions { 0.0f };
    positions.insert (positions.end(), markers.begin(), markers.end());

    // Converts a fraction of the loop to ticks: seconds times the fraction gives seconds, times
    // bpm / 60 gives beats, times 960 gives ticks. A 2 s loop at 120 BPM and fraction 0.5 gives 1
    // s, 2 beats, 1920 ticks.
    const auto ticks = [&] (double f) { return std::round (seconds * f * bpm / 60.0 * ticksPerQuarter); };

    // Slices without a key get no note, and a key outside 0..127 leaves its slice silent.
    for (size_t i = 0; i < positions.size() && i < keys.size(); ++i)
    {
        const int key = keys[i];
        if (key < 0 || key > 127)
            continue;

        const double start = ticks (positions[i]);
        const double end = ticks (i + 1 < positions.size() ? (double) positions[i + 1] : 1.0);
        track.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), start);
        // The note-off comes 10 ticks before the next slice starts, so the same key repeated on
        // the next slice does not end on the tick where it starts again. For a slice shorter than
        // 20 ticks, the note still lasts 10 ticks.
        track.addEvent (juce::MidiMessage::noteOff (1, key, (juce::uint8) 0), std::max (end - 10.0, start + 10.0));
    }

    track.updateMatchedPairs();
    // End of track falls at the full loop length in ticks, the same value as ticks (1.0).
    track.addEvent (juce::MidiMessage::endOfTrack(), std::round (bpm * seconds / 60.0 * ticksPerQuarter));

    // Clears earlier content so repeated builds into the same object hold only this one track.
    file.clear();
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (track);
}

double slowestGrooveBpm()
{
    // 0xFFFFFF microseconds is about 16.78 s per quarter note, which is about 3.58 BPM.
    return 60000000.0 / longestQuarterMicroseconds;
}

bool grooveTempoFits (double bpm)
{
    // Compares the same rounded period that buildGrooveMidi computes, so true means the tempo is
    // written without the cap.
    return quarterMicroseconds (bpm) <= longestQuarterMicroseconds;
}

bool writeMidiFile (const juce::MidiFile& file, const juce::File& target)
{
    // The writer's result and the disk are both checked: a cut-short groove must never take
    // the name of a finished one.
    juce::MemoryOutputStream bytes;
    // Written as format 1. An empty byte stream counts as a failed write.
    if (! file.writeTo (bytes, 1) || bytes.getDataSize() == 0)
        return false;

    // A directory at the target's path is never replaced.
    if (target.isDirectory())
        return false;

    return replaceWithBytes (target, bytes.getData(), bytes.getDataSize());
}

juce::String sliceSampleName (const quib::SampleData& sample)
{
    return juce::File::createFileWithoutCheckingPath (sample.path).getFileNameWithoutExtension();
}

juce::String grooveFileName (const juce::String& sampleName, double bpm)
{
    // The tempo is rounded half to even: 127.5 gives "128 BPM" and 126.5 gives "126 BPM".
    return sampleName + " " + juce::String ((juce::int64) roundHalfEven (bpm)) + " BPM.mid";
}

juce::StringArray writeSlicesAsWav (const quib::SampleData& sample, const std::vector<float>& markers,
                                    const juce::File& folder, const juce::String& sampleName)
{
    juce::StringArray written;
    // Both conditions must hold: the folder is created, and the path really is a directory
    // afterwards.
    if (! folder.createDirectory() || ! folder.isDirectory())
        return written;

    const int length = sample.audio.getNumSamples();
    const int channels = sample.audio.getNumChannels();
    // Only mono or stereo loops are written. Any other channel count gives an empty list.
    if (channels < 1 || channels > 2)
        return written;

    const auto bounds = sliceBounds (length, markers);
    // 2 ms expressed in samples, at least 1: 48 kHz gives 96.
    const int fadeLength = std::max (1, (int) (sample.sampleRate * 0.002));
    juce::WavAudioFormat wav;

    for (size_t i = 0; i + 1 < bounds.size(); ++i)
    {
        const int start = bounds[i];
        const int count = bounds[i + 1] - start;
        if (count <= 0)
            continue;

        juce::AudioBuffer<float> slice (channels, count);
        // The fade is clipped to the slice length. Gains fall linearly from 1 to 1/fade on the
        // last sample, never reaching 0: with fade 96, the last sample is scaled by 1/96.
        const int fade = std::min (count, fadeLength);
        for (int ch = 0; ch < channels; ++ch)
        {
            slice.copyFrom (ch, 0, sample.audio, ch, start, count);
            float* data = slice.getWritePointer (ch);
            for (int j = 0; j < fade; ++j)
                data[count - fade + j] *= 1.0f - (float) j / (float) fade;
        }

        // The whole file is made in memory, then replaces the name only when it reached the disk.
        juce::MemoryBlock bytes;
        {
            // The stream writes into `bytes`. The false argument means the stream never takes
            // ownership of the block.
            auto stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (stream.get(), sample.sampleRate, (unsigned int) channels, 24, {}, 0));
            // If no writer is made, the unique_ptr still owns the stream and frees it, and this
            // slice is skipped.
            if (writer == nullptr)
                continue;
            stream.release();   // the writer owns it now
            // The writer is destroyed when this scope ends, which finishes the WAV data in `bytes`
            // before it is used below.
            if (! writer->writeFromAudioSampleBuffer (slice, 0, count))
                continue;
        }

        const auto file = sliceFile (folder, sampleName, i);
        // A directory occupying the slice's name is deleted first. The slice is skipped if that
        // deletion fails.
        if (file.isDirectory() && ! file.deleteFile())
            continue;

        // Only files that were fully replaced are listed, so the caller's count matches what is on
        // disk.
        if (replaceWithBytes (file, bytes.getData(), bytes.getSize()))
            written.add (file.getFullPathName());
    }

    return written;
}

juce::Array<juce::File> existingSliceFiles (const quib::SampleData& sample, const std::vector<float>& markers,
                                            const juce::File& folder, const juce::String& sampleName)
{
    juce::Array<juce::File> existing;
    // Uses the same bounds and the same empty-slice skip as writeSlicesAsWav, so the list names
    // exactly the files an export would overwrite.
    const auto bounds = sliceBounds (sample.audio.getNumSamples(), markers);
    for (size_t i = 0; i + 1 < bounds.size(); ++i)
        if (bounds[i + 1] > bounds[i] && sliceFile (folder, sampleName, i).exists())
            existing.add (sliceFile (folder, sampleName, i));
    return existing;
}
