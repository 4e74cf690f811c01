#include "panels/CellMatrix.h"

#include "editor/OstrelLookAndFeel.h"
#include "editor/text/Translation.h"
#include "processor/MorvelintaqueProcessor.h"
#include "processor/model/ModTargets.h"

#include <algorithm>

namespace
{
constexpr float leftMargin = 18.0f;   // row letters
constexpr float topBand = 17.0f;      // column numbers
constexpr float gap = 5.0f;

constexpr juce::uint32 tileBase = 0xff12386e;
constexpr juce::uint32 darkOutline = 0xff1d3b66;

juce::Colour argb (juce::uint32 c) { return juce::Colour (c); }

// Each channel c becomes 255 - (255 - c) / (1 + amount).
juce::Colour brightened (juce::Colour c, float amount)
{
    auto up = [amount] (juce::uint8 v) { return (juce::uint8) juce::roundToInt (255.0f - (255.0f - (float) v) / (1.0f + amount)); };
    return juce::Colour (up (c.getRed()), up (c.getGreen()), up (c.getBlue()), c.getAlpha());
}

bool isFilled (const Cell& c) { return ! c.layers.empty() || c.source == 1; }
bool isMissing (const Cell& c) { return ! c.layers.empty() && c.layers.front().missing; }

juce::String noteName (int note)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return juce::String (names[note % 12]) + juce::String (note / 12 - 2);
}
}

CellMatrix::CellMatrix (MorvelintaqueProcessor& p) : processor (p)
{
    setWantsKeyboardFocus (true);
    refresh();
    startTimer (33);
}

CellMatrix::~CellMatrix()
{
    stopTimer();
}

void CellMatrix::refresh()
{
    // Short holds of the kit lock (one per value group and per cell), never across the copy.
    const auto [r, c] = processor.getGridSize();
    rows = juce::jlimit (1, 8, r);
    columns = juce::jlimit (1, 16, c);
    showSampleNames = processor.getShowSampleNames();
    fullColour = processor.getFullColour();
    for (int i = 0; i < Kit::numCells; ++i)
    {
        auto copy = processor.getCell (i);
        cells[(size_t) i] = std::move (copy);
    }

    const int count = getCount();
    selection.erase (std::remove_if (selection.begin(), selection.end(), [count] (int s) { return s >= count; }), selection.end());
    if (currentCell >= count)
        currentCell = count - 1;
    if (selection.empty())
        selection.push_back (currentCell);
    repaint();
}

void CellMatrix::setSelection (const std::vector<int>& newCells, int focus)
{
    selection = newCells;
    std::sort (selection.begin(), selection.end());
    selection.erase (std::unique (selection.begin(), selection.end()), selection.end());
    currentCell = focus;
    if (! std::binary_search (selection.begin(), selection.end(), focus))
    {
        selection.push_back (focus);
        std::sort (selection.begin(), selection.end());
    }
    repaint();
    if (onSelectionChanged)
        onSelectionChanged();
}

//==============================================================================
juce::Rectangle<float> CellMatrix::gridArea() const
{
    return { leftMargin, topBand, juce::jmax ((float) getWidth() - leftMargin, 0.0f), juce::jmax ((float) getHeight() - topBand, 0.0f) };
}

juce::Rectangle<float> CellMatrix::cellBounds (int cell) const
{
    const float w = (juce::jmax ((float) getWidth() - leftMargin, 0.0f) - (float) (columns - 1) * gap) / (float) columns;
    const float h = (juce::jmax ((float) getHeight() - topBand, 0.0f) - (float) (rows - 1) * gap) / (float) rows;
    return { leftMargin + (float) (cell % columns) * (w + gap), topBand + (float) (cell / columns) * (h + gap), w, h };
}

juce::Rectangle<float> CellMatrix::muteBox (int cell) const
{
    const auto b = cellBounds (cell);
    return { b.getRight() - 40.0f, b.getBottom() - 17.0f, 17.0f, 14.0f };
}

juce::Rectangle<float> CellMatrix::soloBox (int cell) const
{
    return muteBox (cell).translated (19.0f, 0.0f);
}

int CellMatrix::cellAt (juce::Point<float> point) const
{
    const int count = getCount();
    for (int i = 0; i < count; ++i)
        if (cellBounds (i).contains (point))   // left and top inclusive, right and bottom exclusive
            return i;
    return -1;
}

