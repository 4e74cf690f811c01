#pragma once

#include "kit/SampleData.h"
#include <memory>

// One of the engine's 64 voice slots.
struct Voice
{
    bool active = false;
    int cell = -1;
    int note = -1;
    unsigned long long serial = 0;
    bool isSynth = false;

    std::shared_ptr<quib::SampleData> sample;   // dropped by the audio thread when the voice ends
    double position = 0.0;                      // in sample frames
    double step = 1.0;                          // frames per output sample
    double regionEnd = 0.0;
    float gain = 1.0f;

    int stage = 0;          // 0..3 attack to sustain, 4 release, 5 fast release
    double stageTime = 0.0; // samples spent in the stage
    float level = 1.0f;
    float releaseFrom = 0.0f;
};
