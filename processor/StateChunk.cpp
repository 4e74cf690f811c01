#include "processor/MorvelintaqueProcessor.h"

#include "kit/KitFiles.h"
#include "kit/KitXml.h"

#include <cmath>
#include <map>

namespace
{
const char* const stateTag = "MorvelintaqueState";

// A state holds one kit document, which files keep below 64 MB, plus the host parameters and
// the editor's state; a larger text is no state of ours and is not copied or parsed.
constexpr int maxStateTextBytes = 65 * 1024 * 1024;

juce::String flag (bool on) { return on ? "1" : "0"; }

std::unique_ptr<juce::XmlElement> writeUi (const UiState& ui)
{
    auto e = std::make_unique<juce::XmlElement> ("Ui");
    juce::StringArray selection;
    for (const int cell : ui.selection)
        selection.add (juce::String (cell));

    e->setAttribute ("focus", ui.focus);
    e->setAttribute ("selection", selection.joinIntoString (","));
    e->setAttribute ("panel", ui.panel);
    e->setAttribute ("relative", flag (ui.relative));
    e->setAttribute ("browserFolder", ui.browserFolder);
    e->setAttribute ("browserLarge", flag (ui.browserLarge));
    e->setAttribute ("scale", ui.scale);
    e->setAttribute ("keyboard", flag (ui.keyboard));
    e->setAttribute ("browserOpen", flag (ui.browserOpen));
    e->setAttribute ("browserWidth", ui.browserWidth);
    e->setAttribute ("browserOverlay", flag (ui.browserOverlay));
    e->setAttribute ("midiSelect", flag (ui.midiSelect));
    return e;
}

int readInt (const juce::XmlElement& e, const char* name, int fallback, int low, int high)
{
    return juce::jlimit (low, high, e.getIntAttribute (name, fallback));
}

UiState readUi (const juce::XmlElement& e)
{
    UiState ui;
    ui.focus = readInt (e, "focus", 0, 0, 127);

    ui.selection.clear();
    for (const auto& piece : juce::StringArray::fromTokens (e.getStringAttribute ("selection"), ",", {}))
        if (piece.isNotEmpty())
            ui.selection.push_back (juce::jlimit (0, 127, piece.getIntValue()));
    if (ui.selection.empty())
        ui.selection.push_back (ui.focus);

    // A panel number 1 of older states meant the sample browser, which is no panel any more.
    const int panel = readInt (e, "panel", 0, 0, 14);
    ui.relative = e.getBoolAttribute ("relative", false);
    ui.browserFolder = e.getStringAttribute ("browserFolder");
    ui.browserLarge = e.getBoolAttribute ("browserLarge", false);
    ui.scale = readInt (e, "scale", 100, 60, 200);
    ui.keyboard = e.getBoolAttribute ("keyboard", false);
    ui.browserOpen = e.getBoolAttribute ("browserOpen", panel == 1);
    ui.panel = panel == 1 ? 0 : panel;
    ui.browserWidth = readInt (e, "browserWidth", 340, 260, 520);
    ui.browserOverlay = e.getBoolAttribute ("browserOverlay", false);
    ui.midiSelect = e.getBoolAttribute ("midiSelect", false);
    return ui;
}

// The chunk's root element, or nullptr when the bytes are no chunk of ours. The framework's
// byte wrapping ("VC2!", length, text), with the text parsed from memory only.
std::unique_ptr<juce::XmlElement> unwrapChunk (const void* data, int size)
{
    if (data == nullptr || size <= 8 || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return nullptr;

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto textBytes = juce::jmin (size - 8, length);
    if (length <= 0 || textBytes > maxStateTextBytes)
        return nullptr;

    auto root = parseXmlText (textFromBytes (static_cast<const char*> (data) + 8, (size_t) textBytes));
    if (root == nullptr || root->getTagName() != stateTag)
        return nullptr;
    return root;
}

// The parameter state to hand to the tree, built from the stored element: one entry per
// parameter in the tree's own order, with the first stored value for its id. Duplicates,
// foreign entries and broken attributes would otherwise stay in the tree and make the next
// saved state differ from this one. A parameter without a stored value keeps its value; one
// whose stored value is no finite float takes its default rather than reach the engine.
juce::ValueTree parameterStateFrom (const juce::XmlElement& stored, juce::AudioProcessorValueTreeState& parameters)
{
    std::map<juce::String, juce::String> storedValues;
    for (auto* e : stored.getChildIterator())
        if (e->hasAttribute ("id") && e->hasAttribute ("value"))
            storedValues.emplace (e->getStringAttribute ("id"), e->getStringAttribute ("value"));

    const auto currentState = parameters.copyState();   // taken under the tree's lock
    juce::ValueTree result (currentState.getType());
    for (const auto& current : currentState)
    {
        const auto id = current.getProperty ("id").toString();
        auto* param = parameters.getParameter (id);
        if (param == nullptr)
            continue;

        float value = param->convertFrom0to1 (param->getValue());
        if (const auto found = storedValues.find (id); found != storedValues.end())
        {
            // Limited here as the parameter would limit it, so that the stored text and the
            // parameter agree (a value past the float range would otherwise stay as "inf").
            const auto v = (float) found->second.getDoubleValue();
            value = std::isfinite (v) ? param->getNormalisableRange().snapToLegalValue (v)
                                      : param->convertFrom0to1 (param->getDefaultValue());
        }

        juce::ValueTree entry (current.getType());
        entry.setProperty ("id", id, nullptr);
        entry.setProperty ("value", value, nullptr);
        result.appendChild (entry, nullptr);
    }
    return result;
}
}

//==============================================================================
void MorvelintaqueProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement root (stateTag);
    root.setAttribute ("version", 1);
    root.setAttribute ("kitFile", juce::String());

