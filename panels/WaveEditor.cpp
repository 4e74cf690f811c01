/*
 * Draws the shown cell's sample, a rendering of its drum synth or a preview as a zoomable
 * waveform, with start and end markers and envelope handles that edit the cell by dragging, plus
 * number fields for the envelope and velocity. refresh copies the cell from the processor, picks
 * the sample to show and resets the view when the cell or sample changes; paint and the mouse
 * handlers then read only that copy. Every edit goes through applyParam, which clamps the value,
 * writes it into the copy and forwards it to a callback or the processor. Sample positions (0..1),
 * times in ms from the anchor and pixel x are converted through viewStart, viewEnd and waveW. A 33
 * ms timer polls the playhead, and file, text and browser drops all end in loadFiles.
 */
#include "panels/WaveEditor.h"

#include "editor/OstrelLookAndFeel.h"
#include "editor/text/Translation.h"
#include "engine/SynthVoice.h"
#include "kit/DroppedFiles.h"
#include "kit/HostText.h"
#include "kit/SampleFiles.h"
#include "processor/MorvelintaqueProcessor.h"
#include "processor/model/ModTargets.h"

#include <cmath>

namespace
{
using namespace quib;

// Shared by the time grid, the centre line and the track of the zoom bar.
constexpr juce::uint32 gridColour = 0xFF1D3B66;

juce::Colour argb (juce::uint32 c) { return juce::Colour (c); }

// The file's own name; a path that is not absolute (none on this system) is cut at its last
// separator of either kind.
juce::String fileNameOf (const juce::String& path)
{
    if (juce::File::isAbsolutePath (path))
        return juce::File (path).getFileName();
    // For "kits\kick.wav" the last separator is the backslash at index 4, so the result is
    // "kick.wav"; with no separator both indexes are -1 and the whole path is kept.
    return path.substring (juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\')) + 1);
}

// Turns "1.25" into "1,25" for the seconds and kHz shown in the info text and time labels.
juce::String withComma (const juce::String& number) { return number.replaceCharacter ('.', ','); }

// Null for a cell without layers; every caller checks before reading the layer.
const Layer* firstLayer (const Cell& c) { return c.layers.empty() ? nullptr : &c.layers.front(); }

float clampToSpec (int param, float value)
{
    const auto& spec = cellSpec (param);
    // Values below the spec's min become min and values above its max become max; with min 0 and
    // max 100, -5 gives 0 and 250 gives 100.
    return value < spec.min ? spec.min : juce::jmin (spec.max, value);
}

// The bins of a rendering, from its left channel; a bin's min starts at 0 and its max too.
void computeLeftBins (SampleData& sample)
{
    const int n = sample.audio.getNumSamples();
    const float* left = sample.audio.getReadPointer (0);
    // Every bin is reset first, so a bin's min never rises above 0 and its max never falls below
    // 0.
    sample.peaks.assign ((size_t) SampleData::numPeakBins, {});
    for (int j = 0; j < SampleData::numPeakBins; ++j)
    {
        // Bins split the samples evenly: with 10 samples over 4 bins, bin 0 reads samples 0 and 1,
        // bin 1 reads 2 to 4; 64-bit products keep long buffers from overflowing.
        const int k0 = (int) ((juce::int64) n * j / SampleData::numPeakBins);
        // At least one sample per bin even when there are fewer samples than bins, never past n;
        // with n at 0 the inner loop reads nothing.
        const int k1 = juce::jmin (n, juce::jmax (k0 + 1, (int) ((juce::int64) n * (j + 1) / SampleData::numPeakBins)));
        auto& peak = sample.peaks[(size_t) j];
        for (int k = k0; k < k1; ++k)
        {
            peak.min = juce::jmin (peak.min, left[k]);
            peak.max = juce::jmax (peak.max, left[k]);
        }
    }
}
}

//==============================================================================
WaveEditor::WaveEditor (MorvelintaqueProcessor& p) : processor (p)
{
    // Order matters: fields[4] is the release field and fields[5] the velocity field, which other
    // methods address by index.
    struct FieldRow { int param; const char* label; };
    const FieldRow rows[] = { { P::attack, "A:" }, { P::hold, "H:" }, { P::decay, "D:" },
                              { P::sustain, "S:" }, { P::release, "R:" }, { P::velVolume, "Vel:" } };
    for (const auto& row : rows)
    {
        auto f = std::make_unique<NumberField> (row.param, row.label);
        const int param = row.param;
        // The parameter is captured by value, so each field writes its own parameter and repaints
        // the envelope.
        f->onChange = [this, param] (float v)
        {
            applyParam (param, v);
            repaint();
        };
        addAndMakeVisible (*f);
        fields.push_back (std::move (f));
    }
    fields[5]->setTooltip (tr ("Wie stark der Anschlag den Pegel bestimmt\nZiehen: ändern (Shift: fein) · Doppelklick: eintippen"));

    autoZoomButton.setButtonText (tr ("Auto-Zoom"));
    autoZoomButton.setClickingTogglesState (true);
    autoZoomButton.setTooltip (tr ("Zeigt immer den Bereich zwischen Start- und Endmarke"));
    // Clicking flips the toggle before onClick runs, so the new state is read here.
    autoZoomButton.onClick = [this] { setAutoZoom (autoZoomButton.getToggleState()); };

    wholeButton.setButtonText (tr ("Ganz"));
    wholeButton.setTooltip (tr ("Ganzes Sample zeigen. Zoomen: Shift + Mausrad (oder Pinch), verschieben: Mausrad"));
    // Showing the whole sample also leaves auto-zoom, since auto-zoom would otherwise re-zoom on
    // the next refresh.
    wholeButton.onClick = [this]
    {
        autoZoom = false;
        autoZoomButton.setToggleState (false, juce::dontSendNotification);
        setView (0.0f, 1.0f);
    };

    for (auto* b : { &autoZoomButton, &wholeButton })
    {
        // Clicking these buttons leaves keyboard focus where it was.
        b->setWantsKeyboardFocus (false);
        b->setMouseClickGrabsKeyboardFocus (false);
        addAndMakeVisible (*b);
    }

    // Polls the playhead about 30 times per second; see timerCallback.
    startTimer (33);
    // Fills the cell copy, the fields and the view before the first paint.
    refresh();
}

WaveEditor::~WaveEditor()
{
    stopTimer();
}

//==============================================================================
void WaveEditor::refresh()
{
    // A drag keeps the cell it grabbed in view until mouse-up.
    const int shown = juce::jlimit (0, Kit::numCells - 1, dragPart != none ? dragCell : cellIndex);
    // This copy is what drawing, hit tests and applyParam read and change until the next refresh.
    cell = processor.getCell (shown);

    const auto* layer = firstLayer (cell);
    shownSample = layer != nullptr ? layer->sample : nullptr;

    // Source 1 is the synth; its rendering is cached and redone only when the synth parameters
    // differ from those of the last render.
    if (cell.source == 1)
    {
        if (! synthRenderValid || synthRenderParams != cell.synth)
            renderSynth();
        shownSample = synthRender;
    }

    // Field visibility is set before a preview replaces shownSample, so the fields follow the
    // cell's own sample or synth, not the preview.
    previewing = false;
    updateFields();

    if (auto preview = processor.getPreviewSample (shown))
    {
        shownSample = std::move (preview);
        previewing = true;
    }

    // The view resets to the whole sample only when the cell or the sample object changes, so a
    // zoom survives refreshes that change only parameters.
    if (shown != lastCell || shownSample.get() != lastSample)
    {
        lastCell = shown;
        lastSample = shownSample.get();
        viewStart = 0.0f;
        viewEnd = 1.0f;
    }

    // Not during a drag, so the view does not move under the mouse; mouseUp re-zooms after a
    // marker drag.
    if (autoZoom && dragPart == none)
        zoomToRegion();

    autoZoomButton.setVisible (shownSample != nullptr);
    wholeButton.setVisible (shownSample != nullptr);
    repaint();
}

void WaveEditor::renderSynth()
{
    // A local voice renders the hit offline at synthRenderRate, apart from any voice the engine
    // plays.
    SynthVoice voice;
    voice.sampleRate = (float) synthRenderRate;
    voice.active = false;
    voice.prepare();
    voice.start (cell.synth, 1.0f, 0.0f, 0x1234567u, 1);

    juce::AudioBuffer<float> buffer (2, maxSynthSamples);
    buffer.clear();
    int n = 0;
    float room = 0.0f;
    // Stops when the voice ends by itself or after maxSynthSamples, whichever comes first.
    while (voice.active && n < maxSynthSamples)
    {
        voice.renderSample (buffer.getWritePointer (0)[n], buffer.getWritePointer (1)[n], room);
        ++n;
    }

    auto sample = std::make_shared<SampleData>();
    // At least 64 samples, so a voice that ends at once still gives a silent buffer to draw; the
    // extra samples stay zero.
    const int length = juce::jmax (n, 64);
    sample->audio.setSize (2, length);
    sample->audio.clear();
    for (int ch = 0; ch < 2; ++ch)
        sample->audio.copyFrom (ch, 0, buffer, ch, 0, juce::jmin (n, length));
    sample->sampleRate = synthRenderRate;
    // The synth rendering gets its peak bins here from its left channel.
    computeLeftBins (*sample);

    synthRender = std::move (sample);
    // Stored for the comparison in refresh that decides whether to render again.
    synthRenderParams = cell.synth;
    synthRenderValid = true;
}

void WaveEditor::updateFields()
{
    for (auto& f : fields)
    {
        f->setVisible (shownSample != nullptr);
        // Each field reads its own parameter from the cell copy.
        f->showValue (cell.params[f->param]);   // ignored while the user drags or types
    }
    // The release only shapes the envelope in gate mode (see envelopeLevel), so its field is
    // dimmed otherwise.
    fields[4]->setAlpha (gateMode() ? 1.0f : 0.45f);
}

void WaveEditor::applyParam (int param, float value)
{
    // Non-finite input is dropped before it can reach the clamp or the cell.
    if (! std::isfinite (value))
        return;
    const float v = clampToSpec (param, value);
    // The local copy changes first, so the next paint shows the new value before the processor is
    // told.
    cell.params[param] = v;
    updateFields();

    // During a drag the target fetched at mouse-down wins; otherwise setCellParam; only without
    // either does the processor get the value for the cell in view.
    if (dragPart != none && dragSetCellParam)
        dragSetCellParam (param, v);
    else if (setCellParam)
        setCellParam (param, v);
    else
        processor.setOneCellParam (juce::jlimit (0, Kit::numCells - 1, dragPart != none ? dragCell : cellIndex), param, v);
}

void WaveEditor::loadFiles (const juce::StringArray& paths)
{
    // Drops always go to the current cell, even during a drag of another cell.
    const int target = juce::jlimit (0, Kit::numCells - 1, cellIndex);
    const auto dropped = classifyDroppedFiles (paths);
    // A cell preset is loaded only when no audio file came with it; one audio file loads into the
    // target cell, several go to loadFilesIntoCells from the target on.
    if (dropped.cellPreset.isNotEmpty() && dropped.audioFiles.isEmpty())
    {
        juce::String error;   // the processor's own texts tell the user; the panel stays quiet
        processor.loadCellPreset (target, juce::File (dropped.cellPreset), error);
    }
    else if (dropped.audioFiles.size() == 1)
        processor.loadSample (target, juce::File (dropped.audioFiles[0]));
    else if (dropped.audioFiles.size() > 1)
        processor.loadFilesIntoCells (target, dropped.audioFiles);
}

//==============================================================================
float WaveEditor::waveW() const { return juce::jmax ((float) getWidth() - 16.0f, 0.0f); }

float WaveEditor::waveH() const
{
    // Height minus the 50 px top area, the 17 px label strip and 8 px of margin, each step floored
    // at zero; a height of 200 gives 150, 133, then 125.
    return juce::jmax (0.0f, juce::jmax (0.0f, juce::jmax (0.0f, (float) getHeight() - 50.0f) - 17.0f) - 8.0f);
}

float WaveEditor::xOfPosition (float p) const
{
    const float span = viewEnd - viewStart;
    // With view 0.25 to 0.75 and waveW 400, position 0.5 maps to 0.25 / 0.5 × 400 + 8 = 208.
    return (p - viewStart) / span * waveW() + 8.0f;
}

float WaveEditor::positionOfX (float x) const
{
    // A panel too narrow for a picture maps every x to the view's start.
    const float w = waveW();
    return w > 0.0f ? (x - 8.0f) / w * (viewEnd - viewStart) + viewStart : viewStart;
}

float WaveEditor::lengthMs() const
{
    if (shownSample == nullptr || shownSample->sampleRate <= 0.0)
        return 1000.0f;
    // A 44100-sample buffer at 44100 Hz gives 1000 ms; the result is at least 1 ms.
    return (float) juce::jmax (1.0, shownSample->audio.getNumSamples() / shownSample->sampleRate * 1000.0);
}

float WaveEditor::anchor() const
{
    const float s = cell.params[P::start], e = cell.params[P::end];
    // The position playback starts from: the later marker when reversed, the earlier otherwise;
    // envelope times count from here.
    return reversed() ? juce::jmax (s, e) : juce::jmin (s, e);
}

float WaveEditor::playEndMs() const
{
    const float s = cell.params[P::start], e = cell.params[P::end];
    // The other end of the played region, in ms from the sample's start.
    return (reversed() ? juce::jmin (s, e) : juce::jmax (s, e)) * lengthMs();
}

float WaveEditor::plateau() const
{
    // The sustain stretch drawn before note-off: 12 % of the played length, at least 20 ms; a 500
    // ms region gives 60 ms.
    return juce::jmax (20.0f, 0.12f * std::abs (playEndMs() - playStartMs()));
}

float WaveEditor::noteOffMs() const
{
    // Note-off is drawn after attack, hold, decay and the plateau; with 10, 20, 100 ms and a 60 ms
    // plateau it falls at 190 ms.
    return cell.params[P::attack] + cell.params[P::hold] + cell.params[P::decay] + plateau();
}

float WaveEditor::timeToX (float t) const
{
    // Times run right from the anchor, or left when reversed: anchor 0.2, a 1000 ms sample and 100
    // ms give position 0.3, or 0.1 reversed.
    const float p = reversed() ? anchor() - t / lengthMs() : anchor() + t / lengthMs();
    return xOfPosition (p);
}

float WaveEditor::xToTime (float x) const
{
    // Inverse of timeToX: the position's distance from the anchor in ms, negated when reversed.
    const float t = (positionOfX (x) - anchor()) * lengthMs();
    return reversed() ? -t : t;
}

float WaveEditor::envelopeLevel (float t) const
{
    const float a = cell.params[P::attack], h = cell.params[P::hold], d = cell.params[P::decay];
    const float s = cell.params[P::sustain], r = cell.params[P::release];
    const auto decayCurve = [] (float u)
    {
        // A cubic fall from 1 at u = 0 to 0 at u = 1; u = 0.5 gives 0.125.
        const float v = 1.0f - juce::jlimit (0.0f, 1.0f, u);
        return v * v * v;
    };
    if (t < 0.0f)      return 0.0f;
    // The floor on a only guards the division; t < a cannot hold when a is 0.
    if (t < a)         return t / juce::jmax (a, 0.001f);
    if (t < a + h)     return 1.0f;
    // With sustain 0.4, halfway through the decay gives 0.4 + 0.6 × 0.125 = 0.475; when d is 0
    // this branch is never reached.
    if (t < a + h + d) return s + (1.0f - s) * decayCurve ((t - a - h) / d);
    // Only in gate mode does the level fall from sustain after note-off; otherwise it holds at
    // sustain.
    if (gateMode() && t >= noteOffMs())
        return s * decayCurve ((t - noteOffMs()) / r);
    return s;
}

juce::Point<float> WaveEditor::partPosition (int part) const
{
    const float a = cell.params[P::attack], h = cell.params[P::hold], d = cell.params[P::decay];
    const float eh = envH();
    switch (part)
    {
        // Markers sit at y 63, near the top of their triangles; handles hang from the envelope's
        // top line at y 60, which spans envH() pixels down to its base.
        case startMarker:   return { xOfPosition (cell.params[P::start]), 63.0f };
        case endMarker:     return { xOfPosition (cell.params[P::end]), 63.0f };
        case attackHandle:  return { timeToX (a), 60.0f };
        case holdHandle:    return { timeToX (a + h), 60.0f };
        // The decay handle sits at the end of the decay, at the sustain level's height.
        case decayHandle:   return { timeToX (a + h + d), 60.0f + eh - eh * cell.params[P::sustain] };
        case releaseHandle: return { timeToX (noteOffMs() + cell.params[P::release]), 60.0f + eh };
        default:            return {};
    }
}

int WaveEditor::partAt (juce::Point<float> point) const
{
    if (shownSample == nullptr)
        return none;

    int best = none;
    float bestDistance = 10.0f;
    // Handles are tested before markers and must be within 10 px; the nearest wins, and on a tie
    // the one earlier in this list keeps it.
    for (int part : { (int) releaseHandle, (int) decayHandle, (int) holdHandle, (int) attackHandle })
    {
        if (part == releaseHandle && ! gateMode())
            continue;
        const float distance = point.getDistanceFrom (partPosition (part));
        if (distance < bestDistance)
        {
            best = part;
            bestDistance = distance;
        }
    }
    if (best != none)
        return best;

    // Markers are caught only inside the waveform band and within 6 px horizontally, at any height
    // in the band.
    const bool inBand = point.x >= 8.0f && point.x < 8.0f + waveW() && point.y >= 50.0f && point.y < 58.0f + waveH();
    for (int part : { (int) startMarker, (int) endMarker })
        if (inBand && std::abs (point.x - partPosition (part).x) < 6.0f)
            return part;
    return none;
}

//==============================================================================
void WaveEditor::setView (float from, float to)
{
    // The narrowest span shows about 2 ms of audio: a 1 s sample gives 0.002, a 20 s sample would
    // give 0.0001 and is raised to 0.0002.
    float m = 0.002f;
    if (shownSample != nullptr && shownSample->sampleRate > 0.0)
    {
        const double seconds = shownSample->audio.getNumSamples() / shownSample->sampleRate;
        if (seconds > 0.0)
            m = (float) juce::jlimit (0.0002, 1.0, 0.002 / seconds);
    }
    float span = to - from;
    // The span is kept between that minimum and the whole sample.
    span = span < m ? m : juce::jmin (span, 1.0f);
    // The start is moved so the view stays inside 0..1: from -0.1 to 0.3 becomes 0 to 0.4, keeping
    // the span.
    viewStart = from < 0.0f ? 0.0f : juce::jmin (1.0f - span, from);
    viewEnd = viewStart + span;
    repaint();
}

void WaveEditor::zoomToRegion()
{
    const float lo = juce::jmin (cell.params[P::start], cell.params[P::end]);
    const float hi = juce::jmax (cell.params[P::start], cell.params[P::end]);
    // Adds 6 % of the region on each side, at least 0.001, so markers are not drawn on the edge.
    const float margin = juce::jmax (0.06f * (hi - lo), 0.001f);
    setView (lo - margin, hi + margin);
}

void WaveEditor::setAutoZoom (bool on)
{
    autoZoom = on;
    autoZoomButton.setToggleState (on, juce::dontSendNotification);
    if (on)
        zoomToRegion();
    else
        setView (0.0f, 1.0f);
}

void WaveEditor::clearAutoZoom()
{
    autoZoom = false;
    autoZoomButton.setToggleState (false, juce::dontSendNotification);
}

void WaveEditor::zoomAround (float pivot, float newSpan)
{
    const float span = viewEnd - viewStart;
    // Keeps the pivot at the same screen x: view 0..1, pivot 0.5 and a new span of 0.5 give 0.25
    // to 0.75.
    const float from = pivot - (pivot - viewStart) / span * newSpan;
    setView (from, from + newSpan);
}

void WaveEditor::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (shownSample == nullptr)
        return;
    const float span = viewEnd - viewStart;
    // Shift or Ctrl zooms around the mouse by 2^(-2.5 × delta): a delta of 0.4 halves the span.
    if (e.mods.isShiftDown() || e.mods.isCtrlDown())
    {
        const float delta = std::abs (wheel.deltaY) > std::abs (wheel.deltaX) ? wheel.deltaY : wheel.deltaX;
        zoomAround (positionOfX (e.position.x), span * std::exp2 (-2.5f * delta));
    }
    else
    {
        // Without a modifier the view pans by half a span per unit of wheel delta, along whichever
        // axis moved more.
        const float delta = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
        const float shift = -delta * span * 0.5f;
        setView (viewStart + shift, viewEnd + shift);
    }
    // Any hand zoom or pan ends auto-zoom so refresh does not undo it.
    clearAutoZoom();
}

