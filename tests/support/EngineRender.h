#pragma once

#include "engine/SoundEngine.h"
#include "support/RealtimeExpect.h"

#include <initializer_list>
#include <vector>

namespace morvtest
{
// A MIDI message at a sample position counted from the start of a whole render.
struct TimedMidi
{
    juce::MidiMessage message;
    int position;
};

// Renders `total` samples through the engine in blocks of `block`, handing each block the
// events that fall inside it. Output bus b goes to outs[b]; each buffer is cleared first.
inline void renderInBlocks (SoundEngine& engine, const quib::EngineKit& kit, const float* master, int total, int block,
                            const std::vector<TimedMidi>& events, std::initializer_list<juce::AudioBuffer<float>*> outs)
{
    for (auto* out : outs)
    {
        out->setSize (2, total);
        out->clear();
    }
    for (int done = 0; done < total; done += block)
    {
        const int n = juce::jmin (block, total - done);
        juce::MidiBuffer midi;
        for (auto& e : events)
            if (e.position >= done && e.position < done + n)
                midi.addEvent (e.message, e.position - done);
        SoundEngine::OutputBuses buses {};
        int bus = 0;
        for (auto* out : outs)
            buses[(size_t) bus++] = { out->getWritePointer (0, done), out->getWritePointer (1, done) };
        engine.render (kit, midi, buses, n, master);
    }
}

// Renders the prepared blocks of `numSamples` one after another, each under the real-time
// guard: none may allocate, free, lock or wait.
inline void expectBlocksRealtimeClean (SoundEngine& engine, const quib::EngineKit& kit, const float* master,
                                       const std::vector<juce::MidiBuffer>& midis, int numSamples)
{
    std::vector<juce::AudioBuffer<float>> buffers (midis.size(), juce::AudioBuffer<float> (2, numSamples));
    for (std::size_t b = 0; b < midis.size(); ++b)
    {
        SoundEngine::OutputBuses buses {};
        buses[0] = { buffers[b].getWritePointer (0), buffers[b].getWritePointer (1) };
        RealtimeGuard guard;
        engine.render (kit, midis[b], buses, numSamples, master);
        expectRealtimeClean (guard.counts(), nullptr, (int) b);
    }
}
}
