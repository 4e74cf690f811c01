/*
 * Renders one block of the engine's audio. render() walks the block's MIDI events, rendering every
 * active voice into its cell's bus up to each event before applying that event. It then runs the
 * cell channel strips, the master modulation and the master chain, and publishes each cell's
 * playhead. Voices play either a sample region or a synth. Each renders in chunks through an
 * amplitude envelope, an optional two-stage state-variable filter and a pan, and the fast paths
 * are arranged to give the same bits as the general per-sample loop. Filtered sample voices may
 * hold their chunks' reads in a HeldVoiceMix, so that two voices with the same filter mode run
 * side by side in SIMD lanes. prepare() sizes every buffer and must run before render().
 */
#include "engine/SoundEngine.h"
#include "engine/RepeatedSum.h"
#include "engine/FastMath.h"
#include "engine/CellChannel.h"
#include "engine/MasterParams.h"
#include "processor/model/ModTargets.h"
#include "processor/model/ParamTables.h"

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

SoundEngine::SoundEngine()
{
    // A playhead of -1 means the cell has no sounding sample voice; render() writes -1 again
    // whenever that holds at the end of a block.
    for (auto& p : playhead)     p.store (-1.0f);
    for (auto& t : triggerCount) t.store (0);
    for (auto& g : cellCompGrDb) g.store (0.0f);
    // Uses the member defaults for sample rate and block size until prepare() supplies the real
    // ones.
    masterChain.prepare (sampleRate, blockSize);

    // Modulation reads the parameter tables on the audio thread; they allocate when first built.
    cellSpec (0);
    // Each call is made only for its side effect of building the table before audio starts; index
    // 0 is simply a valid argument.
    synthSpec (0);
    masterSpec (0);
    cellParamRange (0);
}

void SoundEngine::prepare (double newSampleRate, int newBlockSize)
{
    // Voices, buses and the master chain all take their timing from this rate, so every change of
    // it must come through here.
    sampleRate = newSampleRate;
    // Any block size below 2, including zero or a negative value, becomes 1, so the buses always
    // hold at least one sample.
    blockSize = newBlockSize < 2 ? 1 : newBlockSize;

    // Two channels per cell. setSize allocates, so it is called only when the shape actually
    // changes; a repeated prepare with the same settings keeps the buffers.
    if (cellBuses.getNumChannels() != 2 * numCells || cellBuses.getNumSamples() != blockSize)
        cellBuses.setSize (2 * numCells, blockSize);
    // Eight send channels, cleared each block and read by the master chain.
    if (sendBuses.getNumChannels() != 8 || sendBuses.getNumSamples() != blockSize)
        sendBuses.setSize (8, blockSize);
    cellBuses.clear();
    sendBuses.clear();
    for (auto& v : voices)
    {
        // The synth voices run at no less than 8000 Hz, even if the host reports a lower or zero
        // rate.
        v.synthVoice.sampleRate = (float) juce::jmax (sampleRate, 8000.0);
        v.synthVoice.active = false;
        v.synthVoice.prepare();
    }
    masterChain.prepare (sampleRate, blockSize);
    // The held mixes index their reads and gains by block position, so each needs room for a whole
    // block: two floats of reads and one gain per sample.
    for (auto& held : heldMixes)
        held.allocate (blockSize);
    spareMix.allocate (blockSize);

    // Voices from before a rate or size change are dropped rather than carried over with stale
    // positions.
    resetVoices();
}

void SoundEngine::resetVoices()
{
    for (auto& v : voices)
    {
        // A voice is free again once active is false; releasing the sample reference here also
        // lets the sample's data go.
        v.active = false;
        v.position = 0.0;
        v.sample.reset();
        v.releasePending = false;
    }
    resetCellStates (cellState);
    for (auto& p : playhead)
        p.store (-1.0f);
}

int SoundEngine::countActiveVoices() const noexcept
{
    int n = 0;
    for (auto& v : voices)
        n += v.active ? 1 : 0;
    return n;
}

// Cell c owns bus channels 2c and 2c+1; cell 3, for example, uses channels 6 and 7.
void SoundEngine::clearCellBus (int cell, int numSamples) noexcept
{
    cellBuses.clear (2 * cell, 0, numSamples);
    cellBuses.clear (2 * cell + 1, 0, numSamples);
}

//==============================================================================
void SoundEngine::render (const quib::EngineKit& kit, const BlockEvents& events, const OutputBuses& outputs,
                          int numSamples, const float* master)
{
    // The buses hold blockSize samples, so a longer request is clipped to them. blockLength is
    // kept for noteOn, which clears a newly sounding cell's whole block.
    const int n = juce::jlimit (0, blockSize, numSamples);
    blockLength = n;

    // renderVoices sets busActive again for every cell it renders. processCellChannels runs only
    // cells with the flag set, so a bus left uncleared here is never read.
    for (auto& state : cellState)
        state.busActive = false;
    std::array<bool, numCells> cleared {};   // once per cell, however many of its voices sound
    // Only cells with a voice already sounding are cleared now. A cell whose first voice starts
    // within the block is cleared by noteOn at that moment.
    for (auto& v : voices)
        if (v.active && ! cleared[(size_t) v.cell])
        {
            clearCellBus (v.cell, n);
            cleared[(size_t) v.cell] = true;
        }
    for (int ch = 0; ch < sendBuses.getNumChannels(); ++ch)
        sendBuses.clear (ch, 0, n);

    // Start of the stretch of the block not yet rendered; each relevant event renders up to its
    // own position and then moves this on.
    int last = 0;
    events.forEach (n, [&] (const juce::MidiMessageMetadata& metadata, int pos)
    {
        const auto* data = metadata.data;
        // A message with no bytes carries no status and is skipped.
        if (metadata.numBytes < 1)
            return;
        // The high nibble is the status; the MIDI channel in the low nibble is ignored, so every
        // channel drives the engine.
        const int status = data[0] & 0xF0;
        // Missing data bytes count as 0, and the masks keep both in 0..127, so they can index the
        // 128 controllers and notes directly.
        const int d1 = metadata.numBytes > 1 ? (data[1] & 0x7F) : 0;
        const int d2 = metadata.numBytes > 2 ? (data[2] & 0x7F) : 0;

        // By MIDI convention a note-on with velocity 0 counts as a note-off.
        const bool isNoteOn = status == 0x90 && d2 > 0;
        const bool isNoteOff = status == 0x80 || (status == 0x90 && d2 == 0);
        // Only notes, controllers, pitch bend and the two aftertouch kinds split the block; any
        // other message is dropped without cutting the rendering.
        const bool matters = isNoteOn || isNoteOff || status == 0xB0 || status == 0xE0 || status == 0xD0 || status == 0xA0;
        if (! matters)
            return;

        // Voices render up to the event first, so the event takes effect exactly at its sample.
        // Two events at the same position give a count of 0, which renderVoices ignores.
        renderVoices (kit, last, pos - last);
        last = pos;

        if (status == 0xB0)
        {
            // Every controller value is scaled to 0..1; controller 1 also updates modWheel.
            controllers[(size_t) d1] = (float) d2 / 127.0f;
            if (d1 == 1)
                modWheel = (float) d2 / 127.0f;
        }
        else if (status == 0xE0)
        {
            // The two 7-bit bytes form a 14-bit value centred on 8192. For example 0x7F, 0x7F
            // gives 16383 - 8192 = 8191, which is 1.0; 0, 0 gives -8192/8191, which the clamp
            // holds at -1.0; 0, 0x40 gives 0.
            pitchBend = juce::jlimit (-1.0f, 1.0f, (float) (((d2 << 7) | d1) - 8192) / 8191.0f);
        }
        else if (status == 0xD0)
        {
            // Channel pressure carries its value in the first data byte.
            aftertouch = (float) d1 / 127.0f;
        }
        else if (status == 0xA0)
        {
            // Polyphonic aftertouch carries its value in the second byte and sets the same single
            // aftertouch value as channel pressure, whatever the note.
            aftertouch = (float) d2 / 127.0f;
        }
        // startVoice adds this to sampleCounter to find the event's sample time for the LFO phase
        // sync.
        eventOffset = pos;

        if (isNoteOn)
            noteOn (kit, d1, (float) d2 / 127.0f);
        else if (isNoteOff)
            releaseNote (kit, d1);
        else if (status == 0xB0 && (d1 == 120 || d1 == 123))
            for (auto& v : voices)
                if (v.active && v.ampStage != 5)
                    fastRelease (v);
    });

    // An empty block still applies its events, but renders and publishes nothing and does not
    // advance sampleCounter.
    if (n == 0)
    {
        eventOffset = 0;
        return;
    }

    // The stretch after the last relevant event, or the whole block if there was none.
    renderVoices (kit, last, n - last);

    // Cell strips run only after every voice has written its whole block into its bus.
    processCellChannels (kit, n, outputs);

    // Master modulation has to set masterValues before processMaster reads them.
    applyMasterModulation (kit, master, n);
    processMaster (outputs, n);

    // One pass over the voices finds each cell's newest voice.
    std::array<const Voice*, numCells> newestOfCell {};
    // The serial grows with each voice started, so the highest serial among a cell's active voices
    // is its most recently started voice.
    for (auto& v : voices)
        if (v.active && (newestOfCell[(size_t) v.cell] == nullptr || v.serial > newestOfCell[(size_t) v.cell]->serial))
            newestOfCell[(size_t) v.cell] = &v;

    for (int c = 0; c < numCells; ++c)
    {
        const Voice* newest = newestOfCell[(size_t) c];
        float value = -1.0f;
        // Only a sample voice has a playhead, given as a fraction of the whole sample rather than
        // of its region. For example, position 22050 in a 44100-frame sample gives 0.5. The jmax
        // keeps an empty sample from dividing by zero.
        if (newest != nullptr && ! newest->synth && newest->sample != nullptr)
            value = (float) (newest->position / (double) juce::jmax (1, newest->sample->audio.getNumSamples()));
        // The store is skipped when the value has not changed since the last block.
        if (playhead[(size_t) c].load (std::memory_order_relaxed) != value)
            playhead[(size_t) c].store (value, std::memory_order_relaxed);
    }

    // syncVoiceLfo treats sampleCounter as the time of the block's first sample, so it must
    // advance only after everything in the block has run.
    sampleCounter += n;
    eventOffset = 0;
}

void SoundEngine::noteOn (const quib::EngineKit& kit, int note, float velocity)
{
    // The note is masked to 0..127 before indexing the note map; a note mapped to no cell does
    // nothing.
    const auto& cells = kit.noteMap[(size_t) (note & 127)];
    if (cells.empty())
        return;

    // All mapped cells are checked and cleared before any voice starts. A cell that already
    // rendered this block has busActive set and keeps what it has written.
    for (int c : cells)
    {
        bool hasVoice = false;
        for (auto& v : voices)
            hasVoice = hasVoice || (v.active && v.cell == c);
        if (! hasVoice && ! cellState[(size_t) c].busActive)
            clearCellBus (c, blockLength);
    }

    for (int c : cells)
    {
        // Counted for every mapped cell, even when startVoice then declines to start a voice, for
        // example for a velocity outside the cell's range.
        triggerCount[(size_t) c].fetch_add (1, std::memory_order_relaxed);
        startVoice (kit, c, note, velocity);
    }
}

void SoundEngine::releaseNote (const quib::EngineKit& kit, int note)
{
    // Stages 0 to 3 are attack, hold, decay and sustain; 4 is release and 5 is fast release. Only
    // cells whose envelope mode is on (gated) respond to a note-off at all.
    for (auto& v : voices)
        if (v.active && v.note == note && v.ampStage < 4
            && kit.cells[(size_t) v.cell].params[quib::P::envMode] >= 0.5f)
        {
            // A note-off during attack that comes before shortestGateMs is deferred.
            // AmpEnvelope::step then starts the release once the stage time reaches the shorter of
            // the attack and shortestGateMs.
            if (v.ampStage == 0 && v.ageMs < Voice::shortestGateMs)
            {
                v.releasePending = true;
                continue;
            }
            // The release starts from the current level, so cutting an attack or decay short
            // causes no jump.
            v.releaseFrom = v.ampLevel;
            v.ampStage = 4;
            v.stageMs = 0.0;
        }
}