void WaveEditor::mouseMagnify (const juce::MouseEvent& e, float scale)
{
    if (shownSample == nullptr || scale <= 0.0f)
        return;
    // A scale above 1 narrows the span around the pinch point; a scale of 2 halves it.
    zoomAround (positionOfX (e.position.x), (viewEnd - viewStart) / scale);
    clearAutoZoom();
}

//==============================================================================
void WaveEditor::mouseMove (const juce::MouseEvent& e)
{
    const int part = partAt (e.position);
    // Only a change of hovered part updates the cursor and repaints.
    if (part == hoverPart)
        return;
    hoverPart = part;
    if (part == none)
        setMouseCursor (juce::MouseCursor::NormalCursor);
    else if (part == startMarker || part == endMarker)
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    else
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    repaint();
}

void WaveEditor::mouseExit (const juce::MouseEvent&)
{
    hoverPart = none;
    repaint();
}

void WaveEditor::mouseDown (const juce::MouseEvent& e)
{
    dragPart = partAt (e.position);
    // The cell at mouse-down is kept, so refresh and applyParam stay on it even if the current
    // cell changes mid-drag.
    dragCell = cellIndex;
    // The edit target is fetched once per drag and only when a part was grabbed.
    dragSetCellParam = dragPart != none && holdCellParamTarget ? holdCellParamTarget() : nullptr;
    if (dragPart == none && cell.keyLow >= 0)
    {
        // The key pressed is the one released, whatever the cell shows by mouse up.
        pressedNote = cell.keyLow;
        if (shownSample != nullptr)
            processor.keyboardNoteOn (pressedNote, 0.85f);
    }
    repaint();
}

