#pragma once

#include "processor/model/CellParams.h"

#include <array>
#include <memory>
#include <vector>

namespace quib { struct SampleData; }

// The kit model: plain value records kept by the processor under its kit lock.
// Copies share a layer's decoded audio; nothing else is shared.

struct ModSlot
{
    int source = 0;      // 0 = none
    int target = -1;     // -1 = none; cell slot: 0..76 or 1000 + synth id; master slot: 0..67
    int cc = 74;
    float amount = 0.0f; // -1..1
    bool off = false;

    // A NaN amount never compares equal, not even to itself.
    bool operator== (const ModSlot& other) const noexcept
    {
        return source == other.source && target == other.target && cc == other.cc
            && amount == other.amount && off == other.off;
    }
    bool operator!= (const ModSlot& other) const noexcept { return ! operator== (other); }
};

// The 28 values of a cell's drum-synth voice, in synth id order. A new cell's values
// differ from the synth table's defaults on purpose.
struct SynthParams
{
    int wave1 = 0;
    float pitch = 48.0f;
    float pitchEnv = 30.0f;
    float pitchDecay = 0.022f;
    float oscLevel = 1.0f;
    int wave2 = 0;
    float detune = 0.0f;
    float mix = 0.0f;
    float fm = 0.0f;
    float ring = 0.0f;
    int noiseType = 0;
    float noise = 0.0f;
    float noiseColour = 0.5f;
    float noiseDecay = 0.2f;
    float click = 0.25f;
    int filterType = 0;
    float cutoff = 3500.0f;
    float resonance = 0.1f;
    float filterEnv = 0.0f;
    float filterDecay = 0.1f;
    float attack = 0.0f;
    float decay = 0.75f;
    float drive = 0.15f;
    int group = 0;
    float level = 0.0f;
    float pan = 0.0f;
    float velocity = 0.0f;
    float room = 0.0f;

    static constexpr int count = 28;
};

// Sets synth value `id`; choice ids are rounded (halves away from zero) and clamped.
void setSynthParam (SynthParams& params, int id, float value);
// Reads synth value `id` as a float (int fields converted); 0 for an unknown id.
float getSynthParam (const SynthParams& params, int id);

struct FileIdentity
{
    juce::String path;       // absolute path where the file was last known
    juce::String relative;   // relative to the folder of the document that named it, "/" separated
    juce::String file;       // file name with extension
    juce::int64 size = 0;
    juce::String md5;        // 32 lowercase hex digits

    // {full path, "", file name, size, MD5} of a file on disk; size 0 and an all-zero
    // MD5 for a missing file. Reads the whole file (defined in kit/SampleFiles.cpp).
    static FileIdentity fromFile (const juce::File& file);
};

struct Layer : FileIdentity
{
    int velLow = 0;
    int velHigh = 127;
    int rr = 0;              // kept and written; the engine cycles its own counter per cell
    std::shared_ptr<quib::SampleData> sample;
    bool missing = false;
};

struct Cell
{
    Cell();

    juce::String name;
    int keyLow = -1;
    int keyHigh = -1;
    float params[quib::numCellParams];
    std::vector<Layer> layers;
    std::array<ModSlot, 8> mods {};
    std::vector<float> slices;
    float sliceSens = 0.5f;
    int sliceBars = 0;
    int sliceGrid = 0;
    int sliceTarget = -1;
    int sliceCount = 0;
    bool mute = false;
    bool solo = false;
    int colour = 0;
    int source = 0;          // 0 samples, 1 drum synth
    SynthParams synth;
};

struct MidiMapping
{
    int cc = 0;
    int channel = 0;         // 1..16; 0 = any
    int cell = -1;           // -1 = host parameter
    int param = -1;
    juce::String hostId;
};

struct ParamValue
{
    juce::String id;
    float value = 0.0f;
};

struct Kit
{
    static constexpr int numCells = 128;

    Kit();
    Kit (const Kit&) = default;
    Kit& operator= (const Kit&) = default;
    Kit (Kit&&) = default;
    Kit& operator= (Kit&&) = default;

    juce::String name { "Neues Kit" };
    int rows = 4;
    int columns = 8;
    bool showSampleNames = false;
    bool fullColour = false;
    std::array<ModSlot, 8> masterMods {};
    std::vector<ParamValue> masterParams;
    std::array<Cell, numCells> cells;
    std::vector<MidiMapping> midiMappings;
    Layer ir;
    bool hasIrElement = false;

    // Distinct missing sample files of the cells (file name and MD5); defined in kit/KitXml.cpp.
    int countMissingSamples() const;
};

struct UiState
{
    int focus = 0;
    std::vector<int> selection { 0 };
    int panel = 0;
    bool relative = false;
    juce::String browserFolder;
    bool browserLarge = false;
    int scale = 100;
    bool keyboard = false;
    bool browserOpen = false;
    int browserWidth = 340;
    bool browserOverlay = false;
    bool midiSelect = false;
};
