/*
 * Tests drive a CellMatrix on the shared test window with simulated presses, drags, releases and
 * key presses. They then check the grid's selection and current cell, the processor's cell state
 * and the note events that the fixture's KeyLog records from the keyboard state. Most tests are
 * case tables run in a loop on one fixture grid, so each case first resets the grid size, kit or
 * selection it depends on. Flash and repaint tests stop the grid's timer and call timerCallback by
 * hand, so every tick is deterministic. Drawing is checked through recorded glyphs and pixel
 * snapshots, and one test writes PNG pictures to the test output folder.
 */
#include "gui/CellMatrixFixture.h"
#include "gui/GlyphRecorder.h"

#include "editor/MorvelintaqueEditor.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"
#include "support/TestSamples.h"

#include <algorithm>
#include <cmath>

// The cell grid through a real window: tile geometry and hits, selection with the mouse and
// after the grid shrinks, the note a click plays and its velocity, the trigger flash and what
// the tiles look like. Default kit: cell i sits on key 36 + i.

using namespace morvgui;

// The tiles start after an 18 px row-letter margin and a 17 px column-number band, with 5 px gaps.
// Width is (928 - 18 - 35) / 8 = 875 / 8 = 109.375, and height is (196 - 17 - 15) / 4 = 164 / 4 =
// 41.
TEST_F (CellMatrixTest, FourByEightTilesShareTheEditorsGridWithFivePixelGaps)
{
    // (928 - 18 - 7 * 5) / 8 and (196 - 17 - 3 * 5) / 4.
    EXPECT_EQ (grid.cellBounds (0), juce::Rectangle<float> (18.0f, 17.0f, 109.375f, 41.0f));
    // Cell 9 in eight columns is row 1, column 1, so it lies one step of tile plus gap further in
    // each direction: 114.375 across and 46 down.
    EXPECT_EQ (grid.cellBounds (9), juce::Rectangle<float> (18.0f + 114.375f, 17.0f + 46.0f, 109.375f, 41.0f));
    EXPECT_EQ (grid.cellBounds (31), juce::Rectangle<float> (18.0f + 7 * 114.375f, 17.0f + 3 * 46.0f, 109.375f, 41.0f));
    // The mute box is 17 x 14. Its left edge sits 40 px in from the tile's right edge and its top
    // 17 px above the bottom, which leaves it 3 px clear of the bottom edge.
    EXPECT_EQ (grid.muteBox (0), juce::Rectangle<float> (18.0f + 109.375f - 40.0f, 17.0f + 41.0f - 17.0f, 17.0f, 14.0f));
    // The solo box is 19 px further right (17 px box plus 2 px gap), which puts its right edge 4
    // px inside the tile.
    EXPECT_EQ (grid.soloBox (0), grid.muteBox (0).translated (19.0f, 0.0f));

    // The cases pin half-open tiles: the left and top edges are inside, while the right edge at 18
    // + 109.375 = 127.375 and the bottom edge at 17 + 41 = 58 already belong to the gap. A cell of
    // -1 means no tile.
    struct Case { float x, y; int cell; const char* what; };
    const Case cases[] = {
        { 18.0f, 17.0f, 0, "top left corner of the first tile is inside" },
        { 127.37f, 57.99f, 0, "just inside its bottom right corner" },
        { 127.375f, 30.0f, -1, "its right edge belongs to the gap" },
        { 130.0f, 30.0f, -1, "gap between columns" },
        { 132.375f, 30.0f, 1, "left edge of the second tile" },
        { 60.0f, 58.0f, -1, "its bottom edge belongs to the gap" },
        { 60.0f, 63.0f, 8, "top edge of row B" },
        { 10.0f, 10.0f, -1, "corner left of the numbers and above the letters" },
        { 10.0f, 30.0f, -1, "row letter margin" },
        { 60.0f, 8.0f, -1, "column number band" },
        { 927.9f, 195.9f, 31, "bottom right of the last tile" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (grid.cellAt ({ c.x, c.y }), c.cell) << c.what;
}

// openEditor enlarges the window to 2000 x 1600 and places the editor at its own size. The fixture
// places its grid at 928 x 196 so that its tile numbers match the editor's grid exactly.
TEST_F (CellMatrixTest, TheRealEditorsGridHasTheSameTiles)
{
    auto editor = openEditor();
    // gridOf searches depth first and returns the first CellMatrix it meets, or nullptr.
    auto* editorGrid = gridOf (*editor);
    ASSERT_NE (editorGrid, nullptr);
    EXPECT_EQ (editorGrid->getLocalBounds(), juce::Rectangle<int> (928, 196));
    EXPECT_EQ (editorGrid->cellBounds (0).getWidth(), 109.375f);
    EXPECT_EQ (editorGrid->cellBounds (0).getHeight(), 41.0f);
}

// The three points are the header corner at (8, 8), the gap between columns 0 and 1 (127.375 to
// 132.375) and the gap between rows A and B (58 to 63).
TEST_F (CellMatrixTest, PressesOnTheCornerAndInGapsSelectNothing)
{
    grid.setSelection ({ 4 }, 4);
    // setSelection always fires onSelectionChanged, so the counter is reset afterwards to count
    // only the presses.
    selectionCalls = 0;
    for (auto pos : { juce::Point<float> (8.0f, 8.0f), juce::Point<float> (129.9f, 30.0f), juce::Point<float> (60.0f, 60.0f) })
    {
        mouse.click (grid, pos);
        EXPECT_EQ (grid.getSelection(), Cells { 4 }) << pos.toString();
        EXPECT_EQ (grid.getCurrentCell(), 4);
    }
    EXPECT_EQ (selectionCalls, 0);
    EXPECT_TRUE (keys.events.empty());
}

// A negative cell sends the press to a header instead: to the column-number band at y = 8 when
// column is set, otherwise to the row-letter margin at x = 8. "current" is the expected current
// cell after the click.
TEST_F (CellMatrixTest, MouseSelectsRangesTogglesRowsAndColumns)
{
    struct Case { Cells before; int focus; int cell; int row, column; Mods keys; Cells after; int current; const char* what; };
    const auto shift = Mods::shiftModifier, ctrl = Mods::ctrlModifier;
    // Ctrl on column 3 adds column index 2, cells 2, 10, 18 and 26, and its row A cell 2 becomes
    // current. On a row letter, Shift adds the whole row instead of a range.
    const Case cases[] = {
        { { 3 }, 3, 6, -1, -1, shift, { 3, 4, 5, 6 }, 6, "Shift selects up to the clicked cell" },
        { { 3 }, 3, 1, -1, -1, shift, { 1, 2, 3 }, 1, "Shift backwards" },
        { { 3, 20 }, 20, 17, -1, -1, shift, { 17, 18, 19, 20 }, 17, "Shift replaces the selection by the range from the current cell" },
        { { 3 }, 3, 6, -1, -1, ctrl, { 3, 6 }, 6, "Ctrl adds the cell and makes it current" },
        { { 3, 6 }, 6, 6, -1, -1, ctrl, { 3 }, 3, "Ctrl removes the current cell; the first remaining becomes current" },
        { { 3, 6, 9 }, 3, 6, -1, -1, ctrl, { 3, 9 }, 3, "Ctrl removes another cell; the current stays" },
        { { 3 }, 3, 3, -1, -1, ctrl, { 3 }, 3, "Ctrl on the only selected cell keeps it" },
        { { 3 }, 3, 12, -1, -1, {}, { 12 }, 12, "a plain click selects just that cell" },
        { { 0 }, 0, -1, -1, 2, ctrl, { 0, 2, 10, 18, 26 }, 2, "Ctrl on column number 3 adds the column, row A current" },
        { { 0 }, 0, -1, -1, 2, {}, { 2, 10, 18, 26 }, 2, "column number 3 selects the column" },
        { { 5 }, 5, -1, 1, -1, {}, { 8, 9, 10, 11, 12, 13, 14, 15 }, 8, "row letter B selects the row" },
        { { 5 }, 5, -1, 1, -1, shift, { 5, 8, 9, 10, 11, 12, 13, 14, 15 }, 8, "Shift on a row letter adds the row" },
    };
    for (const auto& c : cases)
    {
        // Each case starts from its own selection and focus, so the cases do not depend on each
        // other's results.
        grid.setSelection (c.before, c.focus);
        juce::Point<float> pos;
        // The x of a column-number press is the column's tile centre, and the y of a row-letter
        // press is the centre of the row's first tile, row * columns.
        if (c.cell >= 0)
            pos = inside (c.cell);
        else if (c.column >= 0)
            pos = { grid.cellBounds (c.column).getCentreX(), 8.0f };
        else
            pos = { 8.0f, grid.cellBounds (c.row * grid.getColumns()).getCentreY() };
        mouse.click (grid, pos, c.keys);
        EXPECT_EQ (grid.getSelection(), c.after) << c.what;
        EXPECT_EQ (grid.getCurrentCell(), c.current) << c.what;
    }
}

TEST_F (CellMatrixTest, PlainPressInAMultiSelectionKeepsItUntilRelease)
{
    // While the press is held, a press on a member of a multi-selection only moves the current
    // cell. On a release without a drag, the selection collapses to the pressed cell.
    grid.setSelection ({ 2, 5, 7 }, 2);
    mouse.press (grid, inside (5));
    EXPECT_EQ (grid.getSelection(), (Cells { 2, 5, 7 })) << "held";
    EXPECT_EQ (grid.getCurrentCell(), 5);
    mouse.release();
    EXPECT_EQ (grid.getSelection(), Cells { 5 }) << "released without dragging";
    EXPECT_EQ (grid.getCurrentCell(), 5);
}

TEST_F (CellMatrixTest, SetSelectionSortsAddsTheFocusAndAlwaysTells)
{
    // The duplicate 9 is dropped, the list is sorted, and the focus 4 is inserted although it was
    // not in the list.
    grid.setSelection ({ 9, 3, 9, 1 }, 4);
    EXPECT_EQ (grid.getSelection(), (Cells { 1, 3, 4, 9 }));
    EXPECT_EQ (grid.getCurrentCell(), 4);
    grid.setSelection ({ 1, 3, 4, 9 }, 4);
    EXPECT_EQ (selectionCalls, 2) << "also when nothing changed";
}

TEST_F (CellMatrixTest, ShrinkingTheGridDropsCellsThatNoLongerExist)
{
    // The shrink goes from 4 x 8 (32 cells) to 2 x 8 (cells 0 to 15), and the third case to 1 x 2
    // (cells 0 and 1). In the emptied third case, the new grid's last cell, 15, is what remains.
    struct Case { Cells before; int focus; int rows, columns; Cells after; int current; };
    const Case cases[] = {
        { { 5, 20, 30 }, 30, 2, 8, { 5 }, 5 },        // the current cell stays a selected one
        { { 6, 7, 21 }, 21, 2, 8, { 6, 7 }, 7 },      // the last selected cell, nearest to the grid's end
        { { 20, 30 }, 30, 2, 8, { 15 }, 15 },         // nothing left: the current cell alone
        { { 1, 2 }, 2, 1, 2, { 1 }, 1 },
        { { 3, 4 }, 3, 4, 8, { 3, 4 }, 3 },           // unchanged size keeps everything
    };
    for (const auto& c : cases)
    {
        // Every case restores 4 x 8 and refreshes before setting its selection, so all the cells
        // it names exist.
        gui->processor.setGridSize (4, 8);
        grid.refresh();
        grid.setSelection (c.before, c.focus);
        selectionCalls = 0;
        gui->processor.setGridSize (c.rows, c.columns);
        // The test calls refresh after every setGridSize. The selection and current cell are
        // checked right after it.
        grid.refresh();
        EXPECT_EQ (grid.getSelection(), c.after) << c.rows << "x" << c.columns;
        EXPECT_EQ (grid.getCurrentCell(), c.current);
        EXPECT_EQ (selectionCalls, 0) << "a refresh does not tell";
    }
}

// After a shrink of the grid a Ctrl-click changes exactly the clicked cell: a cell selected
// alone stays and becomes current, a cell of a larger selection leaves it. The shrink never
// leaves a current cell outside the selection that a Ctrl-click would add.
TEST_F (CellMatrixTest, CtrlClickAfterAShrinkChangesOnlyTheClickedCell)
{
    // The selection is built with a plain click on the first cell and Ctrl-clicks on the rest, so
    // the last clicked cell is current. rowsAfter keeps eight columns, so two rows leave cells 0
    // to 15.
    struct Case { const char* what; Cells clicked; int rowsAfter; Cells kept; int ctrlClicked; Cells after; int current; };
    const Case cases[] = {
        { "selected alone", { 5 }, 4, { 5 }, 5, { 5 }, 5 },
        { "alone after a shrink took the current cell away", { 5, 20 }, 2, { 5 }, 5, { 5 }, 5 },
        { "one of two left after a shrink took the current cell away", { 6, 7, 21 }, 2, { 6, 7 }, 6, { 7 }, 7 },
    };
    for (const auto& c : cases)
    {
        gui->processor.setGridSize (4, 8);
        grid.refresh();
        mouse.click (grid, inside (c.clicked.front()));
        for (size_t i = 1; i < c.clicked.size(); ++i)
            mouse.click (grid, inside (c.clicked[i]), Mods::ctrlModifier);
        gui->processor.setGridSize (c.rowsAfter, 8);
        grid.refresh();
        ASSERT_EQ (grid.getSelection(), c.kept) << c.what;
        const auto kept = grid.getSelection();
        // After a shrink, the current cell must be one of the kept cells, so a Ctrl-click on it
        // removes rather than adds.
        EXPECT_TRUE (std::find (kept.begin(), kept.end(), grid.getCurrentCell()) != kept.end())
            << c.what << ": current cell " << grid.getCurrentCell() << " is not selected";

        mouse.click (grid, inside (c.ctrlClicked), Mods::ctrlModifier);
        EXPECT_EQ (grid.getSelection(), c.after) << c.what;
        EXPECT_EQ (grid.getCurrentCell(), c.current) << c.what;
    }
}

TEST_F (CellMatrixTest, EightBySixteenShowsAll128CellsAndNoMore)
{
    // 8 x 16 gives 128 cells. The last one must be both hit-tested and selectable by a click.
    gui->processor.setGridSize (8, 16);
    grid.refresh();
    EXPECT_EQ (grid.getCount(), 128);
    EXPECT_EQ (grid.cellAt (inside (127)), 127);
    mouse.click (grid, inside (127));
    EXPECT_EQ (grid.getSelection(), Cells { 127 });
}

TEST_F (CellMatrixTest, ClickVelocityFollowsTheHeightAndTheReleaseEndsTheNote)
{
    struct Case { float fy; float velocity; };
    // Velocity falls linearly with the press height, 1 - 0.8 * fy. At fy 0.5 that is 1 - 0.4 =
    // 0.6, and at fy 0.9999 it is about 0.20008, within the 0.002 tolerance.
    const Case cases[] = { { 0.0f, 1.0f }, { 0.5f, 0.6f }, { 0.9999f, 0.2f } };
    for (const auto& c : cases)
    {
        keys.events.clear();
        const auto b = grid.cellBounds (9);
        mouse.press (grid, { b.getCentreX(), b.getY() + c.fy * b.getHeight() });
        ASSERT_EQ (keys.events.size(), 1u) << c.fy;
        EXPECT_TRUE (keys.events[0].on);
        // Cell 9 of the default kit sits on key 36 + 9 = 45.
        EXPECT_EQ (keys.events[0].note, 45);
        EXPECT_NEAR (keys.events[0].velocity, c.velocity, 0.002f) << "at " << c.fy << " of the height";
        EXPECT_EQ (grid.getPlayingNote(), 45);
        // Released away from the cell: the stored note still ends.
        mouse.dragTo (grid, { 5.0f, 5.0f });
        mouse.release();
        ASSERT_EQ (keys.events.size(), 2u);
        EXPECT_FALSE (keys.events[1].on);
        EXPECT_EQ (keys.events[1].note, 45);
        // The note must also be off in the keyboard state on channel 1, not just logged.
        EXPECT_FALSE (gui->processor.getKeyboardState().isNoteOn (1, 45));
        EXPECT_EQ (grid.getPlayingNote(), -1);
    }
}

TEST_F (CellMatrixTest, CellWithoutKeyIsSelectedButNotPlayed)
{
    // Low and high keys of -1 leave cell 4 with no key, the case the key label shows as "-".
    gui->processor.setKeyRange (4, -1, -1);
    grid.refresh();
    mouse.click (grid, inside (4));
    EXPECT_EQ (grid.getSelection(), Cells { 4 });
    EXPECT_TRUE (keys.events.empty());
}

TEST_F (CellMatrixTest, ModifiedClicksSelectWithoutPlaying)
{
    mouse.click (grid, inside (6), Mods::shiftModifier);
    mouse.click (grid, inside (7), Mods::ctrlModifier);
    EXPECT_TRUE (keys.events.empty());
}

// A press on a mute box inside the selection mutes every selected cell.
TEST_F (CellMatrixTest, StateBoxesToggleMuteAndSoloOfTheSelection)
{
    grid.setSelection ({ 1, 2, 3 }, 1);
    mouse.click (grid, grid.muteBox (2).getCentre());
    for (int c : { 1, 2, 3 })
        EXPECT_TRUE (gui->processor.getCell (c).mute) << c;
    EXPECT_TRUE (keys.events.empty()) << "a box press plays nothing";
    // A solo box outside the selection changes only its own cell and leaves the selection as it
    // was.
    mouse.click (grid, grid.soloBox (9).getCentre());
    EXPECT_TRUE (gui->processor.getCell (9).solo);
    EXPECT_FALSE (gui->processor.getCell (1).solo) << "cell 9 lies outside the selection";
    EXPECT_EQ (grid.getSelection(), (Cells { 1, 2, 3 }));
}

TEST_F (CellMatrixTest, SmallTilesShowBadgesAndHaveNoBoxHotSpots)
{
    // At 8 x 16, tiles are (928 - 18 - 75) / 16 = 52.1875 px wide, below the 60 px the assertion
    // demands, so they show badges instead of boxes.
    gui->processor.setGridSize (8, 16);
    gui->processor.setMute ({ 5 }, true);
    gui->processor.setSolo ({ 5, 6 }, true);
    grid.refresh();
    const auto b = grid.cellBounds (5);
    ASSERT_LT (b.getWidth(), 60.0f);

    // Text area of the tile, then the solo badge at its right end and the mute badge before it.
    const float tRight = b.getX() + 0.5f + 9.0f + (b.getWidth() - 1.0f - 18.0f);
    const float badgeY = b.getY() + 0.5f + 4.0f + (b.getHeight() - 1.0f - 8.0f) / 2.0f;
    // A snapshot at scale 1 has one pixel per grid unit, so grid coordinates can index the image
    // directly.
    const auto image = grid.createComponentSnapshot (grid.getLocalBounds(), true, 1.0f);
    auto colourAt = [&] (float x) { return image.getPixelAt ((int) x, (int) badgeY); };
    EXPECT_EQ (colourAt (tRight - 12.0f), juce::Colour (Palette::highlight)) << "solo badge";
    EXPECT_EQ (colourAt (tRight - 13.0f - 2.0f - 12.0f), juce::Colour (Palette::orange)) << "mute badge";
    // Cell 6 is only soloed, so its solo badge must sit at the same offset within its own tile.
    const auto b6 = grid.cellBounds (6);
    EXPECT_EQ (image.getPixelAt ((int) (tRight - 12.0f + b6.getX() - b.getX()), (int) badgeY), juce::Colour (Palette::highlight))
        << "solo-only tile";

    // Cell 5 was muted before the click. The click only selects it and leaves it muted.
    mouse.click (grid, grid.muteBox (5).getCentre());
    EXPECT_TRUE (gui->processor.getCell (5).mute) << "the bottom right corner is no hot spot";
    EXPECT_EQ (grid.getSelection(), Cells { 5 });
}

// Every tile keyed with a range, muted and soloed; of each three, one a named synth, one only
// named, one neither (its key alone, centred). At every grid size of the view menu no letter of
// a name or key lies under a mute or solo mark (box or badge), and none leaves its tile. Names
// and keys hold no "M" or "S", so each drawn "M" or "S" is a mark.
TEST_F (CellMatrixTest, NamesKeysAndStateMarksNeverOverlapAtAnyGridSize)
{
    // With the timer stopped, no tick changes the grid while its glyphs are recorded.
    grid.stopTimer();
    ProcessorTestAccess::editKit (gui->processor, [] (Kit& kit)
    {
        for (int i = 0; i < Kit::numCells; ++i)
        {
            auto& cell = kit.cells[(size_t) i];
            // Of every three cells, i % 3 == 0 is named with source 1, i % 3 == 1 is only named,
            // and i % 3 == 2 has no name. For example, cell 0 is "Kick 1" with source 1 and keys
            // 24 to 27.
            cell.name = i % 3 < 2 ? "Kick " + juce::String (i + 1) : juce::String();
            cell.source = i % 3 == 0 ? 1 : 0;
            cell.keyLow = 24 + i % 80;
            cell.keyHigh = cell.keyLow + 3;
            cell.mute = cell.solo = true;
        }
    });

    juce::StringArray overlaps;
    // All 128 combinations of one to eight rows and one to sixteen columns are checked.
    for (int rows = 1; rows <= 8; ++rows)
        for (int columns = 1; columns <= 16; ++columns)
        {
            gui->processor.setGridSize (rows, columns);
            grid.refresh();
            const auto drawn = glyphsPaintedBy (grid);
            const auto size = juce::String (rows) + " x " + juce::String (columns);

            std::vector<juce::Rectangle<float>> marks;
            std::vector<const DrawnGlyph*> text;
            for (const auto& g : drawn)
            {
                // A glyph is a mark when it equals the first glyph of "M" or "S" in the same font.
                // Its area is taken as 12 x 11 around the ink's centre.
                const bool mark = g.glyph == glyphsOf ("M", g.font).front() || g.glyph == glyphsOf ("S", g.font).front();
                if (mark)
                    marks.push_back (juce::Rectangle<float> (12.0f, 11.0f).withCentre (g.ink.getCentre()));
                else if (grid.cellAt (g.ink.getCentre()) >= 0)   // the headers are no tile's text
                    text.push_back (&g);
            }
            // Each tile shows one mute and one solo mark, so fewer than two per tile means marks
            // are missing.
            ASSERT_GE ((int) marks.size(), 2 * grid.getCount()) << size << ": every tile shows its mute and solo";

            for (const auto* g : text)
            {
                const int cell = grid.cellAt (g->ink.getCentre());
                // The text ink is shrunk by 0.5 px and the tile grown by 0.5 px, so ink that only
                // touches a mark or a tile edge does not count.
                const bool under = std::any_of (marks.begin(), marks.end(), [&] (auto m) { return m.intersects (g->ink.reduced (0.5f)); });
                if (under || ! grid.cellBounds (cell).expanded (0.5f).contains (g->ink))
                {
                    overlaps.add (size + ": cell " + juce::String (cell + 1) + (under ? " has text under a mark" : " has text outside its tile"));
                    // Only the first offending glyph of each grid size is reported.
                    break;
                }
            }
        }
    EXPECT_TRUE (overlaps.isEmpty()) << overlaps.joinIntoString ("\n");
}

// Where a tile shows badges, its bottom right corner is no hot spot: a press there selects the
// cell as any press does. Five rows give one-line tiles; fourteen columns tiles a little
// under 60 px as drawn, though 60 px as laid out.
TEST_F (CellMatrixTest, TilesWithBadgesTakeNoBoxClicks)
{
    struct Case { int rows, columns; };
    // Five rows give one-line tiles, and 14 columns give tiles about 60 px wide. 8 x 16 gives the
    // small tiles of the badge test.
    for (const auto& c : { Case { 5, 8 }, Case { 5, 13 }, Case { 4, 14 }, Case { 8, 16 } })
    {
        gui->processor.setGridSize (c.rows, c.columns);
        gui->processor.setMute ({ 5 }, true);
        // Each case starts with cell 5 muted, not soloed, and only cell 0 selected. A toggle from
        // either click would then show.
        gui->processor.setSolo ({ 5 }, false);
        grid.refresh();
        grid.setSelection ({ 0 }, 0);
        EXPECT_FALSE (grid.hasStateBoxes (5)) << c.rows << " x " << c.columns;

        mouse.click (grid, grid.muteBox (5).getCentre());
        mouse.click (grid, grid.soloBox (5).getCentre());
        EXPECT_TRUE (gui->processor.getCell (5).mute) << c.rows << " x " << c.columns;
        EXPECT_FALSE (gui->processor.getCell (5).solo) << c.rows << " x " << c.columns;
        // Both clicks only select the pressed cell, as on any other spot of the tile.
        EXPECT_EQ (grid.getSelection(), Cells { 5 }) << c.rows << " x " << c.columns;
    }
    // Four rows with 13 columns give two-line tiles. There the same mute box press does toggle,
    // switching the mute set by the loop off.
    gui->processor.setGridSize (4, 13);
    grid.refresh();
    ASSERT_TRUE (grid.hasStateBoxes (5)) << "two-line tiles keep their boxes";
    mouse.click (grid, grid.muteBox (5).getCentre());
    EXPECT_FALSE (gui->processor.getCell (5).mute);
}

TEST_F (CellMatrixTest, TriggerFlashesFullyAndFadesOutInNineTicks)
{
    grid.stopTimer();
    // timerCallback is reached through the juce::Timer base, where it is public, so the test
    // drives the ticks by hand.
    juce::Timer& ticks = grid;
    juce::MidiBuffer midi;
    // Key 36 + 3 is cell 3 in the default kit, and rendering one block registers the trigger.
    midi.addEvent (juce::MidiMessage::noteOn (1, 36 + 3, 0.8f), 0);
    render (midi);

    // The first tick shows the trigger at 1.0, and each later tick takes 0.12 off: 1 - 0.12 * 8 =
    // 0.04 on the ninth tick, then 0 and it stays there.
    const float expected[] = { 1.0f, 0.88f, 0.76f, 0.64f, 0.52f, 0.40f, 0.28f, 0.16f, 0.04f, 0.0f, 0.0f };
    for (size_t tick = 0; tick < std::size (expected); ++tick)
    {
        ticks.timerCallback();
        EXPECT_NEAR (grid.getFlashLevel (3), expected[tick], 1.0e-4f) << "tick " << tick + 1;
        EXPECT_EQ (grid.getFlashLevel (4), 0.0f);
    }

    // The same MIDI buffer rendered again retriggers cell 3.
    render (midi);   // a new trigger restarts at full strength
    ticks.timerCallback();
    EXPECT_EQ (grid.getFlashLevel (3), 1.0f);

    // A grid opened on a running instance flashes every cell triggered before, once.
    CellMatrix later (gui->processor);
    later.stopTimer();
    juce::Timer& laterTicks = later;
    laterTicks.timerCallback();
    EXPECT_EQ (later.getFlashLevel (3), 1.0f);
    EXPECT_EQ (later.getFlashLevel (4), 0.0f);
    laterTicks.timerCallback();
    EXPECT_NEAR (later.getFlashLevel (3), 0.88f, 1.0e-4f);
}

TEST_F (CellMatrixTest, ClickOnASynthCellInTheEditorSounds)
{
    // Preset 0 is applied to cell 2, which the test expects to make an audible synth cell.
    gui->processor.applyDrumPreset ({ 2 }, 0, 0);
    auto editor = openEditor();
    auto* editorGrid = gridOf (*editor);
    ASSERT_NE (editorGrid, nullptr);

    float silence = 0.0f;
    // Four blocks before any press must stay under 1e-4, so a later peak can only come from the
    // click.
    for (int i = 0; i < 4; ++i)
        silence = juce::jmax (silence, peakOf (render()));
    EXPECT_LT (silence, 1.0e-4f);

    keys.events.clear();
    // The press at the tile's centre plays key 36 + 2 = 38, and eight blocks are rendered while it
    // is held.
    mouse.press (*editorGrid, editorGrid->cellBounds (2).getCentre());
    float peak = 0.0f;
    for (int i = 0; i < 8; ++i)
        peak = juce::jmax (peak, peakOf (render()));
    mouse.release();
    EXPECT_GT (peak, 0.01f) << "the synth cell sounds";
    ASSERT_FALSE (keys.events.empty());
    EXPECT_EQ (keys.events.front().note, 38);
    // The editor grid's own timer is left running, so the test waits for the flash instead of
    // ticking by hand.
    EXPECT_TRUE (pumpUntil ([&] { return editorGrid->getFlashLevel (2) > 0.0f; })) << "and flashes";
    EXPECT_EQ (editorGrid->getSelection(), Cells { 2 });
    editor.reset();
}

TEST_F (CellMatrixTest, PicturesOfTheGrid)
{
    grid.stopTimer();
    auto& p = gui->processor;
    ProcessorTestAccess::editKit (p, [] (Kit& kit)
    {
        auto sample = morvtest::makeSample (4800);
        // The synthetic waveform is a decaying exponential with a 0.6 to 1.0 ripple, stored as
        // symmetric min/max peaks. At bin 0 this is exp(0) * (0.6 + 0) = 0.6.
        sample->peaks.resize (quib::SampleData::numPeakBins);
        for (size_t i = 0; i < sample->peaks.size(); ++i)
        {
            const float env = std::exp (-6.0f * (float) i / (float) sample->peaks.size()) * (0.6f + 0.4f * std::sin ((float) i * 0.3f));
            sample->peaks[i] = { -env, env };
        }
        // Cell 100 exists only in the 8 x 16 picture.
        for (int c : { 0, 1, 9, 17, 40, 41, 100 })
        {
            Layer layer;
            layer.file = "Snare " + juce::String (c) + ".wav";
            layer.sample = sample;
            kit.cells[(size_t) c].layers = { layer };
        }
        // Cell 17's layer is marked missing, so one tile shows that state.
        kit.cells[17].layers.front().missing = true;
        kit.cells[1].name = "Snare Rimshot lang";
        kit.cells[10].name = "Leer benannt";
        kit.cells[0].keyHigh = 38;
    });
    p.applyDrumPreset ({ 3, 4, 11, 50 }, 0, 0);
    p.applyDrumPreset ({ 5 }, 1, 2);
    p.setColour ({ 0, 3 }, 2);
    p.setColour ({ 9, 11 }, 7);
    p.setMute ({ 4, 9 }, true);
    p.setSolo ({ 5, 9 }, true);

    // Each picture refreshes the grid, resets the selection to 1, 2 and 9 with 9 current, and
    // triggers cell 11. Two ticks leave cell 11 at 0.88.
    auto snap = [&] (const juce::String& name)
    {
        grid.refresh();
        grid.setSelection ({ 1, 2, 9 }, 9);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 36 + 11, 1.0f), 0);
        render (midi);
        juce::Timer& ticks = grid;
        ticks.timerCallback();
        ticks.timerCallback();   // flashing, a little faded
        auto image = juce::Image (juce::Image::ARGB, grid.getWidth(), grid.getHeight(), true);
        {
            juce::Graphics g (image);
            // The snapshot is drawn over the panel colour, so the transparent parts show the panel
            // background.
            g.fillAll (juce::Colour (Palette::panel));
            g.drawImageAt (grid.createComponentSnapshot (grid.getLocalBounds(), true, 1.0f), 0, 0);
        }
        auto folder = morvtest::testOutputFolder().getChildFile ("screens");
        folder.createDirectory();
        EXPECT_TRUE (writePng (image, folder.getChildFile (name)));
    };
    snap ("cell-grid-4x8.png");
    p.setGridSize (8, 16);
    p.setFullColour (true);
    snap ("cell-grid-8x16.png");

    // Five and eight rows, where every tile has one line: names, keys and the mute and solo
    // badges side by side.
    p.setFullColour (false);
    const char* const names[] = { "Kick", "Snare Rimshot lang", "Snare", "Clap", "HiHat zu", "HiHat offen", "Tom tief", "Tom hoch",
                                  "Crash", "Ride", "Cowbell", "Shaker", "Conga", "Bongo", "Rim", "Perc" };
    // The 16 names repeat over cells 0 to 39, every cell of a 5 x 8 grid.
    for (int c = 0; c < 40; ++c)
        p.renameCell (c, names[c % 16]);
    // Cell 7 gets the key range 48 to 50, so a one-line tile shows a range label.
    p.setKeyRange (7, 48, 50);
    p.setMute ({ 12, 20 }, true);
    p.setSolo ({ 13, 20, 33 }, true);
    p.setGridSize (5, 8);
    snap ("cell-grid-5x8.png");
    p.setGridSize (8, 8);
    snap ("cell-grid-8x8.png");
}

