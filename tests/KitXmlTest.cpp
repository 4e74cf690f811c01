/*
 * Tests the kit's XML round trip: writeKitXml turns a Kit into an element tree whose file paths
 * are made relative to a base folder, parseXmlText turns text into a tree or null, and readKitXml
 * turns a tree into a Kit with every value pulled into range. The helpers build documents, compare
 * trees attribute by attribute and check the ranges any read kit must meet. The tests pin the
 * exact stored text, float round trips, what the writer leaves out, the reader's rule for each
 * attribute, malformed and oversized input, and the count of missing samples.
 */
#include "kit/KitXml.h"
#include "processor/model/ModTargets.h"
#include "processor/model/ParamTables.h"
#include "support/Deadline.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>

namespace
{
namespace P = quib::P;

// How every caller reads outside text: parse, check the root's tag, else the empty kit.
Kit readText (const juce::String& text)
{
    // Only a root tagged QuibKit, in any letter case, is read; a failed parse or any other root
    // falls through to a default Kit, so the caller always gets a kit.
    if (auto xml = parseXmlText (text))
        if (xml->getTagName().equalsIgnoreCase ("QuibKit"))
            return readKitXml (*xml);
    return {};
}

// Layer and IR paths are written relative to base; with the default empty File the stored relative
// text is written as it is.
juce::String textOf (const Kit& kit, const juce::File& base = {})
{
    return writeKitXml (kit, base)->toString();
}

// A document around some cells and other children.
juce::String doc (const juce::String& inner, const juce::String& rootAttributes = {})
{
    // rootAttributes is pasted straight after the version attribute, so it must begin with a
    // space, as in " rows=\"2\"".
    return "<QuibKit version=\"1\"" + rootAttributes + ">" + inner + "</QuibKit>";
}

// Tags, attribute names and values are compared in order, and children recursively, so a writer
// that reorders attributes fails even when the content is equal. The where path, such as
// QuibKit/Cell[0], names the failing node in the trace.
void expectSameTree (const juce::XmlElement& a, const juce::XmlElement& b, const juce::String& where = "QuibKit")
{
    SCOPED_TRACE (where.toStdString());
    // ASSERT_ returns only from this call, so a mismatch at one node stops that subtree while the
    // caller's loop goes on to the siblings.
    ASSERT_EQ (a.getTagName(), b.getTagName());
    ASSERT_EQ (a.getNumAttributes(), b.getNumAttributes());
    for (int i = 0; i < a.getNumAttributes(); ++i)
    {
        EXPECT_EQ (a.getAttributeName (i), b.getAttributeName (i));
        EXPECT_EQ (a.getAttributeValue (i), b.getAttributeValue (i)) << a.getAttributeName (i);
    }
    ASSERT_EQ (a.getNumChildElements(), b.getNumChildElements());
    for (int i = 0; i < a.getNumChildElements(); ++i)
        expectSameTree (*a.getChildElement (i), *b.getChildElement (i),
                        where + "/" + a.getChildElement (i)->getTagName() + "[" + juce::String (i) + "]");
}

// What every kit handed to the model must satisfy, whatever document it came from.
void expectSane (const Kit& kit)
{
    EXPECT_TRUE (kit.rows >= 1 && kit.rows <= 8);
    EXPECT_TRUE (kit.columns >= 1 && kit.columns <= 16);
    // Master slots allow sources 0..6 and cell slots 0..9. Every slot needs a cc in 0..127 and a
    // finite amount in -1..1.
    auto saneSlot = [] (const ModSlot& m, int maxSource)
    {
        EXPECT_TRUE (std::isfinite (m.amount) && m.amount >= -1.0f && m.amount <= 1.0f);
        EXPECT_TRUE (m.source >= 0 && m.source <= maxSource);
        EXPECT_TRUE (m.cc >= 0 && m.cc <= 127);
    };
    for (const auto& m : kit.masterMods)
    {
        saneSlot (m, 6);
        EXPECT_TRUE (m.target >= -1 && m.target < numMasterParams);
    }
    for (const auto& v : kit.masterParams)
        EXPECT_TRUE (std::isfinite (v.value));
    for (const auto& cell : kit.cells)
    {
        // keyLow -1 stands for no key; keyHigh is never below keyLow and never above 127.
        EXPECT_TRUE (cell.keyLow >= -1 && cell.keyLow <= 127 && cell.keyHigh >= cell.keyLow && cell.keyHigh <= 127);
        for (int i = 0; i < quib::numCellParams; ++i)
            EXPECT_TRUE (cell.params[i] >= cellSpec (i).min && cell.params[i] <= cellSpec (i).max) << cellSpec (i).id;
        for (int id = 0; id < numSynthParams; ++id)
            EXPECT_TRUE (std::isfinite (getSynthParam (cell.synth, id)));
        for (const auto& m : cell.mods)
            saneSlot (m, 9);
        // Slice positions stay sorted and inside 0..1.
        EXPECT_TRUE (std::is_sorted (cell.slices.begin(), cell.slices.end()));
        for (const float s : cell.slices)
            EXPECT_TRUE (s >= 0.0f && s <= 1.0f);
        EXPECT_TRUE (std::isfinite (cell.sliceSens));
        for (const auto& l : cell.layers)
            EXPECT_TRUE (l.velLow >= 0 && l.velHigh >= l.velLow && l.velHigh <= 127);
    }
    for (const auto& m : kit.midiMappings)
    {
        EXPECT_TRUE (m.cc >= 0 && m.cc <= 127 && m.channel >= 0 && m.channel <= 16);
        // A mapping with cell -1 belongs to a host parameter and its param is not checked; a cell
        // mapping needs both a cell index and a param in range.
        EXPECT_TRUE (m.cell == -1 || (m.cell < Kit::numCells && m.param >= 0 && m.param < quib::numCellParams));
    }
}

// A kit in which every kind of field differs from a new kit.
Kit everyFieldKit (const juce::File& base)
{
    Kit kit;
    // The name mixes non-ASCII letters, &, quotes, < and >, a tab and the ^ and ` marks, so every
    // kind of escaping the writer does is exercised. RoundTripKeepsEveryField checks the escaped
    // text.
    kit.name = juce::String::fromUTF8 ("Dr\xc3\xbc" "cke & \"Kl\xc3\xa4nge\" <1> ^`\tTab");   // non-ASCII, escapes, controls
    kit.rows = 7;
    kit.columns = 13;
    kit.showSampleNames = true;
    kit.fullColour = true;

    auto& c = kit.cells[5];
    c.name = juce::String::fromUTF8 ("Snare \xe2\x98\x85");
    c.keyLow = 50;
    c.keyHigh = 55;
    for (int i = 0; i < quib::numCellParams; ++i)
    {
        const auto& s = cellSpec (i);
        // Each parameter sits 37% of the way through its range, or 61% where the default already
        // sits at 37%, so every value differs from its default. For example, a range of -1..1
        // gives -1 + 2 * 0.37 = -0.26.
        c.params[i] = s.min + (s.max - s.min) * (s.def == s.min + (s.max - s.min) * 0.37f ? 0.61f : 0.37f);
    }
    c.mute = true;
    c.solo = true;
    c.colour = 11;
    // Source 1 is set because synth values on a cell with source 0 are not written (see
    // WriterLeavesOutWhatAnEmptyKitHas).
    c.source = 1;
    for (int id = 0; id < numSynthParams; ++id)
        setSynthParam (c.synth, id, synthSpec (id).min + (synthSpec (id).max - synthSpec (id).min) * 0.3f);
    c.slices = { 0.125f, 0.5f, 0.875f };
    c.sliceSens = 0.3f;
    c.sliceBars = 4;
    c.sliceGrid = 3;
    c.sliceTarget = 40;
    c.sliceCount = 8;
    c.mods[0] = { 5, P::cutoff, 20, 0.1f, false };
    // A target of 1000 or more names a synth parameter as 1000 plus its synth id; ReaderCases
    // reads synth.pitch as 1001.
    c.mods[3] = { 2, 1000 + synthModTargets().front(), 1, -0.75f, true };
    c.mods[7] = { 9, -1, 74, 0.0f, false };   // source without target is still written

    Layer a;
    a.velLow = 10; a.velHigh = 90; a.rr = 2;
    // This path lies under base, so the writer stores it as Set Samples/kick.wav.
    a.path = base.getChildFile ("Set Samples/kick.wav").getFullPathName();
    a.file = "kick.wav";
    // A size above 2^32 shows that sizes survive as 64-bit values.
    a.size = 5000000000LL;
    a.md5 = "0123456789abcdef0123456789abcdef";
    Layer b = a;
    b.path = {};
    b.relative = "elsewhere/snare.wav";   // no path: the stored relative is written
    b.file = "snare.wav";
    c.layers = { a, b };

    // Cells 92..127 have no key by default, so a key given to cell 127 has to be written and read
    // back.
    kit.cells[127].keyLow = kit.cells[127].keyHigh = 127;

    // The IR lies beside the base folder rather than inside it, so its relative text reads back as
    // ../ir.wav.
    kit.ir.path = base.getSiblingFile ("ir.wav").getFullPathName();
    kit.ir.file = "ir.wav";
    kit.ir.size = 1234;
    kit.ir.md5 = "fedcba9876543210fedcba9876543210";

    // An unknown id and a value of 1e7 are kept, because the reader takes master ids as they are
    // and does not clamp master values.
    kit.masterParams = { { "hallLevel", -3.5f }, { "unknownId", 1.0e7f } };
    kit.masterMods[2] = { 5, 7, 1, 0.25f, false };
    kit.masterMods[6] = { 1, 0, 11, -1.0f, true };

    MidiMapping cellMap;
    cellMap.cc = 21; cellMap.channel = 3; cellMap.cell = 5; cellMap.param = P::pan;
    MidiMapping hostMap;
    // A host mapping carries hostId instead of a cell; channel 0 is in the range expectSane
    // allows.
    hostMap.cc = 7; hostMap.channel = 0; hostMap.hostId = "hallLevel";
    kit.midiMappings = { cellMap, hostMap };
    return kit;
}
}

