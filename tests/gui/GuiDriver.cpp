/*
 * Runs real JUCE windows for GUI tests. A single shared TestWindow stays on the desktop across
 * tests. Driver feeds synthetic mouse, wheel and key events straight into a window's
 * ComponentPeer, stamped with its own clock that only moves forward, and other helpers pump the
 * message loop, find showing menus by accessibility role and write pictures. Driver keeps the held
 * button, the peer component and the last position between press, dragTo and release, so each
 * press must be released before the next press. GuiTest::SetUp takes the shared window and checks
 * that it has the focus, and TearDown puts it back to its default size with no children.
 */
#include "gui/GuiDriver.h"

#include "editor/text/Translation.h"
#include "support/TestHelpers.h"

namespace morvgui
{
juce::File screensFolder()
{
    auto folder = morvtest::testOutputFolder().getChildFile ("screens");
    folder.createDirectory();
    return folder;
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// Pumps in 5 ms steps. At the deadline it tests the condition once more, so a condition met during
// the last pump still counts as a success.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return condition();
        pump (5);
    }
    return true;
}

//==============================================================================
TestWindow::TestWindow (int width, int height)
{
    setLookAndFeel (&lookAndFeel);
    setOpaque (true);
    setWantsKeyboardFocus (true);
    setBounds (40, 40, width, height);
    addToDesktop (0);
    setVisible (true);
    toFront (true);
    // Events and focus need the mapped X window with the input focus, and JUCE must have
    // handled its FocusIn: a FocusIn left waiting in Xlib's queue would be handled by some
    // later pump and pull the focus back to the window, away from a text field a test opened.
    // The window takes the component focus only from that FocusIn (handleFocusGain), and
    // each repaint brings X traffic that makes JUCE read the queue.
    pumpUntil ([this]
    {
        auto* peer = getPeer();
        if (peer == nullptr)
            return false;
        if (! peer->isFocused())
            peer->grabFocus();
        repaint();
        return peer->isFocused() && hasKeyboardFocus (false) && isShowing();
    });
}

TestWindow::~TestWindow()
{
    removeFromDesktop();
    setLookAndFeel (nullptr);
}

void TestWindow::place (juce::Component& content, juce::Rectangle<int> bounds)
{
    content.setBounds (bounds);
    addAndMakeVisible (content);
}

void TestWindow::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (Palette::panel));
}

//==============================================================================
Driver::Driver() = default;

Driver::~Driver()
{
    if (held)
        release();
    juce::ModifierKeys::currentModifiers = {};
}

juce::int64 Driver::tick (int ms)
{
    // Timestamps rise by at least `ms` even when calls come faster than real time. For example,
    // with clock 5000 and wall time 5003, tick (10) gives 5010. Long gaps such as 1000 ms stop
    // separate presses from being counted as one multi-click.
    clock = juce::jmax (clock + ms, juce::Time::currentTimeMillis());
    return clock;
}

juce::ComponentPeer& Driver::peerOf (juce::Component& target) const
{
    auto* peer = target.getPeer();
    jassert (peer != nullptr);   // the target must sit in a window on the desktop
    return *peer;
}

juce::Point<float> Driver::inPeer (juce::Component& target, juce::Point<float> pos) const
{
    // Converts a point local to `target` into the coordinates of the peer's top-level component,
    // which is where peer events are placed.
    return peerOf (target).getComponent().getLocalPoint (&target, pos);
}

void Driver::send (juce::ComponentPeer& peer, juce::Point<float> posInPeer, Mods buttons, Mods keys)
{
    // The platform peer keeps the process-wide modifier state before it reports an event;
    // components read Shift and friends from there.
    const auto mods = keys.withoutMouseButtons().withFlags (buttons.withOnlyMouseButtons().getRawFlags());
    juce::ModifierKeys::currentModifiers = mods;
    // Remembered so that release lands where the last event went, even if the target has since
    // moved or gone.
    lastPosInPeer = posInPeer;
    peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, posInPeer, mods,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           clock);
}

void Driver::pointerTo (juce::Component& target, juce::Point<float> pos)
{
    juce::Desktop::setMousePosition (target.localPointToGlobal (pos).roundToInt());
}

