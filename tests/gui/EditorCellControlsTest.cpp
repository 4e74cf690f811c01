/*
 * Drives the cell-page controls of the editor with the fixture's mouse and selection helpers, then
 * checks the cell parameters the processor ends up with. The EditorCellControls fixture adds
 * lookups for parameters, knob groups by page and title, and combo box items, plus choose, which
 * picks a box item with a synchronous notification as a person's choice does. The tests cover
 * which parameters get a labelled knob or choice, the choice items, the multi-edit caption and
 * absolute or relative mode, the key range boxes, key learning, and effect toggles dimming their
 * group. A rendered level that follows the volume knob is checked too, and the last test writes
 * screenshots of two pages.
 */
#include "gui/EditorFixture.h"

#include "editor/ParamChoice.h"
#include "editor/ParamKnob.h"
#include "editor/text/Translation.h"
#include "support/TestHelpers.h"

#include <cmath>
#include <set>

// The controls of the cell pages used as a person uses them: what each shows, that every edit
// reaches the whole selection (absolutely or relatively), the key boxes of the current cell,
// key learning, the effect toggles and their dimming, and that a turned knob changes the sound.

using namespace morvgui;

namespace
{
// Needed because several expected texts hold non-ASCII characters, such as umlauts and dashes.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

class EditorCellControls : public EditorFixture
{
protected:
    // Reads the value the processor stores, not what a control shows.
    float param (int cell, int p) { return processor().getCellParam (cell, p); }

    // Matches both the page and the title, which is compared as given, untranslated. When nothing
    // matches, it records a failure and still returns the first group, so the calling test can go
    // on with a valid reference.
    const MorvelintaqueEditor::KnobGroup& group (int page, const char* title)
    {
        for (const auto& g : editor->getGroups())
            if (g.page == page && g.title == utf8 (title))
                return g;
        ADD_FAILURE() << title;
        return editor->getGroups().front();
    }

    // Item texts by index, in the box's order, for whole-list comparison.
    static std::vector<juce::String> itemsOf (juce::ComboBox& box)
    {
        std::vector<juce::String> items;
        for (int i = 0; i < box.getNumItems(); ++i)
            items.push_back (box.getItemText (i));
        return items;
    }

    // Picks an item as the box's popup does when a person chooses it.
    static void choose (juce::ComboBox& box, int id) { box.setSelectedId (id, juce::sendNotificationSync); }
};

// RMS of the main pair over a note of cell 0 (key 36), from its 20th to its 80th millisecond,
// then enough silence for the voice to end.
float renderedLevel (MorvelintaqueProcessor& processor)
{
    // With the 48 kHz rate the calling test prepares, a 480-sample block is 10 ms. Blocks 2 to 7
    // therefore cover milliseconds 20 to 80, and the 60 blocks in all last 600 ms.
    constexpr int block = 480;
    double sum = 0.0;
    int counted = 0;
    for (int b = 0; b < 60; ++b)
    {
        juce::AudioBuffer<float> buffer (2, block);
        buffer.clear();
        juce::MidiBuffer midi;
        // The only note-on, at the start of the first block with full velocity.
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 127), 0);
        processor.processBlock (buffer, midi);
        if (b >= 2 && b < 8)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                {
                    const float v = buffer.getSample (ch, i);
                    sum += (double) v * v;
                    ++counted;
                }
    }
    // jmax guards the division if nothing was counted; with this loop, counted is always 6 × 2 ×
    // 480 = 5760.
    return (float) std::sqrt (sum / juce::jmax (1, counted));
}
} // namespace

