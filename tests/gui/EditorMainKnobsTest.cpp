#include "gui/EditorFixture.h"

#include "editor/ParamKnob.h"
#include "support/TestHelpers.h"

#include <cmath>

// The four main knobs (Pegel, Pan, Tune, Fein) sit edge to edge. At every window size a person
// can reach, through the view menu or by dragging the window's corner, a press anywhere in one
// knob's value box must reach that knob and no other, however the zoom rounds the pointer.

using namespace morvgui;

namespace
{
constexpr int mainParams[4] = { quib::P::volume, quib::P::pan, quib::P::tune, quib::P::fine };

// Notes the component that each press lands on.
struct PressSpy : juce::MouseListener
{
    void mouseDown (const juce::MouseEvent& e) override { pressed = e.eventComponent; }
    juce::Component* pressed = nullptr;
};

class EditorMainKnobs : public EditorFixture
{
protected:
    ParamKnob& knob (int k) { return *editor->getCellKnob (mainParams[k]); }
    juce::Label& valueBox (int k) { return *dynamic_cast<juce::Label*> (knob (k).slider.getChildComponent (0)); }

    // The main knob that holds `c`, or -1.
    int knobHolding (juce::Component* c)
    {
        for (int k = 0; k < 4; ++k)
            if (c != nullptr && (c == &knob (k) || knob (k).isParentOf (c)))
                return k;
        return -1;
    }

    // Back to the defaults, and the knobs show them again: the refresh that brings a knob
    // back closes its value box, so it must not come while a test types into it.
    void resetMainParams()
    {
        bool changed = false;
        for (int p : mainParams)
            if (processor().getCellParam (0, p) != cellSpec (p).def)
            {
                processor().setCellParam ({ 0 }, p, cellSpec (p).def, 0, false);
                changed = true;
            }
        if (changed)
            pumpUntil ([&]
            {
                for (int k = 0; k < 4; ++k)
                    if (knob (k).slider.getValue() != cellSpec (mainParams[k]).def)
                        return false;
                return true;
            });
    }

    // The main parameters that left their defaults, as ids.
    juce::String movedParams()
    {
        juce::String moved;
        for (int p : mainParams)
            if (processor().getCellParam (0, p) != cellSpec (p).def)
                moved << cellSpec (p).id << " ";
        return moved.trim();
    }

    // The window's pixels that show knob k's value box: whole pixels, as the X server reports
    // the pointer, whose centres lie in the box. Its outer ring, where rounding decides, and
    // its centre.
    std::vector<juce::Point<float>> pixelsOfValueBox (int k)
    {
        const auto box = window->getLocalArea (&valueBox (k), valueBox (k).getLocalBounds().toFloat());
        const int left = (int) std::ceil (box.getX() - 0.5f), right = (int) std::ceil (box.getRight() - 0.5f) - 1;
        const int top = (int) std::ceil (box.getY() - 0.5f), bottom = (int) std::ceil (box.getBottom() - 0.5f) - 1;
        std::vector<juce::Point<float>> pixels;
        for (int x = left; x <= right; ++x)
            for (int y : { top, bottom })
                pixels.push_back ({ (float) x, (float) y });
        for (int y = top + 1; y < bottom; ++y)
            for (int x : { left, right })
                pixels.push_back ({ (float) x, (float) y });
        pixels.push_back (box.getCentre().toInt().toFloat());
        return pixels;
    }

    // Presses at every pixel of each main knob's value box and drags 30 pixels up: the press
    // must land in that knob, and only its own parameter may move. A click in the middle of
    // the box opens its text field, and a typed value goes to that knob's parameter alone.
    void checkEveryValueBox (const juce::String& size)
    {
        pump (5);
        PressSpy spy;
        editor->addMouseListener (&spy, true);
        for (int k = 0; k < 4; ++k)
        {
            const auto ownId = juce::String (cellSpec (mainParams[k]).id);
            int wrong = 0;
            for (auto pixel : pixelsOfValueBox (k))
            {
                resetMainParams();
                spy.pressed = nullptr;
                mouse.drag (*window, pixel, pixel - juce::Point<float> (0.0f, 30.0f));
                const int pressedKnob = knobHolding (spy.pressed);
                const auto moved = movedParams();
                if (((pressedKnob >= 0 && pressedKnob != k) || (moved.isNotEmpty() && moved != ownId)) && ++wrong <= 3)
                    ADD_FAILURE() << size << ": a press at " << pixel.toString() << " in the value box of " << ownId
                                  << " went to " << (pressedKnob >= 0 ? cellSpec (mainParams[pressedKnob]).id : "none")
                                  << " and moved [" << moved << "]";
            }
            EXPECT_EQ (wrong, 0) << size << ": presses in the value box of " << ownId << " taken by another knob";

            resetMainParams();
            mouse.click (*window, window->getLocalArea (&valueBox (k), valueBox (k).getLocalBounds().toFloat()).getCentre());
            EXPECT_TRUE (valueBox (k).isBeingEdited()) << size << ": a click opens the text field of " << ownId;
            pumpUntil ([] { return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr; });
            const int focused = knobHolding (juce::Component::getCurrentlyFocusedComponent());
            EXPECT_EQ (focused, k) << size << ": the keyboard goes to " << ownId;
            mouse.type (*window, "7");
            mouse.key (*window, juce::KeyPress (juce::KeyPress::returnKey));
            pumpUntil ([&] { return ! valueBox (k).isBeingEdited(); });
            EXPECT_EQ (movedParams(), ownId) << size << ": typing 7 into the value box of " << ownId;
            window->grabKeyboardFocus();
        }
        editor->removeMouseListener (&spy);
        resetMainParams();
    }