void SoundEngine::stopCell (int cell) noexcept
{
    for (auto& v : voices)
        if (v.active && v.cell == cell && v.ampStage != 5)
            fastRelease (v);
}

//==============================================================================
namespace
{
// A fast release falls linearly from its starting level to silence in this many milliseconds.
constexpr float fastReleaseMs = 4.0f;

// Longest run of samples a voice renders in one go where nothing changes between chunks.
constexpr int maxSampleChunk = 128;

// Switch parameters count as on from 0.5 upward.
inline bool isOn (float value) noexcept { return value >= 0.5f; }

// Rounds a choice or count parameter, halves to even.
inline int roundParam (float value) noexcept { return quib::roundHalfEven ((double) value); }

// The voice filter's mode from a cell's stored values: 0 off, 1 to 6 as the loops take it.
inline int voiceFilterMode (const float* stored) noexcept
{
    // A disabled filter gives mode 0 whatever its type. Any type outside 0..6 is clamped, so
    // runFilter only ever sees 1 to 6.
    const int type = isOn (stored[quib::P::filterOn]) ? roundParam (stored[quib::P::filterType]) : 0;
    return juce::jlimit (0, 6, type);
}

// One trapezoidal state-variable stage: {a1, a2, a3} and k of one design.
struct SvfStage
{
    // g is the prewarped frequency tan(pi * fc / rate) and k the damping. For example, g = 1 and k
    // = 2 give a1 = 1 / (1 + 1 * 3) = 0.25, and a2 = a3 = 0.25.
    float a1 = 0, a2 = 0, a3 = 0, k = 2;

    void design (float g, float damping) noexcept
    {
        k = damping;
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    // Runs x through the stage with states ic1, ic2; returns band-pass and low-pass.
    inline void tick (float x, float& ic1, float& ic2, float& bp, float& lp) const noexcept
    {
        // The two integrator states ic1 and ic2 are updated by the trapezoidal rule, each becoming
        // twice its new output minus its old value. Band-pass and low-pass come out of the same
        // pass.
        const float d = x - ic2;
        bp = a1 * ic1 + a2 * d;
        lp = ic2 + a2 * ic1 + a3 * d;
        ic1 = 2.0f * bp - ic1;
        ic2 = 2.0f * lp - ic2;
    }
};

// The fixed damping of the first stage in the four-pole modes 4 and 5; only the second stage's
// damping follows the resonance.
constexpr float firstStageDamping = 1.848f;

// The voice filter for mode 1..6 on one channel; `state` holds {ic1, ic2} of the first and the second stage.
inline float runFilter (int mode, const SvfStage& first, const SvfStage& second, float x, float* state1, float* state2) noexcept
{
    // Modes 4 and 5 run the first stage and then feed its low-pass, or its x - k*bp - lp output,
    // into the second. So in mode 5, x below is the first stage's output, not the input. The other
    // modes leave state1 untouched.
    float bp, lp;
    if (mode == 4 || mode == 5)
    {
        first.tick (x, state1[0], state1[1], bp, lp);
        x = mode == 4 ? lp : x - firstStageDamping * bp - lp;
    }
    second.tick (x, state2[0], state2[1], bp, lp);
    switch (mode)
    {
        // Low-pass for 1 and 4; the x - k*bp - lp output for 2 and 5; band-pass for 3; x - k*bp
        // for 6.
        case 1: case 4: return lp;
        case 2: case 5: return x - second.k * bp - lp;
        case 3:         return bp;
        default:        return x - second.k * bp;
    }
}

// The amplitude envelope of one voice for one chunk: the stage times hold for the chunk.
struct AmpEnvelope
{
    // attack, hold, decay and release are in milliseconds and are compared with stageMs; sustain
    // is a level. gate is true when the cell holds notes until a note-off.
    float attack, hold, decay, sustain, release;
    bool gate;

    // Sets the level for the sample at stageMs and moves to the next stage where one ends;
    // true when the voice ends here, before this sample sounds.
    inline bool step (int& ampStage, double& stageMs, float& ampLevel, float& releaseFrom, bool& releasePending) const noexcept
    {
        // The level for this sample is set before any change of stage, and stageMs is reset to 0
        // for the new stage. The caller then adds one sample's time, so the next sample starts the
        // new stage one sample in.
        switch (ampStage)
        {
            case 0:
                // An attack of 0.01 ms or less plays at full level at once. Otherwise the level
                // ramps linearly: a 10 ms attack at stageMs 2.5 gives 0.25.
                ampLevel = attack <= 0.01f ? 1.0f : juce::jmin ((float) stageMs / attack, 1.0f);
                // The deferred check comes before the end of the attack. If the attack is shorter
                // than shortestGateMs, a pending release starts at the attack's end instead of
                // moving on to hold.
                if (releasePending && stageMs >= juce::jmin ((double) attack, Voice::shortestGateMs))
                {
                    releasePending = false;
                    releaseFrom = ampLevel;
                    ampStage = 4;
                    stageMs = 0.0;
                }
                else if (stageMs >= attack)
                {
                    ampStage = 1;
                    stageMs = 0.0;
                }
                return false;
            case 1:
                ampLevel = 1.0f;
                if (stageMs >= hold)
                {
                    ampStage = 2;
                    stageMs = 0.0;
                }
                return false;
            case 2:
                ampLevel = cubicFall ((float) stageMs / decay) * (1.0f - sustain) + sustain;
                if (stageMs >= decay)
                {
                    ampStage = 3;
                    stageMs = 0.0;
                    // A non-gated voice whose sustain is at or near zero has nothing left to play
                    // once the decay ends, so it ends here.
                    return sustain <= 0.0001f && ! gate;
                }
                return false;
            case 3:
                ampLevel = sustain;
                // A gated voice holds even a zero sustain until its note-off moves it to release.
                return sustain <= 0.0001f && ! gate;
            case 4:
                ampLevel = cubicFall ((float) stageMs / release) * releaseFrom;
                // The voice ends on the first sample whose stage time reaches the release length.
                return stageMs >= release;
            default:
                // Linear fall from releaseFrom: at 1 ms of a 4 ms fast release from 0.8 the level
                // is 0.75 * 0.8 = 0.6.
                ampLevel = juce::jmax (0.0f, 1.0f - (float) stageMs / fastReleaseMs) * releaseFrom;
                return stageMs >= fastReleaseMs;
        }
    }
};

// The voice filter on both channels at once: lane 0 left, lane 1 right, each lane the scalar
// filter's operations in the same order. The two channels' recurrences share instructions and
// the states stay in registers. A second voice can take lanes 2 and 3.
struct StereoFilter
{
#if defined(__SSE2__) || defined(_M_X64)
    // Each coefficient is loaded once per lane: the first voice's design into lanes 0 and 1, the
    // second's into lanes 2 and 3.
    struct Stage
    {
        __m128 a1, a2, a3, k;

        Stage (const SvfStage& s, const SvfStage& t) noexcept
            : a1 (_mm_setr_ps (s.a1, s.a1, t.a1, t.a1)), a2 (_mm_setr_ps (s.a2, s.a2, t.a2, t.a2)),
              a3 (_mm_setr_ps (s.a3, s.a3, t.a3, t.a3)), k (_mm_setr_ps (s.k, s.k, t.k, t.k)) {}

        inline void tick (__m128 x, __m128& ic1, __m128& ic2, __m128& bp, __m128& lp) const noexcept
        {
            const auto d = _mm_sub_ps (x, ic2);
            bp = _mm_add_ps (_mm_mul_ps (a1, ic1), _mm_mul_ps (a2, d));
            lp = _mm_add_ps (_mm_add_ps (ic2, _mm_mul_ps (a2, ic1)), _mm_mul_ps (a3, d));
            const auto two = _mm_set1_ps (2.0f);
            ic1 = _mm_sub_ps (_mm_mul_ps (two, bp), ic1);
            ic2 = _mm_sub_ps (_mm_mul_ps (two, lp), ic2);
        }
    };

    Stage first, second;
    // The first and second stage's two integrator states, four lanes each; they stay in registers
    // for the filter's lifetime.
    __m128 ic1a, ic2a, ic1b, ic2b;   // first and second stage
    float* state;
    float* otherState;

    // A single voice fills lanes 2 and 3 with a copy of its own design and zero states. Those
    // lanes are computed but never written back, because otherState is null.
    StereoFilter (const SvfStage& f, const SvfStage& s, float* filterState) noexcept
        : StereoFilter (f, s, filterState, f, s, nullptr) {}

    // Voice one in lanes 0 and 1, voice two in lanes 2 and 3.
    StereoFilter (const SvfStage& f, const SvfStage& s, float* filterState,
                  const SvfStage& otherFirst, const SvfStage& otherSecond, float* otherFilterState) noexcept
        : first (f, otherFirst), second (s, otherSecond), state (filterState), otherState (otherFilterState)
    {
        // Zero states stand in for a missing second voice; eight floats match the state layout.
        static constexpr float none[8] {};
        const float* o = otherState != nullptr ? otherState : none;
        // The voice's state array holds the first stage's ic1 and ic2 for left in 0 and 1 and for
        // right in 2 and 3, then the second stage's in 4 to 7. This is the same layout the scalar
        // runFilter calls use.
        ic1a = _mm_setr_ps (state[0], state[2], o[0], o[2]);
        ic2a = _mm_setr_ps (state[1], state[3], o[1], o[3]);
        ic1b = _mm_setr_ps (state[4], state[6], o[4], o[6]);
        ic2b = _mm_setr_ps (state[5], state[7], o[5], o[7]);
    }

    // The states go back to the voices' arrays only here, so the filter must go out of scope
    // before anything reads those arrays again.
    ~StereoFilter()
    {
        alignas (16) float v[4][4];
        _mm_store_ps (v[0], ic1a); _mm_store_ps (v[1], ic2a); _mm_store_ps (v[2], ic1b); _mm_store_ps (v[3], ic2b);
        state[0] = v[0][0]; state[2] = v[0][1]; state[1] = v[1][0]; state[3] = v[1][1];
        state[4] = v[2][0]; state[6] = v[2][1]; state[5] = v[3][0]; state[7] = v[3][1];
        if (otherState != nullptr)
        {
            otherState[0] = v[0][2]; otherState[2] = v[0][3]; otherState[1] = v[1][2]; otherState[3] = v[1][3];
            otherState[4] = v[2][2]; otherState[6] = v[2][3]; otherState[5] = v[3][2]; otherState[7] = v[3][3];
        }
    }

    template <int mode>
    inline void run (float& l, float& r) noexcept
    {
        // Left goes in lane 0 and right in lane 1; lanes 2 and 3 are zero and their results are
        // discarded.
        const auto y = runLanes<mode> (_mm_unpacklo_ps (_mm_set_ss (l), _mm_set_ss (r)));
        l = _mm_cvtss_f32 (y);
        r = _mm_cvtss_f32 (_mm_shuffle_ps (y, y, 1));
    }

    // Left in lane 0 and right in lane 1 of `x` (a second voice's in 2 and 3), filtered in the same lanes.
    template <int mode>
    inline __m128 runLanes (__m128 x) noexcept
    {
        __m128 bp, lp;
        if constexpr (mode == 4 || mode == 5)
        {
            first.tick (x, ic1a, ic2a, bp, lp);
            x = mode == 4 ? lp : _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (_mm_set1_ps (firstStageDamping), bp)), lp);
        }
        second.tick (x, ic1b, ic2b, bp, lp);
        __m128 y;
        if constexpr (mode == 1 || mode == 4)      y = lp;
        else if constexpr (mode == 2 || mode == 5) y = _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (second.k, bp)), lp);
        else if constexpr (mode == 3)              y = bp;
        else                                       y = _mm_sub_ps (x, _mm_mul_ps (second.k, bp));
        return y;
    }