// Parameters in `elsewhere` must have neither a knob nor a choice. Every other parameter needs
// exactly one control, matching the kind in its spec, with the translated spec label. 53
// parameters are expected to have one.
TEST_F (EditorCellControls, EveryCellParameterOutsideWaveAndModulationHasOneLabelledControl)
{
    using namespace quib;
    // Edited in the wave editor, the modulation panel, or by toggles of their own.
    const std::set<int> elsewhere { P::start, P::end, P::attack, P::hold, P::decay, P::sustain, P::release,
                                    P::modAttack, P::modDecay, P::modHold, P::modSustain, P::modRelease, P::modEnvVel,
                                    P::lfoRate, P::lfoSync, P::lfoShape, P::lfoPhaseMode, P::reverse, P::keyTrack,
                                    P::filterOn, P::eqOn, P::satOn, P::compOn, P::humOn };
    int controls = 0;
    for (int p = 0; p < numCellParams; ++p)
    {
        auto* knob = editor->getCellKnob (p);
        auto* choice = editor->getCellChoice (p);
        const auto& spec = cellSpec (p);
        if (elsewhere.count (p) != 0)
        {
            EXPECT_TRUE (knob == nullptr && choice == nullptr) << spec.id;
            continue;
        }
        ++controls;
        const bool isChoice = spec.kind == ParamSpec::choice;
        // An assertion, so a missing control ends the test before the label is dereferenced.
        ASSERT_TRUE (isChoice ? choice != nullptr && knob == nullptr : knob != nullptr && choice == nullptr) << spec.id;
        auto& label = isChoice ? choice->label : knob->label;
        EXPECT_EQ (label.getText(), tr (utf8 (spec.label))) << spec.id;
    }
    EXPECT_EQ (controls, 53);

    // Reverse and Key-Track are in `elsewhere` because they are toggle buttons, checked here
    // instead.
    for (auto* toggle : { &editor->getReverseButton(), &editor->getKeyTrackButton() })
    {
        EXPECT_TRUE (toggle->getClickingTogglesState()) << toggle->getButtonText();
        EXPECT_EQ (toggle->findColour (juce::TextButton::buttonOnColourId), juce::Colour (Palette::orange));
    }
    EXPECT_EQ (editor->getReverseButton().getButtonText(), "Reverse");
    EXPECT_EQ (editor->getKeyTrackButton().getButtonText(), "Key-Track");
}

TEST_F (EditorCellControls, ChoicesListTheirParametersItems)
{
    using namespace quib;
    // Expected items: Main then Out 2 to 16, 16 entries; Aus then Gruppe 1 to 8, 9 entries.
    std::vector<juce::String> outputs { "Main" }, chokes { "Aus" };
    for (int i = 2; i <= 16; ++i)
        outputs.push_back ("Out " + juce::String (i));
    for (int i = 1; i <= 8; ++i)
        chokes.push_back ("Gruppe " + juce::String (i));
    const std::pair<int, std::vector<juce::String>> cases[] = {
        { P::filterType, { "Aus", "Tiefpass 12", "Hochpass 12", "Bandpass", "Tiefpass 24", "Hochpass 24", "Notch" } },
        { P::envMode, { "One-Shot", "Gate" } },
        { P::output, outputs },
        { P::choke, chokes },
        { P::satMode, { utf8 ("Röhre"), "Band", "Hart", "Bitcrusher", "Fuzz" } },
    };
    for (const auto& [p, items] : cases)
    {
        auto* choice = editor->getCellChoice (p);
        ASSERT_NE (choice, nullptr);
        EXPECT_EQ (itemsOf (choice->box), items) << cellSpec (p).id;
        EXPECT_EQ (choice->box.getItemId (0), 1) << "item i + 1 for choice i";
    }
}

// With one cell the caption shows its resting text and both mode buttons are disabled, with
// absolute on. Selecting three cells changes the text and colour and enables them. The mode
// buttons act as a pair: clicking relative again leaves it on, and the mode is kept in the
// processor's UI state.
TEST_F (EditorCellControls, MultiEditCaptionAndModeFollowTheSelection)
{
    auto& caption = editor->getMultiEditCaption();
    auto& absolute = editor->getAbsoluteButton();
    auto& relative = editor->getRelativeButton();

    EXPECT_EQ (caption.getText(), "Mehrere Zellen bearbeiten:");
    EXPECT_EQ (caption.findColour (juce::Label::textColourId), juce::Colour (0xffa9bbd6));
    EXPECT_FALSE (absolute.isEnabled());
    EXPECT_FALSE (relative.isEnabled());
    EXPECT_TRUE (absolute.getToggleState());

    selectCells ({ 4, 9, 17 });
    EXPECT_EQ (caption.getText(), utf8 ("3 Zellen gewählt – Regler ändern alle"));
    EXPECT_EQ (caption.findColour (juce::Label::textColourId), juce::Colour (0xffffcf3f));
    EXPECT_TRUE (absolute.isEnabled());
    EXPECT_TRUE (relative.isEnabled());

    mouse.click (relative);
    EXPECT_TRUE (relative.getToggleState());
    EXPECT_FALSE (absolute.getToggleState());
    EXPECT_TRUE (processor().getUiState().relative) << "the mode is saved";
    mouse.click (relative);
    EXPECT_TRUE (relative.getToggleState()) << "a click does not toggle it off";
    mouse.click (absolute);
    EXPECT_FALSE (processor().getUiState().relative);
}

