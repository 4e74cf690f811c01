#pragma once

#include "editor/NumberField.h"
#include "kit/SampleData.h"
#include "processor/model/KitModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class MorvelintaqueProcessor;

// The current cell's sound as a waveform, with its sample region (start and end markers) and
// amplitude envelope (A/H/D/S/R handles) edited on the picture and in six number fields, the
// engine's play cursor, zoom and scroll, and drops of files, host text and browser items.
// A synth cell shows an offline rendering of its voice; a browser preview through the cell
// shows the previewed file. Paints only its own copies, never under the kit lock.
// Message thread.
class WaveEditor : public juce::Component,
                   public juce::FileDragAndDropTarget,
                   public juce::TextDragAndDropTarget,
                   public juce::DragAndDropTarget,
                   public juce::Timer
{
public:
    // What the mouse can grab.
    enum Part { none = 0, startMarker, endMarker, attackHandle, holdHandle, decayHandle, releaseHandle };

    static constexpr int synthRenderRate = 44100;
    static constexpr int maxSynthSamples = 132300;

    explicit WaveEditor (MorvelintaqueProcessor&);
    ~WaveEditor() override;

    // Set by the editor: applies one cell parameter to the selected cells.
    std::function<void (int param, float value)> setCellParam;
    // Set by the editor: a setCellParam bound to the selection and current cell of this
    // moment. A drag edits through it up to mouse-up, whatever becomes current meanwhile.
    std::function<std::function<void (int param, float value)>()> holdCellParamTarget;
    // Set by the editor: the paths selected in the sample browser.
    std::function<juce::StringArray()> getBrowserSelection;

    // Written by the editor, followed by refresh().
    int cellIndex = 0;

    // Re-reads the cell, decides what is shown, re-renders a synth cell when its settings
    // changed, updates the fields, applies Auto-Zoom and repaints.
    void refresh();
    // Loads dropped paths into the shown cell (several audio files into the following cells).
    void loadFiles (const juce::StringArray& paths);
    // The one way the panel changes a cell parameter: clamped, shown at once, sent out.
    void applyParam (int param, float value);

    int partAt (juce::Point<float> point) const;
    void updateFields();
    void setView (float from, float to);
    void zoomToRegion();
    void setAutoZoom (bool on);

    // What the panel shows, as it paints it.
    juce::String titleText() const;
    bool titleIsOrange() const { return previewing; }
    juce::String infoText() const;
    juce::String valueLabelText (int part) const;
    struct GridLabel { float x; juce::String text; };
    std::vector<GridLabel> timeLabels() const;
    // Where a part is drawn and grabbed.
    juce::Point<float> partPosition (int part) const;

    std::shared_ptr<quib::SampleData> getShownSample() const { return shownSample; }
    const Cell& getCell() const noexcept { return cell; }
    bool isPreviewing() const noexcept { return previewing; }
    bool isDropHover() const noexcept { return dropHover; }
    float getViewStart() const noexcept { return viewStart; }
    float getViewEnd() const noexcept { return viewEnd; }
    bool isAutoZoom() const noexcept { return autoZoom; }
    float getPlayPosition() const noexcept { return playPosition; }
    NumberField& field (int index) { return *fields[(size_t) index]; }
    juce::TextButton& getAutoZoomButton() noexcept { return autoZoomButton; }
    juce::TextButton& getWholeButton() noexcept { return wholeButton; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseMagnify (const juce::MouseEvent&, float scale) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray&, int, int) override;
    void fileDragExit (const juce::StringArray&) override;
    void filesDropped (const juce::StringArray& files, int, int) override;

    bool isInterestedInTextDrag (const juce::String& text) override;
    void textDragEnter (const juce::String&, int, int) override;
    void textDragExit (const juce::String&) override;
    void textDropped (const juce::String& text, int, int) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    void timerCallback() override;

private:
    // Geometry of the picture for the current size.
    float xOfPosition (float p) const;
    float positionOfX (float x) const;
    float waveW() const;
    float waveH() const;
    float envH() const { return juce::jmax (0.0f, waveH() - 12.0f); }
    float waveBottom() const { return 54.0f + waveH(); }

    // Envelope times in milliseconds from where playback starts.
    bool gateMode() const { return cell.params[quib::P::envMode] >= 0.5f; }
    bool reversed() const { return cell.params[quib::P::reverse] >= 0.5f; }
    float lengthMs() const;
    float anchor() const;
    float playStartMs() const { return anchor() * lengthMs(); }
    float playEndMs() const;
    float plateau() const;
    float noteOffMs() const;
    float timeToX (float t) const;
    float xToTime (float x) const;
    float envelopeLevel (float t) const;

    void renderSynth();
    void setDropHover (bool on);
    void clearAutoZoom();
    void zoomAround (float pivot, float newSpan);

    void paintWaveform (juce::Graphics&);
    void paintEnvelope (juce::Graphics&);
    void paintValueLabel (juce::Graphics&);
    float gridStep() const;

    std::vector<std::unique_ptr<NumberField>> fields;
    MorvelintaqueProcessor& processor;
    Cell cell;
    std::shared_ptr<quib::SampleData> shownSample;
    int hoverPart = none;
    int dragPart = none;
    float playPosition = -1.0f;
    bool dropHover = false;
    bool previewing = false;
    std::shared_ptr<quib::SampleData> synthRender;
    SynthParams synthRenderParams;
    bool synthRenderValid = false;
    float viewStart = 0.0f, viewEnd = 1.0f;
    bool autoZoom = false;
    int lastCell = -1;
    const quib::SampleData* lastSample = nullptr;
    // The key a press played, released on mouse up even when the shown cell or its key
    // changed meanwhile (MIDI select during playback); -1 none.
    int pressedNote = -1;
    // While a part is dragged: the cell it belongs to and the cells its edits go to.
    int dragCell = -1;
    std::function<void (int param, float value)> dragSetCellParam;
    juce::TextButton autoZoomButton, wholeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveEditor)
};
