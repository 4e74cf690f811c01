#include "gui/GuiDriver.h"
#include "gui/GuiProcessor.h"

#include "editor/MorvelintaqueEditor.h"
#include "editor/ParamKnob.h"

#include <iostream>

// What the open editor repaints: nothing while nothing changes, on every page, and a little
// when one value changes. Repaints are counted at the top of the window, so a repaint of any
// component anywhere in the editor is seen.

using namespace morvgui;

namespace
{
// Transparent and click-through over the whole editor as its topmost child: JUCE paints every
// component that intersects a dirty region, so every repaint pass of the editor paints this.
class PaintCounter : public juce::Component
{
public:
    PaintCounter() { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics&) override { ++passes; }

    int passes = 0;
};

class EditorRepaints : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        editor.reset (dynamic_cast<MorvelintaqueEditor*> (gui->processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        window->setSize (2000, 1600);
        window->place (*editor, editor->getBounds().withPosition (0, 0));
        editor->addAndMakeVisible (counter);
        // Hovering and tooltips are changes of their own: the pointer rests outside the editor.
        juce::Desktop::setMousePosition (window->localPointToGlobal (juce::Point<int> (1990, 1590)));
    }

    void TearDown() override
    {
        editor.reset();
        GuiTest::TearDown();
    }

    // Paint passes over `measureMs` once the editor has settled: a quiet 300 ms, tried for up to
    // 3 s, so a late change message on a loaded machine is not taken for idle painting; an
    // editor that never stops painting still fails the measurement after it. Timers keep running.
    int passesOver (int measureMs)
    {
        counter.setBounds (editor->getLocalBounds());
        counter.toFront (false);
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            counter.passes = 0;
            pump (300);
            if (counter.passes == 0)
                break;
        }
        counter.passes = 0;
        pump (measureMs);
        return counter.passes;
    }

    // Paint passes caused by `change`, counted until the editor has been quiet for a while.
    int passesAfter (const std::function<void()>& change)
    {
        passesOver (0);
        change();
        pump (500);
        return counter.passes;
    }

    std::unique_ptr<GuiProcessor> gui = std::make_unique<GuiProcessor>();
    PaintCounter counter;
    std::unique_ptr<MorvelintaqueEditor> editor;
};
} // namespace

TEST_F (EditorRepaints, AnIdleEditorRepaintsNothingOnAnyPage)
{
    // The counter itself must see a repaint pass, or zero would prove nothing.
    passesOver (0);
    editor->getTab (0).repaint();
    pump (200);
    ASSERT_GE (counter.passes, 1) << "a repaint of one tab reaches the counter";

    EXPECT_EQ (passesOver (1000), 0) << "the page the editor opens on";

    editor->setKeyboardVisible (true);
    // The cell page with the compressor's meter, the master page with the limiter's and the rest.
    for (int page : { 0, 2, 3, 4, 5, 10, 12, 13, 14 })
    {
        editor->setPage (page);
        EXPECT_EQ (passesOver (700), 0) << "page " << page;
    }
}

TEST_F (EditorRepaints, OneChangedValueRepaintsBriefly)
{
    // Reported rather than bounded: how much painting one value change costs.
    ParamKnob* cutoff = nullptr;
    for (const auto& g : editor->getGroups())
        if (g.page == 0 && g.title == "Filter")
            cutoff = dynamic_cast<ParamKnob*> (g.items[1].top);
    ASSERT_NE (cutoff, nullptr);

    const int byUser = passesAfter ([&]
    {
        cutoff->slider.setValue (cutoff->slider.getValue() * 0.5, juce::sendNotificationSync);
    });
    EXPECT_GE (byUser, 1) << "the knob shows its new value";

    editor->setPage (13);
    auto* volumeParam = gui->processor.getParameterTree().getParameter ("volume");
    ASSERT_NE (volumeParam, nullptr);
    const int byHost = passesAfter ([&] { volumeParam->setValueNotifyingHost (volumeParam->getValue() * 0.5f); });
    EXPECT_GE (byHost, 1) << "the master knob follows its host parameter";

    std::cout << "[ repaints ] one cell knob turned: " << byUser << " paint passes; one host parameter moved: "
              << byHost << " paint passes" << std::endl;
    RecordProperty ("passesForOneCellKnob", byUser);
    RecordProperty ("passesForOneHostParameter", byHost);
    EXPECT_EQ (passesOver (1000), 0) << "quiet again afterwards";
}

TEST (EditorGrMeter, AskForPaintsWhileTheReadingMovesAndComeToRestAfterAFall)
{
    MorvelintaqueEditor::GrMeter meter;
    meter.setBounds (0, 0, 46, 104);
    float source = 0.0f;
    meter.valueSource = [&] { return source; };
    const auto paintOnce = [&] { meter.createComponentSnapshot (meter.getLocalBounds(), false, 1.0f); };

    EXPECT_FALSE (meter.needsRepaint()) << "no reduction, nothing shown";
    source = 12.0f;
    EXPECT_TRUE (meter.needsRepaint()) << "a new reduction";
    paintOnce();
    EXPECT_FALSE (meter.needsRepaint()) << "the reduction is shown and holds";

    source = 0.0f;
    int paints = 0;
    while (meter.needsRepaint() && paints < 1000)
    {
        paintOnce();
        ++paints;
    }
    EXPECT_EQ (meter.shown, 0.0f);
    EXPECT_LT (paints, 40) << "a fall from 12 dB by a quarter per paint lands on zero, not forever near it";
}
