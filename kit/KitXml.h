#pragma once

#include "processor/model/KitModel.h"

#include <juce_core/juce_core.h>
#include <memory>

// The "QuibKit" document that carries a whole kit in kit files, cell presets, the cells
// clipboard and the state chunk. Plain functions of their arguments, safe on any thread
// but the audio thread; a caller handing in the live kit holds the kit lock.

// Writes the kit; sample paths are also stored relative to baseFolder unless it is empty.
// Cells in their default state, an empty impulse-response slot's attributes and an unused
// master block are left out.
std::unique_ptr<juce::XmlElement> writeKitXml (const Kit& kit, const juce::File& baseFolder);

// The relative path writeKitXml stores for a file: its path made relative to baseFolder, or the
// stored relative path when the folder is empty or the path is no absolute path here.
juce::String relativePathFor (const FileIdentity& id, const juce::File& baseFolder);

// Builds a kit from a "QuibKit" element (its tag is not checked). Never fails: absent values
// take their defaults, present ones are clamped, numbers that are not finite count as absent.
Kit readKitXml (const juce::XmlElement& root);

// What outside documents may hold at most: far above any real kit, whose 128 cells hold a few
// layers each, with 68 master values and a few dozen controller mappings.
namespace kitLimits
{
constexpr int layersPerCell = 1024;   // over every "Cell" element of the slot
constexpr int midiMappings = 16384;
constexpr int parameters = 4096;      // master values of a kit, and stored host parameters of a state
}

// Parses outside text (kit files, presets, clipboard, state) into an element tree, or
// nullptr. Only the text is read: documents carrying a DOCTYPE are refused, since the
// framework's entity expansion can pull in other files or recurse without end, and
// nesting deeper than any document of ours is refused before the recursive parser sees it,
// as are documents of more distinct names, attributes or elements than any kit has (the
// framework's name pool would take quadratic time and the tree unbounded memory). A "QuibKit"
// root or child of the root beyond kitLimits is refused too.
std::unique_ptr<juce::XmlElement> parseXmlText (const juce::String& text);

// The checks parseXmlText makes of the text before the framework's parser sees it, for a
// NUL-terminated UTF-8 text: lets a reader refuse an outside document from its bytes, before
// copying them into a string.
bool passesDocumentCheck (juce::CharPointer_UTF8 text);
