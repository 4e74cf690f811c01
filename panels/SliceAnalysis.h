#pragma once

#include "kit/SampleData.h"

#include <vector>

// The slicer's arithmetic: onsets of a loop, markers at a sensitivity, equal divisions and the
// loop's bar count. Positions are sample indices, markers fractions of the sample's length.
// Pure computation without a display; the slicer runs it on the message thread.

struct OnsetCandidate
{
    double position = 0.0;   // attack start, after snapToTransient
    float score = 0.0f;      // 0..1, the strongest candidate 1
    float excess = 0.0f;     // normalised flux above its local mean
    float rise = 0.0f;       // level rise times loudness, 0..1
};

// The channels averaged, one value per frame.
std::vector<float> mixToMono (const quib::SampleData& sample);

// Symmetric 1024-point Hann window.
std::vector<float> makeHannWindow();

// |X_k| of the unnormalised 1024-point real DFT of `frame`, k = 0..512, into `magnitudes`.
void spectrumMagnitudes (const float* frame, float* magnitudes);

// Spectral-flux onsets (hop 256, 1024-point frames), merged within 30 ms and scored.
std::vector<OnsetCandidate> detectOnsets (const quib::SampleData& sample);

// Moves a rough onset back to where its attack begins.
double snapToTransient (const std::vector<float>& mono, double position, double sampleRate);

// Markers from the candidates whose score passes the sensitivity (0 = only the strongest).
std::vector<float> pickOnsets (const std::vector<OnsetCandidate>& candidates, float sensitivity,
                               const quib::SampleData& sample);

// bars x slicesPerBar equal slices (1 to 128), as markers.
std::vector<float> equalDivisions (int bars, int slicesPerBar);

// The bar count (1, 2, 4, 8 or 16) that puts the loop nearest to 120 BPM within 70 to 180.
int guessBarCount (double seconds);

// Beats per minute of `bars` 4/4 bars lasting `seconds` (120 without a length).
double tempoFromBars (double seconds, int bars);
