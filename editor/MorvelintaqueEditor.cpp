/*
 * Builds and runs the plug-in's editor window. The constructor creates toolbar, cell strip, tabs,
 * panels, cell and master controls, groups and on/off toggles in that order (groups look up
 * controls made earlier, toggles attach to groups by page and title), then restores the window
 * from the processor's UI state while saving is suppressed. All content lives in root, laid out at
 * a fixed design size and scaled by a transform to the window's zoom, so the layout code uses
 * fixed coordinates. setPage chooses what is visible, refresh copies the current cell's and the
 * processor's state into every control whenever the processor broadcasts, and a 33 ms timer drives
 * the IR length, MIDI cell selection, meters and the status line's hold countdown.
 */
#include "editor/MorvelintaqueEditor.h"

#include "editor/ParamChoice.h"
#include "editor/ParamKnob.h"
#include "editor/TranslationUi.h"
#include "editor/text/Translation.h"
#include "processor/model/ModTargets.h"
#include "processor/model/ParamTables.h"

#if MORV_HAS_BINARY_DATA
 #include <BinaryData.h>
#endif

namespace
{
const char* const makerUrl = "https://ostrel-soft.example/morvelintaque";
// Drawn in the header after the credit line and repeated in the maker link's tooltip.
const char* const versionText = "v1.0.0";
const char* const creditText = "handmade drums, one cell at a time";

constexpr juce::uint32 orange = Palette::orange;
// Colour of the rule under the header and of the group frames' outlines.
constexpr juce::uint32 frameLine = 0xFF1D3B66;

// Pages of the six tabs, left to right, with their German names and tooltips.
struct TabInfo { int page; const char* name; const char* tooltip; };
// The page numbers are what setPage receives; the last tab's page 7 is redirected by setPage to
// the master page last shown.
const TabInfo tabInfos[6] = {
    { 0, "Zelle", "Hüllkurve, Pitch, Velocity, Filter, Wiedergabe und Ausgang der gewählten Zelle" },
    { 5, "Effekte", "EQ, Sends, Sättigung und Kompressor der Zelle" },
    { 3, "Modulation", "Modulationsmatrix: Velocity, Modwheel, LFO usw. auf fast jeden Regler der Zelle" },
    { 4, "Synth", "Die Zelle spielt einen Drum-Synth statt eines Samples; sein Klang entsteht ganz aus Oszillator, Rauschen und Hüllkurven." },
    { 2, "Slicer", "Loop der gewählten Zelle in Slices zerlegen, auf Zellen verteilen, MIDI-Groove exportieren" },
    { 7, "Master", "Master-Hall, Master-Delay und Gesamtpegel" },
};

// Buttons for the master sub-pages; setPage lights the one whose page number in masterPageIds
// matches the current page.
const char* const masterPageNames[4] = { "Delays", "Hall & IR", "Master", "Modulation" };
constexpr int masterPageIds[4] = { 10, 12, 13, 14 };

// Set as the hint for the master pages other than 14, but resized gives it an area only on page
// 13, so it shows only there.
const char* const masterHint =
    "Alle Master-Regler sind in der DAW automatisierbar und lassen sich per Rechtsklick MIDI-lernen.\n"
    "Sends je Zelle: Tab Effekte. Delay → Hall schickt die Wiederholungen in den Hall. "
    "Die Master-Modulation bewegt alles mit Modwheel, Controllern und zwei LFOs.";

// Source texts here are UTF-8; juce::String would read a bare char pointer as Latin-1.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// Linear search over the master parameter ids; an unknown id asserts in debug builds and gives -1.
int masterIndex (const char* id)
{
    for (int i = 0; i < numMasterParams; ++i)
        if (masterParamId (i) == id)
            return i;
    jassertfalse;
    return -1;
}

// Linux has neither "Segoe Script" nor "Courier New": an installed oblique serif stands in
// for the script and DejaVu Sans Mono for the typewriter face.
juce::Font scriptFont (float height)   { return juce::Font ("DejaVu Serif", height, juce::Font::italic); }
juce::Font monoFont (float height)     { return juce::Font ("DejaVu Sans Mono", height, juce::Font::bold); }

// Visits a component before its children, depth first, over the whole subtree.
void forEachDescendant (juce::Component& c, const std::function<void (juce::Component&)>& fn)
{
    fn (c);
    for (auto* child : c.getChildren())
        forEachDescendant (*child, fn);
}

// The first button joins only on its right, the last only on its left, the ones between on both
// sides; a single button gets no joined edge.
void setConnected (juce::Button& b, int index, int count)
{
    int edges = 0;
    if (index > 0)         edges |= juce::Button::ConnectedOnLeft;
    if (index < count - 1) edges |= juce::Button::ConnectedOnRight;
    b.setConnectedEdges (edges);
}
}

//==============================================================================
MorvelintaqueEditor::Content::Content()
{
    // The content takes no clicks of its own, but its children still receive theirs.
    setInterceptsMouseClicks (false, true);
   #if MORV_HAS_BINARY_DATA
    int size = 0;
    // The badge exists only when binary data is built in and the resource is found; paint skips it
    // otherwise.
    if (auto* data = MorvelintaqueData::getNamedResource ("ostrelbadge_svg", size))
        badge = juce::Drawable::createFromImageData (data, (size_t) size);
   #endif
}

void MorvelintaqueEditor::Content::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();

    // A radial gradient centred at the top middle, fading to the background colour at 0.8 of the
    // height.
    juce::ColourGradient ground (juce::Colour (0xFF12386E), w * 0.5f, 0.0f,
                                 Palette::colour (Palette::background), w * 0.5f, 0.8f * h, true);
    ground.addColour (0.55, Palette::colour (Palette::panel));
    g.setGradientFill (ground);
    g.fillAll();

    // A 3 px strip across the top, blending highlight, orange and accent from left to right.
    juce::ColourGradient strip (Palette::colour (Palette::highlight), 0.0f, 0.0f,
                                Palette::colour (Palette::accent), w, 0.0f, false);
    strip.addColour (0.5, Palette::colour (orange));
    g.setGradientFill (strip);
    g.fillRect (0.0f, 0.0f, w, 3.0f);

    if (badge != nullptr)
        badge->drawWithin (g, { 14.0f, 7.0f, 32.0f, 32.0f }, juce::RectanglePlacement::centred, 1.0f);

    juce::AttributedString product;
    product.setJustification (juce::Justification::centredLeft);
    product.append ("Ostrel ", uiFont (20.0f, juce::Font::bold), juce::Colours::white);
    product.append ("Soft", uiFont (20.0f, juce::Font::bold), Palette::colour (Palette::accent));
    product.append ("   Morvelintaque", uiFont (14.0f, juce::Font::bold), Palette::colour (Palette::lightBlue));
    product.draw (g, { 56.0f, 2.0f, 260.0f, 26.0f });

    const auto credit = scriptFont (11.5f);
    g.setFont (credit);
    g.setColour (Palette::colour (Palette::highlight).withAlpha ((juce::uint8) 0xB2));
    g.drawText (creditText, juce::Rectangle<float> (57.0f, 27.0f, 240.0f, 16.0f), juce::Justification::centredLeft, true);

    const auto mono = monoFont (11.0f);
    // The version follows the credit text with a 10 px gap, the credit's width capped at the 240
    // px it is drawn into; versionArea keeps where it was drawn.
    const float versionX = 57.0f + 10.0f + juce::jmin (240.0f, credit.getStringWidthFloat (creditText));
    versionArea = { versionX, 28.5f, mono.getStringWidthFloat (versionText) + 2.0f, 14.0f };
    g.setFont (mono);
    g.setColour (juce::Colour (0xFFB4BCC8));
    g.drawText (versionText, versionArea, juce::Justification::centredLeft, false);

    g.setColour (juce::Colour (frameLine));
    g.fillRect (0.0f, 44.0f, w, 1.0f);
    g.setColour (Palette::colour (Palette::outline));
    // The line above the page area, inset 16 px on each side.
    g.fillRect (16.0f, (float) pageTop, w - 32.0f, 1.0f);

    const auto titleFont = spacedUiFont (13.5f, juce::Font::bold);
    // groupFrames is filled by layoutGroups for every page; only the frames of the shown page are
    // drawn.
    for (const auto& frame : groupFrames)
    {
        if (frame.page != page)
            continue;
        const auto r = frame.bounds.toFloat();
        g.setColour (Palette::colour (Palette::background).withAlpha ((juce::uint8) 0x99));
        g.fillRoundedRectangle (r, 10.0f);
        g.setColour (juce::Colour (frameLine));
        // The half-pixel inset keeps the one-pixel line inside the frame and sharp.
        g.drawRoundedRectangle (r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax (0.0f, r.getWidth() - 1.0f),
                                juce::jmax (0.0f, r.getHeight() - 1.0f), 10.0f, 1.0f);
        g.setColour (Palette::colour (Palette::accent));
        // The short accent bar on the top edge of each frame, over its title.
        g.fillRoundedRectangle (r.getX() + 12.0f, r.getY() + 1.0f, 26.0f, 2.5f, 1.25f);
        g.setColour (Palette::colour (Palette::lightBlue));
        g.setFont (titleFont);
        g.drawText (tr (frame.title), juce::Rectangle<float> (r.getX() + 12.0f, r.getY() + 7.0f, r.getWidth() - 24.0f, 18.0f),
                    juce::Justification::centredLeft, true);
    }

    // Both parts are needed: setPage sets the text, resized sets the area.
    if (hint.isNotEmpty() && ! hintArea.isEmpty())
    {
        g.setColour (Palette::colour (Palette::dimText));
        g.setFont (spacedUiFont (12.0f));
        // At most three lines and no horizontal squeezing (minimum scale 1.0).
        g.drawFittedText (hint, hintArea, juce::Justification::topLeft, 3, 1.0f);
    }
}

//==============================================================================
void MorvelintaqueEditor::Banner::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat();
    const juce::Rectangle<float> inner (0.5f, 0.5f, juce::jmax (0.0f, r.getWidth() - 1.0f), juce::jmax (0.0f, r.getHeight() - 1.0f));
    // A nearly opaque dark fill under an orange outline.
    g.setColour (juce::Colour (0xF02A1606));
    g.fillRoundedRectangle (inner, 7.0f);
    g.setColour (juce::Colour (orange));
    g.drawRoundedRectangle (inner, 7.0f, 1.2f);
}

MorvelintaqueEditor::Notice::Notice()
{
    // Word-wrapped, read-only text without a caret, scrollable when it is longer than the box.
    body.setMultiLine (true, true);
    body.setReadOnly (true);
    body.setCaretVisible (false);
    body.setScrollbarsShown (true);
    body.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    // Transparent colours let Notice::paint show through the text box.
    for (auto id : { juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                     juce::TextEditor::focusedOutlineColourId })
        body.setColour (id, juce::Colours::transparentBlack);
    markNoTranslate (body);
    ok.setButtonText (tr ("OK"));
    // OK only hides the notice; the next show sees it hidden and replaces the text instead of
    // adding to it.
    ok.onClick = [this] { setVisible (false); };
    addAndMakeVisible (body);
    addAndMakeVisible (ok);
}

void MorvelintaqueEditor::Notice::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat();
    const juce::Rectangle<float> inner (0.5f, 0.5f, juce::jmax (0.0f, r.getWidth() - 1.0f), juce::jmax (0.0f, r.getHeight() - 1.0f));
    g.setColour (juce::Colour (0xF5101C33));
    g.fillRoundedRectangle (inner, 9.0f);
    g.setColour (juce::Colour (orange));
    g.drawRoundedRectangle (inner, 9.0f, 1.5f);
}

void MorvelintaqueEditor::Notice::resized()
{
    const int w = getWidth(), h = getHeight();
    // Margins of 14 px at the sides and 10 px at top and bottom; c and d are the inner width and
    // height, never negative.
    const int c = juce::jmax (0, w - 28), d = juce::jmax (0, h - 20);
    // The OK button is 90 × 28 and shrinks with a smaller notice.
    const int bw = juce::jmin (c, 90), bh = juce::jmin (d, 28);
    // Example: a 400 × 150 notice gives c = 372 and d = 130, and OK lands at (296, 112), sized 90
    // × 28.
    ok.setBounds ((w > 28 ? w - 14 : 14) - bw, (h > 20 ? h - 10 : 10) - bh, bw, bh);
    // The body takes the rest above the button with a 6 px gap: for 400 × 150 that is (14, 10,
    // 372, 96).
    body.setBounds (14, 10, c, d - bh - juce::jmin (d - bh, 6));
}