TEST_F (EditorCellControls, EditsReachTheSelectionAbsolutelyOrRelatively)
{
    using namespace quib;
    // The three cells start at different volumes so that a relative edit gives each a different
    // result.
    const std::vector<int> cells { 0, 1, 2 };
    const float volumes[] = { -6.0f, -12.0f, 0.0f };
    for (int i = 0; i < 3; ++i)
        processor().setOneCellParam (cells[(size_t) i], P::volume, volumes[i]);
    // Cell 1 starts on a different output so that the choice visibly sets it too.
    processor().setOneCellParam (1, P::output, 5.0f);
    selectCells ({ 0, 1, 2 });
    mouse.click (editor->getRelativeButton());

    // A choice sets every selected cell to the chosen item, in relative mode too.
    auto& output = editor->getCellChoice (P::output)->box;
    // Item id 3 is the third item, Out 3, which the parameter stores as its index, 2.
    choose (output, 3);
    for (int cell : cells)
        EXPECT_EQ (param (cell, P::output), 2.0f) << "cell " << cell << " on Out 3";

    // A knob moves the others by the current cell's distance of travel.
    const int current = editor->getCellMatrix().getCurrentCell();
    ASSERT_EQ (current, 2) << "the last cell clicked";
    auto& volume = editor->getCellKnob (P::volume)->slider;
    // Relative moves are measured in the slider's proportion of travel, not in decibels, so the
    // slider's value mapping is taken into account.
    const auto travel = [&] (float v) { return volume.valueToProportionOfLength (v); };
    const double before[] = { travel (-6.0f), travel (-12.0f), travel (0.0f) };
    volume.setValue (-3.0, juce::sendNotificationSync);
    // moved is the current cell's travel from 0 dB to -3 dB. Each cell is expected at its own
    // starting proportion plus that same amount; cell 0, for example, starts at the proportion of
    // -6 dB.
    const double moved = travel (-3.0f) - before[current];
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR (travel (param (i, P::volume)), before[i] + moved, 1e-4) << "cell " << i;

    // In absolute mode every cell takes the value, toggles included.
    mouse.click (editor->getAbsoluteButton());
    volume.setValue (-20.0, juce::sendNotificationSync);
    mouse.click (editor->getReverseButton());
    mouse.click (editor->getKeyTrackButton());
    for (int cell : cells)
    {
        EXPECT_FLOAT_EQ (param (cell, P::volume), -20.0f);
        EXPECT_EQ (param (cell, P::reverse), 1.0f);
        EXPECT_EQ (param (cell, P::keyTrack), 1.0f);
    }
    // Cell 3 is not selected, so its reverse parameter keeps 0.
    EXPECT_EQ (param (3, P::reverse), 0.0f) << "outside the selection";
    EXPECT_TRUE (editor->getReverseButton().getToggleState());
}

// The low box lists "keine Taste" and then keys 0 to 127, 129 items; the high box lists only the
// keys, 128 items. In both, a key's id is key + 2, so C3, key 60, is id 62 at index 61 in the low
// box and at index 60 in the high box.
TEST_F (EditorCellControls, KeyBoxesSetTheCurrentCellsRangeOnly)
{
    auto& low = editor->getLowKeyBox();
    auto& high = editor->getHighKeyBox();
    ASSERT_EQ (low.getNumItems(), 129);
    ASSERT_EQ (high.getNumItems(), 128);
    EXPECT_EQ (low.getItemText (0), "keine Taste");
    EXPECT_EQ (low.getItemId (0), 1);
    EXPECT_EQ (low.getItemText (61), "C3 (60)");
    EXPECT_EQ (low.getItemId (61), 62);
    EXPECT_EQ (high.getItemText (60), "C3");
    EXPECT_EQ (high.getItemId (60), 62);
    EXPECT_EQ (high.getItemText (0), "C-2");
    EXPECT_EQ (high.getItemText (61), "C#3");

    // The last cell passed becomes current, here cell 0; cell 1 is selected only to show it is
    // left alone.
    selectCells ({ 1, 0 });
    ASSERT_EQ (editor->getCellMatrix().getCurrentCell(), 0);
    const auto keysOf = [&] (int cell) { const auto c = processor().getCell (cell); return std::pair { c.keyLow, c.keyHigh }; };
    const auto before = keysOf (1);

    // Each step picks a key in one box and gives the range expected on the current cell
    // afterwards, in order, because every step starts from the range the step before left.
    struct Step { juce::ComboBox* box; int key; std::pair<int, int> keys; const char* what; };
    const Step steps[] = {
        { &low, 60, { 60, 60 }, "low 60" },
        { &high, 50, { 60, 60 }, "a highest key below the lowest is raised to it" },
        { &high, 64, { 60, 64 }, "high 64" },
        { &low, 72, { 72, 72 }, "a lowest key above the highest raises it" },
        { &low, -1, { -1, -1 }, "keine Taste clears both" },
    };
    for (const auto& s : steps)
    {
        // key + 2 turns a key into its item id; -1 becomes id 1, "keine Taste".
        choose (*s.box, s.key + 2);
        EXPECT_EQ (keysOf (0), s.keys) << s.what;
        pump (20);   // the change message refreshes the boxes
    }
    EXPECT_EQ (keysOf (1), before) << "the other selected cell keeps its keys";
    // After clearing, the refresh asks the high box for id 1, which only the low box has. So the
    // high box ends with no selection, empty text and disabled.
    EXPECT_FALSE (high.isEnabled());
    EXPECT_EQ (high.getSelectedId(), 0) << "asked for id 1, which it does not have";
    EXPECT_TRUE (high.getText().isEmpty());
    EXPECT_EQ (low.getText(), "keine Taste");

    // Picks key 80 while no lowest key is set; the range must stay cleared.
    choose (high, 80 + 2);
    EXPECT_EQ (keysOf (0), std::pair (-1, -1)) << "a highest key without a lowest is ignored";
}

