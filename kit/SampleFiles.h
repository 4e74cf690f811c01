#pragma once

#include "kit/SampleData.h"
#include "processor/model/KitModel.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <functional>
#include <map>
#include <memory>

// File recognition helpers shared by the sample cache, the missing-sample search, the
// sample jobs and drops. Safe on any thread but the audio thread.

// Process-wide format manager with JUCE's basic formats (WAV, AIFF, FLAC and Ogg Vorbis behind
// the checks of CheckedWavFormat, CheckedAiffFormat, CheckedFlacFormat and CheckedOggFormat) and
// MP3 through libmpg123
// (Mp3AudioFormat); initialised once, then only read. Every audio file is opened through it.
juce::AudioFormatManager& sharedFormatManager();

// A reader for a sample file, or null when no format reads it. A file that starts with a
// signature ("RIFF" or "RF64": WAV, "FORM": AIFF and AIFC, "fLaC": FLAC, "OggS": Ogg Vorbis) is
// read by that format alone, whatever its extension: kits from other programs name an AIFF
// ".wav", and a reader that only guessed from the name may take another format's bytes for its
// own. Any other file is read by the formats that claim its extension. MP3 is never guessed:
// its frame sync turns up in any data, and an ID3 tag may head other formats too. A file whose
// extension no format claims is not opened at all. With `bufferBytes` above 0 the reader reads
// through a CheckedBufferedStream of that size, which throws std::bad_alloc when it finds no
// memory.
std::unique_ptr<juce::AudioFormatReader> createSampleReader (const juce::File& file, int bufferBytes = 0);

// Asked now and then by long reads and hashes; true ends them early (the processor is going or
// the job was cancelled). An empty check never stops anything.
using StopCheck = std::function<bool()>;

// Whether the path names a regular file, symbolic links followed. Only regular files are samples:
// a device never ends and a pipe blocks its reader, so neither is ever opened as one.
bool isRegularFile (const juce::File& file);

// A regular file (see isRegularFile) with one of the sample extensions, any letter case.
bool isAudioFile (const juce::File& file);

// The sample extensions as a file wildcard ("*.wav;*.wave;..."), for searches and dialogs.
const juce::String& audioFileWildcard();

// The identity of a file just decoded into `sample`. The decoder already hashed it, so
// nothing is read again and the caller can build it before taking the kit lock.
FileIdentity identityOfLoaded (const juce::File& file, const quib::SampleData& sample);

// MD5 of the whole file as 32 lowercase hex digits. All zeros when it is no regular file or
// cannot be opened, or holds more bytes than its size says (at most size + 1 are read); empty,
// which no identity holds, when `shouldStop` ended the read.
juce::String md5OfFile (const juce::File& file, const StopCheck& shouldStop = {});

// Whether the file is a regular file and fits the identity's size and MD5 (each ignored when
// unset). The MD5 is computed only for a file of the right size.
bool matchesIdentity (const juce::File& file, const FileIdentity& identity, const StopCheck& shouldStop = {});

// Full path -> MD5, kept for the length of one search so no file is hashed twice.
using Md5Memo = std::map<juce::String, juce::String>;

// A hash that `shouldStop` ended is not kept: it is no digest of the file.
juce::String cachedMd5 (Md5Memo& memo, const juce::File& file, const StopCheck& shouldStop = {});
bool matchesIdentityCached (Md5Memo& memo, const juce::File& file, const FileIdentity& identity,
                            const StopCheck& shouldStop = {});
