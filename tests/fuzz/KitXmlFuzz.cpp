// Kit documents from arbitrary bytes: parsing, reading and writing back must neither crash
// nor hang, and every kit read must be one the model can hold.

#include "kit/KitXml.h"
#include "processor/model/ParamTables.h"

#include <cmath>
#include <cstdint>

namespace
{
void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}

void requireSane (const Kit& kit)
{
    require (kit.rows >= 1 && kit.rows <= 8 && kit.columns >= 1 && kit.columns <= 16);

    for (const auto& v : kit.masterParams)
        require (std::isfinite (v.value));

    for (const auto& m : kit.masterMods)
        require (std::isfinite (m.amount) && m.target >= -1 && m.target < numMasterParams);

    for (const auto& cell : kit.cells)
    {
        require (cell.keyLow >= -1 && cell.keyHigh >= cell.keyLow && cell.keyHigh <= 127);

        for (int i = 0; i < quib::numCellParams; ++i)
            require (cell.params[i] >= cellSpec (i).min && cell.params[i] <= cellSpec (i).max);

        for (int id = 0; id < numSynthParams; ++id)
            require (std::isfinite (getSynthParam (cell.synth, id)));

        for (const auto& m : cell.mods)
            require (m.amount >= -1.0f && m.amount <= 1.0f);

        for (const float s : cell.slices)
            require (s >= 0.0f && s <= 1.0f);

        require (std::isfinite (cell.sliceSens));
    }

    for (const auto& m : kit.midiMappings)
        require (m.cell == -1 || (m.cell < Kit::numCells && m.param >= 0 && m.param < quib::numCellParams));
}
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // As a kit file arrives: bytes turned into text the way the framework loads a file.
    const auto text = juce::String::createStringFromData (data, (int) size);
    const auto xml = parseXmlText (text);

    if (xml == nullptr)
        return 0;

    const auto kit = readKitXml (*xml);
    requireSane (kit);

    // Whatever was read can be written and read again; the writer's text is always accepted.
    const auto written = writeKitXml (kit, juce::File ("/base/folder"))->toString();
    const auto again = parseXmlText (written);
    require (again != nullptr);
    requireSane (readKitXml (*again));
    return 0;
}