//==============================================================================
TEST (KitXml, EmptyKitWritesExactText)
{
    const auto text = textOf (Kit());
    // A new kit writes CR LF line ends, a blank line after the declaration, two-space indents, and
    // name, rows and columns even at their defaults. It also writes an empty IR element, and no
    // Cell or Master element.
    EXPECT_EQ (text, juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                                   "<QuibKit version=\"1\" name=\"Neues Kit\" rows=\"4\" columns=\"8\">\r\n"
                                   "  <IR/>\r\n"
                                   "</QuibKit>\r\n"));

    const auto back = readText (text);
    // Reading that empty IR element sets hasIrElement, so the read kit differs from Kit() in that
    // flag alone, and expected sets it to match.
    EXPECT_TRUE (back.hasIrElement);
    auto expected = Kit();
    expected.hasIrElement = true;
    expectSameTree (*writeKitXml (back, {}), *writeKitXml (expected, {}));
    // The key defaults come back from the slot number: slot i below 92 gets 36 + i, so slot 91
    // gets 127.
    for (int i = 0; i < Kit::numCells; ++i)
        EXPECT_EQ (back.cells[(size_t) i].keyLow, i < 92 ? 36 + i : -1);
}

TEST (KitXml, FloatsAreWrittenInTextsThatReadBackToTheSameFloat)
{
    // Values that are exact in a few digits keep a short form, with .0 when whole. Others are
    // written with 16 significant digits of the float's exact value, for example 0.1f as
    // 0.1000000014901161. Large and tiny values use exponent form, as in 2.5e6.
    const std::pair<float, const char*> table[] = {
        { 0.0f, "0.0" }, { 0.5f, "0.5" }, { 48.0f, "48.0" }, { -60.0f, "-60.0" },
        { 0.1f, "0.1000000014901161" }, { 0.022f, "0.02199999988079071" },
        { 1234.5678f, "1234.567749023438" }, { 2500000.0f, "2.5e6" }, { 0.000001f, "9.999999974752427e-7" } };

    for (const auto& [value, text] : table)
    {
        Kit kit;
        kit.masterParams = { { "x", value } };
        const auto xml = writeKitXml (kit, {});
        EXPECT_EQ (xml->getChildByName ("Master")->getChildByName ("Param")->getStringAttribute ("value"), text);
    }

    // Any finite float survives the text, before the reader's clamps (master values have none).
    juce::Random random (42);
    Kit kit;
    // The fixed seed 42 makes the same 2000 values come up on every run, so a failing value
    // repeats.
    for (int i = 0; i < 2000; ++i)
    {
        float f;
        // Random 32-bit patterns reach every exponent, subnormals included. Patterns that are NaN
        // or infinity are drawn again, since only finite floats are checked.
        do
        {
            const auto bits = (juce::uint32) random.nextInt();
            std::memcpy (&f, &bits, sizeof (f));
        } while (! std::isfinite (f));
        kit.masterParams.push_back ({ "x", f });
    }
    const auto back = readText (textOf (kit));
    // The sizes must match first, because one dropped Param would shift every later index.
    ASSERT_EQ (back.masterParams.size(), kit.masterParams.size());
    for (size_t i = 0; i < kit.masterParams.size(); ++i)
        EXPECT_EQ (back.masterParams[i].value, kit.masterParams[i].value) << i;
}

