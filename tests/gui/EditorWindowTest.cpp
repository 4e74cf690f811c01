/*
 * Opens a real processor's editor in the shared test window and checks its geometry and state
 * against numbers worked out by hand. Sizes follow a base of 960×720 with 50 more for the keyboard
 * and the browser width when docked, all scaled by a zoom that is clamped to 60..200 %. The page
 * rectangles and group frames come from the layout rules; page requests are mapped to the pages
 * that exist. The window state lives in the processor's UI state, so the tests close and reopen
 * the editor, or pass it through the state chunk into a new processor, to see it restored. Other
 * tests paint the editor into images and read pixels, or track with a mouse listener which
 * component receives the pointer.
 */
#include "gui/GuiDriver.h"
#include "gui/GuiProcessor.h"

#include "editor/MorvelintaqueEditor.h"
#include "editor/ParamChoice.h"
#include "editor/ParamKnob.h"
#include "editor/text/Translation.h"

#include <atomic>
#include <thread>

// The editor as a window: its size under zoom, keyboard and browser, the fixed and the group
// layout, the page mapping, the sidebar drag, the window state through the state chunk and
// what the background and the meters paint. The rectangles expected here are worked out by
// hand from the layout rules and the group tables, in base units.

using namespace morvgui;

namespace
{
using Rect = juce::Rectangle<int>;

// A real processor and its editor inside the shared test window, at the window's top left.
class EditorTest : public GuiTest
{
protected:
    // Every test starts with an open editor on a fresh processor.
    void SetUp() override
    {
        GuiTest::SetUp();
        open();
    }

    // The editor is closed before the base tear-down while the processor still lives.
    void TearDown() override
    {
        close();
        GuiTest::TearDown();
    }

