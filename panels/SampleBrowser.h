#pragma once

#include "panels/PlaceholderPanel.h"

#include <functional>
#include <vector>

class MorvelintaqueProcessor;

// The sidebar that browses sample folders with preview.
// For now a placeholder with the members and callbacks the editor wires. Message thread.
class SampleBrowser : public PlaceholderPanel
{
public:
    explicit SampleBrowser (MorvelintaqueProcessor&);
    void paint (juce::Graphics&) override;

    // Brings the preview options in line with the processor before the browser shows.
    void syncOptions() {}
    void retranslate() { repaint(); }
    juce::StringArray getSelectedPaths() const { return {}; }
    // Lists the places again (the preset folder among them).
    void refreshPlaces() { repaint(); }

    std::function<void()> onClose;
    std::function<void (const juce::String& folder)> onFolderChanged;

private:
    MorvelintaqueProcessor& processor;
};
