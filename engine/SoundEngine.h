#pragma once

#include "engine/CellChannelState.h"
#include "engine/EngineKit.h"
#include "engine/MasterChain.h"
#include "engine/Modulation.h"
#include "engine/Voice.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <atomic>
#include <utility>

// A sample voice's filter and mix, held back for one stretch of the block so that another
// voice's can run beside it: each filter is a serial chain that leaves most of the processor idle.
struct HeldVoiceMix
{
    // A chunk's filter design and pan, fixed for its samples [at, at + count) of the block.
    struct Chunk { int at, count; float first[4], second[4]; float leftFactor, rightFactor; };

    int cell = -1;             // -1: nothing held
    int mode = 0;
    int from = 0, to = 0;      // block samples held, in order and without a gap
    float* outL = nullptr;     // the cell bus at block sample 0
    float* outR = nullptr;
    float* filterState = nullptr;
    int chunks = 0;
    juce::HeapBlock<Chunk> chunk;
    juce::HeapBlock<float> reads;   // left and right of block sample i at 2i and 2i + 1, unfiltered
    juce::HeapBlock<float> gains;   // envelope, fade and gains of block sample i

    void allocate (int blockSize);
};

// Renders the current kit snapshot on the audio thread: voices into cell buses, each cell's
// strip into the output and send buses, then the master chain on the main pair.
class SoundEngine
{
public:
    static constexpr int numVoices = 64;
    static constexpr int numCells = 128;

    struct OutputBus { float* left = nullptr; float* right = nullptr; };
    using OutputBuses = std::array<OutputBus, 16>;   // bus 0 is "Main"; null pairs are absent

    SoundEngine();

    // Not on the audio thread; never concurrently with render.
    void prepare (double sampleRate, int blockSize);

    // The MIDI of one render call, read where it lies: the host's buffer and the on-screen
    // keyboard's, merged by position (the host's event first where both meet). A copy of the
    // host's events could outgrow any storage reserved in advance. Positions count from
    // `start`; an event before the call is handled at its first sample only with takesEarly,
    // one at or past its end at its end only with takesLate, so the pieces of a split host
    // block share its events out and the first and the last piece take the strays.
    struct BlockEvents
    {
        const juce::MidiBuffer* host = nullptr;
        const juce::MidiBuffer* keyboard = nullptr;
        int start = 0;
        bool takesEarly = true;
        bool takesLate = true;

        // audio thread: no allocation. Calls fn (event, position) in time order for a call of
        // numSamples samples, the position clamped to 0..numSamples.
        template <typename Fn>
        void forEach (int numSamples, Fn&& fn) const;
    };

    // audio thread: no allocation, no locks. Adds min(blockSize, numSamples) samples into
    // outputs; a call of 0 samples handles its events, at position 0, and renders nothing.
    void render (const quib::EngineKit& kit, const BlockEvents& events, const OutputBuses& outputs,
                 int numSamples, const float* master);
    void render (const quib::EngineKit& kit, const juce::MidiBuffer& midi, const OutputBuses& outputs,
                 int numSamples, const float* master)
    {
        render (kit, BlockEvents { &midi }, outputs, numSamples, master);
    }

    // audio thread: fast-releases every voice of the cell.
    void stopCell (int cell) noexcept;

    // Written by processBlock before each render.
    void setTempo (double newBpm) noexcept { bpm = newBpm; }
    double getTempo() const noexcept { return bpm; }
    void setSongPosition (double quarterNotes) noexcept { ppq = quarterNotes; }
    double getSongPosition() const noexcept { return ppq; }

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }

    // The limiter's look-ahead in samples: a thousandth of the rate, at least 8.
    int limiterLookahead() const noexcept { return masterChain.limiterLookahead(); }

    // The impulse-response slot: the processor hands it responses and empties its retire bin.
    IrReverb& getIrReverb() noexcept { return masterChain.irReverb; }

    // Read by the editor on its timers, without locks.
    float getPlayhead (int cell) const noexcept { return playhead[(size_t) cell].load (std::memory_order_relaxed); }
    int getTriggerCount (int cell) const noexcept { return triggerCount[(size_t) cell].load (std::memory_order_relaxed); }
    float takeLimiterGrDb() noexcept { return masterChain.takeLimiterReductionDb(); }
    float getCellCompGrDb (int cell) const noexcept { return cellCompGrDb[(size_t) cell].load (std::memory_order_relaxed); }

    // Controller state as the last events left it.
    float getModWheel() const noexcept { return modWheel; }
    float getAftertouch() const noexcept { return aftertouch; }
    float getPitchBend() const noexcept { return pitchBend; }
    float getController (int number) const noexcept { return controllers[(size_t) (number & 127)]; }
    int countActiveVoices() const noexcept;
    const Voice& getVoice (int slot) const noexcept { return voices[(size_t) slot]; }

