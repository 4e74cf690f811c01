#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Options of the user settings file shared by every instance and both programs.
// Each access opens the file afresh, so one instance sees what another wrote.
// On Linux the file is ~/.config/Ostrel Soft/Morvelintaque/Morvelintaque.settings.
juce::PropertiesFile::Options settingsOptions();

// One access to the user settings file: reads it when made and, when a value changed, writes
// it back when it goes. Every writer goes through this rather than juce::PropertiesFile, whose
// own save takes a write cut short by a full disk for a whole one and so leaves a file that
// reads as empty next time: here the file is written in the framework's XML form to a
// temporary file, every write checked, synced and read back, and only then put in place.
// A save that fails leaves the previous file as it was and is not retried by the framework;
// the values set stay in the object. Any thread but the audio thread.
class UserSettingsFile : public juce::PropertiesFile
{
public:
    UserSettingsFile();
    ~UserSettingsFile() override;

    // Hides the framework's unchecked save. True when nothing changed or the file was replaced.
    bool saveIfNeeded();

private:
    void timerCallback() override;
};