TEST (KitXml, RoundTripKeepsEveryField)
{
    const juce::File base ("/k/Kits/Set");
    const auto kit = everyFieldKit (base);
    // This first tree is the reference: reading its text and writing the result again has to give
    // the same tree.
    const auto first = writeKitXml (kit, base);
    const auto text = first->toString();

    // Stored text: plain ASCII, CR LF line ends, wrapped attribute lines.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        ASSERT_LT ((int) *p, 128);
    // Non-ASCII characters, the tab and the ^ and ` marks become decimal character references,
    // while &, quotes, < and > become named entities.
    EXPECT_TRUE (text.contains ("Dr&#252;cke &amp; &quot;Kl&#228;nge&quot; &lt;1&gt; &#94;&#96;&#9;Tab"));
    // Long Cell elements wrap their attributes onto new lines, indented so that they line up.
    EXPECT_TRUE (text.contains ("\r\n        "));   // wrapped Cell attributes line up
    // Every newline in the stored text belongs to a CR LF pair.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    const auto back = readText (text);
    // Writing the read kit again must reproduce the first tree exactly, attribute order included.
    expectSameTree (*first, *writeKitXml (back, base));

    // The model too, where the text could hide a difference.
    const auto& c = back.cells[5];
    EXPECT_EQ (back.name, kit.name);
    EXPECT_EQ (c.name, kit.cells[5].name);
    for (int i = 0; i < quib::numCellParams; ++i)
        EXPECT_EQ (c.params[i], kit.cells[5].params[i]) << cellSpec (i).id;
    for (int id = 0; id < numSynthParams; ++id)
        EXPECT_EQ (getSynthParam (c.synth, id), getSynthParam (kit.cells[5].synth, id)) << synthSpec (id).id;
    for (size_t k = 0; k < 8; ++k)
        EXPECT_TRUE (c.mods[k] == kit.cells[5].mods[k]) << k;
    EXPECT_EQ (c.slices, kit.cells[5].slices);
    ASSERT_EQ (c.layers.size(), 2u);
    // kick.wav's relative was worked out from its path and base, while snare.wav had no path, so
    // its stored relative was kept.
    EXPECT_EQ (c.layers[0].relative, "Set Samples/kick.wav");
    EXPECT_EQ (c.layers[0].size, 5000000000LL);
    EXPECT_EQ (c.layers[1].relative, "elsewhere/snare.wav");
    EXPECT_EQ (back.ir.relative, "../ir.wav");
    EXPECT_EQ (back.masterMods, kit.masterMods);
    ASSERT_EQ (back.midiMappings.size(), 2u);
    EXPECT_EQ (back.midiMappings[0].param, P::pan);
    EXPECT_EQ (back.midiMappings[0].channel, 3);
    EXPECT_EQ (back.midiMappings[1].hostId, "hallLevel");
    EXPECT_EQ (back.cells[127].keyLow, 127);
}

