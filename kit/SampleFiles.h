#pragma once

#include "kit/SampleData.h"
#include "processor/model/KitModel.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <map>

// File recognition helpers shared by the sample cache, the missing-sample search, the
// sample jobs and drops. Safe on any thread but the audio thread.

// Process-wide format manager with JUCE's basic formats (WAV, AIFF, FLAC, Ogg Vorbis,
// MP3); initialised once, then only read.
juce::AudioFormatManager& sharedFormatManager();

// An existing file (not a folder) with one of the sample extensions, any letter case.
bool isAudioFile (const juce::File& file);

// The sample extensions as a file wildcard ("*.wav;*.wave;..."), for searches and dialogs.
const juce::String& audioFileWildcard();

// The identity of a file just decoded into `sample`. The decoder already hashed it, so
// nothing is read again and the caller can build it before taking the kit lock.
FileIdentity identityOfLoaded (const juce::File& file, const quib::SampleData& sample);

// MD5 of the whole file as 32 lowercase hex digits; all zeros if it cannot be opened.
juce::String md5OfFile (const juce::File& file);

// Whether the file exists and fits the identity's size and MD5 (each ignored when unset).
// The MD5 is computed only for a file of the right size.
bool matchesIdentity (const juce::File& file, const FileIdentity& identity);

// Full path -> MD5, kept for the length of one search so no file is hashed twice.
using Md5Memo = std::map<juce::String, juce::String>;

const juce::String& cachedMd5 (Md5Memo& memo, const juce::File& file);
bool matchesIdentityCached (Md5Memo& memo, const juce::File& file, const FileIdentity& identity);
