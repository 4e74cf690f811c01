#include "gui/GuiDriver.h"
#include "gui/GuiProcessor.h"
#include "gui/StoredLanguage.h"
#include "gui/MenuPick.h"

#include "editor/MorvelintaqueEditor.h"
#include "editor/ParamChoice.h"
#include "editor/ParamKnob.h"
#include "editor/text/Translation.h"
#include "panels/ModPanel.h"
#include "support/TestHelpers.h"

#include <cmath>
#include <cstdlib>
#include <map>

// One person's session with the real editor, from an empty kit to a saved kit: every step is
// done with the mouse and keys through the window and then listened to, so a path between the
// panels, the processor and the sound that broke shows here even when each part's own tests
// pass. The saved kit must then play the same in a processor that never saw the editor.

using namespace morvgui;

namespace
{
namespace P = quib::P;
constexpr double rate = 48000.0;
constexpr int block = 480;
constexpr int hitFrames = 12000;

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

bool writeMonoWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 24, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Decaying noise of its own seed: broadband for the filter, and no two files alike.
juce::AudioBuffer<float> hitSound (int seed)
{
    juce::AudioBuffer<float> audio (1, hitFrames);
    juce::Random random (seed);
    for (int i = 0; i < hitFrames; ++i)
        audio.setSample (0, i, 0.5f * std::exp (-(float) i / (0.08f * (float) rate)) * (random.nextFloat() * 2.0f - 1.0f));
    return audio;
}

// One bar at 120 BPM: eight tone bursts of different pitch, each silent before the next.
juce::AudioBuffer<float> loopSound()
{
    const int eighth = (int) rate / 4;
    juce::AudioBuffer<float> audio (1, 8 * eighth);
    audio.clear();
    for (int k = 0; k < 8; ++k)
        for (int t = 0; t < eighth - 600; ++t)
        {
            const float tail = t > eighth - 1000 ? (float) (eighth - 600 - t) / 400.0f : 1.0f;
            const float env = 0.6f * std::exp (-(float) t / (0.06f * (float) rate)) * tail;
            audio.setSample (0, k * eighth + t, env * std::sin (juce::MathConstants<float>::twoPi * (180.0f + 110.0f * (float) k)
                                                                 * (float) t / (float) rate));
        }
    return audio;
}

// MIDI events by block index.
using Score = std::multimap<int, std::pair<int, juce::MidiMessage>>;

// The left channel of `blocks` blocks with the score's events.
std::vector<float> render (MorvelintaqueProcessor& processor, int blocks, const Score& score = {})
{
    std::vector<float> out;
    out.reserve ((size_t) (blocks * block));
    juce::AudioBuffer<float> buffer (2, block);
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        juce::MidiBuffer midi;
        const auto [first, last] = score.equal_range (b);
        for (auto it = first; it != last; ++it)
            midi.addEvent (it->second.second, it->second.first);
        processor.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }
    return out;
}

Score noteScore (int note, int cc1 = -1)
{
    Score score;
    if (cc1 >= 0)
        score.insert ({ 0, { 0, juce::MidiMessage::controllerEvent (1, 1, cc1) } });
    score.insert ({ 0, { 1, juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) } });
    return score;
}

// The best normalised correlation of `reference` with `played` delayed by 0..maxLag samples.
double similarity (const float* reference, int length, const std::vector<float>& played, int maxLag = 1024)
{
    double best = 0.0;
    for (int lag = 0; lag <= maxLag && lag + length <= (int) played.size(); ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double x = reference[i], y = played[(size_t) (i + lag)];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        if (xx > 0.0 && yy > 0.0)
            best = std::max (best, xy / std::sqrt (xx * yy));
    }
    return best;
}

double rms (const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += (double) v * v;
    return std::sqrt (sum / juce::jmax<size_t> (1, x.size()));
}

