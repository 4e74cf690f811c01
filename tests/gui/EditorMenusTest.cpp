/*
 * Builds the editor's view menu and knob menu as data through the fixture's entriesOf, textsOf and
 * entryNamed, checks their texts, headers, ticks and submenus, and runs their actions directly
 * against the processor. After each action the tests mostly build the menu again, so ticks and
 * headers are read from the new state; one test keeps an older menu on purpose to show that its
 * actions use the selection it copied. The last test opens both menus for real, through the
 * toolbar button and a right click on a knob, finds their items by text through Driver, saves
 * pictures and waits for each menu to close.
 */
#include "gui/EditorFixture.h"

#include "editor/ParamKnob.h"
#include "editor/text/Translation.h"
#include "processor/model/ParamTables.h"
#include "support/TestHelpers.h"

// The view menu and the knob menu, walked item by item as built from the current state, their
// actions chosen, and each opened once in the window by the control a person uses.

using namespace morvgui;

namespace
{
// Literals holding ö, ×, – or … are read as UTF-8, so they compare equal to the menu's texts.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

class EditorMenus : public EditorFixture
{
protected:
    // The percentages ticked in the window-size section of the view menu.
    std::vector<int> tickedSizes()
    {
        // Only items ending in " %" count, so "175 %" gives 175; none ticked gives an empty
        // vector, and two ticks give two numbers, which the equality checks catch.
        std::vector<int> ticked;
        for (const auto& e : entriesOf (editor->viewMenu()))
            if (e.text.endsWith (" %") && e.ticked)
                ticked.push_back (e.text.getIntValue());
        return ticked;
    }

    // getIntValue takes the number each ticked text starts with, as in the rows and columns
    // submenus; extra ticks show up as extra numbers.
    static std::vector<int> tickedNumbers (const juce::PopupMenu& menu)
    {
        std::vector<int> ticked;
        for (const auto& e : entriesOf (menu))
            if (e.ticked)
                ticked.push_back (e.text.getIntValue());
        return ticked;
    }
};
} // namespace

TEST_F (EditorMenus, ViewMenuReadsInOrder)
{
    const std::vector<juce::String> expected {
        "Sprache (Deutsch)", "---", utf8 ("Fenstergröße"), "75 %", "90 %", "100 %", "115 %", "125 %", "150 %", "175 %", "---",
        utf8 ("Raster: 4 × 8"), "Zeilen", "Spalten", "---", "Klaviatur zeigen", utf8 ("Zelle per MIDI-Note wählen"),
        "Zellfarbe als ganze Zelle (statt Balken)", utf8 ("Browser über die Oberfläche legen (Fenster nicht verbreitern)"),
        "Matrix zeigt Samplenamen statt Zellnamen", "Schrift-Laufweite",
    };
    const auto menu = editor->viewMenu();
    // The whole list must match in order, separators included as "---".
    EXPECT_EQ (textsOf (menu), expected);
    // Headers too must be enabled.
    for (const auto& e : entriesOf (menu))
        EXPECT_TRUE (e.enabled) << e.text;
    EXPECT_TRUE (entryNamed (menu, utf8 ("Fenstergröße")).header);
    EXPECT_TRUE (entryNamed (menu, utf8 ("Raster: 4 × 8")).header);
    EXPECT_EQ (textsOf (*entryNamed (menu, "Schrift-Laufweite").subMenu),
               (std::vector<juce::String> { "Normal", "Etwas gesperrt", "Gesperrt" }));
    // A fresh editor shows a 4 × 8 grid, so exactly 4 and 8 are ticked.
    EXPECT_EQ (tickedNumbers (*entryNamed (menu, "Zeilen").subMenu), std::vector<int> { 4 });
    EXPECT_EQ (tickedNumbers (*entryNamed (menu, "Spalten").subMenu), std::vector<int> { 8 });
    EXPECT_EQ (entriesOf (*entryNamed (menu, "Spalten").subMenu).size(), 16u);
}