void WaveEditor::mouseDrag (const juce::MouseEvent& e)
{
    const float p = positionOfX (e.position.x);
    // Markers use the position clamped to the sample; handles use the time from the anchor.
    const float c = juce::jlimit (0.0f, 1.0f, p);
    const float t = xToTime (e.position.x);
    const auto value = [this] (int param) { return cell.params[param]; };

    switch (dragPart)
    {
        // The markers stay at least 0.001 apart, start before end.
        case startMarker:  applyParam (P::start, juce::jmin (value (P::end) - 0.001f, c)); break;
        case endMarker:    applyParam (P::end, juce::jmax (value (P::start) + 0.001f, c)); break;
        case attackHandle: applyParam (P::attack, juce::jmax (t, 0.0f)); break;
        // Each handle sets its own stage from the time past the earlier stages; applyParam has
        // already stored earlier values, so value() reads the current ones.
        case holdHandle:   applyParam (P::hold, juce::jmax (t - value (P::attack), 0.0f)); break;
        case decayHandle:
        {
            applyParam (P::decay, juce::jmax (t - value (P::attack) - value (P::hold), 1.0f));
            const float eh = envH();
            if (eh > 0.0f)
                applyParam (P::sustain, juce::jlimit (0.0f, 1.0f, (60.0f + eh - e.position.y) / eh));
            break;
        }
        case releaseHandle:
            // The release is measured from the drawn note-off and kept at least 1 ms.
            applyParam (P::release, juce::jmax (t - (value (P::attack) + value (P::hold) + value (P::decay) + plateau()), 1.0f));
            break;
        default: break;
    }
    repaint();
}