#else
    // Without SSE2 the filter keeps references to the two designs and a copy of the eight states,
    // restored by the destructor as in the SIMD version.
    const SvfStage& first;
    const SvfStage& second;
    float s[8];
    float* state;

    StereoFilter (const SvfStage& f, const SvfStage& sec, float* filterState) noexcept
        : first (f), second (sec), state (filterState)
    {
        std::copy (state, state + 8, s);
    }

    ~StereoFilter() { std::copy (s, s + 8, state); }

    template <int mode>
    inline void run (float& l, float& r) noexcept
    {
        // The scalar filter on the left states (0, 1 and 4, 5), then on the right states (2, 3 and
        // 6, 7).
        l = runFilter (mode, first, second, l, s, s + 4);
        r = runFilter (mode, first, second, r, s + 2, s + 6);
    }
#endif
};

// What a sample voice's chunk reads and where it writes, fixed for the chunk.
struct SampleChunk
{
    // Frame data of the sample's first channel; a mono sample reads it for both sides.
    const float* left;
    const float* right;               // null for a mono sample
    int frames;
    // Holds the chunk's positions plus one more entry, the position after its last sample.
    const double* positions;          // read position of each sample
    bool onFrames;                    // every position a whole frame: plain reads
    // Set whenever the cell is not set to loop. The fade covers the last endFadeLength frames
    // before the region's end, or before its start when playing in reverse.
    bool fadeEnd;                     // a one-shot fades out its last millisecond
    bool reverse;
    // The region bounds and the fade length are in frames of the sample; the fade length is one
    // millisecond at the sample's own rate, such as 44.1 frames at 44100 Hz.
    double regionStart, regionEnd, endFadeLength;
    float voiceGain, volumeGain, leftFactor, rightFactor;
    float* outL;
    float* outR;
};

// The envelope, reads, filter and mix of up to `reach` samples in one loop, one instance per
// filter mode so that nothing but the envelope's stage branches per sample. Returns the
// samples rendered; `ended` when the envelope ended the voice before `reach`.
struct EnvelopeState
{
    // The voice fields the envelope changes, carried into a chunk by value and returned from it,
    // so the render loops work on locals.
    int ampStage;
    double stageMs, ageMs;
    float ampLevel, releaseFrom;
    bool releasePending;
};

// How many samples, of `count` whose stage times are `times`, the envelope holds at one level
// without ending or changing stage: `AmpEnvelope::step` would only set `level` for each.
inline int steadyLevelRun (const AmpEnvelope& env, int ampStage, const double* times, int count, float& level) noexcept
{
    // Only hold, a decay whose sustain is exactly 1, and sustain can hold one level; attack,
    // release and fast release change level every sample and return 0.
    double limit = 0.0;
    switch (ampStage)
    {
        case 1:
            level = 1.0f;
            limit = env.hold;
            break;
        case 2:
            // cubicFall (...) * 0 + 1 is 1 whatever the time.
            if (env.sustain != 1.0f)
                return 0;
            level = 1.0f;
            limit = env.decay;
            break;
        case 3:
            // A sustain that ends the voice must still reach AmpEnvelope::step, so no run is given
            // for it.
            if (env.sustain <= 0.0001f && ! env.gate)
                return 0;
            level = env.sustain;
            return count;
        default:
            return 0;
    }
    // The times only grow within a stage: mostly the whole stretch is below the limit.
    if (count > 0 && times[count - 1] < limit)
        return count;
    int n = 0;
    while (n < count && times[n] < limit)
        ++n;
    return n;
}

// A voice's amplitude envelope through one chunk. The stage times come up front, in the
// caller's `stageTimes`: the same sums as adding sample by sample, but no add waits for the one
// before. Refilled from where a stage ends.
struct ChunkEnvelope
{
    // stageTimes is the caller's array of reach + 1 doubles. filledFrom is the sample whose time
    // sits at stageTimes[0], so sample i reads entry i - filledFrom.
    const AmpEnvelope& envelope;
    double* stageTimes;
    double msPerSample;
    int reach;
    int ampStage;
    double stageMs, ageMs;
    float ampLevel, releaseFrom;
    bool releasePending;
    int filledFrom = 0;

    ChunkEnvelope (const AmpEnvelope& env, const EnvelopeState& e, double ms, int reachIn, double* times) noexcept
        : envelope (env), stageTimes (times), msPerSample (ms), reach (reachIn), ampStage (e.ampStage),
          stageMs (e.stageMs), ageMs (e.ageMs), ampLevel (e.ampLevel), releaseFrom (e.releaseFrom),
          releasePending (e.releasePending)
    {
        // reach + 1 sums: one stage time per sample, plus the time after the chunk's last sample.
        quib::fillRepeatedSums (stageMs, msPerSample, reach, stageTimes);
    }

    // How many samples from i on sound at one level, and the level.
    int steadyRun (int i, float& level) const noexcept
    {
        // Looks only at the samples still left in the chunk from i on.
        return steadyLevelRun (envelope, ampStage, stageTimes + (i - filledFrom), reach - i, level);
    }

    // Sample i's level into ampLevel; true when the voice ends there, before it sounds.
    bool step (int i) noexcept
    {
        stageMs = stageTimes[i - filledFrom];
        const int stageBefore = ampStage;
        if (envelope.step (ampStage, stageMs, ampLevel, releaseFrom, releasePending))
            return true;
        if (ampStage != stageBefore)
        {
            // The new stage begins at the value step set (0), so sample i + 1 gets one sample's
            // time, as the general loop's add after each sample would give. At most reach - i + 1
            // entries are written, which stays within the array.
            quib::fillRepeatedSums (stageMs, msPerSample, reach - i, stageTimes);
            filledFrom = i;
        }
        return false;
    }

    // The state after `rendered` samples.
    EnvelopeState finish (int rendered, bool ended) noexcept
    {
        // An ended voice keeps the stage time of the sample that ended it, as the general loop
        // does when it breaks before its add.
        if (! ended)
            stageMs = stageTimes[rendered - filledFrom];
        // rendered adds of msPerSample, giving the same double as adding once per sample rendered;
        // the sample that ended the voice is not counted.
        ageMs = quib::advanceRepeatedSum (ageMs, msPerSample, rendered);
        return { ampStage, stageMs, ageMs, ampLevel, releaseFrom, releasePending };
    }
};

inline void prefetch (const float* p) noexcept
{
#if defined(__SSE2__) || defined(_M_X64)
    // Only a hint to the cache; it changes no result.
    _mm_prefetch (reinterpret_cast<const char*> (p), _MM_HINT_T0);
#else
    juce::ignoreUnused (p);
#endif
}

// Adds `count` frames read forward from `frame` at one gain: what the per-sample loop does for
// them, in the same order of operations, without its branches.
template <int mode, typename Filter>
inline void mixSteadyRun (const SampleChunk& c, int i, int count, int frame, float common, Filter& filter) noexcept
{
    // The run reads whole consecutive frames forward, so the source is a plain pointer walk; a
    // mono sample reads its one channel for both sides.
    const float* __restrict srcL = c.left + frame;
    const float* __restrict srcR = (c.right != nullptr ? c.right : c.left) + frame;
    float* __restrict outL = c.outL + i;
    float* __restrict outR = c.outR + i;
    const float leftFactor = c.leftFactor, rightFactor = c.rightFactor;
    // Dozens of voices read as many streams, more than the hardware follows: ask for the next
    // stretch while this one mixes.
    const int ahead = juce::jmin (maxSampleChunk, c.frames - frame - count);
    for (int j = 0; j < ahead; j += 16)
    {
        prefetch (srcL + count + j);
        prefetch (srcR + count + j);
    }
    for (int j = 0; j < count; ++j)
    {
        float l = srcL[j], r = srcR[j];
        if constexpr (mode >= 1)
            filter.template run<mode> (l, r);
        // The products are formed in the general loop's order, common * sample * pan factor, so
        // each output sample is bitwise the same.
        outL[j] += common * l * leftFactor;
        outR[j] += common * r * rightFactor;
    }
}

#if defined(__SSE2__) || defined(_M_X64)
// Four reads between frames at once, each lane `cubicInterpolate`'s operations in its order;
// false, with nothing written, when a tap of one of them falls outside the frames.
inline bool cubicInterpolate4 (const float* frames, int count, const double* x, __m128& out) noexcept
{
    // Two doubles per register: reads 0 and 1 in x01, reads 2 and 3 in x23.
    const __m128d x01 = _mm_loadu_pd (x), x23 = _mm_loadu_pd (x + 2);
    // Truncation toward zero. Positions between -1 and 0 truncate to 0 and are then rejected by
    // the index check, so only whole parts of 1 and above get through.
    const __m128i i01 = _mm_cvttpd_epi32 (x01), i23 = _mm_cvttpd_epi32 (x23);
    alignas (16) int index[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (index), _mm_unpacklo_epi64 (i01, i23));
    // Each read needs frames index - 1 to index + 2. In a 100-frame sample that allows indices 1
    // to 97; any other index sends all four reads to the scalar path.
    for (int k = 0; k < 4; ++k)
        if (! (index[k] >= 1 && index[k] + 2 < count))
            return false;

    // The fractions are taken in double from the truncated index and only then narrowed to float.
    const __m128 t = _mm_movelh_ps (_mm_cvtpd_ps (_mm_sub_pd (x01, _mm_cvtepi32_pd (i01))),
                                    _mm_cvtpd_ps (_mm_sub_pd (x23, _mm_cvtepi32_pd (i23))));
    __m128 y0 = _mm_loadu_ps (frames + index[0] - 1);
    __m128 y1 = _mm_loadu_ps (frames + index[1] - 1);
    __m128 y2 = _mm_loadu_ps (frames + index[2] - 1);
    __m128 y3 = _mm_loadu_ps (frames + index[3] - 1);
    // Each register held four consecutive frames of one read; after the transpose, y0 to y3 each
    // hold one tap of all four reads.
    _MM_TRANSPOSE4_PS (y0, y1, y2, y3);

    const __m128 half = _mm_set1_ps (0.5f);
    const __m128 a = _mm_mul_ps (_mm_sub_ps (y2, y0), half);
    const __m128 b = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (y0, _mm_mul_ps (_mm_set1_ps (2.5f), y1)),
                                             _mm_mul_ps (_mm_set1_ps (2.0f), y2)),
                                 _mm_mul_ps (half, y3));
    const __m128 d = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (1.5f), _mm_sub_ps (y1, y2)),
                                 _mm_mul_ps (_mm_sub_ps (y3, y0), half));
    // Horner form of y1 + t(a + t(b + t d)). At t = 0 it gives y1; at t = 1, a + b + d reduces to
    // y2 - y1, which gives y2 in exact arithmetic.
    out = _mm_add_ps (y1, _mm_mul_ps (t, _mm_add_ps (a, _mm_mul_ps (t, _mm_add_ps (b, _mm_mul_ps (t, d))))));
    return true;
}

// A chunk that reads between frames, in three passes: the envelope and the end fade, then the
// reads four at a time, then the filter and the mix. Every sample gets the per-sample loop's
// operations in the same order, so the same bits; apart, the reads share instructions and the
// filter's chain no longer waits behind them, or runs beside another voice's.

