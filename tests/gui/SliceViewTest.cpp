/*
 * Drives a SliceView in a real window with the driver's mouse and keys, and checks its markers,
 * selection, auditions and zoom through its getters and its two callbacks. The fixture loads a
 * 2-second loop cut at 0.25, 0.5 and 0.75. It records every onSlicesChanged list in `reports` and
 * every onPlaySlice call in `played`, so each test can check what the view reported as well as its
 * state. Points are placed by loop fraction through at(), which is only right while the whole loop
 * is shown. Table-driven tests reset the markers and the lists at the start of each case.
 */
#include "gui/GuiDriver.h"

#include "panels/SliceView.h"
#include "support/TestSamples.h"

// The slicer's waveform through a real window: adding, removing and dragging markers with the
// mouse, choosing slices with keys, and the limits of zooming. The view is 812 wide, so its
// wave area is 800 pixels from x = 6: fraction t lies at x = 6 + 800 t while the whole loop shows.

using namespace morvgui;

namespace
{
using Mods = juce::ModifierKeys;
using Markers = std::vector<float>;

// One record per onPlaySlice call: the slice index and the start and end fractions exactly as the
// view passed them.
struct Played { int slice; float start, end; };

class SliceViewTest : public GuiTest
{
protected:
    // The callbacks are installed only after the first setMarkers, so that call can never appear
    // in `reports`. The pump lets the window lay the view out before the first click.
    void SetUp() override
    {
        GuiTest::SetUp();
        window->setSize (900, 300);
        window->place (view, { 10, 10, 812, 208 });
        view.setSample (loop);
        view.setMarkers ({ 0.25f, 0.5f, 0.75f });
        view.onSlicesChanged = [this] (const Markers& m) { reports.push_back (m); };
        view.onPlaySlice = [this] (int s, float a, float b) { played.push_back ({ s, a, b }); };
        pump (10);
    }

    // Maps a loop fraction to a point in the view, for example t = 0.25 gives x = 206. y = 100
    // lies inside the 208-pixel-high view, away from its edges.
    static juce::Point<float> at (float t) { return { 6.0f + 800.0f * t, 100.0f }; }

    // 88200 frames at 44100 Hz, so 0.001 of this loop is 2 ms, the narrowest view the zoom test
    // expects.
    std::shared_ptr<quib::SampleData> loop = morvtest::makeSample (88200, 44100.0);   // 2 s
    SliceView view;
    std::vector<Markers> reports;
    std::vector<Played> played;
};
}

TEST_F (SliceViewTest, RightOrCtrlClickAddsMarkersAwayFromTheEnds)
{
    // Each case gives the click fraction, the keyboard modifiers, the mouse-button modifiers, the
    // expected sorted markers afterwards and a label.
    struct Case { float t; Mods keys; Mods buttons; Markers after; const char* what; };
    const auto right = Mods::rightButtonModifier, left = Mods::leftButtonModifier;
    const Case cases[] = {
        { 0.1f, {}, right, { 0.1f, 0.25f, 0.5f, 0.75f }, "right click adds and sorts" },
        { 0.9f, Mods::ctrlModifier, left, { 0.25f, 0.5f, 0.75f, 0.9f }, "Ctrl click adds" },
        { 0.001f, {}, right, { 0.25f, 0.5f, 0.75f }, "within 0.2 % of the start" },
        { 0.999f, Mods::ctrlModifier, left, { 0.25f, 0.5f, 0.75f }, "within 0.2 % of the end" },
    };
    for (const auto& c : cases)
    {
        // Every case starts from the same three markers and an empty report list, so a marker
        // added by one case cannot shift the next.
        view.setMarkers ({ 0.25f, 0.5f, 0.75f });
        reports.clear();
        mouse.click (view, at (c.t), c.keys, c.buttons);
        // The size is asserted first, so the index loop below never reads past the shorter vector.
        ASSERT_EQ (view.getMarkers().size(), c.after.size()) << c.what;
        for (size_t i = 0; i < c.after.size(); ++i)
            EXPECT_NEAR (view.getMarkers()[i], c.after[i], 1.0e-6f) << c.what;
        // A refused click leaves three markers and must report nothing. An added marker reports
        // exactly once.
        EXPECT_EQ (reports.size(), c.after.size() == 3 ? 0u : 1u) << c.what;
        // Adding a marker is no audition: neither a right click nor a Ctrl click may play a slice.
        EXPECT_TRUE (played.empty()) << c.what;
    }
}