void WaveEditor::mouseUp (const juce::MouseEvent&)
{
    if (pressedNote >= 0)
    {
        processor.keyboardNoteOff (pressedNote);
        pressedNote = -1;
    }
    // dragPart is cleared before refresh, so refresh shows the current cell instead of the dragged
    // one.
    const int released = dragPart;
    dragPart = none;
    dragSetCellParam = nullptr;
    if (released != none && dragCell != cellIndex)
        refresh();   // the current cell changed during the drag: show it now
    else if ((released == startMarker || released == endMarker) && autoZoom)
        zoomToRegion();
    repaint();
}

void WaveEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Resets to the spec's default through applyParam, so the change is routed like any other
    // edit.
    const auto reset = [this] (int param) { applyParam (param, cellSpec (param).def); };
    switch (partAt (e.position))
    {
        case startMarker:   reset (P::start); break;
        case endMarker:     reset (P::end); break;
        case attackHandle:  reset (P::attack); break;
        case holdHandle:    reset (P::hold); break;
        // The decay handle sets two values, so both are reset.
        case decayHandle:   reset (P::decay); reset (P::sustain); break;
        case releaseHandle: reset (P::release); break;
        default: break;
    }
    repaint();
}

//==============================================================================
void WaveEditor::timerCallback()
{
    const float position = processor.getEngine().getPlayhead (juce::jlimit (0, Kit::numCells - 1, cellIndex));
    // Repaints only when the playhead moves; a negative position hides the line in paint.
    if (position != playPosition || std::isnan (position) || std::isnan (playPosition))
    {
        playPosition = position;
        repaint();
    }
}