    juce::Component* corner()
    {
        for (auto* child : editor->getChildren())
            if (auto* c = dynamic_cast<juce::ResizableCornerComponent*> (child))
                return c;
        return nullptr;
    }

    // Drags the window's corner as a person does, towards a height of `percent` of the base.
    // The corner moves with the window, so the drag is reckoned in the window's coordinates.
    void dragCornerTowards (double percent)
    {
        auto* c = corner();
        ASSERT_NE (c, nullptr) << "the window has a corner to drag";
        const float dy = (float) (720.0 * percent / 100.0 - editor->getHeight());
        const auto from = window->getLocalPoint (c, c->getLocalBounds().toFloat().getCentre());
        mouse.drag (*window, from, from + juce::Point<float> (dy * 960.0f / 720.0f, dy), {}, juce::ModifierKeys::leftButtonModifier, 12);
        pump (5);
    }

    juce::String sizeName() const
    {
        return juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight()) + " ("
             + juce::String (editor->zoomFactor() * 100.0, 1) + " %)";
    }
};
}

TEST_F (EditorMainKnobs, EveryZoomOfTheViewMenuKeepsEachValueBoxToItsOwnKnob)
{
    int sizes = 0;
    for (const auto& entry : entriesOf (editor->viewMenu()))
    {
        if (! entry.text.endsWith (" %") || entry.action == nullptr)
            continue;
        entry.action();
        EXPECT_EQ (juce::roundToInt (editor->zoomFactor() * 100.0), entry.text.getIntValue()) << entry.text;
        checkEveryValueBox (entry.text + " from the view menu");
        ++sizes;
    }
    EXPECT_EQ (sizes, 7) << "75, 90, 100, 115, 125, 150 and 175 %";
}

TEST_F (EditorMainKnobs, EverySizeTheWindowCornerReachesKeepsEachValueBoxToItsOwnKnob)
{
    // Beyond both ends the corner stops at 60 and 200 %; the sizes between fall on zooms the
    // menu does not offer.
    std::vector<int> heights;
    for (double percent : { 30.0, 67.3, 83.1, 108.6, 137.2, 163.9, 188.4, 260.0 })
    {
        dragCornerTowards (percent);
        heights.push_back (editor->getHeight());
        checkEveryValueBox (sizeName() + " by the corner");
    }
    EXPECT_EQ (heights.front(), 432) << "60 %";
    EXPECT_EQ (heights.back(), 1440) << "200 %";
    EXPECT_TRUE (std::is_sorted (heights.begin(), heights.end()) && std::adjacent_find (heights.begin(), heights.end()) == heights.end())
        << "every drag reached a size of its own: " << ::testing::PrintToString (heights);
}

TEST_F (EditorMainKnobs, PictureOfTheMainKnobsWithAValueBoxBeingEdited)
{
    editor->setScalePercent (150);
    pump (5);
    mouse.click (*window, window->getLocalArea (&valueBox (1), valueBox (1).getLocalBounds().toFloat()).getCentre());
    ASSERT_TRUE (valueBox (1).isBeingEdited());
    pumpUntil ([] { return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr; });
    mouse.type (*window, "L 25");
    pump (20);

    const auto area = editor->getLocalArea (&editor->getContent(), juce::Rectangle<int> (812, 244, 140, 184));
    const auto image = editor->createComponentSnapshot (area, true, 1.0f);
    EXPECT_EQ (image.getWidth(), 210);
    EXPECT_TRUE (writePng (image, screensFolder().getChildFile ("main-knobs-value-box-editing.png")));
    mouse.key (*window, juce::KeyPress (juce::KeyPress::escapeKey));
}