void Driver::move (juce::Component& target, juce::Point<float> pos, Mods keys)
{
    // While a button is held, a move becomes a drag, so the button stays down in the events that
    // are sent.
    if (held)
        return dragTo (target, pos, keys);
    pointerTo (target, pos);
    tick (20);
    send (peerOf (target), inPeer (target, pos), {}, keys);
}

void Driver::press (juce::Component& target, juce::Point<float> pos, Mods buttons, Mods keys)
{
    pressAfter (1000, target, pos, buttons, keys);
}

void Driver::pressAfter (int gapMs, juce::Component& target, juce::Point<float> pos, Mods buttons, Mods keys)
{
    jassert (! held);
    // Moves the real desktop pointer as well, so code that asks the desktop for the mouse position
    // agrees with the events.
    pointerTo (target, pos);
    auto& peer = peerOf (target);
    tick (gapMs);
    // A button-free move comes first so the component sees the mouse enter and hover, then 10 ms
    // later the button goes down.
    send (peer, inPeer (target, pos), {}, keys);
    tick (10);
    send (peer, inPeer (target, pos), buttons, keys);
    held = true;
    heldButtons = buttons;
    // Stored so that dragTo and release go to the same window as the press, even when a later call
    // names a different target.
    heldPeerComponent = &peer.getComponent();
}

void Driver::dragTo (juce::Component& target, juce::Point<float> pos, Mods keys)
{
    jassert (held && heldPeerComponent != nullptr);
    auto& peerComponent = *heldPeerComponent;
    tick (16);
    // The target point is converted into the held peer component, not into the target's own peer.
    send (*peerComponent.getPeer(), peerComponent.getLocalPoint (&target, pos), heldButtons, keys);
}

void Driver::release (Mods keys)
{
    jassert (held);
    held = false;
    // If the window is gone, release only clears the held state. The modifier state is left as it
    // was until the destructor clears it.
    if (heldPeerComponent == nullptr || heldPeerComponent->getPeer() == nullptr)
        return;
    tick (10);
    send (*heldPeerComponent->getPeer(), lastPosInPeer, {}, keys);
    // Drops the button bits that send set, leaving only the keys.
    juce::ModifierKeys::currentModifiers = keys.withoutMouseButtons();
}

void Driver::click (juce::Component& target, Mods keys)
{
    click (target, target.getLocalBounds().toFloat().getCentre(), keys);
}

void Driver::click (juce::Component& target, juce::Point<float> pos, Mods keys, Mods buttons)
{
    press (target, pos, buttons, keys);
    release (keys);
}

void Driver::rightClick (juce::Component& target, Mods keys)
{
    click (target, target.getLocalBounds().toFloat().getCentre(), keys, Mods::rightButtonModifier);
}

void Driver::doubleClick (juce::Component& target, Mods keys)
{
    doubleClick (target, target.getLocalBounds().toFloat().getCentre(), keys);
}

void Driver::doubleClick (juce::Component& target, juce::Point<float> pos, Mods keys, Mods buttons)
{
    // The 1000 ms gap makes the first press a fresh click. The 60 ms gap and the same position
    // then make the second press count as a double click.
    pressAfter (1000, target, pos, buttons, keys);
    release (keys);
    // Within the double-click time and at the same place: the second press is the double click.
    pressAfter (60, target, pos, buttons, keys);
    release (keys);
}

void Driver::drag (juce::Component& target, juce::Point<float> from, juce::Point<float> to, Mods keys,
                   Mods buttons, int steps)
{
    press (target, from, buttons, keys);
    // Sends `steps` evenly spaced points and ends exactly at `to`. For example, from (0,0) to
    // (40,0) with steps 4 gives x = 10, 20, 30, 40. With steps at 0 or below it sends no drag
    // events and goes straight to the release.
    for (int i = 1; i <= steps; ++i)
        dragTo (target, from + (to - from) * ((float) i / (float) steps), keys);
    release (keys);
}

void Driver::wheel (juce::Component& target, juce::Point<float> pos, float deltaY, float deltaX)
{
    jassert (! held);
    move (target, pos);
    juce::MouseWheelDetails details;
    details.deltaX = deltaX;
    details.deltaY = deltaY;
    details.isReversed = false;
    details.isSmooth = false;
    details.isInertial = false;
    // The move before this already ticked the clock, so the wheel event's timestamp comes 20 ms
    // after the move's.
    peerOf (target).handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, inPeer (target, pos),
                                      tick (20), details);
}

