/*
 * Draws a loop's waveform with alternating slice bands, numbered markers and a zoom bar, and turns
 * mouse and key input into slice selection, marker edits and zooming. Markers are fractions 0..1
 * of the loop, and the add and drag paths keep them ascending. Slice i runs from marker i − 1 (or
 * 0) to marker i (or 1), so n markers make n + 1 slices. The visible window viewStart..viewEnd is
 * also in fractions, and every change to it goes through setView, which clamps it. Edits go out
 * through onSlicesChanged and selections through onPlaySlice.
 */
#include "panels/SliceView.h"

#include "editor/OstrelLookAndFeel.h"
#include "editor/text/Translation.h"

#include <algorithm>
#include <cmath>

namespace
{
// left is the waveform's x offset and top is the height of the number strip above it. markerGap is
// the closest, as a fraction of the loop, that a marker may come to a neighbour or to either end.
constexpr float left = 6.0f, top = 18.0f;
constexpr float markerGap = 0.002f;
}

SliceView::SliceView()
{
    setWantsKeyboardFocus (true);

    autoZoomButton.setButtonText (tr ("Auto-Zoom"));
    autoZoomButton.setTooltip (tr ("Pfeiltasten springen von Slice zu Slice; mit Auto-Zoom füllt die gewählte Slice das Bild"));
    autoZoomButton.setClickingTogglesState (true);
    autoZoomButton.setWantsKeyboardFocus (false);
    autoZoomButton.onClick = [this] { setAutoZoom (autoZoomButton.getToggleState()); };

    wholeButton.setButtonText (tr ("Ganz"));
    wholeButton.setTooltip (tr ("Ganzen Loop zeigen. Zoomen: Shift + Mausrad (oder Pinch), verschieben: Mausrad"));
    wholeButton.setWantsKeyboardFocus (false);
    wholeButton.onClick = [this]
    {
        autoZoom = false;
        autoZoomButton.setToggleState (false, juce::dontSendNotification);
        setView (0.0f, 1.0f);
    };
}

// Horizontal padding totals 12 px, 6 on each side, and the result is clamped at zero for tiny
// components.
float SliceView::waveWidth() const { return (float) std::max (getWidth() - 12, 0); }
float SliceView::waveHeight() const { return (float) std::max (std::max (getHeight() - 8, 0) - 14, 0); }

// Slice 0 starts at 0, and the slice with index markers.size() ends at 1. With markers {0.25,
// 0.5}, slice 1 runs 0.25..0.5 and slice 2 runs 0.5..1.
float SliceView::sliceStart (int i) const { return i <= 0 ? 0.0f : markers[(size_t) i - 1]; }
float SliceView::sliceEnd (int i) const { return i < (int) markers.size() ? markers[(size_t) i] : 1.0f; }

float SliceView::timeToX (float t) const
{
    // Relies on viewEnd > viewStart, which setView's minimum width maintains.
    return (t - viewStart) / (viewEnd - viewStart) * waveWidth() + left;
}

float SliceView::xToTime (float x) const
{
    const float w = waveWidth();
    // With no drawable width, every x maps to viewStart, so there is no division by zero.
    if (w <= 0.0f)
        return viewStart;
    // Clamped to the loop, so clicks in the margins land at 0 or 1.
    return juce::jlimit (0.0f, 1.0f, (x - left) / w * (viewEnd - viewStart) + viewStart);
}

void SliceView::setSample (std::shared_ptr<quib::SampleData> newSample)
{
    // A new sample resets zoom and selection. Passing the same pointer again keeps both, so a
    // refresh does not make the view jump.
    if (newSample != sample)
    {
        viewStart = 0.0f;
        viewEnd = 1.0f;
        selectedSlice = -1;
    }
    sample = std::move (newSample);
    repaint();
}

