#pragma once

#include "kit/SampleData.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The slicer's exports: the MIDI groove that replays a loop through its slice cells, and the
// slices as WAV files. No display needed; the slicer calls these on the message thread.

// Fills `file` with one track at 960 ticks per quarter: tempo, 4/4, then one note per slice
// on keys[i] (channel 1, velocity 100); a key outside 0..127 leaves its slice silent. A tempo
// slower than the file can hold is written as slowestGrooveBpm; the notes keep their beats.
void buildGrooveMidi (juce::MidiFile& file, const std::vector<float>& markers, double seconds, double bpm,
                      const std::vector<int>& keys);

// A groove file keeps the microseconds per quarter note in 24 bits: the slowest tempo it holds
// (about 3.58 BPM), and whether `bpm` is written as it is.
double slowestGrooveBpm();
bool grooveTempoFits (double bpm);

// Writes the whole file through a temporary one that replaces `target` only when complete;
// false (and `target` untouched) when any part of the write failed.
bool writeMidiFile (const juce::MidiFile& file, const juce::File& target);

// The sample's file name without folder and extension.
juce::String sliceSampleName (const quib::SampleData& sample);

// "<name> <tempo> BPM.mid", the tempo rounded half to even.
juce::String grooveFileName (const juce::String& sampleName, double bpm);

// Writes each non-empty slice as "<name> NN.wav" (24 bit, faded over its last 2 ms) into
// `folder`, which is created; gives the paths of the files written completely.
juce::StringArray writeSlicesAsWav (const quib::SampleData& sample, const std::vector<float>& markers,
                                    const juce::File& folder, const juce::String& sampleName);

// The files of that name an export of these slices would replace (empty slices write none).
juce::Array<juce::File> existingSliceFiles (const quib::SampleData& sample, const std::vector<float>& markers,
                                            const juce::File& folder, const juce::String& sampleName);
