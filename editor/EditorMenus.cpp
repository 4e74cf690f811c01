/*
 * Builds the editor's view menu and the context menu of a knob, and shows each one asynchronously
 * beside the button or knob that opened it. viewMenu collects language, window size, matrix grid,
 * display switches and letter spacing. knobMenu offers MIDI learn, a controller choice, removal of
 * a mapping and cancelling of learning. A knob with a hostParamId counts as a master control and
 * routes every action to the host-parameter calls of the processor; any other knob routes to the
 * cell-parameter calls for the cells selected when the menu was built. Both menus are rebuilt on
 * every opening, so their ticks show the state of that moment.
 */
#include "editor/MorvelintaqueEditor.h"

#include "editor/ParamKnob.h"
#include "editor/text/Translation.h"
#include "processor/model/ParamTables.h"

// The view menu and the knob menu. Each action copies what it needs when the menu is built
// and reaches the editor through a safe pointer: an asynchronous menu may outlive it.

juce::PopupMenu MorvelintaqueEditor::viewMenu()
{
    juce::Component::SafePointer<MorvelintaqueEditor> self (this);
    juce::PopupMenu menu;

    menu.addSubMenu (tr ("Sprache") + " (" + languageName (currentLanguage()) + ")", languageMenu());
    menu.addSeparator();

    menu.addSectionHeader (tr ("Fenstergröße"));
    // The tick allows 2 percent of slack: a window at 0.89 of its base height gives 89, which
    // ticks the 90 % item (|90 − 89| = 1), and no listed size gets a tick when the window sits
    // between two of them.
    const int zoomPercent = juce::roundToInt (zoomFactor() * 100.0);
    for (int percent : { 75, 90, 100, 115, 125, 150, 175 })
        menu.addItem (juce::String (percent) + " %", true, std::abs (percent - zoomPercent) <= 2, [self, percent]
        {
            // Every listed size already lies inside 60–200 %, the same range that setScalePercent
            // and saveUiState keep.
            if (self != nullptr)
                self->setScale (juce::jlimit (60, 200, percent) / 100.0);
        });
    menu.addSeparator();

    // Rows and columns of the matrix grid as a pair; they set the header and the ticks of both
    // submenus.
    const auto [rows, columns] = processor.getGridSize();
    menu.addSectionHeader (tr ("Raster: ") + juce::String (rows) + tr (" × ") + juce::String (columns));
    juce::PopupMenu rowMenu, columnMenu;
    for (int n = 1; n <= 8; ++n)
        rowMenu.addItem (juce::String (n), true, n == rows, [self, n]
        {
            if (self != nullptr)
                self->processor.setGridSize (n, self->processor.getGridSize().second);
        });
    for (int n = 1; n <= 16; ++n)
        columnMenu.addItem (juce::String (n), true, n == columns, [self, n]
        {
            if (self != nullptr)
                self->processor.setGridSize (self->processor.getGridSize().first, n);
        });
    menu.addSubMenu (tr ("Zeilen"), rowMenu);
    menu.addSubMenu (tr ("Spalten"), columnMenu);
    menu.addSeparator();

    // The keyboard and MIDI-select states are captured when the menu is built; each action sets
    // the opposite of what its tick showed.
    const bool keyboardShown = keyboard.isVisible();
    const auto ui = processor.getUiState();
    menu.addItem (tr ("Klaviatur zeigen"), true, keyboardShown, [self, keyboardShown]
    {
        if (self != nullptr)
            self->setKeyboardVisible (! keyboardShown);
    });
    menu.addItem (tr ("Zelle per MIDI-Note wählen"), true, ui.midiSelect, [self, on = ui.midiSelect]
    {
        if (self != nullptr)
            self->setSelectCellByMidi (! on);
    });
    menu.addItem (tr ("Zellfarbe als ganze Zelle (statt Balken)"), true, processor.getFullColour(), [self]
    {
        // Read again when clicked, like the browser-overlay and sample-name items after it.
        if (self != nullptr)
            self->processor.setFullColour (! self->processor.getFullColour());
    });
    menu.addItem (tr ("Browser über die Oberfläche legen (Fenster nicht verbreitern)"), true, ui.browserOverlay, [self]
    {
        if (self != nullptr)
            self->setBrowserOverlay (! self->processor.getUiState().browserOverlay);
    });
    menu.addItem (tr ("Matrix zeigt Samplenamen statt Zellnamen"), true, processor.getShowSampleNames(), [self]
    {
        if (self != nullptr)
            self->processor.setShowSampleNames (! self->processor.getShowSampleNames());
    });

    juce::PopupMenu spacingMenu;
    const char* const spacingNames[] = { "Normal", "Etwas gesperrt", "Gesperrt" };
    // The current letter-spacing level, 0 to 2, matching the three names above; it ticks one of
    // them.
    const int spacing = letterSpacingSetting();
    for (int level = 0; level < 3; ++level)
        spacingMenu.addItem (tr (spacingNames[level]), true, level == spacing, [level] { setLetterSpacing (level); });
    menu.addSubMenu (tr ("Schrift-Laufweite"), spacingMenu);
    return menu;
}

