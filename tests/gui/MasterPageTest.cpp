/*
 * Opens the full editor from a GuiProcessor in a test window and checks the master pages through
 * the editor's accessors: which control stands for which master parameter, tooltips, the on/off
 * toggles and the dimming they drive, binding in both directions with host parameters, typed
 * values, and the impulse length text. Host parameters are reached by id through param(), master
 * indices through indexOf, and knob groups by page, title and row through group(). Impulse
 * responses are written as WAV files in a temporary folder and loaded in the background, so loadIr
 * pumps until the processor has no pending jobs. Pictures go to the screens folder under the test
 * output.
 */
#include "gui/GuiDriver.h"
#include "gui/GuiProcessor.h"

#include "editor/MorvelintaqueEditor.h"
#include "editor/ParamChoice.h"
#include "editor/ParamKnob.h"
#include "editor/text/Translation.h"
#include "kit/CellPresets.h"
#include "processor/model/ParamTables.h"
#include "support/TestHelpers.h"
#include "support/WavFiles.h"

#include <set>

// The master pages: a control for every master parameter but the LFOs, bound to the host
// parameters; tooltips, toggles and their dimming, host automation, the impulse length text,
// and pictures of pages 10, 12 and 13 with and without a response.

using namespace morvgui;

namespace
{
// Literals with umlauts or the ellipsis must be read as UTF-8 to compare equal to the editor's
// strings.
juce::String u (const char* text) { return juce::String::fromUTF8 (text); }

// Linear search over every master parameter id; returns -1 when the id is not a master parameter.
int indexOf (const char* id)
{
    for (int i = 0; i < numMasterParams; ++i)
        if (masterParamId (i) == id)
            return i;
    return -1;
}

class MasterPageTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // createEditor returns the base editor type; the cast checks it is the plugin's editor.
        // The fixture owns it and resets it in TearDown before the base teardown runs.
        editor.reset (dynamic_cast<MorvelintaqueEditor*> (gui->processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        window->setSize (1000, 800);
        window->place (*editor, editor->getBounds().withPosition (0, 0));
        pump (10);
    }

    void TearDown() override
    {
        editor.reset();
        GuiTest::TearDown();
    }

    // Returns the first group matching page, row and title. With no match it records a failure and
    // returns the first group, so the caller's checks go on against an unrelated group.
    const MorvelintaqueEditor::KnobGroup& group (int page, const char* title, int row = 0)
    {
        for (const auto& g : editor->getGroups())
            if (g.page == page && g.row == row && g.title == u (title))
                return g;
        ADD_FAILURE() << title;
        return editor->getGroups().front();
    }

    // A control counts as dimmed below alpha 0.5 and as full above 0.99; a group mixing both, or
    // holding an alpha in between, fails the whole-group expectation. Empty top or bottom slots of
    // an item are skipped.
    static bool dimmed (const MorvelintaqueEditor::KnobGroup& g)
    {
        bool all = true, none = true;
        for (const auto& item : g.items)
            for (auto* c : { item.top, item.bottom })
                if (c != nullptr)
                {
                    all = all && c->getAlpha() < 0.5f;
                    none = none && c->getAlpha() > 0.99f;
                }
        EXPECT_TRUE (all || none) << g.title << ": a group dims as a whole";
        return all;
    }

    // Looks up a host parameter by id in the processor's parameter tree.
    juce::RangedAudioParameter& param (const char* id)
    {
        return *gui->processor.getParameterTree().getParameter (id);
    }

    // Clicks the knob's value box, types `text` and Enter, as a person does.
    void typeInto (ParamKnob& knob, const juce::String& text)
    {
        // The slider's first child is taken as its value box.
        auto* valueBox = knob.slider.getChildComponent (0);
        ASSERT_NE (valueBox, nullptr);
        mouse.click (*valueBox);
        // Typing starts only once a text editor holds focus, i.e. the box has opened for editing.
        ASSERT_TRUE (pumpUntil ([] { return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr; }));
        mouse.type (*window, text);
        mouse.key (*window, juce::KeyPress (juce::KeyPress::returnKey));
        // Focus leaving the text editor means the Enter was taken and the value committed.
        pumpUntil ([&] { return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) == nullptr; });
        pump();
    }