// The first two passes: the gain and the unfiltered left and right of each sample rendered,
// into `gains` and, side by side, `reads`. Returns the samples rendered.
MORV_AVX2_CLONES
int readInterpolatedChunk (const SampleChunk& c, const AmpEnvelope& envelope, EnvelopeState& e, double msPerSample,
                           int reach, bool& ended, float* gains, float* reads) noexcept
{
    // Dozens of voices read as many slow streams, more than the hardware follows: ask for the
    // frames of the next two chunks while this one renders.
    {
        // From the position after this chunk, the same distance again twice over, which covers the
        // next two chunks at the current speed. Taking min and max covers reverse play too.
        const double from = c.positions[reach], to = from + 2.0 * (from - c.positions[0]);
        const double last = (double) (c.frames - 1);
        const int lo = (int) juce::jlimit (0.0, last, std::min (from, to) - 1.0);
        // The range is clamped to the sample and limited to 48 frames past lo. For example,
        // positions from 1000 to 1128 give lo = 1127 and hi = 1175.
        const int hi = juce::jmin ((int) juce::jlimit (0.0, last, std::max (from, to) + 3.0), lo + 48);
        for (int f = lo; f <= hi; f += 16)
        {
            prefetch (c.left + f);
            if (c.right != nullptr)
                prefetch (c.right + f);
        }
        // The loop's 16-frame steps can stop short of hi, so hi is prefetched on its own.
        prefetch (c.left + hi);
        if (c.right != nullptr)
            prefetch (c.right + hi);
    }

    double stageTimes[maxSampleChunk + 1];
    ChunkEnvelope env (envelope, e, msPerSample, reach, stageTimes);
    int i = 0;
    // Fills gains with envelope levels. A steady run is written in one go; the sample after it
    // still goes through step in the same iteration.
    for (; i < reach; ++i)
    {
        float level = 0.0f;
        const int run = env.steadyRun (i, level);
        if (run > 0)
        {
            // The run's level becomes the envelope's level, so finish reports the level the last
            // sample actually had.
            env.ampLevel = level;
            std::fill (gains + i, gains + i + run, level);
            i += run;
            if (i == reach)
                break;
        }
        if (env.step (i))
        {
            ended = true;
            break;
        }
        gains[i] = env.ampLevel;
    }
    // The sample at which the envelope ended the voice is not rendered; only those before it are.
    const int rendered = i;
    e = env.finish (rendered, ended);

    // A one-shot's positions only approach its end within a chunk: past its last sample's
    // distance, no sample of the chunk fades.
    const bool fades = c.fadeEnd && rendered > 0
                    && (c.reverse ? c.positions[rendered - 1] - c.regionStart
                                  : c.regionEnd - c.positions[rendered - 1]) < c.endFadeLength;
    for (int j = 0; j < rendered; ++j)
    {
        float fade = 1.0f;
        if (fades)
        {
            const double x = c.positions[j];
            const double distance = c.reverse ? x - c.regionStart : c.regionEnd - x;
            if (distance < c.endFadeLength)
                fade = (float) juce::jmax (distance / c.endFadeLength, 0.0);
        }
        // The product order matches the general loop's common = level * voiceGain * fade *
        // volumeGain, so the gains are bitwise the same.
        gains[j] = gains[j] * c.voiceGain * fade * c.volumeGain;
    }

    // Four reads per pass while every tap lies inside the sample. The first group with a tap
    // outside it stops the pass, and the scalar loop below takes over from that sample.
    int j = 0;
    for (; j + 4 <= rendered; j += 4)
    {
        __m128 l, r;
        if (! cubicInterpolate4 (c.left, c.frames, c.positions + j, l))
            break;
        if (c.right == nullptr)
            r = l;
        else if (! cubicInterpolate4 (c.right, c.frames, c.positions + j, r))
            break;
        // Interleaved as left then right per sample: unpacklo gives l0 r0 l1 r1 and unpackhi gives
        // l2 r2 l3 r3.
        _mm_storeu_ps (reads + 2 * j, _mm_unpacklo_ps (l, r));
        _mm_storeu_ps (reads + 2 * j + 4, _mm_unpackhi_ps (l, r));
    }
    // Leftover samples, fewer than four, and any reads from a group the vector path rejected.
    for (; j < rendered; ++j)
    {
        const double x = c.positions[j];
        const float l = cubicInterpolate (c.left, c.frames, x);
        reads[2 * j] = l;
        reads[2 * j + 1] = c.right != nullptr ? cubicInterpolate (c.right, c.frames, x) : l;
    }
    return rendered;
}

// The third pass: `count` samples' reads through the filter, times their gains and pan, into
// the bus. What one voice mixes over a stretch in which its chunk does not change:
struct ReadsToMix
{
    // Interleaved left and right per sample, as readInterpolatedChunk writes them; gains has one
    // entry per sample.
    const float* reads;
    const float* gains;
    SvfStage first, second;
    float* filterState;
    float leftFactor, rightFactor;
    float* outL;
    float* outR;
};

template <int mode>
void mixReads (const ReadsToMix& r, int count) noexcept
{
    StereoFilter filter (r.first, r.second, r.filterState);
    // Lanes 2 and 3 are zeroed; only lanes 0 and 1 reach the bus.
    const __m128 factors = _mm_setr_ps (r.leftFactor, r.rightFactor, 0.0f, 0.0f);
    for (int k = 0; k < count; ++k)
    {
        // One 64-bit load brings a sample's left and right into lanes 0 and 1 and zeroes the upper
        // lanes.
        __m128 x = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (r.reads + 2 * k)));
        if constexpr (mode >= 1)
            x = filter.template runLanes<mode> (x);
        // gain * sample * pan factor, in the general loop's order.
        const __m128 y = _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (r.gains[k]), x), factors);
        r.outL[k] += _mm_cvtss_f32 (y);
        r.outR[k] += _mm_cvtss_f32 (_mm_shuffle_ps (y, y, 1));
    }
}

// One stretch of two voices' third pass side by side: each voice's lanes as `mixReads` has them.
template <int mode>
void mixReadsPair (const ReadsToMix& a, const ReadsToMix& b, int count) noexcept
{
    StereoFilter filter (a.first, a.second, a.filterState, b.first, b.second, b.filterState);
    const __m128 factors = _mm_setr_ps (a.leftFactor, a.rightFactor, b.leftFactor, b.rightFactor);
    for (int k = 0; k < count; ++k)
    {
        // Voice a's pair goes in the low 64 bits and voice b's in the high, matching the
        // StereoFilter's lane assignment.
        const __m128 x = _mm_castpd_ps (_mm_unpacklo_pd (_mm_load_sd (reinterpret_cast<const double*> (a.reads + 2 * k)),
                                                         _mm_load_sd (reinterpret_cast<const double*> (b.reads + 2 * k))));
        const __m128 gain = _mm_setr_ps (a.gains[k], a.gains[k], b.gains[k], b.gains[k]);
        const __m128 y = _mm_mul_ps (_mm_mul_ps (gain, filter.template runLanes<mode> (x)), factors);
        a.outL[k] += _mm_cvtss_f32 (y);
        a.outR[k] += _mm_cvtss_f32 (_mm_shuffle_ps (y, y, 1));
        // Lanes 2 and 3 are voice b's left and right.
        b.outL[k] += _mm_cvtss_f32 (_mm_shuffle_ps (y, y, 2));
        b.outR[k] += _mm_cvtss_f32 (_mm_shuffle_ps (y, y, 3));
    }
}

SvfStage heldStage (const float* v) noexcept
{
    SvfStage s;
    // The four floats are stored in the order a1, a2, a3, k, as renderVoice records them for each
    // held chunk.
    s.a1 = v[0]; s.a2 = v[1]; s.a3 = v[2]; s.k = v[3];
    return s;
}

// What `held` mixes over its block samples [at, at + count), all inside one of its chunks.
ReadsToMix heldReads (HeldVoiceMix& held, const HeldVoiceMix::Chunk& chunk, int at) noexcept
{
    // at is a block position. The held reads, gains and bus pointers all start at the block's
    // first sample, so one offset lines them up.
    return { held.reads.get() + 2 * at, held.gains.get() + at, heldStage (chunk.first), heldStage (chunk.second),
             held.filterState, chunk.leftFactor, chunk.rightFactor, held.outL + at, held.outR + at };
}

template <int mode>
void mixHeldStretch (HeldVoiceMix& held, int from, int to) noexcept
{
    // Chunks are stored in render order. The filter state passes from one chunk to the next
    // through held.filterState, which each StereoFilter reads on construction and writes back when
    // destroyed.
    for (int c = 0; c < held.chunks; ++c)
    {
        const auto& chunk = held.chunk[c];
        const int begin = juce::jmax (from, chunk.at), end = juce::jmin (to, chunk.at + chunk.count);
        // Skips chunks outside the stretch, including stretches that are empty because from equals
        // to.
        if (begin >= end)
            continue;
        mixReads<mode> (heldReads (held, chunk, begin), end - begin);
    }
}

// Both voices' samples in order: each alone where the other holds nothing, side by side where
// both do, in stretches over which neither's chunk changes.
template <int mode>
void mixHeldPair (HeldVoiceMix& a, HeldVoiceMix& b) noexcept
{
    // The stretch in which both voices hold reads. The part before it goes to each voice alone,
    // then the overlap side by side, then what remains.
    const int from = juce::jmax (a.from, b.from), to = juce::jmin (a.to, b.to);
    if (from >= to)
    {
        mixHeldStretch<mode> (a, a.from, a.to);
        mixHeldStretch<mode> (b, b.from, b.to);
        return;
    }
    mixHeldStretch<mode> (a, a.from, from);
    mixHeldStretch<mode> (b, b.from, from);
    // The chunk indices only move forward, since at grows.
    int ca = 0, cb = 0;
    for (int at = from; at < to;)
    {
        while (a.chunk[ca].at + a.chunk[ca].count <= at)
            ++ca;
        while (b.chunk[cb].at + b.chunk[cb].count <= at)
            ++cb;
        // A side-by-side stretch stops at the next chunk boundary of either voice, because the
        // coefficients and pan are fixed per chunk.
        const int end = juce::jmin (to, a.chunk[ca].at + a.chunk[ca].count, b.chunk[cb].at + b.chunk[cb].count);
        mixReadsPair<mode> (heldReads (a, a.chunk[ca], at), heldReads (b, b.chunk[cb], at), end - at);
        at = end;
    }
    mixHeldStretch<mode> (a, to, a.to);
    mixHeldStretch<mode> (b, to, b.to);
}

template <int mode>
int renderInterpolatedChunk (const SampleChunk& c, const AmpEnvelope& envelope, EnvelopeState& e, double msPerSample,
                             const SvfStage& first, const SvfStage& second, float* filterState, int reach,
                             bool& ended) noexcept
{
    // Room for the longest chunk; the reads are interleaved left and right.
    alignas (16) float gains[maxSampleChunk];
    alignas (16) float reads[2 * maxSampleChunk];
    const int rendered = readInterpolatedChunk (c, envelope, e, msPerSample, reach, ended, gains, reads);
    // With no hold, the third pass follows at once, and the filter state in filterState carries on
    // to the next chunk.
    mixReads<mode> ({ reads, gains, first, second, filterState, c.leftFactor, c.rightFactor, c.outL, c.outR }, rendered);
    return rendered;
}
#endif