TEST_F (SliceViewTest, RightOrAltClickOnAMarkerRemovesItAndKeepsTheSelectionValid)
{
    // A plain left click at 0.9 selects slice 3, the last of four (0.75 to 1).
    mouse.click (view, at (0.9f));
    ASSERT_EQ (view.getSelectedSlice(), 3);

    // The click lands 3 pixels right of the marker at x = 606, so removal must accept a click near
    // a marker, not only an exact hit.
    mouse.click (view, at (0.75f) + juce::Point<float> (3.0f, 0.0f), {}, Mods::rightButtonModifier);
    EXPECT_EQ (view.getMarkers(), (Markers { 0.25f, 0.5f }));
    // With 0.75 gone only three slices remain. Index 3 would be out of range, so the selection
    // must become 2, which is still the last slice.
    EXPECT_EQ (view.getSelectedSlice(), 2) << "the selected last slice is still the last";

    // Alt with the default left button removes a marker as well.
    mouse.click (view, at (0.25f), Mods::altModifier);
    EXPECT_EQ (view.getMarkers(), (Markers { 0.5f }));
    // Each removal reports the whole remaining list once, in order.
    EXPECT_EQ (reports, (std::vector<Markers> { { 0.25f, 0.5f }, { 0.5f } }));
}

TEST_F (SliceViewTest, DraggedMarkersStayClearOfNeighboursAndEndsAndReportOnce)
{
    struct Case { float from, to; Markers after; const char* what; };
    // A dragged marker stops 0.002 short of its neighbours and of both ends. For example 0.25 +
    // 0.002 = 0.252, 0.75 - 0.002 = 0.748, and the ends give 0.002 and 0.998.
    const Case cases[] = {
        { 0.5f, 0.1f, { 0.25f, 0.252f, 0.75f }, "past the left neighbour" },
        { 0.5f, 0.95f, { 0.25f, 0.748f, 0.75f }, "past the right neighbour" },
        { 0.25f, -0.1f, { 0.002f, 0.5f, 0.75f }, "to the start" },
        { 0.75f, 1.1f, { 0.25f, 0.5f, 0.998f }, "to the end" },
        { 0.5f, 0.6f, { 0.25f, 0.6f, 0.75f }, "freely between" },
    };
    for (const auto& c : cases)
    {
        view.setMarkers ({ 0.25f, 0.5f, 0.75f });
        reports.clear();
        mouse.drag (view, at (c.from), at (c.to));
        // Exactly one report per drag gesture, not one per mouse move.
        ASSERT_EQ (reports.size(), 1u) << c.what;
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR (reports[0][i], c.after[i], 1.0e-5f) << c.what << " marker " << i;
    }
    // `played` collects over all five drags and is checked once at the end.
    EXPECT_TRUE (played.empty()) << "a drag plays nothing";
}