    // Converts the parameter's normalised value back into its own units, e.g. milliseconds for
    // delayTime.
    float plainValue (const char* id) { return param (id).convertFrom0to1 (param (id).getValue()); }

    // Done when the load job has finished and the editor reports a positive response length.
    bool loadIr (const juce::File& file)
    {
        gui->processor.loadIr (file.getFullPathName());
        return pumpUntil ([&] { return gui->processor.getPendingJobs() == 0 && editor->getIrLength() > 0.0; });
    }

    // Declared before editor, so the editor is always destroyed first.
    std::unique_ptr<GuiProcessor> gui = std::make_unique<GuiProcessor>();
    std::unique_ptr<MorvelintaqueEditor> editor;
    morvtest::TempFolder temp;
};

// Creates the folder on each call so writing a picture never fails for want of it.
juce::File screens()
{
    auto folder = morvtest::testOutputFolder().getChildFile ("screens");
    folder.createDirectory();
    return folder;
}
}

TEST_F (MasterPageTest, EveryMasterParameterButTheLfosHasOneControlOnPages10To13)
{
    // These on/off parameters get toggles, not knobs or choices, and are checked separately below.
    const std::set<juce::String> toggled { "d1On", "d2On", "hallOn", "mEqOn", "limiter", "irOn" };
    // A multiset, so a parameter shown by two controls counts twice and fails the exactly-one
    // check.
    std::multiset<juce::String> shown;
    for (int page : { 10, 11, 12, 13 })
    {
        editor->setPage (page);
        if (page == 11)
            continue;   // shows page 10
        for (auto* c : editor->getContent().getChildren())
        {
            if (! c->isVisible())
                continue;
            // Knobs carry their host id; a choice is mapped through its spec id, and a choice
            // without an attachment is counted as "?", which must never occur.
            if (auto* knob = dynamic_cast<ParamKnob*> (c))
                shown.insert (knob->hostParamId);
            else if (auto* choice = dynamic_cast<ParamChoice*> (c))
                shown.insert (choice->attachment != nullptr ? masterParamId (indexOf (choice->spec->id)) : "?");
        }
    }

    for (int i = 0; i < numMasterParams; ++i)
    {
        const auto id = masterParamId (i);
        // Indices 53 to 58 are the six LFO parameters, which live on the modulation panel instead.
        const bool lfo = i >= 53 && i <= 58;
        const int expected = lfo || toggled.count (id) > 0 ? 0 : 1;
        EXPECT_EQ ((int) shown.count (id), expected) << id;
        // The editor has neither a knob nor a choice for exactly the LFO indices.
        EXPECT_EQ (editor->getMasterKnob (i) == nullptr && editor->getMasterChoice (i) == nullptr, lfo) << id;
    }
    EXPECT_EQ (shown.count ("?"), 0u);
    for (const auto& id : toggled)
        EXPECT_NE (editor->getMasterToggle (indexOf (id.toRawUTF8())), nullptr) << id;
}