TEST_F (EditorMenus, WindowSizeItemsTickNearTheZoomAndSetIt)
{
    ASSERT_EQ (editor->getHeight(), 720);
    EXPECT_EQ (tickedSizes(), std::vector<int> { 100 });

    // 720 × 1.1 = 792, a zoom that lies between the menu's sizes.
    editor->setScale (1.1);
    ASSERT_EQ (editor->getHeight(), 792);
    EXPECT_TRUE (tickedSizes().empty()) << "110 is more than 2 from both 100 and 115";

    entryNamed (editor->viewMenu(), "175 %").action();
    EXPECT_DOUBLE_EQ (editor->zoomFactor(), 1.75);
    EXPECT_EQ (tickedSizes(), std::vector<int> { 175 });

    entryNamed (editor->viewMenu(), "125 %").action();
    // With the keyboard shown the height is reckoned from 770 instead of 720, yet the tick still
    // follows the zoom and not the height.
    entryNamed (editor->viewMenu(), "Klaviatur zeigen").action();
    EXPECT_TRUE (editor->getKeyboard().isVisible());
    EXPECT_EQ (editor->getHeight(), juce::roundToInt (770 * 1.25));
    EXPECT_EQ (tickedSizes(), std::vector<int> { 125 }) << "the keyboard keeps the zoom";
    EXPECT_TRUE (entryNamed (editor->viewMenu(), "Klaviatur zeigen").ticked);
}

TEST_F (EditorMenus, ViewMenuActionsChangeGridFlagsAndSelection)
{
    auto menu = editor->viewMenu();
    // Items count from one: index 5 gives 6 rows, and index 11 of the columns gives 12.
    entriesOf (*entryNamed (menu, "Zeilen").subMenu)[5].action();
    EXPECT_EQ (processor().getGridSize(), std::pair (6, 8));
    entriesOf (*entryNamed (editor->viewMenu(), "Spalten").subMenu)[11].action();
    EXPECT_EQ (processor().getGridSize(), std::pair (6, 12));
    // The matrix is waited for rather than read at once; the grid header is then rebuilt from the
    // new size.
    EXPECT_TRUE (pumpUntil ([&] { return editor->getCellMatrix().getRows() == 6 && editor->getCellMatrix().getColumns() == 12; }));
    EXPECT_EQ (entryNamed (editor->viewMenu(), utf8 ("Raster: 6 × 12")).header, true);

    struct Toggle { const char* item; std::function<bool()> state; };
    // Each toggle starts off, so the first action must turn it on and the second off, with
    // processor state and tick agreeing each time.
    const Toggle toggles[] = {
        { "Zelle per MIDI-Note wählen", [&] { return processor().getUiState().midiSelect; } },
        { "Zellfarbe als ganze Zelle (statt Balken)", [&] { return processor().getFullColour(); } },
        { "Matrix zeigt Samplenamen statt Zellnamen", [&] { return processor().getShowSampleNames(); } },
        { "Browser über die Oberfläche legen (Fenster nicht verbreitern)", [&] { return processor().getUiState().browserOverlay; } },
    };
    for (const auto& t : toggles)
    {
        for (bool expected : { true, false })
        {
            // The menu is built again before each action and each check, so the tick read reflects
            // the state after the last action.
            entryNamed (editor->viewMenu(), utf8 (t.item)).action();
            EXPECT_EQ (t.state(), expected) << t.item;
            EXPECT_EQ (entryNamed (editor->viewMenu(), utf8 (t.item)).ticked, expected) << t.item;
        }
    }
    EXPECT_FALSE (editor->getMidiSelectButton().getToggleState()) << "switched off from the menu, the button follows at once";
}

TEST_F (EditorMenus, KnobMenuOfACellKnobWithoutMapping)
{
    // With no mapping, the menu holds only the title header and the two actions, with no removal
    // item.
    auto* knob = editor->getCellKnob (quib::P::cutoff);
    const auto menu = editor->knobMenu (*knob);
    EXPECT_EQ (textsOf (menu), (std::vector<juce::String> { "Cutoff", utf8 ("MIDI lernen …"), "Controller zuweisen" }));
    EXPECT_TRUE (entriesOf (menu)[0].header);

    const auto blocks = entriesOf (*entryNamed (menu, "Controller zuweisen").subMenu);
    ASSERT_EQ (blocks.size(), 4u);
    for (int b = 0; b < 4; ++b)
    {
        // Block b spans CC 32b to 32b+31, so block 2 reads "CC 64–95", and its first item is CC
        // 64.
        EXPECT_EQ (blocks[(size_t) b].text, "CC " + juce::String (32 * b) + utf8 ("–") + juce::String (32 * b + 31));
        const auto numbers = entriesOf (*blocks[(size_t) b].subMenu);
        ASSERT_EQ (numbers.size(), 32u);
        EXPECT_EQ (numbers.front().text, "CC " + juce::String (32 * b));
        for (const auto& n : numbers)
            EXPECT_FALSE (n.ticked) << n.text;
    }
}

