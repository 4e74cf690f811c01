#include "kit/KitXml.h"

#include "processor/model/ModTargets.h"
#include "processor/model/ParamTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

namespace
{
constexpr int numModSlots = 8;

//==============================================================================
// Reading values. Attribute names match exactly; the framework's own number readers are
// not used for integers because they wrap (and overflow) on long digit runs.

template <typename IntType>
IntType parseSaturating (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    bool negative = false;

    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    constexpr auto limit = (juce::uint64) std::numeric_limits<IntType>::max();
    juce::uint64 magnitude = 0;

    for (;;)
    {
        const auto c = p.getAndAdvance();

        if (c < '0' || c > '9')
            break;

        const auto digit = (juce::uint64) (c - '0');
        magnitude = magnitude > (limit + 1 - digit) / 10 ? limit + 1 : magnitude * 10 + digit;
    }

    if (negative)
        return magnitude > limit ? std::numeric_limits<IntType>::min() : (IntType) - (juce::int64) magnitude;

    return (IntType) std::min (magnitude, limit);
}

int readInt (const juce::XmlElement& e, const char* name, int absent)
{
    return e.hasAttribute (name) ? parseSaturating<int> (e.getStringAttribute (name)) : absent;
}

int readInt (const juce::XmlElement& e, const char* name, int absent, int low, int high)
{
    return juce::jlimit (low, high, readInt (e, name, absent));
}

juce::int64 readSize (const juce::XmlElement& e, const char* name)
{
    return e.hasAttribute (name) ? parseSaturating<juce::int64> (e.getStringAttribute (name)) : 0;
}

// The framework's number reader, except that an exponent with more than six digits is cut
// to six nines first: the framework's int exponent overflows on long runs (undefined, and in
// practice "1e4294967297" would read as 10). Six digits already lie beyond any double.
double parseNumber (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();

    if (*p == '-' || *p == '+')
        ++p;

    for (bool point = false; p.isDigit() || (*p == '.' && ! point); ++p)
        point = point || *p == '.';

    if (*p != 'e' && *p != 'E')
        return text.getDoubleValue();

    ++p;

    if (*p == '-' || *p == '+')
        ++p;

    const auto exponentStart = p;

    while (*p == '0')
        ++p;

    int digits = 0;

    for (auto q = p; q.isDigit(); ++q)
        ++digits;

    if (digits <= 6)
        return text.getDoubleValue();

    return (juce::String (text.getCharPointer(), exponentStart) + "999999").getDoubleValue();
}

// The attribute as a finite double, or nothing when it is absent or reads as nan or inf.
std::optional<double> readNumber (const juce::XmlElement& e, const char* name)
{
    if (! e.hasAttribute (name))
        return {};

    const auto value = parseNumber (e.getStringAttribute (name));

    if (! std::isfinite (value))
        return {};

    return value;
}

float readFloat (const juce::XmlElement& e, const char* name, float absent, float low, float high)
{
    if (const auto value = readNumber (e, name))
        return (float) juce::jlimit ((double) low, (double) high, *value);

    return absent;
}

bool readFlag (const juce::XmlElement& e, const char* name)
{
    return e.getBoolAttribute (name, false);
}

bool readNonZero (const juce::XmlElement& e, const char* name)
{
    return readInt (e, name, 0) != 0;
}

// Children with a tag in any letter case, in document order.
template <typename Visit>
void forEachChild (const juce::XmlElement& parent, const char* tag, Visit&& visit)
{
    for (auto* child = parent.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        if (child->getTagName().equalsIgnoreCase (tag))
            visit (*child);
}

const juce::XmlElement* firstChild (const juce::XmlElement& parent, const char* tag)
{
    for (auto* child = parent.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;

    return nullptr;
}

int defaultKeyFor (int slot)
{
    return slot < 92 ? 36 + slot : -1;
}

//==============================================================================
int cellTargetFromText (const juce::String& text)
{
    int result = -1;

    for (const auto& entry : cellModTargets())
        if (text == cellSpec (entry.index).id)
            result = entry.index;

    if (text.startsWith ("synth."))
    {
        const auto rest = text.substring (6);

        for (const int s : synthModTargets())
            if (rest == synthSpec (s).id)
                result = 1000 + s;
    }

    return result;
}

int cellParamFromText (const juce::String& text)
{
    for (int i = 0; i < quib::numCellParams; ++i)
        if (text == cellSpec (i).id)
            return i;

    return -1;
}

int masterParamFromText (const juce::String& text)
{
    for (int i = 0; i < numMasterParams; ++i)
        if (text == masterParamId (i))
            return i;

    return -1;
}

void readIdentity (const juce::XmlElement& e, FileIdentity& id)
{
    id.file = e.getStringAttribute ("file");
    id.path = e.getStringAttribute ("path");
    id.relative = e.getStringAttribute ("relative");
    id.size = readSize (e, "size");
    id.md5 = e.getStringAttribute ("md5");
}

// A "Mod" element into its slot of `slots`; cell and master slots differ only in their
// source range, target names and default controller.
void readModSlot (const juce::XmlElement& e, std::array<ModSlot, 8>& slots, int maxSource,
                  int (*targetFromText) (const juce::String&), int defaultCc)
{
    const int index = readInt (e, "index", -1);

    if (index < 0 || index >= numModSlots)
        return;

    ModSlot slot;
    slot.source = readInt (e, "source", 0, 0, maxSource);
    slot.target = targetFromText (e.getStringAttribute ("target"));
    slot.cc = readInt (e, "cc", defaultCc, 0, 127);
    slot.amount = readFloat (e, "amount", 0.0f, -1.0f, 1.0f);
    slot.off = readNonZero (e, "off");
    slots[(size_t) index] = slot;
}

void readCellMod (const juce::XmlElement& e, Cell& cell)
{
    readModSlot (e, cell.mods, 9, cellTargetFromText, 74);
}

void readLayer (const juce::XmlElement& e, Cell& cell)
{
    Layer layer;
    layer.velLow = readInt (e, "velLow", 0, 0, 127);
    layer.velHigh = juce::jlimit (layer.velLow, 127, readInt (e, "velHigh", 127));
    layer.rr = readInt (e, "rr", 0);
    readIdentity (e, layer);
    cell.layers.push_back (std::move (layer));
}

void readSlices (const juce::XmlElement& e, Cell& cell)
{
    juce::StringArray pieces;
    pieces.addTokens (e.getStringAttribute ("slices"), ",", "");

    for (const auto& piece : pieces)
    {
        if (piece.isEmpty())
            continue;

        const auto value = parseNumber (piece);

        // Adding zero turns -0 into 0, so equal positions sort alike.
        if (std::isfinite (value))
            cell.slices.push_back ((float) juce::jlimit (0.0, 1.0, value) + 0.0f);
    }
}

void readCell (const juce::XmlElement& e, Kit& kit)
{
    const int slot = readInt (e, "slot", -1);

    if (slot < 0 || slot >= Kit::numCells)
        return;

    auto& cell = kit.cells[(size_t) slot];
    cell.name = e.getStringAttribute ("name");
    cell.keyLow = readInt (e, "keyLow", defaultKeyFor (slot), -1, 127);
    cell.keyHigh = juce::jlimit (cell.keyLow, 127, readInt (e, "keyHigh", cell.keyLow));

    for (int i = 0; i < quib::numCellParams; ++i)
    {
        const auto& spec = cellSpec (i);
        cell.params[i] = readFloat (e, spec.id, spec.def, spec.min, spec.max);
    }

    cell.source = readInt (e, "source", 0, 0, 1);
    cell.mute = readFlag (e, "mute");
    cell.solo = readFlag (e, "solo");
    cell.colour = readInt (e, "colour", 0, 0, 12);

    if (const auto* synth = firstChild (e, "Synth"))
    {
        for (int id = 0; id < numSynthParams; ++id)
        {
            const auto& spec = synthSpec (id);

            if (const auto value = readNumber (*synth, spec.id))
                setSynthParam (cell.synth, id, (float) juce::jlimit ((double) spec.min, (double) spec.max, *value));
        }
    }

    forEachChild (e, "Mod", [&] (const juce::XmlElement& mod) { readCellMod (mod, cell); });

    readSlices (e, cell);
    cell.sliceSens = readFloat (e, "sliceSens", 0.5f, 0.0f, 1.0f);
    cell.sliceBars = readInt (e, "sliceBars", 0, 0, 64);
    cell.sliceGrid = readInt (e, "sliceGrid", 0, 0, 64);
    cell.sliceTarget = readInt (e, "sliceTarget", -1, -1, 127);
    cell.sliceCount = readInt (e, "sliceCount", 0, 0, 128);

    forEachChild (e, "Layer", [&] (const juce::XmlElement& layer) { readLayer (layer, cell); });
}

void readMapping (const juce::XmlElement& e, Kit& kit)
{
    MidiMapping m;
    m.cc = readInt (e, "cc", -1);

    if (m.cc < 0 || m.cc > 127)
        return;

    m.channel = readInt (e, "channel", 0, 0, 16);

    if (e.hasAttribute ("host"))
    {
        m.cell = -1;
        m.param = -1;
        m.hostId = e.getStringAttribute ("host");
    }
    else
    {
        m.cell = readInt (e, "slot", -1);
        m.param = cellParamFromText (e.getStringAttribute ("param"));

        if (m.cell < 0 || m.cell >= Kit::numCells || m.param < 0)
            return;
    }

    kit.midiMappings.push_back (std::move (m));
}

void readMaster (const juce::XmlElement& master, Kit& kit)
{
    forEachChild (master, "Param", [&] (const juce::XmlElement& e)
    {
        ParamValue value;
        value.id = e.getStringAttribute ("id");

        // Master values are not clamped, so a value beyond float range must not become inf.
        if (const auto v = readNumber (e, "value"); v && std::abs (*v) <= std::numeric_limits<float>::max())
            value.value = (float) *v;

        kit.masterParams.push_back (std::move (value));
    });

    forEachChild (master, "Mod", [&] (const juce::XmlElement& e)
    {
        readModSlot (e, kit.masterMods, 6, masterParamFromText, 1);
    });
}

//==============================================================================
// Writing.

void setFloat (juce::XmlElement& e, const char* name, float value)
{
    e.setAttribute (name, (double) value);
}

bool isDefaultCell (const Cell& cell, int slot)
{
    if (! cell.layers.empty() || cell.name.isNotEmpty() || cell.source == 1 || cell.mute || cell.solo || cell.colour != 0)
        return false;

    if (cell.keyLow != defaultKeyFor (slot) || cell.keyHigh != cell.keyLow)
        return false;

    for (int i = 0; i < quib::numCellParams; ++i)
        if (! (cell.params[i] == cellSpec (i).def))
            return false;

    const ModSlot fresh;

    for (const auto& mod : cell.mods)
        if (mod != fresh)
            return false;

    return true;
}

void writeIdentity (juce::XmlElement& e, const FileIdentity& id, const juce::File& baseFolder)
{
    e.setAttribute ("file", id.file);
    e.setAttribute ("path", id.path);

    if (const auto relative = relativePathFor (id, baseFolder); relative.isNotEmpty())
        e.setAttribute ("relative", relative);

    e.setAttribute ("size", juce::String (id.size));
    e.setAttribute ("md5", id.md5);
}

juce::String cellTargetText (int target)
{
    if (target >= 0 && target < quib::numCellParams)
        return cellSpec (target).id;

    if (target >= 1000 && target < 1000 + numSynthParams)
        return juce::String ("synth.") + synthSpec (target - 1000).id;

    return {};
}

void writeCell (juce::XmlElement& root, const Cell& cell, int slot, const juce::File& baseFolder)
{
    auto* e = root.createNewChildElement ("Cell");
    e->setAttribute ("slot", slot);

    if (cell.name.isNotEmpty())
        e->setAttribute ("name", cell.name);

    e->setAttribute ("keyLow", cell.keyLow);
    e->setAttribute ("keyHigh", cell.keyHigh);

    for (int i = 0; i < quib::numCellParams; ++i)
        setFloat (*e, cellSpec (i).id, cell.params[i]);

    if (cell.mute)        e->setAttribute ("mute", "1");
    if (cell.solo)        e->setAttribute ("solo", "1");
    if (cell.colour >= 1) e->setAttribute ("colour", cell.colour);

    if (cell.source == 1)
    {
        e->setAttribute ("source", "1");
        auto* synth = e->createNewChildElement ("Synth");

        for (int id = 0; id < numSynthParams; ++id)
            setFloat (*synth, synthSpec (id).id, getSynthParam (cell.synth, id));
    }

    if (! cell.slices.empty())
    {
        juce::StringArray texts;

        for (const float position : cell.slices)
            texts.add (juce::String ((double) position, 6));

        e->setAttribute ("slices", texts.joinIntoString (","));
    }

    setFloat (*e, "sliceSens", cell.sliceSens);
    e->setAttribute ("sliceBars", cell.sliceBars);

    if (cell.sliceGrid >= 1)
        e->setAttribute ("sliceGrid", cell.sliceGrid);

    if (cell.sliceTarget >= 0)
    {
        e->setAttribute ("sliceTarget", cell.sliceTarget);
        e->setAttribute ("sliceCount", cell.sliceCount);
    }

    for (int k = 0; k < numModSlots; ++k)
    {
        const auto& mod = cell.mods[(size_t) k];

        if (mod.source == 0 && mod.target < 0)
            continue;

        auto* m = e->createNewChildElement ("Mod");
        m->setAttribute ("index", k);
        m->setAttribute ("source", mod.source);

        if (const auto target = cellTargetText (mod.target); target.isNotEmpty())
            m->setAttribute ("target", target);

        m->setAttribute ("cc", mod.cc);
        setFloat (*m, "amount", mod.amount);

        if (mod.off)
            m->setAttribute ("off", "1");
    }

    for (const auto& layer : cell.layers)
    {
        auto* l = e->createNewChildElement ("Layer");
        l->setAttribute ("velLow", layer.velLow);
        l->setAttribute ("velHigh", layer.velHigh);
        l->setAttribute ("rr", layer.rr);
        writeIdentity (*l, layer, baseFolder);
    }
}

bool isActiveMasterSlot (const ModSlot& slot)
{
    return slot.source > 0 && slot.target >= 0 && slot.amount != 0.0f;   // a NaN amount counts as not 0
}

void writeMaster (juce::XmlElement& root, const Kit& kit)
{
    const bool anyActive = std::any_of (kit.masterMods.begin(), kit.masterMods.end(), isActiveMasterSlot);

    if (kit.masterParams.empty() && ! anyActive)
        return;

    auto* master = root.createNewChildElement ("Master");

    for (const auto& value : kit.masterParams)
    {
        auto* p = master->createNewChildElement ("Param");
        p->setAttribute ("id", value.id);
        setFloat (*p, "value", value.value);
    }

    for (int k = 0; k < numModSlots; ++k)
    {
        const auto& slot = kit.masterMods[(size_t) k];

        if (! isActiveMasterSlot (slot))
            continue;

        auto* m = master->createNewChildElement ("Mod");
        m->setAttribute ("index", k);
        m->setAttribute ("source", slot.source);

        if (slot.target < numMasterParams)
            m->setAttribute ("target", masterParamId (slot.target));

        m->setAttribute ("cc", slot.cc);
        setFloat (*m, "amount", slot.amount);

        if (slot.off)
            m->setAttribute ("off", "1");
    }
}

//==============================================================================
// Our documents nest four levels at most; the framework's parser recurses once per level.
constexpr int maxDocumentDepth = 64;

// The framework keeps every attribute name in one process-wide sorted pool, so each new name
// costs time in proportion to the names before it, and a document of many distinct names
// quadratic time. A kit uses about a hundred names and no element of ours has more than a
// hundred attributes; the element and attribute counts bound the memory of the parsed tree
// (the largest kit within kitLimits has about 150,000 elements).
constexpr int maxDistinctNames = 1024;
constexpr int maxAttributesPerElement = 512;
constexpr int maxElements = 1 << 18;
constexpr int maxAttributes = 1 << 21;

// Walks the text along the grammar of a well-formed document without DTD (elements,
// quoted attributes, text with the predefined and numeric entities, comments, CDATA,
// processing instructions before the root) and refuses anything else or nesting deeper
// than the limit, and documents beyond the name, attribute and element counts above. What
// it accepts, the framework's parser reads along the same path, so that parser never recurses
// deeper and never sees a DOCTYPE whose entities it would expand. Processing instructions
// inside an element are refused too: followed by text, they send the framework's parser round
// in an endless loop.
class DocumentCheck
{
public:
    explicit DocumentCheck (juce::CharPointer_UTF8 text) : p (text) {}

    bool accepts (int maxDepth)
    {
        skipMisc();
        int depth = 0;

        for (;;)
        {
            bool selfClosed = false;

            if (! openTag (selfClosed))
                return false;

            if (! selfClosed && ++depth > maxDepth)
                return false;

            if (depth == 0)
                return true;

            // Content up to the next element start, closing as many levels as it ends.
            for (;;)
            {
                if (! text())
                    return false;

                if (p.compareUpTo (juce::CharPointer_ASCII ("<!--"), 4) == 0)
                {
                    if (! skipPast (4, "-->")) return false;
                }
                else if (p.compareUpTo (juce::CharPointer_ASCII ("<![CDATA["), 9) == 0)
                {
                    if (! skipPast (9, "]]>")) return false;
                }
                else if (p[1] == '/')
                {
                    p += 2;

                    if (! name())
                        return false;

                    skipSpace();

                    if (*p != '>')
                        return false;

                    ++p;

                    if (--depth == 0)
                        return true;
                }
                else
                {
                    break;
                }
            }
        }
    }

private:
    // The framework's identifier characters, so its tag and attribute names end where ours do.
    static bool isNameChar (juce::juce_wchar c)
    {
        if (c < 128)
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || c == '_' || c == '-' || c == ':' || c == '.';

        return c >= 160 && juce::CharacterFunctions::isLetterOrDigit (c);
    }

    bool name()
    {
        if (! isNameChar (*p))
            return false;

        while (isNameChar (*p))
            ++p;

        return true;
    }

    // A tag or attribute name, counted among the document's distinct names.
    bool countedName()
    {
        const auto* start = p.getAddress();

        if (! name())
            return false;

        if (names.size() < (size_t) maxDistinctNames)
        {
            names.emplace (start, (size_t) (p.getAddress() - start));
            return true;
        }

        return names.count ({ start, (size_t) (p.getAddress() - start) }) != 0;
    }

    void skipSpace()
    {
        while (juce::CharacterFunctions::isWhitespace (*p))
            ++p;
    }

    // Steps over an opener ("<!--", "<?", ...) and past the end mark; like the framework, the
    // end is looked for only after the whole opener, so "<!-->" opens a comment without ending it.
    bool skipPast (int openerLength, const char* end)
    {
        p += openerLength;
        const auto found = p.indexOf (juce::CharPointer_ASCII (end));

        if (found < 0)
            return false;

        p += found + (int) std::strlen (end);
        return true;
    }

    // Leading white space, comments and processing instructions (the declaration among them).
    void skipMisc()
    {
        for (;;)
        {
            skipSpace();

            if (p.compareUpTo (juce::CharPointer_ASCII ("<!--"), 4) == 0)
            {
                if (! skipPast (4, "-->")) return;
            }
            else if (*p == '<' && p[1] == '?')
            {
                if (! skipPast (2, "?>")) return;
            }
            else
            {
                return;
            }
        }
    }

    // "&" followed by a predefined or numeric entity; nothing else.
    bool entity()
    {
        ++p;

        for (auto* known : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const auto length = (int) std::strlen (known);

            if (p.compareUpTo (juce::CharPointer_ASCII (known), length) == 0)
            {
                p += length;
                return true;
            }
        }

        if (*p != '#')
            return false;

        ++p;
        const bool hex = *p == 'x' || *p == 'X';

        if (hex)
            ++p;

        int digits = 0;
        juce::int64 code = 0;

        for (;; ++p, ++digits)
        {
            const int digit = hex ? juce::CharacterFunctions::getHexDigitValue (*p)
                                  : ((*p >= '0' && *p <= '9') ? (int) (*p - '0') : -1);

            if (digit < 0)
                break;

            code = std::min<juce::int64> (code * (hex ? 16 : 10) + digit, 0x100000000);
        }

        // The framework's own limits on the digits. NUL is refused: it would end the text.
        // Other odd code points pass, since the writer escapes whatever a string holds.
        if (digits < 1 || digits > (hex ? 8 : 12) || *p != ';' || code == 0)
            return false;

        ++p;
        return true;
    }

    // Character data up to the next "<"; false at the end of the text or on a stray "&".
    bool text()
    {
        for (;;)
        {
            const auto c = *p;

            if (c == 0)  return false;
            if (c == '<') return true;

            if (c == '&')
            {
                if (! entity())
                    return false;
            }
            else
            {
                ++p;
            }
        }
    }

    bool quoted()
    {
        const auto quote = *p;

        if (quote != '"' && quote != '\'')
            return false;

        ++p;

        for (;;)
        {
            const auto c = *p;

            if (c == 0)
                return false;

            if (c == quote)
            {
                ++p;
                return true;
            }

            if (c == '&')
            {
                if (! entity())
                    return false;
            }
            else
            {
                ++p;
            }
        }
    }

    bool openTag (bool& selfClosed)
    {
        if (*p != '<')
            return false;

        ++p;

        if (++elements > maxElements || ! countedName())
            return false;

        for (int attributesHere = 0;; ++attributesHere)
        {
            skipSpace();

            if (*p == '/' && p[1] == '>')
            {
                p += 2;
                selfClosed = true;
                return true;
            }

            if (*p == '>')
            {
                ++p;
                return true;
            }

            if (attributesHere >= maxAttributesPerElement || ++attributes > maxAttributes || ! countedName())
                return false;

            skipSpace();

            if (*p != '=')
                return false;

            ++p;
            skipSpace();

            if (! quoted())
                return false;
        }
    }

    juce::CharPointer_UTF8 p;
    std::unordered_set<std::string_view> names;   // views into the text
    int elements = 0, attributes = 0;
};

// Whether a "QuibKit" element holds no more than kitLimits allows, counted as readKitXml
// reads: layers per cell over every element of the same slot, controller mappings, and the
// parameters of the master block it reads.
bool withinKitLimits (const juce::XmlElement& kit)
{
    std::array<int, Kit::numCells> layers {};
    int mappings = 0;
    bool ok = true;

    forEachChild (kit, "Cell", [&] (const juce::XmlElement& e)
    {
        const int slot = readInt (e, "slot", -1);

        if (slot >= 0 && slot < Kit::numCells)
            forEachChild (e, "Layer", [&] (const juce::XmlElement&) { ok = ok && ++layers[(size_t) slot] <= kitLimits::layersPerCell; });
    });

    forEachChild (kit, "Midi", [&] (const juce::XmlElement&) { ok = ok && ++mappings <= kitLimits::midiMappings; });

    if (const auto* master = firstChild (kit, "Master"))
    {
        int params = 0;
        forEachChild (*master, "Param", [&] (const juce::XmlElement&) { ok = ok && ++params <= kitLimits::parameters; });
    }

    return ok;
}
}

//==============================================================================
std::unique_ptr<juce::XmlElement> writeKitXml (const Kit& kit, const juce::File& baseFolder)
{
    auto root = std::make_unique<juce::XmlElement> ("QuibKit");
    root->setAttribute ("version", 1);
    root->setAttribute ("name", kit.name);
    root->setAttribute ("rows", kit.rows);
    root->setAttribute ("columns", kit.columns);

    if (kit.showSampleNames) root->setAttribute ("showSampleNames", "1");
    if (kit.fullColour)      root->setAttribute ("fullColour", "1");

    for (int i = 0; i < Kit::numCells; ++i)
        if (! isDefaultCell (kit.cells[(size_t) i], i))
            writeCell (*root, kit.cells[(size_t) i], i, baseFolder);

    auto* ir = root->createNewChildElement ("IR");

    if (kit.ir.path.isNotEmpty() || kit.ir.relative.isNotEmpty() || kit.ir.md5.isNotEmpty())
        writeIdentity (*ir, kit.ir, baseFolder);

    writeMaster (*root, kit);

    for (const auto& m : kit.midiMappings)
    {
        auto* e = root->createNewChildElement ("Midi");
        e->setAttribute ("cc", m.cc);
        e->setAttribute ("channel", m.channel);

        if (m.cell >= 0)
        {
            e->setAttribute ("slot", m.cell);

            if (m.param >= 0 && m.param < quib::numCellParams)
                e->setAttribute ("param", cellSpec (m.param).id);
        }
        else
        {
            e->setAttribute ("host", m.hostId);
        }
    }

    return root;
}

Kit readKitXml (const juce::XmlElement& root)
{
    Kit kit;

    if (root.hasAttribute ("name"))
        kit.name = root.getStringAttribute ("name");

    kit.rows = readInt (root, "rows", 4, 1, 8);
    kit.columns = readInt (root, "columns", 8, 1, 16);
    kit.showSampleNames = readFlag (root, "showSampleNames");
    kit.fullColour = readFlag (root, "fullColour");

    forEachChild (root, "Cell", [&] (const juce::XmlElement& e) { readCell (e, kit); });

    // Sorted once at the end: a slot repeated many times appends to the same list.
    for (auto& cell : kit.cells)
        std::sort (cell.slices.begin(), cell.slices.end());

    forEachChild (root, "Midi", [&] (const juce::XmlElement& e) { readMapping (e, kit); });

    if (const auto* ir = firstChild (root, "IR"))
    {
        kit.hasIrElement = true;
        readIdentity (*ir, kit.ir);
    }

    if (const auto* master = firstChild (root, "Master"))
        readMaster (*master, kit);

    return kit;
}

int Kit::countMissingSamples() const
{
    std::set<juce::String> keys;

    for (const auto& cell : cells)
        for (const auto& layer : cell.layers)
            if (layer.missing)
                keys.insert (layer.file + "|" + layer.md5);

    return (int) keys.size();
}

bool passesDocumentCheck (juce::CharPointer_UTF8 text)
{
    return DocumentCheck (text).accepts (maxDocumentDepth);
}

static bool passesTextChecks (const juce::String& text)
{
    // A string cut inside a multi-byte character would lead every reader past its end.
    const auto* raw = text.toRawUTF8();
    return juce::CharPointer_UTF8::isValidString (raw, (int) std::strlen (raw)) && passesDocumentCheck (text.getCharPointer());
}

std::unique_ptr<juce::XmlElement> parseXmlText (const juce::String& text)
{
    if (! passesTextChecks (text))
        return {};

    auto root = juce::XmlDocument::parse (text);

    // The kit itself (a kit file or preset) or the kit that a clipboard text or state carries.
    const auto isKit = [] (const juce::XmlElement& e) { return e.getTagName().equalsIgnoreCase ("QuibKit"); };

    if (root != nullptr)
    {
        if (isKit (*root) && ! withinKitLimits (*root))
            return {};

        for (auto* child = root->getFirstChildElement(); child != nullptr; child = child->getNextElement())
            if (isKit (*child) && ! withinKitLimits (*child))
                return {};
    }

    return root;
}

juce::String relativePathFor (const FileIdentity& id, const juce::File& baseFolder)
{
    // A path from another platform ("C:\...") is no absolute path here: resolving it would
    // drag in the current folder.
    if (baseFolder != juce::File() && id.path.isNotEmpty() && juce::File::isAbsolutePath (id.path))
        return juce::File (id.path).getRelativePathFrom (baseFolder).replaceCharacter ('\\', '/');

    return id.relative;
}