//==============================================================================
bool WaveEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    return offersCellContent (files);
}

void WaveEditor::setDropHover (bool on)
{
    dropHover = on;
    repaint();
}

void WaveEditor::fileDragEnter (const juce::StringArray&, int, int) { setDropHover (true); }
void WaveEditor::fileDragExit (const juce::StringArray&)            { setDropHover (false); }

void WaveEditor::filesDropped (const juce::StringArray& files, int, int)
{
    setDropHover (false);
    loadFiles (files);
}

bool WaveEditor::isInterestedInTextDrag (const juce::String& text) { return canImportHostText (text); }
void WaveEditor::textDragEnter (const juce::String&, int, int)     { setDropHover (true); }
void WaveEditor::textDragExit (const juce::String&)                { setDropHover (false); }

void WaveEditor::textDropped (const juce::String& text, int, int)
{
    setDropHover (false);
    loadFiles (processor.importHostText (text));
}

bool WaveEditor::isInterestedInDragSource (const SourceDetails& details)
{
    // Item drags are accepted only from a source that describes itself with this text.
    return details.description.toString() == "morvelintaque-browser";
}

void WaveEditor::itemDragEnter (const SourceDetails&) { setDropHover (true); }
void WaveEditor::itemDragExit (const SourceDetails&)  { setDropHover (false); }

void WaveEditor::itemDropped (const SourceDetails&)
{
    setDropHover (false);
    // Without a callback for the browser selection, an item drop loads nothing.
    if (getBrowserSelection)
        loadFiles (getBrowserSelection());
}