    // Creates the editor from the processor, as a host would, and checks that it is of this
    // editor's type.
    void open()
    {
        editor.reset (dynamic_cast<MorvelintaqueEditor*> (gui->processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        // Room for the largest size a test asks for, so every point is inside the window.
        window->setSize (2000, 1600);
        // The editor sits at the window's origin, so editor coordinates equal window coordinates
        // in the checks.
        window->place (*editor, editor->getBounds().withPosition (0, 0));
        // Lets the first layout and timer ticks run before any test reads the editor.
        pump (10);
    }

    // Only the editor goes; the processor and its UI state stay for the next open.
    void close()
    {
        editor.reset();
    }

    juce::Point<int> size() const { return { editor->getWidth(), editor->getHeight() }; }

    // The frames of one page, in the order the layout stored them.
    std::vector<Rect> framesOf (int page) const
    {
        std::vector<Rect> frames;
        for (const auto& f : editor->getContent().groupFrames)
            if (f.page == page)
                frames.push_back (f.bounds);
        return frames;
    }

    // Declared before the editor, so on destruction the editor goes first and never outlives its
    // processor.
    std::unique_ptr<GuiProcessor> gui = std::make_unique<GuiProcessor>();
    std::unique_ptr<MorvelintaqueEditor> editor;
};

// Notes the component each press, and each move of the pointer, lands on.
struct PointerSpy : juce::MouseListener
{
    void mouseDown (const juce::MouseEvent& e) override { pressed = e.eventComponent; }
    void mouseEnter (const juce::MouseEvent& e) override { under = e.eventComponent; }
    void mouseMove (const juce::MouseEvent& e) override { under = e.eventComponent; }
    juce::Component* pressed = nullptr;
    juce::Component* under = nullptr;
};

// True when the component is the ancestor itself or lies somewhere inside it; null is never
// within.
bool isWithin (juce::Component* c, juce::Component& ancestor)
{
    return c != nullptr && (c == &ancestor || ancestor.isParentOf (c));
}

juce::Colour pixel (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y); }

// Compares red, green and blue only; alpha is ignored.
bool near (juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}
}

TEST_F (EditorTest, WindowSizeFollowsZoomKeyboardAndBrowser)
{
    // A first opening shows the base size of 960×720.
    EXPECT_EQ (size(), juce::Point<int> (960, 720)) << "first opening";

    editor->setKeyboardVisible (true);
    // The keyboard adds 50 units of height.
    EXPECT_EQ (size(), juce::Point<int> (960, 770));
    EXPECT_TRUE (editor->getKeyboard().isVisible());

    editor->setScalePercent (150);
    // 960 × 1.5 = 1440 and 770 × 1.5 = 1155.
    EXPECT_EQ (size(), juce::Point<int> (1440, 1155)) << "150 % with the keyboard";
    editor->setKeyboardVisible (false);
    EXPECT_EQ (size(), juce::Point<int> (1440, 1080)) << "hiding the keyboard keeps the zoom";

    editor->setScalePercent (250);
    // 250 % is clamped to 200 %: 960 × 2 = 1920, 720 × 2 = 1440.
    EXPECT_EQ (size(), juce::Point<int> (1920, 1440)) << "zoom is clamped to 200 %";
    editor->setScalePercent (10);
    // 10 % is clamped to 60 %: 960 × 0.6 = 576, 720 × 0.6 = 432.
    EXPECT_EQ (size(), juce::Point<int> (576, 432)) << "zoom is clamped to 60 %";

    editor->setScalePercent (100);
    editor->setBrowserVisible (true);
    // 960 + 340 = 1300; the content moves right by the browser's width.
    EXPECT_EQ (size(), juce::Point<int> (1300, 720)) << "a docked browser of 340 widens the window";
    EXPECT_EQ (editor->getContent().getBounds(), Rect (340, 0, 960, 720));
    EXPECT_EQ (editor->getSampleBrowser().getBounds(), Rect (0, 0, 340, 720));
    EXPECT_TRUE (editor->getSidebarHandle().isVisible());
    EXPECT_TRUE (editor->getBrowserButton().getToggleState());

    editor->setBrowserOverlay (true);
    // Overlaid, the browser lies over the left of the content, which keeps its place.
    EXPECT_EQ (size(), juce::Point<int> (960, 720)) << "an overlaid browser keeps the width";
    EXPECT_EQ (editor->getContent().getBounds(), Rect (0, 0, 960, 720));
    EXPECT_EQ (editor->getSampleBrowser().getBounds(), Rect (0, 0, 340, 720));

    editor->setBrowserVisible (false);
    EXPECT_FALSE (editor->getSidebarHandle().isVisible());
    EXPECT_EQ (size(), juce::Point<int> (960, 720));
}

TEST_F (EditorTest, SizeLimitsKeepTheProportions)
{
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // The limits are the base size at 60 % and at 200 %, and the aspect ratio stays 960:720.
    EXPECT_EQ (constrainer->getMinimumWidth(), 576);
    EXPECT_EQ (constrainer->getMinimumHeight(), 432);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1920);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1440);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 960.0 / 720.0);

    editor->setKeyboardVisible (true);
    // With the keyboard the height is 770: 770 × 0.6 = 462 and 770 × 2 = 1540.
    EXPECT_EQ (constrainer->getMinimumHeight(), 462);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1540);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 960.0 / 770.0);

    editor->setBrowserVisible (true);   // docked, 340 wide
    // A docked browser makes the width 1300: 1300 × 0.6 = 780 and 1300 × 2 = 2600.
    EXPECT_EQ (constrainer->getMinimumWidth(), 780);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2600);
}

TEST_F (EditorTest, ToolbarTabsAndMasterButtonsSitAtTheirRectangles)
{
    const std::pair<const char*, Rect> toolbar[] = {
        { "Sample-Ordner …", { 816, 8, 128, 28 } }, { "mit Samples", { 702, 8, 108, 28 } },
        { "Speichern …", { 598, 8, 98, 28 } },      { "Laden …", { 514, 8, 78, 28 } },
        { "Neu", { 458, 8, 50, 28 } },              { "Ansicht ▾", { 852, 428, 92, 28 } },
    };
    for (const auto& [caption, bounds] : toolbar)
    {
        // Captions are UTF-8 because some hold the ellipsis or the triangle.
        auto* button = editor->findToolbarButton (juce::CharPointer_UTF8 (caption));
        ASSERT_NE (button, nullptr) << caption;
        EXPECT_EQ (button->getBounds(), bounds) << caption;
    }
    EXPECT_EQ (editor->getTitleLabel().getBounds(), Rect (286, 4, 128, 20));
    EXPECT_EQ (editor->getStatusLabel().getBounds(), Rect (286, 24, 128, 17));
    EXPECT_EQ (editor->getBrowserButton().getBounds(), Rect (16, 428, 92, 28));

    const char* const tabNames[] = { "Zelle", "Effekte", "Modulation", "Synth", "Slicer", "Master" };
    for (int i = 0; i < 6; ++i)
    {
        // Six tabs of 120 each from x 118, so the last ends at 118 + 6 × 120 = 838.
        EXPECT_EQ (editor->getTab (i).getBounds(), Rect (118 + 120 * i, 428, 120, 28)) << i;
        EXPECT_EQ (editor->getTab (i).getButtonText(), juce::String (tabNames[i]));
    }

    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE (editor->getMasterPageButton (i).isVisible()) << "hidden on the cell pages";
    editor->setPage (10);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE (editor->getMasterPageButton (i).isVisible());
        // Four buttons of 112 each from x 16, in a row at y 464, with the first lit on page 10.
        EXPECT_EQ (editor->getMasterPageButton (i).getBounds(), Rect (16 + 112 * i, 464, 112, 22)) << i;
        EXPECT_EQ (editor->getMasterPageButton (i).getToggleState(), i == 0);
    }
    // 928 = 960 − 2 × 16, the width between the side margins.
    EXPECT_EQ (editor->getKeyboard().getBounds(), Rect (16, 722, 928, 40));
}