TEST_F (MasterPageTest, TooltipsNameGroupAndLabelInTheLanguageShown)
{
    struct Case { const char* id; const char* german; const char* english; };
    const Case cases[] = {
        { "delayTime", "Delay 1: Zeit\nIn der DAW automatisierbar\nRechtsklick: MIDI lernen",
                       "Delay 1: Time\nAutomatable in the DAW\nRight-click: MIDI learn" },
        { "irLen", "IR: Länge\nIn der DAW automatisierbar\nRechtsklick: MIDI lernen", nullptr },
        { "volume", "Master: Pegel\nIn der DAW automatisierbar\nRechtsklick: MIDI lernen", nullptr },
    };
    // Each knob tooltip is group, label, an automation line and a MIDI learn line, in German by
    // default.
    for (const auto& c : cases)
        EXPECT_EQ (editor->getMasterKnob (indexOf (c.id))->slider.getTooltip(), u (c.german)) << c.id;
    auto* freeze = editor->getMasterChoice (indexOf ("hallFreeze"));
    ASSERT_NE (freeze, nullptr);
    // A choice tooltip has no MIDI learn line.
    EXPECT_EQ (freeze->tooltipProvider(), u ("Hall: Freeze\nIn der DAW automatisierbar"));

    // Once delayTime is mapped to CC 21, its tooltip gains a "MIDI: CC 21" line before the
    // right-click line.
    gui->processor.mapHostParam ("delayTime", 21);
    pumpUntil ([&] { return editor->getMasterKnob (indexOf ("delayTime"))->slider.getTooltip().contains ("CC 21"); });
    EXPECT_EQ (editor->getMasterKnob (indexOf ("delayTime"))->slider.getTooltip(),
               u ("Delay 1: Zeit\nIn der DAW automatisierbar\nMIDI: CC 21\nRechtsklick: MIDI lernen"));

    ScopedLanguage english (1);
    // Language 1 is English; the first tab's text changing to "Cell" shows the editor has rebuilt
    // its texts before the tooltips are read.
    ASSERT_TRUE (pumpUntil ([&] { return editor->getTab (0).getButtonText() == "Cell"; }));
    const auto tip = editor->getMasterKnob (indexOf ("delayTime"))->slider.getTooltip();
    EXPECT_TRUE (tip.startsWith ("Delay 1: Time\nAutomatable in the DAW")) << tip;
    const auto choiceTip = freeze->box.getTooltip();
    // In English the group name is translated while the label stays "Freeze", so the tip ends with
    // it but does not start with "Hall".
    EXPECT_TRUE (choiceTip.endsWith (": Freeze\nAutomatable in the DAW") && ! choiceTip.startsWith ("Hall")) << choiceTip;
}

TEST_F (MasterPageTest, TogglesDimTheirRowOnTheEffectPagesAndOnlyTheirGroupOnTheMasterPage)
{
    // Per toggle: the page it sits on, the groups given as title and row that dim when it is off,
    // and the groups that must stay bright; rows keep apart groups sharing a title such as
    // "Klang".
    struct Case
    {
        int page;
        const char* id;
        std::vector<std::pair<const char*, int>> dim, keep;
    };
    const Case cases[] = {
        { 12, "hallOn", { { "Hall", 0 }, { "Klang", 0 }, { "Freeze", 0 } }, { { "IR", 1 }, { "Klang", 1 } } },
        { 12, "irOn", { { "IR", 1 }, { "Klang", 1 } }, { { "Hall", 0 }, { "Freeze", 0 } } },
        { 13, "limiter", { { "Limiter", 0 } }, { { "Pegel", 0 }, { "EQ", 0 } } },
        { 10, "d2On", { { "Delay 2", 1 }, { "Klang", 1 } }, { { "Delay 1", 0 }, { "Klang", 0 } } },
    };
    for (const auto& c : cases)
    {
        editor->setPage (c.page);
        auto* toggle = editor->getMasterToggle (indexOf (c.id));
        ASSERT_NE (toggle, nullptr);
        ASSERT_TRUE (toggle->isShowing()) << c.id;
        if (! toggle->getToggleState())   // the limiter starts off
        {
            EXPECT_EQ (toggle->getButtonText(), "Aus") << c.id;
            // When a toggle starts off, its first dim group must already be dimmed; the click then
            // switches it on, so every case begins from on.
            EXPECT_TRUE (dimmed (group (c.page, c.dim.front().first, c.dim.front().second))) << c.id;
            mouse.click (*toggle);
        }
        EXPECT_EQ (toggle->getButtonText(), "An") << c.id;

        mouse.click (*toggle);
        // Switching off must write 0 to the host parameter before the dimming is checked.
        EXPECT_EQ (param (c.id).getValue(), 0.0f) << c.id << ": the click reaches the host parameter";
        EXPECT_EQ (toggle->getButtonText(), "Aus") << c.id;
        for (const auto& [title, row] : c.dim)
            EXPECT_TRUE (dimmed (group (c.page, title, row))) << c.id << " off dims " << title;
        for (const auto& [title, row] : c.keep)
            EXPECT_FALSE (dimmed (group (c.page, title, row))) << c.id << " off leaves " << title;
        // The IR slot dims only for irOn, not for the other toggles.
        EXPECT_EQ (editor->getIrSlot().getAlpha() < 0.5f, juce::String (c.id) == "irOn") << c.id;

        mouse.click (*toggle);
        // Switching back on writes 1 and must undim every group the case dimmed.
        EXPECT_EQ (param (c.id).getValue(), 1.0f) << c.id;
        for (const auto& [title, row] : c.dim)
            EXPECT_FALSE (dimmed (group (c.page, title, row))) << c.id << " on again: " << title;
    }
}

