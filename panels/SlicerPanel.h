#pragma once

#include "panels/SliceAnalysis.h"
#include "panels/SliceView.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class MorvelintaqueProcessor;

// Slices the current cell's loop by transients or a bar grid, spreads the slices over cells
// and exports them as a MIDI groove or WAV files. Message thread.
class SlicerPanel : public juce::Component, private juce::Timer
{
public:
    explicit SlicerPanel (MorvelintaqueProcessor&);
    ~SlicerPanel() override;

    std::function<int()> getCurrentCell;
    std::function<void()> onClose;
    std::function<void (const juce::String&, bool error)> onStatus;
    std::function<void (std::vector<int>)> onSelectCells;
    std::function<void (bool large)> onSizeChanged;
    // Set by the editor: asks in its confirmation window and runs onConfirm only on a yes.
    // Without it the panel never replaces cells it would have to ask about.
    std::function<void (const juce::String& title, const juce::String& message, const juce::String& confirmText,
                        std::function<void()> onConfirm)> confirm;

    // Test seams for the platform dialogs. chooseFile hands `done` the chosen file or folder,
    // or an empty File when cancelled; confirmReplace is asked `question` about existing files
    // and hands `done` whether to replace them.
    std::function<void (const juce::String& title, const juce::File& start, bool folder,
                        std::function<void (const juce::File&)> done)> chooseFile;
    std::function<void (const juce::String& question, std::function<void (bool replace)> done)> confirmReplace;

    // Renders the cut items in the language now in force: they are filled-in patterns, which
    // the editor's re-translation of texts cannot trace back to a source.
    void retranslate();
    // Follows the editor's current cell; re-analyses only when the source or its sample changed.
    void refresh();
    bool isLarge() const noexcept { return large; }
    // Enlarges the panel over the cell grid or shrinks it back; tells onSizeChanged.
    void setLarge (bool shouldBeLarge);

    void setSlices (std::vector<float> newMarkers);
    // The cells the slices go to, in slice order; never the source; empty when they cannot fit.
    std::vector<int> targetCells() const;
    // Spreads the slices over targetCells(); asks first when that replaces cells the user filled.
    void distributeToCells();
    void updateInfo();
    double tempo() const;

    void buildGroove (juce::MidiFile&) const;
    // What a groove of this loop cannot carry: a tempo too slow for the file, or nothing.
    juce::String tempoLimitNote() const;
    // Writes the groove into the temporary folder for dragging; an empty File on failure and
    // when no slice has a cell to play it.
    juce::File writeGrooveFile() const;
    // The slices the groove leaves out: those no cell plays, so that they have no key.
    int slicesWithoutCell() const;
    void saveMidi();
    void saveWav();

    int getSourceCell() const noexcept { return sourceCell; }
    const std::vector<float>& getMarkers() const noexcept { return markers; }
    int getBars() const noexcept { return bars; }
    int getGrid() const noexcept { return grid; }

    void paint (juce::Graphics&) override;
    void resized() override;

    // The drag source of the groove file.
    class MidiDragArea : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        MidiDragArea();

        std::function<juce::File()> fileProvider;
        // Test seam: starts the external drag of the file (the platform's drag by default).
        std::function<void (const juce::File&)> startExternalDrag;

        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseEnter (const juce::MouseEvent&) override { repaint(); }
        void mouseExit (const juce::MouseEvent&) override { repaint(); }
        void paint (juce::Graphics&) override;

    private:
        bool dragStarted = false;
    };

    SliceView view;
    juce::Label titleLabel, infoLabel, sensitivityLabel, barsLabel, bpmLabel, cutLabel;
    juce::Slider sensitivitySlider;
    juce::ComboBox barsCombo, cutCombo;
    juce::TextButton distributeButton, saveMidiButton, saveWavButton, sizeToggle;
    MidiDragArea midiDragArea;

private:
    void timerCallback() override;
    void applyGridEnabling();
    void respread();
    std::vector<int> grooveKeys() const;
    bool grooveHasNotes() const;
    static juce::String noGrooveText();
    // What the status adds to an exported groove: the slices it left out and a capped tempo.
    juce::String grooveNote (int leftOut) const;
    // How many of `cells` hold something other than this loop's own earlier spread.
    int cellsToReplace (const std::vector<int>& cells) const;
    bool canRespreadTo (const std::vector<int>& cells) const;
    void spread (int source, int first);
    int clampedCurrentCell() const;
    void openDialog (const juce::String& title, const juce::File& start, const juce::String& pattern, bool folder,
                     std::function<void (const juce::File&)> done);
    void askReplace (const juce::String& title, const juce::String& question, std::function<void (bool)> done);
    void status (const juce::String& text, bool error = false);

    MorvelintaqueProcessor& processor;
    int sourceCell = -1;
    std::shared_ptr<quib::SampleData> sample;
    std::vector<OnsetCandidate> onsets;
    std::vector<float> markers;
    int bars = 1;
    std::vector<int> lastSpread;
    int grid = 0;
    bool large = false;
    bool refreshAfterDrag = false;
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SlicerPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SlicerPanel)
};