void SliceView::setMarkers (std::vector<float> newMarkers)
{
    markers = std::move (newMarkers);
    // A shorter list pulls the selection back to the last slice that still exists (index
    // markers.size()), while -1 stays -1. A drag index past the new list is dropped.
    selectedSlice = std::min (selectedSlice, (int) markers.size());
    if (dragMarker >= (int) markers.size())
        dragMarker = -1;
    repaint();
}

void SliceView::setView (float a, float b)
{
    // The narrowest view shows 2 ms of audio, never less than 0.0005 of the loop and never more
    // than the whole loop: a 2 s loop gives 0.001. Without a usable length, it falls back to
    // 0.002.
    float minWidth = 0.002f;
    if (sample != nullptr && sample->sampleRate > 0.0)
    {
        const double seconds = sample->audio.getNumSamples() / sample->sampleRate;
        if (seconds > 0.0)
            minWidth = std::max ((float) (0.002 / seconds), 0.0005f);
    }
    minWidth = std::min (minWidth, 1.0f);

    float width = b - a;
    // The width is forced into minWidth..1. The start is then shifted so the window stays inside
    // 0..1 with that width: setView (0.9, 1.2) becomes 0.7..1.0.
    width = width < minWidth ? minWidth : std::min (width, 1.0f);
    viewStart = a < 0.0f ? 0.0f : std::min (a, 1.0f - width);
    viewEnd = viewStart + width;
    repaint();
}

void SliceView::zoomAround (float centre, float factor)
{
    const float width = viewEnd - viewStart;
    const float newWidth = width * factor;
    // Keeps the fraction under `centre` at the same screen position. With view 0..1, centre 0.5
    // and factor 0.5, the start is 0.5 − 0.5 × 0.5 = 0.25, giving 0.25..0.75. A factor below 1
    // zooms in.
    const float start = centre - (centre - viewStart) / width * newWidth;
    setView (start, start + newWidth);
}

void SliceView::zoomToSelection()
{
    if (selectedSlice < 0 || sample == nullptr)
        return;
    const float a = sliceStart (selectedSlice), b = sliceEnd (selectedSlice);
    // Adds a margin of 12% of the slice on each side, and setView then applies its minimum width
    // and keeps the window inside the loop.
    const float margin = 0.12f * (b - a);
    setView (a - margin, b + margin);
}

void SliceView::setAutoZoom (bool on)
{
    autoZoom = on;
    autoZoomButton.setToggleState (on, juce::dontSendNotification);
    // Switching auto-zoom off shows the whole loop again.
    if (on)
        zoomToSelection();
    else
        setView (0.0f, 1.0f);
}

void SliceView::selectSlice (int k)
{
    if (sample == nullptr)
        return;

    // Any index is clamped to a real slice: -1 selects slice 0, and a too-large index selects the
    // last slice.
    const int i = juce::jlimit (0, (int) markers.size(), k);
    selectedSlice = i;
    const float a = sliceStart (i), b = sliceEnd (i);

    if (autoZoom)
    {
        zoomToSelection();
    }
    else if (a < viewStart || b > viewEnd)
    {
        // Without auto-zoom, the view moves only when the slice is not fully visible. It keeps its
        // width and puts the slice start 10% in from the left edge, so a slice wider than the view
        // still runs past the right edge.
        const float w = viewEnd - viewStart;
        setView (a - 0.1f * w, a + 0.9f * w);
    }

    // Selecting also marks the slice as playing. The highlight stays until setPlayingSlice clears
    // it.
    playingSlice = i;
    repaint();
    if (onPlaySlice)
        onPlaySlice (i, a, b);
}

int SliceView::markerAt (float x) const
{
    // Finds the nearest marker within 6 px of x in screen space, so the grab zone stays the same
    // size at any zoom. Returns -1 when no marker is that close.
    int best = -1;
    float bestDistance = 6.0f;
    for (size_t i = 0; i < markers.size(); ++i)
    {
        const float d = std::abs (timeToX (markers[i]) - x);
        if (d < bestDistance)
        {
            best = (int) i;
            bestDistance = d;
        }
    }
    return best;
}

