/*
 * Tests the plugin state chunk that getStateInformation writes and setStateInformation reads: the
 * framework's binary wrapping of one XML document holding host parameters, the kit, the kit file
 * path and the UI state. StateRig fills every part. The tests check byte layout and order, a full
 * round trip into a fresh processor, how UI attributes are parsed and limited, that malformed
 * chunks change nothing, and what missing parts do. They also check how stored parameters are
 * filtered, which kit file paths survive, that restoring ends learning and the preview, and that
 * one sample named several ways is decoded once.
 */
#include "support/ProcessorTestAccess.h"
#include "support/TestHelpers.h"
#include "support/TestSamples.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>
#include <cstring>

namespace
{
namespace P = quib::P;

// juce::String built from a plain char pointer expects ASCII, so UTF-8 literals go through
// CharPointer_UTF8.
juce::String utf8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

juce::MemoryBlock stateOf (MorvelintaqueProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (MorvelintaqueProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Wraps XML text the same way the processor wraps its own state; text that does not parse gives an
// empty block.
juce::MemoryBlock chunkOf (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    if (auto xml = juce::parseXML (xmlText))
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// Every field, so two states compare as text and a difference shows which field it is.
juce::String describe (const UiState& ui)
{
    juce::StringArray selection;
    for (const int s : ui.selection)
        selection.add (juce::String (s));
    // Booleans are written as 0 or 1, so a difference in any field shows up in the text.
    return "focus " + juce::String (ui.focus) + " selection " + selection.joinIntoString (",")
         + " panel " + juce::String (ui.panel) + " relative " + juce::String ((int) ui.relative)
         + " folder " + ui.browserFolder + " large " + juce::String ((int) ui.browserLarge)
         + " scale " + juce::String (ui.scale) + " keyboard " + juce::String ((int) ui.keyboard)
         + " open " + juce::String ((int) ui.browserOpen) + " width " + juce::String (ui.browserWidth)
         + " overlay " + juce::String ((int) ui.browserOverlay) + " midiSelect " + juce::String ((int) ui.midiSelect);
}

// Every field is set away from its default, including a folder with non-ASCII bytes, an ampersand
// and quotes, which the XML must escape.
UiState unusualUi()
{
    UiState ui;
    ui.focus = 7;
    ui.selection = { 7, 3, 12 };
    ui.panel = 5;
    ui.relative = true;
    ui.browserFolder = utf8 ("/Proben/Gr\xc3\xbc\x6e & \"Blau\"");
    ui.browserLarge = true;
    ui.scale = 150;
    ui.keyboard = true;
    ui.browserOpen = true;
    ui.browserWidth = 400;
    ui.browserOverlay = true;
    ui.midiSelect = true;
    return ui;
}

// A processor with something in every part of the state: host parameters, cells with sample
// files, mappings, a kit file and an unusual UI state.
struct StateRig
{
    StateRig()
    {
        processor.prepareToPlay (48000.0, 512);
        const auto kitFolder = temp.folder.getChildFile ("Kits");
        // The sample lies under the kit file's folder, so the state can also store it relative to
        // Set.quib.
        kick = kitFolder.getChildFile ("Set Samples/kick.wav");
        EXPECT_TRUE (morvtest::writeWav (kick, 0.5f));

        Kit kit;
        kit.name = "Set";
        auto& c0 = kit.cells[0];
        c0.name = "Bass";
        c0.params[P::tune] = -7.0f;
        c0.params[P::cutoff] = 1234.5678f;
        Layer layer;
        // The layer takes its file identity from the written file, and no sample is attached here.
        static_cast<FileIdentity&> (layer) = FileIdentity::fromFile (kick);
        layer.velHigh = 90;
        c0.layers.push_back (layer);
        // Cell 9 has a source and a name but no layers.
        kit.cells[9].source = 1;
        kit.cells[9].name = "Zap";
        kit.masterMods[1] = { 5, 3, 74, 0.75f, false };
        // Replaces the kit together with its kit file path, Kits/Set.quib.
        ProcessorTestAccess::replaceKit (processor, kit, kitFolder.getChildFile ("Set.quib").getFullPathName());

        // One host parameter mapping on CC 21 and one cell mapping on CC 22.
        processor.mapHostParam ("volume", 21);
        processor.mapCellParam ({ 0 }, P::cutoff, 22);
        for (const auto* id : { "volume", "delayTime", "limiter" })
            processor.getParameterTree().getParameter (id)->setValueNotifyingHost (0.3f);
        processor.setUiState (unusualUi());
        // The rig changes the kit and host state, so it waits for the processor's jobs before any
        // test reads the state.
        EXPECT_TRUE (ProcessorTestAccess::waitForJobs (processor));
    }

    // home and temp come before processor, so the processor is destroyed while its home and folder
    // still exist.
    morvtest::ScopedHome home;
    morvtest::TempFolder temp;
    juce::File kick;
    MorvelintaqueProcessor processor;
};
}

TEST (StateChunk, BytesAreTheFrameworkWrappingOfOneOrderedDocument)
{
    StateRig rig;
    const auto chunk = stateOf (rig.processor);
    const auto* bytes = static_cast<const char*> (chunk.getData());
    const auto size = chunk.getSize();

    // The chunk holds at least the 8-byte header and the final zero byte.
    ASSERT_GT (size, 9u);
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    // The header is four magic bytes and then the text length as a little-endian 32-bit value: the
    // total size minus the 8 header bytes and the final zero.
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    const auto text = juce::String::fromUTF8 (bytes + 8, (int) size - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    // The whole document is written on a single line.
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto root = juce::parseXML (text);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "MorvelintaqueState");
    // Exactly two root attributes, in this order.
    ASSERT_EQ (root->getNumAttributes(), 2);
    EXPECT_EQ (root->getAttributeName (0), "version");
    EXPECT_EQ (root->getAttributeValue (0), "1");
    EXPECT_EQ (root->getAttributeName (1), "kitFile");
    EXPECT_EQ (root->getAttributeValue (1), ProcessorTestAccess::kitFile (rig.processor));

    juce::StringArray children;
    for (auto* child : root->getChildIterator())
        children.add (child->getTagName());
    // Children come in a fixed order: parameters, kit, then UI.
    EXPECT_EQ (children, juce::StringArray ({ "MORVELINTAQUE", "QuibKit", "Ui" }));

    // Sample paths are also stored relative to the kit file's folder.
    auto* layer = root->getChildByName ("QuibKit")->getChildByName ("Cell")->getChildByName ("Layer");
    ASSERT_NE (layer, nullptr);
    EXPECT_EQ (layer->getStringAttribute ("relative"), "Set Samples/kick.wav");

    auto* ui = root->getChildByName ("Ui");
    juce::StringArray uiAttributes;
    for (int i = 0; i < ui->getNumAttributes(); ++i)
        uiAttributes.add (ui->getAttributeName (i) + "=" + ui->getAttributeValue (i));
    // Each UI field is one attribute, in this fixed order, with booleans written as 1.
    const juce::StringArray expected { "focus=7", "selection=7,3,12", "panel=5", "relative=1",
                                       "browserFolder=" + unusualUi().browserFolder, "browserLarge=1",
                                       "scale=150", "keyboard=1", "browserOpen=1", "browserWidth=400",
                                       "browserOverlay=1", "midiSelect=1" };
    EXPECT_EQ (uiAttributes, expected);

    EXPECT_EQ (stateOf (rig.processor), chunk) << "getting the state twice gives identical bytes";
}

TEST (StateChunk, RoundTripRestoresParametersCellsMappingsKitFileAndUi)
{
    StateRig rig;
    const auto chunk = stateOf (rig.processor);

    // A processor with default state, which receives the chunk.
    MorvelintaqueProcessor fresh;
    fresh.prepareToPlay (48000.0, 512);
    restore (fresh, chunk);
    // Restoring starts jobs that load samples, so the test waits before reading the kit.
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (fresh));

    for (int i = 0; i < numMasterParams; ++i)
        EXPECT_EQ (fresh.getParameterTree().getRawParameterValue (masterParamId (i))->load(),
                   rig.processor.getParameterTree().getRawParameterValue (masterParamId (i))->load())
            << masterParamId (i);

    const auto a = rig.processor.getKitCopy();
    const auto b = fresh.getKitCopy();
    EXPECT_EQ (b.name, "Set");
    EXPECT_EQ (b.masterMods, a.masterMods);
    for (const int c : { 0, 9 })
    {
        EXPECT_EQ (b.cells[(size_t) c].name, a.cells[(size_t) c].name);
        EXPECT_EQ (b.cells[(size_t) c].source, a.cells[(size_t) c].source);
        for (int p = 0; p < quib::numCellParams; ++p)
            EXPECT_EQ (b.cells[(size_t) c].params[p], a.cells[(size_t) c].params[p]) << cellSpec (p).id;
    }
    ASSERT_EQ (b.cells[0].layers.size(), 1u);
    EXPECT_EQ (b.cells[0].layers[0].path, rig.kick.getFullPathName());
    EXPECT_EQ (b.cells[0].layers[0].velHigh, 90);
    EXPECT_NE (b.cells[0].layers[0].sample, nullptr) << "the search job loads the restored kit's samples";

    ASSERT_EQ (b.midiMappings.size(), 2u);
    EXPECT_EQ (b.midiMappings[0].cc, 21);
    EXPECT_EQ (b.midiMappings[0].hostId, "volume");
    EXPECT_EQ (b.midiMappings[1].cc, 22);
    EXPECT_EQ (b.midiMappings[1].cell, 0);
    EXPECT_EQ (b.midiMappings[1].param, (int) P::cutoff);
    // With both mappings back, both learnWanted flags are set, as on the source processor.
    EXPECT_EQ (ProcessorTestAccess::learnWanted (fresh), std::make_pair (true, true));

    EXPECT_EQ (ProcessorTestAccess::kitFile (fresh), ProcessorTestAccess::kitFile (rig.processor));
    EXPECT_EQ (describe (fresh.getUiState()), describe (unusualUi()));

    // Saving the restored processor gives the same bytes, so the round trip loses nothing.
    EXPECT_EQ (stateOf (fresh), chunk);
}

TEST (StateChunk, UiAttributesAreReadWithTheirDefaultsAndLimits)
{
    struct Case { const char* attributes; std::function<void (UiState&)> expect; };
    // A missing attribute takes its default. Focus is clamped to 127, and an empty selection
    // becomes the focus alone; selection parsing skips empty items and clamps 200 to 127 and -4 to
    // 0. Panel 1 becomes 0 with the browser open unless browserOpen is 0, and panel is clamped to
    // 0 to 14. Scale is clamped to 60 to 200, where "125%" counts as 125 and text gives 60.
    // browserWidth is clamped to 260 to 520.
    const Case cases[] = {
        { "", [] (UiState&) {} },
        { "focus=\"9\" selection=\"\"", [] (UiState& u) { u.focus = 9; u.selection = { 9 }; } },
        { "focus=\"300\"", [] (UiState& u) { u.focus = 127; u.selection = { 127 }; } },
        { "focus=\"-2\" selection=\",3,,200,-4,\"", [] (UiState& u) { u.selection = { 3, 127, 0 }; } },
        { "selection=\"5\"", [] (UiState& u) { u.selection = { 5 }; } },
        { "panel=\"1\"", [] (UiState& u) { u.panel = 0; u.browserOpen = true; } },
        { "panel=\"1\" browserOpen=\"0\"", [] (UiState& u) { u.panel = 0; u.browserOpen = false; } },
        { "panel=\"99\"", [] (UiState& u) { u.panel = 14; } },
        { "panel=\"-3\" browserOpen=\"yes\"", [] (UiState& u) { u.panel = 0; u.browserOpen = true; } },
        { "scale=\"20\"", [] (UiState& u) { u.scale = 60; } },
        { "scale=\"abc\"", [] (UiState& u) { u.scale = 60; } },
        { "scale=\"500\"", [] (UiState& u) { u.scale = 200; } },
        { "scale=\"125%\"", [] (UiState& u) { u.scale = 125; } },
        { "browserWidth=\"1000\"", [] (UiState& u) { u.browserWidth = 520; } },
        { "browserWidth=\"10\"", [] (UiState& u) { u.browserWidth = 260; } },
        { "relative=\"true\" browserLarge=\" 1\" keyboard=\"Y\" browserOverlay=\"no\" midiSelect=\"0\"",
          [] (UiState& u) { u.relative = u.browserLarge = u.keyboard = true; } },
        { "browserFolder=\"/x/y\"", [] (UiState& u) { u.browserFolder = "/x/y"; } },
    };

    morvtest::ScopedHome home;
    MorvelintaqueProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        // Each case starts from unusualUi, so any field the Ui element leaves out shows whether it
        // was reset. Booleans read "true", " 1" and "Y" as true, and "no" and "0" as false.
        processor.setUiState (unusualUi());
        // Empty kitFile and no parameter or kit element, so only the Ui element matters.
        restore (processor, chunkOf (juce::String ("<MorvelintaqueState version=\"1\" kitFile=\"\"><Ui ") + c.attributes + "/></MorvelintaqueState>"));
        UiState expected;
        c.expect (expected);
        EXPECT_EQ (describe (processor.getUiState()), describe (expected));
    }
}

TEST (StateChunk, BadChunksChangeNothing)
{
    // Frames text by hand with any magic and length, so each header field can be broken on its
    // own.
    auto framed = [] (const char* magic, juce::uint32 length, const juce::String& text)
    {
        juce::MemoryOutputStream out;
        out.write (magic, 4);
        out.writeInt ((int) length);
        out << text;
        out.writeByte (0);
        return out.getMemoryBlock();
    };
    const juce::String kitText = "<QuibKit name=\"Other\"><Cell slot=\"0\" name=\"Other\"/></QuibKit>";
    const juce::String stateText = "<MorvelintaqueState version=\"1\" kitFile=\"\">" + kitText + "</MorvelintaqueState>";

    struct Case { const char* name; juce::MemoryBlock bytes; };
    // "eight bytes" is a header that claims one byte of text but carries none. The top-bit length
    // is negative as an int. A kit file's content is valid XML under the wrong root, and the
    // DOCTYPE case points an entity at a system file; each must be refused.
    const Case cases[] = {
        { "nothing", {} },
        { "eight bytes", juce::MemoryBlock ("VC2!\x01\0\0\0", 8) },
        { "wrong magic", framed ("VC3!", (juce::uint32) stateText.length(), stateText) },
        { "zero length", framed ("VC2!", 0, stateText) },
        { "length with the top bit set", framed ("VC2!", 0x80000010u, stateText) },
        { "text that is no XML", framed ("VC2!", 20, "this is not XML at all") },
        { "a kit file's content", chunkOf (kitText) },
        { "a DOCTYPE naming another file",
          framed ("VC2!", 400, "<!DOCTYPE MorvelintaqueState SYSTEM \"/etc/hostname\"><MorvelintaqueState kitFile=\"&x;\">"
                               + kitText + "</MorvelintaqueState>") },
    };

    StateRig rig;
    const auto before = stateOf (rig.processor);
    const int generation = ProcessorTestAccess::generation (rig.processor);
    // Learning is started so that each case shows a refused chunk leaves it running, unlike a good
    // restore.
    rig.processor.learnHostParam ("delayTime");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        rig.processor.setStateInformation (c.bytes.getData(), (int) c.bytes.getSize());
        // Nothing changes: the same bytes, the same generation, no queued jobs, and learning still
        // on.
        EXPECT_EQ (stateOf (rig.processor), before);
        EXPECT_EQ (ProcessorTestAccess::generation (rig.processor), generation);
        EXPECT_EQ (rig.processor.getPendingJobs(), 0);
        EXPECT_TRUE (rig.processor.isLearning());
    }
}