void MorvelintaqueEditor::Notice::show (const juce::String& text)
{
    // A text not yet dismissed stays: the new one goes below it, in sight.
    const auto shown = body.getText();
    // Adding happens only while the notice is shown and still holds text.
    const bool adding = isVisible() && shown.isNotEmpty();
    // A text already in the shown notice is not repeated.
    if (adding && shown.contains (text))
        return;
    body.setFont (spacedUiFont (13.5f));   // the letter spacing of the moment
    body.setText (adding ? shown + "\n" + text : text, false);
    // After adding, the caret moves to the end so the new text scrolls into sight; a fresh text
    // starts at the top.
    if (adding)
        body.moveCaretToEnd();
    else
        body.moveCaretToTop (false);
    setVisible (true);
    // Brought to the front without taking keyboard focus.
    toFront (false);
}

//==============================================================================
juce::String MorvelintaqueEditor::StatusLine::getTooltip()
{
    // The tooltip carries the full text only when the label cannot show it all.
    const auto text = getText();
    return fits (text) ? juce::String() : text;
}

bool MorvelintaqueEditor::StatusLine::fits (const juce::String& text)
{
    // The label draws a single line, so any line break means the text does not fit.
    if (text.containsAnyOf ("\r\n"))
        return false;
    // As the label draws it: one line, squeezed down to its minimum scale before it is cut.
    auto& laf = getLookAndFeel();
    const auto area = laf.getLabelBorderSize (*this).subtractedFrom (getLocalBounds());
    juce::GlyphArrangement line;
    line.addLineOfText (laf.getLabelFont (*this), text.trim(), 0.0f, 0.0f);
    if (line.getNumGlyphs() == 0)
        return true;
    // The width runs from the left edge of the first glyph to the right edge of the last.
    const auto width = line.getGlyph (line.getNumGlyphs() - 1).getRight() - line.getGlyph (0).getLeft();
    const auto scale = getMinimumHorizontalScale() > 0.0f ? getMinimumHorizontalScale()
                                                          : juce::Font::getDefaultMinimumHorizontalScaleFactor();
    // Example: text 300 px wide with a minimum scale of 0.75 needs 225 px and fits into a 230 px
    // area.
    return width * scale < (float) area.getWidth();
}

//==============================================================================
MorvelintaqueEditor::GrMeter::GrMeter()
{
    setTooltip (tr ("Pegelreduktion des Kompressors"));
}

juce::String MorvelintaqueEditor::GrMeter::valueText (float db)
{
    // Example: 0.05 dB reads "0", 3.46 dB reads "-3.5" (roundToInt of 34.6 is 35), 12.4 dB reads
    // "-12".
    if (db < 0.1f)
        return "0";
    if (db < 10.0f)
        return "-" + juce::String (juce::roundToInt (db * 10.0f) / 10.0, 1);   // halves round up
    return "-" + juce::String (juce::roundToInt (db));
}

namespace
{
// A missing source, NaN or infinity read as 0; every reading is clamped to 0–24 dB.
float meterReading (const std::function<float()>& source)
{
    const float v = source ? source() : 0.0f;
    return juce::jlimit (0.0f, 24.0f, std::isfinite (v) ? v : 0.0f);
}
}

bool MorvelintaqueEditor::GrMeter::needsRepaint() const
{
    // Compared with the value last drawn, so a meter that has settled asks for no paint.
    return meterReading (valueSource) != shown;
}

void MorvelintaqueEditor::GrMeter::paint (juce::Graphics& g)
{
    const float v = meterReading (valueSource);
    // A rise shows at once; a fall closes a quarter of the gap per paint, e.g. from 8 dB toward 0:
    // 6, 4.5, 3.4 …
    shown = v > shown ? v : shown + (v - shown) * 0.25f;
    // A fall only approaches its reading; the last hundredth of a dB is invisible, and landing
    // on the reading is what lets an idle meter stop asking for paints.
    if (std::abs (shown - v) < 0.01f)
        shown = v;

    const int w = getWidth(), h = getHeight();
    const int inner = juce::jmax (0, w - 4);
    g.setColour (Palette::colour (Palette::dimText));
    g.setFont (spacedUiFont (11.5f, juce::Font::bold));
    g.drawText (tr ("GR"), 2, 0, inner, 18, juce::Justification::centred, false);

    // The 14 px bar is centred in the inner width; its height leaves 22 px at the top for "GR" and
    // 20 px at the bottom for the value.
    const float barX = (float) ((inner - 14) / 2 + 2);
    const float barH = (float) (h - 42);
    const juce::Rectangle<float> bar (barX, 22.0f, 14.0f, juce::jmax (0.0f, barH));
    g.setColour (Palette::colour (Palette::background));
    g.fillRoundedRectangle (bar, 3.0f);
    g.setColour (Palette::colour (Palette::outline));
    g.drawRoundedRectangle (bar, 3.0f, 1.0f);
    // 24 dB fill the bar; 6 dB fill a quarter of it.
    const float fill = juce::jmax (0.0f, barH * shown / 24.0f);
    if (fill > 0.0f)
    {
        g.setColour (juce::Colour (orange));
        g.fillRoundedRectangle (bar.withHeight (fill), 3.0f);
    }

    g.setColour (Palette::colour (Palette::text));
    g.drawText (valueText (shown), 2, h - 18, inner, 18, juce::Justification::centred, false);
}

//==============================================================================
MorvelintaqueEditor::Keyboard::Keyboard (juce::MidiKeyboardState& keyboardState)
    : juce::MidiKeyboardComponent (keyboardState, juce::KeyboardComponentBase::horizontalKeyboard),
      state (keyboardState)
{
}

// Called first in the editor's destructor, before anything else is torn down.
void MorvelintaqueEditor::Keyboard::stopListening()
{
    // The component listens through a private base; only a C-style cast names it. Its own
    // destructor's removal then finds nothing to do.
    state.removeListener ((juce::MidiKeyboardState::Listener*) static_cast<juce::MidiKeyboardComponent*> (this));
}

// Repaints only when the marked key actually changes.
void MorvelintaqueEditor::Keyboard::setMarkedKey (int note)
{
    if (note != markedKey)
    {
        markedKey = note;
        repaint();
    }
}

void MorvelintaqueEditor::Keyboard::drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                                                    bool isOver, juce::Colour lineColour, juce::Colour textColour)
{
    // A held key turns orange; otherwise a near-white fill.
    g.setColour (isDown ? juce::Colour (orange) : juce::Colour (0xFFF4F8FF));
    g.fillRect (area);
    if (isOver && ! isDown)
    {
        g.setColour (Palette::colour (Palette::accent).withAlpha ((juce::uint8) 0x4C));
        g.fillRect (area);
    }
    // The marked key gets an orange bar at its bottom, left out while the key is held, since the
    // whole key is orange then.
    if (note == markedKey && ! isDown)
    {
        g.setColour (juce::Colour (orange));
        g.fillRect (area.getX() + 2.0f, area.getBottom() - 7.0f, juce::jmax (0.0f, area.getWidth() - 4.0f), 6.0f);
    }
    // Only C keys get a name, with octave numbers counted so that middle C is in octave 3.
    if (note % 12 == 0)
    {
        g.setColour (textColour);
        g.setFont (spacedUiFont (10.5f, juce::Font::bold));
        g.drawText (juce::MidiMessage::getMidiNoteName (note, true, true, 3), area.withTrimmedBottom (10.0f),
                    juce::Justification::centredBottom, false);
    }
    g.setColour (lineColour);
    // A one-pixel separator on the key's left edge.
    g.fillRect (area.getX(), area.getY(), 1.0f, area.getHeight());
}

void MorvelintaqueEditor::Keyboard::drawBlackNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown,
                                                    bool isOver, juce::Colour noteFillColour)
{
    g.setColour (isDown ? juce::Colour (orange) : noteFillColour);
    g.fillRect (area);
    if (isOver && ! isDown)
    {
        g.setColour (Palette::colour (Palette::accent).withAlpha ((juce::uint8) 0x73));
        g.fillRect (area);
    }
    if (note == markedKey && ! isDown)
    {
        g.setColour (juce::Colour (orange));
        g.fillRect (area.getX() + 2.5f, area.getBottom() - 6.0f, juce::jmax (0.0f, area.getWidth() - 5.0f), 5.0f);
    }
}

//==============================================================================
MorvelintaqueEditor::SidebarHandle::SidebarHandle()
{
    setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
}

void MorvelintaqueEditor::SidebarHandle::paint (juce::Graphics& g)
{
    // The grip line shows only on hover or during a drag, so the handle is invisible at rest.
    if (isMouseOver() || dragging)
    {
        g.setColour (Palette::colour (Palette::outline).withAlpha (0.9f));
        g.fillRect ((float) getWidth() * 0.5f - 1.5f, 0.0f, 3.0f, (float) getHeight());
    }
}

void MorvelintaqueEditor::SidebarHandle::mouseEnter (const juce::MouseEvent&) { repaint(); }
void MorvelintaqueEditor::SidebarHandle::mouseExit (const juce::MouseEvent&)  { repaint(); }

void MorvelintaqueEditor::SidebarHandle::mouseDrag (const juce::MouseEvent& e)
{
    dragging = true;
    // The position is taken in the parent's own, unscaled coordinates, so the width passed on is
    // in design units whatever the zoom.
    if (auto* parent = getParentComponent())
        if (onDrag)
            onDrag (juce::roundToInt (e.getEventRelativeTo (parent).position.x));
}

void MorvelintaqueEditor::SidebarHandle::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
    repaint();
}

//==============================================================================
MorvelintaqueEditor::MorvelintaqueEditor (MorvelintaqueProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      // Given at construction: setURL's assignment copies the URL's empty post data through a
      // null memcpy in JUCE, which UBSan reports.
      makerLink ({}, juce::URL (makerUrl)),
      cellMatrix (p),
      waveEditor (p),
      sampleBrowser (p),
      slicer (p),
      modPanel (p),
      synthPanel (p),
      irSlot (p),
      masterModPanel (p),
      keyboard (p.getKeyboardState())
{
    // Set on the editor before the children are built; they inherit it.
    setLookAndFeel (&lookAndFeel);
    // Root holds the content, the sample browser and the sidebar handle, and carries the zoom
    // transform.
    addAndMakeVisible (root);
    root.addAndMakeVisible (content);

    makerLink.setTooltip (juce::String (makerUrl) + utf8 ("  ·  ") + "Morvelintaque " + versionText);
    markNoTranslate (makerLink);
    content.addAndMakeVisible (makerLink);

    // These labels get text already translated in code, so the tree-wide retranslation must leave
    // them alone.
    for (juce::Label* label : { &titleLabel, static_cast<juce::Label*> (&statusLabel), &cellNameLabel, &cellInfoLabel })
        markNoTranslate (*label);

    // Language and letter-spacing changes arrive through this broadcaster and are handled in
    // changeListenerCallback.
    appearanceBroadcaster().addChangeListener (this);

    // The build order matters: buildGroups looks up knobs and choices with at(), so all of them
    // must exist by then.
    buildToolbar();
    buildCellStrip();
    buildTabs();
    buildPanels();
    buildCellControls();
    buildMasterControls();
    // Cell knobs get their menu in addKnob; master knobs get it here.
    for (auto& [index, knob] : masterKnobs)
        knob->onMenu = [this, raw = knob.get()] { showKnobMenu (*raw); };

    // Notes 24 to 96 span six octaves plus the top C, 43 white keys, which layoutFixed fits into
    // 928 px.
    keyboard.setAvailableRange (24, 96);
    keyboard.setOctaveForMiddleC (3);
    keyboard.setScrollButtonsVisible (false);
    keyboard.setWantsKeyboardFocus (false);
    keyboard.setMidiChannel (1);
    // Short black keys leave the C labels at the bottom of the 40-unit keyboard readable.
    keyboard.setBlackNoteLengthProportion (0.5f);
    keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, juce::Colour (0xFF030A18));
    keyboard.setColour (juce::MidiKeyboardComponent::keySeparatorLineColourId, Palette::colour (Palette::outline).withAlpha (0.55f));
    keyboard.setColour (juce::MidiKeyboardComponent::textLabelColourId, juce::Colour (0xFF12386E));
    // Added hidden; the restored UI state decides whether it shows.
    content.addChildComponent (keyboard);

    // The volume, pan, tune and fine knobs stay visible on every page; at() requires that
    // buildCellControls made them.
    mainKnobs = { cellKnobIndex.at (quib::P::volume), cellKnobIndex.at (quib::P::pan),
                  cellKnobIndex.at (quib::P::tune), cellKnobIndex.at (quib::P::fine) };
    buildGroups();
    // Must follow buildGroups: each toggle is attached to the group of the same page and title.
    buildToggles();
    connectCommands();

    // Lets every child pick up the look and feel's fonts and colours.
    content.sendLookAndFeelChange();
    processor.getBroadcaster().addChangeListener (this);

    // A first refresh fills the controls before the window is restored; the one at the end shows
    // the restored page and selection.
    refresh();
    applySpacing();

    // Restore the window as the last editor left it.
    const auto ui = processor.getUiState();
    // While restoring, saveUiState does nothing, so resized and setPage cannot overwrite the
    // stored state with a half-restored one.
    restoring = true;
    setResizable (true, true);
    keyboard.setVisible (ui.keyboard);
    sampleBrowser.setVisible (ui.browserOpen);
    browserButton.setToggleState (ui.browserOpen, juce::dontSendNotification);
    // Limits and aspect ratio must match the restored keyboard and browser before setSize, or the
    // constrainer would bend the size.
    updateConstraints();
    // The stored scale is a percentage: at 125 a base height of 800 becomes 1000 (integer
    // division).
    setSize (ui.scale * baseWidth() / 100, baseHeight() * ui.scale / 100);
    relative = ui.relative;
    cellMatrix.setSelection (ui.selection, ui.focus);
    // After the selection, so the page's panels refresh for the restored cell.
    setPage (ui.panel);
    restoring = false;

    refresh();
    // Roughly 30 ticks per second; status hold times in this file count these ticks.
    startTimer (33);
}