// Energy of the first difference over the energy: the mean of 4 sin²(πf/fs) over the
// spectrum, so it falls as a low-pass takes the highs away.
double brightness (const std::vector<float>& x)
{
    double total = 0.0, diff = 0.0;
    for (size_t i = 1; i < x.size(); ++i)
    {
        total += (double) x[i] * x[i];
        diff += (double) (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
    }
    return diff / juce::jmax (total, 1.0e-12);
}

template <typename Wanted>
Wanted* findIn (juce::Component& root)
{
    if (auto* found = dynamic_cast<Wanted*> (&root))
        return found;
    for (auto* child : root.getChildren())
        if (auto* found = findIn<Wanted> (*child))
            return found;
    return nullptr;
}

class Journey : public GuiTest
{
protected:
    void TearDown() override
    {
        editor.reset();
        GuiTest::TearDown();
    }

    void picture (const juce::String& name)
    {
        pump (30);
        auto folder = morvtest::testOutputFolder().getChildFile ("journey");
        folder.createDirectory();
        EXPECT_TRUE (writePng (window->createComponentSnapshot (editor->getBounds()), folder.getChildFile (name + ".png"))) << name;
    }

    // Opens the menu of any control with a click and walks `path` as a person does.
    bool pickFromMenuOf (juce::Component& opener, std::initializer_list<juce::String> path)
    {
        mouse.click (opener);
        size_t step = 0;
        for (const auto& text : path)
        {
            if (! pumpUntil ([&] { return Driver::findMenuItem (text) != nullptr; }))
            {
                ADD_FAILURE() << "no menu item \"" << text << "\"";
                juce::PopupMenu::dismissAllActiveMenus();
                return false;
            }
            pump (280);   // a menu window ignores a release in its first quarter second
            auto* item = Driver::findMenuItem (text);
            mouse.move (*item, item->getLocalBounds().toFloat().getCentre());
            pump (40);
            if (++step == path.size())
                mouse.click (*item);
        }
        return pumpUntil ([] { return ! Driver::isAnyMenuShowing(); });
    }

    void dropOnGrid (int cell, const juce::StringArray& files)
    {
        auto& grid = editor->getCellMatrix();
        juce::ComponentPeer::DragInfo info;
        info.files = files;
        info.position = window->getLocalPoint (&grid, grid.cellBounds (cell).getCentre()).roundToInt();
        auto* peer = window->getPeer();
        peer->handleDragMove (info);
        peer->handleDragDrop (info);
        pump (20);
    }

    bool jobsDone (MorvelintaqueProcessor& p)
    {
        return pumpUntil ([&] { return p.getPendingJobs() == 0; });
    }

    // Holds the mouse on a cell near its top (full velocity) while `blocks` blocks play.
    std::vector<float> playCellByMouse (int cell, int blocks)
    {
        auto& grid = editor->getCellMatrix();
        const auto b = grid.cellBounds (cell);
        mouse.press (grid, { b.getCentreX(), b.getY() + 2.0f });
        auto out = render (processor(), blocks);
        mouse.release();
        return out;
    }

    void dragKnob (int param, float dy)
    {
        auto* knob = editor->getCellKnob (param);
        ASSERT_NE (knob, nullptr);
        ASSERT_TRUE (knob->isShowing()) << cellSpec (param).id;
        const auto centre = knob->slider.getLocalBounds().toFloat().getCentre();
        mouse.drag (knob->slider, centre, centre.translated (0.0f, dy));
        pump (20);
    }

    int keyOf (int cell) { return processor().getCell (cell).keyLow; }
    MorvelintaqueProcessor& processor() { return gui->processor; }

    // Created first, gone last: the temporary home outlives everything that reads it.
    std::unique_ptr<GuiProcessor> gui = std::make_unique<GuiProcessor>();
    StoredLanguageInForce language;
    morvtest::TempFolder sources, kitFolder;
    std::unique_ptr<MorvelintaqueEditor> editor;
};
} // namespace

