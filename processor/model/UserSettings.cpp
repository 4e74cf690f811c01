#include "processor/model/UserSettings.h"

#include "kit/WholeFiles.h"

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Morvelintaque";
    options.filenameSuffix = "settings";
   #if JUCE_LINUX || JUCE_BSD
    // The framework puts Linux settings straight into the home folder; keep them with the
    // other per-user configuration instead.
    options.folderName = ".config/Ostrel Soft/Morvelintaque";
   #elif JUCE_WINDOWS
    options.folderName = "Ostrel Soft\\Morvelintaque";
   #else
    options.folderName = "Ostrel Soft/Morvelintaque";
   #endif
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

namespace
{
// The document the framework's XML save writes, element for element, so files written before
// and after read alike: a value that parses as XML is stored as a child element, as there.
juce::MemoryBlock settingsText (juce::PropertySet& settings)
{
    juce::XmlElement document ("PROPERTIES");
    const auto& values = settings.getAllProperties();
    for (int i = 0; i < values.size(); ++i)
    {
        auto* entry = document.createNewChildElement ("VALUE");
        entry->setAttribute ("name", values.getAllKeys()[i]);
        if (auto asXml = juce::parseXML (values.getAllValues()[i]))
            entry->addChildElement (asXml.release());
        else
            entry->setAttribute ("val", values.getAllValues()[i]);
    }

    juce::MemoryOutputStream text;
    document.writeTo (text, {});
    return text.getMemoryBlock();
}
}

UserSettingsFile::UserSettingsFile() : juce::PropertiesFile (settingsOptions()) {}

UserSettingsFile::~UserSettingsFile()
{
    saveIfNeeded();
}

bool UserSettingsFile::saveIfNeeded()
{
    const juce::ScopedLock saving (getLock());
    if (! needsToBeSaved())
        return true;

    // Whatever the outcome, the framework must not try again with its own writer (the base
    // destructor and the save timer would).
    setNeedsToBeSaved (false);

    const auto target = getFile();
    if (target == juce::File() || target.isDirectory() || ! target.getParentDirectory().createDirectory())
        return false;

    const auto text = settingsText (*this);
    return replaceWithBytes (target, text.getData(), text.getSize());
}

void UserSettingsFile::timerCallback()
{
    saveIfNeeded();
}