TEST_F (EditorTest, GroupFramesFollowTheGapAndCompactRules)
{
    // Page 0: two rows of 54-wide knobs; page 5 the same; 10 and 12 compact; 13 one row of 64.
    const std::pair<int, std::vector<Rect>> pages[] = {
        { 0, { { 16, 464, 243, 118 }, { 271, 464, 357, 118 }, { 640, 464, 303, 118 },
               { 16, 594, 261, 118 }, { 289, 594, 375, 118 }, { 676, 594, 267, 118 } } },
        { 5, { { 16, 464, 566, 118 }, { 594, 464, 350, 118 }, { 16, 594, 405, 118 }, { 433, 594, 511, 118 } } },
        { 10, { { 16, 494, 347, 107 }, { 375, 494, 251, 107 }, { 638, 494, 305, 107 },
                { 16, 605, 347, 107 }, { 375, 605, 251, 107 }, { 638, 605, 305, 107 } } },
        { 12, { { 16, 494, 421, 107 }, { 449, 494, 325, 107 }, { 786, 494, 157, 107 },
                { 16, 605, 567, 107 }, { 595, 605, 349, 107 } } },
        { 13, { { 16, 494, 499, 140 }, { 527, 494, 289, 140 }, { 828, 494, 115, 140 } } },
    };
    for (const auto& [page, expected] : pages)
        EXPECT_EQ (framesOf (page), expected) << "page " << page;

    // Page 11 is not a page of its own; requests for it are mapped elsewhere.
    EXPECT_TRUE (framesOf (11).empty()) << "page 11 has no groups of its own";
}

TEST_F (EditorTest, ItemsAndTogglesSitInsideTheirFrames)
{
    const auto& groups = editor->getGroups();
    // On failure it still returns a valid reference, the first group, so the test can go on after
    // ADD_FAILURE.
    const auto groupNamed = [&] (int page, const char* title, int row = 0) -> const MorvelintaqueEditor::KnobGroup&
    {
        for (const auto& g : groups)
            if (g.page == page && g.row == row && g.title == juce::String (juce::CharPointer_UTF8 (title)))
                return g;
        ADD_FAILURE() << title;
        return groups.front();
    };

    const auto& filter = groupNamed (0, "Filter", 1);
    ASSERT_NE (filter.toggle, nullptr);
    // The toggle's right edge is 223 + 44 = 267, and the frame's is 16 + 261 = 277, 10 beyond it.
    EXPECT_EQ (filter.toggle->getBounds(), Rect (223, 600, 44, 20)) << "10 from the frame's right edge";
    EXPECT_EQ (filter.items[0].top->getBounds(), Rect (16 + 25 + 4, 594 + 26 + 18, 94, 44)) << "a lone choice, two rows";
    EXPECT_EQ (filter.items[1].top->getBounds(), Rect (16 + 25 + 102, 594 + 26, 54, 86)) << "a knob, two rows";

    const auto& playback = groupNamed (0, "Wiedergabe");
    EXPECT_EQ (playback.items[0].top->getBounds(), Rect (640 + 16 + 6, 464 + 26 + 8, 84, 28)) << "Reverse";
    EXPECT_EQ (playback.items[0].bottom->getBounds(), Rect (640 + 16 + 6, 464 + 26 + 44, 84, 28)) << "Key-Track";
    EXPECT_EQ (playback.items[2].top->getBounds(), Rect (640 + 16 + 96 + 54 + 4, 464 + 26, 112, 44)) << "output";
    EXPECT_EQ (playback.items[2].bottom->getBounds(), Rect (640 + 16 + 96 + 54 + 4, 464 + 26 + 44, 112, 44)) << "choke";

    const auto& delay1 = groupNamed (10, "Delay 1");
    // In the compact layout the two items of a pair sit side by side, 139 − 37 = 102 apart, not
    // stacked.
    EXPECT_EQ (delay1.items[0].top->getBounds(), Rect (37, 530, 94, 44)) << "compact: the pair side by side";
    EXPECT_EQ (delay1.items[0].bottom->getBounds(), Rect (139, 530, 94, 44));
    ASSERT_NE (delay1.toggle, nullptr);
    EXPECT_EQ (delay1.toggle->getBounds(), Rect (309, 499, 44, 18));

    const auto& ir = groupNamed (12, "IR", 1);
    // The IR group's first item is the editor's IR slot itself.
    EXPECT_EQ (ir.items[0].top, &editor->getIrSlot());
    EXPECT_EQ (editor->getIrSlot().getBounds(), Rect (86, 633, 162, 72));

    // On page 13's single row, items are 104 high.
    EXPECT_EQ (editor->getLimiterMeter().getBounds(), Rect (744, 524, 46, 104)) << "one row: items 104 high";
}