TEST_F (MasterPageTest, HostAutomationOfDelayOneFlipsItsToggleAndRow)
{
    editor->setPage (10);
    auto* toggle = editor->getMasterToggle (indexOf ("d1On"));
    ASSERT_NE (toggle, nullptr);

    // Only the host parameter changes; the toggle and dimming follow asynchronously, hence the
    // wait.
    param ("d1On").setValueNotifyingHost (0.0f);
    ASSERT_TRUE (pumpUntil ([&] { return ! toggle->getToggleState(); }));
    EXPECT_EQ (toggle->getButtonText(), "Aus");
    for (const char* title : { "Delay 1", u8"Rückkopplung", "Klang" })
        EXPECT_TRUE (dimmed (group (10, title, 0))) << title;
    // The Delay 2 row must stay bright while Delay 1 is off.
    EXPECT_FALSE (dimmed (group (10, "Delay 2", 1)));

    param ("d1On").setValueNotifyingHost (1.0f);
    ASSERT_TRUE (pumpUntil ([&] { return toggle->getToggleState(); }));
    EXPECT_EQ (toggle->getButtonText(), "An");
    EXPECT_FALSE (dimmed (group (10, "Delay 1", 0)));
}

TEST_F (MasterPageTest, KnobsFollowTheHostAndTheHostFollowsTheKnobs)
{
    auto* knob = editor->getMasterKnob (indexOf ("limCeiling"));
    // The knob follows the host value even while its page is not shown.
    param ("limCeiling").setValueNotifyingHost (param ("limCeiling").convertTo0to1 (-3.0f));
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (knob->slider.getValue() + 3.0) < 1e-3; }));

    // The drag needs the knob on screen, so page 13 is shown first.
    editor->setPage (13);
    const auto before = param ("limCeiling").getValue();
    mouse.drag (knob->slider, knob->slider.getLocalBounds().getCentre().toFloat(),
                knob->slider.getLocalBounds().getCentre().toFloat() + juce::Point<float> (0.0f, 40.0f));
    EXPECT_LT (param ("limCeiling").getValue(), before) << "a drag down lowers the host parameter";
}