bool Driver::key (juce::Component& window, const juce::KeyPress& keyPress)
{
    // Modifiers are set only while the peer handles the key and then cleared. The return value
    // says whether any component used the key.
    juce::ModifierKeys::currentModifiers = keyPress.getModifiers().withoutMouseButtons();
    const bool used = peerOf (window).handleKeyPress (keyPress);
    juce::ModifierKeys::currentModifiers = {};
    return used;
}

void Driver::type (juce::Component& window, const juce::String& text)
{
    // Each character is sent as a key press with the character as the key code and no modifiers,
    // so text needing Shift is sent as the character alone.
    for (auto c : text)
        key (window, juce::KeyPress ((int) c, {}, c));
}

namespace
{
// Depth-first, checking the root before its children. A component that is not showing hides its
// whole subtree, so nothing inside it can match.
juce::Component* findShowing (juce::Component& root, const std::function<bool (juce::Component&)>& matches)
{
    if (! root.isShowing())
        return nullptr;
    if (matches (root))
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findShowing (*child, matches))
            return found;
    return nullptr;
}

juce::Component* findOnDesktop (const std::function<bool (juce::Component&)>& matches)
{
    auto& desktop = juce::Desktop::getInstance();
    // Desktop components are searched from the highest index down, and the first match wins.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* found = findShowing (*desktop.getComponent (i), matches))
            return found;
    return nullptr;
}

bool hasRole (juce::Component& c, juce::AccessibilityRole role)
{
    auto* handler = c.getAccessibilityHandler();
    return handler != nullptr && handler->getRole() == role;
}
}

juce::Component* Driver::findMenuItem (const juce::String& text)
{
    return findOnDesktop ([&text] (juce::Component& c)
    {
        // hasRole runs first and has already checked the handler for null, so the && makes this
        // dereference safe.
        return hasRole (c, juce::AccessibilityRole::menuItem) && c.getAccessibilityHandler()->getTitle() == text;
    });
}

bool Driver::isAnyMenuShowing()
{
    return findOnDesktop ([] (juce::Component& c) { return hasRole (c, juce::AccessibilityRole::popupMenu); }) != nullptr;
}

//==============================================================================
namespace
{
constexpr int defaultWidth = 640, defaultHeight = 480;
std::unique_ptr<TestWindow>& sharedWindowHolder()
{
    // Created on first use and kept across tests until closeSharedWindow, so the costly focus wait
    // in the constructor runs only once.
    static std::unique_ptr<TestWindow> holder;
    return holder;
}
}

TestWindow& sharedWindow()
{
    auto& holder = sharedWindowHolder();
    if (holder == nullptr)
        holder = std::make_unique<TestWindow> (defaultWidth, defaultHeight);
    return *holder;
}

void closeSharedWindow()
{
    sharedWindowHolder().reset();
}

void GuiTest::SetUp()
{
    window = &sharedWindow();
    // A failed ASSERT in SetUp stops the test before its body runs.
    ASSERT_TRUE (window->getPeer() != nullptr && window->getPeer()->isFocused())
        << "the test window did not get the keyboard focus";
    window->grabKeyboardFocus();
}

void GuiTest::TearDown()
{
    if (mouse.isButtonHeld())
        mouse.release();
    juce::PopupMenu::dismissAllActiveMenus();
    // Lets the menu dismissal be processed before the children are removed.
    pump (10);
    // The tests own what they placed; most of it is gone already.
    window->removeAllChildren();
    window->setSize (defaultWidth, defaultHeight);
    window->grabKeyboardFocus();
    pump (10);
}

ScopedLanguage::ScopedLanguage (int language)   { setLanguageOverride (language); }
// Sets the override back to 0 on destruction, not to whatever value was there before.
ScopedLanguage::~ScopedLanguage()               { setLanguageOverride (0); }

juce::File pictureFolder()
{
    auto folder = morvtest::testOutputFolder().getChildFile ("gui");
    folder.createDirectory();
    return folder;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // Deleted first because a FileOutputStream on an existing file writes from its end, which
    // would append to the old contents.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    // Returns false if the file could not be opened or the PNG could not be encoded.
    return out.openedOk() && png.writeImageToStream (image, out);
}
}
