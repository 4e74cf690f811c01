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

// Builds a kit from a "QuibKit" element (its tag is not checked). Never fails: absent values
// take their defaults, present ones are clamped, numbers that are not finite count as absent.
Kit readKitXml (const juce::XmlElement& root);

// Parses outside text (kit files, presets, clipboard, state) into an element tree, or
// nullptr. Only the text is read: documents carrying a DOCTYPE are refused, since the
// framework's entity expansion can pull in other files or recurse without end, and
// nesting deeper than any document of ours is refused before the recursive parser sees it.
std::unique_ptr<juce::XmlElement> parseXmlText (const juce::String& text);