TEST_F (MasterPageTest, TypedValuesReadInTheUnitTheKnobShows)
{
    struct Case { int page; const char* id; const char* text; float expected; int language; };
    // Each case names the page, the parameter, the typed text, the expected value in the
    // parameter's own units and the language. Units are read from the text: "1,5 s" with a comma
    // gives 1500 for delayTime, "800 ms" gives 0.8 for hallDecay, and percentages give fractions.
    const Case cases[] = {
        { 10, "delayFeedback", "50", 0.5f, 0 },          // the framework's reader took it for 110 %
        { 10, "delayFeedback", "50 %", 0.5f, 0 },
        { 10, "d2Feedback", "20 %", 0.2f, 1 },
        { 10, "delayTime", "1,5 s", 1500.0f, 0 },
        { 10, "d1HighCut", "2 kHz", 2000.0f, 3 },
        { 12, "hallDecay", "800 ms", 0.8f, 0 },
        { 13, "limCeiling", "-3 dB", -3.0f, 5 },
        { 14, "mLfo1Rate", "2 Hz", 2.0f, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " \"" + u (c.text) + "\" in language " + juce::String (c.language));
        ScopedLanguage language (c.language);
        editor->setPage (c.page);
        const int index = indexOf (c.id);
        // Index 53 is mLfo1Rate, whose knob is on the modulation panel, not among the master
        // knobs.
        auto* knob = index == 53 ? &editor->getMasterModPanel().getRateKnob (0) : editor->getMasterKnob (index);
        ASSERT_NE (knob, nullptr);
        ASSERT_TRUE (knob->isShowing());
        param (c.id).setValueNotifyingHost (0.37f);   // somewhere else, so every case is a change
        pump();

        typeInto (*knob, u (c.text));
        // The tolerance grows with the value: 1e-3 for fractions, 1.5 for 1500.
        EXPECT_NEAR (plainValue (c.id), c.expected, 1.0e-3f * std::max (1.0f, std::abs (c.expected)));
    }

    // With a response of 2 s the length knob shows, and reads, times.
    const auto wav = temp.folder.getChildFile ("room.wav");
    // 96000 samples at 48000 Hz make a 2 s response.
    ASSERT_TRUE (morvtest::writeWav (wav, 0.3f, 96000, 48000.0));
    ASSERT_TRUE (loadIr (wav));
    editor->setPage (12);
    auto* irLen = editor->getMasterKnob (indexOf ("irLen"));
    // Against 2 s, 500 ms is 500 / 2000 = 0.25 and 1,5 s is 0.75; a percentage is still read as a
    // fraction.
    const std::pair<const char*, float> lengths[] = { { "500 ms", 0.25f }, { "1,5 s", 0.75f }, { "40 %", 0.4f } };
    for (const auto& [text, expected] : lengths)
    {
        typeInto (*irLen, text);
        EXPECT_NEAR (plainValue ("irLen"), expected, 1.0e-3f) << text;
    }
}

