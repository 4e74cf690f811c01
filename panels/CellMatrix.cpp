/*
 * Draws the kit's cells as a grid of tiles and turns mouse, key, menu and drop gestures into calls
 * on the processor. refresh() copies the grid size, display options and every cell from the
 * processor; painting reads only that copy. setSelection and refresh keep the selection sorted and
 * without duplicates, with the current cell inside it, because several methods look cells up with
 * binary_search. A press records pressedCell, mouseDrag turns it into a drop target and mouseUp
 * acts on it, so the three run as one gesture. A 33 ms timer fades each tile's flash after the
 * engine counts a trigger.
 */
#include "panels/CellMatrix.h"

#include "editor/OstrelLookAndFeel.h"
#include "editor/text/Translation.h"
#include "processor/MorvelintaqueProcessor.h"
#include "processor/model/ModTargets.h"
#include "kit/CellsClipboard.h"
#include "kit/DroppedFiles.h"
#include "kit/HostText.h"
#include "kit/SampleFiles.h"

#include <algorithm>

namespace
{
constexpr float leftMargin = 18.0f;   // row letters
constexpr float topBand = 17.0f;      // column numbers
constexpr float gap = 5.0f;

constexpr juce::uint32 tileBase = 0xff12386e;
constexpr juce::uint32 darkOutline = 0xff1d3b66;

// Wraps a packed ARGB value so the palette constants can be passed where a juce::Colour is
// expected.
juce::Colour argb (juce::uint32 c) { return juce::Colour (c); }

// Each channel c becomes 255 - (255 - c) / (1 + amount).
juce::Colour brightened (juce::Colour c, float amount)
{
    // Example: a channel of 55 with amount 1 becomes 255 − 200 / 2 = 155; amount 0 leaves it
    // unchanged, and alpha is always kept.
    auto up = [amount] (juce::uint8 v) { return (juce::uint8) juce::roundToInt (255.0f - (255.0f - (float) v) / (1.0f + amount)); };
    return juce::Colour (up (c.getRed()), up (c.getGreen()), up (c.getBlue()), c.getAlpha());
}

// A cell counts as filled when it has at least one layer or its source is 1; only the first layer
// decides whether a cell is missing.
bool isFilled (const Cell& c) { return ! c.layers.empty() || c.source == 1; }
bool isMissing (const Cell& c) { return ! c.layers.empty() && c.layers.front().missing; }

juce::String noteName (int note)
{
    // The index is note % 12 and the octave is note / 12 − 2, so note 60 reads C3 and note 0 reads
    // C-2; keyLabel never passes a negative note.
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return juce::String (names[note % 12]) + juce::String (note / 12 - 2);
}
}

CellMatrix::CellMatrix (MorvelintaqueProcessor& p) : processor (p)
{
    // Focus is needed for the Shift+S and Shift+M keys; the timer drives the trigger flashes.
    setWantsKeyboardFocus (true);
    refresh();
    startTimer (33);
}

CellMatrix::~CellMatrix()
{
    // The timer stops and the rename editor goes first, because the editor's callbacks and the
    // timer call back into this component.
    stopTimer();
    renameEditor.reset();
}

void CellMatrix::refresh()
{
    // Short holds of the kit lock (one per value group and per cell), never across the copy.
    const auto [r, c] = processor.getGridSize();
    // The clamps keep rows and columns at least 1, which cellBounds divides by.
    rows = juce::jlimit (1, 8, r);
    columns = juce::jlimit (1, 16, c);
    showSampleNames = processor.getShowSampleNames();
    fullColour = processor.getFullColour();
    for (int i = 0; i < Kit::numCells; ++i)
    {
        // auto deduces a value, so the stored cell is this component's own and painting never
        // touches the processor's kit.
        auto copy = processor.getCell (i);
        cells[(size_t) i] = std::move (copy);
    }

    const int count = getCount();
    // A grid that shrank drops the selected cells beyond the new count; remove_if keeps the order,
    // so the selection stays sorted.
    selection.erase (std::remove_if (selection.begin(), selection.end(), [count] (int s) { return s >= count; }), selection.end());
    // Example: a current cell of 12 with a count of 8 becomes 7.
    if (currentCell >= count)
        currentCell = count - 1;
    // The current cell stays one the user chose: a clamped one outside what is left of the
    // selection would otherwise join it at the next Ctrl-click and take every page's edits.
    if (selection.empty())
        selection.push_back (currentCell);
    else if (! std::binary_search (selection.begin(), selection.end(), currentCell))
        currentCell = selection.back();
    repaint();
}