TEST_F (EditorTest, PageRequestsAreMappedAndClamped)
{
    struct Case { int request, shown; };
    // 6 and 8 show page 0, 9 shows 5, 11 shows 10, and out-of-range requests are clamped to 0 or
    // 14. Request 7 opens the last master page shown: 10 the first time, 12 once page 12 has been
    // opened.
    const Case cases[] = { { 6, 0 }, { 8, 0 }, { 9, 5 }, { 11, 10 }, { 7, 10 }, { 99, 14 }, { -3, 0 },
                           { 12, 12 }, { 0, 0 }, { 7, 12 }, { 3, 3 }, { 13, 13 } };
    for (const auto& c : cases)
    {
        editor->setPage (c.request);
        EXPECT_EQ (editor->getPage(), c.shown) << "request " << c.request;
        EXPECT_EQ (gui->processor.getUiState().panel, c.shown) << "saved with the window state";
        // Every page from 10 up is a master page, and the Master tab is lit for each of them.
        EXPECT_EQ (editor->getTab (5).getToggleState(), c.shown >= 10) << "the Master tab lights on every master page";
        EXPECT_EQ (editor->getContent().page, c.shown);
    }

    editor->setPage (5);
    // Page 1 is not shown; asking for it opens the browser, widening the window to 1300, and keeps
    // page 5.
    editor->setPage (1);
    EXPECT_EQ (editor->getPage(), 5) << "1 opens the browser and keeps the page";
    EXPECT_TRUE (editor->getSampleBrowser().isVisible());
    EXPECT_EQ (editor->getWidth(), 1300);
}

TEST_F (EditorTest, PagesShowOnlyTheirOwnControls)
{
    editor->setPage (13);
    EXPECT_TRUE (editor->getLimiterMeter().isVisible());
    EXPECT_FALSE (editor->getCellMeter().isVisible());
    // Only page 13 has a hint, and it is drawn in this area.
    EXPECT_EQ (editor->getContent().hintArea, Rect (18, 650, 924, 60));
    EXPECT_TRUE (editor->getContent().hint.startsWith ("Alle Master-Regler"));

    editor->setPage (5);
    EXPECT_TRUE (editor->getCellMeter().isVisible());
    EXPECT_FALSE (editor->getLimiterMeter().isVisible());
    EXPECT_TRUE (editor->getContent().hint.isEmpty());
    EXPECT_TRUE (editor->getContent().hintArea.isEmpty());

    editor->setPage (12);
    EXPECT_TRUE (editor->getIrSlot().isVisible()) << "the IR group shows its slot";
    editor->setPage (13);
    EXPECT_FALSE (editor->getIrSlot().isVisible());

    // Leaving the slicer while it is enlarged shrinks it; opening it keeps it large.
    editor->setPage (2);
    editor->getSlicer().setLarge (true);
    EXPECT_EQ (editor->getSlicer().getBounds(), Rect (16, 48, 928, 664));
    // Opening the slicer's page again does not shrink it.
    editor->setPage (2);
    EXPECT_TRUE (editor->getSlicer().isLarge());
    editor->setPage (0);
    EXPECT_FALSE (editor->getSlicer().isLarge());
    // Leaving for page 0 shrinks it back into the lower page area.
    EXPECT_EQ (editor->getSlicer().getBounds(), Rect (16, 464, 928, 248));
}