template <int mode>
int renderSampleChunk (const SampleChunk& c, const AmpEnvelope& envelope, EnvelopeState& e, double msPerSample,
                       const SvfStage& first, const SvfStage& second, float* filterState, int reach, bool& ended) noexcept
{
#if defined(__SSE2__) || defined(_M_X64)
    // On SSE2 targets only chunks whose reads fall on whole frames take the loop below; the others
    // go to the three-pass path.
    if (! c.onFrames)
        return renderInterpolatedChunk<mode> (c, envelope, e, msPerSample, first, second, filterState, reach, ended);
#endif
    // Built once for the chunk; its destructor writes the states back to filterState when the
    // function returns.
    StereoFilter filter (first, second, filterState);
    double stageTimes[maxSampleChunk + 1];
    ChunkEnvelope env (envelope, e, msPerSample, reach, stageTimes);

    // Reads forward from whole frames: a stretch at one level can skip the per-sample work.
    const bool plainForward = c.onFrames && ! c.reverse;

    int i = 0;
    for (; i < reach; ++i)
    {
        if (plainForward)
        {
            float level = 0.0f;
            int run = env.steadyRun (i, level);
            if (run > 0)
            {
                // Whole consecutive frames inside the sample and outside the end fade.
                const double from = c.positions[i];
                // The run shrinks until its last position is exactly run - 1 frames past the
                // first, inside the sample, and short of the end fade. For example, positions 10,
                // 11, 12, 13, 0, 1, 2, 3 after a loop wrap shrink a run of 8 to 4, since 13 - 10 =
                // 3.
                while (run > 0 && (c.positions[i + run - 1] - from != (double) (run - 1)
                                   || c.positions[i + run - 1] > (double) (c.frames - 1)
                                   || (c.fadeEnd && c.regionEnd - c.positions[i + run - 1] < c.endFadeLength)))
                    --run;
                // A run that shrank to nothing, or one starting before frame 0, falls through to
                // the per-sample path.
                if (run > 0 && from >= 0.0)
                {
                    env.ampLevel = level;
                    // The factor 1.0f stands where the fade sits in the general loop's product and
                    // keeps its order, so the result is bitwise the same.
                    const float common = env.ampLevel * c.voiceGain * 1.0f * c.volumeGain;
                    mixSteadyRun<mode> (c, i, run, (int) from, common, filter);
                    // After a run, i is the first sample not yet rendered, and it still goes
                    // through step below.
                    i += run;
                    if (i == reach)
                        break;
                }
            }
        }

        // The ending sample is neither mixed nor counted.
        if (env.step (i))
        {
            ended = true;
            break;
        }

        const double x = c.positions[i];
        float l, r;
        if (c.onFrames)
        {
            // The frame index is clamped to the sample, so a read just outside it repeats the edge
            // frame.
            const int frame = juce::jlimit (0, c.frames - 1, (int) x);
            l = c.left[frame];
            r = c.right != nullptr ? c.right[frame] : l;
        }
        else
        {
            l = cubicInterpolate (c.left, c.frames, x);
            r = c.right != nullptr ? cubicInterpolate (c.right, c.frames, x) : l;
        }

        float fade = 1.0f;
        if (c.fadeEnd)
        {
            const double distance = c.reverse ? x - c.regionStart : c.regionEnd - x;
            // The fade is linear over the last millisecond: with a 44.1-frame fade length, a
            // position 22.05 frames from the end gets 0.5.
            if (distance < c.endFadeLength)
                fade = (float) juce::jmax (distance / c.endFadeLength, 0.0);
        }

        if constexpr (mode >= 1)
            filter.template run<mode> (l, r);

        const float common = env.ampLevel * c.voiceGain * fade * c.volumeGain;
        c.outL[i] += common * l * c.leftFactor;
        c.outR[i] += common * r * c.rightFactor;
    }

    e = env.finish (i, ended);
    return i;
}

int renderSampleChunk (int mode, const SampleChunk& c, const AmpEnvelope& envelope, EnvelopeState& e, double msPerSample,
                       const SvfStage& first, const SvfStage& second, float* filterState, int reach, bool& ended) noexcept
{
    // Mode 0 and below run unfiltered; anything above 5 runs mode 6.
    switch (mode < 1 ? 0 : mode)
    {
        case 0:  return renderSampleChunk<0> (c, envelope, e, msPerSample, first, second, filterState, reach, ended);
        case 1:  return renderSampleChunk<1> (c, envelope, e, msPerSample, first, second, filterState, reach, ended);
        case 2:  return renderSampleChunk<2> (c, envelope, e, msPerSample, first, second, filterState, reach, ended);
        case 3:  return renderSampleChunk<3> (c, envelope, e, msPerSample, first, second, filterState, reach, ended);
        case 4:  return renderSampleChunk<4> (c, envelope, e, msPerSample, first, second, filterState, reach, ended);
        case 5:  return renderSampleChunk<5> (c, envelope, e, msPerSample, first, second, filterState, reach, ended);
        default: return renderSampleChunk<6> (c, envelope, e, msPerSample, first, second, filterState, reach, ended);
    }
}
}

void HeldVoiceMix::allocate (int blockSize)
{
    // Past the first chunk every held chunk is whole, and all lie in one render call.
    chunk.allocate ((size_t) (blockSize / 32 + 2), true);
    reads.allocate ((size_t) (2 * blockSize), true);
    gains.allocate ((size_t) blockSize, true);
    // cell -1 marks the mix as holding nothing.
    cell = -1;
    chunks = 0;
}

namespace
{
template <typename Fn>
void withFilterMode (int mode, Fn&& fn) noexcept
{
    // Turns a run-time filter mode into a compile-time one; any mode outside 1..5 runs as 6.
    // Callers pass only modes from 1 upward.
    switch (mode)
    {
        case 1:  fn (std::integral_constant<int, 1>()); break;
        case 2:  fn (std::integral_constant<int, 2>()); break;
        case 3:  fn (std::integral_constant<int, 3>()); break;
        case 4:  fn (std::integral_constant<int, 4>()); break;
        case 5:  fn (std::integral_constant<int, 5>()); break;
        default: fn (std::integral_constant<int, 6>()); break;
    }
}
}

void SoundEngine::releaseHeld (HeldVoiceMix& held) noexcept
{
#if defined(__SSE2__) || defined(_M_X64)
    // Mixes everything held into its bus and frees the mix. Without SSE2 nothing is ever held, so
    // only the reset below runs.
    if (held.cell >= 0)
        withFilterMode (held.mode, [&] (auto mode) { mixHeldStretch<decltype (mode)::value> (held, held.from, held.to); });
#endif
    held.cell = -1;
    held.chunks = 0;
}

void SoundEngine::releaseHeldPair (HeldVoiceMix& a, HeldVoiceMix& b) noexcept
{
#if defined(__SSE2__) || defined(_M_X64)
    jassert (a.mode == b.mode);
    // The pair runs side by side only when both hold reads and share a filter mode; otherwise each
    // is released alone. After a pair has run, the two releaseHeld calls only reset.
    if (a.cell >= 0 && b.cell >= 0 && a.mode == b.mode)
    {
        withFilterMode (a.mode, [&] (auto mode) { mixHeldPair<decltype (mode)::value> (a, b); });
        a.cell = b.cell = -1;
        a.chunks = b.chunks = 0;
    }
#endif
    releaseHeld (a);
    releaseHeld (b);
}

void SoundEngine::fastRelease (Voice& v) noexcept
{
    // Fast release starts from the current level and drops any deferred note-off.
    v.releaseFrom = v.ampLevel;
    v.ampStage = 5;
    v.stageMs = 0.0;
    v.releasePending = false;
}

float SoundEngine::triangularRandom() noexcept
{
    const float u1 = random.nextFloat();
    const float u2 = random.nextFloat();
    // Two values drawn from nextFloat, summed, minus 1: triangular around 0, with the extremes far
    // rarer than values near zero.
    return u1 + u2 - 1.0f;
}

float SoundEngine::modSourceValue (const ModSlot& slot, const VoiceSources& sources) const noexcept
{
    return cellModSourceValue (slot, sources, controllerValues());
}

void SoundEngine::modulateCellParams (float* out, const float* base, const std::array<ModSlot, 8>& slots,
                                      const VoiceSources& sources, bool channel) noexcept
{
    // Every value starts as the stored one; only targets that get a nonzero delta change.
    std::copy (base, base + quib::numCellParams, out);

    ModDeltas deltas;
    // The same slot list serves two passes: channel targets when channel is true for the cell
    // strip, all others when it is false for the voice.
    for (const auto& slot : slots)
        if (quib::isModSlotActive (slot) && slot.target < quib::numCellParams && isChannelTarget (slot.target) == channel)
            deltas.add (slot.target, slot.amount * modSourceValue (slot, sources));

    for (int i = 0; i < deltas.size(); ++i)
        if (deltas.delta (i) != 0.0f)
        {
            const int t = deltas.target (i);
            // Each delta moves the value from the knob position of its stored value within the
            // parameter's range, not from the raw value.
            out[t] = moveFromKnobPosition (cellParamRange (t), cellKnobPosition (t, base[t]), deltas.delta (i));
        }
}

double SoundEngine::cellKnobPosition (int target, float base) noexcept
{
    const auto bits = juce::readUnaligned<juce::uint32> (&base);
    // The float's bit pattern and the target are mixed with fixed multipliers. The shift keeps the
    // top 9 bits, so the index runs from 0 to 511.
    auto& entry = knobPositions[(size_t) (((bits ^ (bits >> 15)) * 2654435761u + (juce::uint32) target * 40503u) >> 23)];
    // A hit needs the same target and the exact same bits; on a miss the entry is replaced with a
    // freshly computed position.
    if (entry.target != target || juce::readUnaligned<juce::uint32> (&entry.base) != bits)
        entry = { target, base, knobPosition (cellParamRange (target), base) };
    return entry.position;
}

void SoundEngine::modulateSynthParams (SynthParams& out, const SynthParams& base, const std::array<ModSlot, 8>& slots,
                                       const VoiceSources& sources) noexcept
{
    out = base;

    ModDeltas deltas;
    // Synth targets are numbered from 1000, so target 1003 is synth parameter 3.
    for (const auto& slot : slots)
        if (quib::isModSlotActive (slot) && slot.target >= 1000 && slot.target < 1000 + numSynthParams)
            deltas.add (slot.target - 1000, slot.amount * modSourceValue (slot, sources));

    for (int i = 0; i < deltas.size(); ++i)
        if (deltas.delta (i) != 0.0f)
        {
            const int id = deltas.target (i);
            // Unlike cell parameters, synth values move within their range from the raw stored
            // value.
            setSynthParam (out, id, modulateInRange (synthParamRange (id), getSynthParam (base, id), deltas.delta (i)));
        }
}

double SoundEngine::voiceLfoRate (const float* p) const noexcept
{
    const int division = roundParam (p[quib::P::lfoSync]);
    // A division of 0 or below means free-running at the lfoRate value, in cycles per second.
    if (division <= 0)
        return p[quib::P::lfoRate];
    // Synced: beats per second divided by beats per cycle. At 120 bpm with 1 beat per cycle that
    // is 2 cycles per second.
    return bpm / 60.0 / cellLfoSyncBeats (division);
}

void SoundEngine::syncVoiceLfo (Voice& voice, const float* p, juce::int64 t) noexcept
{
    namespace P = quib::P;
    // The phase lives in the cell's state, shared by all its voices, so voices started in the same
    // cell share one LFO cycle.
    auto& state = cellState[(size_t) voice.cell];
    const int division = roundParam (p[P::lfoSync]);
    const bool never = state.lfoLastSample < 0;
    // A voice behind the cell's last update only reads the phase: moving the cell's time back
    // would let the next voice count the same samples again, and the LFO would run as many
    // times too fast as voices sound.
    const bool behind = ! never && t < state.lfoLastSample;

    double phase;
    if (division > 0 && ppq >= 0.0)
    {
        // With host sync and a known ppq, the phase comes from the host's position at the block's
        // start plus the event's offset. For example, 24000 samples at 48 kHz and 120 bpm is 1
        // beat; with ppq 4 and 2 beats per cycle, the phase is 2.5.
        phase = ((double) (t - sampleCounter) / sampleRate * bpm / 60.0 + ppq) / cellLfoSyncBeats (division);
    }
    else
    {
        // Rate, tempo and snapshot hold for the whole block, so one line serves all its moments.
        const double rate = voiceLfoRate (p);
        // The first call in a block extends the phase from the last update up to this moment and
        // anchors there. Later calls in the same block measure from that anchor.
        if (state.lfoAnchorSample < sampleCounter)
        {
            state.lfoAnchorPhase = state.lfoPhase + (never ? 0.0 : rate * (double) (t - state.lfoLastSample) / sampleRate);
            state.lfoAnchorSample = t;
        }
        phase = state.lfoAnchorPhase + rate * (double) (t - state.lfoAnchorSample) / sampleRate;
    }

    // The whole part numbers the cycle. A random hold value belongs to each cycle, and the voice
    // sees only the fraction.
    const double cycle = std::floor (phase);
    float hold = state.lfoHoldValue;
    if (behind)
    {
        // A voice behind the cell's time takes the hold of its cycle from the last four kept, or
        // the current hold if that cycle is no longer among them.
        for (int i = 0; i < 4; ++i)
            if (state.lfoPastCycles[i] == cycle)
                hold = state.lfoPastHolds[i];
    }
    else
    {
        if (never || cycle != state.lfoCycle)
        {
            // On a new cycle the history shifts by one, dropping the oldest, and a fresh hold in
            // -1..1 is drawn for the new cycle.
            for (int i = 3; i > 0; --i)
            {
                state.lfoPastCycles[i] = state.lfoPastCycles[i - 1];
                state.lfoPastHolds[i] = state.lfoPastHolds[i - 1];
            }
            state.lfoPastCycles[0] = state.lfoCycle;
            state.lfoPastHolds[0] = state.lfoHoldValue;
            state.lfoHoldValue = 2.0f * random.nextFloat() - 1.0f;
        }
        state.lfoPhase = phase;
        state.lfoCycle = cycle;
        state.lfoLastSample = t;
        hold = state.lfoHoldValue;
    }

    voice.lfoPhase = (float) (phase - cycle);
    voice.lfoHold = hold;
    voice.lfoOutput = lfoValue (roundParam (p[P::lfoShape]), phase - cycle, hold);
}

