#include "gui/EditorFixture.h"
#include "gui/GlyphRecorder.h"
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"
#include "support/TestSamples.h"

#include "editor/text/Translation.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>

// Every caption a person reads on a page must show whole: no ellipsis in place of its end, no
// glyph cut by the edge of its control, no group title running under its group's toggle. The
// texts are checked as drawn: each control paints into a renderer that notes every glyph it
// is given, and what was drawn is compared with the control's own text.

using namespace morvgui;

namespace
{
// Empty when `drawn` shows `text` whole inside `area` (image coordinates); else what is wrong.
juce::String misfit (const juce::String& text, const std::vector<DrawnGlyph>& drawn, juce::Rectangle<float> area)
{
    if (drawn.empty())
        return "nothing drawn";
    std::vector<int> numbers;
    for (const auto& g : drawn)
        numbers.push_back (g.glyph);
    if (numbers != glyphsOf (text, drawn.front().font))
        return "cut short (" + juce::String ((int) numbers.size()) + " glyphs drawn)";
    const auto allowed = area.expanded (1.0f);
    for (const auto& g : drawn)
        if (! allowed.contains (g.ink) || ! g.clip.toFloat().expanded (1.0f).contains (g.ink))
            return "runs past its edge";
    return {};
}

// "ParamKnob > Label": the control and what holds it, for the failure message.
juce::String whoDraws (juce::Component& c)
{
    auto name = [] (juce::Component& x)
    {
        int status = 0;
        std::unique_ptr<char, void (*) (void*)> plain (abi::__cxa_demangle (typeid (x).name(), nullptr, nullptr, &status), std::free);
        return juce::String (status == 0 ? plain.get() : typeid (x).name()).fromLastOccurrenceOf ("::", false, false);
    };
    auto* parent = c.getParentComponent();
    return (parent != nullptr ? name (*parent) + " > " : juce::String()) + name (c);
}

class EditorTextFit : public EditorFixture
{
protected:
    // Every label and button shown now whose text does not fit; one line each.
    juce::StringArray controlsThatCut (const juce::String& where)
    {
        juce::StringArray found;
        std::function<void (juce::Component&)> walk = [&] (juce::Component& c)
        {
            if (! c.isShowing() || c.getWidth() <= 0 || c.getHeight() <= 0)
                return;
            juce::String text;
            if (auto* label = dynamic_cast<juce::Label*> (&c); label != nullptr && ! label->isBeingEdited())
                text = label->getText();
            else if (dynamic_cast<juce::TextButton*> (&c) != nullptr || dynamic_cast<juce::ToggleButton*> (&c) != nullptr
                     || dynamic_cast<juce::HyperlinkButton*> (&c) != nullptr)
                text = dynamic_cast<juce::Button&> (c).getButtonText();
            if (text.trim().isNotEmpty())
            {
                const auto problem = misfit (text, glyphsPaintedBy (c), c.getLocalBounds().toFloat());
                if (problem.isNotEmpty())
                    found.add (where + ": \"" + text + "\" " + problem + " in " + whoDraws (c));
            }
            for (auto* child : c.getChildren())
                walk (*child);
        };
        walk (*editor);
        return found;
    }

    // Every group title of the page shown now that is cut or runs under its group's toggle.
    juce::StringArray titlesThatCut (const juce::String& where)
    {
        auto& content = editor->getContent();
        const auto drawn = glyphsPaintedBy (content, [&] (juce::Graphics& g) { content.paint (g); });
        juce::StringArray found;
        for (const auto& frame : content.groupFrames)
        {
            if (frame.page != content.page)
                continue;
            const auto bar = frame.bounds.toFloat().withHeight (26.0f);
            std::vector<DrawnGlyph> inBar;
            for (const auto& g : drawn)
                if (bar.contains (g.ink.getCentre()))
                    inBar.push_back (g);

            auto area = frame.bounds.toFloat().reduced (12.0f, 0.0f);
            for (const auto& group : editor->getGroups())
                if (group.page == frame.page && group.title == frame.title && group.toggle != nullptr)
                    area.setRight (juce::jmin (area.getRight(), (float) group.toggle->getX() - 2.0f));
            const auto problem = misfit (tr (frame.title), inBar, area);
            if (problem.isNotEmpty())
                found.add (where + ": group title \"" + tr (frame.title) + "\" " + problem);
        }
        return found;
    }
};
}

TEST_F (EditorTextFit, EveryCaptionShowsWholeOnEveryPageInEveryLanguage)
{
    // A loop (the slicer and the wave editor show what it holds), a synth cell and a cell whose
    // sample is missing (the missing-samples bar).
    ProcessorTestAccess::editKit (processor(), [] (Kit& kit)
    {
        Layer loop;
        loop.path = "/loops/Breakbeat 92.wav";
        loop.file = "Breakbeat 92.wav";
        loop.sample = morvtest::makeSample (4 * 44100, 44100.0);
        loop.sample->path = loop.path;
        kit.cells[0].layers = { loop };
        kit.cells[0].keyLow = kit.cells[0].keyHigh = 36;
        kit.cells[1].source = 1;
        Layer missing;
        missing.path = "/nowhere/Snare.wav";
        missing.file = "Snare.wav";
        missing.missing = true;
        kit.cells[2].layers = { missing };
    });
    processor().getBroadcaster().sendChangeMessage();
    pump (20);

    struct Shown { int cell; std::vector<int> pages; };
    const Shown shown[] = { { 0, { 0, 5, 3, 2, 10, 12, 13, 14 } }, { 1, { 4 } }, { 2, { 0 } } };
    const char* const codes[] = { "de", "en", "es", "fr", "zh", "ja", "ru" };

    juce::StringArray cut;
    for (int language = 0; language < numLanguages; ++language)
    {
        ScopedLanguage scoped (language);
        editor->applyLanguage();
        for (const auto& [cell, pages] : shown)
        {
            selectCells ({ cell });
            for (int page : pages)
            {
                editor->setPage (page);
                pump (5);
                const auto where = juce::String (codes[language]) + " cell " + juce::String (cell + 1) + " page " + juce::String (page);
                cut.addArray (controlsThatCut (where));
                cut.addArray (titlesThatCut (where));
            }
        }
        editor->setPage (0);
        editor->setBrowserVisible (true);
        pump (10);
        cut.addArray (controlsThatCut (juce::String (codes[language]) + " browser"));
        editor->setBrowserVisible (false);
    }
    EXPECT_TRUE (cut.isEmpty()) << cut.size() << " texts do not fit:\n" << cut.joinIntoString ("\n");
}

TEST_F (EditorTextFit, JapaneseMasterAndEffectsPagesPictured)
{
    const std::pair<int, const char*> pages[] = { { 5, "effekte" }, { 10, "master-delays" }, { 12, "master-hall-ir" },
                                                  { 13, "master-master" }, { 14, "master-modulation" } };
    ScopedLanguage japanese (5);
    editor->applyLanguage();
    for (const auto& [page, name] : pages)
    {
        editor->setPage (page);
        pump (5);
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        const auto file = morvtest::testOutputFolder().getChildFile ("screens").getChildFile (
            juce::String ("page-") + juce::String (page).paddedLeft ('0', 2) + "-" + name + "-ja.png");
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (writePng (image, file)) << name;
        EXPECT_TRUE (controlsThatCut (name).isEmpty()) << name;
        EXPECT_TRUE (titlesThatCut (name).isEmpty()) << name;
    }
}
