/*
 * Opens the editor in a 2000 × 1600 test window, changes page, language, zoom and panels through
 * the editor's own setters, and writes a snapshot of the whole editor after each change. shoot
 * checks each snapshot's width and height against the expected size before writing the PNG, so a
 * wrong layout size fails even when the file is written. The processor lives in the fixture, and
 * the editor is released before the base fixture tears down.
 */
#include "gui/GuiDriver.h"
#include "gui/GuiProcessor.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"
#include "support/TestSamples.h"

#include "editor/MorvelintaqueEditor.h"
#include "editor/text/Translation.h"

#include <cmath>

// Pictures of the whole editor for people to look at (test-output/screens): every page at
// 100 % in German, the cell page in the six other languages, at 60 % and at 200 %, and the
// window with keyboard and docked browser. Each picture must at least come out non-empty and
// the size the zoom asks for.

using namespace morvgui;

namespace
{
class EditorPictures : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        editor.reset (dynamic_cast<MorvelintaqueEditor*> (gui.processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        window->setSize (2000, 1600);
        window->place (*editor, editor->getBounds().withPosition (0, 0));
        // The message loop runs briefly before any test draws.
        pump (10);
    }

    void TearDown() override
    {
        editor.reset();
        GuiTest::TearDown();
    }

    void shoot (const juce::String& name, int expectedWidth, int expectedHeight)
    {
        // Snapshot at scale 1.0 of the editor's own bounds, so its size is the editor's size at
        // the current zoom.
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        EXPECT_EQ (image.getWidth(), expectedWidth) << name;
        EXPECT_EQ (image.getHeight(), expectedHeight) << name;
        EXPECT_TRUE (writePng (image, screensFolder().getChildFile (name + ".png"))) << name;
    }

    GuiProcessor gui;
    std::unique_ptr<MorvelintaqueEditor> editor;
};
}

TEST_F (EditorPictures, EveryPageInGerman)
{
    // Page indices are not in order; paddedLeft turns 5 into "05" in the file name.
    const std::pair<int, const char*> pages[] = { { 0, "zelle" }, { 5, "effekte" }, { 3, "modulation" }, { 4, "synth" },
                                                  { 2, "slicer" }, { 10, "master-delays" }, { 12, "master-hall-ir" },
                                                  { 13, "master-master" }, { 14, "master-modulation" } };
    for (const auto& [page, name] : pages)
    {
        editor->setPage (page);
        shoot (juce::String ("page-") + juce::String (page).paddedLeft ('0', 2) + "-" + name + "-de", 960, 720);
    }
}

TEST_F (EditorPictures, CellPageInEveryLanguage)
{
    const char* const codes[] = { "de", "en", "es", "fr", "zh", "ja", "ru" };
    // Starts at 1 because German is index 0, pictured above; codes must list the languages in the
    // same order.
    for (int language = 1; language < numLanguages; ++language)
    {
        // The language holds for one pass only; the editor re-reads its texts and spacing before
        // each picture.
        ScopedLanguage scoped (language);
        editor->applyLanguage();
        editor->applySpacing();
        shoot (juce::String ("page-00-zelle-") + codes[language], 960, 720);
        editor->setPage (13);
        shoot (juce::String ("page-13-master-") + codes[language], 960, 720);
        editor->setPage (0);
    }
    // Once the last scope has ended, applyLanguage brings the German texts back.
    editor->applyLanguage();
    EXPECT_EQ (editor->getTab (0).getButtonText(), "Zelle") << "back in German";
}

TEST_F (EditorPictures, CellPageAtEveryZoomEnd)
{
    editor->setScalePercent (60);
    // 60 % of 960 × 720 is 576 × 432, and 200 % gives 1920 × 1440.
    shoot ("page-00-zelle-de-60", 576, 432);
    editor->setScalePercent (200);
    shoot ("page-00-zelle-de-200", 1920, 1440);
    editor->setScalePercent (100);
    editor->setKeyboardVisible (true);
    editor->setBrowserVisible (true);
    shoot ("page-00-zelle-de-keyboard-browser", 1300, 770);
}

TEST_F (EditorPictures, EnlargedSlicerOverGridAndWaveEditor)
{
    // A two-bar loop of eight decaying hits in cell 1, sliced at its hits.
    auto loop = morvtest::makeSample (4 * 44100, 44100.0, 2, 0.0f, 0.0f);
    // Hits start every 22050 samples, half a second at 44100 Hz, and each fades over 20000
    // samples; even hits are louder and lower in pitch.
    for (int hit = 0; hit < 8; ++hit)
        for (int t = 0; t < 20000; ++t)
        {
            const float v = (hit % 2 == 0 ? 0.8f : 0.5f) * std::exp (-(float) t / 1500.0f)
                          * std::sin (0.02f * (float) t * (hit % 2 == 0 ? 1.0f : 3.7f));
            for (int ch = 0; ch < 2; ++ch)
                loop->audio.setSample (ch, hit * 22050 + t, v);
        }
    loop->path = "/loops/Groove.wav";
    // editKit replaces cell 0's layers with the single generated layer.
    ProcessorTestAccess::editKit (gui.processor, [&] (Kit& kit)
    {
        Layer layer;
        layer.path = loop->path;
        layer.file = "Groove.wav";
        layer.sample = loop;
        kit.cells[0].layers = { layer };
    });
    editor->setPage (2);
    editor->getSlicer().setLarge (true);
    pump (20);
    // After pumping, the enlarged slicer must have found markers in the loop.
    ASSERT_FALSE (editor->getSlicer().getMarkers().empty()) << "the loop is cut at its hits";
    shoot ("page-02-slicer-large-de", 960, 720);
}