MorvelintaqueEditor::~MorvelintaqueEditor()
{
    // First of all: a preview note on the samples pool or MIDI on the audio thread would
    // otherwise call into the keyboard while its destruction runs.
    keyboard.stopListening();
    // A drag image still fading would otherwise outlive the editor.
    endDragImageFade();
    appearanceBroadcaster().removeChangeListener (this);
    processor.getBroadcaster().removeChangeListener (this);
    // No child may keep drawing with the look and feel that dies with the editor.
    setLookAndFeel (nullptr);
    sendLookAndFeelChange();
    // The confirmation window and file chooser are released while the editor is still whole.
    confirmWindow.reset();
    fileChooser.reset();
}

void MorvelintaqueEditor::dragOperationStarted (const juce::DragAndDropTarget::SourceDetails&)
{
    // JUCE keeps its drag image to itself. It has just made it: the newest window on the
    // desktop (drags from the file tree may leave the window) or else the editor's newest child.
    const auto isDragImage = [this] (juce::Component* c)
    {
        bool clicks = true, childClicks = true;
        if (c != nullptr)
            c->getInterceptsMouseClicks (clicks, childClicks);
        // A drag image is taken to be an always-on-top component other than the editor's window
        // that takes no clicks, neither itself nor through its children.
        return c != nullptr && c != getTopLevelComponent() && c->isAlwaysOnTop() && ! clicks && ! childClicks;
    };
    auto& desktop = juce::Desktop::getInstance();
    // The desktop's last component is the newest window; if it is not a drag image, the editor's
    // last child is tried.
    auto* newest = desktop.getNumComponents() > 0 ? desktop.getComponent (desktop.getNumComponents() - 1) : nullptr;
    if (! isDragImage (newest))
        newest = getNumChildComponents() > 0 ? getChildComponent (getNumChildComponents() - 1) : nullptr;
    // Kept only if one of the two candidates passes; otherwise no fade will be cancelled.
    dragImage = isDragImage (newest) ? newest : nullptr;
}

void MorvelintaqueEditor::dragOperationEnded (const juce::DragAndDropTarget::SourceDetails&)
{
    // JUCE lets the image go up to 200 ms after the drop, while its fade may still run; after
    // that nothing could end the fade, and a window closed meanwhile would leave it to JUCE's
    // shutdown, which deletes the fade's window after the windowing system.
    endDragImageFade();
    dragImage = nullptr;
}

void MorvelintaqueEditor::endDragImageFade()
{
    // Cancels the fade without moving the image to the animation's end position.
    if (auto* image = dragImage.getComponent())
        juce::Desktop::getInstance().getAnimator().cancelAnimation (image, false);
}

//==============================================================================
void MorvelintaqueEditor::buildToolbar()
{
    struct Def { juce::TextButton* button; const char* caption; const char* tooltip; };
    // The sample-folder button has no fixed tooltip: refresh builds it from the search folders.
    const Def defs[] = {
        { &newButton, "Neu", "Leeres Kit" },
        { &loadButton, "Laden …", "Kit laden (.quib)" },
        { &saveButton, "Speichern …", "Speichert das Kit als .quib-Datei. Mit „Samples mitspeichern“ landen alle Samples im Ordner „<Kitname> Samples“ daneben – so lässt sich das Kit samt Samples verschieben." },
        { &sampleFolderButton, "Sample-Ordner …", nullptr },
        { &viewButton, "Ansicht ▾", "Fenstergröße, Raster der Matrix, Klaviatur, Zellfarbe, Namen in der Matrix" },
    };
    for (const auto& d : defs)
    {
        d.button->setButtonText (tr (d.caption));
        if (d.tooltip != nullptr)
            d.button->setTooltip (tr (d.tooltip));
        content.addAndMakeVisible (*d.button);
    }
    // The view menu is built anew on every click.
    viewButton.onClick = [this] { showViewMenu(); };

    withSamplesButton.setButtonText (tr ("mit Samples"));
    withSamplesButton.setTooltip (tr ("Beim Speichern alle Samples in den Ordner „<Kitname> Samples“ neben das Kit kopieren"));
    // Saving with samples is on by default.
    withSamplesButton.setToggleState (true, juce::dontSendNotification);
    withSamplesButton.setColour (juce::ToggleButton::textColourId, Palette::colour (Palette::text));
    withSamplesButton.setColour (juce::ToggleButton::tickColourId, Palette::colour (Palette::highlight));
    withSamplesButton.setColour (juce::ToggleButton::tickDisabledColourId, Palette::colour (Palette::outline));
    content.addAndMakeVisible (withSamplesButton);

    midiSelectButton.setTooltip (tr ("Zelle per MIDI-Note wählen: eingehende Noten wählen die Zelle aus (beim Abspielen lieber aus)"));
    midiSelectButton.setClickingTogglesState (true);
    // Starts from the stored UI state; the timer keeps it in step afterwards.
    midiSelectButton.setToggleState (processor.getUiState().midiSelect, juce::dontSendNotification);
    // clickingTogglesState flips the button before onClick, so this reads the new state.
    midiSelectButton.onClick = [this] { setSelectCellByMidi (midiSelectButton.getToggleState()); };
    content.addAndMakeVisible (midiSelectButton);

    titleLabel.setFont (spacedUiFont (14.5f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    // The kit title may shrink to 75 % of its width before it is cut.
    titleLabel.setMinimumHorizontalScale (0.75f);
    statusLabel.setFont (spacedUiFont (12.0f));
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    content.addAndMakeVisible (titleLabel);
    content.addAndMakeVisible (statusLabel);
}

void MorvelintaqueEditor::buildCellStrip()
{
    cellMatrix.onSelectionChanged = [this] { cellSelectionChanged(); };
    cellMatrix.onStatus = [this] (const juce::String& text, bool error) { showStatus (text, error); };
    content.addAndMakeVisible (cellMatrix);

    cellNameLabel.setFont (spacedUiFont (15.0f, juce::Font::bold));
    cellNameLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    cellInfoLabel.setFont (spacedUiFont (12.5f));
    cellInfoLabel.setColour (juce::Label::textColourId, Palette::colour (Palette::text));
    cellInfoLabel.setJustificationType (juce::Justification::topLeft);
    multiEditCaption.setFont (spacedUiFont (12.5f));
    multiEditCaption.setJustificationType (juce::Justification::topLeft);
    multiEditCaption.setColour (juce::Label::textColourId, Palette::colour (Palette::lightBlue));
    multiEditCaption.setText (tr ("Mehrere Zellen bearbeiten:"), juce::dontSendNotification);
    content.addAndMakeVisible (cellNameLabel);
    content.addAndMakeVisible (cellInfoLabel);
    content.addAndMakeVisible (multiEditCaption);

    // Item id 1 is "no key", note k has id k + 2, so getSelectedId() − 2 gives -1 for no key and
    // the note number otherwise.
    lowKeyBox.addItem (tr ("keine Taste"), 1);
    for (int k = 0; k < 128; ++k)
    {
        // The high-key box has no "no key" item; both boxes share the k + 2 ids.
        lowKeyBox.addItem (noteLabel (k), k + 2);
        highKeyBox.addItem (juce::MidiMessage::getMidiNoteName (k, true, true, 3), k + 2);
    }
    lowKeyBox.setTooltip (tr ("Tiefste Taste der Zelle (bei Key-Tracking: Originaltonhöhe)"));
    highKeyBox.setTooltip (tr ("Höchste Taste der Zelle: Notenbereich, z. B. C1 bis A1"));
    learnButton.setButtonText (tr ("Lernen"));
    learnButton.setTooltip (tr ("Taste per MIDI lernen: klicken, dann eine Taste anschlagen.\nBei mehreren Zellen bekommen alle dieselbe Taste, mit Shift-Klick chromatisch ab dieser."));
    learnButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (orange));
    // The same button starts and cancels key learning; Shift at click time is passed to learnKeys.
    learnButton.onClick = [this]
    {
        if (processor.isLearningKeys())
            processor.cancelLearn();
        else
            processor.learnKeys (selectedCells(), juce::ModifierKeys::getCurrentModifiers().isShiftDown());
    };
    // The key range belongs to the current cell alone, never to the whole selection.
    lowKeyBox.onChange = [this]
    {
        // Example: low C2 (36) chosen while the high box shows note 34 sets the range 36–36, since
        // the high key is raised to at least the low one.
        const int low = lowKeyBox.getSelectedId() - 2;
        processor.setKeyRange (currentCell, low, juce::jmax (low, highKeyBox.getSelectedId() - 2));
    };
    highKeyBox.onChange = [this]
    {
        const int low = lowKeyBox.getSelectedId() - 2;
        // Without a low key a new high key is ignored; refresh also disables the high box then.
        if (low >= 0)
            processor.setKeyRange (currentCell, low, juce::jmax (low, highKeyBox.getSelectedId() - 2));
    };
    sampleButton.setButtonText (tr ("Sample …"));
    sampleButton.setTooltip (tr ("Sample in die Zelle laden (oder einfach hineinziehen)"));
    presetButton.setButtonText (tr ("Preset ▾"));
    presetButton.setTooltip (tr ("Zellen-Presets: Sample oder Synth samt allen Einstellungen der Zelle speichern und laden.\nLaden gilt für alle gewählten Zellen, die Tasten bleiben."));
    // The casts give the initializer list a single element type.
    for (juce::Component* c : { (juce::Component*) &lowKeyBox, (juce::Component*) &highKeyBox, (juce::Component*) &learnButton,
                                (juce::Component*) &sampleButton, (juce::Component*) &presetButton })
        content.addAndMakeVisible (c);
}

void MorvelintaqueEditor::buildTabs()
{
    for (int i = 0; i < 6; ++i)
    {
        // Each tab's caption, tooltip and page come from tabInfos by position.
        auto tab = std::make_unique<juce::TextButton> (tr (tabInfos[i].name));
        tab->setTooltip (tr (tabInfos[i].tooltip));
        setConnected (*tab, i, 6);
        tab->onClick = [this, i] { setPage (tabInfos[i].page); };
        content.addAndMakeVisible (*tab);
        tabs[(size_t) i] = std::move (tab);
    }
}

void MorvelintaqueEditor::buildPanels()
{
    slicer.onClose = [this] { setPage (0); };
    slicer.onStatus = [this] (const juce::String& text, bool error) { showStatus (text, error); };
    // A slicer changing size changes what covers the page, so the whole layout is redone.
    slicer.onSizeChanged = [this] (bool) { resized(); };
    slicer.confirm = [this] (const juce::String& title, const juce::String& message, const juce::String& confirmText,
                             std::function<void()> onConfirm)
    {
        confirmInside (title, message, confirmText, std::move (onConfirm));
    };
    slicer.getCurrentCell = [this] { return cellMatrix.getCurrentCell(); };
    // The first cell of a non-empty list becomes the focus; an empty list leaves the selection
    // alone.
    slicer.onSelectCells = [this] (std::vector<int> cells)
    {
        if (! cells.empty())
            cellMatrix.setSelection (cells, cells.front());
    };
    content.addChildComponent (slicer);
    // The cell modulation panel can jump to the master modulation page, 14.
    modPanel.onOpenMaster = [this] { setPage (14); };
    modPanel.getCurrentCell = [this] { return currentCell; };
    modPanel.getSelectedCells = [this] { return selectedCells(); };
    modPanel.setCellParam = [this] (int param, float value)
    {
        // The value goes to all selected cells, with the current cell as reference and the
        // absolute or relative mode.
        processor.setCellParam (selectedCells(), param, value, currentCell, relative);
        return true;
    };
    content.addChildComponent (modPanel);

    synthButton.setButtonText (tr ("Synth"));
    synthButton.setTooltip (tr (tabInfos[3].tooltip));
    synthButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (orange));
    // Only the current cell's source is checked: on a synth cell with the synth panel open the
    // button returns to page 0; otherwise the selected cells are switched to synth source 1 if the
    // current cell is not one, and page 4 opens.
    synthButton.onClick = [this]
    {
        const bool synthCell = processor.getCell (currentCell).source == 1;
        if (synthPanel.isVisible() && synthCell)
            setPage (0);
        else
        {
            if (! synthCell)
                processor.setCellSource (selectedCells(), 1);
            setPage (4);
        }
    };
    content.addAndMakeVisible (synthButton);
    synthPanel.onClose = [this] { setPage (0); };
    synthPanel.getCurrentCell = [this] { return currentCell; };
    synthPanel.getSelectedCells = [this] { return selectedCells(); };
    content.addChildComponent (synthPanel);

    browserButton.setButtonText (tr ("« Browser"));
    browserButton.setTooltip (tr ("Browser links aufklappen: Samples durchsteppen und in der gewählten Zelle vorhören – auch während MIDI läuft. Alles andere bleibt daneben bedienbar."));
    browserButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (orange));
    browserButton.onClick = [this] { setBrowserVisible (! sampleBrowser.isVisible()); };
    content.addAndMakeVisible (browserButton);

    // Dragging the handle resizes the browser through setBrowserWidth, which clamps the width.
    sidebarHandle.onDrag = [this] (int x) { setBrowserWidth (x); };
    root.addChildComponent (sidebarHandle);
    sampleBrowser.onClose = [this] { setBrowserVisible (false); };
    // The browser's folder is stored in the UI state so it survives the editor.
    sampleBrowser.onFolderChanged = [this] (const juce::String& folder)
    {
        auto ui = processor.getUiState();
        ui.browserFolder = folder;
        processor.setUiState (ui);
    };
    sampleBrowser.getCurrentCell = [this] { return currentCell; };
    sampleBrowser.getSelectedCells = [this] { return selectedCells(); };
    // The matrix and the wave editor ask the browser for its selected files when one is dropped or
    // loaded.
    cellMatrix.getBrowserSelection = [this] { return sampleBrowser.getSelectedPaths(); };
    waveEditor.getBrowserSelection = [this] { return sampleBrowser.getSelectedPaths(); };
    root.addChildComponent (sampleBrowser);

    // Appends how to select several cells; "Strg" is left outside the translated pieces.
    const auto multiTip = [] (const char* description)
    {
        return tr (description) + tr ("\nMehrere Zellen wählen: Shift-/") + "Strg" + tr ("-Klick oder Klick auf den Zeilen-/Spaltenkopf");
    };
    absoluteButton.setButtonText (tr ("Absolut"));
    absoluteButton.setTooltip (multiTip ("Mehrere Zellen: alle springen auf den eingestellten Wert"));
    absoluteButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    relativeButton.setButtonText (tr ("Relativ"));
    relativeButton.setTooltip (multiTip ("Mehrere Zellen: jede Zelle bewegt sich um dasselbe Stück und behält ihren Abstand"));
    relativeButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    // The mode is stored and the buttons' states refreshed at once.
    absoluteButton.onClick = [this] { relative = false; saveUiState(); refresh(); };
    relativeButton.onClick = [this] { relative = true; saveUiState(); refresh(); };
    content.addAndMakeVisible (absoluteButton);
    content.addAndMakeVisible (relativeButton);
    waveEditor.setCellParam = [this] (int param, float value)
    {
        processor.setCellParam (selectedCells(), param, value, currentCell, relative);
    };
    // Captures selection, reference cell and mode when a gesture starts, so the whole gesture
    // keeps acting on those cells even if the selection changes meanwhile.
    waveEditor.holdCellParamTarget = [this]
    {
        return [this, cells = selectedCells(), reference = currentCell, mode = relative] (int param, float value)
        {
            processor.setCellParam (cells, param, value, reference, mode);
        };
    };
    content.addAndMakeVisible (waveEditor);

    missingLabel.setFont (spacedUiFont (12.5f, juce::Font::bold));
    missingLabel.setColour (juce::Label::textColourId, Palette::colour (Palette::highlight));
    searchFolderButton.setButtonText (tr ("Ordner durchsuchen …"));
    searchFolderButton.setTooltip (tr ("Durchsucht einen Ordner samt Unterordnern. Gefunden wird auch, was umbenannt wurde (gleicher Inhalt). Der Ordner wird für später gemerkt."));
    locateFileButton.setButtonText (tr ("Datei zuordnen …"));
    missingBar.addAndMakeVisible (missingLabel);
    missingBar.addAndMakeVisible (searchFolderButton);
    missingBar.addAndMakeVisible (locateFileButton);
    // The missing-samples bar and the notice start hidden; refresh and showProcessorText show
    // them.
    content.addChildComponent (missingBar);
    content.addChildComponent (notice);
}

