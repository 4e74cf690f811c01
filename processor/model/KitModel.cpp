/*
 * Gives a new cell its default cell parameters and keys a new kit's cells one note each, and reads
 * and writes a cell's drum-synth values by synth id. Two pointer switches split the ids into int
 * choice fields and float fields. setSynthParam rounds and clamps a value before storing it in a
 * choice field. getSynthParam converts a choice back to float.
 */
#include "processor/model/KitModel.h"

#include <cmath>

Cell::Cell()
{
    defaultCellParams (params);
}

Kit::Kit()
{
    for (int i = 0; i < numCells; ++i)
    {
        // Cells 0..91 get notes 36..127 (36 + 91 = 127, the top MIDI note); cells 92..127 keep -1
        // for both key bounds.
        if (i < 92)
            cells[(size_t) i].keyLow = cells[(size_t) i].keyHigh = 36 + i;
    }
}

namespace
{
// Halves away from zero; anything that does not fit an int gives 0.
int roundChoice (float value, int maxIndex)
{
    // NaN or an infinity would make the int conversion undefined, so it gives index 0.
    if (! std::isfinite (value))
        return 0;
    const double r = std::round ((double) value);
    if (r > 2147483647.0 || r < -2147483648.0)
        return 0;
    // For example, 2.5 rounds to 3 and -0.4 rounds to -0.0, which converts to 0; the result is
    // then clamped into 0..maxIndex.
    return juce::jlimit (0, maxIndex, (int) r);
}

float* floatField (SynthParams& p, int id)
{
    // Ids of choice fields and unknown ids give nullptr here, so the int switch must be tried
    // first to tell the two apart.
    switch (id)
    {
        case 1: return &p.pitch;       case 2: return &p.pitchEnv;   case 3: return &p.pitchDecay;
        case 4: return &p.oscLevel;    case 6: return &p.detune;     case 7: return &p.mix;
        case 8: return &p.fm;          case 9: return &p.ring;       case 11: return &p.noise;
        case 12: return &p.noiseColour; case 13: return &p.noiseDecay; case 14: return &p.click;
        case 16: return &p.cutoff;     case 17: return &p.resonance; case 18: return &p.filterEnv;
        case 19: return &p.filterDecay; case 20: return &p.attack;   case 21: return &p.decay;
        case 22: return &p.drive;      case 24: return &p.level;     case 25: return &p.pan;
        case 26: return &p.velocity;   case 27: return &p.room;
        default: return nullptr;
    }
}

int* intField (SynthParams& p, int id)
{
    switch (id)
    {
        case 0: return &p.wave1;  case 5: return &p.wave2;  case 10: return &p.noiseType;
        case 15: return &p.filterType;  case 23: return &p.group;
        default: return nullptr;
    }
}
}

void setSynthParam (SynthParams& params, int id, float value)
{
    // Out-of-range ids are ignored and leave params unchanged.
    if (id < 0 || id >= SynthParams::count)
        return;
    // filterType (15) has three choices, so its maximum is 2; every other choice field allows
    // 0..3. For example, 3.6 for id 15 rounds to 4 and is clamped to 2.
    if (auto* i = intField (params, id))
        *i = roundChoice (value, id == 15 ? 2 : 3);
    else if (auto* f = floatField (params, id))
        *f = value;
}

float getSynthParam (const SynthParams& params, int id)
{
    // The cast only lets the shared pointer switches be reused; this function reads through them
    // and never writes.
    auto& p = const_cast<SynthParams&> (params);
    if (auto* i = intField (p, id)) return (float) *i;
    if (auto* f = floatField (p, id)) return *f;
    // Ids found in neither switch, including negatives and ids of 28 or more, give 0.
    return 0.0f;
}