TEST_F (CellMatrixTest, KeyLabelsNameTheLowKeyOrTheRange)
{
    struct Case { int low, high; const char* label; };
    // Key 60 is C3 and key 0 is C-2, so the octave is key / 12 - 2, and 127 gives G8. A high key
    // below the low key shows the low key alone, like a single key. A range joins both names with
    // a dash character.
    const Case cases[] = {
        { -1, -1, "-" }, { 60, 60, "C3" }, { 36, 36, "C1" }, { 37, 30, "C#1" }, { 0, 0, "C-2" }, { 127, 127, "G8" },
        { 36, 38, "C1\xe2\x80\x93" "D1" },
    };
    for (const auto& c : cases)
    {
        Cell cell;
        cell.keyLow = c.low;
        cell.keyHigh = c.high;
        EXPECT_EQ (CellMatrix::keyLabel (cell), juce::String (juce::CharPointer_UTF8 (c.label))) << c.low << ".." << c.high;
    }
}

TEST_F (CellMatrixTest, TooltipNamesTheHoveredCellItsPlaceAndKey)
{
    gui->processor.applyDrumPreset ({ 9 }, 0, 0);
    grid.refresh();
    mouse.move (grid, inside (9));
    // Cell 9 is row B, column 2 in the one-based header names, and its key 45 reads A1. Preset 0
    // adds a name between them, while cell 12 (B5, key 48 = C2) has none.
    EXPECT_EQ (grid.getTooltip(), juce::String (juce::CharPointer_UTF8 ("Zelle 10 (B2) \xc2\xb7 Bassdrum \xc2\xb7 Taste A1")));
    mouse.move (grid, inside (12));
    EXPECT_EQ (grid.getTooltip(), juce::String (juce::CharPointer_UTF8 ("Zelle 13 (B5) \xc2\xb7 Taste C2")));
    // A point in the header corner is on no tile, so the tooltip is empty.
    mouse.move (grid, { 5.0f, 5.0f });
    EXPECT_EQ (grid.getTooltip(), juce::String());
}