ParamKnob& MorvelintaqueEditor::addKnob (int param, const juce::String& tooltip)
{
    auto knob = std::make_unique<ParamKnob>();
    // The knob learns its cell parameter index here; updateFromCell later reads that parameter
    // from the current cell.
    knob->bindCell (param, tooltip);
    // A turned knob writes to every selected cell, with the current cell as reference and the
    // absolute or relative mode.
    knob->onValueChange = [this, param] (float v)
    {
        processor.setCellParam (selectedCells(), param, v, currentCell, relative);
    };
    knob->onMenu = [this, raw = knob.get()] { showKnobMenu (*raw); };
    content.addAndMakeVisible (*knob);
    // The index points at the knob and cellKnobs owns it; a parameter added twice would leave the
    // index on the later knob.
    cellKnobIndex[param] = knob.get();
    cellKnobs.push_back (std::move (knob));
    // The reference stays valid because cellKnobs holds unique pointers, which do not move the
    // knobs when the vector grows.
    return *cellKnobs.back();
}

ParamChoice& MorvelintaqueEditor::addChoice (int param, const juce::String& tooltip)
{
    auto choice = std::make_unique<ParamChoice>();
    choice->bind (param, tooltip);
    // Same routing as a knob: the chosen value goes to all selected cells.
    choice->onChange = [this, param] (float v)
    {
        processor.setCellParam (selectedCells(), param, v, currentCell, relative);
    };
    content.addAndMakeVisible (*choice);
    cellChoiceIndex[param] = choice.get();
    cellChoices.push_back (std::move (choice));
    return *cellChoices.back();
}

void MorvelintaqueEditor::buildCellControls()
{
    using namespace quib;
    struct Def { int param; bool choice; const char* tooltip; };
    // The table's order is the order of creation and of cellKnobs; choice entries become
    // ParamChoice boxes, the rest knobs.
    const Def defs[] = {
        { P::volume, false, "Pegel der Zelle" },
        { P::pan, false, "Panorama" },
        { P::tune, false, "Tonhöhe in Halbtönen" },
        { P::fine, false, "Feinstimmung in Cent" },
        { P::envMode, true, "One-Shot: Note-Aus wird ignoriert, das Sample klingt aus.\nGate: Note-Aus startet das Release." },
        { P::pitchAmount, false, "Pitch-Hüllkurve: Startversatz in Halbtönen (z. B. für Kicks +12)" },
        { P::pitchDecay, false, "Pitch-Hüllkurve: Zeit bis zur Grundtonhöhe" },
        { P::sendA, false, "Send zum Master-Hall" },
        { P::sendB, false, "Send zum Master-Delay" },
        { P::voices, false, "Stimmen der Zelle; die älteste klingt kurz aus" },
        { P::output, true, "Einzelausgang. Out 2–16 im Host aktivieren, sonst landet die Zelle auf Main." },
        { P::choke, true, "Zellen derselben Gruppe stoppen sich gegenseitig (z. B. HiHat offen/zu)" },
        { P::velVolume, false, "Wie stark der Anschlag den Pegel bestimmt" },
        { P::velPitch, false, "Tonhöhe bei vollem Anschlag" },
        { P::velFilter, false, "Leise Anschläge schließen das Filter (bis 5 Oktaven)" },
        { P::velRangeLow, false, "Kleinste Anschlagsstärke, bei der die Zelle spielt (mit Blende: ab hier eingeblendet)" },
        { P::velRangeHigh, false, "Größte Anschlagsstärke, bei der die Zelle spielt (mit Blende: bis hier ausgeblendet)" },
        { P::humLevel, false, "Humanize: jeder Schlag zufällig etwas lauter oder leiser, bis zu so viel" },
        { P::humTime, false, "Humanize: jeder Schlag setzt zufällig bis zu so viel später ein (früher ginge nur mit Latenz)" },
        { P::humPitch, false, "Humanize: jeder Schlag zufällig etwas höher oder tiefer, bis zu so viel" },
        { P::humFilter, false, "Humanize: Cutoff je Schlag zufällig verschoben, bis zu so viele Oktaven (wirkt bei eingeschaltetem Filter)" },
        { P::velFade, false, "Weiches Ein-/Ausblenden über so viele Velocity-Stufen – z. B. zwei Snares auf derselben Taste: leise 1–100, hart 80–127, Blende 20" },
        { P::filterType, true, "Filtertyp: 12 oder 24 dB/Okt., Bandpass, Notch (Kerbe)" },
        { P::cutoff, false, "Grenzfrequenz" },
        { P::resonance, false, "Resonanz" },
        { P::satDrive, false, "Sättigung (Röhren-artige Rundung)" },
        { P::satMix, false, "Anteil der Sättigung" },
        { P::compThreshold, false, "Schwelle des Kompressors" },
        { P::compRatio, false, "Ratio; 1:1 = Kompressor aus" },
        { P::compAttack, false, "Attack des Kompressors" },
        { P::compRelease, false, "Release des Kompressors" },
        { P::compGain, false, "Aufholverstärkung" },
        { P::compKnee, false, "Weicher Einsatz um die Schwelle (0 dB = hart)" },
        { P::compMix, false, "Anteil des komprimierten Signals – unter 100 % parallele Kompression" },
        { P::satMode, true, "Röhre: rund, Band: weich mit Wärme, Hart: Clipping, Bitcrusher: Bits und Abtastrate runter (Drive = Stärke), Fuzz: zum richtigen Kaputtmachen" },
        { P::satTone, false, "Tiefpass auf dem gesättigten Signal (ganz rechts = aus)" },
        { P::satLevel, false, "Ausgangspegel der Sättigung (gleicht lauteres Zerren aus)" },
        { P::eqLow, false, "Tiefen anheben/absenken (Kuhschwanz)" },
        { P::eqLowFreq, false, "Frequenz des Tiefen-Bands" },
        { P::eqMid, false, "Mitten anheben/absenken (Glocke)" },
        { P::eqMidFreq, false, "Frequenz des Mitten-Bands" },
        { P::eqMidQ, false, "Güte des Mitten-Bands: klein = breit, groß = schmal" },
        { P::eqHigh, false, "Höhen anheben/absenken (Kuhschwanz)" },
        { P::eqHighFreq, false, "Frequenz des Höhen-Bands" },
        { P::eqLevel, false, "Pegel nach dem EQ (gleicht kräftiges Anheben aus)" },
        { P::sendC, false, "Send zum Master-Delay 2" },
        { P::sendD, false, "Send zum Faltungshall (IR, Master > Hall & IR)" },
        { P::fEnvAmount, false, "Wie weit die Hüllkurve den Cutoff bewegt, in Oktaven (negativ = nach unten)" },
        { P::fEnvAttack, false, "Anstieg der Filter-Hüllkurve" },
        { P::fEnvDecay, false, "Abfall auf den Sustain-Wert" },
        { P::fEnvSustain, false, "Wert, solange die Note gehalten wird (Gate)" },
        { P::fEnvRelease, false, "Ausklingen nach Note-Aus (Gate)" },
        { P::fEnvVel, false, "Velocity-Einfluss auf die Menge: 0 % = immer voll, 100 % = ganz nach Anschlag" },
    };
    for (const auto& d : defs)
    {
        if (d.choice)
            addChoice (d.param, utf8 (d.tooltip));
        else
            addKnob (d.param, utf8 (d.tooltip));
        // The two toggles are created while the table passes the fine-tune entry, right after the
        // four main knobs.
        if (d.param == P::fine)
        {
            // The two toggles come in the table's order, right after the four main knobs.
            reverseButton.setButtonText (tr ("Reverse"));
            reverseButton.setTooltip (tr ("Sample rückwärts abspielen"));
            keyTrackButton.setButtonText (tr ("Key-Track"));
            keyTrackButton.setTooltip (tr ("Tonhöhe folgt der Taste im Notenbereich (tiefste Taste = Original)"));
            // Both are hidden children; setPage shows them through the Wiedergabe group on page 0.
            for (auto* b : { &reverseButton, &keyTrackButton })
            {
                b->setClickingTogglesState (true);
                b->setColour (juce::TextButton::buttonOnColourId, juce::Colour (orange));
                content.addChildComponent (*b);
            }
            reverseButton.onClick = [this]
            {
                // The toggle state goes out as parameter value 1 or 0, like the effect toggles.
                processor.setCellParam (selectedCells(), P::reverse, reverseButton.getToggleState() ? 1.0f : 0.0f, currentCell, relative);
            };
            keyTrackButton.onClick = [this]
            {
                processor.setCellParam (selectedCells(), P::keyTrack, keyTrackButton.getToggleState() ? 1.0f : 0.0f, currentCell, relative);
            };
        }
    }

    // The meter reads the compressor reduction of the current cell, its index clamped to 0–127.
    cellMeter.valueSource = [this] { return processor.getEngine().getCellCompGrDb (juce::jlimit (0, 127, currentCell)); };
    content.addChildComponent (cellMeter);
}

