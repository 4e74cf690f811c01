/*
 * Checks ParamChoice, a labelled combo box bound to a cell parameter or attached to a host
 * parameter. The tests cover its item texts and ids, its label, how a menu pick reaches onChange,
 * how cell values and host changes set the selection, and how retranslate renames items without
 * losing the choice. Picks go through real clicks on the popup menu.
 */
#include "gui/GuiDriver.h"
#include "gui/GuiProcessor.h"

#include "editor/ParamChoice.h"

using namespace morvgui;

namespace
{
class ParamChoiceTest : public GuiTest
{
protected:
    void placeChoice (ParamChoice& choice)
    {
        window->place (choice, { 40, 40, 116, 43 });
    }

    // Opens the box's menu with a real click and clicks the item with this text.
    void pick (ParamChoice& choice, const juce::String& itemText)
    {
        mouse.click (choice.box);
        // The popup appears asynchronously, so the test waits until the item exists.
        ASSERT_TRUE (pumpUntil ([&] { return Driver::findMenuItem (itemText) != nullptr; }))
            << "no menu item \"" << itemText << "\"";
        // The menu ignores a release in its first quarter second, as after a real click.
        pump (300);
        auto* item = Driver::findMenuItem (itemText);
        ASSERT_NE (item, nullptr);
        mouse.move (*item, item->getLocalBounds().toFloat().getCentre());
        pump (60);
        mouse.click (*item);
        EXPECT_TRUE (pumpUntil ([] { return ! Driver::isAnyMenuShowing(); })) << "the menu stayed open";
    }

    static juce::StringArray itemTexts (const juce::ComboBox& box)
    {
        juce::StringArray texts;
        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add (box.getItemText (i) + "=" + juce::String (box.getItemId (i)));
        return texts;
    }
};

TEST_F (ParamChoiceTest, OnOffChoiceHasItemsAusAndAnWithIdsOneAndTwo)
{
    ParamChoice choice;
    choice.bind (quib::P::filterOn, "Filter");
    placeChoice (choice);

    // Ids start at 1, one above the choice index.
    EXPECT_EQ (itemTexts (choice.box).joinIntoString (", "), "Aus=1, An=2");
    EXPECT_EQ (choice.label.getText(), "Filter an");
    EXPECT_EQ (choice.param, quib::P::filterOn);
}

TEST_F (ParamChoiceTest, PickingAnInTheMenuCallsOnChangeWithIndexOne)
{
    ParamChoice choice;
    choice.bind (quib::P::filterOn, "Filter");
    choice.box.setSelectedId (1, juce::dontSendNotification);
    std::vector<float> changes;
    choice.onChange = [&] (float index) { changes.push_back (index); };
    placeChoice (choice);

    pick (choice, "An");

    // onChange gets the choice index, which is id - 1, so picking "An" (id 2) reports 1.
    EXPECT_EQ (changes, std::vector<float> { 1.0f });
    EXPECT_EQ (choice.box.getSelectedId(), 2);
}

TEST_F (ParamChoiceTest, CellValueSelectsTheNearestChoiceWithoutTellingTheOwner)
{
    GuiProcessor host;
    ParamChoice choice;
    choice.bind (quib::P::filterOn, "Filter");
    int changes = 0;
    choice.onChange = [&] (float) { ++changes; };
    placeChoice (choice);

    struct Case { float cellValue; int id; };
    // The nearest choice wins: 0.4 rounds to index 0 (id 1) and 0.6 rounds to index 1 (id 2).
    for (const auto& c : { Case { 0.0f, 1 }, Case { 0.6f, 2 }, Case { 0.4f, 1 }, Case { 1.0f, 2 } })
    {
        SCOPED_TRACE (c.cellValue);
        host.processor.setOneCellParam (3, quib::P::filterOn, c.cellValue);
        choice.updateFromCell (host.processor, 3);
        EXPECT_EQ (choice.box.getSelectedId(), c.id);
    }
    // Updating from the cell never calls onChange.
    EXPECT_EQ (changes, 0);
}

TEST_F (ParamChoiceTest, RetranslateRenamesItemsAndKeepsTheSelection)
{
    ParamChoice choice;
    choice.bind (quib::P::filterOn, "Filter");
    choice.box.setSelectedId (2, juce::dontSendNotification);
    placeChoice (choice);

    {
        ScopedLanguage english (1);
        // Items are renamed only when retranslate is called, which happens here under English; the
        // id stays 2.
        choice.retranslate();
        EXPECT_EQ (itemTexts (choice.box).joinIntoString (", "), "Off=1, On=2");
        EXPECT_EQ (choice.box.getText(), "On");
        EXPECT_EQ (choice.box.getSelectedId(), 2);
        EXPECT_EQ (choice.label.getText(), "Filter on");
    }

    choice.retranslate();
    EXPECT_EQ (choice.box.getText(), "An");
    EXPECT_EQ (choice.box.getSelectedId(), 2);
}

TEST_F (ParamChoiceTest, HostAttachedChoiceFollowsTheHostParameterBothWays)
{
    GuiProcessor host;
    auto& tree = host.processor.getParameterTree();
    auto* hallType = tree.getParameter ("hallType");
    ASSERT_NE (hallType, nullptr);
    // Host index 28 must be the hallType spec; the assertion stops the test if the spec table
    // changes order.
    const int index = 28;
    ASSERT_STREQ (masterSpec (index).id, "hallType");

    ParamChoice choice;
    choice.attachHostParameter (tree, "hallType", masterSpec (index), "Halltyp");
    placeChoice (choice);
    EXPECT_EQ (itemTexts (choice.box).joinIntoString (", "), "Raum=1, Halle=2, Platte=3");
    // The selection follows the host value: the plain value is rounded, and 1 is added for the id.
    EXPECT_EQ (choice.box.getSelectedId(), juce::roundToInt (hallType->convertFrom0to1 (hallType->getValue())) + 1);

    // A normalised 1.0 is the last choice, "Platte".
    hallType->setValueNotifyingHost (1.0f);
    EXPECT_EQ (choice.box.getText(), "Platte");

    pick (choice, "Halle");
    // Picking "Halle" (id 2) writes plain value 1 back to the host parameter.
    EXPECT_FLOAT_EQ (hallType->convertFrom0to1 (hallType->getValue()), 1.0f);

    // English stays active to the end of the test, so retranslate gives the English label and the
    // English text of the selected item.
    ScopedLanguage english (1);
    choice.retranslate();
    EXPECT_EQ (choice.label.getText(), "Type");
    EXPECT_EQ (choice.box.getText(), "Concert hall");
}
}