TEST_F (EditorTest, ClickingTabsSwitchesPages)
{
    mouse.click (editor->getTab (1));
    EXPECT_EQ (editor->getPage(), 5);
    // The Master tab opens page 10 the first time.
    mouse.click (editor->getTab (5));
    EXPECT_EQ (editor->getPage(), 10);
    mouse.click (editor->getMasterPageButton (2));
    EXPECT_EQ (editor->getPage(), 13);
    mouse.click (editor->getTab (0));
    mouse.click (editor->getTab (5));
    // After page 13 was opened through its button, the Master tab returns there.
    EXPECT_EQ (editor->getPage(), 13) << "the Master tab opens the last master page";
    mouse.click (editor->getBrowserButton());
    EXPECT_TRUE (editor->getSampleBrowser().isVisible());
    EXPECT_EQ (editor->getWidth(), 1300);
}

TEST_F (EditorTest, SidebarDragIsClampedTo260And520)
{
    editor->setBrowserVisible (true);
    auto& root = editor->getRoot();
    struct Case { float to; int width; };
    const Case cases[] = { { 700.0f, 520 }, { 100.0f, 260 }, { 400.0f, 400 } };
    for (const auto& c : cases)
    {
        // The drag starts at the current browser width, where the sidebar handle sits at 100 %.
        const float from = (float) gui->processor.getUiState().browserWidth;
        mouse.drag (root, { from, 300.0f }, { c.to, 300.0f });
        EXPECT_EQ (gui->processor.getUiState().browserWidth, c.width) << "drag to " << c.to;
        // The window grows or shrinks with the clamped width: 960 + 520, 960 + 260 and 960 + 400.
        EXPECT_EQ (editor->getWidth(), 960 + c.width);
    }
}

TEST_F (EditorTest, WindowStateTravelsThroughTheStateChunk)
{
    // The UI state is set with the editor closed, so the next open reads it from the processor.
    close();
    auto ui = gui->processor.getUiState();
    ui.selection = { 3, 5 };
    ui.focus = 5;
    ui.relative = true;
    gui->processor.setUiState (ui);
    open();

    editor->setScalePercent (120);
    editor->setKeyboardVisible (true);
    editor->setBrowserVisible (true);
    editor->setPage (12);
    const auto saved = gui->processor.getUiState();
    EXPECT_EQ (saved.scale, 120);

    juce::MemoryBlock chunk;
    gui->processor.getStateInformation (chunk);
    close();

    // A new processor, so everything shown after the reopen comes from the chunk alone.
    gui = std::make_unique<GuiProcessor>();
    gui->processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    open();

    EXPECT_EQ (editor->getPage(), 12);
    EXPECT_TRUE (editor->getKeyboard().isVisible());
    EXPECT_TRUE (editor->getSampleBrowser().isVisible());
    // (960 + 340) × 1.2 = 1560 and 770 × 1.2 = 924.
    EXPECT_EQ (size(), juce::Point<int> ((960 + 340) * 120 / 100, 770 * 120 / 100));
    const auto restored = gui->processor.getUiState();
    EXPECT_EQ (restored.scale, 120);
    EXPECT_EQ (restored.panel, 12);
    // The selection, focus and relative mode set before the first open also pass through the
    // chunk.
    EXPECT_EQ (restored.selection, std::vector<int> ({ 3, 5 }));
    EXPECT_EQ (restored.focus, 5);
    EXPECT_TRUE (restored.relative);
}

TEST_F (EditorTest, MakerLinkLiesOverTheBadgeAndNamesTheMakersPage)
{
    // Built with its address (no assignment afterwards, which a UBSan build stops on).
    juce::HyperlinkButton* link = nullptr;
    // The link is found as the content's only hyperlink child; the last one found is used.
    for (auto* child : editor->getContent().getChildren())
        if (auto* l = dynamic_cast<juce::HyperlinkButton*> (child))
            link = l;
    ASSERT_NE (link, nullptr);
    const juce::String page ("https://ostrel-soft.example/morvelintaque");
    EXPECT_EQ (link->getURL().toString (false), page);
    // The link has no text of its own; it lies over the badge, 200×36 at (14, 4).
    EXPECT_EQ (link->getButtonText(), "");
    EXPECT_EQ (link->getTooltip(), page + juce::String::fromUTF8 ("  ·  Morvelintaque v1.0.0"));
    EXPECT_EQ (link->getBounds(), Rect (14, 4, 200, 36));
}

