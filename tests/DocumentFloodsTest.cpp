#include "kit/KitXml.h"
#include "support/Deadline.h"
#include "support/ProcessorTestAccess.h"
#include "support/ResidentMemory.h"
#include "support/SanitizerBuild.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <cstring>

namespace
{
using morvtest::peakGrowthKb;

// Under the sanitizers what is resident says nothing about what the code itself holds.
constexpr bool residentMemoryMeansOurs = ! morvtest::sanitizedBuild;

const juce::String kitHead = "<QuibKit version=\"1\"><Cell slot=\"0\">";
const juce::String kitTail = "</Cell></QuibKit>";
const juce::String stateHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MorvelintaqueState version=\"1\" kitFile=\"\">";
const juce::String stateTail = "</MorvelintaqueState>";

// `head`, `count` times `item`, `tail`, written without ever holding the whole text.
void writeRepeated (juce::OutputStream& out, const juce::String& head, const char* item, juce::int64 count, const juce::String& tail)
{
    out << head;
    juce::MemoryBlock block;
    for (int i = 0; i < 8192; ++i)
        block.append (item, std::strlen (item));
    for (juce::int64 left = count; left > 0; left -= 8192)
        out.write (block.getData(), (size_t) juce::jmin<juce::int64> (left, 8192) * std::strlen (item));
    out << tail;
}

// The framework's state wrapping ("VC2!", the text's length, the text and its terminator).
juce::MemoryBlock chunkOf (const std::function<void (juce::OutputStream&)>& writeText)
{
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt (0);
        writeText (out);
        out.writeByte (0);
    }
    static_cast<juce::uint32*> (block.getData())[1] = (juce::uint32) block.getSize() - 9;
    return block;
}

struct FloodRig
{
    FloodRig()
    {
        ProcessorTestAccess::editKit (processor, [] (Kit& kit) { kit.cells[0].name = "Kept"; });
        kitBefore = ProcessorTestAccess::generation (processor);
    }

    // Nothing of the refused document arrived.
    void expectUnchanged()
    {
        EXPECT_TRUE (ProcessorTestAccess::waitForJobs (processor));
        EXPECT_EQ (processor.getKitCopy().cells[0].name, "Kept");
        EXPECT_TRUE (processor.getKitCopy().cells[0].layers.empty());
        EXPECT_EQ (ProcessorTestAccess::generation (processor), kitBefore);
    }

    morvtest::ScopedHome home;
    morvtest::TempFolder temp;
    MorvelintaqueProcessor processor;
    int kitBefore = 0;
};
}

// 1,000,000 distinct attribute names in 14.6 MB took the framework's parser 73 s. Every way a
// document comes in refuses it long before such a parse would end, with the usual outcome of
// a document that is no kit of ours.
TEST (DocumentFloods, AMillionDistinctNamesAreRefusedWithinASecond)
{
    FloodRig rig;
    juce::MemoryOutputStream names;
    names << kitHead.replace ("<Cell slot=\"0\">", "");
    for (int i = 0; i < 1000000; ++i)
        names << (i % 500 == 0 ? (i > 0 ? "/><Cell slot=\"9\"" : "<Cell slot=\"9\"") : "") << " attr_" << i << "=\"\"";
    names << "/></QuibKit>";
    const auto kitXml = names.toString();
    ASSERT_GT (kitXml.getNumBytesAsUTF8(), (size_t) 14000000);

    const auto file = rig.temp.folder.getChildFile ("Names.quib");
    ASSERT_TRUE (file.replaceWithText (kitXml));
    const auto chunk = chunkOf ([&] (juce::OutputStream& out) { out << stateHead << kitXml << stateTail; });
    const auto clipboard = "<?xml version=\"1.0\"?><MorvelintaqueZellen version=\"1\" slots=\"9\">" + kitXml + "</MorvelintaqueZellen>";

    struct Way { const char* what; std::function<void()> open; };
    const Way ways[] = {
        { "kit file", [&]
          {
              rig.processor.loadKit (file);
              EXPECT_EQ (rig.processor.takeStatusMessage(), "Keine Morvelintaque-Kit-Datei: Names.quib");
          } },
        { "state chunk", [&] { rig.processor.setStateInformation (chunk.getData(), (int) chunk.getSize()); } },
        { "clipboard paste", [&] { EXPECT_TRUE (rig.processor.pasteCellsFromText (clipboard, 9).empty()); } },
    };
    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.what);
        const auto start = juce::Time::getMillisecondCounter();
        way.open();
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) morvtest::hangMs);
        rig.expectUnchanged();
    }
}