juce::PopupMenu MorvelintaqueEditor::knobMenu (ParamKnob& knob)
{
    juce::Component::SafePointer<MorvelintaqueEditor> self (this);
    const auto hostId = knob.hostParamId;
    const int param = knob.param;
    // A non-empty hostParamId marks a master knob; every action below branches on this flag.
    const bool master = hostId.isNotEmpty();
    const auto selection = selectedCells();
    const bool cellParam = param >= 0 && param < quib::numCellParams;
    // A knob bound neither to a host parameter nor to a valid cell parameter index gets an empty
    // menu.
    if (! master && ! cellParam)
        return {};

    // For a cell knob the controller shown is that of the current cell only, even when several
    // cells are selected; a negative value means no controller is mapped.
    const int controller = master ? processor.hostParamController (hostId) : processor.cellParamController (currentCell, param);

    juce::PopupMenu menu;
    juce::String header = master ? knob.label.getText() : tr (juce::String::fromUTF8 (cellSpec (param).label));
    // With two or more cells selected the header also counts them, so the user sees how many cells
    // learning or mapping will affect.
    if (! master && selection.size() >= 2)
        header << tr (" – %1 Zellen", juce::String ((int) selection.size()));
    menu.addSectionHeader (header);

    menu.addItem (tr ("MIDI lernen …"), [self, master, hostId, selection, param]
    {
        if (self == nullptr)
            return;
        if (master)
            self->processor.learnHostParam (hostId);
        else
            self->processor.learnCellParam (selection, param);
    });

    juce::PopupMenu assign;
    // The 128 controllers come in four submenus of 32: 0–31, 32–63, 64–95 and 96–127; the mapped
    // controller is ticked in its block.
    for (int block = 0; block < 128; block += 32)
    {
        juce::PopupMenu numbers;
        for (int cc = block; cc < block + 32; ++cc)
            numbers.addItem ("CC " + juce::String (cc), true, cc == controller, [self, master, hostId, selection, param, cc]
            {
                if (self == nullptr)
                    return;
                if (master)
                    self->processor.mapHostParam (hostId, cc);
                else
                    self->processor.mapCellParam (selection, param, cc);
            });
        assign.addSubMenu ("CC " + juce::String (block) + tr ("–") + juce::String (block + 31), numbers);
    }
    menu.addSubMenu (tr ("Controller zuweisen"), assign);

    // Offered only while a controller is mapped; for a cell knob the removal runs over each
    // selected cell, not only over the current one whose controller the item names.
    if (controller >= 0)
        menu.addItem (tr ("Zuordnung entfernen (CC %1)", juce::String (controller)), [self, master, hostId, selection, param]
        {
            if (self == nullptr)
                return;
            if (master)
                self->processor.removeHostParamMappings (hostId);
            else
                for (int cell : selection)
                    self->processor.removeCellParamMappings (cell, param);
        });

    // Shown only while the processor is learning, whatever it is learning.
    if (processor.isLearning())
        menu.addItem (tr ("Lernen abbrechen"), [self]
        {
            if (self != nullptr)
                self->processor.cancelLearn();
        });
    return menu;
}

void MorvelintaqueEditor::showViewMenu()
{
    // menuOptionsFor places the menu at the view button; showMenuAsync returns before any item is
    // chosen, which is why every action checks its safe pointer.
    viewMenu().showMenuAsync (menuOptionsFor (viewButton));
}

void MorvelintaqueEditor::showKnobMenu (ParamKnob& knob)
{
    knobMenu (knob).showMenuAsync (menuOptionsFor (knob));
}