TEST_F (MasterPageTest, ImpulseLengthTextReadsPercentMillisecondsOrSecondsWithAComma)
{
    // value is the length fraction and seconds the response length; with no response, 0 or
    // negative, the text is a percentage. Otherwise value × seconds is shown in ms below 1 s and
    // in seconds with a comma and two decimals, e.g. 0.25 × 0.85 = 0.2125 gives "213 ms", 0.5 ×
    // 2.25 = 1.125 gives "1,13 s", and 0.125 gives "13 %".
    struct Case { double value, seconds; const char* text; };
    const Case cases[] = {
        { 0.5, 0.0, "50 %" }, { 0.5, -1.0, "50 %" }, { 0.01, 0.0, "1 %" }, { 0.125, 0.0, "13 %" },
        { 0.5, 2.0, "1,00 s" }, { 0.25, 2.0, "500 ms" }, { 0.5, 14.5, "7,25 s" }, { 0.5, 2.25, "1,13 s" },
        { 0.25, 0.85, "213 ms" }, { 1.0, 6.0, "6,00 s" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MorvelintaqueEditor::irLengthText (c.value, c.seconds), juce::String (c.text)) << c.value << " of " << c.seconds;

    auto* knob = editor->getMasterKnob (indexOf ("irLen"));
    ASSERT_NE (knob, nullptr);
    // With no response loaded, 0.5 shows as a percentage.
    param ("irLen").setValueNotifyingHost (param ("irLen").convertTo0to1 (0.5f));
    ASSERT_TRUE (pumpUntil ([&] { return knob->slider.getTextFromValue (knob->slider.getValue()) == "50 %"; }));

    const auto wav = temp.folder.getChildFile ("room.wav");
    ASSERT_TRUE (morvtest::writeWav (wav, 0.3f, 96000, 48000.0));   // 2 s
    ASSERT_TRUE (loadIr (wav));
    EXPECT_DOUBLE_EQ (editor->getIrLength(), 2.0);
    EXPECT_EQ (knob->slider.getTextFromValue (knob->slider.getValue()), "1,00 s");

    // An irSize of 2 doubles the 2 s response to 4 s, so the same 0.5 now reads 2,00 s.
    param ("irSize").setValueNotifyingHost (param ("irSize").convertTo0to1 (2.0f));
    ASSERT_TRUE (pumpUntil ([&] { return editor->getIrLength() == 4.0; }));
    EXPECT_EQ (knob->slider.getTextFromValue (knob->slider.getValue()), "2,00 s") << "the size stretches the length";

    {
        // Language 3 still shows the decimal comma.
        ScopedLanguage french (3);
        EXPECT_EQ (knob->slider.getTextFromValue (knob->slider.getValue()), "2,00 s") << "a comma in every language";
    }

    // Without a response the text falls back to the percentage.
    gui->processor.clearIr();
    ASSERT_TRUE (pumpUntil ([&] { return editor->getIrLength() == 0.0; }));
    EXPECT_EQ (knob->slider.getTextFromValue (knob->slider.getValue()), "50 %");
}

TEST_F (MasterPageTest, PicturesOfTheMasterPagesWithAndWithoutAResponse)
{
    const std::pair<int, const char*> pages[] = { { 10, "delays" }, { 12, "hall-ir" }, { 13, "master" } };
    const auto shoot = [&] (const juce::String& suffix)
    {
        for (const auto& [page, name] : pages)
        {
            editor->setPage (page);
            pump (10);
            const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
            // File names such as master-12-hall-ir-with-response.png combine page, name and
            // suffix.
            EXPECT_TRUE (writePng (image, screens().getChildFile (juce::String ("master-") + juce::String (page) + "-" + name + suffix + ".png")));
        }
    };
    shoot ("-no-response");

    const auto wav = temp.folder.getChildFile ("plate.wav");
    // 72000 samples at 48000 Hz make a 1.5 s response.
    ASSERT_TRUE (morvtest::writeWav (wav, 0.3f, 72000, 48000.0));
    ASSERT_TRUE (loadIr (wav));
    shoot ("-with-response");
}

TEST_F (MasterPageTest, PictureOfThePresetMenu)
{
    const auto presets = temp.folder.getChildFile ("Presets");
    // Gives cell 0 a preset before three preset files are saved from it.
    gui->processor.applyDrumPreset ({ 0 }, 0, 0);
    for (const char* path : { "Kicks/Deep.quibzelle", "Kicks/Short.quibzelle", "Snare.quibzelle" })
    {
        juce::String error;
        // The nested paths need their parent folder before saving.
        presets.getChildFile (path).getParentDirectory().createDirectory();
        ASSERT_TRUE (gui->processor.saveCellPreset (0, presets.getChildFile (path), error)) << error;
    }
    // The preset menu is built from this temporary folder.
    setPresetFolder (presets);

    mouse.click (editor->getPresetButton());
    ASSERT_TRUE (pumpUntil ([] { return Driver::isAnyMenuShowing(); }));
    // Extra pumping before the snapshot so the open menu has been painted.
    pump (50);
    auto* item = Driver::findMenuItem (u ("Aus Datei laden …"));
    ASSERT_NE (item, nullptr);
    EXPECT_NE (Driver::findMenuItem ("Snare"), nullptr);
    // The menu opens inside the window that holds the editor.
    auto* top = item->getTopLevelComponent();
    EXPECT_EQ (top, editor->getTopLevelComponent());
    const auto image = top->createComponentSnapshot (top->getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (writePng (image, screens().getChildFile ("preset-menu.png")));
    // Closes the menu so it does not outlive the test.
    juce::PopupMenu::dismissAllActiveMenus();
}