void CellMatrix::setSelection (const std::vector<int>& newCells, int focus)
{
    selection = newCells;
    // Sorting and removing duplicates keep the binary_search calls valid. Example: cells {5, 3, 5}
    // with focus 1 become {1, 3, 5} and current cell 1.
    std::sort (selection.begin(), selection.end());
    selection.erase (std::unique (selection.begin(), selection.end()), selection.end());
    currentCell = focus;
    if (! std::binary_search (selection.begin(), selection.end(), focus))
    {
        selection.push_back (focus);
        std::sort (selection.begin(), selection.end());
    }
    repaint();
    // The callback fires on every call, even when the selection did not change.
    if (onSelectionChanged)
        onSelectionChanged();
}

//==============================================================================
juce::Rectangle<float> CellMatrix::gridArea() const
{
    // The part right of the row letters and below the column numbers, shrunk to zero rather than
    // negative on a tiny component.
    return { leftMargin, topBand, juce::jmax ((float) getWidth() - leftMargin, 0.0f), juce::jmax ((float) getHeight() - topBand, 0.0f) };
}

juce::Rectangle<float> CellMatrix::cellBounds (int cell) const
{
    // Example: a width of 118 and 4 columns give (100 − 3 × 5) / 4 = 21.25 px per tile, so cell 5
    // (row 1, column 1) starts at x = 18 + 26.25 = 44.25.
    const float w = (juce::jmax ((float) getWidth() - leftMargin, 0.0f) - (float) (columns - 1) * gap) / (float) columns;
    const float h = (juce::jmax ((float) getHeight() - topBand, 0.0f) - (float) (rows - 1) * gap) / (float) rows;
    return { leftMargin + (float) (cell % columns) * (w + gap), topBand + (float) (cell / columns) * (h + gap), w, h };
}

juce::Rectangle<float> CellMatrix::muteBox (int cell) const
{
    const auto b = cellBounds (cell);
    // A 17 × 14 box that starts 40 px from the tile's right and 17 px above its bottom; the solo
    // box sits 19 px further right, leaving a 2 px gap and ending 4 px inside the tile.
    return { b.getRight() - 40.0f, b.getBottom() - 17.0f, 17.0f, 14.0f };
}

juce::Rectangle<float> CellMatrix::soloBox (int cell) const
{
    return muteBox (cell).translated (19.0f, 0.0f);
}

bool CellMatrix::hasStateBoxes (int cell) const
{
    // The tile as drawn, half a pixel in; its text area (8 lower) must hold two lines, for a
    // one-line tile has no room for boxes beside its text line.
    const auto b = cellBounds (cell);
    // Example: a 61 × 41 tile leaves 60 px of width and 41 − 1 − 8 = 32 px of text height, so it
    // just gets boxes.
    return b.getWidth() - 1.0f >= 60.0f && b.getHeight() - 1.0f - 8.0f >= 32.0f;
}

int CellMatrix::cellAt (juce::Point<float> point) const
{
    const int count = getCount();
    // A linear scan; points in the gaps, on the headers or outside the grid give −1.
    for (int i = 0; i < count; ++i)
        if (cellBounds (i).contains (point))   // left and top inclusive, right and bottom exclusive
            return i;
    return -1;
}

std::vector<int> CellMatrix::targetCells (int cell) const
{
    // A cell inside the selection acts for the whole selection; any other cell acts alone.
    if (std::find (selection.begin(), selection.end(), cell) != selection.end())
        return selection;
    return { cell };
}