    auto params = parameters.copyState().createXml();
    {
        const juce::ScopedLock lock (kitLock);
        root.setAttribute ("kitFile", kitFile);
        if (params != nullptr)
            root.addChildElement (params.release());

        // kitFile only ever holds an absolute path (set from a file or checked on restore).
        const auto base = kitFile.isNotEmpty() ? juce::File (kitFile).getParentDirectory() : juce::File();
        if (auto kitXml = writeKitXml (kit, base))
            root.addChildElement (kitXml.release());
        root.addChildElement (writeUi (uiState).release());
    }
    copyXmlToBinary (root, destData);
}

void MorvelintaqueProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto root = unwrapChunk (data, sizeInBytes);
    if (root == nullptr)
        return;

    const auto stateType = parameters.state.getType().toString();
    const juce::XmlElement* storedParameters = nullptr;
    for (auto* child : root->getChildIterator())
        if (child->getTagName() == stateType)
        {
            storedParameters = child;
            break;
        }

    // Bounded as a kit's master values are: a chunk beyond that is refused as a whole.
    if (storedParameters != nullptr && storedParameters->getNumChildElements() > kitLimits::parameters)
        return;

    if (storedParameters != nullptr)
        parameters.replaceState (parameterStateFrom (*storedParameters, parameters));

    if (auto* ui = root->getChildByName ("Ui"))
        setUiState (readUi (*ui));

    auto* kitXml = root->getChildByName ("QuibKit");
    auto restored = kitXml != nullptr ? readKitXml (*kitXml) : Kit();

    const auto storedFile = root->getStringAttribute ("kitFile");
    const auto restoredFile = isPlatformAbsolutePath (storedFile) ? juce::File (storedFile).getFullPathName() : juce::String();

    int restoredGeneration = 0;
    DroppedPreview dropped;
    {
        const juce::ScopedLock lock (kitLock);
        std::swap (kit, restored);   // the old kit goes after the lock
        kitFile = restoredFile;
        restoredGeneration = ++generation;
        dropped = endLearnAndCellPreview();
    }

    publishEngineKit();
    broadcaster.sendChangeMessage();
    queueResolve (restoredGeneration);
}

