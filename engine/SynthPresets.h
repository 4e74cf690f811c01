#pragma once

#include "processor/model/KitModel.h"

// The drum synth's factory sounds: 12 drum kinds (0 "Bassdrum" .. 11 "Kuhglocke") in
// 5 styles (0 "Analog-Klassik" .. 4 "Grundklang"). A kind outside 0..11 gives the basic
// voice; a style outside 1..4 leaves the kind's sound unchanged. Callers clamp both.
SynthParams makeSynthPreset (int style, int kind);

// The preset as a cell receives it: style clamped to 0..4, kind to 0..11, and group, pan,
// velocity and room set to 0.
SynthParams synthPresetParams (int style, int kind);
