/*
 * Drives ParamKnob through a real window with the shared GuiTest fixture. Each test binds a knob
 * to a cell parameter or a host parameter, lays it out at the cell pages' size, and then acts on
 * it with mouse, wheel, typed text or language switches. A small Calls recorder hooks the knob's
 * value and menu callbacks, so each test can tell user changes apart from programmatic refreshes.
 * The tests pin down the default on double click, right-button gestures, refresh during a drag,
 * unit-aware text entry, compact layout, MIDI learn display, retranslation, tooltip providers and
 * host-parameter attachment.
 */
#include "gui/GuiDriver.h"
#include "gui/GuiProcessor.h"

#include "editor/ParamKnob.h"
#include "editor/text/Translation.h"

using namespace morvgui;
using Mods = juce::ModifierKeys;

namespace
{
// A 60 px knob as the cell pages lay it out: caption 17, knob 60, value box 16.
constexpr int knobWidth = 64, knobHeight = 93;

// Every knob is placed with the same size and position, so the pixel coordinates the tests use
// land on the same parts of every knob.
class ParamKnobTest : public GuiTest
{
protected:
    // Placing the knob in the window gives it real bounds, which the mouse gestures and layout
    // checks need; the x argument lets two knobs sit side by side.
    void placeKnob (ParamKnob& knob, int x = 40, int y = 40)
    {
        window->place (knob, { x, y, knobWidth, knobHeight });
    }

    // A point on the rotary part of the knob, in the slider's coordinates.
    static juce::Point<float> knobCentre (ParamKnob& knob)
    {
        // The slider begins under the 17 px caption, so y = 28 in its coordinates falls inside the
        // 60 px rotary area, well above the value box that starts at 60.
        return { knob.slider.getWidth() / 2.0f, 28.0f };
    }