TEST_F (Journey, FromANewKitThroughEveryPanelToASavedKitThatPlaysTheSame)
{
    auto& p = processor();
    p.prepareToPlay (rate, block);
    editor.reset (dynamic_cast<MorvelintaqueEditor*> (p.createEditor()));
    ASSERT_NE (editor, nullptr);
    window->setSize (1000, 800);
    window->place (*editor, editor->getBounds().withPosition (0, 0));
    std::function<void (const juce::File&)> pendingAnswer;
    editor->dialogHandler = [&] (const MorvelintaqueEditor::DialogRequest&, std::function<void (const juce::File&)> answer)
    {
        pendingAnswer = std::move (answer);
    };
    pump (20);
    ASSERT_EQ (editor->getTab (0).getButtonText(), "Zelle");

    // A new kit, confirmed inside the editor.
    auto* newButton = editor->findToolbarButton ("Neu");
    ASSERT_NE (newButton, nullptr);
    mouse.click (*newButton);
    ASSERT_NE (editor->getConfirmWindow(), nullptr) << "the new kit asks first";
    mouse.key (*editor, juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (pumpUntil ([&] { return editor->getConfirmWindow() == nullptr; }));

    // Five sounds dropped on the first cell fill the first five.
    juce::StringArray hits;
    std::vector<juce::AudioBuffer<float>> hitAudio;
    for (int i = 0; i < 5; ++i)
    {
        hitAudio.push_back (hitSound (100 + i));
        const auto file = sources.folder.getChildFile ("Hit " + juce::String (i + 1) + ".wav");
        ASSERT_TRUE (writeMonoWav (file, hitAudio.back()));
        hits.add (file.getFullPathName());
    }
    dropOnGrid (0, hits);
    ASSERT_TRUE (jobsDone (p));
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_FALSE (p.getCell (i).layers.empty()) << "cell " << i;
        EXPECT_EQ (p.getCell (i).layers[0].file, "Hit " + juce::String (i + 1) + ".wav");
    }
    picture ("01-five-sounds-dropped");

    // A click on the third cell plays the third sound and no other.
    const auto clicked = playCellByMouse (2, 40);
    for (int i = 0; i < 5; ++i)
    {
        const double s = similarity (hitAudio[(size_t) i].getReadPointer (0), hitFrames, clicked);
        if (i == 2)
            EXPECT_GT (s, 0.99) << "the clicked cell's sound is heard";
        else
            EXPECT_LT (s, 0.2) << "sound " << i + 1 << " is not";
    }
    ASSERT_EQ (editor->getCellMatrix().getCurrentCell(), 2);

    // Level knob down: the note is quieter by what the knob says.
    const int note = keyOf (2);
    const double levelBefore = rms (render (p, 30, noteScore (note)));
    const float dbBefore = p.getCellParam (2, P::volume);
    ASSERT_NO_FATAL_FAILURE (dragKnob (P::volume, 50.0f));
    const float dbAfter = p.getCellParam (2, P::volume);
    ASSERT_LT (dbAfter, dbBefore - 3.0f) << "dragging down turns the level down";
    const double levelAfter = rms (render (p, 30, noteScore (note)));
    EXPECT_NEAR (juce::Decibels::gainToDecibels (levelAfter / levelBefore), dbAfter - dbBefore, 0.3);

    // A 24 dB low-pass chosen from its box, its cutoff turned down: the highs go.
    const double openBrightness = brightness (render (p, 30, noteScore (note)));
    auto* filterType = editor->getCellChoice (P::filterType);
    ASSERT_NE (filterType, nullptr);
    ASSERT_TRUE (pickFromMenu (mouse, filterType->box, { "Tiefpass 24" }));
    EXPECT_EQ (p.getCellParam (2, P::filterType), 4.0f);
    ASSERT_NO_FATAL_FAILURE (dragKnob (P::cutoff, 40.0f));
    const float cutoff = p.getCellParam (2, P::cutoff);
    ASSERT_LT (cutoff, 1000.0f);
    const double filteredBrightness = brightness (render (p, 30, noteScore (note)));
    EXPECT_LT (filteredBrightness, 0.1 * openBrightness) << "cutoff " << cutoff;
    picture ("02-level-and-filter-turned");

    // The mod wheel routed to the cutoff on the modulation page opens the filter with CC 1.
    mouse.click (editor->getTab (2));
    auto* mods = findIn<ModPanel> (*editor);
    ASSERT_TRUE (mods != nullptr && mods->isShowing());
    auto& row = mods->getRow (0);
    ASSERT_TRUE (pickFromMenu (mouse, row.source, { tr ("Modwheel") }));
    ASSERT_TRUE (pickFromMenu (mouse, row.target, { tr ("Filter"), tr ("Filter Cutoff") }));
    juce::Label* amountBox = nullptr;
    for (auto* child : row.amount.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            amountBox = label;
    ASSERT_NE (amountBox, nullptr);
    mouse.click (*amountBox);
    ASSERT_TRUE (pumpUntil ([&] { return amountBox->getCurrentTextEditor() != nullptr; }));
    mouse.key (*window, juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
    mouse.type (*window, "100");
    mouse.key (*window, juce::KeyPress (juce::KeyPress::returnKey));
    pump (20);
    EXPECT_EQ (p.getCell (2).mods[0].amount, 1.0f);
    const double wheelDown = brightness (render (p, 30, noteScore (note, 0)));
    const double wheelUp = brightness (render (p, 30, noteScore (note, 127)));
    EXPECT_NEAR (wheelDown, filteredBrightness, 0.05 * filteredBrightness) << "the wheel at 0 leaves the cutoff";
    EXPECT_GT (wheelUp, 3.0 * wheelDown) << "the wheel opens the filter";
    picture ("03-mod-wheel-on-cutoff");

    // A loop dropped on cell 9, cut in eighths in the slicer and spread over the cells after it.
    const auto loop = loopSound();
    const auto loopFile = sources.folder.getChildFile ("Loop.wav");
    ASSERT_TRUE (writeMonoWav (loopFile, loop));
    dropOnGrid (8, { loopFile.getFullPathName() });
    ASSERT_TRUE (jobsDone (p));
    ASSERT_FALSE (p.getCell (8).layers.empty());
    playCellByMouse (8, 1);
    render (p, 250);   // the whole loop plays out
    mouse.click (editor->getTab (4));
    auto& slicer = editor->getSlicer();
    ASSERT_TRUE (slicer.isShowing());
    ASSERT_EQ (slicer.getSourceCell(), 8);
    EXPECT_EQ (slicer.getBars(), 1) << "two seconds at 120 BPM";
    ASSERT_TRUE (pickFromMenu (mouse, slicer.cutCombo, { tr ("Gleich lang %1", "1/8") }));
    ASSERT_EQ (slicer.getMarkers().size(), 7u);
    mouse.click (slicer.distributeButton);
    pump (20);
    const auto cells = slicer.targetCells();
    ASSERT_EQ (cells.size(), 8u);
    picture ("04-loop-sliced");

    // The fourth slice cell plays the fourth eighth of the loop.
    const int sliceCell = cells[3];
    const int eighth = loop.getNumSamples() / 8;
    const auto slicePlayed = playCellByMouse (sliceCell, 40);
    EXPECT_GT (similarity (loop.getReadPointer (0) + 3 * eighth, eighth, slicePlayed), 0.99) << "its own part";
    EXPECT_LT (similarity (loop.getReadPointer (0) + 2 * eighth, eighth, slicePlayed), 0.3) << "not the part before";
    EXPECT_LT (similarity (loop.getReadPointer (0) + 4 * eighth, eighth, slicePlayed), 0.3) << "nor the one after";

    // Japanese from the view menu, then German again.
    auto* view = editor->findToolbarButton (utf8 ("Ansicht ▾"));
    ASSERT_NE (view, nullptr);
    ASSERT_TRUE (pickFromMenuOf (*view, { tr ("Sprache") + " (" + languageName (0) + ")", languageName (5) }));
    const auto japaneseTab = translationTable().lookup ("Zelle", 5);
    ASSERT_NE (japaneseTab, "Zelle");
    EXPECT_TRUE (pumpUntil ([&] { return editor->getTab (0).getButtonText() == japaneseTab; }))
        << editor->getTab (0).getButtonText();
    EXPECT_EQ (slicer.cutCombo.getText(), tr ("Gleich lang %1", "1/8")) << "the open slicer's cut follows the language";
    picture ("05-japanese");
    view = editor->findToolbarButton (utf8 ("Ansicht ▾"));
    ASSERT_NE (view, nullptr) << "the view button in Japanese";
    ASSERT_TRUE (pickFromMenuOf (*view, { tr ("Sprache") + " (" + languageName (5) + ")", languageName (0) }));
    EXPECT_TRUE (pumpUntil ([&] { return editor->getTab (0).getButtonText() == "Zelle"; }));
    EXPECT_EQ (slicer.cutCombo.getText(), "Gleich lang 1/8");

    // Saved with its samples through the save dialog.
    auto* withSamples = dynamic_cast<juce::Button*> (editor->findToolbarButton ("mit Samples"));
    ASSERT_NE (withSamples, nullptr);
    if (! withSamples->getToggleState())
        mouse.click (*withSamples);
    ASSERT_TRUE (withSamples->getToggleState());
    mouse.click (*editor->findToolbarButton (utf8 ("Speichern …")));
    ASSERT_TRUE (pendingAnswer != nullptr) << "the save dialog opened";
    const auto kitFile = kitFolder.folder.getChildFile ("Journey.quib");
    std::exchange (pendingAnswer, nullptr) (kitFile);
    ASSERT_TRUE (kitFile.existsAsFile()) << editor->getStatusLabel().getText().toStdString();
    EXPECT_EQ (editor->getStatusLabel().getText(), "Gespeichert: Journey.quib");
    picture ("06-saved");

    // What this session plays now: each sound, the slice, the wheel down and up.
    Score score;
    score.insert ({ 0, { 0, juce::MidiMessage::controllerEvent (1, 1, 0) } });
    for (int i = 0; i < 5; ++i)
        score.insert ({ 10 * i, { 17 * i, juce::MidiMessage::noteOn (1, keyOf (i), (juce::uint8) (60 + 10 * i)) } });
    score.insert ({ 55, { 3, juce::MidiMessage::noteOn (1, keyOf (sliceCell), (juce::uint8) 90) } });
    score.insert ({ 90, { 5, juce::MidiMessage::controllerEvent (1, 1, 127) } });
    score.insert ({ 95, { 9, juce::MidiMessage::noteOn (1, note, (juce::uint8) 127) } });
    constexpr int scoreBlocks = 160;
    render (p, 400);   // every tail of the session dies away
    const auto first = render (p, scoreBlocks, score);
    editor.reset();

    // The saved kit in a processor of its own, the original files gone: it has only the copies.
    ASSERT_TRUE (sources.folder.deleteRecursively());
    auto fresh = std::make_unique<GuiProcessor>();
    auto& q = fresh->processor;
    q.prepareToPlay (rate, block);
    q.loadKit (kitFile);
    ASSERT_TRUE (jobsDone (q));
    EXPECT_EQ (q.countMissingSamples(), 0);
    render (q, 400);
    const auto second = render (q, scoreBlocks, score);

    // The same code on the same samples (copied byte for byte) and the same settings (stored with
    // round-trip precision): a lost or altered setting differs by far more than a millionth of
    // the peak (-120 dB), float rounding by far less.
    float peak = 0.0f;
    for (float v : first)
        peak = std::max (peak, std::abs (v));
    ASSERT_GT (peak, 0.01f) << "the session is heard";
    ASSERT_EQ (first.size(), second.size());
    size_t worst = 0;
    for (size_t i = 0; i < first.size(); ++i)
        if (std::abs (first[i] - second[i]) > std::abs (first[worst] - second[worst]))
            worst = i;
    EXPECT_LE (std::abs (first[worst] - second[worst]), 1.0e-6f * peak)
        << "sample " << worst << " (block " << worst / block << "): " << first[worst] << " then " << second[worst];
}
