/*
 * Drives a NumberField in a real window: dragging, double-click typing closed by Return, Escape or
 * a click elsewhere, and showValue refreshes. Each case builds a fresh field for a cell parameter,
 * places it and records what onChange reports, so the checks can tell the value the field holds
 * from what it tells its owner. Expected values are derived from the parameter's own range through
 * valueAt, so the same drag cases cover a linear and a skewed range. The last two tests call the
 * text editor's callbacks directly to run posted closes late.
 */
#include "gui/GuiDriver.h"

#include "editor/NumberField.h"

using namespace morvgui;
using Mods = juce::ModifierKeys;

namespace
{
class NumberFieldTest : public GuiTest
{
protected:
    void placeField (NumberField& field)
    {
        window->place (field, { 200, 200, 110, 22 });
    }

    // Typing: a double click opens the field with the value selected, so typing replaces it.
    void typeInto (NumberField& field, const juce::String& text)
    {
        mouse.doubleClick (field);
        ASSERT_TRUE (field.isTyping());
        // A real TextEditor must hold keyboard focus, otherwise the typed text would go elsewhere.
        ASSERT_NE (dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()), nullptr);
        mouse.type (*window, text);
    }

    // Maps a 0 to 1 fraction through the parameter's range. For example, a start of 0.3 plus a
    // half-range drag gives fraction 0.8, whatever the skew.
    static float valueAt (int param, double fraction)
    {
        return (float) cellSpec (param).range().convertFrom0to1 (fraction);
    }

    // Returns null when no typing field is open; tests use this to prove the field was closed.
    static juce::TextEditor* typingField (NumberField& field)
    {
        for (auto* child : field.getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
                return editor;
        return nullptr;
    }
};

TEST_F (NumberFieldTest, DragMovesTheValueByTheDistanceRightPlusUp)
{
    struct Case { const char* name; int dx, dy; bool shift; double fractionChange; };
    // The fraction moves by (dx - dy) / 200, so 100 px covers half the range and 60 right with 60
    // down cancels to 0. Shift divides the move by ten: 100 px gives 0.05 and 200 px up gives 0.1.
    const Case cases[] = {
        { "100 px right: half the range", 100, 0, false, 0.5 },
        { "100 px up: half the range", 0, -100, false, 0.5 },
        { "50 px left: a quarter down", -50, 0, false, -0.25 },
        { "right and down alike: no change", 60, 60, false, 0.0 },
        { "Shift: ten times finer", 100, 0, true, 0.05 },
        { "Shift up", 0, -200, true, 0.1 },
    };
    // A linear percent range and a skewed millisecond range (centre 40 ms of 0 to 2000).
    for (int param : { (int) quib::P::sustain, (int) quib::P::attack })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (cellSpec (param).id) + ": " + c.name);
            NumberField field (param, "A:");
            field.showValue (valueAt (param, 0.3));
            std::vector<float> reported;
            field.onChange = [&] (float v) { reported.push_back (v); };
            placeField (field);

            const auto centre = field.getLocalBounds().toFloat().getCentre();
            mouse.drag (field, centre, centre + juce::Point<float> ((float) c.dx, (float) c.dy),
                        c.shift ? Mods::shiftModifier : Mods());

            // The expected value is computed in normalised space, so on the skewed attack range
            // equal pixel moves give unequal millisecond changes.
            const float expected = valueAt (param, 0.3 + c.fractionChange);
            // The tolerance grows with the value, so large millisecond values are compared
            // relatively.
            EXPECT_NEAR (field.value, expected, 1.0e-4f * std::max (1.0f, expected));
            ASSERT_FALSE (reported.empty());
            EXPECT_EQ (reported.back(), field.value);
            EXPECT_FALSE (field.isDragging());
        }
    }
}

TEST_F (NumberFieldTest, DragPastEitherEndStopsThereAndReportsTheClampedValue)
{
    struct Case { int dx; float expected; };
    // From 40 ms, 400 px is two whole ranges either way, far past each end, so the value clamps to
    // 2000 or 0.
    for (const auto& c : { Case { 400, 2000.0f }, Case { -400, 0.0f } })
    {
        SCOPED_TRACE (c.dx);
        NumberField field (quib::P::attack, "A:");
        field.showValue (40.0f);
        std::vector<float> reported;
        field.onChange = [&] (float v) { reported.push_back (v); };
        placeField (field);

        const auto centre = field.getLocalBounds().toFloat().getCentre();
        mouse.drag (field, centre, centre + juce::Point<float> ((float) c.dx, 0.0f));

        EXPECT_EQ (field.value, c.expected);
        ASSERT_FALSE (reported.empty());
        EXPECT_EQ (reported.back(), c.expected);
    }
}