    // Counts the knob's callbacks and keeps the last reported value.
    struct Calls
    {
        // The callbacks capture this, so a Calls object must be made after any setup that should
        // not count, and before the gestures it is meant to record.
        explicit Calls (ParamKnob& knob)
        {
            knob.onValueChange = [this] (float v) { ++valueChanges; lastValue = v; };
            knob.onMenu = [this] { ++menus; };
        }
        int valueChanges = 0, menus = 0;
        // Starting as NaN makes any float comparison against lastValue fail when the callback
        // never ran, rather than passing on a leftover zero.
        float lastValue = std::numeric_limits<float>::quiet_NaN();
    };
};

TEST_F (ParamKnobTest, DoubleClickReturnsToTheDefaultAndReportsIt)
{
    // Each case starts away from the parameter's default, so the double click has to move the knob
    // for the checks to pass.
    struct Case { int param; float startValue; };
    // Linear, symmetric and skewed ranges: the default must survive each range's mapping.
    const Case cases[] = { { quib::P::volume, -24.0f }, { quib::P::pan, 0.7f },
                           { quib::P::cutoff, 150.0f }, { quib::P::attack, 900.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (cellSpec (c.param).id);
        ParamKnob knob;
        knob.bindCell (c.param, "Tooltip");
        // dontSendNotification keeps this setup value out of the callbacks, which are not hooked
        // up yet in any case.
        knob.slider.setValue (c.startValue, juce::dontSendNotification);
        Calls calls (knob);
        placeKnob (knob);

        mouse.doubleClick (knob.slider, knobCentre (knob));

        // Both the slider and the reported value are compared with cellSpec's default, so a
        // default that drifts while passing through a skewed range's 0..1 mapping shows up in
        // either place.
        EXPECT_FLOAT_EQ ((float) knob.slider.getValue(), cellSpec (c.param).def);
        ASSERT_GE (calls.valueChanges, 1);
        EXPECT_FLOAT_EQ (calls.lastValue, cellSpec (c.param).def);
    }
}

TEST_F (ParamKnobTest, RightButtonCallsTheMenuAndNeverMovesTheKnob)
{
    enum class Gesture { click, drag, doubleClick, wheel };
    // moves tells the checks which way to go: a moving gesture must raise the value and call no
    // menu, while a non-moving one must leave the value alone and only call the menu.
    struct Case { const char* name; Gesture gesture; Mods button; bool moves; };
    const Case cases[] = {
        { "left drag turns the knob", Gesture::drag, Mods::leftButtonModifier, true },
        { "wheel up turns the knob", Gesture::wheel, {}, true },
        { "right click", Gesture::click, Mods::rightButtonModifier, false },
        { "right drag", Gesture::drag, Mods::rightButtonModifier, false },
        { "right double click", Gesture::doubleClick, Mods::rightButtonModifier, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ParamKnob knob;
        knob.bindCell (quib::P::volume, "Tooltip");
        // -24 is below volume's default region, so an upward drag or a wheel-up has room to raise
        // it.
        knob.slider.setValue (-24.0, juce::dontSendNotification);
        Calls calls (knob);
        placeKnob (knob);
        const auto at = knobCentre (knob);

        switch (c.gesture)
        {
            case Gesture::click:       mouse.click (knob.slider, at, {}, c.button); break;
            // The end point is 80 px above the start, so a left drag turns the knob up; with the
            // right button the same motion must not turn it at all.
            case Gesture::drag:        mouse.drag (knob.slider, at, at - juce::Point<float> (0, 80), {}, c.button); break;
            case Gesture::doubleClick: mouse.doubleClick (knob.slider, at, {}, c.button); break;
            // A positive wheel delta of 0.5 counts as scrolling up.
            case Gesture::wheel:       mouse.wheel (knob.slider, at, 0.5f); break;
        }

        if (c.moves)
        {
            EXPECT_GT (knob.slider.getValue(), -24.0);
            EXPECT_GT (calls.valueChanges, 0);
            EXPECT_EQ (calls.menus, 0);
        }
        else
        {
            EXPECT_EQ (knob.slider.getValue(), -24.0);
            EXPECT_EQ (calls.valueChanges, 0);
            // A right double click consists of two presses, and each one opens the menu, so the
            // count is 2; every other non-moving gesture gives 1.
            EXPECT_EQ (calls.menus, c.gesture == Gesture::doubleClick ? 2 : 1);
        }
    }
}

TEST_F (ParamKnobTest, RefreshDuringADragLeavesTheKnobAndTakesEffectAfterIt)
{
    // A separate processor supplies the cell values that updateFromCell reads, independent of the
    // fixture's own.
    GuiProcessor host;
    const int cell = 5;
    host.processor.setOneCellParam (cell, quib::P::volume, -30.0f);

    ParamKnob knob;
    knob.bindCell (quib::P::volume, "Tooltip");
    Calls calls (knob);
    placeKnob (knob);
    // The first refresh must put -30 on the knob; the later checks depend on that starting point.
    knob.updateFromCell (host.processor, cell);
    ASSERT_FLOAT_EQ ((float) knob.slider.getValue(), -30.0f);

    const auto at = knobCentre (knob);
    // press and dragTo hold the button down between steps, so the refresh below arrives while the
    // drag is still in progress.
    mouse.press (knob.slider, at);
    mouse.dragTo (knob.slider, at - juce::Point<float> (0, 40));
    const double dragged = knob.slider.getValue();
    ASSERT_NE (dragged, -30.0);
    // This snapshot lets the final check show that neither refresh adds a callback, while still
    // allowing the drag's own callbacks.
    const int changesWhileDragging = calls.valueChanges;

    host.processor.setOneCellParam (cell, quib::P::volume, 6.0f);
    knob.updateFromCell (host.processor, cell);
    EXPECT_EQ (knob.slider.getValue(), dragged) << "a refresh moved the knob under the user's hand";

    mouse.release();
    // Once the button is released, the same refresh must bring the knob to the cell's 6 dB.
    knob.updateFromCell (host.processor, cell);
    EXPECT_FLOAT_EQ ((float) knob.slider.getValue(), 6.0f);
    EXPECT_EQ (calls.valueChanges, changesWhileDragging) << "a refresh is not the user's change";
}

TEST_F (ParamKnobTest, TypedValueTextIsReadInTheParametersUnitAndClamped)
{
    // Each case gives a parameter, the typed text and the value in the parameter's own unit:
    // cutoff in Hz, attack in ms, volume in dB, pan from -1 to 1 and sustain as a 0..1 fraction.
    struct Case { int param; const char* text; float expected; };
    const Case cases[] = {
        { quib::P::cutoff, "2 kHz", 2000.0f },
        { quib::P::cutoff, "2,5k", 2500.0f },
        { quib::P::attack, "1,5 s", 1500.0f },
        { quib::P::attack, "500 ms", 500.0f },
        { quib::P::volume, "-3 dB", -3.0f },
        { quib::P::volume, "-inf dB", -60.0f },
        { quib::P::pan, "L 20", -0.2f },
        { quib::P::pan, "30L", -0.3f },
        { quib::P::sustain, "50 %", 0.5f },
        { quib::P::attack, "9 s", 2000.0f },   // beyond the range: the knob's end
    };

    for (const auto& c : cases)
    {
        // The trace names both the parameter id and the typed text, so a failure shows which of
        // the repeated parameters went wrong.
        SCOPED_TRACE (juce::String (cellSpec (c.param).id) + " \"" + juce::String::fromUTF8 (c.text) + "\"");
        ParamKnob knob;
        knob.bindCell (c.param, "Tooltip");
        // Somewhere other than any expected value, so every case is a change.
        knob.slider.setValue (cellSpec (c.param).range().convertFrom0to1 (0.37), juce::dontSendNotification);
        Calls calls (knob);
        placeKnob (knob);

        // The value box is the slider's label at the bottom; a click opens its text field.
        auto* valueBox = knob.slider.getChildComponent (0);
        ASSERT_NE (valueBox, nullptr);
        mouse.click (*valueBox);
        // The field opens with its text selected, so typing replaces it.
        ASSERT_TRUE (pumpUntil ([&] { return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr; }));
        // Keys go to the window, which passes them on to the focused text field.
        mouse.type (*window, juce::String::fromUTF8 (c.text));
        mouse.key (*window, juce::KeyPress (juce::KeyPress::returnKey));
        pump();

        // The tolerance grows with the value: for 2000 it is 0.2, and for -0.2 it stays at 1e-4,
        // because values below 1 use 1 as the scale.
        EXPECT_NEAR (knob.slider.getValue(), c.expected, 1.0e-4 * std::max (1.0f, std::abs (c.expected)));
        ASSERT_GE (calls.valueChanges, 1);
        EXPECT_NEAR (calls.lastValue, c.expected, 1.0e-4 * std::max (1.0f, std::abs (c.expected)));
    }
}

// At or below the caption's height, the caption takes everything and the slider gets no space.
TEST_F (ParamKnobTest, SixteenPixelsHighShowsOnlyTheCaption)
{
    ParamKnob knob;
    knob.bindCell (quib::P::volume, "Tooltip");
    window->place (knob, { 40, 40, knobWidth, 16 });

    EXPECT_EQ (knob.label.getBounds(), juce::Rectangle<int> (0, 0, knobWidth, 16));
    EXPECT_TRUE (knob.slider.getBounds().isEmpty());

    // At 17 px the caption keeps all 17 px, and the slider sits right below it with zero height,
    // so neither overlaps the other.
    knob.setSize (knobWidth, 17);
    EXPECT_EQ (knob.label.getHeight(), 17);
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 17, knobWidth, 0));
}

TEST_F (ParamKnobTest, LearnStateShowsInCaptionColourAndTooltipInBothLanguages)
{
    // A controller of -1 means no CC is assigned. The colour, the caption and the MIDI line depend
    // on the controller and on learning as the table shows: learning always wins with orange and
    // the learn caption, and an assigned CC alone gives the highlight colour.
    struct Case { int controller; bool learning; juce::uint32 colour; bool learnCaption; bool midiLine; };
    const Case cases[] = {
        { -1, false, Palette::dimText, false, false },
        { 74, false, Palette::highlight, false, true },
        { -1, true, Palette::orange, true, false },
        { 74, true, Palette::orange, true, true },
    };
    // Language index 0 gives the German texts and index 1 the English ones; the caption stays
    // "Cutoff" in both.
    struct Language { int index; const char* caption; const char* learning; const char* hint; };
    const Language languages[] = {
        { 0, "Cutoff", "lernt …", "\nRechtsklick: MIDI lernen" },
        { 1, "Cutoff", "learning …", "\nRight-click: MIDI learn" },
    };

    for (const auto& language : languages)
    {
        // ScopedLanguage holds the language for every case in the inner loop and restores the
        // previous one when it goes out of scope.
        ScopedLanguage scope (language.index);
        for (const auto& c : cases)
        {
            SCOPED_TRACE ("language " + juce::String (language.index) + ", controller " + juce::String (c.controller)
                          + (c.learning ? ", learning" : ""));
            ParamKnob knob;
            knob.bindCell (quib::P::cutoff, "Cutoff");
            placeKnob (knob);

            knob.setLearnState (c.controller, c.learning);

            EXPECT_EQ (knob.label.findColour (juce::Label::textColourId), juce::Colour (c.colour));
            EXPECT_EQ (knob.label.getText(), juce::String::fromUTF8 (c.learnCaption ? language.learning : language.caption));

            const auto tip = knob.slider.getTooltip();
            const auto hint = juce::String::fromUTF8 (language.hint);
            EXPECT_TRUE (tip.startsWith (tr ("Cutoff"))) << tip;
            EXPECT_TRUE (tip.endsWith (hint)) << tip;
            // The CC line appears in the middle of the tooltip, with a line break on each side,
            // and only when a controller is assigned.
            EXPECT_EQ (tip.contains ("\nMIDI: CC 74\n"), c.midiLine) << tip;
        }
    }
}

TEST_F (ParamKnobTest, RetranslateShowsCaptionValueTextAndHintInTheNewLanguage)
{
    ParamKnob volume, pan;
    volume.bindCell (quib::P::volume, "Pegel");
    pan.bindCell (quib::P::pan, "Pan");
    // Pan 0 is the centre position, whose value text is a word rather than a number, so it shows
    // whether the value text follows the language.
    pan.slider.setValue (0.0, juce::dontSendNotification);
    // updateText makes the value box match the new value before its text is read, because the
    // notification was suppressed.
    pan.slider.updateText();
    placeKnob (volume, 40);
    placeKnob (pan, 120);
    // The value box is the slider's first child, as in the typed-text test, and it is read here as
    // a Label.
    auto valueText = [] (ParamKnob& k) { return dynamic_cast<juce::Label*> (k.slider.getChildComponent (0))->getText(); };
    ASSERT_EQ (volume.label.getText(), "Pegel");
    ASSERT_EQ (valueText (pan), "Mitte");

    {
        ScopedLanguage english (1);
        // Switching the language alone does not change the knobs; each one has to be retranslated.
        volume.retranslate();
        pan.retranslate();
        EXPECT_EQ (volume.label.getText(), "Level");
        EXPECT_EQ (valueText (pan), "Center");
        EXPECT_TRUE (volume.slider.getTooltip().endsWith ("\nRight-click: MIDI learn")) << volume.slider.getTooltip();
        EXPECT_TRUE (volume.slider.getTooltip().startsWith ("Level")) << volume.slider.getTooltip();
    }

    // Once the English scope ends, a second retranslate must bring back the German caption and
    // value text.
    volume.retranslate();
    pan.retranslate();
    EXPECT_EQ (volume.label.getText(), "Pegel");
    EXPECT_EQ (valueText (pan), "Mitte");
}

TEST_F (ParamKnobTest, TooltipProviderTakesThePlaceOfTheStoredTooltip)
{
    ParamKnob knob;
    knob.bindCell (quib::P::volume, "Pegel");
    // The provider's text replaces the caption-based start of the tooltip; the MIDI line and the
    // learn hint are still added after it.
    knob.tooltipProvider = [] { return juce::String ("Zelle 3: Pegel"); };
    placeKnob (knob);

    knob.setLearnState (12, false);
    EXPECT_EQ (knob.slider.getTooltip(), "Zelle 3: Pegel\nMIDI: CC 12\nRechtsklick: MIDI lernen");
    // After retranslate, the tooltip is rebuilt from the provider and the hint only; the CC 12
    // line set just before no longer appears.
    knob.retranslate();
    EXPECT_EQ (knob.slider.getTooltip(), "Zelle 3: Pegel\nRechtsklick: MIDI lernen");
}

TEST_F (ParamKnobTest, HostAttachedKnobFollowsTheHostParameterBothWays)
{
    GuiProcessor host;
    auto& tree = host.processor.getParameterTree();
    auto* size = tree.getParameter ("reverbSize");
    auto* decay = tree.getParameter ("hallDecay");
    ASSERT_NE (size, nullptr);
    ASSERT_NE (decay, nullptr);

    ParamKnob knob;
    int ownerCalls = 0;
    knob.onValueChange = [&] (float) { ++ownerCalls; };
    // The German caption is passed in as UTF-8 and must reach the label unchanged; "Hall" is given
    // alongside it.
    knob.attachHostParameter (tree, "reverbSize", juce::String::fromUTF8 ("Größe"), "Hall");
    placeKnob (knob);
    EXPECT_EQ (knob.label.getText(), juce::String::fromUTF8 ("Größe"));

    // Host to knob, also when the host writes from another thread.
    size->setValueNotifyingHost (0.25f);
    // The host value is normalised, so the knob is expected at the parameter's real-unit value,
    // which convertFrom0to1 gives.
    EXPECT_NEAR (knob.slider.getValue(), size->convertFrom0to1 (0.25f), 1.0e-5);
    // The write from another thread reaches the knob only after the message loop runs, so the
    // check waits with pumpUntil instead of reading right away.
    juce::Thread::launch ([size] { size->setValueNotifyingHost (0.8f); });
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (knob.slider.getValue() - size->convertFrom0to1 (0.8f)) < 1.0e-5; }));

    // Knob to host: a drag down lowers the parameter; the owner's callback is not the road.
    const auto at = knobCentre (knob);
    // The drag goes 60 px downward from the centre, so the parameter must end up below its
    // previous 0.8.
    mouse.drag (knob.slider, at, at + juce::Point<float> (0, 60));
    EXPECT_LT (size->getValue(), 0.79f);
    // The host's value converted back to real units must equal the knob's, which shows the drag
    // was written to the parameter.
    EXPECT_NEAR (size->convertFrom0to1 (size->getValue()), knob.slider.getValue(), 1.0e-4);
    // With a host attachment the owner's onValueChange is never called, not even by the drag.
    EXPECT_EQ (ownerCalls, 0);

    {
        ScopedLanguage english (1);
        // For a host-attached knob, retranslate also rewrites the caption, from the German "Größe"
        // to "Size".
        knob.retranslate();
        EXPECT_EQ (knob.label.getText(), "Size");
    }

    // Attaching again lets go of the first parameter.
    knob.attachHostParameter (tree, "hallDecay", "Nachhall", "");
    const double before = knob.slider.getValue();
    size->setValueNotifyingHost (0.1f);
    // An exact comparison: a write to the old parameter must not move the knob by any amount.
    EXPECT_EQ (knob.slider.getValue(), before);
    decay->setValueNotifyingHost (0.9f);
    EXPECT_NEAR (knob.slider.getValue(), decay->convertFrom0to1 (0.9f), 1.0e-4);

    // An unknown id leaves the knob without attachment rather than on the old parameter.
    knob.attachHostParameter (tree, "noSuchParameter", "Nachhall", "");
    // attachment is the knob's link to a host parameter; it becomes null when the id cannot be
    // found.
    EXPECT_EQ (knob.attachment, nullptr);
}
}
