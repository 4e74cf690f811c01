#include "kit/CellsClipboard.h"

#include "kit/KitXml.h"

#include <algorithm>

namespace
{
const char* const rootTag = "MorvelintaqueZellen";

// As large as a kit file may be; anything bigger is no copy of ours and is not parsed.
constexpr int maxClipboardBytes = 64 * 1024 * 1024;

// The leading integer of a piece of the slot list (blanks, sign, digits; no digits give 0).
// Anything beyond the grid is only ever dropped, so long digit runs stop counting early.
int leadingSlot (const juce::String& piece)
{
    auto p = piece.getCharPointer().findEndOfWhitespace();
    bool negative = false;

    if (*p == '-' || *p == '+')
        negative = *p++ == '-';

    int value = 0;
    for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
        value = juce::jmin (Kit::numCells, value * 10 + (int) (c - '0'));

    return negative ? -value : value;
}

// Distinct slots 0..127 in ascending order. A slot listed twice would only write the same
// cell again, and a hostile list of millions would hold the kit lock for as long.
std::vector<int> readSlots (const juce::String& text)
{
    juce::StringArray pieces;
    pieces.addTokens (text, ",", "");

    std::vector<int> slots;
    for (const auto& piece : pieces)
    {
        if (piece.isEmpty())
            continue;
        const int slot = leadingSlot (piece);
        if (slot >= 0 && slot < Kit::numCells)
            slots.push_back (slot);
    }

    std::sort (slots.begin(), slots.end());
    slots.erase (std::unique (slots.begin(), slots.end()), slots.end());
    return slots;
}

const juce::XmlElement* kitChild (const juce::XmlElement& root)
{
    for (auto* child = root.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        if (child->getTagName().equalsIgnoreCase ("QuibKit"))
            return child;
    return nullptr;
}
}

bool isCellsClipboardText (const juce::String& text)
{
    const auto start = text.getCharPointer().findEndOfWhitespace();
    return start.compareUpTo (juce::CharPointer_ASCII ("<?xml"), 5) == 0 && text.contains ("<MorvelintaqueZellen");
}

juce::String writeCellsClipboardText (const Kit& cells, const std::vector<int>& slots)
{
    juce::StringArray list;
    for (const int slot : slots)
        list.add (juce::String (slot));

    juce::XmlElement root (rootTag);
    root.setAttribute ("version", 1);
    root.setAttribute ("slots", list.joinIntoString (","));
    root.addChildElement (writeKitXml (cells, juce::File()).release());
    return root.toString();
}

std::optional<ClipboardCells> readCellsClipboardText (const juce::String& text)
{
    if (text.getNumBytesAsUTF8() > (size_t) maxClipboardBytes || ! isCellsClipboardText (text))
        return std::nullopt;

    const auto root = parseXmlText (text);
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase (rootTag))
        return std::nullopt;

    const auto* kitXml = kitChild (*root);
    if (kitXml == nullptr)
        return std::nullopt;

    auto slots = readSlots (root->getStringAttribute ("slots"));
    if (slots.empty())
        return std::nullopt;

    return ClipboardCells { readKitXml (*kitXml), std::move (slots) };
}