TEST_F (EditorMenus, KnobMenuOfACellKnobMappedToCc74OnThreeCells)
{
    // The selection and the mapping both cover three cells, which the title counts.
    selectCells ({ 3, 4, 5 });
    auto* knob = editor->getCellKnob (quib::P::volume);
    processor().mapCellParam ({ 3, 4, 5 }, quib::P::volume, 74);

    const auto menu = editor->knobMenu (*knob);
    EXPECT_EQ (entriesOf (menu)[0].text, utf8 ("Pegel – 3 Zellen"));
    const auto blocks = entriesOf (*entryNamed (menu, "Controller zuweisen").subMenu);
    std::vector<juce::String> ticked;
    for (const auto& block : blocks)
        for (const auto& n : entriesOf (*block.subMenu))
            if (n.ticked)
                ticked.push_back (block.text + " / " + n.text);
    // CC 74 falls in the block 64–95 and is the only tick across all 128 numbers.
    EXPECT_EQ (ticked, std::vector<juce::String> { utf8 ("CC 64–95 / CC 74") });

    // The removal item names the mapped controller and clears it from every mapped cell;
    // afterwards the menu is back to three items.
    entryNamed (menu, "Zuordnung entfernen (CC 74)").action();
    for (int cell : { 3, 4, 5 })
        EXPECT_EQ (processor().cellParamController (cell, quib::P::volume), -1) << "cell " << cell;
    EXPECT_EQ (textsOf (editor->knobMenu (*knob)).size(), 3u) << "nothing left to remove";

    // Assigning and learning act on the selection copied when the menu was built.
    const auto again = editor->knobMenu (*knob);
    selectCells ({ 7 });
    // Block 0, item 7 assigns CC 7, and it goes to cells 3, 4 and 5, not to cell 7, which is
    // selected now.
    entriesOf (*entriesOf (*entryNamed (again, "Controller zuweisen").subMenu)[0].subMenu)[7].action();
    for (int cell : { 3, 4, 5 })
        EXPECT_EQ (processor().cellParamController (cell, quib::P::volume), 7);
    EXPECT_EQ (processor().cellParamController (7, quib::P::volume), -1);
    // The label colour changes later, so the test pumps until it is dimmed for cell 7.
    EXPECT_TRUE (pumpUntil ([&] { return knob->label.findColour (juce::Label::textColourId) == juce::Colour (Palette::dimText); }))
        << "the current cell 7 has no controller";
    selectCells ({ 4 });
    // Checked without pumping: selecting cell 4 already shows its CC 7.
    EXPECT_EQ (knob->label.findColour (juce::Label::textColourId), juce::Colour (Palette::highlight)) << "cell 4 has CC 7";

    // Learning from the older menu starts on cell 4 but not on cell 7.
    entryNamed (again, utf8 ("MIDI lernen …")).action();
    EXPECT_TRUE (processor().isLearningCellParam (4, quib::P::volume));
    EXPECT_FALSE (processor().isLearningCellParam (7, quib::P::volume));
    EXPECT_TRUE (pumpUntil ([&] { return editor->getStatusLabel().getText() == utf8 ("MIDI lernen: Regler am Controller bewegen …"); }));
    EXPECT_EQ (knob->label.getText(), utf8 ("lernt …"));
    EXPECT_EQ (editor->getCellKnob (quib::P::pan)->label.getText(), "Pan") << "only the learned parameter";
}

TEST_F (EditorMenus, LernenAbbrechenWhileKeysAreLearned)
{
    auto* knob = editor->getCellKnob (quib::P::pan);
    EXPECT_EQ (textsOf (editor->knobMenu (*knob)).size(), 3u);
    // The learn button puts the processor into key learning, which adds a cancel item at the end
    // of the knob menu.
    mouse.click (editor->getLearnButton());
    ASSERT_TRUE (processor().isLearningKeys());

    const auto menu = editor->knobMenu (*knob);
    EXPECT_EQ (textsOf (menu).back(), "Lernen abbrechen");
    entryNamed (menu, "Lernen abbrechen").action();
    // isLearning covers every kind of learning, so one check shows the cancel stopped all of it.
    EXPECT_FALSE (processor().isLearning());
}