TEST_F (CellMatrixTest, DragsSwapCopyOrKeepKeysAndShortOnesMoveNothing)
{
    // Each case presses cell 1 (named "Eins", keys 37 to 39) and drags toward cell 5 (named
    // "Fuenf", key 41 by default). The case then checks which names and key ranges moved.
    enum Outcome { swapped, copied, swappedKeepingKeys, unchanged };
    struct Case
    {
        juce::Point<float> to;   // where the drag ends, in grid coordinates
        Mods buttons, held, atRelease;
        Outcome outcome;
        Cells selection;
        const char* what;
    };
    const auto b1 = grid.cellBounds (1), b5 = grid.cellBounds (5);
    const auto onFive = b5.getCentre();
    const auto left = Mods::leftButtonModifier, middle = Mods::middleButtonModifier;
    const auto alt = Mods::altModifier, ctrl = Mods::ctrlModifier, shift = Mods::shiftModifier;
    const Case cases[] = {
        { onFive, left, {}, {}, swapped, { 5 }, "a plain drag swaps the two cells with their keys" },
        { onFive, left, alt, alt, copied, { 5 }, "Alt copies; the target keeps its own keys" },
        { onFive, left, {}, alt, copied, { 5 }, "Alt pressed only once the drag runs copies too" },
        { onFive, middle, {}, {}, copied, { 5 }, "a drag with the middle button copies as Alt does" },
        { onFive, left, ctrl, ctrl, swappedKeepingKeys, { 5 }, "Ctrl swaps and leaves both key ranges in place" },
        { onFive, left, alt | ctrl, alt | ctrl, copied, { 5 }, "Alt with Ctrl copies" },
        { b1.getCentre() + juce::Point<float> (6.0f, 0.0f), left, {}, {}, unchanged, { 1 }, "under 7 px is a click" },
        { b1.getCentre() + juce::Point<float> (4.0f, 4.4f), left, {}, {}, unchanged, { 1 }, "6.2 px rounds to 6" },
        { b1.getCentre() + juce::Point<float> (0.0f, 15.0f), left, {}, {}, unchanged, { 1 }, "back onto the pressed cell" },
        { { b5.getX() - 2.5f, b5.getCentreY() }, left, {}, {}, unchanged, { 1 }, "ends in a gap" },
        { onFive, left, shift, shift, unchanged, { 1 }, "Shift never drags" },
    };

    for (const auto& c : cases)
    {
        auto& p = gui->processor;
        p.newKit();
        p.renameCell (1, "Eins");
        p.renameCell (5, "Fuenf");
        p.setKeyRange (1, 37, 39);
        grid.refresh();
        grid.setSelection ({ 1 }, 1);

        // The press uses the case's button and held modifiers. The drag passes through the
        // midpoint to the target, and the release carries atRelease, which is why a late Alt still
        // copies.
        mouse.press (grid, b1.getCentre(), c.buttons, c.held);
        mouse.dragTo (grid, b1.getCentre() + (c.to - b1.getCentre()) * 0.5f, c.held);
        mouse.dragTo (grid, c.to, c.held);
        // The drop frame is checked only for drags that change something.
        if (c.outcome != unchanged)
        {
            EXPECT_EQ (grid.getDropHoverCell(), 5) << c.what << ": the target is framed while the drag runs";
        }
        mouse.release (c.atRelease);

        // Swapped trades both names and key ranges, and copied puts the name on cell 5 while each
        // cell keeps its keys. Swapped keeping keys trades the names but leaves both ranges in
        // place.
        const auto one = p.getCell (1), five = p.getCell (5);
        switch (c.outcome)
        {
            case swapped:
                EXPECT_EQ (five.name, "Eins") << c.what;
                EXPECT_EQ (one.name, "Fuenf") << c.what;
                EXPECT_EQ (std::pair (five.keyLow, five.keyHigh), std::pair (37, 39)) << c.what;
                EXPECT_EQ (std::pair (one.keyLow, one.keyHigh), std::pair (41, 41)) << c.what;
                break;
            case copied:
                EXPECT_EQ (five.name, "Eins") << c.what;
                EXPECT_EQ (one.name, "Eins") << c.what;
                EXPECT_EQ (std::pair (five.keyLow, five.keyHigh), std::pair (41, 41)) << c.what;
                EXPECT_EQ (std::pair (one.keyLow, one.keyHigh), std::pair (37, 39)) << c.what;
                break;
            case swappedKeepingKeys:
                EXPECT_EQ (five.name, "Eins") << c.what;
                EXPECT_EQ (one.name, "Fuenf") << c.what;
                EXPECT_EQ (std::pair (five.keyLow, five.keyHigh), std::pair (41, 41)) << c.what;
                EXPECT_EQ (std::pair (one.keyLow, one.keyHigh), std::pair (37, 39)) << c.what;
                break;
            case unchanged:
                EXPECT_EQ (one.name, "Eins") << c.what;
                EXPECT_EQ (five.name, "Fuenf") << c.what;
                EXPECT_EQ (one.keyLow, 37) << c.what;
                break;
        }
        // After a drag that changes cells, the selection is cell 5, and otherwise it stays on cell
        // 1.
        EXPECT_EQ (grid.getSelection(), c.selection) << c.what;
        EXPECT_EQ (grid.getDropHoverCell(), -1) << c.what;
        // The press on cell 1 played key 37, so even a drag must end that note.
        EXPECT_FALSE (p.getKeyboardState().isNoteOn (1, 37)) << c.what << ": the click's note ended";
    }
}