TEST (StateChunk, MissingPartsKeepOrEmptyWhatTheyHold)
{
    StateRig rig;
    const auto uiBefore = describe (rig.processor.getUiState());
    const float volumeBefore = rig.processor.getParameterTree().getRawParameterValue ("volume")->load();

    // No parameter element and no "Ui": both stay; no "QuibKit": the kit empties.
    restore (rig.processor, chunkOf ("<MorvelintaqueState version=\"1\" kitFile=\"\"/>"));
    EXPECT_EQ (describe (rig.processor.getUiState()), uiBefore);
    EXPECT_EQ (rig.processor.getParameterTree().getRawParameterValue ("volume")->load(), volumeBefore);
    const auto kit = rig.processor.getKitCopy();
    // The emptied kit takes the default name.
    EXPECT_EQ (kit.name, "Neues Kit");
    EXPECT_TRUE (kit.cells[0].layers.empty());
    EXPECT_TRUE (kit.midiMappings.empty());
    // With no mappings left, learnWanted's first flag is cleared.
    EXPECT_EQ (ProcessorTestAccess::learnWanted (rig.processor), std::make_pair (false, true));
}

TEST (StateChunk, StoredParametersAreTakenOncePerIdAndNumbersOnly)
{
    morvtest::ScopedHome home;
    MorvelintaqueProcessor processor;
    auto& tree = processor.getParameterTree();
    // Volume is overwritten by the chunk. reverbSize is not named there and must keep its value.
    tree.getParameter ("volume")->setValueNotifyingHost (0.1f);
    tree.getParameter ("reverbSize")->setValueNotifyingHost (0.8f);
    const float reverbSize = tree.getRawParameterValue ("reverbSize")->load();

    // nan, inf and 1e39 (past float's range) are no usable float. 1e30 is clamped to the range's
    // end, and of limiter's two values the first, 1, wins. The unknown id and the element without
    // an id are ignored.
    restore (processor, chunkOf ("<MorvelintaqueState version=\"1\" kitFile=\"\"><MORVELINTAQUE>"
                                 "<PARAM id=\"volume\" value=\"nan\"/><PARAM id=\"delayTime\" value=\"inf\"/>"
                                 "<PARAM id=\"limiter\" value=\"1.0\"/><PARAM id=\"limiter\" value=\"0.0\"/>"
                                 "<PARAM id=\"bogus\" value=\"3.0\"/><PARAM value=\"2.0\"/>"
                                 "<PARAM id=\"d1On\" value=\"0.0\" id=\"hallHighCut\" value=\"1.0\"/>"
                                 "<PARAM id=\"d1HighCut\" value=\"1e30\"/><PARAM id=\"d1LowCut\" value=\"1e39\"/>"
                                 "</MORVELINTAQUE></MorvelintaqueState>"));

    // Values that are no float give the default, others are limited to the range; the first
    // value of an id counts; an id the chunk does not name keeps its value.
    for (const auto* id : { "volume", "delayTime", "d1LowCut" })
    {
        auto* p = tree.getParameter (id);
        EXPECT_FLOAT_EQ (tree.getRawParameterValue (id)->load(), p->convertFrom0to1 (p->getDefaultValue())) << id;
    }
    EXPECT_EQ (tree.getRawParameterValue ("limiter")->load(), 1.0f);
    EXPECT_EQ (tree.getRawParameterValue ("d1HighCut")->load(), tree.getParameter ("d1HighCut")->getNormalisableRange().end);
    EXPECT_EQ (tree.getRawParameterValue ("reverbSize")->load(), reverbSize);

    // The stored element holds each parameter once, so the state is stable from now on.
    const auto chunk = stateOf (processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    ASSERT_NE (xml, nullptr);
    // One PARAM per master parameter, whatever the chunk held.
    EXPECT_EQ (xml->getChildByName ("MORVELINTAQUE")->getNumChildElements(), numMasterParams);
    // Restoring and saving again gives identical bytes.
    restore (processor, chunk);
    EXPECT_EQ (stateOf (processor), chunk);
}

TEST (StateChunk, KitFileRestoresOnlyAsAnAbsolutePathOfThisPlatform)
{
    struct Case { const char* stored; const char* restored; };
    // Only the absolute path in forward-slash form survives. Relative, drive-letter, UNC and tilde
    // paths, and the empty string, all restore as an empty kit file.
    const Case cases[] = {
        { "/Kits/Live.quib", "/Kits/Live.quib" },
        { "Kits/Live.quib", "" },
        { "Live.quib", "" },
        { "C:\\Kits\\Live.quib", "" },
        { "\\\\server\\Live.quib", "" },
        { "~/Live.quib", "" },
        { "", "" },
    };

    morvtest::ScopedHome home;
    MorvelintaqueProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        // XmlElement escapes the attribute, so backslashes and the tilde reach the parser
        // unchanged.
        auto xml = juce::XmlElement ("MorvelintaqueState");
        xml.setAttribute ("version", 1);
        xml.setAttribute ("kitFile", c.stored);
        restore (processor, chunkOf (xml.toString()));
        EXPECT_EQ (ProcessorTestAccess::kitFile (processor), c.restored);
    }
}