TEST_F (EditorCellControls, LernenLearnsKeysAndCancelsAndShiftLearnsChromatically)
{
    auto& learn = editor->getLearnButton();
    selectCells ({ 0, 1, 2 });

    // Starts key learning. The button text changes only after the message loop runs, hence
    // pumpUntil.
    mouse.click (learn);
    EXPECT_TRUE (processor().isLearningKeys());
    EXPECT_TRUE (pumpUntil ([&] { return learn.getButtonText() == utf8 ("Taste …"); }));
    EXPECT_TRUE (learn.getToggleState());
    EXPECT_EQ (statusText(), utf8 ("MIDI lernen: Taste anschlagen …"));
    EXPECT_EQ (statusColour(), juce::Colour (Palette::orange));

    mouse.click (learn);
    EXPECT_FALSE (processor().isLearning()) << "a second click cancels";
    EXPECT_TRUE (pumpUntil ([&] { return learn.getButtonText() == "Lernen"; }));
    EXPECT_FALSE (learn.getToggleState());

    // A shift-click starts learning in chromatic mode.
    mouse.click (learn, juce::ModifierKeys::shiftModifier);
    ASSERT_TRUE (processor().isLearningKeys());
    // The processor is prepared so that processBlock sees the note; it is released at the end of
    // the test.
    processor().prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 0);
    processor().processBlock (buffer, midi);
    EXPECT_TRUE (pumpUntil ([&] { return ! processor().isLearning(); }));
    for (int cell : { 0, 1, 2 })
        EXPECT_EQ (processor().getCell (cell).keyLow, 40 + cell) << "chromatic from the played key";
    processor().releaseResources();
}