void MorvelintaqueEditor::buildMasterControls()
{
    auto& tree = processor.getParameterTree();
    for (int i = 0; i < numMasterParams; ++i)
    {
        // Only indices for which isNotMasterLfoParam holds get a knob or choice here.
        if (! isNotMasterLfoParam (i))
            continue;
        const auto& spec = masterSpec (i);
        const auto id = masterParamId (i);
        // Called again by tooltipProvider, so the tooltip follows a change of language.
        auto tooltipOf = [i]
        {
            return tr (masterParamGroup (i)) + ": " + tr (masterSpec (i).label) + tr ("\nIn der DAW automatisierbar");
        };
        // Choice-kind parameters become a ParamChoice, all others a ParamKnob, each attached to
        // its host parameter in the tree.
        if (spec.kind == quib::ParamSpec::choice)
        {
            auto choice = std::make_unique<ParamChoice>();
            choice->attachHostParameter (tree, id, spec, tooltipOf());
            choice->tooltipProvider = tooltipOf;
            content.addChildComponent (*choice);
            masterChoices[i] = std::move (choice);
        }
        else
        {
            auto knob = std::make_unique<ParamKnob>();
            knob->attachHostParameter (tree, id, utf8 (spec.label), tooltipOf());
            knob->tooltipProvider = tooltipOf;
            content.addChildComponent (*knob);
            masterKnobs[i] = std::move (knob);
        }
    }

    // The engine hands its reduction over once (take): the timer takes it, the meter reads the copy.
    limiterMeter.valueSource = [this] { return limiterReading; };
    // The same meter class as the cell compressor; only the value source differs.
    limiterMeter.setTooltip (tr ("Pegelreduktion des Limiters. Er schaut 1 ms voraus; diese Latenz meldet Morvelintaque dem Host, solange der Limiter an ist."));
    content.addChildComponent (limiterMeter);

    for (int i = 0; i < 4; ++i)
    {
        auto button = std::make_unique<juce::TextButton> (tr (masterPageNames[i]));
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (orange));
        setConnected (*button, i, 4);
        // Each sub-page button opens its page from masterPageIds.
        button->onClick = [this, i] { setPage (masterPageIds[i]); };
        content.addChildComponent (*button);
        masterPageButtons[(size_t) i] = std::move (button);
    }

    irSlot.setTooltip (tr ("Impulsantwort für den Faltungshall: jede Audiodatei geht (Raum, Platte, Snare, Frosch-Chor …). Klick = Datei wählen, aus Browser oder Finder hierher ziehen, Rechtsklick = Menü. Wird mit Kit und Projekt gespeichert; höchstens 6 s werden benutzt."));
    // Must come after the master knobs exist: it finds the IR length knob by index.
    connectIrSlot();
    content.addChildComponent (irSlot);
    content.addChildComponent (masterModPanel);
}

void MorvelintaqueEditor::buildGroups()
{
    using namespace quib;
    // at() makes a missing knob or choice throw instead of slipping through as null.
    auto k = [this] (int p) -> juce::Component* { return cellKnobIndex.at (p); };
    auto c = [this] (int p) -> juce::Component* { return cellChoiceIndex.at (p); };
    auto knobs = [&] (std::initializer_list<int> params)
    {
        std::vector<GroupItem> items;
        for (int p : params)
            items.push_back ({ k (p), nullptr, 64 });
        return items;
    };
    auto join = [] (std::vector<GroupItem> a, const std::vector<GroupItem>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    };

    // Each group gives page, title, items, row (0 or 1) and toggle; a choice item is 116 wide and
    // a knob item 64.
    groups.push_back ({ 0, utf8 ("Hüllkurve & Pitch"), join ({ { c (P::envMode), nullptr, 116 } }, knobs ({ P::pitchAmount, P::pitchDecay })), 0, nullptr });
    groups.push_back ({ 0, utf8 ("Velocity"), knobs ({ P::velVolume, P::velPitch, P::velFilter, P::velRangeLow, P::velRangeHigh, P::velFade }), 0, nullptr });
    // Reverse and Key-Track stack in one 96-wide item, as do output and choke in one 136-wide
    // item.
    groups.push_back ({ 0, utf8 ("Wiedergabe"), { { &reverseButton, &keyTrackButton, 96 }, { k (P::voices), nullptr, 64 },
                                            { c (P::output), c (P::choke), 136 } }, 0, nullptr });
    groups.push_back ({ 0, utf8 ("Filter"), join ({ { c (P::filterType), nullptr, 116 } }, knobs ({ P::cutoff, P::resonance })), 1, nullptr });
    groups.push_back ({ 0, utf8 ("Filter-Hüllkurve"), knobs ({ P::fEnvAmount, P::fEnvAttack, P::fEnvDecay, P::fEnvSustain, P::fEnvRelease, P::fEnvVel }), 1, nullptr });
    groups.push_back ({ 0, utf8 ("Humanize"), knobs ({ P::humLevel, P::humTime, P::humPitch, P::humFilter }), 1, nullptr });
    groups.push_back ({ 5, utf8 ("EQ"), knobs ({ P::eqLow, P::eqLowFreq, P::eqMid, P::eqMidFreq, P::eqMidQ, P::eqHigh, P::eqHighFreq, P::eqLevel }), 0, nullptr });
    groups.push_back ({ 5, utf8 ("Sends"), knobs ({ P::sendA, P::sendB, P::sendC, P::sendD }), 0, nullptr });
    groups.push_back ({ 5, utf8 ("Sättigung"), join ({ { c (P::satMode), nullptr, 116 } }, knobs ({ P::satDrive, P::satTone, P::satMix, P::satLevel })), 1, nullptr });
    groups.push_back ({ 5, utf8 ("Kompressor"), join (knobs ({ P::compThreshold, P::compRatio, P::compAttack, P::compRelease, P::compKnee, P::compGain, P::compMix }),
                                              { { &cellMeter, nullptr, 46 } }), 1, nullptr });

    // Master controls are looked up by id through masterIndex.
    auto mk = [this] (const char* id) -> juce::Component* { return masterKnobs.at (masterIndex (id)).get(); };
    auto mc = [this] (const char* id) -> juce::Component* { return masterChoices.at (masterIndex (id)).get(); };
    auto mknobs = [&] (std::initializer_list<const char*> ids)
    {
        std::vector<GroupItem> items;
        for (auto* id : ids)
            items.push_back ({ mk (id), nullptr, 64 });
        return items;
    };

    // Master groups use pages 10, 12 and 13; row 1 of a page lies below row 0.
    groups.push_back ({ 10, utf8 ("Delay 1"), join ({ { mc ("d1Sync"), mc ("d1Mode"), 116 } }, mknobs ({ "delayTime", "d1Offset" })), 0, nullptr });
    groups.push_back ({ 10, utf8 ("Rückkopplung"), mknobs ({ "delayFeedback", "d1LowCut", "d1HighCut", "d1Drive" }), 0, nullptr });
    groups.push_back ({ 10, utf8 ("Klang"), mknobs ({ "d1ModRate", "d1ModDepth", "d1Width", "d1ToHall", "d1Level" }), 0, nullptr });
    groups.push_back ({ 10, utf8 ("Delay 2"), join ({ { mc ("d2Sync"), mc ("d2Mode"), 116 } }, mknobs ({ "d2Time", "d2Offset" })), 1, nullptr });
    groups.push_back ({ 10, utf8 ("Rückkopplung"), mknobs ({ "d2Feedback", "d2LowCut", "d2HighCut", "d2Drive" }), 1, nullptr });
    groups.push_back ({ 10, utf8 ("Klang"), mknobs ({ "d2ModRate", "d2ModDepth", "d2Width", "d2ToHall", "d2Level" }), 1, nullptr });
    groups.push_back ({ 12, utf8 ("Hall"), join ({ { mc ("hallType"), mc ("hallPreSync"), 116 } }, mknobs ({ "reverbSize", "hallDecay", "hallPredelay" })), 0, nullptr });
    groups.push_back ({ 12, utf8 ("Klang"), mknobs ({ "hallDamping", "hallLowCut", "hallHighCut", "hallWidth", "hallLevel" }), 0, nullptr });
    // Freeze shares row 0 with Hall, so the Hall toggle also dims it.
    groups.push_back ({ 12, utf8 ("Freeze"), { { mc ("hallFreeze"), nullptr, 116 } }, 0, nullptr });
    groups.push_back ({ 12, utf8 ("IR"), join ({ { &irSlot, nullptr, 170 }, { mc ("irReverse"), nullptr, 116 } }, mknobs ({ "irPredelay", "irLen", "irSize" })), 1, nullptr });
    groups.push_back ({ 12, utf8 ("Klang"), mknobs ({ "irLowCut", "irHighCut", "irWidth", "irLevel" }), 1, nullptr });
    groups.push_back ({ 13, utf8 ("EQ"), mknobs ({ "mEqLow", "mEqLowFreq", "mEqMid", "mEqMidFreq", "mEqMidQ", "mEqHigh", "mEqHighFreq" }), 0, nullptr });
    // The limiter meter sits as a 46-wide item at the end of the limiter group.
    groups.push_back ({ 13, utf8 ("Limiter"), join (mknobs ({ "limGain", "limCeiling", "limRelease" }), { { &limiterMeter, nullptr, 46 } }), 0, nullptr });
    groups.push_back ({ 13, utf8 ("Pegel"), mknobs ({ "volume" }), 0, nullptr });
}

std::unique_ptr<juce::TextButton> MorvelintaqueEditor::makeOnOffToggle (const juce::String& tooltip)
{
    // Starts as "An"; the text follows the state from here on.
    auto toggle = std::make_unique<juce::TextButton> (tr ("An"));
    toggle->setClickingTogglesState (true);
    toggle->setTooltip (tooltip);
    toggle->setColour (juce::TextButton::buttonOnColourId, juce::Colour (orange));
    toggle->setColour (juce::TextButton::textColourOnId, Palette::colour (Palette::background));
    auto* raw = toggle.get();
    // Keeps the caption on "An" or "Aus", setting it only when the text differs, and re-dims the
    // groups.
    toggle->onStateChange = [this, raw]
    {
        const auto text = tr (raw->getToggleState() ? "An" : "Aus");
        if (raw->getButtonText() != text)
            raw->setButtonText (text);
        updateGroupDimming();
    };
    // Hidden until setPage shows it with its group.
    content.addChildComponent (*toggle);
    return toggle;
}