TEST_F (CellMatrixTest, ShiftMAndShiftSToggleTheSelectionAsTheCurrentCellStands)
{
    gui->processor.setMute ({ 2 }, true);
    grid.refresh();
    mouse.click (grid, inside (1));
    // Cell 2 starts muted but cell 3, the current one, does not, so Shift+M mutes all three. The
    // next Shift+M unmutes them.
    mouse.click (grid, inside (3), Mods::shiftModifier);   // selection 1..3, cell 3 current and not muted
    ASSERT_TRUE (grid.hasKeyboardFocus (false));

    struct Case { juce::KeyPress key; bool used; bool mute, solo; const char* what; };
    const auto shift = Mods::shiftModifier;
    const Case cases[] = {
        { { 'M', shift, 'M' }, true, true, false, "Shift+M mutes all three, as cell 3 was not muted" },
        { { 'm', shift, 'm' }, true, false, false, "the letter's case does not matter" },
        { { 'S', shift, 'S' }, true, false, true, "Shift+S solos" },
        { { 'S', shift | Mods::ctrlModifier, 'S' }, false, false, true, "Shift+Ctrl+S is not the grid's" },
        { { 'M', shift | Mods::altModifier, 'M' }, false, false, true, "Alt+Shift+M neither" },
        { { 'M', {}, 'm' }, false, false, true, "M alone neither" },
    };
    for (const auto& c : cases)
    {
        // The key goes to the window. key returns whether it was used, so unused combinations must
        // return false and change nothing.
        EXPECT_EQ (mouse.key (*window, c.key), c.used) << c.what;
        for (int cell : { 1, 2, 3 })
        {
            EXPECT_EQ (gui->processor.getCell (cell).mute, c.mute) << c.what << ", cell " << cell;
            EXPECT_EQ (gui->processor.getCell (cell).solo, c.solo) << c.what << ", cell " << cell;
        }
        // Cell 4 lies outside the selection and stays untouched by every key.
        EXPECT_FALSE (gui->processor.getCell (4).mute || gui->processor.getCell (4).solo) << c.what;
    }
}