TEST_F (SliceViewTest, KeysStepThroughSlicesWrappingAtBothEnds)
{
    // A left click at 0.1 selects slice 0, plays it and must give the view keyboard focus, so the
    // keys below reach it.
    mouse.click (view, at (0.1f));
    ASSERT_TRUE (view.hasKeyboardFocus (false));
    ASSERT_EQ (played.size(), 1u);
    EXPECT_EQ (played[0].slice, 0);
    EXPECT_EQ (played[0].end, 0.25f);

    struct Case { juce::KeyPress key; int slice; const char* what; };
    const auto shift = Mods::shiftModifier;
    // The cases run in order, each starting from the slice the previous one left: 0 → 3 → 0 → 1 →
    // 0 → 3 → 3.
    const Case cases[] = {
        { juce::KeyPress (juce::KeyPress::leftKey), 3, "left on the first wraps to the last" },
        { juce::KeyPress (juce::KeyPress::rightKey), 0, "right on the last wraps to the first" },
        { juce::KeyPress (juce::KeyPress::tabKey), 1, "Tab goes on" },
        { juce::KeyPress (juce::KeyPress::tabKey, shift, 0), 0, "Shift+Tab goes back" },
        { juce::KeyPress (juce::KeyPress::tabKey, shift, 0), 3, "and wraps" },
        { juce::KeyPress (juce::KeyPress::spaceKey), 3, "space plays it again" },
    };
    for (const auto& c : cases)
    {
        played.clear();
        // key() returns whether the window consumed the key.
        EXPECT_TRUE (mouse.key (*window, c.key)) << c.what;
        EXPECT_EQ (view.getSelectedSlice(), c.slice) << c.what;
        ASSERT_EQ (played.size(), 1u) << c.what;
        EXPECT_EQ (played[0].slice, c.slice) << c.what;
    }
    // played[0] now comes from the last case, space on slice 3, which spans 0.75 to 1.
    EXPECT_EQ (played[0].start, 0.75f);
    EXPECT_EQ (played[0].end, 1.0f);
    // A key the view does not use must return false so the window can pass it on.
    EXPECT_FALSE (mouse.key (*window, juce::KeyPress ('q', {}, 'q'))) << "unused keys pass on";
}

TEST_F (SliceViewTest, ZoomNeverGoesBelowTwoMillisecondsOrOutsideTheLoop)
{
    // Each case gives the loop length in frames at 44100 Hz, the requested view bounds a and b,
    // and the expected start and end.
    struct Case { int length; float a, b, start, end; const char* what; };
    // The narrowest view is 2 ms but never under 0.0005 of the loop, and it grows rightward from
    // a. 2 ms is 0.001 of 2 s, 0.0002 of 10 s (raised to 0.0005) and 0.004 of 0.5 s. Out-of-range
    // views keep their width and slide inside: -0.3..0.1 becomes 0..0.4, and 0.9..1.5 becomes
    // 0.4..1.
    const Case cases[] = {
        { 88200, 0.5f, 0.5f, 0.5f, 0.501f, "2 s loop: 2 ms is 0.001" },
        { 441000, 0.5f, 0.5f, 0.5f, 0.5005f, "10 s loop: at least 0.0005" },
        { 22050, 0.3f, 0.301f, 0.3f, 0.304f, "0.5 s loop: 0.004" },
        { 88200, -0.3f, 0.1f, 0.0f, 0.4f, "before the start" },
        { 88200, 0.9f, 1.5f, 0.4f, 1.0f, "past the end" },
        { 88200, -1.0f, 3.0f, 0.0f, 1.0f, "wider than the loop" },
    };
    for (const auto& c : cases)
    {
        view.setSample (morvtest::makeSample (c.length, 44100.0));
        view.setView (c.a, c.b);
        EXPECT_NEAR (view.getViewStart(), c.start, 1.0e-6f) << c.what;
        EXPECT_NEAR (view.getViewEnd(), c.end, 1.0e-6f) << c.what;
    }

    view.setSample (loop);
    // Selecting slice 2 also focuses the view, so the '+' and '-' keys reach it.
    mouse.click (view, at (0.6f));
    // Twenty presses are more than enough, so the width must stop at 0.001 however often '+' is
    // pressed.
    for (int i = 0; i < 20; ++i)
        mouse.key (*window, juce::KeyPress ('+', {}, '+'));
    EXPECT_NEAR (view.getViewEnd() - view.getViewStart(), 0.001f, 1.0e-6f) << "+ stops at the narrowest view";
    // Twenty '-' presses must end at the whole loop and go no further.
    for (int i = 0; i < 20; ++i)
        mouse.key (*window, juce::KeyPress ('-', {}, '-'));
    EXPECT_EQ (view.getViewStart(), 0.0f);
    EXPECT_EQ (view.getViewEnd(), 1.0f);

    view.setView (0.2f, 0.4f);
    // The view is 0.2 wide. One wheel step of -1 scrolls right by half of that, moving the start
    // from 0.2 to 0.3.
    mouse.wheel (view, at (0.3f), -1.0f);
    EXPECT_NEAR (view.getViewStart(), 0.3f, 1.0e-6f) << "a wheel step scrolls half the visible width";
}