void MorvelintaqueEditor::buildToggles()
{
    using namespace quib;
    struct CellRow { const char* name; int page; int param; };
    // Each entry gives the group title, its page and the cell parameter the toggle switches.
    const CellRow cellRows[] = { { "Filter", 0, P::filterOn }, { "EQ", 5, P::eqOn }, { "Sättigung", 5, P::satOn },
                                 { "Kompressor", 5, P::compOn }, { "Humanize", 0, P::humOn } };
    for (const auto& row : cellRows)
    {
        auto toggle = makeOnOffToggle (tr ("Effekt der gewählten Zellen an/aus (Bypass)"));
        auto* raw = toggle.get();
        const int param = row.param;
        toggle->onClick = [this, raw, param]
        {
            // The toggle writes 1 or 0 to every selected cell.
            processor.setCellParam (selectedCells(), param, raw->getToggleState() ? 1.0f : 0.0f, currentCell, relative);
        };
        // Found by page and title, so the EQ of page 5 and the EQ of page 13 get different
        // toggles.
        for (auto& g : groups)
            if (g.page == row.page && g.title == utf8 (row.name))
                g.toggle = raw;
        cellToggles[param] = std::move (toggle);
    }

    struct MasterRow { const char* name; int page; int index; };
    // Each entry gives the group title, its page and the master parameter index of the toggle.
    const MasterRow masterRows[] = { { "Delay 1", 10, 13 }, { "Delay 2", 10, 27 }, { "Hall", 12, 39 },
                                     { "IR", 12, 59 }, { "EQ", 13, 47 }, { "Limiter", 13, 48 } };
    auto& tree = processor.getParameterTree();
    for (const auto& row : masterRows)
    {
        auto toggle = makeOnOffToggle (tr ("Effekt an/aus (Bypass, in der DAW automatisierbar)"));
        // The attachment keeps the toggle and its host parameter in step; without the parameter
        // the toggle stays unattached.
        if (auto* param = tree.getParameter (masterParamId (row.index)))
            toggleAttachments.push_back (std::make_unique<juce::ButtonParameterAttachment> (*param, *toggle, tree.undoManager));
        for (auto& g : groups)
            if (g.page == row.page && g.title == utf8 (row.name))
                g.toggle = toggle.get();
        // The map owns the toggle; groups only point to it.
        masterToggles[row.index] = std::move (toggle);
    }
}

void MorvelintaqueEditor::updateGroupDimming()
{
    for (const auto& g : groups)
    {
        if (g.toggle == nullptr)
            continue;
        // A group whose toggle is off dims to 40 % opacity.
        const float alpha = g.toggle->getToggleState() ? 1.0f : 0.4f;
        for (const auto& h : groups)
        {
            // On master pages 10 to 12 a toggle dims its whole row: the Delay 1 toggle also dims
            // Rückkopplung and Klang in row 0. Elsewhere a toggle dims only its own group.
            const bool rowWide = g.page >= 10 && g.page <= 12 && h.page == g.page && h.row == g.row;
            if (&h != &g && ! rowWide)
                continue;
            for (const auto& item : h.items)
                for (auto* comp : { item.top, item.bottom })
                    if (comp != nullptr && juce::roundToInt (comp->getAlpha() * 255.0f) != juce::roundToInt (alpha * 255.0f))
                        comp->setAlpha (alpha);
        }
    }
}

std::vector<int> MorvelintaqueEditor::selectedCells() const
{
    return cellMatrix.getSelection();
}

ParamKnob* MorvelintaqueEditor::getCellKnob (int param) const
{
    const auto it = cellKnobIndex.find (param);
    return it != cellKnobIndex.end() ? it->second : nullptr;
}

ParamChoice* MorvelintaqueEditor::getCellChoice (int param) const
{
    const auto it = cellChoiceIndex.find (param);
    return it != cellChoiceIndex.end() ? it->second : nullptr;
}

juce::Button* MorvelintaqueEditor::getCellToggle (int param) const
{
    const auto it = cellToggles.find (param);
    return it != cellToggles.end() ? it->second.get() : nullptr;
}

ParamKnob* MorvelintaqueEditor::getMasterKnob (int index) const
{
    const auto it = masterKnobs.find (index);
    return it != masterKnobs.end() ? it->second.get() : nullptr;
}

//==============================================================================
int MorvelintaqueEditor::baseHeight() const
{
    // The window's design height changes with the keyboard's visibility.
    return keyboard.isVisible() ? heightWithKeyboard : heightWithoutKeyboard;
}

int MorvelintaqueEditor::baseWidth() const
{
    const auto ui = processor.getUiState();
    // An open browser widens the window only when it does not overlay the content.
    return sampleBrowser.isVisible() && ! ui.browserOverlay ? contentWidth + ui.browserWidth : contentWidth;
}

double MorvelintaqueEditor::zoomFactor() const
{
    // Zoom is the window height over the design height: 1000 px on a base of 800 gives 1.25.
    // Before the window has a height it is 1.
    return getHeight() < 1 ? 1.0 : (double) getHeight() / (double) baseHeight();
}

void MorvelintaqueEditor::updateConstraints()
{
    const int w = baseWidth(), h = baseHeight(), d = w - contentWidth;
    // The minimum width is 576 plus 0.6 of the browser width: 576 without it, 756 with a 300 px
    // browser.
    const int minW = juce::jmax (0, (6 * d + 5760) / 10);
    const int minH = keyboard.isVisible() ? 462 : 432;
    // At most twice the design size in each direction.
    setResizeLimits (minW, minH, juce::jmax (minW, 2 * w), 2 * h);
    if (auto* c = getConstrainer())
        c->setFixedAspectRatio ((double) w / (double) h);
}

void MorvelintaqueEditor::setScale (double factor)
{
    updateConstraints();
    // Rounded to whole pixels.
    setSize (juce::roundToInt (baseWidth() * factor), juce::roundToInt (baseHeight() * factor));
    // Called explicitly: setSize alone does not call resized when the size stays the same.
    resized();
    saveUiState();
}

void MorvelintaqueEditor::setScalePercent (int percent)
{
    setScale (juce::jlimit (60, 200, percent) / 100.0);
}

void MorvelintaqueEditor::setKeyboardVisible (bool visible)
{
    // The zoom is read before the visibility changes, since changing it changes the base height;
    // the window then keeps its zoom at the new base size.
    const double zoom = zoomFactor();
    keyboard.setVisible (visible);
    setScale (zoom);
}

void MorvelintaqueEditor::setBrowserVisible (bool visible)
{
    // Same order as for the keyboard: zoom first, then visibility.
    const double zoom = zoomFactor();
    sampleBrowser.setVisible (visible);
    browserButton.setToggleState (visible, juce::dontSendNotification);
    // Opening brings the browser's options in line with the stored state.
    if (visible)
        sampleBrowser.syncOptions();
    setScale (zoom);
}

void MorvelintaqueEditor::setBrowserWidth (int width)
{
    auto ui = processor.getUiState();
    // Widths are clamped to 260–520; an unchanged width causes no relayout.
    width = juce::jlimit (260, 520, width);
    if (width == ui.browserWidth)
        return;
    const double zoom = zoomFactor();
    ui.browserWidth = width;
    processor.setUiState (ui);
    setScale (zoom);
}

void MorvelintaqueEditor::setBrowserOverlay (bool overlay)
{
    auto ui = processor.getUiState();
    if (ui.browserOverlay == overlay)
        return;
    const double zoom = zoomFactor();
    ui.browserOverlay = overlay;
    processor.setUiState (ui);
    setScale (zoom);
}

void MorvelintaqueEditor::saveUiState()
{
    // Suppressed while the constructor restores the window.
    if (restoring)
        return;
    auto ui = processor.getUiState();
    ui.focus = cellMatrix.getCurrentCell();
    ui.selection = cellMatrix.getSelection();
    ui.panel = page;
    ui.relative = relative;
    if (getHeight() > 0)
        ui.scale = juce::jlimit (60, 200, juce::roundToInt (zoomFactor() * 100.0));
    ui.keyboard = keyboard.isVisible();
    ui.browserOpen = sampleBrowser.isVisible();
    processor.setUiState (ui);
}

//==============================================================================
void MorvelintaqueEditor::paint (juce::Graphics&)
{
    // Content paints the background; the editor itself shows nothing.
}

void MorvelintaqueEditor::resized()
{
    const auto ui = processor.getUiState();
    const int h = baseHeight();
    const bool browserOpen = sampleBrowser.isVisible();
    // b is the width the browser is drawn at; d is how far the content moves right, 0 in overlay
    // mode.
    const int b = browserOpen ? ui.browserWidth : 0;
    const int d = browserOpen && ! ui.browserOverlay ? ui.browserWidth : 0;

    // The transform is cleared first so the bounds are set in design units, then the zoom scales
    // them.
    root.setTransform ({});
    root.setBounds (0, 0, contentWidth + d, h);
    root.setTransform (juce::AffineTransform::scale ((float) zoomFactor()));
    content.setBounds (d, 0, contentWidth, h);
    // At least 1 px wide even when closed.
    sampleBrowser.setBounds (0, 0, juce::jmax (1, b), h);
    sampleBrowser.toFront (false);
    sidebarHandle.setVisible (browserOpen);
    // The handle straddles the browser's right edge: 8 px wide, 4 px on each side.
    sidebarHandle.setBounds (b - 4, 0, 8, h);
    sidebarHandle.toFront (false);

    layoutFixed();
    layoutGroups();
    layoutBanner();
    // Only page 13 gives the hint an area; every other page hides it.
    content.hintArea = page == 13 ? juce::Rectangle<int> (18, 650, 924, 60) : juce::Rectangle<int>();
    content.repaint();
    // A window resized by the user stores its new zoom here.
    saveUiState();
}

void MorvelintaqueEditor::layoutFixed()
{
    makerLink.setBounds (14, 4, 200, 36);

    // The toolbar runs from the right edge leftwards with a gap of 6.
    int x = 816;
    sampleFolderButton.setBounds (x, 8, 128, 28);
    const std::pair<juce::Component*, int> toolbar[] = { { &withSamplesButton, 108 }, { &saveButton, 98 }, { &loadButton, 78 },
                                                         { &newButton, 50 }, { &midiSelectButton, 28 } };
    for (const auto& [component, width] : toolbar)
    {
        x -= 6 + width;
        component->setBounds (x, 8, width, 28);
    }
    titleLabel.setBounds (286, 4, x - 10 - 286, 20);
    statusLabel.setBounds (286, 24, x - 10 - 286, 17);

    cellMatrix.setBounds (16, 48, 928, 196);
    cellNameLabel.setBounds (16, 252, 196, 20);
    cellInfoLabel.setBounds (16, 272, 196, 36);
    lowKeyBox.setBounds (16, 312, 82, 26);
    highKeyBox.setBounds (101, 312, 50, 26);
    learnButton.setBounds (154, 312, 58, 26);
    sampleButton.setBounds (16, 344, 72, 26);
    synthButton.setBounds (91, 344, 52, 26);
    presetButton.setBounds (146, 344, 66, 26);
    multiEditCaption.setBounds (16, 374, 196, 18);
    absoluteButton.setBounds (16, 394, 98, 26);
    relativeButton.setBounds (114, 394, 98, 26);
    waveEditor.setBounds (220, 252, 592, 168);
    const juce::Rectangle<int> mainKnobBounds[4] = { { 820, 252, 62, 84 }, { 882, 252, 62, 84 },
                                                     { 820, 336, 62, 84 }, { 882, 336, 62, 84 } };
    for (int i = 0; i < 4; ++i)
        if (mainKnobs[(size_t) i] != nullptr)
            mainKnobs[(size_t) i]->setBounds (mainKnobBounds[i]);

    browserButton.setBounds (16, 428, 92, 28);
    const int viewX = 852;
    // (852 − 128) / 6 = 120 px per tab, so the six tabs run from 118 to 838.
    const int tabWidth = (viewX - 128) / 6;
    for (int i = 0; i < 6; ++i)
        tabs[(size_t) i]->setBounds (118 + tabWidth * i, 428, tabWidth, 28);
    viewButton.setBounds (viewX, 428, 92, 28);

    // Large, the slicer covers everything from the matrix to the bottom of the page area.
    slicer.setBounds (slicer.isLarge() ? juce::Rectangle<int> (16, 48, 928, 664) : juce::Rectangle<int> (16, 464, 928, 248));
    if (slicer.isLarge())
    {
        // Large, it lies over the grid, the cell strip, the wave editor and the main knobs, some of
        // which were added after it, and takes every click there; a notice stays readable above it.
        slicer.toFront (false);
        notice.toFront (false);
    }
    modPanel.setBounds (16, 464, 928, 248);
    synthPanel.setBounds (16, 464, 928, 248);
    for (int i = 0; i < 4; ++i)
        masterPageButtons[(size_t) i]->setBounds (16 + 112 * i, 464, 112, 22);
    masterModPanel.setBounds (16, 494, 928, 218);

    keyboard.setBounds (16, 722, 928, 40);
    // 43 white keys from note 24 to 96 share the 928 px; the width is set only when it differs.
    const float keyWidth = 928.0f / 43.0f;
    if (keyboard.getKeyWidth() != keyWidth)
        keyboard.setKeyWidth (keyWidth);
}

