#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Re-translation of live components after a language switch, and the language menu. Message
// thread only. The texts a component shows were made through tr when it was built; these
// functions trace each one back to its German source and render it in the language now in
// force, remembering the source in component properties for the next switch.

// Re-translates the component and, in child order, everything inside it, unless the component
// carries the property "noTranslate": then neither it nor anything inside it is touched.
void retranslateTree (juce::Component& component);

// Re-translates the tooltip and the text of one label, button or combo box (its items and the
// text shown when nothing is selected). A label being edited keeps its text.
void retranslateComponent (juce::Component& component);

// The source of a text the component shows: the stored source when the text is still what the
// last re-translation put there, else whatever the table traces the text back to.
juce::String storedSource (juce::Component& component, const juce::Identifier& sourceKey,
                           const juce::Identifier& outputKey, const juce::String& currentText);

// Keeps retranslateTree away from the component and everything inside it.
void markNoTranslate (juce::Component& component);

// The language submenu: "Automatisch (<system language>)", a separator, then the seven
// languages by their native names; the stored choice is ticked, choosing one stores it.
juce::PopupMenu makeLanguageMenu();