TEST_F (EditorCellControls, AnEffectToggleDimsItsOwnGroupOnly)
{
    using namespace quib;
    selectCells ({ 0, 1 });
    // Alpha as a byte: 0.4 of full is round(0.4 × 255) = 102.
    const auto alphaByte = [] (juce::Component* c) { return juce::roundToInt (c->getAlpha() * 255.0f); };
    // Collects each item's top and bottom components, skipping the missing ones; these are what
    // the toggle dims.
    const auto itemsOf = [] (const MorvelintaqueEditor::KnobGroup& g)
    {
        std::vector<juce::Component*> items;
        for (const auto& item : g.items)
            for (auto* c : { item.top, item.bottom })
                if (c != nullptr)
                    items.push_back (c);
        return items;
    };

    struct Case { int page; const char* title; int param; const char* untouched; size_t items; };
    // Each case gives a page, the group whose toggle is clicked, its parameter, a group on the
    // same page that must stay opaque, and the expected number of dimmed components.
    const Case cases[] = { { 5, "Kompressor", P::compOn, "Sättigung", 8 }, { 0, "Filter", P::filterOn, "Filter-Hüllkurve", 3 } };
    for (const auto& c : cases)
    {
        editor->setPage (c.page);
        auto* toggle = editor->getCellToggle (c.param);
        ASSERT_NE (toggle, nullptr);
        ASSERT_EQ (group (c.page, c.title).toggle, toggle);
        ASSERT_TRUE (toggle->isShowing());
        ASSERT_TRUE (toggle->getToggleState()) << "on by default";
        const auto items = itemsOf (group (c.page, c.title));
        EXPECT_EQ (items.size(), c.items) << c.title;

        mouse.click (*toggle);
        EXPECT_EQ (toggle->getButtonText(), "Aus");
        for (int cell : { 0, 1 })
            EXPECT_EQ (param (cell, c.param), 0.0f) << c.title << ": cell " << cell;
        for (auto* item : items)
            EXPECT_EQ (alphaByte (item), 102) << c.title << ": 0.4 of full";
        EXPECT_EQ (alphaByte (toggle), 255) << "the toggle itself stays opaque";
        for (auto* item : itemsOf (group (c.page, c.untouched)))
            EXPECT_EQ (alphaByte (item), 255) << c.untouched;

        // Lets the processor's refresh run, to confirm the toggle is not switched back.
        pump (20);
        EXPECT_FALSE (toggle->getToggleState()) << "the refresh agrees with the processor";

        mouse.click (*toggle);
        EXPECT_EQ (toggle->getButtonText(), "An");
        for (auto* item : items)
            EXPECT_EQ (alphaByte (item), 255) << c.title;
    }
    // The cell meter sits at the top of the compressor group's last item, so it is dimmed with the
    // group.
    EXPECT_EQ (group (5, "Kompressor").items.back().top, &editor->getCellMeter());
}

TEST_F (EditorCellControls, TurningTheLevelKnobChangesTheSound)
{
    morvtest::TempFolder temp;
    const auto wav = temp.folder.getChildFile ("tone.wav");
    {
        // 9600 samples at 48 kHz is a 200 ms, 440 Hz sine at amplitude 0.25. It still sounds
        // during the 20–80 ms window that renderedLevel measures.
        juce::AudioBuffer<float> tone (1, 9600);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.25f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float) i / 48000.0f));
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (wav), 48000.0, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples()));
    }
    processor().loadSample (0, wav);
    // Loading runs as a background job, so the test waits until no jobs are pending and the cell
    // holds a layer.
    ASSERT_TRUE (pumpUntil ([&] { return processor().getPendingJobs() == 0 && ! processor().getCell (0).layers.empty(); }));
    processor().prepareToPlay (48000.0, 480);

    const float before = renderedLevel (processor());
    ASSERT_GT (before, 0.01f);

    auto* knob = editor->getCellKnob (quib::P::volume);
    ASSERT_TRUE (knob->isShowing());
    const auto centre = knob->slider.getLocalBounds().toFloat().getCentre();
    const float dbBefore = param (0, quib::P::volume);
    // Drags 60 pixels down from the slider's centre.
    mouse.drag (knob->slider, centre, centre.translated (0.0f, 60.0f));
    const float dbAfter = param (0, quib::P::volume);
    EXPECT_LT (dbAfter, dbBefore - 3.0f) << "dragging down turns the level down";
    EXPECT_FLOAT_EQ ((float) knob->slider.getValue(), dbAfter);

    const float after = renderedLevel (processor());
    // The level ratio in decibels must match the change of the volume parameter within 0.5 dB; for
    // example, a 6 dB cut about halves the RMS.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (after / before), dbAfter - dbBefore, 0.5f)
        << "the rendered level follows the knob: " << before << " -> " << after;
    processor().releaseResources();
}

TEST_F (EditorCellControls, PicturesOfTheCellPagesWithOneAndSeveralCells)
{
    auto folder = morvtest::testOutputFolder().getChildFile ("screens");
    folder.createDirectory();
    // Switches cell 1's compressor off, so page 5 shows a dimmed group in the one-cell picture.
    processor().setOneCellParam (1, quib::P::compOn, 0.0f);
    for (const bool several : { false, true })
    {
        if (several)
            selectCells ({ 0, 1, 2, 9 });
        else
            selectCells ({ 1 });
        const char* name = several ? "four-cells" : "one-cell";
        for (int page : { 0, 5 })
        {
            editor->setPage (page);
            pump (20);
            const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
            EXPECT_EQ (image.getWidth(), 960);
            const auto file = folder.getChildFile ("cell-page-" + juce::String (page) + "-" + name + ".png");
            EXPECT_TRUE (writePng (image, file)) << file.getFullPathName();
        }
    }
}
