#pragma once

#include "engine/CellChannelState.h"
#include "engine/FastMath.h"
#include "engine/SoundEngine.h"

#include <algorithm>
#include <atomic>
#include <cmath>

// One sample through the saturation curve of `mode` (0 "Röhre", 1 "Band", 2 "Hart", 4 "Fuzz";
// any other mode takes the tanh curve). The bitcrusher is not a curve and is not handled here.
// audio thread: no allocation, no locks.
inline float saturateSample (int mode, float x, float driveGain, float normalisation) noexcept
{
    switch (mode)
    {
        case 1:
        {
            const auto gx = driveGain * x;
            const auto u = gx / (std::abs (gx) + 1.0f);
            return (u + 0.08f * u * u) * normalisation;
        }
        case 2:
            return std::clamp (driveGain * x, -1.0f, 1.0f);
        case 4:
        {
            const auto v = 3.0f * driveGain * x;
            const auto e = quib::fastmath::exp (-std::abs (v));
            return v >= 0.0f ? 1.0f - e : -0.6f * (1.0f - e);
        }
        default:
        {
            // tanh through one exp: glibc's tanhf costs about three times as much, and the
            // absolute error stays at float rounding.
            const auto e = quib::fastmath::exp (2.0f * driveGain * x);
            return (1.0f - 2.0f / (e + 1.0f)) * normalisation;
        }
    }
}

// The cell's channel strip for one block: EQ, saturation and compressor in place on the cell bus
// (which keeps that result), then volume and pan into the chosen output bus and, after the
// fader and pan, into the four send buses.
//
// params: the cell's 77 values in quib::P order, already muted-checked and channel-modulated
// by the caller. sendChannels: 8 channels, A left, A right, B left, ... D right. compGrDb gets
// the block's largest gain reduction (0 when the compressor is inactive); the editor reads it.
// audio thread: no allocation, no locks.
void processCellStrip (const float* params, CellChannelState& state,
                       float* cellLeft, float* cellRight,
                       const SoundEngine::OutputBuses& outputs, float* const* sendChannels,
                       int numSamples, double sampleRate,
                       std::atomic<float>& compGrDb) noexcept;

// One cell's share of a strip call: what processCellStrip takes apart from the buses.
struct CellStrip
{
    const float* params;
    CellChannelState& state;
    float* left;
    float* right;
    std::atomic<float>& compGrDb;
};

// Two cells' strips, to the bit what processCellStrip on A and then on B gives, A's mix
// added first. Where both run a section the same way its recurrences overlap: both EQs with
// the same number of active bands in one filter chain, both compressors' envelopes in one loop.
// audio thread: no allocation, no locks.
void processCellStripPair (const CellStrip& a, const CellStrip& b,
                           const SoundEngine::OutputBuses& outputs, float* const* sendChannels,
                           int numSamples, double sampleRate) noexcept;
