/*
 * Reads cell preset files and keeps the two preset folders in the user settings. readCellPreset
 * parses the file, takes its kit's first cell and points each layer at a sample copy beside the
 * preset where one exists. Getting a folder falls back from the last dialog folder to the stored
 * preset folder to the default under Documents. Setting a folder writes it and saves at once.
 */
#include "kit/CellPresets.h"

#include "editor/text/Translation.h"
#include "kit/KitFiles.h"
#include "kit/KitXml.h"
#include "processor/model/UserSettings.h"

namespace
{
juce::File defaultPresetFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Morvelintaque")
        .getChildFile ("Zellen-Presets");
}

// An existing folder named by a settings value, or nothing.
std::optional<juce::File> storedFolder (const juce::String& key)
{
    juce::PropertiesFile settings (settingsOptions());
    const auto path = settings.getValue (key);
    // Relative or empty values are refused before a juce::File is built from them.
    if (! isPlatformAbsolutePath (path))
        return std::nullopt;
    const juce::File folder (path);
    if (! folder.isDirectory())
        return std::nullopt;
    return folder;
}

void storeFolder (const juce::String& key, const juce::File& folder)
{
    UserSettingsFile settings;
    settings.setValue (key, folder.getFullPathName());
    settings.saveIfNeeded();
}
}

std::optional<Cell> readCellPreset (const juce::File& preset, juce::String& error)
{
    const auto root = readXmlFile (preset);
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("QuibKit"))
    {
        error = tr ("Kein Zellen-Preset: ") + preset.getFileName();
        return std::nullopt;
    }

    // Only slot 0 of the parsed kit is taken.
    auto cell = std::move (readKitXml (*root).cells[0]);
    const auto folder = preset.getParentDirectory();
    for (auto& layer : cell.layers)
    {
        if (layer.relative.isNotEmpty())
        {
            // Relative paths are stored with '/', so they are turned into the platform's
            // separator. Where no copy exists, the layer keeps the path the document held.
            const auto candidate = folder.getChildFile (layer.relative.replaceCharacter ('/', juce::File::getSeparatorChar()));
            if (candidate.existsAsFile())
                layer.path = candidate.getFullPathName();
        }
        // Once in a kit, the cell must not be resolved against the kit's own folder.
        layer.relative = {};
    }
    return cell;
}

juce::File getPresetFolder()
{
    return storedFolder ("presetFolder").value_or (defaultPresetFolder());
}

void setPresetFolder (const juce::File& folder)
{
    storeFolder ("presetFolder", folder);
}

juce::File getLastPresetDir()
{
    if (auto folder = storedFolder ("lastPresetDir"))
        return *folder;
    return getPresetFolder();
}

void setLastPresetDir (const juce::File& folder)
{
    storeFolder ("lastPresetDir", folder);
}