TEST_F (SliceViewTest, ZKeyAndButtonsSwitchAutoZoom)
{
    mouse.click (view, at (0.6f));   // slice 2: 0.5 to 0.75
    // 'z' turns on auto zoom. Slice 2 is 0.25 wide, and 12 % of that (0.03) is added on each side,
    // giving 0.47 to 0.78.
    mouse.key (*window, juce::KeyPress ('z', {}, 'z'));
    EXPECT_TRUE (view.isAutoZoom());
    EXPECT_TRUE (view.autoZoomButton.getToggleState());
    EXPECT_NEAR (view.getViewStart(), 0.47f, 1.0e-6f) << "12 % margins";
    EXPECT_NEAR (view.getViewEnd(), 0.78f, 1.0e-6f);

    // Slice 3 with its margins would be 0.72 to 1.03. The view keeps its 0.31 width and slides
    // back inside the loop to 0.69 to 1.0.
    mouse.key (*window, juce::KeyPress (juce::KeyPress::rightKey));
    EXPECT_NEAR (view.getViewStart(), 0.69f, 1.0e-6f) << "the next slice fills the view, kept inside the loop";
    EXPECT_NEAR (view.getViewEnd(), 1.0f, 1.0e-6f);

    // Shift+Z turns auto zoom off and shows the whole loop again.
    mouse.key (*window, juce::KeyPress ('Z', Mods::shiftModifier, 'Z'));
    EXPECT_FALSE (view.isAutoZoom());
    EXPECT_EQ (view.getViewStart(), 0.0f);
    EXPECT_EQ (view.getViewEnd(), 1.0f);

    view.setAutoZoom (true);
    // triggerClick is asynchronous, so the pump lets the click land before its effects are
    // checked.
    view.wholeButton.triggerClick();
    pump (10);
    EXPECT_FALSE (view.isAutoZoom());
    EXPECT_FALSE (view.autoZoomButton.getToggleState());
    EXPECT_EQ (view.getViewEnd() - view.getViewStart(), 1.0f);
}

TEST_F (SliceViewTest, ANewSampleResetsViewAndSelectionAndNoSampleIgnoresInput)
{
    mouse.click (view, at (0.6f));
    view.setView (0.5f, 0.6f);
    // Passing the same shared pointer again must keep both the selection and the view.
    view.setSample (loop);
    EXPECT_EQ (view.getSelectedSlice(), 2) << "the same sample keeps them";
    EXPECT_NEAR (view.getViewStart(), 0.5f, 1.0e-6f);

    // A different sample must reset the selection to -1 and the view start to 0.
    view.setSample (morvtest::makeSample (1000, 44100.0));
    EXPECT_EQ (view.getSelectedSlice(), -1);
    EXPECT_EQ (view.getViewStart(), 0.0f);

    view.setSample (nullptr);
    played.clear();
    // With no sample, neither a right click nor a left click may add a marker or play anything.
    mouse.click (view, at (0.1f), {}, Mods::rightButtonModifier);
    mouse.click (view, at (0.1f));
    EXPECT_TRUE (played.empty());
    // Nothing in this test, not even the sample changes, may report a marker list.
    EXPECT_TRUE (reports.empty());
}
