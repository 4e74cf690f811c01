/*
 * Keeps the user's search roots, hidden places and preview flags in fields guarded by kitLock and
 * mirrors them in the user settings file. loadSettings reads and cleans them. Each mutator changes
 * a field under the lock, then saves and broadcasts a change message.
 */
#include "processor/MorvelintaqueProcessor.h"
#include "processor/model/UserSettings.h"

namespace
{
// On Windows a leading backslash or a drive letter such as "D:\Samples" also counts as absolute.
bool isAbsoluteSettingsPath (const juce::String& line)
{
    if (line.startsWithChar ('/'))
        return true;
   #if JUCE_WINDOWS
    return line.startsWithChar ('\\') || (line.length() > 1 && line[1] == ':');
   #else
    // "C:\..." or "\\server" roots from another platform would resolve against the
    // current folder here: ignore them.
    return false;
   #endif
}
}

void MorvelintaqueProcessor::loadSettings()
{
    juce::PropertiesFile file (settingsOptions());

    juce::StringArray roots, hidden;
    // Relative and blank lines are dropped. Duplicates are compared without case after conversion
    // to full path names.
    for (auto& line : juce::StringArray::fromLines (file.getValue ("searchRoots")))
        if (line.isNotEmpty() && isAbsoluteSettingsPath (line))
        {
            const auto full = juce::File (line).getFullPathName();
            if (! roots.contains (full, true))
                roots.add (full);
        }

    hidden.addLines (file.getValue ("hiddenPlaces"));
    // Walks backwards so that a removal does not skip the next entry; whitespace-only entries go.
    for (int i = hidden.size(); --i >= 0;)
        if (hidden[i].trim().isEmpty())
            hidden.remove (i);

    const juce::ScopedLock lock (kitLock);
    searchRoots = roots;
    hiddenPlaces = hidden;
    // Missing keys default to in-context preview on and looping off.
    previewInContext = file.getBoolValue ("previewInContext", true);
    previewLoop = file.getBoolValue ("previewLoop", false);
}

void MorvelintaqueProcessor::saveSettings()
{
    UserSettingsFile file;
    // getSearchRoots takes kitLock itself; the other fields are read under one lock.
    file.setValue ("searchRoots", getSearchRoots().joinIntoString ("\n"));
    {
        const juce::ScopedLock lock (kitLock);
        file.setValue ("hiddenPlaces", hiddenPlaces.joinIntoString ("\n"));
        file.setValue ("previewInContext", previewInContext ? "1" : "0");
        file.setValue ("previewLoop", previewLoop ? "1" : "0");
    }
}

juce::StringArray MorvelintaqueProcessor::getSearchRoots() const
{
    const juce::ScopedLock lock (kitLock);
    return searchRoots;
}

juce::StringArray MorvelintaqueProcessor::getHiddenPlaces() const
{
    const juce::ScopedLock lock (kitLock);
    return hiddenPlaces;
}

void MorvelintaqueProcessor::appendSearchRoot (const juce::File& folder)
{
    // addSearchRoot calls this with kitLock held. A non-folder, or a path already present ignoring
    // case, is skipped.
    if (folder.isDirectory() && ! searchRoots.contains (folder.getFullPathName(), true))
        searchRoots.add (folder.getFullPathName());
}

void MorvelintaqueProcessor::addSearchRoot (const juce::String& folderPath)
{
    if (! isAbsoluteSettingsPath (folderPath) || ! juce::File (folderPath).isDirectory())
        return;

    {
        const juce::ScopedLock lock (kitLock);
        appendSearchRoot (juce::File (folderPath));
    }
    saveSettings();
    broadcaster.sendChangeMessage();
}

void MorvelintaqueProcessor::removeSearchRoot (const juce::String& folderPath)
{
    {
        const juce::ScopedLock lock (kitLock);
        // Matched ignoring case. The settings are saved and broadcast even when nothing was
        // removed.
        const int index = searchRoots.indexOf (folderPath, true);
        if (index >= 0)
            searchRoots.remove (index);
    }
    saveSettings();
    broadcaster.sendChangeMessage();
}

void MorvelintaqueProcessor::addHiddenPlace (const juce::String& entry)
{
    {
        const juce::ScopedLock lock (kitLock);
        // Unlike search roots, hidden entries are compared with case.
        hiddenPlaces.addIfNotAlreadyThere (entry, false);
    }
    saveSettings();
    broadcaster.sendChangeMessage();
}

void MorvelintaqueProcessor::clearHiddenPlaces()
{
    {
        const juce::ScopedLock lock (kitLock);
        hiddenPlaces.clear();
    }
    saveSettings();
    broadcaster.sendChangeMessage();
}
