#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Writing the user's files so that a name holds its previous content or the whole new one,
// never a part. The framework's streams take a write that a full disk cut short for a whole
// one (FileOutputStream sets no error on a short write, writeFromInputStream ignores the
// write's result), so what reached the disk is checked before a file takes its name.
// Any thread but the audio thread; nothing here keeps state.

// `write` fills a new hidden temporary file beside `target`; only when it succeeds and
// `holdsWhole` finds in the finished file everything that was meant does that file replace
// `target`. Otherwise `target` stays as it was and the temporary file is removed.
bool writeThroughTemporary (const juce::File& target,
                            const std::function<bool (const juce::File& temporary)>& write,
                            const std::function<bool (const juce::File& written)>& holdsWhole);

// Replaces `target` with exactly `size` bytes, through a temporary file read back first.
bool replaceWithBytes (const juce::File& target, const void* data, size_t size);

// Saving over a file the user named, as the user set it up: a symbolic link is followed, so
// the file it leads to takes the new content and the link stays; a file this process may not
// write, or something that is no regular file, is refused; the new content keeps the
// permissions of the file it replaces. Otherwise as replaceWithBytes.
bool rewriteUserFile (const juce::File& named, const void* data, size_t size);

// Whether rewriteUserFile may write to `named`, asked before a save changes anything else.
bool mayRewriteUserFile (const juce::File& named);

// The file that a write to `file` reaches: symbolic links followed to their end, which need
// not exist yet. A link that leads back to itself is returned as it is.
juce::File followLinks (const juce::File& file);

// Copies `source` into the new file `destination`, reading it once, every write checked and
// the result synced to the disk; false when any of it failed or the copy's size on the disk
// is not the source's. Meant as the `write` of writeThroughTemporary.
bool copyFileContent (const juce::File& source, const juce::File& destination);
