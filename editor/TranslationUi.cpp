/*
 * Re-renders the texts of live components in the language now in force. retranslateTree walks a
 * component and then its children depth-first, and retranslateComponent handles one component's
 * tooltip and its label, button or combo-box texts. Each text goes back to its German source,
 * either from the source/output pair the last pass stored in the component's properties or, when
 * the text has changed since, through the table. makeLanguageMenu builds the menu whose items call
 * setLanguage.
 */
#include "editor/TranslationUi.h"

#include "editor/text/Translation.h"

namespace
{
// Property names under which each component keeps the German source and the text last written, one
// pair for its text and one for its tooltip.
const juce::Identifier textSourceKey ("trTextSrc");
const juce::Identifier textOutputKey ("trTextOut");
const juce::Identifier tipSourceKey ("trTipSrc");
const juce::Identifier tipOutputKey ("trTipOut");
const juce::Identifier itemsKey ("trItemsSrc");
const juce::Identifier noTranslateKey ("noTranslate");

// Renders one text again and remembers where it came from; returns the new text.
juce::String retranslateText (juce::Component& component, const juce::Identifier& sourceKey,
                              const juce::Identifier& outputKey, const juce::String& current)
{
    const auto source = storedSource (component, sourceKey, outputKey, current);
    const auto output = tr (source);
    auto& properties = component.getProperties();
    // Saved even when the output equals the current text, so the next switch starts from the same
    // source instead of retracing a rendering that other rows may share.
    properties.set (sourceKey, source);
    properties.set (outputKey, output);
    return output;
}

void retranslateItems (juce::ComboBox& box)
{
    const int count = box.getNumItems();
    // Asked before the items change: the box counts an item as selected only while its own
    // label still shows that item's text.
    const int selectedId = box.getSelectedId();
    const auto* stored = box.getProperties()[itemsKey].getArray();
    // The stored pairs are trusted only when there are exactly two per current item; after items
    // are added or removed, every item is traced again through sourceOf.
    const bool storedFits = stored != nullptr && stored->size() == 2 * count;

    juce::Array<juce::var> pairs;
    bool changed = false;

    for (int i = 0; i < count; ++i)
    {
        const auto current = box.getItemText (i);
        // If the box still shows what the last pass wrote for this item, its stored source is
        // reused; otherwise the text was set elsewhere and is traced again.
        const bool keepsSource = storedFits && (*stored)[2 * i + 1].toString() == current;
        const auto source = keepsSource ? (*stored)[2 * i].toString() : sourceOf (current);
        const auto output = tr (source);

        if (output != current)
        {
            box.changeItemText (box.getItemId (i), output);
            changed = true;
        }
        pairs.add (source);
        pairs.add (output);
    }

    box.getProperties().set (itemsKey, pairs);

    // The box shows a copy of the selected item's text, which changeItemText leaves alone.
    if (changed && selectedId != 0)
        box.setSelectedId (selectedId, juce::dontSendNotification);

    // The placeholder has no stored source, so only sourceOf can trace it back.
    if (const auto placeholder = box.getTextWhenNothingSelected(); placeholder.isNotEmpty())
        box.setTextWhenNothingSelected (tr (sourceOf (placeholder)));
}
} // namespace

juce::String storedSource (juce::Component& component, const juce::Identifier& sourceKey,
                           const juce::Identifier& outputKey, const juce::String& currentText)
{
    const auto& properties = component.getProperties();
    if (properties.contains (sourceKey) && properties[outputKey].toString() == currentText)
        return properties[sourceKey].toString();
    return sourceOf (currentText);
}

void retranslateComponent (juce::Component& component)
{
    // The tooltip is handled first and for any component type, so a label being edited still gets
    // its tooltip re-translated.
    if (auto* client = dynamic_cast<juce::SettableTooltipClient*> (&component))
    {
        const auto tip = client->getTooltip();
        if (tip.isNotEmpty())
        {
            const auto output = retranslateText (component, tipSourceKey, tipOutputKey, tip);
            if (output != tip)
                client->setTooltip (output);
        }
    }

    if (auto* label = dynamic_cast<juce::Label*> (&component))
    {
        if (label->isBeingEdited())
            return;
        const auto text = label->getText();
        const auto output = retranslateText (component, textSourceKey, textOutputKey, text);
        if (output != text)
            label->setText (output, juce::dontSendNotification);
    }
    else if (auto* button = dynamic_cast<juce::Button*> (&component))
    {
        const auto text = button->getButtonText();
        if (dynamic_cast<juce::HyperlinkButton*> (button) != nullptr && text.isEmpty())
            return;
        const auto output = retranslateText (component, textSourceKey, textOutputKey, text);
        if (output != text)
            button->setButtonText (output);
    }
    else if (auto* box = dynamic_cast<juce::ComboBox*> (&component))
    {
        retranslateItems (*box);
    }
}

void retranslateTree (juce::Component& component)
{
    if (component.getProperties().contains (noTranslateKey))
        return;

    retranslateComponent (component);

    for (auto* child : component.getChildren())
        retranslateTree (*child);
}

void markNoTranslate (juce::Component& component)
{
    component.getProperties().set (noTranslateKey, true);
}

juce::PopupMenu makeLanguageMenu()
{
    juce::PopupMenu menu;
    const int chosen = languageSetting();

    // The item label follows the current language, while the system language inside it is named in
    // its own language.
    menu.addItem (tr ("Automatisch (%1)", languageName (systemLanguage())), true, chosen == -1,
                  [] { setLanguage (-1); });
    menu.addSeparator();

    for (int i = 0; i < numLanguages; ++i)
        menu.addItem (languageName (i), true, chosen == i, [i] { setLanguage (i); });

    return menu;
}
