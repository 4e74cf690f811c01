#pragma once

#include <juce_core/juce_core.h>
#include <vector>

// Audio that a host drags in as text: an XML description of regions ("<vst-xml" with
// "region" elements) or a list of file addresses. Message thread (drop handlers); the
// functions keep no state, so tests and fuzzers may call them from any thread.

namespace quib
{
// One dragged region of a host's audio file.
struct DawRegion
{
    juce::String file;          // local path of the region's file; empty when none can be resolved
    juce::String source;        // the trimmed text of the region's "filename" element
    juce::int64 start = 0;      // first sample, >= 0
    juce::int64 end = -1;       // sample after the last one; -1 = to the end of the file
};

// The regions of region XML in document order; empty when the text holds no "<vst-xml",
// does not parse, carries a document type or names no file.
std::vector<DawRegion> parseVstXml (const juce::String& text);
}

struct HostImportResult
{
    juce::StringArray files;      // paths ready to load, in region order
    juce::StringArray failures;   // names of what could not be imported
};

// Whether a text drag holds something to import; parses only file lists, not region XML.
bool canImportHostText (const juce::String& text);

// Regions become files (whole-file regions as they are, others cut into `folder`); text
// without usable regions is read as a file list, which yields no failures.
HostImportResult importHostRegions (const juce::String& text, const juce::File& folder);

// Cuts start..end of the region's file (clamped to the frames it really holds: see framesHeld,
// and StreamFrames for Ogg Vorbis and FLAC) into a 24-bit WAV in `folder` and returns its path;
// a region covering the whole file returns the file itself. A cut already made from the same unchanged source is reused. Empty on
// failure, with `error` set. Never throws: a read that runs out of memory or throws is unreadable.
juce::String writeRegionAsWav (const quib::DawRegion& region, juce::int64 start, juce::int64 end,
                               const juce::File& folder, juce::String& error);

// Paths named by a list of file addresses or absolute paths, one a line, in line order.
juce::StringArray parseFileUriList (const juce::String& text);

// Documents/Morvelintaque/Aus der DAW; not created here.
juce::File hostImportFolder();