TEST (StateChunk, RestoreEndsLearningAndTheCellPreview)
{
    morvtest::ScopedHome home;
    MorvelintaqueProcessor processor;
    // The default state, taken before learning and the preview begin.
    const auto chunk = stateOf (processor);

    processor.learnHostParam ("volume");
    // Starts a preview on cell 2 with a 100-frame sample.
    ProcessorTestAccess::setPreview (processor, 2, morvtest::makeSample (100), std::nullopt);
    restore (processor, chunk);

    EXPECT_FALSE (processor.isLearning());
    EXPECT_FALSE (ProcessorTestAccess::hasPreview (processor));
}

TEST (StateChunk, RestoredControllerMappingMovesItsHostParameter)
{
    StateRig rig;
    const auto chunk = stateOf (rig.processor);

    morvtest::ScopedHome home;
    MorvelintaqueProcessor fresh;
    fresh.prepareToPlay (48000.0, 512);
    restore (fresh, chunk);

    juce::MidiBuffer midi;
    // CC 21 on channel 3, the controller of the restored volume mapping; 127 is its top value.
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 21, 127), 0);
    juce::AudioBuffer<float> buffer (2, 512);
    // The audio block receives the controller, and the timer callback that follows brings the host
    // parameter to normalized 1.0.
    fresh.processBlock (buffer, midi);
    fresh.timerCallback();

    EXPECT_EQ (fresh.getParameterTree().getParameter ("volume")->getValue(), 1.0f);
}