std::vector<int> CellMatrix::targetCells (int cell) const
{
    if (std::find (selection.begin(), selection.end(), cell) != selection.end())
        return selection;
    return { cell };
}

void CellMatrix::selectColumn (int column, bool additive)
{
    auto list = additive ? selection : std::vector<int>();
    for (int r = 0; r < rows; ++r)
        if (r * columns + column < Kit::numCells)
            list.push_back (r * columns + column);
    if (! list.empty())
        setSelection (list, column);
}

void CellMatrix::selectRow (int row, bool additive)
{
    auto list = additive ? selection : std::vector<int>();
    for (int c = 0; c < columns; ++c)
        if (row * columns + c < Kit::numCells)
            list.push_back (row * columns + c);
    if (! list.empty())
        setSelection (list, row * columns);
}

juce::String CellMatrix::keyLabel (const Cell& cell)
{
    if (cell.keyLow < 0)
        return "-";
    if (cell.keyHigh > cell.keyLow)
        return noteName (cell.keyLow) + tr (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93"))) + noteName (juce::jmin (cell.keyHigh, 127));
    return noteName (cell.keyLow);
}

//==============================================================================
void CellMatrix::paint (juce::Graphics& g)
{
    paintHeaders (g);
    for (int i = 0; i < getCount(); ++i)
        paintCell (g, i);
}

void CellMatrix::paintHeaders (juce::Graphics& g)
{
    g.setFont (spacedUiFont (12.0f, juce::Font::bold));
    g.setColour (argb (Palette::dimText));
    for (int c = 0; c < columns; ++c)
    {
        const auto b = cellBounds (c);
        g.drawText (juce::String (c + 1), juce::Rectangle<float> (b.getX(), 0.0f, b.getWidth(), 15.0f), juce::Justification::centred, false);
    }
    for (int r = 0; r < rows; ++r)
    {
        const auto b = cellBounds (r * columns);
        g.drawText (rowLetter (r), juce::Rectangle<float> (0.0f, b.getY(), 15.0f, b.getHeight()), juce::Justification::centred, false);
    }
}

void CellMatrix::paintCell (juce::Graphics& g, int index)
{
    const auto& cell = cells[(size_t) index];
    const auto b = cellBounds (index);
    const juce::Rectangle<float> R (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (b.getWidth() - 1.0f, 0.0f), juce::jmax (b.getHeight() - 1.0f, 0.0f));
    const float Rw = R.getWidth(), Rh = R.getHeight();
    const float radius = juce::jmin (0.18f * Rh, 9.0f);
    const bool selected = std::binary_search (selection.begin(), selection.end(), index);
    const bool filled = isFilled (cell);
    const bool missing = isMissing (cell);
    const bool synth = cell.source == 1;
    const bool big = Rh >= 30.0f && Rw >= 60.0f;

    // 1. Base.
    if (! filled)
    {
        g.setColour (argb (Palette::background).withAlpha (selected ? 0.9f : 0.55f));
        g.fillRoundedRectangle (R, radius);
    }
    else
    {
        g.setGradientFill (juce::ColourGradient::vertical (brightened (argb (tileBase), selected ? 0.35f : 0.12f), R.getY(),
                                                           argb (Palette::background), R.getBottom()));
        g.fillRoundedRectangle (R, radius);
    }

    // 2. Colour.
    const bool hasColour = cell.colour > 0;
    if (hasColour)
    {
        const auto colour = argb (cellColourArgb (juce::jmin (cell.colour, 12)));
        if (fullColour)
        {
            const auto bottom = juce::Colour::fromFloatRGBA (colour.getFloatRed() * 2.0f / 3.0f, colour.getFloatGreen() * 2.0f / 3.0f,
                                                             colour.getFloatBlue() * 2.0f / 3.0f, 1.0f);
            g.setGradientFill (juce::ColourGradient::vertical (colour.withAlpha (selected ? 0.78f : 0.62f), R.getY(),
                                                               bottom.withAlpha (selected ? 0.7f : 0.55f), R.getBottom()));
            g.fillRoundedRectangle (R, radius);
        }
        else
        {
            g.setColour (colour.withAlpha (0.16f));
            g.fillRoundedRectangle (R, radius);
            g.setColour (colour.withAlpha (1.0f));
            g.fillRoundedRectangle (R.getX() + 1.5f, R.getY() + 3.0f, 4.0f, juce::jmax (Rh - 6.0f, 0.0f), 2.0f);
        }
    }

    // 3. Flash.
    if (const float level = flashLevel[(size_t) index]; level > 0.0f)
    {
        g.setColour (argb (Palette::orange).withAlpha (0.5f * level));
        g.fillRoundedRectangle (R, radius);
    }

    // 4. Content picture.
    const float Ws = juce::jmax (Rw - 20.0f, 0.0f);
    const float Hs = juce::jmax (Rh - 12.0f, 0.0f);
    if (synth)
    {
        juce::Path decay;
        decay.startNewSubPath (R.getX() + 10.0f, R.getY() + 6.0f + Hs);
        decay.lineTo (R.getX() + 13.0f, R.getY() + 6.0f);
        decay.quadraticTo (R.getX() + 10.0f + 0.18f * Ws, R.getY() + 6.0f + Hs, R.getX() + 10.0f + Ws, R.getY() + 6.0f + Hs);
        g.setColour (argb (Palette::highlight).withAlpha ((juce::uint8) 0x38));
        g.strokePath (decay, juce::PathStrokeType (1.4f));
    }
    else if (! cell.layers.empty() && cell.layers.front().sample != nullptr && ! cell.layers.front().sample->peaks.empty())
    {
        const auto& peaks = cell.layers.front().sample->peaks;
        const int n = juce::jmax (1, (int) (0.5f * Ws));
        g.setColour (argb (Palette::accent).withAlpha (0.2f));
        for (int i = 0; i < n; ++i)
        {
            const auto& peak = peaks[juce::jmin ((size_t) ((double) i / n * (double) peaks.size()), peaks.size() - 1)];
            const float m = juce::jmax (std::abs (peak.min), std::abs (peak.max)) * Hs * 0.5f;
            g.fillRect (R.getX() + 10.0f + 2.0f * (float) i, R.getY() + 6.0f + Hs / 2.0f - m, 1.2f, juce::jmax (2.0f * m, 1.0f));
        }
    }

    // 5. Frame.
    const auto inner = R.reduced (1.0f);
    if (index == dropHoverCell)
    {
        g.setColour (argb (Palette::orange));
        g.drawRoundedRectangle (inner, radius, 2.5f);
    }
    else if (index == currentCell)
    {
        g.setColour (argb (Palette::highlight));
        g.drawRoundedRectangle (inner, radius, 2.0f);
    }
    else if (selected)
    {
        g.setColour (argb (Palette::accent));
        g.drawRoundedRectangle (inner, radius, 2.0f);
    }
    else
    {
        g.setColour (argb (filled ? Palette::outline : darkOutline));
        g.drawRoundedRectangle (R, radius, 1.0f);
    }

    // 6. Text area; the stripe of step 2 takes 3 px more.
    const float s = (hasColour && ! fullColour) ? 3.0f : 0.0f;
    juce::Rectangle<float> T (R.getX() + 9.0f + s, R.getY() + 4.0f, juce::jmax (juce::jmax (Rw - 18.0f, 0.0f) - s, 0.0f), juce::jmax (Rh - 8.0f, 0.0f));
    const bool labelled = filled || cell.name.isNotEmpty();
    juce::String name;
    if (labelled)
    {
        name = cellDisplayName (cell);
        if (showSampleNames && ! cell.layers.empty() && ! synth)
            name = juce::File::createFileWithoutCheckingPath (cell.layers.front().file).getFileNameWithoutExtension();
        if (missing)
            name << " ?";
    }
    const auto nameColour = argb (missing ? Palette::orange : synth ? Palette::highlight : Palette::white);

    // 7. Small tiles show mute and solo as badges in the text line instead of boxes.
    juce::Rectangle<float> soloBadge, muteBadge;
    if (! big)
    {
        bool placed = false;
        auto place = [&] (bool on, juce::Rectangle<float>& badge)
        {
            if (! on)
                return;
            const float bw = juce::jmin (T.getWidth(), 13.0f);
            const float bh = juce::jmin (Rh - 4.0f, 13.0f);
            badge = { T.getRight() - bw, T.getCentreY() - bh / 2.0f, bw, bh };
            T.setWidth (juce::jmax (T.getWidth() - bw, 0.0f));
            T.setWidth (T.getWidth() - juce::jmin (T.getWidth(), 2.0f));
            placed = true;
        };
        place (cell.solo, soloBadge);
        place (cell.mute, muteBadge);
        if (placed)
            T.setWidth (juce::jmax (T.getWidth() - 1.0f, 0.0f));
    }

    // 8. Name and key.
    const auto key = keyLabel (cell);
    if (! labelled)
    {
        g.setFont (spacedUiFont (12.0f));
        g.setColour (argb (Palette::dimText).withAlpha ((juce::uint8) 0x8c));
        g.drawText (key, T, juce::Justification::centred, true);
    }
    else if (T.getHeight() >= 32.0f)
    {
        auto area = T;
        const auto nameLine = area.removeFromTop (juce::jmin (T.getHeight(), 18.0f)).toNearestInt();
        g.setFont (spacedUiFont (13.5f, juce::Font::bold));
        g.setColour (nameColour);
        g.drawFittedText (name, nameLine, juce::Justification::centredLeft, 1, 0.7f);
        g.setFont (spacedUiFont (12.0f, juce::Font::bold));
        g.setColour (argb (Palette::lightBlue));
        g.drawText (key, area.removeFromBottom (juce::jmin (area.getHeight(), 14.0f)), juce::Justification::centredLeft, true);
    }
    else
    {
        const float f = juce::jlimit (9.5f, 13.0f, 0.75f * T.getHeight());
        const float L = juce::jmin (f + 4.0f, T.getHeight());
        auto line = T.withSizeKeepingCentre (T.getWidth(), L);
        const auto keyFont = spacedUiFont (f - 1.5f, juce::Font::bold);
        const float k = keyFont.getStringWidthFloat (key) + 4.0f;
        if (line.getWidth() - k >= 34.0f)
        {
            g.setFont (keyFont);
            g.setColour (argb (Palette::lightBlue));
            g.drawText (key, line.removeFromRight (juce::jmin (line.getWidth(), k)), juce::Justification::centredRight, false);
        }
        // Badges can leave a sliver too narrow for a single letter; a squeezed dot there
        // reads as a stray mark, not as a name.
        if (line.getWidth() >= 8.0f)
        {
            g.setFont (spacedUiFont (f, juce::Font::bold));
            g.setColour (nameColour);
            g.drawFittedText (name, line.toNearestInt(), juce::Justification::centredLeft, 1, 0.7f);
        }
    }

    // 9. State boxes.
    if (big && (filled || cell.mute || cell.solo || index == hoverCell))
    {
        paintStateBox (g, muteBox (index), "M", cell.mute, Palette::orange);
        paintStateBox (g, soloBox (index), "S", cell.solo, Palette::highlight);
    }

    // 10. Mute overlay, leaving the boxes uncovered.
    if (cell.mute)
    {
        g.setColour (argb (Palette::background).withAlpha ((juce::uint8) 0x80));
        g.fillRoundedRectangle (big ? R.withTrimmedBottom (17.0f) : R, radius);
    }

    // 11. Badges of small tiles.
    g.setFont (spacedUiFont (10.0f, juce::Font::bold));
    for (auto [badge, letter, colour] : { std::tuple (soloBadge, "S", Palette::highlight), std::tuple (muteBadge, "M", Palette::orange) })
    {
        if (badge.isEmpty())
            continue;
        g.setColour (argb (colour));
        g.fillRoundedRectangle (badge, 3.0f);
        g.setColour (argb (Palette::background));
        g.drawText (letter, badge, juce::Justification::centred, false);
    }
}

void CellMatrix::paintStateBox (juce::Graphics& g, juce::Rectangle<float> box, const juce::String& letter, bool on, juce::uint32 onColour)
{
    g.setColour (on ? argb (onColour) : argb (Palette::background).withAlpha ((juce::uint8) 0xcc));
    g.fillRoundedRectangle (box, 3.0f);
    g.setFont (spacedUiFont (11.5f, juce::Font::bold));
    g.setColour (argb (on ? Palette::background : Palette::dimText));
    g.drawText (letter, box, juce::Justification::centred, false);
}

//==============================================================================
void CellMatrix::mouseMove (const juce::MouseEvent& e)
{
    const int cell = cellAt (e.position);
    if (cell != hoverCell)
    {
        hoverCell = cell;
        repaint();
    }
}

void CellMatrix::mouseExit (const juce::MouseEvent&)
{
    hoverCell = -1;
    repaint();
}

void CellMatrix::mouseDown (const juce::MouseEvent& e)
{
    if (! hasKeyboardFocus (true))
        grabKeyboardFocus();

    const auto pos = e.position;
    pressedCell = cellAt (pos);
    pressedInSelection = false;
    const bool additive = e.mods.isShiftDown() || e.mods.isCtrlDown();

    if (pressedCell < 0)
    {
        const auto first = cellBounds (0);
        if (pos.y < topBand)
            for (int c = 0; c < columns; ++c)
            {
                const float left = cellBounds (c).getX();
                if (left <= pos.x && pos.x <= left + first.getWidth())
                {
                    selectColumn (c, additive);
                    break;
                }
            }
        if (pos.x < leftMargin)
            for (int r = 0; r < rows; ++r)
            {
                const float top = cellBounds (r * columns).getY();
                if (top <= pos.y && pos.y <= top + first.getHeight())
                {
                    selectRow (r, additive);
                    break;
                }
            }
        return;
    }

    const int a = pressedCell;
    const auto& cell = cells[(size_t) a];
    const auto bounds = cellBounds (a);
    if (bounds.getHeight() >= 30.0f && bounds.getWidth() >= 60.0f)
    {
        if (muteBox (a).expanded (2.0f).contains (pos))
        {
            processor.setMute (targetCells (a), ! cell.mute);
            pressedCell = -1;
            return;
        }
        if (soloBox (a).expanded (2.0f).contains (pos))
        {
            processor.setSolo (targetCells (a), ! cell.solo);
            pressedCell = -1;
            return;
        }
    }

    const bool selected = std::binary_search (selection.begin(), selection.end(), a);
    if (e.mods.isPopupMenu())
    {
        // The context menu is later work; the press still selects as the menu would.
        if (! selected)
            setSelection ({ a }, a);
        pressedCell = -1;
        return;
    }

    if (e.mods.isShiftDown())
    {
        std::vector<int> range;
        for (int i = juce::jmin (a, currentCell); i <= juce::jmax (a, currentCell); ++i)
            range.push_back (i);
        setSelection (range, a);
        return;
    }

    if (e.mods.isCtrlDown())
    {
        auto list = selection;
        int focus = currentCell;
        if (selected && list.size() >= 2)
        {
            list.erase (std::find (list.begin(), list.end(), a));
            if (a == currentCell)
                focus = list.front();
        }
        else if (! selected)
        {
            list.push_back (a);
            focus = a;
        }
        setSelection (list, focus);
        return;
    }

    if (! selected)
        setSelection ({ a }, a);
    else
    {
        pressedInSelection = selection.size() > 1;
        setSelection (selection, a);
    }

    if (cell.keyLow >= 0)
    {
        const float velocity = juce::jlimit (0.1f, 1.0f, 1.0f - 0.8f * (pos.y - bounds.getY()) / bounds.getHeight());
        playingNote = cell.keyLow;
        processor.keyboardNoteOn (playingNote, velocity);
    }
}

void CellMatrix::mouseUp (const juce::MouseEvent&)
{
    // The note sounds until the release, wherever the pointer is by then.
    if (playingNote >= 0)
    {
        processor.keyboardNoteOff (playingNote);
        playingNote = -1;
    }
    if (pressedInSelection && pressedCell >= 0)
        setSelection ({ pressedCell }, pressedCell);
    pressedInSelection = false;
    pressedCell = -1;
    dropHoverCell = -1;
    repaint();
}

juce::String CellMatrix::getTooltip()
{
    if (hoverCell < 0)
        return {};
    const auto& cell = cells[(size_t) hoverCell];
    auto text = tr ("Zelle %1", juce::String (hoverCell + 1)) + " (" + rowLetter (hoverCell / columns) + juce::String (hoverCell % columns + 1) + ")";
    if (isFilled (cell))
        text << tr (juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 "))) << cellDisplayName (cell);
    text << tr (juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 Taste "))) << keyLabel (cell);
    return text;
}

void CellMatrix::timerCallback()
{
    auto& engine = processor.getEngine();
    bool changed = false;
    for (int i = 0; i < getCount(); ++i)
    {
        const int count = engine.getTriggerCount (i);
        auto& level = flashLevel[(size_t) i];
        if (count != lastTriggerCount[(size_t) i])
        {
            lastTriggerCount[(size_t) i] = count;
            level = 1.0f;
            changed = true;
        }
        else if (level > 0.0f)
        {
            level = juce::jmax (0.0f, level - 0.12f);
            changed = true;
        }
    }
    if (changed)
        repaint();
}
