#pragma once

#include "editor/OstrelLookAndFeel.h"
#include "support/Deadline.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// Driving real windows under Xvfb as a person would: every mouse event goes through the
// window's ComponentPeer, so hit-testing, focus, mouse capture, double-click detection and
// modal states behave as with a real mouse; keys go to the focused component through the
// peer. Message thread (the test's main thread) only.
namespace morvgui
{
// The folder of the pictures a person looks through: every page and panel of the interface.
juce::File screensFolder();

// Runs the message loop for about `ms`: async messages, timers, repaints and X events.
void pump (int ms = 20);
// Pumps until `condition` holds or `timeoutMs` passed; returns the condition's last value.
// It returns as soon as the condition holds: the default only tells a hang from a busy machine.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = morvtest::hangMs);

// A top-level window on the desktop with the interface's look and feel and a dark ground.
// It takes the keyboard focus itself, so a click on its empty area moves focus away from a
// text field as a click elsewhere in the editor would.
class TestWindow : public juce::Component
{
public:
    TestWindow (int width, int height);
    ~TestWindow() override;

    // Adds `content` at `bounds` (window coordinates) and shows it.
    void place (juce::Component& content, juce::Rectangle<int> bounds);

    void paint (juce::Graphics&) override;

    OstrelLookAndFeel lookAndFeel;
};

// Mouse and keyboard through the peer of whatever window holds the target component.
// Event times come from a clock of its own that never runs backwards: separate clicks are
// a second apart (never a double click), the two clicks of doubleClick 60 ms apart.
// The real X pointer follows the mouse while no button is held, so code that asks X where
// the mouse is (popup menus) sees the same place. While a button is held, do not pump:
// X would report its own, released buttons and end the gesture.
class Driver
{
public:
    using Mods = juce::ModifierKeys;

    Driver();
    ~Driver();

    // Low level: positions are in the target component's coordinates; `keys` are held
    // modifier keys (Shift, Alt, Ctrl, Cmd).
    void move (juce::Component& target, juce::Point<float> pos, Mods keys = {});
    void press (juce::Component& target, juce::Point<float> pos, Mods buttons = Mods::leftButtonModifier, Mods keys = {});
    void dragTo (juce::Component& target, juce::Point<float> pos, Mods keys = {});
    void release (Mods keys = {});
    bool isButtonHeld() const noexcept { return held; }

    // Gestures; `pos` defaults to the target's centre.
    void click (juce::Component& target, Mods keys = {});
    void click (juce::Component& target, juce::Point<float> pos, Mods keys = {}, Mods buttons = Mods::leftButtonModifier);
    void rightClick (juce::Component& target, Mods keys = {});
    void doubleClick (juce::Component& target, Mods keys = {});
    void doubleClick (juce::Component& target, juce::Point<float> pos, Mods keys = {}, Mods buttons = Mods::leftButtonModifier);
    // Press at `from`, move to `to` in `steps` equal steps with the button held, release.
    void drag (juce::Component& target, juce::Point<float> from, juce::Point<float> to, Mods keys = {},
               Mods buttons = Mods::leftButtonModifier, int steps = 8);
    void wheel (juce::Component& target, juce::Point<float> pos, float deltaY, float deltaX = 0.0f);

    // Keys go to the focused component of `window`'s peer (or the window itself).
    bool key (juce::Component& window, const juce::KeyPress& keyPress);
    void type (juce::Component& window, const juce::String& text);

    // The showing menu item with this text, in any window (a popup menu may be its own window
    // or a child of the editor's), or none.
    static juce::Component* findMenuItem (const juce::String& text);
    static bool isAnyMenuShowing();

private:
    juce::ComponentPeer& peerOf (juce::Component& target) const;
    juce::Point<float> inPeer (juce::Component& target, juce::Point<float> pos) const;
    void send (juce::ComponentPeer& peer, juce::Point<float> posInPeer, Mods buttons, Mods keys);
    void pointerTo (juce::Component& target, juce::Point<float> pos);
    void pressAfter (int gapMs, juce::Component& target, juce::Point<float> pos, Mods buttons, Mods keys);
    juce::int64 tick (int ms);

    juce::int64 clock = 0;
    bool held = false;
    Mods heldButtons;
    juce::Component::SafePointer<juce::Component> heldPeerComponent;
    juce::Point<float> lastPosInPeer;
};

// A test with a window and a driver. Tests place their controls in `window`; after each test
// the window is emptied, not destroyed: every new X window and every focus change between
// windows brings X focus events that JUCE may handle at any later pump, and those pull the
// keyboard focus away from whatever a test has just focused.
class GuiTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    TestWindow* window = nullptr;
    Driver mouse;
};

// The window GuiTest shares between tests, made on first use; closeSharedWindow ends it
// before JUCE shuts down.
TestWindow& sharedWindow();
void closeSharedWindow();

// Switches the language for one scope and restores German (what the test program runs in).
struct ScopedLanguage
{
    explicit ScopedLanguage (int language);
    ~ScopedLanguage();
};

// Where a test leaves pictures for people to look at.
juce::File pictureFolder();
bool writePng (const juce::Image& image, const juce::File& file);
}