void SliceView::reportMarkers()
{
    if (onSlicesChanged)
        onSlicesChanged (markers);
}

void SliceView::mouseDown (const juce::MouseEvent& e)
{
    if (sample == nullptr)
        return;

    // Marker hits are checked first, so a click on a marker never selects a slice or adds a
    // marker.
    const int k = markerAt ((float) e.x);
    const bool right = e.mods.isPopupMenu() || e.mods.isRightButtonDown();

    if (k < 0)
    {
        const float t = xToTime ((float) e.x);
        if (! right && ! e.mods.isCtrlDown())
        {
            grabKeyboardFocus();
            // The slice under the click is the number of markers at or before t: with markers
            // {0.25, 0.5} and t 0.3, that is slice 1.
            selectSlice ((int) std::count_if (markers.begin(), markers.end(), [t] (float m) { return m <= t; }));
        }
        else if (t > markerGap && t < 1.0f - markerGap)
        {
            // A right-click or Ctrl-click adds a marker only if it lies more than markerGap from
            // both loop ends. Sorting keeps the slice indices in order.
            markers.push_back (t);
            std::sort (markers.begin(), markers.end());
            repaint();
            reportMarkers();
        }
        return;
    }

    if (! right && ! e.mods.isAltDown())
    {
        // A plain click on a marker starts a drag. The list is reported only on mouseUp, not on
        // each move.
        dragMarker = k;
        repaint();
    }
    else
    {
        // A right-click or Alt-click on a marker removes it and reports the list at once. A
        // selection past the new end is pulled back.
        markers.erase (markers.begin() + k);
        selectedSlice = std::min (selectedSlice, (int) markers.size());
        repaint();
        reportMarkers();
    }
}

void SliceView::mouseDrag (const juce::MouseEvent& e)
{
    const int k = dragMarker;
    if (k < 0 || k >= (int) markers.size())
        return;

    // The marker keeps markerGap from its neighbours and from the loop ends. If the neighbours are
    // closer than two gaps (lo > hi), the marker sits at lo.
    const float lo = k > 0 ? markers[(size_t) k - 1] + markerGap : markerGap;
    const float hi = k + 1 < (int) markers.size() ? markers[(size_t) k + 1] - markerGap : 1.0f - markerGap;
    const float t = xToTime ((float) e.x);
    markers[(size_t) k] = lo > hi ? lo : juce::jlimit (lo, hi, t);
    repaint();
}

void SliceView::mouseUp (const juce::MouseEvent&)
{
    // Over before it is reported: whoever hears of it may give the view new markers.
    const bool dragged = dragMarker >= 0;
    dragMarker = -1;
    if (dragged)
        reportMarkers();
    repaint();
}

void SliceView::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (markerAt ((float) e.x) >= 0 ? juce::MouseCursor::LeftRightResizeCursor
                                                 : juce::MouseCursor::PointingHandCursor);
}

void SliceView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (sample == nullptr)
        return;

    if (! e.mods.isShiftDown() && ! e.mods.isCtrlDown())
    {
        // The plain wheel scrolls along whichever axis moved more, half a view width per unit of
        // delta. A negative delta moves the view later into the loop.
        const float d = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
        const float shift = (viewEnd - viewStart) * -d * 0.5f;
        setView (viewStart + shift, viewEnd + shift);
    }
    else
    {
        const float d = std::abs (wheel.deltaY) > std::abs (wheel.deltaX) ? wheel.deltaY : wheel.deltaX;
        // Shift or Ctrl zooms around the time under the pointer by 2^(−2.5·d): d = 0.4 halves the
        // width and d = −0.4 doubles it.
        zoomAround (xToTime ((float) e.x), std::pow (2.0f, -2.5f * d));
    }
}

void SliceView::mouseMagnify (const juce::MouseEvent& e, float scale)
{
    if (sample == nullptr || scale <= 0.0f)
        return;
    // A pinch scale of 2 halves the visible width.
    zoomAround (xToTime ((float) e.x), 1.0f / scale);
}