TEST_F (EditorTest, ClosingTheEditorLeavesTheWindowStateAlone)
{
    editor->setPage (5);
    auto ui = gui->processor.getUiState();
    ui.panel = 13;   // what a host might restore while the editor is open
    gui->processor.setUiState (ui);
    close();
    // The processor keeps what was set while the editor was open, because closing does not write
    // the editor's page back.
    EXPECT_EQ (gui->processor.getUiState().panel, 13) << "the destructor does not save";
    open();
    EXPECT_EQ (editor->getPage(), 13);
}

TEST_F (EditorTest, BackgroundPaintsStripLinesAndAccentBars)
{
    // Painted at scale 1 so pixel coordinates equal layout units.
    const auto image = editor->getContent().createComponentSnapshot (editor->getContent().getLocalBounds(), true, 1.0f);
    const struct { int x, y; juce::uint32 colour; const char* what; } probes[] = {
        { 480, 1, Palette::orange, "the middle of the top strip" },
        { 1, 1, Palette::highlight, "the strip's left end" },
        { 958, 1, Palette::accent, "the strip's right end" },
        { 480, 44, 0xFF1D3B66, "the line under the header" },
        { 480, 456, Palette::outline, "the line above the page area" },
        { 40, 466, Palette::accent, "the accent bar of the first group" },
    };
    for (const auto& p : probes)
        EXPECT_TRUE (near (pixel (image, p.x, p.y), juce::Colour (p.colour), 12))
            << p.what << ": " << pixel (image, p.x, p.y).toDisplayString (true);

    // Six units below the line the colour differs, so the line is no thicker than it should be.
    EXPECT_FALSE (near (pixel (image, 480, 50), juce::Colour (0xFF1D3B66), 2)) << "the header line is one unit high";
    EXPECT_GT (editor->getContent().versionArea.getX(), 67.0f) << "the version follows the credit";
    EXPECT_NE (editor->getContent().badge, nullptr) << "the badge parses";
}

TEST (EditorGrMeter, TextsFollowTheShownReduction)
{
    // Below 0.1 the text is "0"; below 10 it shows one decimal, so 9.94 gives "-9.9"; from 10 up
    // it shows whole numbers, so 12.4 gives "-12".
    const std::pair<float, const char*> cases[] = { { 0.0f, "0" }, { 0.09f, "0" }, { 0.1f, "-0.1" }, { 9.5f, "-9.5" },
                                                    { 9.94f, "-9.9" }, { 12.4f, "-12" }, { 24.0f, "-24" } };
    for (const auto& [db, text] : cases)
        EXPECT_EQ (MorvelintaqueEditor::GrMeter::valueText (db), juce::String (text)) << db;
}

TEST (EditorGrMeter, JumpsUpClampsAt24AndFallsByAQuarterPerPaint)
{
    MorvelintaqueEditor::GrMeter meter;
    meter.setBounds (0, 0, 46, 104);
    float source = 30.0f;
    meter.valueSource = [&] { return source; };

    // A snapshot paints the meter, and each paint reads the source once; 30 is clamped to 24.
    auto image = meter.createComponentSnapshot (meter.getLocalBounds(), false, 1.0f);
    EXPECT_FLOAT_EQ (meter.shown, 24.0f);
    EXPECT_EQ (MorvelintaqueEditor::GrMeter::valueText (meter.shown), "-24");
    // The bar (x 16..30, y 22..84) is orange down to its bottom.
    EXPECT_TRUE (near (image.getPixelAt (23, 80), juce::Colour (Palette::orange), 10));

    source = 0.0f;
    // With the source at zero each paint keeps three quarters: 24 × 0.75 = 18, then 13.5, then
    // 10.125.
    const float falls[] = { 18.0f, 13.5f, 10.125f };
    for (float expected : falls)
    {
        image = meter.createComponentSnapshot (meter.getLocalBounds(), false, 1.0f);
        EXPECT_FLOAT_EQ (meter.shown, expected);
    }
    EXPECT_FALSE (near (image.getPixelAt (23, 80), juce::Colour (Palette::orange), 10)) << "the bar has fallen";

    // Starting from zero, a negative source leaves the shown value at zero instead of raising it.
    source = -5.0f;   // a negative source counts as none
    meter.shown = 0.0f;
    meter.createComponentSnapshot (meter.getLocalBounds(), false, 1.0f);
    EXPECT_FLOAT_EQ (meter.shown, 0.0f);
}

