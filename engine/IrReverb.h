#pragma once

#include "engine/Biquad.h"
#include "engine/PartitionedConvolver.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// Turns a decoded response into what the slot convolves with: stretched by irSize (0.5..2),
// limited to 6 s, cut to irLen (0.01..1) of that with a fade, energy-normalised and, with
// reverse, trimmed of its silent tail and reversed. Always two channels; empty when the
// source has no audio, no rate or a value that is not finite. Pure; runs on a pool thread.
juce::AudioBuffer<float> prepareImpulseResponse (const juce::AudioBuffer<float>& source, double sourceRate,
                                                 float irLen, float irSize, bool reverse);

// Seconds a response of sourceSeconds can reach after stretching and the 6 s limit, before irLen.
double irMaxSeconds (double sourceSeconds, double irSize);

// Resamples a response from one rate to another with the windowed-sinc interpolator: same
// alignment (no added delay), ceil(n x to / from) samples, scaled by sqrt (from / to) so the
// response keeps its energy, and a room normalised at its file's rate keeps its level at
// every engine rate. Returns a copy when the rates differ by less than 0.5 Hz.
// `shouldStop` (may be empty) is asked between pieces of the work; once it returns true the
// result is an empty buffer.
juce::AudioBuffer<float> resampleImpulseResponse (const juce::AudioBuffer<float>& response,
                                                  double fromRate, double toRate,
                                                  const std::function<bool()>& shouldStop = {});

// The impulse-response slot of the master section: convolves send D with the prepared
// response and adds the result into "Main".
//
// Convolvers are built off the audio thread and handed over through `incoming`; the audio
// thread adopts one at a block boundary (cross-fading from the old one while its tail still
// sounds) and gives old ones back through an eight-slot retire bin that freeRetired empties.
// The audio thread never builds, deletes or locks.
class IrReverb
{
public:
    static constexpr int numRetireSlots = 8;
    static constexpr int crossfadeSamples = 2048;

    IrReverb() = default;
    ~IrReverb();

    // Never while process runs. Sizes the buffers and rebuilds the convolver for a new rate.
    void prepare (double sampleRate, int blockSize);

    // Samples pool. Keeps a copy of the prepared response and hands a convolver built from
    // it to the audio thread. An empty buffer or a rate of 0 or less removes the response.
    // A response holding a value that is not finite is refused and changes nothing (false).
    // `shouldStop` (may be empty) is asked between the pieces of the build; a build it ends,
    // or one that runs out of memory, changes nothing either (false).
    bool setImpulse (const juce::AudioBuffer<float>& prepared, double sourceRate,
                     const std::function<bool()>& shouldStop = {});

    // audio thread: no allocation, no locks. Reads send D, adds into "Main".
    void process (const float* sendLeft, const float* sendRight, float* mainLeft, float* mainRight,
                  int numSamples, const float* masterValues) noexcept;

    // Any thread but the audio thread: deletes the convolvers the audio thread retired.
    void freeRetired();

    // audio thread: no allocation, no locks. Cuts the tail: filters, predelay and the
    // convolvers' input history are cleared, so switching back on replays nothing old.
    void reset() noexcept;

    // audio thread (and prepare): no allocation, no locks. Puts a convolver into the first
    // free retire slot; true when stored or null, false when all slots are taken.
    bool retire (PartitionedConvolver* convolver) noexcept;

    // A convolver for the stored response at the engine rate, or null without a response.
    // The caller holds `lock`.
    std::unique_ptr<PartitionedConvolver> buildConvolver() const;

    // Read from any thread, for the editor and tests.
    bool hasImpulse() const noexcept { return hasIr.load(); }
    int getImpulseLength() const noexcept { return irLength.load(); }
    int countRetired() const noexcept;
    bool hasIncoming() const noexcept { return incoming.load() != nullptr; }

    // Audio-thread state; read only while process does not run.
    bool isIdle() const noexcept { return tailSilent; }
    bool isCrossfading() const noexcept { return fading != nullptr; }

private:
    // A convolver for `response` at `responseRate`, resampled to the engine rate; null for an
    // empty response or when `shouldStop` ended the build. The caller holds `lock`.
    std::unique_ptr<PartitionedConvolver> convolverFor (const juce::AudioBuffer<float>& response, double responseRate,
                                                        const std::function<bool()>& shouldStop) const;
    void processFilters (float* left, float* right, int numSamples, const float* masterValues) noexcept;
    bool hasFreeRetireSlot() const noexcept;

    std::mutex lock;
    double sampleRate = 48000.0;
    int blockSize = 512;
    juce::AudioBuffer<float> storedIr;          // guarded by lock
    double storedRate = 0.0;                    // guarded by lock
    double builtRate = 0.0;                     // guarded by lock
    std::unique_ptr<PartitionedConvolver> current;
    std::unique_ptr<PartitionedConvolver> fading;
    std::atomic<PartitionedConvolver*> incoming { nullptr };
    std::array<std::atomic<PartitionedConvolver*>, numRetireSlots> retired {};
    int fadePos = 0;
    juce::AudioBuffer<float> predelay;
    int predelayWrite = 0;
    juce::AudioBuffer<float> input, wet, fadeOut;
    float highCutState[4] {};   // z1, z2 left, z1, z2 right
    float lowCutState[4] {};
    std::atomic<bool> hasIr { false };
    std::atomic<int> irLength { 0 };
    int silentSamples = 0;
    bool tailSilent = true;

    JUCE_DECLARE_NON_COPYABLE (IrReverb)
};
