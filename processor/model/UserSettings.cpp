#include "processor/model/UserSettings.h"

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