void MorvelintaqueEditor::layoutGroups()
{
    // The frames are rebuilt on every layout; Content::paint draws those of the current page.
    content.groupFrames.clear();
    const auto isChoice = [] (juce::Component* c) { return dynamic_cast<ParamChoice*> (c) != nullptr; };
    const auto isButton = [] (juce::Component* c) { return dynamic_cast<juce::Button*> (c) != nullptr; };

    for (int p : { 0, 5, 10, 11, 12, 13 })
    {
        bool twoRows = false;
        // A page has two rows when any of its groups is in row 1.
        for (const auto& g : groups)
            twoRows = twoRows || (g.page == p && g.row > 0);
        // Two-row master pages use the smaller compact measures, since they start lower at 494.
        const bool compact = twoRows && p >= 10;

        const int knobWidth = twoRows ? 54 : 64;
        const int frameHeight = compact ? 107 : (twoRows ? 118 : 140);
        const int rowGap = compact ? 4 : 12;
        const int itemHeight = compact ? 80 : (twoRows ? 86 : 104);
        const int toggleHeight = compact ? 18 : 20;
        const int toggleOffset = compact ? 5 : 6;
        // Cell pages start just below the tabs; master pages start below the sub-page buttons.
        const int top = p < 10 ? 464 : 494;
        const int pitch = frameHeight + rowGap;
        const int titleBar = compact ? 24 : (twoRows ? 26 : 30);
        const int choiceTop = compact ? 36 : (twoRows ? 38 : 42);

        // In two rows a knob item shrinks from 64 to 54, a choice from 116 to 102 and a choice
        // pair from 136 to 120; on compact pages a choice pair lies side by side, 204 wide.
        const auto effectiveWidth = [&] (const GroupItem& item)
        {
            if (! twoRows)
                return item.width;
            if (compact && isChoice (item.top) && item.bottom != nullptr)
                return 204;
            switch (item.width)
            {
                case 64:  return knobWidth;
                case 116: return 102;
                case 136: return 120;
                default:  return item.width;
            }
        };

        for (int r = 0; r < (twoRows ? 2 : 1); ++r)
        {
            std::vector<KnobGroup*> rowGroups;
            for (auto& g : groups)
                if (g.page == p && g.row == r)
                    rowGroups.push_back (&g);
            if (rowGroups.empty())
                continue;

            const int n = (int) rowGroups.size();
            int sum = 0;
            for (auto* g : rowGroups)
                for (const auto& item : g->items)
                    sum += effectiveWidth (item);
            sum += 24 * n;
            // The remaining width is shared as padding per group, clamped to 0–160. Example, page
            // 5 row 0: EQ and Sends have 12 knobs of 54, sum 648 + 48 = 696, gap (940 − 24 − 696)
            // / 2 = 110.
            const int gap = juce::jlimit (0, 160, (940 - 12 * n - sum) / juce::jmax (n, 1));

            int x = 16;
            for (auto* g : rowGroups)
            {
                int k = 0;
                for (const auto& item : g->items)
                    k += effectiveWidth (item);
                // Frame width is the items plus gap plus 24: EQ becomes 566 wide from 16, Sends
                // 350 from 594, ending at 944.
                const juce::Rectangle<int> frame (x, top + r * pitch, k + gap + 24, frameHeight);
                content.groupFrames.push_back ({ p, g->title, frame });
                x = frame.getRight() + 12;

                if (g->toggle != nullptr)
                    g->toggle->setBounds (frame.getX() + k + gap - 30, frame.getY() + toggleOffset, 44, toggleHeight);

                // Half the padding goes left of the items, which centres them in the frame.
                int ix = frame.getX() + (gap + 24) / 2;
                const int itemY = frame.getY() + titleBar;
                for (const auto& item : g->items)
                {
                    const int w = effectiveWidth (item);
                    // Compact choices sit at a fixed height below the title, a pair side by side
                    // in two halves.
                    if (compact && isChoice (item.top))
                    {
                        const int half = item.bottom != nullptr ? w / 2 : w;
                        item.top->setBounds (ix + 4, frame.getY() + choiceTop, half - 8, 44);
                        if (item.bottom != nullptr)
                            item.bottom->setBounds (ix + 4 + half, frame.getY() + choiceTop, half - 8, 44);
                    }
                    else if (item.top == &irSlot)
                    {
                        // The IR slot takes nearly the full item height, raised by 8 px.
                        item.top->setBounds (ix + 4, frame.getY() + choiceTop - 8, w - 8, itemHeight - 8);
                    }
                    else if (isButton (item.top))
                    {
                        // Toggle buttons stack like choice pairs, slightly inset.
                        item.top->setBounds (ix + 6, itemY + (twoRows ? 8 : 14), w - 12, twoRows ? 28 : 30);
                        if (item.bottom != nullptr)
                            item.bottom->setBounds (ix + 6, itemY + (twoRows ? 44 : 54), w - 12, twoRows ? 28 : 30);
                    }
                    else if (isChoice (item.top))
                    {
                        // A lone choice is lowered toward the middle; a pair is stacked, the
                        // second 44 or 54 px lower.
                        if (item.bottom == nullptr)
                            item.top->setBounds (ix + 4, itemY + (twoRows ? 18 : 26), w - 8, 44);
                        else
                        {
                            item.top->setBounds (ix + 4, itemY + (twoRows ? 0 : 2), w - 8, 44);
                            item.bottom->setBounds (ix + 4, itemY + (twoRows ? 44 : 54), w - 8, 44);
                        }
                    }
                    else
                    {
                        // Knobs and meters fill their whole item.
                        item.top->setBounds (ix, itemY, w, itemHeight);
                    }
                    ix += w;
                }
            }
        }
    }
}

void MorvelintaqueEditor::layoutBanner()
{
    const auto wave = waveEditor.getBounds();
    // The missing-samples bar lies across the top of the wave editor, 12 px in from each side.
    missingBar.setBounds (wave.getX() + 12, wave.getY() + 30, wave.getWidth() - 24, 34);
    const int w = missingBar.getWidth(), h = missingBar.getHeight();
    const int inner = juce::jmax (0, w - 12), bh = juce::jmax (0, h - 8);
    const int locateWidth = juce::jmin (130, inner);
    locateFileButton.setBounds ((w > 12 ? w - 6 : 6) - locateWidth, 4, locateWidth, bh);
    int rest = inner - locateWidth;
    rest -= juce::jmin (6, rest);
    const int searchWidth = juce::jmin (160, rest);
    searchFolderButton.setBounds (rest + 6 - searchWidth, 4, searchWidth, bh);
    // Example with a 592 px wave editor: the bar is 568 wide, locate sits at 432, search at 266
    // (160 wide) and the label takes 10 to 266.
    missingLabel.setBounds (10, 4, juce::jmax (0, rest - 4 - searchWidth), bh);

    // The notice lies inside the wave editor, 24 px in at the sides and 22 px at top and bottom.
    notice.setBounds (wave.getX() + 24, wave.getY() + 22, juce::jmax (0, wave.getWidth() - 48), juce::jmax (0, wave.getHeight() - 44));
}

//==============================================================================
void MorvelintaqueEditor::setPage (int p)
{
    // Page 1 is no page: it opens the browser and leaves the shown page as it is.
    if (p == 1)
    {
        setBrowserVisible (true);
        return;
    }
    // 6 and 8 redirect to page 0, 9 to page 5, 11 to 10, and 7 to the master page last shown.
    if (p == 6 || p == 8)
        p = 0;
    else if (p == 9)
        p = 5;
    else if (p == 11)
        p = 10;
    else if (p == 7)
        p = lastMasterPage;

    // The large slicer belongs to page 2 only; any other page shrinks it.
    if (p != 2 && slicer.isLarge())
        slicer.setLarge (false);

    // Clamped to 0–14; a master page is remembered for the master tab.
    page = juce::jlimit (0, 14, p);
    const bool master = page >= 10;
    if (master)
        lastMasterPage = page;

    for (int i = 0; i < 4; ++i)
    {
        masterPageButtons[(size_t) i]->setVisible (master);
        masterPageButtons[(size_t) i]->setToggleState (page == masterPageIds[i], juce::dontSendNotification);
    }

    // Hidden here and shown again below through its group in the IR frame on page 12.
    irSlot.setVisible (false);
    masterModPanel.setVisible (page == 14);
    if (page == 14)
        masterModPanel.refresh();
    slicer.setVisible (page == 2);
    modPanel.setVisible (page == 3);
    synthPanel.setVisible (page == 4);

    for (int i = 0; i < 6; ++i)
    {
        const int tabPage = tabInfos[i].page;
        // The master tab lights for every master page, 10 to 14.
        const bool on = tabPage == 7 ? master : tabPage == page;
        tabs[(size_t) i]->setToggleState (on, juce::dontSendNotification);
    }

    // Every group member is hidden first, then only the current page's groups are shown.
    for (auto& knob : cellKnobs)        knob->setVisible (false);
    for (auto& choice : cellChoices)    choice->setVisible (false);
    for (auto& [i, knob] : masterKnobs)     knob->setVisible (false);
    for (auto& [i, choice] : masterChoices) choice->setVisible (false);
    limiterMeter.setVisible (false);
    reverseButton.setVisible (false);
    keyTrackButton.setVisible (false);
    cellMeter.setVisible (false);
    // The four main knobs show on every page; they are among the cell knobs hidden just above.
    for (auto* knob : mainKnobs)
        if (knob != nullptr)
            knob->setVisible (true);
    for (const auto& g : groups)
    {
        const bool shown = g.page == page;
        if (g.toggle != nullptr)
            g.toggle->setVisible (shown);
        for (const auto& item : g.items)
            for (auto* comp : { item.top, item.bottom })
                if (comp != nullptr)
                    comp->setVisible (shown);
    }

    // Skipped in the constructor before the window has a size.
    if (getWidth() > 0 && getHeight() > 0)
        resized();

    content.page = page;
    // Pages below 10 and page 14 get no hint.
    content.hint = (page == 14 || page < 10) ? juce::String() : tr (masterHint);
    content.repaint();

    // Only the panel on show is refreshed.
    if (page == 2)      slicer.refresh();
    else if (page == 3) modPanel.refresh();
    else if (page == 4) synthPanel.refresh();

    saveUiState();
}