//==============================================================================
juce::String WaveEditor::titleText() const
{
    // Later cases override earlier ones: a preview beats a missing layer, which beats the synth or
    // sample name.
    juce::String title;
    if (cell.source == 1)
        title = tr ("Synth: ") + cellDisplayName (cell);
    else if (shownSample != nullptr)
        title = fileNameOf (shownSample->path);
    else
        title = tr ("Kein Sample");

    if (const auto* layer = firstLayer (cell); layer != nullptr && layer->missing)
        title = (layer->file.isNotEmpty() ? layer->file : fileNameOf (layer->path)) + tr (" – fehlt");

    if (previewing && shownSample != nullptr)
        title = tr ("Vorhören: ") + fileNameOf (shownSample->path);
    return title;
}

juce::String WaveEditor::infoText() const
{
    if (shownSample == nullptr)
        return {};
    const double rate = shownSample->sampleRate;
    const double seconds = rate > 0.0 ? shownSample->audio.getNumSamples() / rate : 0.0;
    const juce::String dot (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
    // 88200 samples at 44100 Hz give "2,00 s" and "44,1 kHz"; the tail is "Synth" for a synth
    // cell, or channels and layer count such as "Stereo" and "Layer 1/3".
    const auto text = withComma (formatFixed (seconds, 2)) + " s" + dot + withComma (formatFixed (rate / 1000.0, 1)) + " kHz" + dot;
    if (cell.source == 1)
        return text + tr ("Synth");
    return text + (shownSample->audio.getNumChannels() > 1 ? "Stereo" : "Mono")
         + tr ("  ·  Layer 1/") + juce::String (juce::jmax (1, (int) cell.layers.size()));
}

juce::String WaveEditor::valueLabelText (int part) const
{
    const auto format = [this] (int param) { return cellSpec (param).format (cell.params[param]); };
    switch (part)
    {
        // Marker values are shown in ms from the sample's start: 0.25 of a 2000 ms sample is 500
        // ms.
        case startMarker:   return tr ("Start ") + formatFixed (cell.params[P::start] * lengthMs(), 1) + " ms";
        case endMarker:     return tr ("Ende ") + formatFixed (cell.params[P::end] * lengthMs(), 1) + " ms";
        case attackHandle:  return tr ("Attack ") + format (P::attack);
        case holdHandle:    return tr ("Hold ") + format (P::hold);
        case decayHandle:   return tr ("Decay ") + format (P::decay) + tr (" · Sustain ") + format (P::sustain);
        case releaseHandle: return tr ("Release ") + format (P::release);
        default:            return {};
    }
}

float WaveEditor::gridStep() const
{
    // Aims at about one grid line per 70 px: 2000 ms over 700 px gives a target of 200 ms, so the
    // step is 200 ms; above 60000 ms the step is 120000 ms.
    const float target = (viewEnd - viewStart) * lengthMs() / juce::jmax (waveW() / 70.0f, 1.0f);
    for (float step : { 1.0f, 2.0f, 5.0f, 10.0f, 20.0f, 50.0f, 100.0f, 200.0f, 250.0f, 500.0f, 1000.0f,
                        2000.0f, 5000.0f, 10000.0f, 30000.0f, 60000.0f })
        if (step >= target)
            return step;
    return 120000.0f;
}

std::vector<WaveEditor::GridLabel> WaveEditor::timeLabels() const
{
    std::vector<GridLabel> labels;
    if (shownSample == nullptr)
        return labels;
    const float step = gridStep(), len = lengthMs(), span = viewEnd - viewStart;
    // Labels stop 50 px before the auto-zoom button so they do not run under the buttons.
    const float limit = (float) autoZoomButton.getX() - 50.0f;
    // The first multiple of the step at or after the view's start; the tiny offset keeps an exact
    // multiple from moving one step later through rounding.
    const double first = std::ceil ((double) viewStart * len / step - 1.0e-9) * step;
    for (double time = first; time <= (double) viewEnd * len + 0.5; time += step)
    {
        const float x = ((float) time / len - viewStart) / span * waveW() + 8.0f;
        if (x > limit)
            break;
        juce::String text;
        // From 1 s on, times are shown in seconds, with one decimal when the step is under a
        // second.
        if (time >= 1000.0)
            text = withComma (step < 1000.0f ? formatFixed (time / 1000.0, 1) : formatDefault (time / 1000.0)) + " s";
        else
            text = juce::String (juce::roundToInt (time)) + " ms";
        labels.push_back ({ x, text });
    }
    return labels;
}

//==============================================================================
void WaveEditor::resized()
{
    const int w = (int) waveW();
    // Five envelope fields share the width with 6 px gaps, each at most 104 px; a wave width of
    // 500 gives 78 px.
    const int d = juce::jmin ((w - 30) / 6, 104);
    const int right = (int) (waveW() + 8.0f);
    for (int k = 0; k < 5; ++k)
        fields[(size_t) k]->setBounds (8 + k * (d + 6), 24, d, 21);
    // The velocity field is right-aligned, with the same width.
    fields[5]->setBounds (right - d, 24, d, 21);
    // Both buttons sit in the label strip at the bottom, Auto-Zoom to the left of Whole.
    wholeButton.setBounds (right - 46, getHeight() - 18, 46, 17);
    autoZoomButton.setBounds (right - 126, getHeight() - 18, 76, 17);
}

void WaveEditor::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const float ww = waveW(), wh = waveH();

    g.setColour (argb (Palette::background).withAlpha (0.7f));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);
    // An orange, thicker frame shows a drop hover or a preview.
    const bool orangeFrame = dropHover || previewing;
    g.setColour (argb (orangeFrame ? Palette::orange : Palette::outline));
    g.drawRoundedRectangle (0.5f, 0.5f, W - 1.0f, H - 1.0f, 10.0f, orangeFrame ? 2.0f : 1.0f);

    const juce::Rectangle<float> titleArea (12.0f, 3.0f, W - 24.0f, 21.0f);
    g.setFont (spacedUiFont (13.0f, juce::Font::bold));
    g.setColour (argb (previewing ? Palette::orange : Palette::white));
    g.drawText (titleText(), titleArea, juce::Justification::centredLeft, true);

    if (shownSample != nullptr)
    {
        g.setFont (spacedUiFont (12.0f));
        g.setColour (argb (Palette::text));
        g.drawText (infoText(), titleArea, juce::Justification::centredRight, true);
    }

    g.setColour (argb (Palette::waveGround));
    g.fillRoundedRectangle (6.0f, 52.0f, ww + 4.0f, wh + 4.0f, 6.0f);

    if (shownSample == nullptr)
    {
        const auto* layer = firstLayer (cell);
        g.setFont (spacedUiFont (16.0f, juce::Font::bold));
        g.setColour (argb (Palette::dimText));
        g.drawText (layer != nullptr && layer->missing
                        ? tr ("Sample nicht gefunden – oben „Suchen …“ oder Datei hierher ziehen")
                        : tr ("WAV, AIFF, FLAC, OGG oder MP3 hierher ziehen"),
                    juce::Rectangle<float> (8.0f, 54.0f, ww, wh), juce::Justification::centred, true);
        // With nothing to show, only the hint is drawn; everything below needs a sample.
        return;
    }

    {
        juce::Graphics::ScopedSaveState clip (g);
        // Everything in this block is clipped to the waveform ground, so zoomed content and
        // markers outside the view are cut off.
        g.reduceClipRegion (6, 52, juce::roundToInt (ww) + 4, juce::roundToInt (wh) + 4);

        // Time grid.
        const float span = viewEnd - viewStart, len = lengthMs(), step = gridStep();
        g.setColour (argb (gridColour).withAlpha (0.6f));
        for (double time = std::ceil ((double) viewStart * len / step - 1.0e-9) * step;
             time <= (double) viewEnd * len + 0.5; time += step)
            g.fillRect (((float) time / len - viewStart) / span * ww + 8.0f, 54.0f, 1.0f, wh);

        g.setColour (argb (gridColour));
        g.fillRect (8.0f, 54.0f + wh / 2.0f, ww, 1.0f);

        paintWaveform (g);

        const float xs = xOfPosition (cell.params[P::start]), xe = xOfPosition (cell.params[P::end]);
        g.setColour (argb (0xB004102A));
        // Shades the ground outside the region between the markers, left of the earlier marker and
        // right of the later one to the ground's right edge.
        g.fillRect (6.0f, 52.0f, juce::jmin (xs, xe) - 6.0f, wh + 4.0f);
        g.fillRect (juce::jmax (xs, xe), 52.0f, 8.0f + ww + 2.0f - juce::jmax (xs, xe), wh + 4.0f);

        paintEnvelope (g);

        // Markers.
        for (int part : { (int) startMarker, (int) endMarker })
        {
            const float x = partPosition (part).x;
            const bool lit = part == hoverPart || part == dragPart;
            g.setColour (argb (lit ? Palette::white : Palette::accent));
            g.fillRect (x - 0.75f, 54.0f, 1.5f, wh);
            juce::Path triangle;
            const float tip = part == startMarker ? 12.0f : -12.0f;
            // The start marker's triangle points right, the end marker's left, into the region.
            triangle.addTriangle (x, 54.0f, x + tip, 54.0f, x, 68.0f);
            g.fillPath (triangle);
        }

        // Handles.
        for (int part : { (int) attackHandle, (int) holdHandle, (int) decayHandle, (int) releaseHandle })
        {
            // As in partAt, the release handle exists only in gate mode.
            if (part == releaseHandle && ! gateMode())
                continue;
            const bool lit = part == hoverPart || part == dragPart;
            const float size = lit ? 13.0f : 10.0f;
            const auto circle = juce::Rectangle<float> (size, size).withCentre (partPosition (part));
            g.setColour (argb (Palette::background));
            g.fillEllipse (circle);
            g.setColour (argb (lit ? Palette::white : Palette::highlight));
            g.drawEllipse (circle, 2.0f);
        }

        paintValueLabel (g);

        // A negative playhead means nothing to show.
        if (playPosition >= 0.0f)
        {
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xE6));
            g.fillRect (xOfPosition (playPosition) - 0.5f, 54.0f, 1.5f, wh);
        }

        // The zoom bar appears only when zoomed in; its orange part shows the view's place and
        // share, at least 3 px wide.
        if (span < 0.999f)
        {
            g.setColour (argb (gridColour));
            g.fillRect (8.0f, waveBottom() - 3.0f, ww, 3.0f);
            g.setColour (argb (Palette::orange));
            g.fillRect (8.0f + viewStart * ww, waveBottom() - 3.0f, juce::jmax (3.0f, span * ww), 3.0f);
        }
    }

    g.setFont (spacedUiFont (10.0f));
    g.setColour (argb (Palette::dimText));
    // Time labels are drawn outside the clip, below the waveform.
    for (const auto& label : timeLabels())
        g.drawText (label.text, juce::Rectangle<float> (label.x + 3.0f, waveBottom() + 3.0f, 60.0f, 15.0f),
                    juce::Justification::centredLeft, false);
}

