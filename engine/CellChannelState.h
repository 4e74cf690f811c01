#pragma once

#include <array>
#include <cstdint>

// Per-cell engine state shared by the channel strip, voice start, voice rendering and the cell's
// free-running LFO. Touched by the audio thread only.
struct CellChannelState
{
    float compEnvelopeDb = 0.0f;                        // gain-reduction envelope, dB (0 = none)
    float eqState[3][4] {};                             // low shelf, peak, high shelf: {z1 L, z2 L, z1 R, z2 R}
    float lastEqGain = -1.0f;                           // EQ level reached last block; -1 = unset
    float toneState[2] {};                              // saturation tone low-pass, L and R
    float crushHeld[2] {};                              // bitcrusher's held sample, L and R
    float dcLastIn[2] {};                               // fuzz DC blocker, previous input
    float dcLastOut[2] {};                              // fuzz DC blocker, previous output
    std::int32_t crushCountdown = 0;                    // samples before the bitcrusher takes a new one
    std::int32_t roundRobin = 0;                        // layer choice counter
    bool busActive = false;                             // a voice wrote the cell bus this block

    // Modulation sources of the cell's voices as last written.
    float lastVelocity = 0.0f, lastRandom = 0.0f;
    float lastModEnv = 0.0f, lastLfo = 0.0f, lastAmpEnv = 0.0f;

    // Free-running LFO.
    double lfoPhase = 0.0;                              // in cycles
    double lfoCycle = -1.0;                             // whole cycle count of the hold value; -1 = none
    float lfoHoldValue = 0.0f;
    std::int64_t lfoLastSample = -1;                    // engine sample position of the last update; -1 = never
    // Voices render one after another, so a later voice may ask for a moment of the block that
    // an earlier one has already passed. Within a block every voice reads the phase off one
    // line through {lfoAnchorSample, lfoAnchorPhase}, and finds the hold values of the cycles
    // before lfoCycle here, newest first.
    std::int64_t lfoAnchorSample = -1;
    double lfoAnchorPhase = 0.0;
    double lfoPastCycles[4] { -1.0, -1.0, -1.0, -1.0 };
    float lfoPastHolds[4] {};
};

constexpr int numEngineCells = 128;
using CellChannelStates = std::array<CellChannelState, numEngineCells>;

// Writes the initial values into all 128 records. audio thread safe: no allocation, no locks.
void resetCellStates (CellChannelStates& states) noexcept;