//==============================================================================
void MorvelintaqueEditor::refresh()
{
    using namespace quib;

    cellMatrix.refresh();
    // The matrix is refreshed first so the current cell is read after any change to the grid.
    currentCell = cellMatrix.getCurrentCell();
    const auto cell = processor.getCell (currentCell);
    waveEditor.cellIndex = currentCell;
    waveEditor.refresh();

    for (auto& knob : cellKnobs)
    {
        knob->updateFromCell (processor, currentCell);
        // Each knob shows its cell parameter's value and learn state for the current cell.
        knob->setLearnState (processor.cellParamController (currentCell, knob->param),
                             processor.isLearningCellParam (currentCell, knob->param));
    }
    for (auto& [index, knob] : masterKnobs)
        knob->setLearnState (processor.hostParamController (knob->hostParamId),
                             processor.isLearningHostParam (knob->hostParamId));

    // The master modulation panel refreshes only while shown.
    if (masterModPanel.isVisible())
        masterModPanel.refresh();
    {
        const auto ir = processor.getIrLayer();
        double seconds = 0.0;
        bool missing = false;
        // A response with a usable sample rate gives its length; otherwise it counts as missing
        // when a path, relative path or checksum is remembered.
        if (ir.sample != nullptr && ir.sample->sampleRate > 0.0)
            seconds = ir.sample->audio.getNumSamples() / ir.sample->sampleRate;
        else
            missing = ir.path.isNotEmpty() || ir.relative.isNotEmpty() || ir.md5.isNotEmpty();
        irSlot.setInfo (ir.file, missing, seconds);
    }
    if (sampleBrowser.isVisible()) sampleBrowser.syncOptions();
    if (slicer.isVisible())        slicer.refresh();
    if (modPanel.isVisible())      modPanel.refresh();
    if (synthPanel.isVisible())    synthPanel.refresh();

    const bool learningKeys = processor.isLearningKeys();
    learnButton.setToggleState (learningKeys, juce::dontSendNotification);
    learnButton.setButtonText (tr (learningKeys ? "Taste …" : "Lernen"));

    // While learning, the status shows a prompt in orange, held for 180 ticks (about 6 s) and not
    // kept as an error.
    if (processor.isLearning())
    {
        setStatus (tr (processor.isLearningKeys() ? "MIDI lernen: Taste anschlagen …"
                                                  : "MIDI lernen: Regler am Controller bewegen …"),
                   juce::Colour (orange), 180, false);
    }

    for (auto& choice : cellChoices)
        choice->updateFromCell (processor, currentCell);

    // Toggles count as on at 0.5 and above.
    reverseButton.setToggleState (cell.params[P::reverse] >= 0.5f, juce::dontSendNotification);
    for (auto& [param, toggle] : cellToggles)
        toggle->setToggleState (cell.params[param] >= 0.5f, juce::dontSendNotification);
    refreshMasterControls();
    // setToggleState with dontSendNotification leaves captions as they were, so the An/Aus texts
    // are set here.
    for (auto* toggles : { &cellToggles, &masterToggles })
        for (auto& [param, toggle] : *toggles)
            toggle->setButtonText (tr (toggle->getToggleState() ? "An" : "Aus"));
    updateGroupDimming();

    // The +2 matches the box ids: a cell without a low key (-1) selects id 1, "no key".
    lowKeyBox.setSelectedId (cell.keyLow + 2, juce::dontSendNotification);
    // The high box never shows a key below the low one.
    highKeyBox.setSelectedId (juce::jmax (cell.keyLow, cell.keyHigh) + 2, juce::dontSendNotification);
    highKeyBox.setEnabled (cell.keyLow >= 0);
    keyTrackButton.setToggleState (cell.params[P::keyTrack] >= 0.5f, juce::dontSendNotification);

    // The keyboard marks the cell's low key; -1 matches no note and marks none.
    keyboard.setMarkedKey (cell.keyLow);
    keyboard.repaint();

    cellNameLabel.setText (tr ("Zelle %1", juce::String (currentCell + 1)), juce::dontSendNotification);

    browserButton.setToggleState (sampleBrowser.isVisible(), juce::dontSendNotification);
    const bool synthCell = cell.source == 1;
    synthButton.setToggleState (synthCell, juce::dontSendNotification);
    synthButton.setColour (juce::TextButton::textColourOffId,
                           Palette::colour (synthCell ? Palette::highlight : Palette::text));

    {
        const auto formatted = [&cell] (int param) { return cellSpec (param).format (cell.params[param]); };
        juce::String info;
        // An empty sample cell shows a hint to drop a sample; a synth cell shows its output, a
        // sample cell its layer count, output and envelope mode.
        if (! cell.layers.empty() || synthCell)
            info = cellDisplayName (cell);
        else
            info = tr ("leer – Sample in die Zelle ziehen");
        if (synthCell)
            info << tr ("\nSynth · ") << formatted (P::output);
        else if (! cell.layers.empty())
            info << "\n" << juce::String ((int) cell.layers.size()) << tr (" Layer · ") << formatted (P::output)
                 << tr (" · ") << formatted (P::envMode);
        cellInfoLabel.setText (info, juce::dontSendNotification);
    }

    const auto selection = selectedCells();
    const bool several = selection.size() >= 2;
    // With two or more cells selected the caption counts them and the absolute/relative buttons
    // are enabled.
    multiEditCaption.setText (several ? juce::String ((int) selection.size()) + tr (" Zellen gewählt – Regler ändern alle")
                                      : tr ("Mehrere Zellen bearbeiten:"),
                              juce::dontSendNotification);
    multiEditCaption.setColour (juce::Label::textColourId, Palette::colour (several ? Palette::highlight : Palette::dimText));
    absoluteButton.setEnabled (several);
    relativeButton.setEnabled (several);
    absoluteButton.setToggleState (! relative, juce::dontSendNotification);
    relativeButton.setToggleState (relative, juce::dontSendNotification);

    {
        const auto name = processor.getKitName();
        const auto kitFile = processor.getKitFile();
        juce::String title ("Kit: ");
        // Only the default German kit name is translated; any other name shows as stored.
        title << (name == "Neues Kit" ? tr ("Neues Kit") : name);
        // A kit without a file is marked unsaved and has no path tooltip.
        if (kitFile == juce::File())
            title << tr (" (nicht gespeichert)");
        titleLabel.setText (title, juce::dontSendNotification);
        titleLabel.setTooltip (kitFile == juce::File() ? juce::String() : kitFile.getFullPathName());
    }

    {
        const int missing = processor.countMissingSamples();
        missingBar.setVisible (missing > 0);
        if (missing > 0)
        {
            juce::String text (missing);
            text << tr (missing == 1 ? " Sample fehlt" : " Samples fehlen");
            juce::StringArray names;
            // Names come from the current cell's layers only; the count covers the whole kit.
            for (const auto& layer : cell.layers)
                if (layer.missing)
                    names.add (layer.file);
            if (! names.isEmpty())
                text << tr (": ") << names.joinIntoString (", ");
            if (processor.isSearching())
                text << tr ("  ·  suche …");
            missingLabel.setText (text, juce::dontSendNotification);
        }
    }

    // takeStatusMessage hands over a processor message once, so each is shown once.
    showProcessorText (processor.takeStatusMessage());

    {
        // The tooltip lists every folder searched for missing samples, one per line.
        auto tip = tr ("Ordner, in denen fehlende Samples gesucht werden. Klicken fügt einen hinzu und sucht sofort.");
        for (const auto& folder : processor.getSearchRoots())
            tip << "\n  " << folder;
        sampleFolderButton.setTooltip (tip);
    }
}

void MorvelintaqueEditor::showStatus (const juce::String& text, bool error)
{
    // An error shows in orange and is kept; a plain status is dim. Both are held for 180 ticks.
    setStatus (text, error ? juce::Colour (orange) : Palette::colour (Palette::dimText), 180, error);
}

void MorvelintaqueEditor::setStatus (const juce::String& text, juce::Colour colour, int hold, bool kept)
{
    // The hold is counted down by the timer; kept marks a text that a running job's "Lädt …" must
    // not replace.
    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, colour);
    statusHold = hold;
    statusKept = kept;
}

void MorvelintaqueEditor::showProcessorText (juce::String text)
{
    if (text.isEmpty())
        return;

    // Long texts and several lines are more than the one-line status line can show.
    if (text.length() > 90 || text.containsAnyOf ("\r\n"))
        notice.show (text);
    // An error still held there is not pushed out: the notice shows both, the error only once
    // when the notice already holds it.
    else if (statusKept && statusHold > 0 && statusLabel.getText().isNotEmpty() && statusLabel.getText() != text)
    {
        const auto held = statusLabel.getText();
        // When the notice already shows the held error, only the new text is added; otherwise both
        // go in, the held one first.
        notice.show (notice.isVisible() && notice.body.getText().contains (held) ? text : held + "\n" + text);
    }
    else
        // A job's error must stay readable while the other jobs still run.
        setStatus (text, juce::Colour (orange), 180, true);
}

void MorvelintaqueEditor::setSelectCellByMidi (bool on)
{
    auto ui = processor.getUiState();
    ui.midiSelect = on;
    // Stored in the UI state so the view menu and the timer see the same value.
    processor.setUiState (ui);
    midiSelectButton.setToggleState (on, juce::dontSendNotification);
    // The confirmation shows in the status line for its usual hold.
    showStatus (tr (on ? "Eingehende MIDI-Noten wählen jetzt die Zelle" : "Zellwahl per MIDI aus"), false);
}

void MorvelintaqueEditor::cellSelectionChanged()
{
    // Opening the editor restores its selection; that is no change of cell by the user.
    if (currentCell != cellMatrix.getCurrentCell() && ! restoring)
        processor.stopPreview();
    // Read before saving and refreshing, which both use it.
    currentCell = cellMatrix.getCurrentCell();
    saveUiState();
    refresh();
}

void MorvelintaqueEditor::applyLanguage()
{
    retranslateTree (*this);
    // Knobs and choices translate their own labels and value texts.
    forEachDescendant (*this, [] (juce::Component& c)
    {
        if (auto* knob = dynamic_cast<ParamKnob*> (&c))
            knob->retranslate();
        else if (auto* choice = dynamic_cast<ParamChoice*> (&c))
            choice->retranslate();
    });
    // Target menus are refilled before the panels refresh, since they hold translated names.
    modPanel.refillTargetMenus();
    masterModPanel.refillTargetMenus();
    modPanel.refresh();
    masterModPanel.refresh();
    sampleBrowser.retranslate();
    slicer.retranslate();
    synthPanel.retranslate();
    // setPage redoes the layout and the hint text in the new language.
    setPage (page);
    refresh();
    slicer.refresh();
    synthPanel.refresh();
    repaint();
}

void MorvelintaqueEditor::applySpacing()
{
    // The spacing is shared state, read once for the whole tree.
    const float kerning = extraKerning.load();
    forEachDescendant (*this, [kerning] (juce::Component& c)
    {
        if (auto* label = dynamic_cast<juce::Label*> (&c))
        {
            auto font = label->getFont();
            // A label is touched only when its spacing differs.
            if (font.getExtraKerningFactor() != kerning)
            {
                font.setExtraKerningFactor (kerning);
                label->setFont (font);
            }
        }
    });
    // Other components pick the spacing up from the look and feel.
    content.sendLookAndFeelChange();
    repaint();
}

juce::Component* MorvelintaqueEditor::findToolbarButton (const juce::String& germanCaption)
{
    for (auto* b : { (juce::Button*) &newButton, (juce::Button*) &loadButton, (juce::Button*) &saveButton,
                     (juce::Button*) &sampleFolderButton, (juce::Button*) &viewButton, (juce::Button*) &withSamplesButton })
        if (b->getButtonText() == tr (germanCaption))
            return b;
    return nullptr;
}

void MorvelintaqueEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Appearance changes translate and respace; every other broadcast comes from the processor and
    // refreshes.
    if (source == &appearanceBroadcaster())
    {
        applyLanguage();
        applySpacing();
    }
    else
    {
        refresh();
    }
}

void MorvelintaqueEditor::timerCallback()
{
    updateIrLength();

    // The setting can change elsewhere, e.g. from the view menu; the button follows it here.
    const bool midiSelect = processor.getUiState().midiSelect;
    if (midiSelectButton.getToggleState() != midiSelect)
        midiSelectButton.setToggleState (midiSelect, juce::dontSendNotification);

    // takeMidiSelectedCell yields a cell once, negative when there is none; the current cell is
    // not selected again.
    const int k = processor.takeMidiSelectedCell();
    if (k >= 0 && k != cellMatrix.getCurrentCell())
        cellMatrix.setSelection ({ k }, k);

    // A meter is repainted only while what it shows changes: an idle editor paints nothing.
    limiterReading = processor.getEngine().takeLimiterGrDb();
    for (auto* meter : { &cellMeter, &limiterMeter })
        if (meter->isShowing() && meter->needsRepaint())
            meter->repaint();

    const auto clearWhenRunOut = [this]
    {
        // Counts the hold down once per tick and empties the status line when it reaches zero,
        // keeping its colour.
        if (statusHold > 0 && --statusHold == 0)
            setStatus ({}, statusLabel.findColour (juce::Label::textColourId), 0, false);
    };

    // While jobs run, a kept error counts down its full hold first; then "Lädt …" is set again
    // each tick with a hold of 10, so it clears about 10 ticks (330 ms) after the last job.
    if (processor.getPendingJobs() > 0)
    {
        // An error keeps its whole hold; "Lädt …" comes back after it.
        if (statusKept && statusHold > 0)
            clearWhenRunOut();
        if (! (statusKept && statusHold > 0))
            setStatus (tr ("Lädt …"), Palette::colour (Palette::dimText), 10, false);
    }
    else if (processor.isLearning())
    {
        // While learning the hold stays at 30, so the prompt lasts until about 1 s after learning
        // ends.
        statusHold = 30;
    }
    else
    {
        clearWhenRunOut();
    }
}

juce::PopupMenu MorvelintaqueEditor::languageMenu() const
{
    return makeLanguageMenu();
}