TEST_F (EditorMenus, MasterKnobMenuLearnsAndMapsByParameterId)
{
    const int index = 52;   // master "volume"
    auto* knob = editor->getMasterKnob (index);
    ASSERT_NE (knob, nullptr);
    // A master knob carries a host parameter id, and the menu maps by that id rather than by cell.
    ASSERT_EQ (knob->hostParamId, masterParamId (index));
    selectCells ({ 1, 2 });

    auto menu = editor->knobMenu (*knob);
    EXPECT_EQ (entriesOf (menu)[0].text, knob->label.getText()) << "the label as shown, no cell count";
    // Block 0, item 10 maps CC 10 to the host parameter "volume", while the selected cells 1 and 2
    // keep no controller.
    entriesOf (*entriesOf (*entryNamed (menu, "Controller zuweisen").subMenu)[0].subMenu)[10].action();
    EXPECT_EQ (processor().hostParamController ("volume"), 10);
    EXPECT_EQ (processor().cellParamController (1, quib::P::volume), -1) << "no cell is touched";

    menu = editor->knobMenu (*knob);
    entriesOf (*entriesOf (*entryNamed (menu, "Controller zuweisen").subMenu)[0].subMenu)[11].action();
    EXPECT_EQ (processor().hostParamController ("volume"), 11) << "a new controller replaces the old";

    menu = editor->knobMenu (*knob);
    entryNamed (menu, utf8 ("MIDI lernen …")).action();
    EXPECT_TRUE (processor().isLearningHostParam ("volume"));
    // Starting to learn keeps the CC 11 mapping, so a freshly built menu still offers its removal.
    entryNamed (editor->knobMenu (*knob), "Zuordnung entfernen (CC 11)").action();
    EXPECT_EQ (processor().hostParamController ("volume"), -1);
}

TEST_F (EditorMenus, BothMenusOpenFromTheirControlsInTheWindow)
{
    // The editor and the whole menu, which may reach past the editor's edge.
    const auto shoot = [&] (const char* name, const juce::String& itemText)
    {
        pump (50);
        // The area starts as the editor; walking up from the found item, the ancestor that is a
        // direct child of the window joins it, so a menu that reaches past the editor stays in the
        // picture.
        auto area = editor->getBounds();
        for (auto* c = Driver::findMenuItem (itemText); c != nullptr; c = c->getParentComponent())
            if (c->getParentComponent() == window)
                area = area.getUnion (c->getBounds());
        const auto image = window->createComponentSnapshot (area);
        auto folder = morvtest::testOutputFolder().getChildFile ("screens");
        folder.createDirectory();
        EXPECT_TRUE (writePng (image, folder.getChildFile (juce::String (name) + ".png"))) << name;
    };

    auto* view = editor->findToolbarButton (utf8 ("Ansicht ▾"));
    ASSERT_NE (view, nullptr);
    mouse.click (*view);
    // The menu appears only after the message loop runs, so the test waits for the "175 %" item
    // and then checks that it lives inside the test window.
    ASSERT_TRUE (pumpUntil ([] { return Driver::findMenuItem ("175 %") != nullptr; }));
    EXPECT_TRUE (window->isParentOf (Driver::findMenuItem ("175 %")));
    shoot ("menu-view-de", "175 %");
    juce::PopupMenu::dismissAllActiveMenus();
    // Waiting until no menu shows keeps the next search from finding an item of the closed one.
    ASSERT_TRUE (pumpUntil ([] { return ! Driver::isAnyMenuShowing(); }));

    selectCells ({ 0, 1, 2 });
    // Mapping CC 74 first makes the knob menu carry a removal item to look for.
    processor().mapCellParam ({ 0, 1, 2 }, quib::P::tune, 74);
    auto* knob = editor->getCellKnob (quib::P::tune);
    mouse.rightClick (knob->slider);
    ASSERT_TRUE (pumpUntil ([] { return Driver::findMenuItem ("Controller zuweisen") != nullptr; }));
    EXPECT_NE (Driver::findMenuItem ("Zuordnung entfernen (CC 74)"), nullptr);
    EXPECT_FLOAT_EQ ((float) knob->slider.getValue(), 0.0f) << "a right click does not turn the knob";
    shoot ("menu-knob-de", "Controller zuweisen");
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (pumpUntil ([] { return ! Driver::isAnyMenuShowing(); }));
}