TEST_F (NumberFieldTest, TypedTextIsReadInTheFieldsUnitAndClamped)
{
    struct Case { int param; const char* text; float expected; };
    // Units are converted to the field's own: "1,5 s" with a comma gives 1500 ms and "2 kHz" gives
    // 2000. Sustain is stored from 0 to 1, so "50" and "50 %" both give 0.5. Out-of-range text
    // clamps.
    const Case cases[] = {
        { quib::P::attack, "1,5 s", 1500.0f },
        { quib::P::attack, "250", 250.0f },
        { quib::P::cutoff, "2 kHz", 2000.0f },
        { quib::P::sustain, "50", 0.5f },
        { quib::P::sustain, "50 %", 0.5f },
        { quib::P::attack, "5000 ms", 2000.0f },   // beyond the range: the nearest end
        { quib::P::sustain, "-20 %", 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (cellSpec (c.param).id) + " \"" + juce::String::fromUTF8 (c.text) + "\"");
        NumberField field (c.param, "X:");
        field.showValue (cellSpec (c.param).def);
        std::vector<float> reported;
        field.onChange = [&] (float v) { reported.push_back (v); };
        placeField (field);

        typeInto (field, juce::String::fromUTF8 (c.text));
        mouse.key (*window, juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_TRUE (reported.empty()) << "Return commits after the key's own handling, not inside it";
        pump();

        EXPECT_FALSE (field.isTyping());
        EXPECT_NEAR (field.value, c.expected, 1.0e-4f * std::max (1.0f, c.expected));
        // Exactly one report, equal to the held value.
        EXPECT_EQ (reported, std::vector<float> { field.value });
    }
}

TEST_F (NumberFieldTest, EscapeOrAClickElsewhereClosesTheTypingFieldAndKeepsTheValue)
{
    enum class Close { escape, clickElsewhere };
    for (auto how : { Close::escape, Close::clickElsewhere })
    {
        SCOPED_TRACE (how == Close::escape ? "Escape" : "click elsewhere");
        NumberField field (quib::P::attack, "A:");
        field.showValue (300.0f);
        int changes = 0;
        field.onChange = [&] (float) { ++changes; };
        placeField (field);

        typeInto (field, "999");
        if (how == Close::escape)
            mouse.key (*window, juce::KeyPress (juce::KeyPress::escapeKey));
        else
            mouse.click (*window, { 600.0f, 450.0f });
        EXPECT_TRUE (pumpUntil ([&] { return ! field.isTyping(); }));

        EXPECT_EQ (field.value, 300.0f);
        EXPECT_EQ (changes, 0);
        // Closing must also remove the text editor child, not only end the typing state.
        EXPECT_EQ (typingField (field), nullptr);
    }
}

TEST_F (NumberFieldTest, RefreshIsIgnoredWhileDraggingOrTypingAndTakesEffectAfter)
{
    NumberField field (quib::P::attack, "A:");
    field.showValue (100.0f);
    placeField (field);
    const auto centre = field.getLocalBounds().toFloat().getCentre();

    mouse.press (field, centre);
    mouse.dragTo (field, centre + juce::Point<float> (20.0f, 0.0f));
    const float dragged = field.value;
    // During a drag showValue is ignored; after the release the same call applies.
    field.showValue (1234.0f);
    EXPECT_EQ (field.value, dragged);
    mouse.release();
    field.showValue (1234.0f);
    EXPECT_EQ (field.value, 1234.0f);

    typeInto (field, "7");
    // While typing, showValue is ignored as well; Escape then keeps 1234 and allows refreshes
    // again.
    field.showValue (50.0f);
    EXPECT_EQ (field.value, 1234.0f);
    mouse.key (*window, juce::KeyPress (juce::KeyPress::escapeKey));
    pump();
    field.showValue (50.0f);
    EXPECT_EQ (field.value, 50.0f);

    // The refresh path stores as given (no clamping) and tells no one.
    int changes = 0;
    field.onChange = [&] (float) { ++changes; };
    field.showValue (5000.0f);
    EXPECT_EQ (field.value, 5000.0f);
    EXPECT_EQ (changes, 0);
}

// The text field reports Return, Escape and focus loss from a message of its own; the
// number field then posts the close. These two tests call the text field's callbacks as that
// message would, to place the posted close where a person could: after the number field
// is gone, or after a new text field has opened.
TEST_F (NumberFieldTest, ACommitArrivingAfterTheFieldIsGoneDoesNothing)
{
    auto field = std::make_unique<NumberField> (quib::P::attack, "A:");
    int changes = 0;
    field->onChange = [&] (float) { ++changes; };
    placeField (*field);

    typeInto (*field, "700");
    // Fires the Return callback as the text editor's own message would, then destroys the field
    // before the posted commit runs.
    typingField (*field)->onReturnKey();
    field.reset();
    pump();

    EXPECT_EQ (changes, 0);
}

TEST_F (NumberFieldTest, ALateCancelOfAClosedTypingFieldLeavesTheNewOneOpen)
{
    NumberField field (quib::P::attack, "A:");
    field.showValue (300.0f);
    placeField (field);

    typeInto (field, "1");
    // The cancel is posted, not run, so the field is still typing when the next double click
    // arrives.
    typingField (field)->onEscapeKey();
    // Before the posted cancel runs, a double click on the field's rim opens a new text field.
    mouse.doubleClick (field, { 1.0f, 1.0f });
    auto* second = typingField (field);
    ASSERT_NE (second, nullptr);
    pump();

    EXPECT_TRUE (field.isTyping());
    EXPECT_EQ (typingField (field), second);
}
}