void WaveEditor::paintWaveform (juce::Graphics& g)
{
    const auto& sample = *shownSample;
    const float ww = waveW(), wh = waveH();
    const int cols = (int) ww;
    const float mid = 54.0f + wh / 2.0f, amp = wh / 2.0f - 2.0f;
    const float span = viewEnd - viewStart;
    const int N = sample.audio.getNumSamples();
    const int B = (int) sample.peaks.size();
    const int channels = sample.audio.getNumChannels();
    // Raw samples are read when a bin holds more than half the samples of one column: with 441
    // samples per bin, the bins are used only while a column covers more than 882 samples.
    const bool raw = B == 0 || ((double) N / B) * 2.0 > (double) span * N / juce::jmax (cols, 1);
    const float len = lengthMs(), startMs = playStartMs(), endMs = playEndMs();
    const float lo = juce::jmin (startMs, endMs), hi = juce::jmax (startMs, endMs);
    const auto outline = argb (Palette::outline).withAlpha (0.55f), light = argb (Palette::lightBlue);

    for (int i = 0; i < cols; ++i)
    {
        const float p0 = viewStart + (float) i / (float) cols * span;
        const float p1 = viewStart + (float) (i + 1) / (float) cols * span;
        // Both start at 0, so each bar reaches the centre line.
        float mn = 0.0f, mx = 0.0f;
        if (raw)
        {
            if (N > 0)
            {
                const int first = juce::jlimit (0, juce::jmax (N - 1, 0), (int) ((float) N * p0));
                const int end = juce::jlimit (first + 1, N, (int) std::ceil ((double) N * p1));
                for (int ch = 0; ch < channels; ++ch)
                {
                    // The raw branch covers every channel; the bins branch reads only the stored
                    // bins.
                    const auto range = juce::FloatVectorOperations::findMinAndMax (sample.audio.getReadPointer (ch, first), end - first);
                    mn = juce::jmin (mn, range.getStart());
                    mx = juce::jmax (mx, range.getEnd());
                }
            }
        }
        else
        {
            const int b0 = (int) ((float) B * p0);
            const int b1 = juce::jmax (b0 + 1, (int) ((float) B * p1));
            for (int b = juce::jmax (b0, 0); b < juce::jmin (b1, B); ++b)
            {
                mn = juce::jmin (mn, sample.peaks[(size_t) b].min);
                mx = juce::jmax (mx, sample.peaks[(size_t) b].max);
            }
        }
        const float x = (float) i + 8.0f;
        g.setColour (outline);
        // Each column gets a dim bar for its full range.
        g.fillRect (x, mid - mx * amp, 1.0f, juce::jmax (1.0f, (mx - mn) * amp));

        const float tc = (p0 + p1) / 2.0f * len;
        // Inside the played region a lighter bar is drawn, scaled by the envelope at the column's
        // centre time, counted from the start and negated when reversed.
        if (tc >= lo && tc <= hi)
        {
            const float since = reversed() ? -(tc - startMs) : tc - startMs;
            const float gain = envelopeLevel (since);
            g.setColour (light);
            g.fillRect (x, mid - gain * mx * amp, 1.0f, juce::jmax (1.0f, (mx - mn) * gain * amp));
        }
    }
}

