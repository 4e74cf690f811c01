#pragma once

#include "kit/SampleFiles.h"

#include <functional>
#include <vector>

// The search for sample files that are not where a kit says they are. Reads the file system
// only and touches no shared state; runs on the pool threads (and wherever a caller needs it),
// never on the audio thread.

// What the search found for one identity.
struct FoundFile
{
    juce::String path;      // full path; empty when nothing was found
    bool changed = false;   // taken only as a fallback: its size or content differ from the identity
};

// Whether the identity says where or what its file is (a path, a relative path or an MD5).
bool namesAFile (const FileIdentity& identity);

// Finds many identities with one walk per search root: first at the place relative to `base`
// and at the stored absolute path, then in the roots by name (with size and MD5), then by size
// and MD5 alone, and last, marked changed, whatever file of that place or name is still there.
// Only regular files count: devices and pipes are never read. The walk looks at files with the
// sample extensions, and at others only under a name an identity stores (".aifc", say).
// `abort` (may be empty) is asked before every walked file, every few thousand other entries
// and while a large file is hashed; once it says yes the result holds only what was found so
// far. Nested, repeated and linked roots, and folders reached again through symbolic links, are
// walked once.
std::vector<FoundFile> findMissingFiles (const std::vector<FileIdentity>& ids, const juce::File& base,
                                         const juce::StringArray& roots, std::function<bool()> abort);

// As above with the caller's MD5 memo, which afterwards holds every file that was hashed.
std::vector<FoundFile> findMissingFiles (const std::vector<FileIdentity>& ids, const juce::File& base,
                                         const juce::StringArray& roots, std::function<bool()> abort,
                                         Md5Memo& memo);

// One identity: the same places in the same order, but without fallbacks (a file that does not
// match is never taken) and with every listed root walked as it is. Empty when not found.
// `abort` (may be empty) is asked before every walked file and candidate and while a large file
// is hashed; once it says yes the result is empty.
juce::String findMissingFile (const FileIdentity& id, const juce::File& base, const juce::StringArray& roots,
                              std::function<bool()> abort = {});