TEST_F (EditorTest, LanguageSwitchRetranslatesAndKeepsThePage)
{
    editor->setPage (12);
    {
        ScopedLanguage english (1);
        // The switch reaches the editor through a broadcast, so the new captions appear only after
        // pumping.
        EXPECT_TRUE (pumpUntil ([&] { return editor->getTab (0).getButtonText() == "Cell"; }))
            << "the editor follows the appearance broadcaster";
        EXPECT_EQ (editor->getPage(), 12);
        // The layout is rebuilt on the switch, and page 12 again has its five frames.
        EXPECT_EQ (framesOf (12).size(), 5u) << "the page is laid out again";
        EXPECT_EQ (editor->getGroups().front().title, juce::String (juce::CharPointer_UTF8 ("Hüllkurve & Pitch")))
            << "group titles stay German sources; the painter translates them";
    }
    // When the scope ends the previous language returns, and the tabs follow on a later tick.
    EXPECT_TRUE (pumpUntil ([&] { return editor->getTab (0).getButtonText() == "Zelle"; }));
}

TEST_F (EditorTest, KeyboardSpansC0ToC6AndMarksAKey)
{
    editor->setKeyboardVisible (true);
    auto& keyboard = editor->getKeyboard();
    EXPECT_EQ (keyboard.getRangeStart(), 24);
    EXPECT_EQ (keyboard.getRangeEnd(), 96);
    // Notes 24 to 96 span six octaves: 6 × 7 + 1 = 43 white keys, all in the 928-wide keyboard.
    EXPECT_FLOAT_EQ (keyboard.getKeyWidth(), 928.0f / 43.0f) << "43 white keys over 928 units";
    EXPECT_EQ (juce::MidiMessage::getMidiNoteName (24, true, true, keyboard.getOctaveForMiddleC()), "C0");

    // Paints the keyboard and reads a pixel 4 units above the bottom of the key's rectangle, at
    // its centre.
    const auto bottomOfKey = [&] (int note)
    {
        const auto image = keyboard.createComponentSnapshot (keyboard.getLocalBounds(), true, 1.0f);
        const auto key = keyboard.getRectangleForKey (note);
        return image.getPixelAt (juce::roundToInt (key.getCentreX()), juce::roundToInt (key.getBottom()) - 4);
    };
    EXPECT_FALSE (near (bottomOfKey (38), juce::Colour (Palette::orange), 20));
    keyboard.setMarkedKey (38);
    EXPECT_TRUE (near (bottomOfKey (38), juce::Colour (Palette::orange), 20)) << "the marked key carries an orange bar";
}