void SoundEngine::advanceVoiceLfo (Voice& voice, const float* p, double ms) noexcept
{
    // Advances by the chunk's milliseconds at the rate read from values, so a modulated rate takes
    // effect. Crossing a whole cycle wraps the phase and draws a new hold.
    double phase = (double) voice.lfoPhase + voiceLfoRate (p) * ms / 1000.0;
    if (phase >= 1.0)
    {
        phase -= std::floor (phase);
        voice.lfoHold = 2.0f * random.nextFloat() - 1.0f;
    }
    voice.lfoPhase = (float) phase;
}

void SoundEngine::startVoice (const quib::EngineKit& kit, int c, int note, float velocity)
{
    namespace P = quib::P;
    const auto& engineCell = kit.cells[(size_t) c];
    const float* p = engineCell.params;

    // For example, velocity 0.5 gives 63.5, which rounds to 64; the clamp keeps velocity 0 at 1.
    const int v = juce::jlimit (1, 127, quib::roundHalfEven ((double) velocity * 127.0));

    // At most 16 layers are considered; any further layers in range are ignored.
    const quib::EngineLayer* candidates[16];
    int numCandidates = 0;
    for (const auto& layer : engineCell.layers)
        if (layer.velLow <= v && v <= layer.velHigh)
        {
            candidates[numCandidates++] = &layer;
            if (numCandidates == 16)
                break;
        }

    // A sample cell with no layer for this velocity starts nothing; the trigger count was already
    // raised.
    if (numCandidates == 0 && ! engineCell.isSynth)
        return;

    // The cell's velocity range may be stored in either order; a velocity outside it starts no
    // voice.
    const int lo = roundParam (juce::jmin (p[P::velRangeLow], p[P::velRangeHigh]));
    const int hi = roundParam (juce::jmax (p[P::velRangeLow], p[P::velRangeHigh]));
    if (v < lo || v > hi)
        return;
    const float crossFade = velocityWindowGain (v, p[P::velRangeLow], p[P::velRangeHigh], p[P::velFade]);

    auto& state = cellState[(size_t) c];
    const quib::EngineLayer* layer = nullptr;
    if (! engineCell.isSynth)
    {
        // The counter wraps as an unsigned value and advances once for each voice started. With 3
        // candidates and counter 7, layer 1 plays and the counter becomes 8.
        const auto r = (juce::uint32) state.roundRobin;
        layer = candidates[r % (juce::uint32) numCandidates];
        state.roundRobin = (std::int32_t) (r + 1u);
    }

    const int group = roundParam (p[P::choke]);
    // A choke group above 0 fast-releases voices of other cells in the same group; voices of this
    // cell are left to the voice limit below.
    if (group > 0)
        for (auto& other : voices)
            if (other.active && other.cell != c && other.ampStage != 5
                && roundParam (kit.cells[(size_t) other.cell].params[P::choke]) == group)
                fastRelease (other);

    const int limit = roundParam (p[P::voices]);
    // Fast-releases this cell's oldest voice until fewer than the limit remain sounding; fading
    // voices no longer count. With a limit of 2 and two sounding voices, one pass releases the
    // older. A limit of 0 or below releases them all.
    for (;;)
    {
        int count = 0;
        Voice* oldest = nullptr;
        for (auto& other : voices)
            if (other.active && other.cell == c && other.ampStage != 5)
            {
                ++count;
                if (oldest == nullptr || other.serial < oldest->serial)
                    oldest = &other;
            }
        if (oldest == nullptr || count < limit)
            break;
        fastRelease (*oldest);
    }

    Voice* slot = nullptr;
    for (auto& candidate : voices)
        if (! candidate.active)
        {
            slot = &candidate;
            break;
        }
    // With every slot busy, the voice with the lowest serial is taken, whatever its cell or stage,
    // and cut off.
    if (slot == nullptr)
    {
        slot = &voices[0];
        for (auto& candidate : voices)
            if (candidate.serial < slot->serial)
                slot = &candidate;
    }
    auto& voice = *slot;

    voice.velocity = (float) v / 127.0f;
    voice.randomValue = 2.0f * random.nextFloat() - 1.0f;
    voice.lfoPhase = 0.0f;
    voice.lfoHold = 2.0f * random.nextFloat() - 1.0f;
    // Sets the output each shape starts at, so that modulation at the start has a value before the
    // LFO first runs.
    switch (roundParam (p[P::lfoShape]))
    {
        case 1: case 2: voice.lfoOutput = -1.0f; break;
        case 3:         voice.lfoOutput = 1.0f; break;
        case 4:         voice.lfoOutput = voice.lfoHold; break;
        default:        voice.lfoOutput = 0.0f; break;
    }
    // syncVoiceLfo reads the cell's state through voice.cell, so the cell must be set before it is
    // called.
    voice.cell = c;
    if (isOn (p[P::lfoPhaseMode]))
        syncVoiceLfo (voice, p, sampleCounter + eventOffset);
    // A zero attack starts the envelope at full level; otherwise it starts from silence.
    voice.modEnvLevel = p[P::modAttack] <= 0.0f ? 1.0f : 0.0f;
    voice.modEnvReleaseStart = -1.0;
    voice.modEnvReleaseLevel = 0.0f;
    voice.filterEnvLevel = p[P::fEnvAttack] <= 0.0f ? 1.0f : 0.0f;
    voice.filterEnvReleaseStart = -1.0;
    voice.filterEnvReleaseLevel = 0.0f;
    // processCellChannels uses the last started voice's velocity and random value as sources for
    // the channel modulation.
    state.lastVelocity = voice.velocity;
    state.lastRandom = voice.randomValue;

    float values[quib::numCellParams];
    std::copy (p, p + quib::numCellParams, values);
    VoiceSources sources;
    if (engineCell.modActive)
    {
        // At the start the amplitude envelope source is 0. The mod envelope source is its level
        // scaled by velocity as set by modEnvVel.
        sources = { voice.velocity, voice.randomValue,
                    (voice.velocity * p[P::modEnvVel] + 1.0f - p[P::modEnvVel]) * voice.modEnvLevel,
                    voice.lfoOutput, 0.0f };
        modulateCellParams (values, p, engineCell.mods, sources, false);
    }

    if (layer != nullptr)
    {
        const double length = (double) layer->sample->audio.getNumSamples();
        // Start and end are fractions of the sample, possibly modulated, and may come in either
        // order.
        const double a = (double) values[P::start] * length;
        const double b = (double) values[P::end] * length;
        voice.regionStart = juce::jmin (a, b);
        voice.regionEnd = juce::jmax (a, b);
        // A region shorter than 16 frames is widened to 16, but not past the sample's end. In a
        // 1000-frame sample, 500..505 becomes 500..516, while 995..1000 stays 5 frames.
        if (voice.regionEnd - voice.regionStart < 16.0)
            voice.regionEnd = juce::jmin (voice.regionStart + 16.0, length);
    }
    else
    {
        voice.regionStart = voice.regionEnd = 0.0;
    }

    voice.note = note;
    voice.active = true;
    voice.cell = c;
    voice.synth = engineCell.isSynth;
    voice.releasePending = false;

    if (engineCell.isSynth)
    {
        voice.sample.reset();
        // Each synth voice gets a different seed; the unsigned value wraps.
        synthSeed -= 0x61C88647u;
        SynthParams settings = engineCell.synth;
        if (engineCell.synthModActive)
            modulateSynthParams (settings, engineCell.synth, engineCell.mods, sources);
        voice.synthVoice.start (settings, 1.0f, 0.0f, synthSeed);
    }
    else
    {
        voice.sample = layer->sample;
    }

    voice.reverse = isOn (p[P::reverse]);
    // Reverse play starts one frame before the region's end.
    voice.position = voice.reverse ? voice.regionEnd - 1.0 : voice.regionStart;
    // With velVolume 0 the gain is 1. With velVolume 1, velocity 0.5 gives 0.5^1.6, about 0.33.
    // The velocity window's cross-fade then scales it.
    voice.gain = ((std::pow (voice.velocity, 1.6f) - 1.0f) * p[P::velVolume] + 1.0f) * crossFade;
    voice.pitchOffset = voice.velocity * p[P::velPitch];
    if (isOn (p[P::keyTrack]) && engineCell.keyLow >= 0)
        voice.pitchOffset = (float) (note - engineCell.keyLow) + voice.velocity * p[P::velPitch];
    // At full velocity the factor is 1. With velFilter 1, velocity 0.5 lowers the cutoff by 2.5
    // octaves, a factor of about 0.177.
    voice.filterFactor = std::exp2 (p[P::velFilter] * -5.0f * (1.0f - voice.velocity));
    voice.startDelay = 0;

    if (isOn (p[P::humOn]))
    {
        if (p[P::humLevel] > 0.0f)
        {
            // A random gain within plus or minus humLevel dB, weighted toward 0 dB.
            const float db = triangularRandom() * p[P::humLevel];
            voice.gain *= db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
        }
        if (p[P::humPitch] > 0.0f)
            voice.pitchOffset += triangularRandom() * p[P::humPitch] / 100.0f;
        if (p[P::humFilter] > 0.0f)
            voice.filterFactor *= std::exp2 (triangularRandom() * p[P::humFilter]);
        if (p[P::humTime] > 0.0f)
            voice.startDelay = quib::roundHalfEven ((double) random.nextFloat() * p[P::humTime] * 0.001 * sampleRate);
    }

    voice.ampStage = 0;
    voice.stageMs = 0.0;
    voice.ampLevel = 0.0f;
    voice.ageMs = 0.0;
    // Serials only grow, so they order voices by start time for stealing, the voice limit and the
    // playhead.
    voice.serial = ++voiceSerial;
    // A new voice's filter starts from silence, not from the previous owner's state.
    std::fill (std::begin (voice.filterState), std::end (voice.filterState), 0.0f);
}

void SoundEngine::renderVoices (const quib::EngineKit& kit, int start, int count)
{
    if (count <= 0)
        return;
    // Holding needs the option switched on and the held buffers allocated by prepare.
    const bool pairing = pairedVoices && spareMix.reads != nullptr;
    for (auto& v : voices)
        if (v.active)
        {
            // Marks the bus as written for this block, so the cell strip runs on it and noteOn
            // will not clear it.
            cellState[(size_t) v.cell].busActive = true;
            const auto& cell = kit.cells[(size_t) v.cell];
            HeldVoiceMix* hold = nullptr;
            int mode = 0;
            if (pairing)
            {
                // What a voice holds adds into its bus before the next voice of its cell does.
                for (auto& held : heldMixes)
                    if (held.cell == v.cell)
                        releaseHeld (held);
                mode = voiceFilterMode (cell.params);
                // Only filtered sample voices hold; synth and unfiltered voices mix directly. The
                // free mix for this filter mode is used first, otherwise the spare.
                if (mode >= 1 && ! v.synth)
                    hold = heldMixes[(size_t) mode].cell < 0 ? &heldMixes[(size_t) mode] : &spareMix;
            }
            renderVoice (v, cell, start, count, hold);
            // A spare that took any reads is paired at once with the mix for its mode. That mix
            // belongs to another cell, because any mix for this voice's cell was released just
            // before, so the two add into different buses.
            if (hold == &spareMix && spareMix.cell >= 0)
                releaseHeldPair (heldMixes[(size_t) mode], spareMix);
        }
    // Everything still held is mixed before returning, so the whole stretch is in the buses before
    // the next event changes anything.
    for (auto& held : heldMixes)
        if (held.cell >= 0)
            releaseHeld (held);
}