bool SliceView::keyPressed (const juce::KeyPress& key)
{
    if (sample == nullptr)
        return false;

    const int n = (int) markers.size();
    const int s = selectedSlice;
    const auto mods = key.getModifiers();
    const bool plain = ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown();
    const int code = key.getKeyCode();
    const auto ch = key.getTextCharacter();

    // Right or Tab wraps from the last slice (index n) to 0, and picks slice 0 when nothing is
    // selected. Left or Shift-Tab wraps from 0 to n, and also goes to n from no selection. Space
    // replays the selection or slice 0. '+' and '=' halve the width around the view's centre, and
    // '-' doubles it.
    if ((code == juce::KeyPress::rightKey || code == juce::KeyPress::tabKey) && plain)
        selectSlice (s < 0 ? 0 : (s + 1) % (n + 1));
    else if ((code == juce::KeyPress::leftKey && plain)
             || (code == juce::KeyPress::tabKey && mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown()))
        selectSlice (s > 0 ? s - 1 : n);
    else if (code == juce::KeyPress::spaceKey && plain)
        selectSlice (std::max (s, 0));
    else if (ch == '+' || ch == '=')
        zoomAround ((viewStart + viewEnd) * 0.5f, 0.5f);
    else if (ch == '-')
        zoomAround ((viewStart + viewEnd) * 0.5f, 2.0f);
    else if (ch == 'z' || ch == 'Z')
        setAutoZoom (! autoZoom);
    else
        return false;

    // Only the keys handled above are consumed. Any other key returns false so parents can handle
    // it.
    return true;
}