private:
    friend struct SoundEngineBenchAccess;   // the voice benchmark times renderVoices and the strips
    friend struct SoundEngineTestAccess;    // modulation tests read the block's master values
    friend struct VoiceLoopTestAccess;      // the voice path tests seed the engine and pick its loop
    friend struct CellStripPairsTestAccess; // the strip pair tests read the sends and cell states
    friend struct VoicePairsTestAccess;     // the voice pair tests read the cell buses

    void resetVoices();
    void renderVoices (const quib::EngineKit& kit, int start, int count);
    void noteOn (const quib::EngineKit& kit, int note, float velocity);
    void releaseNote (const quib::EngineKit& kit, int note);
    // audio thread: no allocation, no locks. May start no voice.
    void startVoice (const quib::EngineKit& kit, int cell, int note, float velocity);
    // audio thread: no allocation, no locks. Adds samples [start, start + count) into the
    // voice's cell bus; may end the voice.
    // With `hold`, a chunk that reads between frames leaves its filter and mix there instead.
    void renderVoice (Voice& voice, const quib::EngineCell& cell, int start, int count, HeldVoiceMix* hold = nullptr);
    // Adds what is held into the cell bus, and holds nothing more; the pair side by side.
    static void releaseHeld (HeldVoiceMix& held) noexcept;
    static void releaseHeldPair (HeldVoiceMix& a, HeldVoiceMix& b) noexcept;
    float triangularRandom() noexcept;
    static void fastRelease (Voice& voice) noexcept;

    // Modulation of one voice: the values its sources are worth at this moment.
    using VoiceSources = VoiceModSources;
    // audio thread, like everything below up to processMaster: no allocation, no locks.
    ModControllers controllerValues() const noexcept { return { modWheel, aftertouch, pitchBend, controllers.data() }; }
    float modSourceValue (const ModSlot& slot, const VoiceSources& sources) const noexcept;
    // out = base moved by the active slots on cell parameters of the requested kind
    // (channel targets or voice targets).
    void modulateCellParams (float* out, const float* base, const std::array<ModSlot, 8>& slots,
                             const VoiceSources& sources, bool channel) noexcept;
    // out = base moved by the active slots on synth parameters (targets 1000..1027).
    void modulateSynthParams (SynthParams& out, const SynthParams& base, const std::array<ModSlot, 8>& slots,
                              const VoiceSources& sources) noexcept;
    // Hz of the voice LFO: lfoRate when free, else the division at the current tempo.
    double voiceLfoRate (const float* cellValues) const noexcept;
    // Sets the voice LFO from its cell's free-running phase at engine sample `sampleTime`.
    void syncVoiceLfo (Voice& voice, const float* cellValues, juce::int64 sampleTime) noexcept;
    // Moves the voice's own LFO on by `ms` milliseconds. Its output is left alone: every
    // chunk works it out from the phase before anything reads it.
    void advanceVoiceLfo (Voice& voice, const float* cellValues, double ms) noexcept;
    // Every sounding, unmuted cell's strip in cell order, consecutive ones in pairs.
    void processCellChannels (const quib::EngineKit& kit, int numSamples, const OutputBuses& outputs);
    void applyMasterModulation (const quib::EngineKit& kit, const float* master, int numSamples);
    void processMaster (const OutputBuses& outputs, int numSamples);
    void clearCellBus (int cell, int numSamples) noexcept;

    std::array<std::atomic<float>, numCells> playhead;
    std::array<std::atomic<int>, numCells> triggerCount;
    std::array<std::atomic<float>, numCells> cellCompGrDb {};
    double sampleRate = 48000.0;
    int blockSize = 512;
    std::array<Voice, numVoices> voices;
    CellChannelStates cellState;
    juce::AudioBuffer<float> cellBuses;   // cell c: channels 2c, 2c + 1
    juce::AudioBuffer<float> sendBuses;   // A reverb, B delay 1, C delay 2, D impulse response
    unsigned long long voiceSerial = 0;
    juce::uint32 synthSeed = 0x2545f491u;
    juce::Random random;
    float modWheel = 0.0f, aftertouch = 0.0f, pitchBend = 0.0f;
    std::array<float, 128> controllers {};
    double bpm = 120.0;
    double ppq = -1.0;
    juce::int64 sampleCounter = 0;
    int eventOffset = 0;
    int blockLength = 0;   // samples of the render call under way
    // Knob positions of modulated cell bases: a skewed range costs a pow per slot and chunk,
    // and a base holds for a whole snapshot. Direct-mapped on target and value.
    struct KnobPositionEntry { int target = -1; float base = 0.0f; double position = 0.0; };
    std::array<KnobPositionEntry, 512> knobPositions {};
    double cellKnobPosition (int target, float base) noexcept;
    bool generalVoiceLoop = false;   // every voice through the general loop: the fast path's reference
    bool pairedStrips = true;        // false: every strip on its own, the pairs' reference
    bool pairedVoices = true;        // false: every voice filtered on its own, the pairs' reference
    // One voice held per filter mode, and one to pair with it.
    std::array<HeldVoiceMix, 7> heldMixes;
    HeldVoiceMix spareMix;
    MasterChain masterChain;
    std::array<float, 68> masterValues {};   // this block's master values, after master modulation
    std::array<double, 2> masterLfoPhase {};
    std::array<float, 2> masterLfoHold {};
};

template <typename Fn>
void SoundEngine::BlockEvents::forEach (int numSamples, Fn&& fn) const
{
    using Iterator = juce::MidiBufferIterator;
    const auto range = [this] (const juce::MidiBuffer* buffer)
    {
        if (buffer == nullptr)
            return std::pair<Iterator, Iterator> (Iterator (nullptr), Iterator (nullptr));
        return std::pair<Iterator, Iterator> (takesEarly ? buffer->cbegin() : buffer->findNextSamplePosition (start),
                                              buffer->cend());
    };
    auto [h, hostEnd] = range (host);
    auto [k, keyboardEnd] = range (keyboard);
    const auto end = (juce::int64) start + numSamples;

    for (;;)
    {
        const bool hasHost = h != hostEnd && (takesLate || (*h).samplePosition < end);
        const bool hasKeyboard = k != keyboardEnd && (takesLate || (*k).samplePosition < end);
        if (! hasHost && ! hasKeyboard)
            return;
        auto& next = hasHost && (! hasKeyboard || (*h).samplePosition <= (*k).samplePosition) ? h : k;
        const auto event = *next;
        ++next;
        fn (event, (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, (juce::int64) event.samplePosition - start));
    }
}