// One 63 MB kit of empty layers in one cell gave 8.26 million layers, 1.65 GB and a freeze of
// 20 s. It is refused before any tree is built: the memory in use rises by less than 64 MB,
// its own bytes read in. State chunks are bounded in size, and in stored parameters as kits are.
TEST (DocumentFloods, ALayerFloodIsRefusedInLittleMemoryAndStatesAreBounded)
{
    FloodRig rig;
    const juce::int64 layers = 63 * 1024 * 1024 / 8;   // "<Layer/>"
    const auto file = rig.temp.folder.getChildFile ("Flood.quib");
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        writeRepeated (out, kitHead, "<Layer/>", layers, kitTail);
    }
    ASSERT_GE (file.getSize(), (juce::int64) 63 * 1024 * 1024);

    const auto growth = peakGrowthKb ([&]
    {
        rig.processor.loadKit (file);
        EXPECT_EQ (rig.processor.takeStatusMessage(), "Keine Morvelintaque-Kit-Datei: Flood.quib");
    });
    if (residentMemoryMeansOurs)
    {
        EXPECT_LT (growth, 64 * 1024) << "kB";
    }
    rig.expectUnchanged();

    {
        const auto flood = chunkOf ([&] (juce::OutputStream& out) { writeRepeated (out, stateHead + kitHead, "<Layer/>", layers, kitTail + stateTail); });
        const auto stateGrowth = peakGrowthKb ([&] { rig.processor.setStateInformation (flood.getData(), (int) flood.getSize()); });
        if (residentMemoryMeansOurs)
        {
            EXPECT_LT (stateGrowth, 64 * 1024) << "kB";
        }
        rig.expectUnchanged();
    }

    // A state of 65 MB of text is no state of ours, whatever it holds; one that stores more
    // parameters than a kit may hold master values is refused as a whole.
    const auto padded = chunkOf ([&] (juce::OutputStream& out)
    {
        writeRepeated (out, stateHead, " ", 65 * 1024 * 1024, kitHead + "<Layer/>" + kitTail + stateTail);
    });
    rig.processor.setStateInformation (padded.getData(), (int) padded.getSize());
    rig.expectUnchanged();

    const auto parameters = [&] (int count)
    {
        return chunkOf ([&] (juce::OutputStream& out)
        {
            writeRepeated (out, stateHead + "<MORVELINTAQUE>", "<PARAM id=\"volume\" value=\"0.25\"/>", count,
                           "</MORVELINTAQUE>" + kitHead + "<Layer md5=\"x\"/>" + kitTail + stateTail);
        });
    };
    const auto tooMany = parameters (kitLimits::parameters + 1);
    rig.processor.setStateInformation (tooMany.getData(), (int) tooMany.getSize());
    rig.expectUnchanged();
    EXPECT_NE (rig.processor.getParameterTree().getRawParameterValue ("volume")->load(), 0.25f);

    const auto asMany = parameters (kitLimits::parameters);
    rig.processor.setStateInformation (asMany.getData(), (int) asMany.getSize());
    EXPECT_TRUE (ProcessorTestAccess::waitForJobs (rig.processor));
    EXPECT_EQ (rig.processor.getKitCopy().cells[0].layers.size(), 1u);
    EXPECT_EQ (rig.processor.getParameterTree().getRawParameterValue ("volume")->load(), 0.25f);
}