TEST (StateChunk, TextThatIsNoValidUtf8IsReadAsWindows1252)
{
    morvtest::ScopedHome home;
    MorvelintaqueProcessor processor;
    // The folder name holds a byte that is not valid UTF-8, and the chunk is framed by hand so the
    // byte reaches the parser as it is.
    const char text[] = "<MorvelintaqueState version=\"1\" kitFile=\"\"><Ui browserFolder=\"/Caf\xe9\"/></MorvelintaqueState>";
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    // The length counts the text without the zero byte written after it.
    out.writeInt ((int) std::strlen (text));
    out.write (text, std::strlen (text));
    out.writeByte (0);
    restore (processor, out.getMemoryBlock());
    // The byte is read as Windows-1252 and comes back as that character's UTF-8 form.
    EXPECT_EQ (processor.getUiState().browserFolder, utf8 ("/Caf\xc3\xa9"));
}

// A state may name one file in any number of ways; each way must not cost a decoded copy of
// its own, and each layer keeps the path it was given.
TEST (StateChunk, OneFileNamedManyWaysIsDecodedOnceAndEveryNameIsKept)
{
    morvtest::ScopedHome home;
    morvtest::TempFolder temp;
    const auto kick = temp.folder.getChildFile ("Samples/kick.wav");
    ASSERT_TRUE (morvtest::writeWav (kick, 0.5f));
    const auto link = temp.folder.getChildFile ("link.wav");
    ASSERT_TRUE (kick.createSymbolicLink (link, true));
    // Four spellings of one file: the plain path, the same path through /proc/self/root once and
    // twice, and a symbolic link to it.
    const juce::StringArray spellings { kick.getFullPathName(), "/proc/self/root" + kick.getFullPathName(),
                                        "/proc/self/root/proc/self/root" + kick.getFullPathName(), link.getFullPathName() };

    juce::String cells;
    for (int i = 0; i < spellings.size(); ++i)
        cells << "<Cell slot=\"" << i << "\"><Layer path=\"" << spellings[i] << "\"/></Cell>";

    MorvelintaqueProcessor processor;
    // This chunk has no kitFile attribute.
    restore (processor, chunkOf ("<MorvelintaqueState version=\"1\"><QuibKit version=\"1\">" + cells + "</QuibKit></MorvelintaqueState>"));
    ASSERT_TRUE (ProcessorTestAccess::waitForJobs (processor));

    const auto kit = processor.getKitCopy();
    ASSERT_EQ (kit.cells[0].layers.size(), 1u);
    const auto shared = kit.cells[0].layers[0].sample;
    ASSERT_NE (shared, nullptr);

    const auto saved = stateOf (processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    const auto* savedKit = xml->getChildByName ("QuibKit");
    ASSERT_NE (savedKit, nullptr);

    for (int i = 0; i < spellings.size(); ++i)
    {
        SCOPED_TRACE (spellings[i]);
        const auto& layers = kit.cells[(size_t) i].layers;
        ASSERT_EQ (layers.size(), 1u);
        ASSERT_NE (layers[0].sample, nullptr);
        // The same read pointer shows that all four cells share one decoded buffer.
        EXPECT_EQ (layers[0].sample->audio.getReadPointer (0), shared->audio.getReadPointer (0));
        // Each layer keeps the spelling it was given, not a resolved path.
        EXPECT_EQ (layers[0].path, spellings[i]);

        const juce::XmlElement* savedLayer = nullptr;
        for (auto* cell : savedKit->getChildWithTagNameIterator ("Cell"))
            if (cell->getIntAttribute ("slot", -1) == i)
                savedLayer = cell->getChildByName ("Layer");
        ASSERT_NE (savedLayer, nullptr);
        // Saving writes each spelling back unchanged.
        EXPECT_EQ (savedLayer->getStringAttribute ("path"), spellings[i]);
    }
}