void CellMatrix::selectColumn (int column, bool additive)
{
    auto list = additive ? selection : std::vector<int>();
    // Cells at or past Kit::numCells are skipped. The column's top cell, whose index equals the
    // column, becomes current; selectRow below uses the row's first cell.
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
    // A negative low key means the cell has no key and shows as a dash. A range shows both ends,
    // with the high end capped at 127.
    if (cell.keyLow < 0)
        return "-";
    if (cell.keyHigh > cell.keyLow)
        return noteName (cell.keyLow) + tr (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93"))) + noteName (juce::jmin (cell.keyHigh, 127));
    return noteName (cell.keyLow);
}

//==============================================================================
void CellMatrix::paint (juce::Graphics& g)
{
    // Headers first, then the tiles in index order, so a later tile's pixels lie over an earlier
    // one's.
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
        // Column numbers take their x from the cells of row 0, and row letters take their y from
        // each row's first cell, so both line up with the tiles at any size.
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
    // R sits half a pixel inside the tile so 1 px outlines fall on whole pixels. The corner radius
    // is 18 % of the height, at most 9 px.
    const juce::Rectangle<float> R (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (b.getWidth() - 1.0f, 0.0f), juce::jmax (b.getHeight() - 1.0f, 0.0f));
    const float Rw = R.getWidth(), Rh = R.getHeight();
    const float radius = juce::jmin (0.18f * Rh, 9.0f);
    const bool selected = std::binary_search (selection.begin(), selection.end(), index);
    const bool filled = isFilled (cell);
    const bool missing = isMissing (cell);
    const bool synth = cell.source == 1;
    const bool big = hasStateBoxes (index);

    // 1. Base.
    if (! filled)
    {
        g.setColour (argb (Palette::background).withAlpha (selected ? 0.9f : 0.55f));
        g.fillRoundedRectangle (R, radius);
    }
    else
    {
        // A selected tile starts from a brighter top (0.35 against 0.12) and fades into the
        // background colour at its bottom.
        g.setGradientFill (juce::ColourGradient::vertical (brightened (argb (tileBase), selected ? 0.35f : 0.12f), R.getY(),
                                                           argb (Palette::background), R.getBottom()));
        g.fillRoundedRectangle (R, radius);
    }

    // 2. Colour.
    const bool hasColour = cell.colour > 0;
    if (hasColour)
    {
        // Colour numbers above 12 are drawn as 12. Full colour fades from the colour to two thirds
        // of its brightness; otherwise a faint wash and a 4 px stripe at the left edge are drawn.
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
        // At most half opacity; timerCallback sets the level to 1 on a trigger and lowers it each
        // tick.
        g.setColour (argb (Palette::orange).withAlpha (0.5f * level));
        g.fillRoundedRectangle (R, radius);
    }

    // 4. Content picture.
    const float Ws = juce::jmax (Rw - 20.0f, 0.0f);
    // The picture is inset 10 px on each side and 6 px at the top and bottom of the tile.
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
        // One bar every 2 px, so half the picture width gives the bar count, at least 1. Example:
        // 100 px and 1000 peaks give 50 bars, bar i showing peak 20 × i. The index is clamped to
        // the last peak.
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
    // A drop target outranks the current cell, which outranks a selected cell. Only the plain
    // outline is 1 px thin and drawn on R itself rather than 1 px inside.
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
    // The text area is inset 9 px on the left (plus the stripe's 3 px) and 4 px at the top, 18 px
    // in width and 8 px in height overall; hasStateBoxes relies on the same 8 px.
    juce::Rectangle<float> T (R.getX() + 9.0f + s, R.getY() + 4.0f, juce::jmax (juce::jmax (Rw - 18.0f, 0.0f) - s, 0.0f), juce::jmax (Rh - 8.0f, 0.0f));
    const bool labelled = filled || cell.name.isNotEmpty();
    juce::String name;
    if (labelled)
    {
        name = cellDisplayName (cell);
        // With the option on, the first layer's file name replaces the cell's name, except for
        // source-1 cells. A missing sample gets a trailing " ?".
        if (showSampleNames && ! cell.layers.empty() && ! synth)
            name = juce::File::createFileWithoutCheckingPath (cell.layers.front().file).getFileNameWithoutExtension();
        if (missing)
            name << " ?";
    }
    const auto nameColour = argb (missing ? Palette::orange : synth ? Palette::highlight : Palette::white);

    // 7. Small and one-line tiles show mute and solo as badges in the text line instead of boxes.
    juce::Rectangle<float> soloBadge, muteBadge;
    if (! big)
    {
        bool placed = false;
        // Each badge takes up to 13 px from the right of the text area, then a 2 px gap. Solo is
        // placed first, so it is the rightmost. Example: a 50 px area with both badges keeps 50 −
        // 15 − 15 − 1 = 19 px for text.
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

    // 8. Name and key. Where the state boxes of step 9 are drawn, the key line of a two-line
    // tile ends before them (the name line and a centred key stay above them).
    const auto key = keyLabel (cell);
    // On big tiles an empty, unmuted, unsoloed cell shows its boxes only while the pointer is over
    // it.
    const bool boxesShown = big && (filled || cell.mute || cell.solo || index == hoverCell);
    const float boxesLeft = muteBox (index).getX() - 2.0f;
    if (! labelled)
    {
        g.setFont (spacedUiFont (12.0f));
        g.setColour (argb (Palette::dimText).withAlpha ((juce::uint8) 0x8c));
        g.drawText (key, T, juce::Justification::centred, true);
    }
    else if (T.getHeight() >= 32.0f)
    {
        auto area = T;
        // Two lines once the text area is at least 32 px tall: the name takes up to 18 px at the
        // top, the key up to 14 px at the bottom.
        const auto nameLine = area.removeFromTop (juce::jmin (T.getHeight(), 18.0f)).toNearestInt();
        g.setFont (spacedUiFont (13.5f, juce::Font::bold));
        g.setColour (nameColour);
        g.drawFittedText (name, nameLine, juce::Justification::centredLeft, 1, 0.7f);
        auto keyLine = area.removeFromBottom (juce::jmin (area.getHeight(), 14.0f));
        if (boxesShown)
            keyLine.setRight (juce::jmax (keyLine.getX(), juce::jmin (keyLine.getRight(), boxesLeft)));
        g.setFont (spacedUiFont (12.0f, juce::Font::bold));
        g.setColour (argb (Palette::lightBlue));
        g.drawText (key, keyLine, juce::Justification::centredLeft, true);
    }
    else
    {
        // The font scales with the single line: 0.75 of the height, held within 9.5 to 13.
        // Example: a 12 px area gives 9.5 px text on a 12 px line. The key is drawn only when at
        // least 34 px remain for the name.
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
    if (boxesShown)
    {
        paintStateBox (g, muteBox (index), "M", cell.mute, Palette::orange);
        paintStateBox (g, soloBox (index), "S", cell.solo, Palette::highlight);
    }

    // 10. Mute overlay, leaving the boxes uncovered.
    if (cell.mute)
    {
        g.setColour (argb (Palette::background).withAlpha ((juce::uint8) 0x80));
        // On big tiles the bottom 17 px, where the boxes are, stay uncovered.
        g.fillRoundedRectangle (big ? R.withTrimmedBottom (17.0f) : R, radius);
    }

    // 11. Badges of small tiles.
    g.setFont (spacedUiFont (10.0f, juce::Font::bold));
    // Badges come after the mute overlay, so they stay fully visible; a badge that step 7 did not
    // place is an empty rectangle and is skipped.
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
    // An active box is filled with its colour and shows its letter in the background colour; an
    // inactive one is dark with a dim letter.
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
    // Repaints only when the hovered cell changes, not on every move.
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
    // Focus is taken so the Shift+S and Shift+M keys reach keyPressed after a click.
    if (! hasKeyboardFocus (true))
        grabKeyboardFocus();

    const auto pos = e.position;
    pressedCell = cellAt (pos);
    dragging = false;
    pressedInSelection = false;
    pressedWithMiddleButton = e.mods.isMiddleButtonDown();
    const bool additive = e.mods.isShiftDown() || e.mods.isCtrlDown();

    // Outside any tile, a press in the top band picks the column whose x range (the width of cell
    // 0) holds the pointer, and a press in the left margin picks a row the same way. The corner
    // matches neither.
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
    if (hasStateBoxes (a))
    {
        // The boxes accept presses up to 2 px outside them. The pressed cell's state decides the
        // new value for every target. Clearing pressedCell keeps the drag and release from acting
        // on this press.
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
    // Right-clicking an unselected cell selects it alone first; a selected cell keeps the
    // selection, so the menu acts on all of it.
    if (e.mods.isRightButtonDown())
    {
        if (! selected)
            setSelection ({ a }, a);
        showMenu (a);
        pressedCell = -1;
        return;
    }

    if (e.mods.isShiftDown())
    {
        // The range runs through indices, not a rectangle. Example: current cell 2 and a click on
        // cell 9 in a 4-column grid select 2 to 9, across rows.
        std::vector<int> range;
        for (int i = juce::jmin (a, currentCell); i <= juce::jmax (a, currentCell); ++i)
            range.push_back (i);
        setSelection (range, a);
        return;
    }

    if (e.mods.isCtrlDown())
    {
        // A selected cell leaves a selection of two or more; otherwise the cell is added (a
        // cell selected alone stays) and becomes current. After a shrink of the grid the
        // current cell may lie outside the selection, so it must not be kept by default.
        auto list = selection;
        int focus = a;
        // Example: with {1, 4} selected and 4 current, Ctrl-clicking 4 leaves {1} with 1 current,
        // and Ctrl-clicking 1 leaves {4} with 4 still current.
        if (selected && list.size() >= 2)
        {
            list.erase (std::find (list.begin(), list.end(), a));
            focus = a == currentCell ? list.front() : currentCell;
        }
        else if (! selected)
        {
            list.push_back (a);
        }
        setSelection (list, focus);
        return;
    }

    if (! selected)
        setSelection ({ a }, a);
    else
    {
        // A press inside a larger selection keeps it for now; mouseUp narrows it to this cell only
        // if no drag followed.
        pressedInSelection = selection.size() > 1;
        setSelection (selection, a);
    }

    if (cell.keyLow >= 0)
    {
        // Velocity falls from 1 at the tile's top to 0.2 at its bottom. Example: a press halfway
        // down gives 0.6.
        const float velocity = juce::jlimit (0.1f, 1.0f, 1.0f - 0.8f * (pos.y - bounds.getY()) / bounds.getHeight());
        playingNote = cell.keyLow;
        processor.keyboardNoteOn (playingNote, velocity);
    }
}

void CellMatrix::mouseDrag (const juce::MouseEvent& e)
{
    if (pressedCell < 0 || e.mods.isShiftDown())
        return;
    if (! dragging)
    {
        // Seven pixels of movement are needed, so small jitter during a click does not start a
        // drag.
        if (e.getDistanceFromDragStart() < 7)
            return;
        dragging = true;
    }

    // Alt can be pressed once the drag runs, where no window manager takes it.
    const bool copy = e.mods.isAltDown() || pressedWithMiddleButton;
    setMouseCursor (copy ? juce::MouseCursor::CopyingCursor : juce::MouseCursor::DraggingHandCursor);

    const int target = cellAt (e.position);
    if (target == dropHoverCell)
        return;
    // Hovering over the pressed cell shows no drop target, so releasing there moves nothing.
    dropHoverCell = target == pressedCell ? -1 : target;
    repaint();
}

void CellMatrix::mouseUp (const juce::MouseEvent& e)
{
    // The note sounds until the release, wherever the pointer is by then.
    if (playingNote >= 0)
    {
        processor.keyboardNoteOff (playingNote);
        playingNote = -1;
    }
    if (dragging && dropHoverCell >= 0 && pressedCell >= 0)
    {
        const int target = dropHoverCell;
        // Alt or a middle-button press makes the first flag true, and Ctrl is passed as the
        // second; the moved cell becomes the only selected one.
        processor.moveCell (pressedCell, target, e.mods.isAltDown() || pressedWithMiddleButton, e.mods.isCtrlDown());
        setSelection ({ target }, target);
    }
    else if (! dragging && pressedInSelection && pressedCell >= 0)
    {
        setSelection ({ pressedCell }, pressedCell);
    }
    dragging = false;
    pressedInSelection = false;
    pressedWithMiddleButton = false;
    pressedCell = -1;
    dropHoverCell = -1;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

bool CellMatrix::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Only Shift with S or M and without Ctrl or Alt is handled; returning false passes other keys
    // on to the parent components.
    if (! mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;
    const auto code = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode());
    if (code != 'S' && code != 'M')
        return false;

    // The current cell, or the first selected cell when it is out of range. The state is read from
    // the processor rather than the copy, and refresh then shows the change at once.
    int reference = currentCell;
    if (reference < 0 || reference >= Kit::numCells)
    {
        if (selection.empty() || selection.front() < 0)
            return false;
        reference = selection.front();
    }

    const auto cell = processor.getCell (reference);
    if (code == 'S')
        processor.setSolo (targetCells (reference), ! cell.solo);
    else
        processor.setMute (targetCells (reference), ! cell.mute);
    refresh();
    return true;
}

juce::String CellMatrix::getTooltip()
{
    if (hoverCell < 0)
        return {};
    const auto& cell = cells[(size_t) hoverCell];
    // Example: hoverCell 9 in a 4-column grid shows number 10, then the letter of row 2 and column
    // 2.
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
        // A changed trigger count resets the flash to full; otherwise it falls by 0.12 per tick,
        // about nine 33 ms ticks (roughly 0.3 s) to zero.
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

//==============================================================================
namespace
{
std::unique_ptr<juce::Drawable> colourSwatch (int colour)
{
    // A transparent 14 × 14 image with a 12 × 12 rounded square. The Graphics object lives in its
    // own block, so it is gone before the image is handed on.
    juce::Image image (juce::Image::ARGB, 14, 14, true);
    {
        juce::Graphics g (image);
        g.setColour (juce::Colour (cellColourArgb (colour)));
        g.fillRoundedRectangle (1.0f, 1.0f, 12.0f, 12.0f, 3.0f);
    }
    auto drawable = std::make_unique<juce::DrawableImage>();
    drawable->setImage (image);
    return drawable;
}
}

juce::PopupMenu CellMatrix::buildMenu (int cell)
{
    // Everything an action needs is copied now: the menu runs later, after the selection or
    // the clipboard may have changed.
    const auto chosen = selection;
    const int n = (int) chosen.size();
    // The index is clamped to 0 … numCells − 1 before the cell array is read.
    const auto& c = cells[(size_t) juce::jlimit (0, Kit::numCells - 1, cell)];
    const bool mute = c.mute, solo = c.solo, sampleNames = showSampleNames;
    // The clipboard is read once: it decides whether the paste item is enabled, and the paste uses
    // this snapshot.
    const auto clipboard = juce::SystemClipboard::getTextFromClipboard();
    // Every action checks this pointer, because the component may be deleted before the user
    // chooses an item.
    juce::Component::SafePointer<CellMatrix> safe (this);

    juce::PopupMenu menu;
    menu.addSectionHeader (n < 2 ? tr ("Zelle %1", juce::String (cell + 1)) : tr ("%1 Zellen", juce::String (n)));
    menu.addItem (tr ("Sample laden …"), [safe, cell]
    {
        if (safe != nullptr && safe->onLoadSample)
            safe->onLoadSample (cell);
    });
    menu.addItem (tr ("Zellen-Preset laden …"), [safe, cell]
    {
        if (safe != nullptr && safe->onLoadPreset)
            safe->onLoadPreset (cell);
    });
    // Saving a preset is enabled only for filled cells.
    menu.addItem (tr ("Zelle als Preset speichern …"), isFilled (c), false, [safe, cell]
    {
        if (safe != nullptr && safe->onSavePreset)
            safe->onSavePreset (cell);
    });
    menu.addItem (tr ("Umbenennen …"), [safe, cell]
    {
        if (safe != nullptr)
            safe->rename (cell);
    });
    menu.addSeparator();

    menu.addItem (n < 2 ? tr ("Zelle kopieren") : tr ("%1 Zellen kopieren", juce::String (n)), [safe, chosen]
    {
        if (safe == nullptr)
            return;
        juce::SystemClipboard::copyTextToClipboard (safe->processor.copyCellsToText (chosen));
        if (safe->onStatus)
            safe->onStatus (tr ("In die Zwischenablage kopiert – in einer anderen Instanz: Rechtsklick > Einfügen"), false);
    });
    menu.addItem (tr ("Zellen einfügen (ab hier)"), isCellsClipboardText (clipboard), false, [safe, cell, clipboard]
    {
        if (safe == nullptr)
            return;
        const auto written = safe->processor.pasteCellsFromText (clipboard, cell);
        if (written.empty())
            return;
        // The pasted cells become the selection, with the first written cell current.
        safe->setSelection (written, written.front());
        if (safe->onStatus)
            safe->onStatus (tr ("%1 Zellen eingefügt", juce::String ((int) written.size())), false);
    });
    menu.addSeparator();

    // Colours 1 to 12 come back as item numbers to the menu's result callback (showMenu).
    juce::PopupMenu colours;
    colours.addItem (tr ("Keine"), true, c.colour == 0, [safe, chosen]
    {
        if (safe != nullptr)
            safe->processor.setColour (chosen, 0);
    });
    for (int j = 1; j <= 12; ++j)
    {
        juce::PopupMenu::Item item (tr (cellColourName (j)));
        item.itemID = j;
        // The tick shows the right-clicked cell's colour, even when the menu acts on several
        // cells.
        item.isTicked = c.colour == j;
        item.image = colourSwatch (j);
        colours.addItem (std::move (item));
    }
    menu.addSubMenu (tr ("Farbe"), colours);
    menu.addItem (tr ("Mute"), true, mute, [safe, chosen, mute]
    {
        if (safe != nullptr)
            safe->processor.setMute (chosen, ! mute);
    });
    menu.addItem (tr ("Solo"), true, solo, [safe, chosen, solo]
    {
        if (safe != nullptr)
            safe->processor.setSolo (chosen, ! solo);
    });
    if (n > 1)
    {
        const int first = cells[(size_t) juce::jlimit (0, Kit::numCells - 1, chosen.front())].keyLow;
        // The chromatic run starts at the first selected cell's key, or at 36 (C1) when that cell
        // has none.
        const int startKey = first >= 0 ? first : 36;
        menu.addItem (tr ("Tasten chromatisch ab ") + noteName (startKey), [safe, chosen, startKey]
        {
            if (safe != nullptr)
                safe->processor.setConsecutiveKeys (chosen, startKey);
        });
    }
    menu.addSeparator();

    menu.addItem (tr ("Matrix zeigt Samplenamen statt Zellnamen"), true, sampleNames, [safe, sampleNames]
    {
        if (safe != nullptr)
            safe->processor.setShowSampleNames (! sampleNames);
    });
    menu.addSeparator();
    menu.addItem (n > 1 ? tr ("Zellen leeren") : tr ("Zelle leeren"), [safe, chosen]
    {
        if (safe == nullptr)
            return;
        // Each chosen cell is cleared through its own call, in ascending order.
        for (int each : chosen)
            safe->processor.clearCell (each);
    });
    return menu;
}

void CellMatrix::showMenu (int cell)
{
    const auto chosen = selection;
    juce::Component::SafePointer<CellMatrix> safe (this);
    // The menu opens over the cell's screen area. A result of 1 to 12 colours the selection copied
    // when the menu opened.
    const auto area = localAreaToGlobal (cellBounds (cell).toNearestInt());
    buildMenu (cell).showMenuAsync (menuOptionsFor (*this).withTargetScreenArea (area), [safe, chosen] (int result)
    {
        if (safe != nullptr && result >= 1 && result <= 12)
            safe->processor.setColour (chosen, result);
    });
}

//==============================================================================
bool CellMatrix::RenameEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Only a plain Tab goes to onTab; Shift+Tab and the others keep the editor's own handling.
    if (key.getKeyCode() == juce::KeyPress::tabKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown()
        && onTab)
    {
        onTab();
        return true;
    }
    return juce::TextEditor::keyPressed (key);
}

void CellMatrix::rename (int cell)
{
    if (cell < 0 || cell >= getCount())
        return;

    // The editor is built on the first rename and reused after that; its callbacks capture this,
    // which the matrix's ownership keeps valid.
    if (renameEditor == nullptr)
    {
        renameEditor = std::make_unique<RenameEditor>();
        auto& editor = *renameEditor;
        editor.setFont (spacedUiFont (13.5f, juce::Font::bold));
        editor.setColour (juce::TextEditor::backgroundColourId, argb (Palette::background));
        editor.setColour (juce::TextEditor::textColourId, argb (Palette::white));
        editor.setColour (juce::TextEditor::outlineColourId, argb (Palette::highlight));
        editor.setColour (juce::TextEditor::focusedOutlineColourId, argb (Palette::highlight));
        editor.setIndents (5, 2);
        editor.setTextToShowWhenEmpty (tr ("leer = Samplename"), argb (Palette::dimText));
        editor.onReturnKey = [this] { finishRename (true, -1); };
        editor.onEscapeKey = [this] { finishRename (false, -1); };
        editor.onFocusLost = [this] { finishRename (true, -1); };
        // Tab commits and moves on, wrapping after the last cell. Example: with a count of 16,
        // cell 15 continues at cell 0.
        editor.onTab = [this] { finishRename (true, (renameCell + 1) % getCount()); };
        addChildComponent (editor);
    }

    renameCell = cell;
    const auto b = cellBounds (cell);
    // The editor is inset 4 px sideways and 3 px from the top, and is at most 24 px tall.
    renameEditor->setBounds (juce::roundToInt (b.getX() + 4.0f), juce::roundToInt (b.getY() + 3.0f),
                             juce::roundToInt (juce::jmax (b.getWidth() - 8.0f, 0.0f)),
                             juce::roundToInt (juce::jmin (juce::jmax (b.getHeight() - 6.0f, 0.0f), 24.0f)));
    // Passing false changes the text without sending a change notification.
    renameEditor->setText (cells[(size_t) cell].name, false);
    renameEditor->setVisible (true);
    renameEditor->selectAll();
    renameEditor->grabKeyboardFocus();
}

void CellMatrix::finishRename (bool commit, int nextCell)
{
    if (renameEditor == nullptr || ! renameEditor->isVisible() || renameCell < 0)
        return;

    // Closed before anything else: hiding the editor takes its focus, and the focus loss
    // must find nothing left to finish.
    const int cell = renameCell;
    const bool hadFocus = renameEditor->hasKeyboardFocus (true);
    renameCell = -1;
    renameEditor->setVisible (false);
    if (hadFocus && isShowing())
        grabKeyboardFocus();

    const auto text = renameEditor->getText();
    // Renames only when the text differs, so an unchanged Return or a focus loss records nothing;
    // empty text is passed on as it is.
    if (commit && text != cells[(size_t) cell].name)
        processor.renameCell (cell, text);

    // The next rename starts after the current key event has finished; the SafePointer skips it if
    // the matrix is gone by then.
    if (nextCell >= 0)
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<CellMatrix> (this), nextCell]
        {
            if (safe != nullptr)
                safe->rename (nextCell);
        });
}

//==============================================================================
bool CellMatrix::isInterestedInFileDrag (const juce::StringArray& files)
{
    return offersCellContent (files);
}

bool CellMatrix::isInterestedInTextDrag (const juce::String& text)
{
    return canImportHostText (text);
}

bool CellMatrix::isInterestedInDragSource (const SourceDetails& details)
{
    // Only drags whose description is exactly this string are accepted.
    return details.description.toString() == "morvelintaque-browser";
}

void CellMatrix::setDropHover (int x, int y)
{
    // A negative x clears the drop target.
    const int cell = x < 0 ? -1 : cellAt ({ (float) x, (float) y });
    if (cell != dropHoverCell)
    {
        dropHoverCell = cell;
        repaint();
    }
}

void CellMatrix::clearDropHover()
{
    if (dropHoverCell != -1)
    {
        dropHoverCell = -1;
        repaint();
    }
}

void CellMatrix::filesDropped (const juce::StringArray& files, int x, int y)
{
    clearDropHover();
    dropFilesOnCell (cellAt ({ (float) x, (float) y }), files);
}

void CellMatrix::textDropped (const juce::String& text, int x, int y)
{
    clearDropHover();
    const int cell = cellAt ({ (float) x, (float) y });
    if (cell < 0)
        return;
    // The processor turns the dropped text into file paths, which are then handled like dropped
    // files.
    dropFilesOnCell (cell, processor.importHostText (text));
}

void CellMatrix::itemDropped (const SourceDetails& details)
{
    clearDropHover();
    if (! getBrowserSelection)
        return;
    // The browser's own selection, not the drag: it names every file the user picked there.
    dropFilesOnCell (cellAt (details.localPosition.toFloat()), getBrowserSelection());
}

void CellMatrix::dropFilesOnCell (int cell, const juce::StringArray& paths)
{
    if (cell < 0)
        return;

    const auto dropped = classifyDroppedFiles (paths);
    // A cell preset is loaded only when no audio files came with it, and it goes to the selection
    // when the drop landed inside it. Audio files load from the drop cell onward.
    if (dropped.audioFiles.isEmpty() && dropped.cellPreset.isNotEmpty())
    {
        const auto targets = targetCells (cell);
        juce::String error;
        processor.loadCellPresetToCells (targets, juce::File (dropped.cellPreset), error);
        setSelection (targets, cell);
    }
    else if (! dropped.audioFiles.isEmpty())
    {
        processor.loadFilesIntoCells (cell, dropped.audioFiles);
        std::vector<int> filled;
        // The new selection stops at Kit::numCells. Example: three files dropped on the
        // second-last cell select only it and the last cell.
        for (int c = cell; c < juce::jmin (cell + dropped.audioFiles.size(), Kit::numCells); ++c)
            filled.push_back (c);
        setSelection (filled, cell);
    }
}