TEST (KitXml, WriterLeavesOutWhatAnEmptyKitHas)
{
    struct Case { const char* what; std::function<void (Kit&)> edit; bool cellWritten; };
    const Case cases[] = {
        { "slices only", [] (Kit& k) { k.cells[2].slices = { 0.5f }; }, false },
        { "slicer settings only", [] (Kit& k) { k.cells[2].sliceBars = 8; k.cells[2].sliceTarget = 3; }, false },
        { "synth value with source 0", [] (Kit& k) { k.cells[2].synth.pitch = 60.0f; }, false },
        { "a mod slot's cc only", [] (Kit& k) { k.cells[2].mods[1].cc = 20; }, true },
        { "colour", [] (Kit& k) { k.cells[2].colour = 1; }, true },
        { "NaN parameter", [] (Kit& k) { k.cells[2].params[P::volume] = std::nanf (""); }, true },
        { "keyHigh above keyLow", [] (Kit& k) { k.cells[2].keyHigh = 40; }, true },
        { "cell 100 on no key", [] (Kit&) {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Kit kit;
        c.edit (kit);
        const auto xml = writeKitXml (kit, {});
        const auto* cell = xml->getChildByName ("Cell");
        EXPECT_EQ (cell != nullptr, c.cellWritten);
        if (cell != nullptr)
        {
            EXPECT_EQ (cell->getChildByName ("Mod"), nullptr);   // source 0, target -1: no element
        }
    }

    Kit kit;
    kit.ir.file = "only-a-name.wav";
    const auto xml = writeKitXml (kit, {});
    EXPECT_EQ (xml->getChildByName ("IR")->getNumAttributes(), 0);
    EXPECT_EQ (xml->getChildByName ("Master"), nullptr);
    kit.masterMods[0] = { 1, 3, 1, std::nanf (""), false };   // NaN amount counts as active
    EXPECT_NE (writeKitXml (kit, {})->getChildByName ("Master"), nullptr);
}

TEST (KitXml, RelativePathsFollowTheBaseFolder)
{
    // Relative paths climb with .. as needed: one level for a file in /k/Kits and two for one in
    // /k/Drums.
    const juce::File base ("/k/Kits/Set");
    const std::pair<const char*, const char*> table[] = {
        { "/k/Kits/Set/Set Samples/kick.wav", "Set Samples/kick.wav" },
        { "/k/Kits/snare.wav", "../snare.wav" },
        { "/k/Drums/hat.wav", "../../Drums/hat.wav" },
        { "C:\\Loops\\loop.wav", "stored" },   // not a path of this system: the stored text stays
    };
    for (const auto& [path, relative] : table)
    {
        Kit kit;
        Layer layer;
        layer.path = path;
        layer.relative = "stored";
        kit.cells[0].layers = { layer };
        EXPECT_EQ (writeKitXml (kit, base)->getChildByName ("Cell")->getChildByName ("Layer")->getStringAttribute ("relative"),
                   relative) << path;
        // With no base folder the stored relative is written whatever the path is.
        EXPECT_EQ (writeKitXml (kit, {})->getChildByName ("Cell")->getChildByName ("Layer")->getStringAttribute ("relative"),
                   "stored");
    }
}

TEST (KitXml, ReaderCases)
{
    struct Case { const char* what; juce::String text; std::function<void (const Kit&)> check; };
    const Case cases[] = {
        { "keyHigh defaults to keyLow", doc ("<Cell slot=\"3\" keyLow=\"60\"/>"),
          [] (const Kit& k) { EXPECT_EQ (k.cells[3].keyHigh, 60); } },
        { "keyHigh below keyLow is raised", doc ("<Cell slot=\"3\" keyLow=\"70\" keyHigh=\"50\"/>"),
          [] (const Kit& k) { EXPECT_EQ (k.cells[3].keyHigh, 70); } },
        { "keyLow -5 reads -1", doc ("<Cell slot=\"3\" keyLow=\"-5\"/>"),
          [] (const Kit& k) { EXPECT_EQ (k.cells[3].keyLow, -1); EXPECT_EQ (k.cells[3].keyHigh, -1); } },
        { "key defaults follow the slot", doc ("<Cell slot=\"100\"/><Cell slot=\"91\"/>"),
          [] (const Kit& k) { EXPECT_EQ (k.cells[100].keyLow, -1); EXPECT_EQ (k.cells[91].keyLow, 127); } },
        { "keyHigh at most 127", doc ("<Cell slot=\"0\" keyLow=\"120\" keyHigh=\"300\"/>"),
          [] (const Kit& k) { EXPECT_EQ (k.cells[0].keyHigh, 127); } },
        { "slot outside 0..127 skipped", doc ("<Cell slot=\"128\" name=\"x\"/><Cell name=\"y\"/>"),
          [] (const Kit& k) { for (auto& c : k.cells) EXPECT_TRUE (c.name.isEmpty()); } },
        { "parameters clamped", doc ("<Cell slot=\"0\" volume=\"99\" pan=\"-7\" cutoff=\"abc\"/>"),
          [] (const Kit& k) {
              // volume 99 holds at the table's top of 12, and pan -7 holds at -1.
              EXPECT_EQ (k.cells[0].params[P::volume], 12.0f);
              EXPECT_EQ (k.cells[0].params[P::pan], -1.0f);
              EXPECT_EQ (k.cells[0].params[P::cutoff], 20.0f); } },   // no number reads 0, clamped
        { "root clamps", doc ("", " rows=\"0\" columns=\"40\" showSampleNames=\"yes\""),
          [] (const Kit& k) { EXPECT_EQ (k.rows, 1); EXPECT_EQ (k.columns, 16); EXPECT_TRUE (k.showSampleNames); } },
        { "colour and source clamped", doc ("<Cell slot=\"0\" colour=\"20\" source=\"5\"/>"),
          [] (const Kit& k) { EXPECT_EQ (k.cells[0].colour, 12); EXPECT_EQ (k.cells[0].source, 1); } },
        { "flags: getBoolAttribute for mute", doc ("<Cell slot=\"0\" mute=\"true\"/><Cell slot=\"1\" mute=\"yes\"/>"
                                                   "<Cell slot=\"2\" mute=\" 1\"/><Cell slot=\"3\" mute=\"0\"/><Cell slot=\"4\" mute=\"no\"/>"),
          [] (const Kit& k) {
              // mute is read as a framework bool, so true, yes and " 1" with its leading space are
              // on, while 0 and no are off.
              EXPECT_TRUE (k.cells[0].mute); EXPECT_TRUE (k.cells[1].mute); EXPECT_TRUE (k.cells[2].mute);
              EXPECT_FALSE (k.cells[3].mute); EXPECT_FALSE (k.cells[4].mute); } },
        { "flags: integer for off", doc ("<Cell slot=\"0\"><Mod index=\"0\" off=\"1\"/><Mod index=\"1\" off=\"2\"/>"
                                         "<Mod index=\"2\" off=\"true\"/></Cell>"),
          [] (const Kit& k) {
              // off is read as an integer, so 1 and 2 are on but the word true reads as 0 and is
              // off.
              EXPECT_TRUE (k.cells[0].mods[0].off); EXPECT_TRUE (k.cells[0].mods[1].off); EXPECT_FALSE (k.cells[0].mods[2].off); } },
        { "mod index bounds", doc ("<Cell slot=\"0\"><Mod index=\"8\" source=\"1\"/><Mod source=\"1\"/>"
                                   "<Mod index=\"3\"/></Cell>"),
          [] (const Kit& k) {
              // Index 8 lies past the eight slots, a Mod with no index is skipped, and index 3
              // with no attributes matches the default slot, so every slot stays at its default.
              for (auto& m : k.cells[0].mods) EXPECT_TRUE (m == ModSlot());
          } },
        { "mod source and cc clamped", doc ("<Cell slot=\"0\"><Mod index=\"1\" source=\"-4\" cc=\"300\" amount=\"-3\"/></Cell>"),
          [] (const Kit& k) {
              // source -4 reads 0, cc 300 reads 127 and amount -3 reads -1.
              EXPECT_EQ (k.cells[0].mods[1].source, 0); EXPECT_EQ (k.cells[0].mods[1].cc, 127);
              EXPECT_EQ (k.cells[0].mods[1].amount, -1.0f); } },
        { "mod targets", doc ("<Cell slot=\"0\"><Mod index=\"0\" target=\"cutoff\"/><Mod index=\"1\" target=\"synth.wave1\"/>"
                              "<Mod index=\"2\" target=\"reverse\"/><Mod index=\"3\" target=\"synth.pitch\"/>"
                              "<Mod index=\"4\" target=\"Cutoff\"/></Cell>"),
          [] (const Kit& k) {
              // Targets are looked up by exact id: cell parameters by name, and synth ones as
              // synth. plus the id, giving 1000 plus the synth id. A choice synth parameter, an id
              // outside the cell target list, and the wrong letter case each read -1.
              EXPECT_EQ (k.cells[0].mods[0].target, P::cutoff);
              EXPECT_EQ (k.cells[0].mods[1].target, -1);   // a choice: not a mod target
              EXPECT_EQ (k.cells[0].mods[2].target, -1);   // not in the cell target list
              EXPECT_EQ (k.cells[0].mods[3].target, 1001);
              EXPECT_EQ (k.cells[0].mods[4].target, -1); } },
        { "master mod defaults", doc ("<Master><Mod index=\"3\"/><Mod index=\"4\" source=\"9\" target=\"delayTime\"/></Master>"),
          [] (const Kit& k) {
              // A master Mod with no attributes reads cc 1. Source 9 holds at 6, the master top,
              // and delayTime is master target 0.
              EXPECT_EQ (k.masterMods[3].cc, 1);
              EXPECT_EQ (k.masterMods[4].source, 6);
              EXPECT_EQ (k.masterMods[4].target, 0); } },
        { "master params: id as read, value not clamped", doc ("<Master><Param id=\"whatever\" value=\"1e9\"/><Param/></Master>"),
          [] (const Kit& k) {
              // Master params keep their id text and their value even when both are unusual, and a
              // Param with no attributes still adds an entry with an empty id and value 0.
              ASSERT_EQ (k.masterParams.size(), 2u);
              EXPECT_EQ (k.masterParams[0].id, "whatever"); EXPECT_EQ (k.masterParams[0].value, 1.0e9f);
              EXPECT_EQ (k.masterParams[1].id, ""); EXPECT_EQ (k.masterParams[1].value, 0.0f); } },
        { "slices split, clamped and sorted", doc ("<Cell slot=\"0\" slices=\",0.5,,1.5,-2,0.25\"/>"),
          [] (const Kit& k) { EXPECT_EQ (k.cells[0].slices, (std::vector<float> { 0.0f, 0.25f, 0.5f, 1.0f })); } },
        { "midi mappings", doc ("<Midi cc=\"200\" host=\"a\"/><Midi cc=\"1\" host=\"\"/><Midi cc=\"1\" slot=\"3\" param=\"cutoff\" channel=\"20\"/>"
                                "<Midi cc=\"2\" slot=\"3\" param=\"nothing\"/><Midi cc=\"2\" slot=\"128\" param=\"pan\"/>"
                                "<Midi slot=\"3\" param=\"pan\"/><Midi cc=\"4\" channel=\"-3\" slot=\"0\" param=\"pan\" host=\"h\"/>"),
          [] (const Kit& k) {
              // Three of the seven are kept. They are the empty-host mapping, the cutoff mapping
              // with channel 20 held at 16, and the last one, where a host id wins over its slot
              // and channel -3 reads 0. cc 200, an unknown param, slot 128 and a missing cc each
              // drop their mapping.
              ASSERT_EQ (k.midiMappings.size(), 3u);
              EXPECT_EQ (k.midiMappings[0].cell, -1); EXPECT_EQ (k.midiMappings[0].hostId, "");
              EXPECT_EQ (k.midiMappings[1].cell, 3); EXPECT_EQ (k.midiMappings[1].param, P::cutoff);
              EXPECT_EQ (k.midiMappings[1].channel, 16);
              EXPECT_EQ (k.midiMappings[2].cell, -1); EXPECT_EQ (k.midiMappings[2].hostId, "h");
              EXPECT_EQ (k.midiMappings[2].channel, 0); } },
        { "tags in any case, attributes exactly", doc ("<cell slot=\"1\" name=\"a\"><LAYER velLow=\"5\"/></cell>"
                                                       "<CELL Slot=\"2\" name=\"b\"/><master><PARAM id=\"x\"/></master>"),
          [] (const Kit& k) {
              // Tags match in any case but attribute names must match exactly, so the CELL
              // element's Slot is not slot and that element is skipped.
              EXPECT_EQ (k.cells[1].name, "a"); ASSERT_EQ (k.cells[1].layers.size(), 1u);
              EXPECT_EQ (k.cells[1].layers[0].velLow, 5);
              EXPECT_TRUE (k.cells[2].name.isEmpty());
              EXPECT_EQ (k.masterParams.size(), 1u); } },
        { "layer velocities", doc ("<Cell slot=\"0\"><Layer velLow=\"200\" velHigh=\"3\" rr=\"-9\" size=\"99999999999\"/></Cell>"),
          [] (const Kit& k) {
              const auto& l = k.cells[0].layers.at (0);
              // velLow 200 holds at 127 and velHigh is raised to meet it. rr is not clamped, size
              // keeps its 64-bit value and missing stays false.
              EXPECT_EQ (l.velLow, 127); EXPECT_EQ (l.velHigh, 127); EXPECT_EQ (l.rr, -9);
              EXPECT_EQ (l.size, 99999999999LL); EXPECT_FALSE (l.missing); } },
        { "repeated cell", doc ("<Cell slot=\"6\" name=\"first\" volume=\"-6\" source=\"1\" slices=\"0.75\">"
                                "<Synth pitch=\"70\"/><Mod index=\"0\" source=\"1\"/><Mod index=\"1\" source=\"2\"/><Layer file=\"a.wav\"/></Cell>"
                                "<Cell slot=\"6\" slices=\"0.25\"><Synth decay=\"1.5\"/><Mod index=\"1\" source=\"3\"/><Layer file=\"b.wav\"/></Cell>"),
          [] (const Kit& k) {
              // A second element for a slot sets the cell's attributes afresh, so name, volume and
              // source go back to their defaults. Its children add to the first element's: synth
              // values and mod slots merge with the later one winning, and slices and layers build
              // up, with slices sorted.
              const auto& c = k.cells[6];
              EXPECT_TRUE (c.name.isEmpty()); EXPECT_EQ (c.params[P::volume], 0.0f); EXPECT_EQ (c.source, 0);
              EXPECT_EQ (c.synth.pitch, 70.0f); EXPECT_EQ (c.synth.decay, 1.5f);
              EXPECT_EQ (c.mods[0].source, 1); EXPECT_EQ (c.mods[1].source, 3);
              EXPECT_EQ (c.slices, (std::vector<float> { 0.25f, 0.75f }));
              ASSERT_EQ (c.layers.size(), 2u); EXPECT_EQ (c.layers[1].file, "b.wav"); } },
        { "synth values clamped and whole", doc ("<Cell slot=\"0\"><Synth wave1=\"2.5\" filterType=\"9\" pitch=\"-1e9\"/><Synth pitch=\"50\"/></Cell>"),
          [] (const Kit& k) {
              // wave1 2.5 rounds to 3 and filterType 9 holds at 2. pitch -1e9 holds at the table
              // minimum, and the second Synth element in the same Cell is not read, so its pitch
              // 50 is ignored.
              EXPECT_EQ (k.cells[0].synth.wave1, 3); EXPECT_EQ (k.cells[0].synth.filterType, 2);
              EXPECT_EQ (k.cells[0].synth.pitch, synthSpec (1).min); } },
        { "first IR and Master only", doc ("<IR file=\"a\" path=\"/a\" size=\"3\"/><IR file=\"b\"/><Master><Param id=\"1\"/></Master><Master><Param id=\"2\"/></Master>"),
          [] (const Kit& k) {
              // Only the first IR and the first Master element are read, and the IR keeps
              // velocities 0..127.
              EXPECT_TRUE (k.hasIrElement); EXPECT_EQ (k.ir.file, "a"); EXPECT_EQ (k.ir.size, 3);
              EXPECT_EQ (k.ir.velLow, 0); EXPECT_EQ (k.ir.velHigh, 127);
              ASSERT_EQ (k.masterParams.size(), 1u); EXPECT_EQ (k.masterParams[0].id, "1"); } },
        { "no IR element", doc (""), [] (const Kit& k) { EXPECT_FALSE (k.hasIrElement); } },
        { "name absent keeps the default", doc ("", " rows=\"2\""), [] (const Kit& k) { EXPECT_EQ (k.name, "Neues Kit"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto xml = parseXmlText (c.text);
        ASSERT_NE (xml, nullptr);
        const auto kit = readKitXml (*xml);
        c.check (kit);
        expectSane (kit);
    }
}

TEST (KitXml, MalformedDocumentsReadToASaneKit)
{
    juce::MemoryOutputStream cellsText, deepText;   // a String grows by copying: quadratic here
    for (int i = 0; i < 100000; ++i)
        cellsText << "<Cell slot=\"" << (i % 130) << "\" volume=\"" << i << "\" slices=\"0." << i << "\"><Layer/></Cell>";
    for (int i = 0; i < 200000; ++i)
        deepText << "<a>";
    const auto manyCells = cellsText.toString(), deep = deepText.toString();

    const juce::String nan = "nan", inf = "-inf";
    struct Case { const char* what; juce::String text; bool parses; std::function<void (const Kit&)> check; };
    // parses says whether parseXmlText must return a tree. readText runs either way, so every
    // failed parse is also shown to give a kit that passes expectSane.
    const Case cases[] = {
        { "truncated", doc ("<Cell slot=\"3\" name=\"half").substring (0, 40), false, nullptr },
        { "truncated inside an entity", "<QuibKit name=\"&#12", false, nullptr },
        { "wrong root", "<Other><Cell slot=\"3\" name=\"x\"/></Other>", true,
          [] (const Kit& k) { EXPECT_TRUE (k.cells[3].name.isEmpty()); } },
        { "DOCTYPE with an external entity", "<?xml version=\"1.0\"?><!DOCTYPE QuibKit [<!ENTITY x SYSTEM \"/etc/passwd\">]>"
                                             "<QuibKit name=\"&x;\"/>", false, nullptr },
        { "DOCTYPE with a self-referring entity", "<!DOCTYPE q [<!ENTITY a \"&_a;\">]><QuibKit name=\"&a;\"/>", false, nullptr },
        { "unknown entity", "<QuibKit name=\"&x;\"/>", false, nullptr },
        { "text cut inside a multi-byte character", juce::String::fromUTF8 ("<QuibKit name=\"\xc3\xa4\xe2\x82", 20), false, nullptr },
        { "nesting 200000 deep", deep, false, nullptr },
        { "processing instruction before text in an element", "<QuibKit><?pi x?> text</QuibKit>", false, nullptr },
        { "markers overlapping their openers", "<?><QuibKit name=\"x\"/><!-->?><QuibKit><?pi?>t</QuibKit>", false, nullptr },
        { "not-a-number values",
          doc ("<Cell slot=\"0\" volume=\"" + nan + "\" sliceSens=\"" + inf + "\" slices=\"" + nan + ",0.5,inf\">"
               "<Synth pitch=\"" + nan + "\" wave1=\"inf\"/><Mod index=\"0\" amount=\"" + nan + "\"/></Cell>"
               "<Master><Param id=\"a\" value=\"" + nan + "\"/><Param id=\"b\" value=\"1e300\"/>"
               "<Mod index=\"0\" amount=\"" + inf + "\"/></Master>"), true,
          [] (const Kit& k) {
              // A non-finite number counts as absent, so volume falls back to its table default,
              // sliceSens to 0.5 and synth pitch to a new cell's. NaN and infinite slices are
              // dropped rather than clamped, and wave1 and the mod amount read 0.
              const auto& c = k.cells[0];
              EXPECT_EQ (c.params[P::volume], cellSpec (P::volume).def);
              EXPECT_EQ (c.sliceSens, 0.5f);
              EXPECT_EQ (c.slices, std::vector<float> { 0.5f });
              EXPECT_EQ (c.synth.pitch, Cell().synth.pitch);
              EXPECT_EQ (c.synth.wave1, 0);
              EXPECT_EQ (c.mods[0].amount, 0.0f);
              // 1e300 is beyond any float and reads 0, the same as NaN.
              EXPECT_EQ (k.masterParams.at (0).value, 0.0f);
              EXPECT_EQ (k.masterParams.at (1).value, 0.0f);
              EXPECT_EQ (k.masterMods[0].amount, 0.0f); } },
        { "exponents beyond any double", doc ("<Cell slot=\"0\" volume=\"1e4294967297\" pan=\"-1e-4294967297\" tune=\"1e0000000000002\""
                                              " slices=\"1e4294967297,5e-4294967297\"/>"), true,
          [] (const Kit& k) {
              EXPECT_EQ (k.cells[0].params[P::volume], cellSpec (P::volume).def);   // inf: absent
              // An exponent too negative for a double underflows to 0, which is inside pan's
              // range.
              EXPECT_EQ (k.cells[0].params[P::pan], 0.0f);
              EXPECT_EQ (k.cells[0].params[P::tune], 48.0f);   // 1e2, clamped
              // The huge slice is infinite and dropped, while the tiny one underflows to 0 and is
              // kept.
              EXPECT_EQ (k.cells[0].slices, std::vector<float> { 0.0f }); } },
        { "huge integers saturate", doc ("<Cell slot=\"4294967296\" name=\"wrapped\"/>"
                                         "<Cell slot=\"1\" keyLow=\"4294967356\" sliceBars=\"-99999999999999999999\" colour=\"18446744073709551617\">"
                                         "<Layer size=\"999999999999999999999\" velHigh=\"4294967297\"/></Cell>",
                                         " rows=\"4294967297\" columns=\"-4294967295\""), true,
          [] (const Kit& k) {
              // Integers too large to hold saturate instead of wrapping: slot 4294967296 would
              // wrap to 0 in 32 bits, yet no cell gets the name.
              EXPECT_TRUE (k.cells[0].name.isEmpty());
              EXPECT_EQ (k.cells[1].keyLow, 127);   // not 60
              EXPECT_EQ (k.cells[1].sliceBars, 0);
              // colour 2^64 + 1 would wrap to 1 but saturates and holds at 12.
              EXPECT_EQ (k.cells[1].colour, 12);
              EXPECT_EQ (k.cells[1].layers.at (0).size, std::numeric_limits<juce::int64>::max());
              EXPECT_EQ (k.cells[1].layers.at (0).velHigh, 127);
              // rows 4294967297 would wrap to 1 but saturates to 8, and columns holds at its lower
              // limit of 1.
              EXPECT_EQ (k.rows, 8); EXPECT_EQ (k.columns, 1); } },
        { "100000 elements", doc (manyCells), true,
          [] (const Kit& k) {
              EXPECT_EQ (k.cells[0].layers.size(), 770u);   // slots 0..127 of 100000 % 130
              EXPECT_EQ (k.cells[0].slices.size(), 770u); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto xml = parseXmlText (c.text);
        // The parse result is checked on the raw parse, while the checks run on the kit that
        // readText returns.
        EXPECT_EQ (xml != nullptr, c.parses);
        const auto kit = readText (c.text);
        if (c.check)
            c.check (kit);
        expectSane (kit);
    }
}

TEST (KitXml, ParserAcceptsWellFormedDocumentsOfAnyLayout)
{
    // The parser accepts an XML declaration, comments holding markup, processing instructions,
    // single quotes, spaces around =, character references, CDATA, text and trailing text after
    // the root, and a root other than QuibKit.
    const juce::String accepted[] = {
        "<QuibKit/>",
        "<?xml version=\"1.0\"?>\n<!-- c <!DOCTYPE x> -->\n<?pi x?><QuibKit a='1' b = \"&lt;&#x41;&#66;&amp;\">"
        "text &gt; <![CDATA[ <not> </markup> ]]><!-- <a> --><Cell slot=\"1\"></Cell ></QuibKit>trailing",
        "<MorvelintaqueZellen><QuibKit><Cell slot=\"2\"><Layer/></Cell></QuibKit></MorvelintaqueZellen>",
    };
    for (const auto& text : accepted)
        EXPECT_NE (parseXmlText (text), nullptr) << text;
}

// The framework's parser interns every name in one process-wide pool (quadratic time in the
// number of distinct names) and builds a tree of whatever it is given. Documents beyond what any
// kit holds are refused, and those beyond the name and size counts before that parser sees
// them; documents at the limits still read.
TEST (KitXml, DocumentsBeyondTheNameAndCountLimitsAreRefused)
{
    // `count` times `item`, numbered by "#", in a MemoryOutputStream: a String grows by copying.
    const auto repeat = [] (int count, const juce::String& item)
    {
        // Text collects in a MemoryOutputStream; # in item becomes the running index, so the Layer
        // elements get rr 0, 1, 2 and so on.
        juce::MemoryOutputStream out;
        for (int i = 0; i < count; ++i)
            out << item.replace ("#", juce::String (i));
        return out.toString();
    };
    // `count` distinct attribute names, 400 to an element of slot 0.
    const auto distinctNames = [] (int count)
    {
        juce::MemoryOutputStream out;
        for (int i = 0; i < count; ++i)
            out << (i % 400 == 0 ? (i > 0 ? "/><Cell slot=\"0\"" : "<Cell slot=\"0\"") : "") << " n" << i << "=\"\"";
        out << "/>";
        return doc (out.toString());
    };
    const auto layers = [&] (int first, int second)   // two elements of one slot
    {
        return doc ("<Cell slot=\"5\">" + repeat (first, "<Layer rr=\"#\"/>") + "</Cell><Cell slot=\"5\">"
                    + repeat (second, "<Layer/>") + "</Cell>");
    };
    // Identical elements keep the distinct names fixed, so only the element count grows.
    const auto mappings = [&] (int n) { return doc (repeat (n, "<Midi cc=\"1\" host=\"volume\"/>")); };
    const auto params = [&] (int n) { return doc ("<Master>" + repeat (n, "<Param id=\"volume\" value=\"0.5\"/>") + "</Master>"); };

    // Besides the numbered names: QuibKit, version, Cell and slot.
    const int namesLeft = 1024 - 4;

    struct Case { const char* what; juce::String text; bool parses; std::function<void (const Kit&)> check; };
    // The pairs mark each limit. There are 262,144 elements, counting the root, and 2,097,152
    // attributes, which with version makes the 2,097,153 in the case: 8 on each of 262,142
    // elements plus 16 on the last. A cell holds 1,024 layers, even across two Cell elements or
    // inside a clipboard root.
    const Case cases[] = {
        { "1,000,000 distinct names", distinctNames (1000000), false, nullptr },
        { "as many distinct names as allowed", distinctNames (namesLeft), true, nullptr },
        { "one distinct name more", distinctNames (namesLeft + 1), false, nullptr },
        { "512 attributes on one element", doc ("<Cell slot=\"1\"" + repeat (511, " a=\"\"") + "/>"), true, nullptr },
        { "513 attributes on one element", doc ("<Cell slot=\"1\"" + repeat (512, " a=\"\"") + "/>"), false, nullptr },
        { "262,144 elements", doc (repeat ((1 << 18) - 1, "<a/>")), true, nullptr },
        { "262,145 elements", doc (repeat (1 << 18, "<a/>")), false, nullptr },
        { "2,097,153 attributes in 262,144 elements", doc (repeat ((1 << 18) - 2, "<a b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\" i=\"\"/>")
                                                            + "<a" + repeat (16, " b=\"\"") + "/>"), false, nullptr },
        { "1,024 layers in one cell", layers (1000, 24), true,
          [] (const Kit& k) { EXPECT_EQ (k.cells[5].layers.size(), 1024u); EXPECT_EQ (k.cells[5].layers[999].rr, 999); } },
        { "1,025 layers in one cell", layers (1000, 25), false, nullptr },
        { "16,384 mappings", mappings (16384), true, [] (const Kit& k) { EXPECT_EQ (k.midiMappings.size(), 16384u); } },
        { "16,385 mappings", mappings (16385), false, nullptr },
        { "4,096 master values", params (4096), true, [] (const Kit& k) { EXPECT_EQ (k.masterParams.size(), 4096u); } },
        { "4,097 master values", params (4097), false, nullptr },
        { "a clipboard's kit beyond the limits", "<MorvelintaqueZellen slots=\"5\">" + layers (1025, 0) + "</MorvelintaqueZellen>", false, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto start = juce::Time::getMillisecondCounter();
        const auto xml = parseXmlText (c.text);
        EXPECT_EQ (xml != nullptr, c.parses);
        if (! c.parses)
        {
            // A refused document must be rejected within morvtest::hangMs milliseconds of the
            // parse starting.
            EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) morvtest::hangMs);
        }
        // A document right at a limit must also read into a kit holding every element; layer 999
        // keeps rr 999 across the two Cell elements.
        if (c.check != nullptr && xml != nullptr)
            c.check (readKitXml (*xml));
    }
}

TEST (KitXml, CountsDistinctMissingSampleFiles)
{
    Kit kit;
    auto missing = [] (const char* file, const char* md5)
    {
        Layer l;
        l.file = file;
        l.md5 = md5;
        l.missing = true;
        return l;
    };
    // The same file and md5 in cells 0 and 9 count once; with the other missing layers and the IR
    // the total is 3. A default Layer is not missing, and an empty kit counts 0.
    kit.cells[0].layers = { missing ("kick.wav", "aa") };
    kit.cells[9].layers = { missing ("kick.wav", "aa"), missing ("kick.wav", "bb") };
    kit.cells[10].layers = { missing ("Kick.wav", "aa") };
    kit.cells[11].layers = { Layer() };   // not loaded, not missing
    kit.ir = missing ("ir.wav", "cc");
    EXPECT_EQ (kit.countMissingSamples(), 3);
    EXPECT_EQ (Kit().countMissingSamples(), 0);
}