namespace
{
// Transparent and click-through over the whole window: every repaint pass paints it. Passes
// of the grid's area alone are the grid's own; the window also repaints itself whole now and
// then (X exposes it after a resize), which says nothing about the grid.
struct PaintCounter : juce::Component
{
    // Ignoring clicks keeps the counter from taking presses away from the grid beneath it.
    PaintCounter() { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics& g) override
    {
        ++passes;
        // A pass whose clip equals the grid's bounds is counted as a repaint asked for by the
        // grid.
        if (g.getClipBounds() == gridArea)
            ++gridPasses;
    }
    juce::Rectangle<int> gridArea;
    int passes = 0, gridPasses = 0;
};
}

TEST_F (CellMatrixTest, AQuietTickRepaintsNothing)
{
    grid.stopTimer();
    juce::Timer& ticks = grid;
    PaintCounter counter;
    window->addAndMakeVisible (counter);
    counter.setBounds (window->getLocalBounds());
    counter.gridArea = grid.getBounds();
    // The move goes to a point outside the grid, and waiting for a pass clears the repaint it
    // causes before the counting starts.
    mouse.move (*window, { 990.0f, 490.0f });   // hovering is a change of its own
    ASSERT_TRUE (pumpUntil ([&] { return counter.passes > 0; })) << "the counter sees repaints";

    const auto tick = [&] (int n)
    {
        // The counters are reset before each batch of ticks, so every check sees only the passes
        // that followed it.
        counter.passes = counter.gridPasses = 0;
        for (int i = 0; i < n; ++i)
            ticks.timerCallback();
    };
    // A repaint asked for is painted in one pass; waiting for it leaves nothing behind.
    const auto painted = [&] { return pumpUntil ([&] { return counter.passes > 0; }); };
    // After 100 pumps, any grid-only pass means a tick asked for a repaint.
    const auto quiet = [&] { pump (100); return counter.gridPasses == 0; };

    tick (5);
    EXPECT_TRUE (quiet()) << "nothing triggered";
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 36 + 6, 1.0f), 0);
    render (midi);
    tick (1);
    EXPECT_TRUE (painted()) << "a trigger shows";
    // Nine more ticks take the flash to 0, as the fade test shows.
    tick (9);
    EXPECT_TRUE (painted()) << "the flash fades";
    EXPECT_EQ (grid.getFlashLevel (6), 0.0f);
    tick (5);
    EXPECT_TRUE (quiet()) << "faded out: quiet again";
    // The counter is a local, so it is removed from the window before it is destroyed.
    window->removeChildComponent (&counter);
}