TEST_F (EditorTest, EnlargedSlicerLiesOverEverythingInItsAreaAndTakesEveryClick)
{
    // With two cells selected, "Relativ" is enabled, so a click that reached it would change the
    // UI state.
    editor->getCellMatrix().setSelection ({ 0, 1 }, 0);   // two cells: "Relativ" can be chosen
    ASSERT_TRUE (editor->getRelativeButton().isEnabled());
    mouse.click (editor->getTab (4));
    ASSERT_EQ (editor->getPage(), 2);
    auto& slicer = editor->getSlicer();
    // The slicer is enlarged by its own size toggle, and then fills 16..944 × 48..712.
    mouse.click (slicer.sizeToggle);
    ASSERT_TRUE (slicer.isLarge());
    ASSERT_EQ (slicer.getBounds(), Rect (16, 48, 928, 664));

    PointerSpy spy;
    editor->addMouseListener (&spy, true);
    for (int percent : { 100, 150 })
    {
        // A new zoom lays the editor out again; the slicer must stay large and on top afterwards.
        editor->setScalePercent (percent);
        pump (5);
        ASSERT_TRUE (slicer.isLarge()) << "a new size keeps the slicer large";

        // The pointer over every part of the slicer's area finds the slicer, whatever lay there before.
        int elsewhere = 0;
        // A 9-unit grid of points kept 2 units inside the enlarged area on each side.
        for (int y = 50; y < 710; y += 9)
            for (int x = 18; x < 942; x += 9)
            {
                spy.under = nullptr;
                mouse.move (editor->getContent(), { (float) x, (float) y });
                // Every covered point is counted, but only the first three are reported, so that
                // one fault does not flood the log.
                if (! isWithin (spy.under, slicer) && ++elsewhere <= 3)
                    ADD_FAILURE() << percent << " %: at " << x << ", " << y << " the pointer is over "
                                  << (spy.under != nullptr ? typeid (*spy.under).name() : "nothing");
            }
        EXPECT_EQ (elsewhere, 0) << percent << " %: points of the enlarged slicer that something else covers";

        // A click where the controls of the cell page lay goes to the slicer and changes nothing.
        const std::pair<juce::Component*, const char*> covered[] = {
            { editor->getCellKnob (quib::P::volume), "Pegel" }, { editor->getCellKnob (quib::P::pan), "Pan" },
            { editor->getCellKnob (quib::P::tune), "Tune" },    { editor->getCellKnob (quib::P::fine), "Fein" },
            { &editor->getSynthButton(), "Synth" },             { &editor->getBrowserButton(), "« Browser" },
            { &editor->getAbsoluteButton(), "Absolut" },        { &editor->getRelativeButton(), "Relativ" },
            { &editor->getCellMatrix(), "the grid" },           { &editor->getTab (0), "Zelle" },
        };
        for (const auto& [component, name] : covered)
        {
            spy.pressed = nullptr;
            // The centre of each control that lay under the slicer, in content coordinates, where
            // the click is sent.
            const auto centre = editor->getContent().getLocalPoint (component, component->getLocalBounds().toFloat().getCentre());
            mouse.click (editor->getContent(), centre);
            EXPECT_TRUE (isWithin (spy.pressed, slicer)) << percent << " %: a click on " << name;
        }
        pump (5);
        EXPECT_EQ (editor->getPage(), 2) << "neither a tab nor Synth switched the page";
        EXPECT_TRUE (slicer.isLarge());
        EXPECT_FALSE (editor->getSampleBrowser().isVisible()) << "« Browser stayed shut";
        EXPECT_EQ (gui->processor.getCell (0).source, 0) << "Synth did not turn the cell into a synth";
        EXPECT_FALSE (gui->processor.getUiState().relative) << "Relativ was not chosen";
        // Each of the four cell knobs still holds its default, so no click reached them.
        for (int p : { quib::P::volume, quib::P::pan, quib::P::tune, quib::P::fine })
            EXPECT_EQ (gui->processor.getCellParam (0, p), cellSpec (p).def) << cellSpec (p).id;
    }

    // A notice shown over it stays readable, also after the next layout.
    auto& notice = editor->getNotice();
    notice.show ("Kein Platz");
    // A fresh layout must keep the notice above the slicer.
    editor->resized();
    spy.under = nullptr;
    mouse.move (editor->getContent(), editor->getContent().getLocalPoint (&notice, notice.getLocalBounds().toFloat().getCentre()));
    EXPECT_TRUE (isWithin (spy.under, notice));
    mouse.click (notice.ok);
    EXPECT_FALSE (notice.isVisible());
    editor->removeMouseListener (&spy);

    // Small again, it gives the cell strip and the wave editor back.
    mouse.click (slicer.sizeToggle);
    EXPECT_FALSE (slicer.isLarge());
    spy.pressed = nullptr;
    editor->addMouseListener (&spy, true);
    // Once small again, the slicer no longer covers the controls, and the click reaches "Relativ".
    mouse.click (editor->getRelativeButton());
    editor->removeMouseListener (&spy);
    EXPECT_TRUE (isWithin (spy.pressed, editor->getRelativeButton()));
    EXPECT_TRUE (gui->processor.getUiState().relative);
}

TEST_F (EditorTest, ClosingWhileNotesComeFromOtherThreadsLeavesTheKeyboardAlone)
{
    // Preview notes come from the samples pool and MIDI from the audio thread, and the on-screen
    // keyboard listens to the state they go to: it must stop listening before it starts being
    // destroyed. (A thread sanitizer build sees the keyboard torn down under a note otherwise.)
    for (int round = 0; round < 6; ++round)
    {
        editor->setKeyboardVisible (true);
        pump (5);
        std::atomic<bool> stop { false };
        std::atomic<int> notes { 0 };
        // Sends notes on and off without pause until told to stop, counting them.
        std::thread player ([&]
        {
            while (! stop)
            {
                gui->processor.keyboardNoteOn (60, 0.8f);
                gui->processor.keyboardNoteOff (60);
                ++notes;
            }
        });
        // Waits until notes are really flowing, so the close below overlaps them.
        while (notes.load() < 20)
            std::this_thread::yield();
        // The editor is destroyed while the thread is still sending notes.
        close();
        stop = true;
        player.join();
        EXPECT_GE (notes.load(), 20);
        // Reopens for the next round; the last editor is closed by the tear-down.
        open();
    }
}
