#include "processor/MorvelintaqueProcessor.h"

#include "editor/text/Translation.h"
#include "kit/HostText.h"

juce::StringArray MorvelintaqueProcessor::importHostText (const juce::String& text)
{
    const auto result = importHostRegions (text, hostImportFolder());

    if (! result.failures.isEmpty())
    {
        const auto names = result.failures.joinIntoString (", ");

        // A region inside a VST Sound library can never be read here; say how to get it out.
        if (text.contains ("vstsound://"))
            postMessage (tr ("„") + names
                         + tr ("“ steckt in einer VST-Sound-Bibliothek, die nur Steinberg-Instrumente lesen. In Cubase auf eine Audiospur legen, Audio > Auswahl als Datei, dann dieses Event herziehen."));
        else
            postMessage (tr ("Nicht lesbar: ") + names);
    }

    return result.files;
}
