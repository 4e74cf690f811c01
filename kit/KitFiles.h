#pragma once

#include "processor/model/KitModel.h"

#include <juce_core/juce_core.h>
#include <memory>

// Kit documents on disk: the one writer of kit files and cell presets, and the helpers that
// read outside files. Message thread (the preview also reads presets on the samples pool);
// nothing here touches processor state.

// Writes the kit as a "QuibKit" document to `target`, through a temporary file beside it that
// replaces the target once read back whole, so a failed write (a full disk included) leaves
// the previous file as it was. A target this process may not write is refused before anything
// changes; a link is written through and a replaced file keeps its mode (rewriteUserFile).
// With `withSamples`, first copies the file of every layer that can be found, loaded or not,
// into "<target name> Samples" beside the file (a different file of the same name becomes
// "kick 2.wav", "kick 3.wav", …; a copy already there with the layer's MD5 is reused; a new
// copy takes its name only once it holds the source's size) and points the kit's layers at the
// copies. A file that cannot be found or read is left out and its name goes to
// `samplesNotCopied` (once per distinct sample, in kit order); the kit is written all the same.
// `relativeBase` is the folder the kit's stored relative paths start from (the folder of the
// kit file it was loaded from or last saved to; empty when unknown). Every layer's relative
// path is written anew for the target's folder, and the kit's layers take the written ones.
// On failure returns false with `error` set; copies made before the failure stay.
bool writeKitFile (Kit& kit, const juce::File& target, bool withSamples, juce::String& error,
                   const juce::File& relativeBase = {}, juce::StringArray* samplesNotCopied = nullptr);

// The folder that writeKitFile fills with copies of the samples of a kit file.
juce::File samplesFolderFor (const juce::File& kitFile);

// The root element of an XML file, parsed from its text only (no DOCTYPE, no other file is
// ever opened); nullptr when the file is unreadable, too large for a kit document or no XML.
std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file);

// Outside bytes as text the way the framework reads a text file: UTF-8, or UTF-16 after its
// byte-order mark, and bytes that are no valid UTF-8 as Windows-1252. Taking invalid UTF-8 as
// it is would leave a string that ends inside a character, which text walkers step past.
juce::String textFromBytes (const void* data, size_t size);

// Whether the text is an absolute path of this platform, so that juce::File takes it as it is
// rather than resolving it against the working folder.
bool isPlatformAbsolutePath (const juce::String& path);

// `path` relative to `folder` with "/" separators, as kit documents store it; empty when the
// path is not absolute.
juce::String relativePathFrom (const juce::String& path, const juce::File& folder);