void WaveEditor::paintEnvelope (juce::Graphics& g)
{
    const float eh = envH(), base = 60.0f + eh;
    // Covers the played length, extended in gate mode to the end of the release.
    float T = std::abs (playEndMs() - playStartMs());
    if (gateMode())
        T = juce::jmax (T, noteOffMs() + cell.params[P::release]);

    juce::Path open;
    open.startNewSubPath (timeToX (0.0f), base);
    // 401 points sample the envelope; the open path is stroked and its closed copy filled down to
    // the base.
    for (int i = 0; i <= 400; ++i)
    {
        const float t = T * (float) i / 400.0f;
        open.lineTo (timeToX (t), base - eh * envelopeLevel (t));
    }
    auto closed = open;
    closed.lineTo (timeToX (T), base);
    closed.closeSubPath();
    g.setColour (argb (Palette::orange).withAlpha (0.13f));
    g.fillPath (closed);
    g.setColour (argb (Palette::highlight));
    g.strokePath (open, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    if (gateMode())
    {
        const float x = timeToX (noteOffMs());
        g.setColour (argb (Palette::highlight).withAlpha (0.5f));
        // A dashed note-off line, 3 px on and 3 px off.
        for (float y = 54.0f; y < waveBottom(); y += 6.0f)
            g.fillRect (x, y, 1.0f, 3.0f);
        g.setFont (spacedUiFont (10.0f, juce::Font::bold));
        g.drawText (tr ("Note aus"), juce::Rectangle<float> (x + 4.0f, waveBottom() - 16.0f, 60.0f, 12.0f),
                    juce::Justification::centredLeft, true);
    }
}

void WaveEditor::paintValueLabel (juce::Graphics& g)
{
    // The dragged part's label wins over the hovered part's.
    const int part = dragPart != none ? dragPart : hoverPart;
    if (part == none)
        return;
    const auto text = valueLabelText (part);
    const auto font = spacedUiFont (11.5f, juce::Font::bold);
    const float width = font.getStringWidthFloat (text) + 14.0f, height = 20.0f;
    const auto at = partPosition (part);
    float left = at.x - width / 2.0f;
    // The box is kept inside the waveform horizontally and placed 28 px above the part, kept
    // within the waveform vertically.
    left = left < 8.0f ? 8.0f : juce::jmin (left, 8.0f + waveW() - width);
    float top = at.y - 28.0f;
    top = top < 54.0f ? 54.0f : juce::jmin (top, waveBottom() - 20.0f);
    const juce::Rectangle<float> box (left, top, width, height);
    g.setColour (argb (Palette::background).withAlpha ((juce::uint8) 0xEB));
    g.fillRoundedRectangle (box, 5.0f);
    g.setFont (font);
    g.setColour (argb (Palette::highlight));
    g.drawText (text, box, juce::Justification::centred, true);
}