void SoundEngine::renderVoice (Voice& voice, const quib::EngineCell& cell, int start, int count, HeldVoiceMix* hold)
{
    namespace P = quib::P;

    if (voice.startDelay > 0)
    {
        // A humanised start delay uses up samples before the voice sounds; the envelope and
        // position do not advance during it.
        const int skip = juce::jmin (count, (int) voice.startDelay);
        voice.startDelay -= skip;
        start += skip;
        count -= skip;
        if (count <= 0)
            return;
    }

    const float* stored = cell.params;
    const bool gate = isOn (stored[P::envMode]);
    const int filterMode = voiceFilterMode (stored);
    const double rate = sampleRate;
    // For example, 1000/48000, about 0.0208 ms per sample.
    const double msPerSample = 1000.0 / rate;
    auto& state = cellState[(size_t) voice.cell];

    const float* left = nullptr;
    const float* right = nullptr;
    int frames = 0;
    double stepBase = 1.0, endFadeLength = 1.0;
    if (! voice.synth)
    {
        // A sample voice without sample data ends at once.
        if (voice.sample == nullptr)
        {
            voice.active = false;
            return;
        }
        const auto& audio = voice.sample->audio;
        frames = audio.getNumSamples();
        if (frames < 1 || audio.getNumChannels() < 1)
        {
            voice.active = false;
            voice.sample.reset();
            return;
        }
        left = audio.getReadPointer (0);
        right = audio.getNumChannels() > 1 ? audio.getReadPointer (1) : nullptr;
        // Frames of the sample per output sample: a 44100 Hz sample at 48000 Hz steps 0.91875
        // frames.
        stepBase = voice.sample->sampleRate / rate;
        endFadeLength = voice.sample->sampleRate / 1000.0;
    }
    const double regionSpan = voice.regionEnd - voice.regionStart;
    // A region of one frame or less never loops, even on a looping cell.
    const bool canLoop = cell.loop && regionSpan > 1.0;

    // Pointers at the stretch's first sample; chunk offsets are added to them.
    float* outL = cellBuses.getWritePointer (2 * voice.cell, start);
    float* outR = cellBuses.getWritePointer (2 * voice.cell + 1, start);

    float modulated[quib::numCellParams];
    const float* values = stored;
    SynthParams synthSettings;

    // Without modulation, synth or pitch or filter envelope nothing is worked out per chunk that
    // could change between chunks, so a sample voice renders in longer chunks.
    const bool unchanging = ! voice.synth && ! cell.modActive && stored[P::pitchAmount] == 0.0f
                         && (filterMode < 1 || ! (std::abs (stored[P::fEnvAmount]) > 0.001f));
    // The synth's per-chunk buffers hold 32 samples, and synth voices never count as unchanging,
    // so they always render in chunks of 32.
    const int chunkLength = unchanging && ! generalVoiceLoop ? maxSampleChunk : 32;

    bool ended = false;
    int offset = 0;
    while (offset < count && ! ended)
    {
        const int n = juce::jmin (chunkLength, count - offset);

        if (cell.modActive)
        {
            // Modulation is worked out once per chunk: the mod envelope, the LFO output at the
            // current phase, and a fresh sync when the phase mode is on.
            envelopeLevel (voice.modEnvLevel, voice.modEnvReleaseStart, voice.modEnvReleaseLevel, voice.ageMs,
                           voice.ampStage >= 4, stored[P::modAttack], stored[P::modHold], stored[P::modDecay],
                           stored[P::modSustain], stored[P::modRelease]);
            voice.lfoOutput = lfoValue (roundParam (stored[P::lfoShape]), voice.lfoPhase, voice.lfoHold);
            if (isOn (stored[P::lfoPhaseMode]))
                syncVoiceLfo (voice, stored, sampleCounter + start + offset);
            const float modEnv = (voice.velocity * stored[P::modEnvVel] + 1.0f - stored[P::modEnvVel]) * voice.modEnvLevel;
            const VoiceSources sources { voice.velocity, voice.randomValue, modEnv, voice.lfoOutput, voice.ampLevel };
            modulateCellParams (modulated, stored, cell.mods, sources, false);
            values = modulated;
            if (voice.synth && cell.synthModActive)
                modulateSynthParams (synthSettings, cell.synth, cell.mods, sources);
            // The values kept for the cell strip's channel modulation are those of the last voice
            // rendered in the cell.
            state.lastModEnv = modEnv;
            state.lastLfo = voice.lfoOutput;
            state.lastAmpEnv = voice.ampLevel;
        }

        // fine is in cents; tune and the voice's offset are in semitones.
        const float semis = values[P::fine] / 100.0f + values[P::tune] + voice.pitchOffset;
        const float pitchAmount = values[P::pitchAmount];
        // exp(-4.6) is about 0.01, so the pitch envelope falls to about 1% of its amount after
        // pitchDecay ms, which is held at 1 ms or more.
        const float pitchK = 4.6f / juce::jmax (values[P::pitchDecay], 1.0f);

        if (voice.synth)
        {
            const SynthParams& wanted = (cell.modActive && cell.synthModActive) ? synthSettings : cell.synth;
            // The synth voice is prepared again only when the wanted settings differ from its
            // current ones.
            if (wanted != voice.synthVoice.params)
            {
                voice.synthVoice.params = wanted;
                voice.synthVoice.prepare();
            }
            const float envelope = pitchAmount * std::exp (-pitchK * (float) voice.ageMs);
            voice.synthVoice.pitchRatio = std::exp2 ((semis + envelope) / 12.0f);
        }

        float volumeGain = 1.0f, leftFactor = 1.0f, rightFactor = 1.0f;
        if (cell.modActive)
        {
            // The modulated volume acts relative to the stored one, as a dB difference: stored -6
            // dB modulated to -12 dB gives about 0.501. -59.9 dB or below silences the voice.
            if (values[P::volume] <= -59.9f)
                volumeGain = 0.0f;
            else
            {
                const float d = values[P::volume] - stored[P::volume];
                volumeGain = d == 0.0f ? 1.0f : (d <= -100.0f ? 0.0f : std::pow (10.0f, d / 20.0f));
            }
            // Only the pan's modulation moves the voice: q = 0.5 gives a left factor of 0.5 and a
            // right factor of 1.
            const float q = juce::jlimit (-1.0f, 1.0f, values[P::pan] - stored[P::pan]);
            leftFactor = juce::jmin (1.0f - q, 1.0f);
            rightFactor = juce::jmin (1.0f + q, 1.0f);
        }

        SvfStage first, second;
        if (filterMode >= 1)
        {
            float e = 0.0f;
            if (std::abs (values[P::fEnvAmount]) > 0.001f)
            {
                envelopeLevel (voice.filterEnvLevel, voice.filterEnvReleaseStart, voice.filterEnvReleaseLevel,
                               voice.ageMs, voice.ampStage >= 4, values[P::fEnvAttack], 0.0f, values[P::fEnvDecay],
                               values[P::fEnvSustain], values[P::fEnvRelease]);
                e = (values[P::fEnvVel] * voice.velocity + 1.0f - values[P::fEnvVel]) * values[P::fEnvAmount]
                    * voice.filterEnvLevel;
            }
            // The cutoff follows velocity, humanising and the filter envelope in octaves, held
            // between 20 Hz and 0.45 of the rate. At 1000 Hz and 48 kHz, g is tan(0.0654), about
            // 0.0655.
            const double fc = juce::jlimit (20.0, 0.45 * rate,
                                            (double) values[P::cutoff] * voice.filterFactor * std::exp2 ((double) e));
            const float g = (float) std::tan (juce::MathConstants<double>::pi * fc / rate);
            const float resonance = values[P::resonance];
            // In the four-pole modes resonance lowers the second stage's damping from 0.765 to
            // 0.03; otherwise it lowers it from 2 to 0.04.
            if (filterMode == 4 || filterMode == 5)
            {
                first.design (g, firstStageDamping);
                second.design (g, 0.765f - 0.735f * resonance);
            }
            else
            {
                second.design (g, 2.0f - 1.96f * resonance);
            }
        }

        // Envelope times and sustain are fixed for the chunk, taken from the modulated values.
        const AmpEnvelope envelope { values[P::attack], values[P::hold], values[P::decay], values[P::sustain],
                                     values[P::release], gate };
        const bool steadyPitch = pitchAmount == 0.0f;
        // For example, +12 semitones gives twice stepBase.
        const double steadyStep = (double) std::exp2 (semis / 12.0f) * stepBase;

        // The synth's chunk in one go: the voice renders a run far faster than sample by sample.
        float synthLeft[32], synthRight[32];
        // The synth may return fewer samples than asked for once it ends; the loop below stops
        // there.
        const int synthWritten = voice.synth ? voice.synthVoice.renderBlock (synthLeft, synthRight, nullptr, n) : 0;

        // Local copies: stores into the bus could alias the voice's floats and force reloads.
        int ampStage = voice.ampStage;
        double stageMs = voice.stageMs, ageMs = voice.ageMs, position = voice.position;
        float ampLevel = voice.ampLevel, releaseFrom = voice.releaseFrom;
        bool releasePending = voice.releasePending;
        const float voiceGain = voice.gain;

        // At the sample's own rate from a whole frame every read lands on a frame.
        const bool onFrames = steadyStep == 1.0 && position == std::floor (position)
                           && voice.regionStart == std::floor (voice.regionStart)
                           && voice.regionEnd == std::floor (voice.regionEnd);
        const bool sampleLoop = ! voice.synth && steadyPitch && ! generalVoiceLoop;
        // Holding needs a filtered sample chunk that interpolates and has a steady pitch.
        const bool holdsChunk = hold != nullptr && sampleLoop && ! onFrames && filterMode >= 1;
        // A chunk that filters here continues from the state after everything held.
        if (hold != nullptr && ! holdsChunk && hold->cell >= 0)
            releaseHeld (*hold);

        float filterState[8];
        // The copy comes after the release above, so it includes every held chunk already
        // filtered. A held chunk filters later through the voice's own array, so this copy goes
        // back to the voice unchanged.
        std::copy (std::begin (voice.filterState), std::end (voice.filterState), filterState);

        if (sampleLoop)
        {
            // The positions first, then one loop per filter mode with the filter states in
            // registers: the same operations in the same order as the general loop, so the
            // same bits, without its per-sample branches and memory round trips.
            double positions[maxSampleChunk + 1];
            const double regionStart = voice.regionStart, regionEnd = voice.regionEnd;
            const bool reverse = voice.reverse;

            int reach = n;   // samples the position allows
            bool runOut = false;
            int filled = 0;
            // Whole frames one at a time: every add is exact, so the positions are known at once.
            if (steadyStep == 1.0 && position == std::floor (position) && std::abs (position) < 1.0e15)
            {
                // The region's end is checked after n steps, so no position in the chunk reaches
                // it: 100 + 32 < 200 fills 100 to 131.
                if (! reverse && position + (double) n < regionEnd)
                {
                    for (int i = 0; i < n; ++i)
                        positions[i] = position + (double) i;
                    position += (double) n;
                    filled = n;
                }
                else if (reverse && position - (double) n >= regionStart)
                {
                    for (int i = 0; i < n; ++i)
                        positions[i] = position - (double) i;
                    position -= (double) n;
                    filled = n;
                }
            }
            // Forward at any step: the sums at once, kept where none reaches the region's end.
            if (filled == 0 && ! reverse)
            {
                // n + 1 sums, the same doubles as n single adds. The step is positive, so if the
                // last is below the end, all are.
                quib::fillRepeatedSums (position, steadyStep, n, positions);
                if (positions[n] < regionEnd)
                {
                    position = positions[n];
                    filled = n;
                }
            }
            // Fills whatever is left one step at a time. If no fast fill was kept, this rewrites
            // positions from the start.
            for (int i = filled; i < n; ++i)
            {
                positions[i] = position;
                bool finished;
                if (reverse)
                {
                    position -= steadyStep;
                    finished = position < regionStart;
                }
                else
                {
                    position += steadyStep;
                    finished = position >= regionEnd;
                }
                if (finished)
                {
                    if (! canLoop)
                    {
                        // Without a loop the sample that passed the end still plays; the voice
                        // ends after it.
                        reach = i + 1;
                        runOut = true;
                        break;
                    }
                    if (reverse)
                    {
                        // Region 100..200 at position 95: 5 past the start gives 195; exactly a
                        // whole span past gives the start.
                        const double over = std::fmod (regionStart - position, regionSpan);
                        position = over > 0.0 ? regionEnd - over : regionStart;
                    }
                    else
                    {
                        // Region 100..200 at position 203 gives 103; a step longer than the span
                        // wraps by its remainder.
                        position = regionStart + std::fmod (position - regionStart, regionSpan);
                    }
                }
            }
            // The position after the last sample that can play, read back below as the voice's new
            // position.
            positions[reach] = position;

            const SampleChunk chunk { left, right, frames, positions, onFrames, ! cell.loop, reverse,
                                      regionStart, regionEnd, endFadeLength,
                                      voiceGain, volumeGain, leftFactor, rightFactor, outL + offset, outR + offset };
            EnvelopeState envelopeState { ampStage, stageMs, ageMs, ampLevel, releaseFrom, releasePending };
            int rendered = 0;
#if defined(__SSE2__) || defined(_M_X64)
            if (holdsChunk)
            {
                auto& h = *hold;
                // Reads and gains sit at their block position, so held chunks of different voices
                // line up sample for sample.
                const int at = start + offset;
                if (h.cell < 0)
                {
                    h.cell = voice.cell;
                    h.mode = filterMode;
                    h.from = h.to = at;
                    h.outL = cellBuses.getWritePointer (2 * voice.cell);
                    h.outR = cellBuses.getWritePointer (2 * voice.cell + 1);
                    h.filterState = voice.filterState;
                }
                jassert (h.to == at && h.cell == voice.cell);
                rendered = readInterpolatedChunk (chunk, envelope, envelopeState, msPerSample, reach, ended,
                                                  h.gains + at, h.reads + 2 * at);
                if (rendered > 0)
                {
                    // Each chunk keeps its own coefficients and pan factors, which may change from
                    // chunk to chunk.
                    h.chunk[h.chunks++] = { at, rendered, { first.a1, first.a2, first.a3, first.k },
                                            { second.a1, second.a2, second.a3, second.k }, leftFactor, rightFactor };
                    h.to = at + rendered;
                }
            }
            else
#endif
            {
                rendered = renderSampleChunk (filterMode, chunk, envelope, envelopeState, msPerSample,
                                              first, second, filterState, reach, ended);
            }
            ampStage = envelopeState.ampStage;
            stageMs = envelopeState.stageMs;
            ageMs = envelopeState.ageMs;
            ampLevel = envelopeState.ampLevel;
            releaseFrom = envelopeState.releaseFrom;
            releasePending = envelopeState.releasePending;
            // A region that ran out ends the voice even when the envelope did not.
            ended = ended || runOut;
            // The position of the first sample not rendered, or the one after the chunk.
            position = positions[rendered];
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                // Amplitude envelope.
                ended = envelope.step (ampStage, stageMs, ampLevel, releaseFrom, releasePending);
                if (ended)
                    break;

                // Signal.
                float l, r, fade = 1.0f;
                if (voice.synth)
                {
                    if (i >= synthWritten)   // an ended synth voice gives nothing more
                    {
                        ended = true;
                        break;
                    }
                    l = synthLeft[i];
                    r = synthRight[i];
                }
                else
                {
                    l = cubicInterpolate (left, frames, position);
                    r = right != nullptr ? cubicInterpolate (right, frames, position) : l;
                    if (! cell.loop)
                    {
                        const double distance = voice.reverse ? position - voice.regionStart
                                                              : voice.regionEnd - position;
                        if (distance < endFadeLength)
                            fade = (float) juce::jmax (distance / endFadeLength, 0.0);
                    }
                }

                if (filterMode >= 1)
                {
                    l = runFilter (filterMode, first, second, l, filterState, filterState + 4);
                    r = runFilter (filterMode, first, second, r, filterState + 2, filterState + 6);
                }

                const float common = ampLevel * voiceGain * fade * volumeGain;
                outL[offset + i] += common * l * leftFactor;
                outR[offset + i] += common * r * rightFactor;

                // Time advances after the sample sounds: the first sample of a stage is heard at
                // stage time 0.
                stageMs += msPerSample;
                ageMs += msPerSample;

                if (voice.synth)
                {
                    // The synth stopped within this sample, so the voice ends after it.
                    if (i + 1 == synthWritten && ! voice.synthVoice.active)   // it ended with this sample
                    {
                        ended = true;
                        break;
                    }
                    continue;
                }

                // With a pitch envelope the step is worked out for each sample from the voice's
                // age.
                const double step = steadyPitch
                    ? steadyStep
                    : (double) std::exp2 ((semis + pitchAmount * std::exp (-pitchK * (float) ageMs)) / 12.0f) * stepBase;
                bool finished;
                if (voice.reverse)
                {
                    position -= step;
                    finished = position < voice.regionStart;
                }
                else
                {
                    position += step;
                    finished = position >= voice.regionEnd;
                }
                if (finished)
                {
                    if (! canLoop)
                    {
                        ended = true;
                        break;
                    }
                    // A step longer than the loop passes it more than once.
                    if (voice.reverse)
                    {
                        const double over = std::fmod (voice.regionStart - position, regionSpan);
                        position = over > 0.0 ? voice.regionEnd - over : voice.regionStart;
                    }
                    else
                    {
                        position = voice.regionStart + std::fmod (position - voice.regionStart, regionSpan);
                    }
                }
            }
        }

        voice.ampStage = ampStage;
        voice.stageMs = stageMs;
        voice.ageMs = ageMs;
        voice.position = position;
        voice.ampLevel = ampLevel;
        voice.releaseFrom = releaseFrom;
        voice.releasePending = releasePending;
        // Written back after every chunk, so the next chunk and the next render call continue from
        // here.
        std::copy (std::begin (filterState), std::end (filterState), voice.filterState);

        // The LFO moves on by the chunk's length at the modulated rate; an ended voice skips it.
        if (cell.modActive && ! ended)
            advanceVoiceLfo (voice, values, (double) n * msPerSample);

        offset += n;
    }

    if (ended)
    {
        voice.active = false;
        voice.sample.reset();
    }
}

