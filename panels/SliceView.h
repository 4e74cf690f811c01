#pragma once

#include "kit/SampleData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The slicer's waveform: the loop with its slices and markers. Selects and plays slices with
// mouse and keys; markers are added, moved and removed here and reported as a whole list.
// Never talks to the processor. Message thread.
class SliceView : public juce::Component, public juce::SettableTooltipClient
{
public:
    SliceView();

    // Called with the whole list after an add, a removal or the end of a drag.
    std::function<void (const std::vector<float>&)> onSlicesChanged;
    // Called when a slice is selected; start and end are fractions of the loop.
    std::function<void (int slice, float start, float end)> onPlaySlice;

    void setSample (std::shared_ptr<quib::SampleData>);
    void setMarkers (std::vector<float>);
    const std::vector<float>& getMarkers() const noexcept { return markers; }

    void selectSlice (int slice);
    void setView (float start, float end);
    void zoomAround (float centre, float factor);
    void zoomToSelection();
    void setAutoZoom (bool on);
    int markerAt (float x) const;

    float timeToX (float t) const;
    float xToTime (float x) const;

    bool isDraggingMarker() const noexcept { return dragMarker >= 0; }
    int getSelectedSlice() const noexcept { return selectedSlice; }
    int getPlayingSlice() const noexcept { return playingSlice; }
    void setPlayingSlice (int slice) { playingSlice = slice; repaint(); }
    float getViewStart() const noexcept { return viewStart; }
    float getViewEnd() const noexcept { return viewEnd; }
    bool isAutoZoom() const noexcept { return autoZoom; }

    void paint (juce::Graphics&) override;
    void resized() override {}
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override {}
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseMagnify (const juce::MouseEvent&, float scale) override;
    bool keyPressed (const juce::KeyPress&) override;

    juce::TextButton autoZoomButton, wholeButton;

private:
    float sliceStart (int i) const;
    float sliceEnd (int i) const;
    float waveWidth() const;
    float waveHeight() const;
    void reportMarkers();

    std::shared_ptr<quib::SampleData> sample;
    std::vector<float> markers;
    int dragMarker = -1;
    int playingSlice = -1;
    int selectedSlice = -1;
    float viewStart = 0.0f, viewEnd = 1.0f;
    bool autoZoom = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliceView)
};