void SliceView::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float W = waveWidth(), H = waveHeight();

    g.setColour (juce::Colour (0xff04102a));
    g.fillRoundedRectangle (bounds, 6.0f);

    if (sample == nullptr)
    {
        g.setColour (juce::Colour (0xffa9bbd6));
        g.setFont (spacedUiFont (14.0f, juce::Font::bold));
        g.drawText (tr ("Einen Loop in die gewählte Zelle laden, dann hier slicen"),
                    juce::Rectangle<float> (left, top, W, H), juce::Justification::centred, true);
        return;
    }

    // Drawing is clipped to the wave area plus small margins, so bands and markers outside the
    // zoomed view stay inside the frame.
    g.reduceClipRegion (juce::Rectangle<float> (4.0f, 0.0f, W + 4.0f, (float) getHeight()).toNearestInt());

    // The same boundaries sliceStart and sliceEnd give: 0, each marker, then 1.
    std::vector<float> b { 0.0f };
    b.insert (b.end(), markers.begin(), markers.end());
    b.push_back (1.0f);
    const int slices = (int) b.size() - 1;

    for (int i = 0; i < slices; ++i)
    {
        const float x0 = timeToX (b[(size_t) i]), x1 = timeToX (b[(size_t) i + 1]);
        // The playing slice's colour takes precedence over the alternating band colours.
        if (i == playingSlice)
            g.setColour (juce::Colour (0xffff7a2a).withAlpha ((juce::uint8) 0x4c));
        else if (i % 2 == 1)
            g.setColour (juce::Colour (0xff0a2147).withAlpha ((juce::uint8) 0x40));
        else
            g.setColour (juce::Colour (0xff12386e).withAlpha ((juce::uint8) 0x59));
        g.fillRect (x0, top, x1 - x0, H);
    }

    // Waveform: the display bins while they are finer than two pixels, else the raw samples.
    const int length = sample->audio.getNumSamples();
    const int columns = (int) W;
    const int bins = (int) sample->peaks.size();
    const float centre = top + H / 2.0f, a = H / 2.0f - 2.0f;
    // Peak bins are used while each pixel column covers at least two bins' worth of samples;
    // zoomed in further, the raw samples are scanned. For 1 s at 48 kHz with 1000 bins (96 samples
    // per two bins): 400 columns over the whole loop give 120 samples per column and use bins,
    // while 600 columns give 80 and read samples.
    const bool useBins = bins > 0
        && ! ((viewEnd - viewStart) * (float) length / (float) std::max (columns, 1) < 2.0f * (float) length / (float) bins);
    g.setColour (juce::Colour (0xff8fd0ff).withAlpha ((juce::uint8) 0xd9));

    for (int x = 0; x < columns && length > 0; ++x)
    {
        const float t0 = viewStart + (float) x / W * (viewEnd - viewStart);
        const float t1 = viewStart + (float) (x + 1) / W * (viewEnd - viewStart);
        float hi = 0.0f, lo = 0.0f;

        if (useBins)
        {
            const int i0 = (int) ((float) bins * t0);
            // Each column reads at least one bin.
            const int i1 = std::max (i0 + 1, (int) ((float) bins * t1));
            for (int i = i0; i < i1 && i < bins; ++i)
            {
                hi = std::max (hi, sample->peaks[(size_t) i].max);
                lo = std::min (lo, sample->peaks[(size_t) i].min);
            }
        }
        else
        {
            // k0 stays inside the buffer, and k1 is at least k0 + 1 and at most length, so each
            // column reads at least one sample even past one sample per pixel.
            const int k0 = juce::jlimit (0, length - 1, (int) ((float) length * t0));
            const int k1 = std::max (k0 + 1, std::min (length, (int) std::ceil ((double) length * t1)));
            // hi and lo gather the extremes over all channels together.
            for (int ch = 0; ch < sample->audio.getNumChannels(); ++ch)
            {
                const float* d = sample->audio.getReadPointer (ch);
                for (int k = k0; k < k1; ++k)
                {
                    hi = std::max (hi, d[k]);
                    lo = std::min (lo, d[k]);
                }
            }
        }

        // hi and lo start at 0, so each column spans the zero line. Each column is at least 1 px
        // tall, and `a` maps ±1 to half the height less 2 px.
        g.fillRect ((float) x + left, centre - hi * a, 1.0f, std::max ((hi - lo) * a, 1.0f));
    }

    // selectedSlice can be stale after setMarkers, so it is checked against the current slice
    // count.
    if (selectedSlice >= 0 && selectedSlice < slices)
    {
        const float x0 = timeToX (b[(size_t) selectedSlice]), x1 = timeToX (b[(size_t) selectedSlice + 1]);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xd9));
        g.drawRect (juce::Rectangle<float> (x0 + 0.5f, top + 0.5f, std::max (x1 - x0 - 1.0f, 0.0f), std::max (H - 1.0f, 0.0f)), 1.5f);
    }

    g.setFont (spacedUiFont (10.0f, juce::Font::bold));
    for (int i = 0; i < slices; ++i)
    {
        const float x = timeToX (b[(size_t) i]);
        if (i >= 1)
        {
            // Marker i − 1 is drawn at the start of slice i. The marker being dragged gets its own
            // colour.
            g.setColour (juce::Colour (i - 1 == dragMarker ? 0xffffffff : 0xffffcf3f));
            g.fillRect (x - 0.75f, 2.0f, 1.5f, top + H - 2.0f);
        }
        g.setColour (juce::Colour (0xffffcf3f));
        g.drawText (juce::String (i + 1), juce::Rectangle<float> (x + 3.0f, 2.0f, 24.0f, 12.0f),
                    juce::Justification::centredLeft, false);
    }

    // The zoom bar appears only when zoomed in and shows where the view lies in the loop. It is at
    // least 3 px wide.
    if (viewEnd - viewStart < 0.999f)
    {
        const float y = top + H - 4.0f;
        g.setColour (juce::Colour (0xff1d3b66));
        g.fillRect (left, y, W, 3.0f);
        g.setColour (juce::Colour (0xffff7a2a));
        g.fillRect (viewStart * W + left, y, std::max ((viewEnd - viewStart) * W, 3.0f), 3.0f);
    }
}