//==============================================================================
void SoundEngine::processCellChannels (const quib::EngineKit& kit, int numSamples, const OutputBuses& outputs)
{
    // Each sounding cell's channel-modulated values; the first of a pair waits in slot 0.
    float params[2][quib::numCellParams];
    // The index of a cell waiting for a partner, or -1.
    int waiting = -1;

    const auto strip = [&] (int cell, const float* values) -> CellStrip
    {
        return { values, cellState[(size_t) cell],
                 cellBuses.getWritePointer (2 * cell), cellBuses.getWritePointer (2 * cell + 1),
                 cellCompGrDb[(size_t) cell] };
    };

    for (int c = 0; c < numCells; ++c)
    {
        const auto& engineCell = kit.cells[(size_t) c];
        // A cell with no voice rendered this block, or a muted one, gets no strip processing.
        if (! cellState[(size_t) c].busActive || engineCell.muted)
            continue;

        // The first cell of a pair uses slot 0 and its partner slot 1, so both keep their values
        // until the pair runs.
        auto* values = params[waiting < 0 ? 0 : 1];
        const auto& state = cellState[(size_t) c];
        // Channel modulation uses the values kept from the cell's last voice, since the strip runs
        // once per cell rather than per voice.
        if (engineCell.modActive)
            modulateCellParams (values, engineCell.params, engineCell.mods,
                                { state.lastVelocity, state.lastRandom, state.lastModEnv, state.lastLfo, state.lastAmpEnv }, true);
        else
            std::copy (std::begin (engineCell.params), std::end (engineCell.params), values);

        if (waiting >= 0)
        {
            processCellStripPair (strip (waiting, params[0]), strip (c, params[1]),
                                  outputs, sendBuses.getArrayOfWritePointers(), numSamples, sampleRate);
            waiting = -1;
        }
        else if (pairedStrips)
        {
            // Waits for the next sounding cell to run with it as a pair.
            waiting = c;
        }
        else
        {
            const auto single = strip (c, values);
            processCellStrip (single.params, single.state, single.left, single.right,
                              outputs, sendBuses.getArrayOfWritePointers(), numSamples, sampleRate, single.compGrDb);
        }
    }

    // With an odd number of cells to process, the last one runs alone.
    if (waiting >= 0)
    {
        const auto single = strip (waiting, params[0]);
        processCellStrip (single.params, single.state, single.left, single.right,
                          outputs, sendBuses.getArrayOfWritePointers(), numSamples, sampleRate, single.compGrDb);
    }
}

void SoundEngine::applyMasterModulation (const quib::EngineKit& kit, const float* master, int numSamples)
{
    // Without master values nothing changes, and masterValues keeps what it held before.
    if (master == nullptr)
        return;

    // The LFOs run from the block's unmodulated values: a slot on an LFO rate reaches only
    // the master values, which nothing reads for the LFOs.
    float lfo[2];
    for (int i = 0; i < 2; ++i)
    {
        // Each LFO's rate is followed by its sync division and then its shape.
        const int rateIndex = i == 0 ? MasterParam::mLfo1Rate : MasterParam::mLfo2Rate;
        const int division = roundParam (master[rateIndex + 1]);
        // The division is capped at 14; below 1, the LFO runs free at the stored rate.
        const double rate = division < 1 ? (double) master[rateIndex]
                                         : bpm / 60.0 / lfoSyncBeats (juce::jmin (division, 14));
        // The phase moves by the whole block: 2 Hz over 512 samples at 48 kHz adds about 0.0213.
        double phase = masterLfoPhase[(size_t) i] + numSamples * rate / sampleRate;
        if (phase >= 1.0)
        {
            phase -= std::floor (phase);
            // Each new cycle draws a fresh hold value in -1..1.
            masterLfoHold[(size_t) i] = 2.0f * random.nextFloat() - 1.0f;
        }
        masterLfoPhase[(size_t) i] = phase;
        lfo[i] = lfoValue (roundParam (master[rateIndex + 2]), phase, masterLfoHold[(size_t) i]);
    }

    // Unmodulated values go in first, so targets without a delta keep their stored value.
    std::copy (master, master + masterValues.size(), masterValues.begin());
    if (! kit.masterModActive)
        return;

    const auto midi = controllerValues();
    ModDeltas deltas;
    for (const auto& slot : kit.masterMods)
        if (quib::isModSlotActive (slot) && slot.target < numMasterParams)
            deltas.add (slot.target, slot.amount * masterModSourceValue (slot, midi, lfo[0], lfo[1]));

    for (int i = 0; i < deltas.size(); ++i)
        if (deltas.delta (i) != 0.0f)
        {
            const int t = deltas.target (i);
            masterValues[(size_t) t] = modulateInRange (masterParamRange (t), master[t], deltas.delta (i));
        }
}

void SoundEngine::processMaster (const OutputBuses& outputs, int numSamples)
{
    // The master chain runs only when the main output has both channels.
    if (outputs[0].left == nullptr || outputs[0].right == nullptr)
        return;
    // The chain reads the send buses and the modulated master values.
    masterChain.process (outputs[0].left, outputs[0].right, sendBuses.getArrayOfReadPointers(),
                         masterValues.data(), bpm, numSamples);
}
