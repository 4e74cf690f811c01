/*
 * Checks the cell channel strip (EQ, saturation and compressor) in two ways. The parameterised
 * tests run processCellStrip beside Reference, a per-sample, section-by-section rendering using
 * libm, over half a second of generated signal. They require a difference below one millionth, and
 * exact equality when only the EQ is on. CellStripPairs renders a twelve-cell kit twice through
 * SoundEngine, with paired strips and one cell at a time. It requires byte-equal outputs, sends
 * and per-cell strip state after every block. CellStripPairsTestAccess reaches into the engine for
 * this.
 */
#include "engine/Biquad.h"
#include "engine/CellChannel.h"
#include "engine/SoundEngine.h"
#include "processor/model/CellParams.h"
#include "processor/model/ParamTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

// The strip's EQ, saturation and compressor run as vector passes around their recurrences
// and with polynomial exp2/log2 in place of libm. The EQ keeps every operation and so every
// bit; the curves and the compressor may differ by what the polynomials round differently,
// which must stay below -120 dBFS, under the noise floor of any converter.

namespace
{
using namespace quib;

struct StripCase
{
    // Printed by PrintTo as the case name.
    const char* what;
    // Drive, threshold and knee are in dB, tone in Hz; a tone of 19900 or more turns the tone
    // filter off.
    int satMode;
    float drive, tone, threshold, ratio, knee;
    int blockSize;
};

// Named by what it sets: the bytes gtest would print otherwise include the struct's padding.
void PrintTo (const StripCase& c, std::ostream* os) { *os << c.what; }

// Block sizes off the passes' chunk of 64 and their four lanes on purpose.
const StripCase stripCases[] = {
    { "tube, tone, hard knee",        0, 12.0f,  8000.0f, -18.0f,  4.0f,  0.0f, 512 },
    { "tube, no tone, wide knee",     0, 30.0f, 20000.0f, -30.0f, 10.0f, 12.0f, 77 },
    { "tape",                         1,  9.0f,  3000.0f, -12.0f,  2.0f,  6.0f, 130 },
    { "hard clip",                    2, 20.0f, 12000.0f, -24.0f, 20.0f,  3.0f, 3 },
    { "fuzz with its DC blocker",     4, 12.0f,  8000.0f, -18.0f,  4.0f,  6.0f, 1000 },
    { "compressor far below",         0,  0.0f, 20000.0f,   0.0f,  4.0f,  0.0f, 64 },
};

// The strip as it ran before the fast paths: each section through the whole block in turn,
// libm's exp and log10 per sample, in float like the strip.
struct Reference
{
    // One four-float state per EQ section, in the layout processBiquadStereo keeps.
    float eqState[3][4] {};
    // Per-channel memories: the tone low-pass, and the DC blocker's last input and last output.
    float tone[2] {}, dcIn[2] {}, dcOut[2] {};
    // Gain reduction in dB, carried across blocks like the strip's own envelope.
    float envelope = 0.0f;

    void process (const float* p, std::vector<float>& l, std::vector<float>& r, double rate)
    {
        const auto n = (int) l.size();
        // The sections are rebuilt from the parameters each block; an inactive section is skipped
        // entirely.
        const BiquadCoefficients sections[3] = {
            makeShelfFilter (false, p[P::eqLowFreq], p[P::eqLow], rate),
            makePeakFilter (p[P::eqMidFreq], p[P::eqMidQ], p[P::eqMid], rate),
            makeShelfFilter (true, p[P::eqHighFreq], p[P::eqHigh], rate)
        };
        for (int k = 0; k < 3; ++k)
            if (sections[k].active)
                processBiquadStereo (sections[k], l.data(), r.data(), n, eqState[k]);

        const auto drive = p[P::satDrive];
        // Saturation runs only when it is switched on and the drive is above 0.05 dB, so a drive
        // of 0 bypasses it.
        if (p[P::satOn] >= 0.5f && drive > 0.05f)
        {
            const auto mode = (int) p[P::satMode];
            const auto g = std::pow (10.0f, drive / 20.0f);
            // norm makes an input of 1 come out near 1. Tube uses tanh(g·x)/tanh(g); tape scales
            // g/(g+1) back by (g+1)/g. With a drive of 12 dB, g ≈ 3.98.
            const auto norm = mode == 1 ? (g + 1.0f) / g : 1.0f / std::tanh (g);
            const auto toneOn = p[P::satTone] < 19900.0f;
            // One-pole tone coefficient h = exp(-2π·f/rate), with f capped at 0.45·rate. At 8000
            // Hz and 48 kHz, h = exp(-1.047) ≈ 0.351.
            const auto h = (float) std::exp (-2.0 * M_PI * std::min ((double) p[P::satTone], 0.45 * rate) / rate);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    auto& x = ch == 0 ? l[(size_t) i] : r[(size_t) i];
                    float y;
                    switch (mode)
                    {
                        case 1:  { const auto u = g * x / (std::abs (g * x) + 1.0f); y = (u + 0.08f * u * u) * norm; break; }
                        case 2:  y = std::clamp (g * x, -1.0f, 1.0f); break;
                        // Fuzz is asymmetric: the positive side approaches 1 and the negative side
                        // -0.6. The resulting DC offset is what the blocker below removes.
                        case 4:  { const auto v = 3.0f * g * x; y = v >= 0.0f ? 1.0f - std::exp (-v) : -0.6f * (1.0f - std::exp (v)); break; }
                        default: y = (1.0f - 2.0f / (std::exp (2.0f * g * x) + 1.0f)) * norm; break;
                    }
                    if (toneOn)
                        tone[ch] = y = h * tone[ch] + (1.0f - h) * y;
                    if (mode == 4)
                    {
                        // DC blocker: a one-pole high-pass with its pole at 0.995.
                        const auto out = y - dcIn[ch] + 0.995f * dcOut[ch];
                        dcIn[ch] = y;
                        dcOut[ch] = y = out;
                    }
                    // satMix blends the dry and saturated signals linearly.
                    x = x + (y - x) * p[P::satMix];
                }
        }

        if (p[P::compOn] < 0.5f)
            return;

        // Per-sample smoothing coefficients from milliseconds: exp(-1 / (ms · rate / 1000)).
        const auto attack = (float) std::exp (-1.0 / (p[P::compAttack] * 0.001 * rate));
        const auto release = (float) std::exp (-1.0 / (p[P::compRelease] * 0.001 * rate));
        // The knee is floored at 0.01 dB so the quadratic below never divides by zero, which is
        // how a hard knee of 0 runs.
        const auto knee = std::max (p[P::compKnee], 0.01f), halfKnee = knee * 0.5f;
        const auto slope = 1.0f - 1.0f / p[P::compRatio];
        const auto makeUp = std::pow (10.0f, p[P::compGain] / 20.0f);
        for (size_t i = 0; i < (size_t) n; ++i)
        {
            const auto peak = std::max ({ std::abs (l[i]), std::abs (r[i]), 0.000001f });
            const auto over = std::max (20.0f * std::log10 (peak), -100.0f) - p[P::compThreshold];
            // Above half the knee the reduction is over·slope; inside the knee a quadratic joins 0
            // to that line. For example, a threshold of -18, ratio 4 (slope 0.75) and a 0 dBFS
            // peak give over = 18 and 13.5 dB of reduction.
            const auto reduction = over > halfKnee ? over * slope
                                 : over > -halfKnee ? (over + halfKnee) * (over + halfKnee) * slope / (2.0f * knee) : 0.0f;
            // The envelope moves by the attack coefficient while the reduction rises and by the
            // release coefficient while it falls.
            envelope = reduction + (envelope - reduction) * (reduction > envelope ? attack : release);
            // exp2 of -env/20 · log2(10) equals 10^(-env/20), the same gain the strip computes
            // with its polynomial.
            const auto gain = std::exp2 (-envelope / 20.0f * 3.32192809f) * makeUp;
            l[i] += (l[i] * gain - l[i]) * p[P::compMix];
            r[i] += (r[i] * gain - r[i]) * p[P::compMix];
        }
    }
};

class CellStripFastPath : public ::testing::TestWithParam<StripCase> {};

// Runs the strip and the reference over half a second of a swelling two-tone signal with
// noise, the EQ on and saturation and compressor as asked;
// returns the largest difference.
double worstDifference (const StripCase& c, bool saturation, bool compressor)
{
    constexpr double rate = 48000.0;
    float p[numCellParams];
    // Starting from the table defaults leaves attack, release and the band frequencies at their
    // default values.
    defaultCellParams (p);
    p[P::eqOn] = 1.0f;
    p[P::satOn] = saturation ? 1.0f : 0.0f;
    p[P::compOn] = compressor ? 1.0f : 0.0f;
    p[P::eqLow] = 4.0f;
    p[P::eqMid] = -3.0f;
    p[P::eqMidFreq] = 1200.0f;
    p[P::eqHigh] = 2.0f;
    p[P::satMode] = (float) c.satMode;
    p[P::satDrive] = c.drive;
    p[P::satTone] = c.tone;
    p[P::satMix] = 0.8f;
    p[P::compThreshold] = c.threshold;
    p[P::compRatio] = c.ratio;
    p[P::compKnee] = c.knee;
    p[P::compGain] = 3.0f;
    p[P::compMix] = 0.9f;

    CellChannelState state;
    Reference reference;
    SoundEngine::OutputBuses outputs {};
    // Only bus 0 receives output; the eight send channels share one buffer, blockSize apart.
    std::vector<float> outL ((size_t) c.blockSize), outR ((size_t) c.blockSize), sendData ((size_t) (8 * c.blockSize));
    outputs[0] = { outL.data(), outR.data() };
    float* sends[8];
    for (int s = 0; s < 8; ++s)
        sends[s] = sendData.data() + s * c.blockSize;
    // Receives the strip's gain-reduction reading, which this test does not check.
    std::atomic<float> grDb { 0.0f };

    double worst = 0.0;
    // A linear congruential generator; its top 24 bits are scaled to [-1, 1) and then to ±0.2.
    std::uint32_t seed = 12345;
    // 24000 samples is half a second at 48 kHz. Every block is full, so block 77 runs 312 blocks,
    // 24024 samples.
    for (int done = 0; done < 24000; done += c.blockSize)
    {
        std::vector<float> l ((size_t) c.blockSize), r ((size_t) c.blockSize);
        std::vector<float> refL ((size_t) c.blockSize), refR ((size_t) c.blockSize);
        for (int i = 0; i < c.blockSize; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const auto noise = ((float) (seed >> 8) / 8388608.0f - 1.0f) * 0.2f;
            const auto t = (double) (done + i) / rate;
            // Loud and quiet stretches, so the envelope both attacks and releases.
            const auto swell = (float) (0.05 + 0.9 * std::abs (std::sin (2.0 * M_PI * 3.0 * t)));
            l[(size_t) i] = swell * ((float) std::sin (2.0 * M_PI * 220.0 * t) + noise);
            r[(size_t) i] = swell * ((float) std::sin (2.0 * M_PI * 331.0 * t) - noise);
            refL[(size_t) i] = l[(size_t) i];
            refR[(size_t) i] = r[(size_t) i];
        }

        // Both see identical input, and each carries its own state from block to block.
        processCellStrip (p, state, l.data(), r.data(), outputs, sends, c.blockSize, rate, grDb);
        reference.process (p, refL, refR, rate);

        for (int i = 0; i < c.blockSize; ++i)
            worst = std::max ({ worst, (double) std::abs (l[(size_t) i] - refL[(size_t) i]), (double) std::abs (r[(size_t) i] - refR[(size_t) i]) });
    }

    return worst;
}

TEST_P (CellStripFastPath, StaysWithinAMillionthOfTheLibmPath)
{
    // A millionth is about -120 dBFS.
    EXPECT_LT (worstDifference (GetParam(), true, true), 1.0e-6);
}

TEST_P (CellStripFastPath, EqAloneIsBitIdentical)
{
    // With saturation and compressor off, only the EQ runs, so any difference at all fails.
    EXPECT_EQ (worstDifference (GetParam(), false, false), 0.0);
}

// Every test above runs once per StripCase.
INSTANTIATE_TEST_SUITE_P (Settings, CellStripFastPath, ::testing::ValuesIn (stripCases));
}

// The engine runs consecutive sounding cells' strips in pairs; one cell at a time is the reference.
struct CellStripPairsTestAccess
{
    // Switches the engine between pairing neighbouring strips and running each cell's strip alone.
    static void pairStrips (SoundEngine& engine, bool on) { engine.pairedStrips = on; }
    // Both renders use the same seed, so whatever the engine draws from its random source matches.
    static void seed (SoundEngine& engine, juce::int64 seed) { engine.random.setSeed (seed); }
    static const juce::AudioBuffer<float>& sends (const SoundEngine& engine) { return engine.sendBuses; }
    static const CellChannelState& state (const SoundEngine& engine, int cell) { return engine.cellState[(size_t) cell]; }
};

namespace
{
struct PairCell
{
    const char* what;
    bool eq;
    float low, mid, high;   // dB; within 0.05 of 0 a band is off
    int satMode;            // -1: saturation off
    float ratio;            // 1: the compressor is on but does nothing
    bool compOn, muted;
    int modSource, modTarget;
    int lengthMs;           // the cell falls silent when its sample ends, and the pairs shift
};

// In cell order; all sounding, the pairs are 0-1, 2-3, 5-6, 7-8, 9-10 and 11 alone.
const PairCell pairCells[] = {
    // what                                    eq     low    mid    high  sat  ratio  comp   muted  mod  target       ms
    { "three bands, tube",                     true,   4.0f, -3.0f,  2.0f,  0,  4.0f, true,  false, 0, -1,           60 },
    { "three other bands, tape",               true,  -6.0f,  5.0f, -2.0f,  1,  8.0f, true,  false, 0, -1,          150 },
    { "two bands, no saturation",              true,   3.0f,  0.0f,  2.0f, -1,  4.0f, true,  false, 0, -1,          120 },
    { "three bands, hard clip",                true,   2.0f,  2.0f,  2.0f,  2,  3.0f, true,  false, 0, -1,           90 },
    { "muted",                                 true,   9.0f,  9.0f,  9.0f,  0,  4.0f, true,  true,  0, -1,          200 },
    { "one band, bitcrusher, no compressor",   true,   0.0f,  6.0f,  0.0f,  3,  4.0f, false, false, 0, -1,           45 },
    { "one band, fuzz",                        true,   0.0f,  0.0f, -4.0f,  4, 12.0f, true,  false, 0, -1,          170 },
    { "EQ off",                                false,  4.0f,  4.0f,  4.0f,  0,  4.0f, true,  false, 0, -1,          110 },
    { "LFO on the mid band, now flat, now not",true,   3.0f,  0.0f,  0.0f, -1,  4.0f, true,  false, 8, P::eqMid,    130 },
    { "amplitude envelope on the EQ level",    true,   3.0f, -3.0f,  0.0f,  0,  2.0f, true,  false, 9, P::eqLevel,  100 },
    { "compressor at ratio 1",                 true,  -2.0f,  0.0f,  5.0f,  1,  1.0f, true,  false, 0, -1,           75 },
    { "odd one out",                           true,   1.0f,  2.0f,  3.0f,  0,  6.0f, true,  false, 9, P::sendB,    140 },
};
constexpr int numPairCells = (int) std::size (pairCells);
constexpr double pairRate = 48000.0;

// Each cell gets its own decaying stereo noise sample of its lengthMs, is triggered by key 36 plus
// its index, and has settings that vary with that index, so no two cells process alike.
std::shared_ptr<quib::EngineKit> makePairKit()
{
    auto kit = std::make_shared<quib::EngineKit>();
    for (int c = 0; c < numPairCells; ++c)
    {
        const auto& row = pairCells[c];
        auto sample = std::make_shared<quib::SampleData>();
        // For example, 60 ms at 48 kHz gives 2880 frames.
        const auto frames = (int) (pairRate * row.lengthMs / 1000.0);
        sample->audio.setSize (2, frames);
        // A distinct seed per cell keeps the cells' noise different.
        auto seed = (std::uint32_t) c * 2654435761u + 1u;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                const auto noise = (float) (seed >> 8) / 8388608.0f - 1.0f;
                sample->audio.setSample (ch, i, 0.8f * std::exp (-3.0f * (float) i / (float) frames) * noise);
            }
        sample->sampleRate = pairRate;
        sample->path = "/generated/pair.wav";

        auto& cell = kit->cells[(size_t) c];
        cell.layers = { { sample, 1, 127 } };
        cell.keyLow = 36 + c;
        cell.muted = row.muted;
        // noteMap lists, for each MIDI note, the cells it triggers.
        kit->noteMap[(size_t) (36 + c)].push_back (c);

        auto* p = cell.params;
        p[P::eqOn] = row.eq ? 1.0f : 0.0f;
        p[P::eqLow] = row.low;
        p[P::eqMid] = row.mid;
        p[P::eqMidFreq] = 500.0f + 300.0f * (float) c;
        p[P::eqHigh] = row.high;
        p[P::satOn] = row.satMode >= 0 ? 1.0f : 0.0f;
        p[P::satMode] = (float) std::max (row.satMode, 0);
        p[P::satDrive] = 10.0f;
        p[P::satTone] = 9000.0f;
        p[P::satMix] = 0.7f;
        p[P::compOn] = row.compOn ? 1.0f : 0.0f;
        p[P::compRatio] = row.ratio;
        p[P::compThreshold] = -24.0f;
        // The knee cycles through 0, 4 and 8 dB, and attack and release grow with the index.
        p[P::compKnee] = (float) (c % 3) * 4.0f;
        p[P::compAttack] = 0.5f + 2.0f * (float) c;
        p[P::compRelease] = 40.0f + 15.0f * (float) c;
        p[P::compGain] = 2.0f;
        p[P::compMix] = 0.8f;
        p[P::pan] = -0.6f + 0.1f * (float) c;
        p[P::volume] = -3.0f + 0.5f * (float) c;
        // The output bus cycles through 0, 1 and 2, so every one of the three buses carries
        // signal.
        p[P::output] = (float) (c % 3);
        // Sends B and C are zero for some cells and not for others; every cell sends to A and D.
        const float sends[4] = { 0.3f, c % 2 == 0 ? 0.5f : 0.0f, c % 3 == 1 ? 0.4f : 0.0f, 0.2f + 0.05f * (float) c };
        p[P::sendA] = sends[0];
        p[P::sendB] = sends[1];
        p[P::sendC] = sends[2];
        p[P::sendD] = sends[3];
        p[P::lfoRate] = 9.0f;
        // A row with a mod source gets one modulation slot and modActive set.
        if (row.modSource > 0)
        {
            cell.mods[0] = { row.modSource, row.modTarget, 74, 0.4f, false };
            cell.modActive = true;
        }
    }
    return kit;
}

// Every cell at the start, some again later, while others have fallen silent.
std::vector<std::pair<int, int>> pairNotes()   // { cell, sample position }
{
    // Each cell starts at offset c % 4. Cells 5, 0, 10 and 3 are retriggered after 4100 samples,
    // and cell 8 at 7003.
    std::vector<std::pair<int, int>> notes;
    for (int c = 0; c < numPairCells; ++c)
        notes.push_back ({ c, c % 4 });
    for (int c : { 5, 0, 10, 3 })
        notes.push_back ({ c, 4100 + 37 * c });
    notes.push_back ({ 8, 7003 });
    return notes;
}

struct PairRender
{
    std::unique_ptr<SoundEngine> engine = std::make_unique<SoundEngine>();
    // Three output buses, matching the buses render is given below.
    std::array<juce::AudioBuffer<float>, 3> outputs;
};
}

TEST (CellStripPairs, KitRendersToTheBitAsOneCellAtATime)
{
    // 9600 samples is 200 ms at 48 kHz.
    constexpr int total = 9600;
    const auto kit = makePairKit();
    std::array<float, numMasterParams> master {};
    for (int i = 0; i < numMasterParams; ++i)
        master[(size_t) i] = masterSpec (i).def;

    // Blocks shorter than the compressor's chunk and the filters' four samples, and longer.
    for (int block : { 3, 77, 130, 512 })
    {
        SCOPED_TRACE (testing::Message() << "block " << block);
        // renders[0] pairs strips; renders[1] runs one cell at a time.
        PairRender renders[2];   // paired, one at a time
        for (int r = 0; r < 2; ++r)
        {
            renders[r].engine->prepare (pairRate, 512);
            CellStripPairsTestAccess::seed (*renders[r].engine, 99);
            CellStripPairsTestAccess::pairStrips (*renders[r].engine, r == 0);
            for (auto& out : renders[r].outputs)
            {
                out.setSize (2, total);
                out.clear();   // the engine adds into its outputs
            }
        }

        bool sendsSounded = false;
        int compressedCells = 0;
        for (int done = 0; done < total; done += block)
        {
            // The last block shrinks to what is left of total.
            const int n = std::min (block, total - done);
            juce::MidiBuffer midi;
            // Notes falling inside this block are placed at their offset within it.
            for (auto [cell, at] : pairNotes())
                if (at >= done && at < done + n)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 36 + cell, (juce::uint8) 100), at - done);

            for (auto& render : renders)
            {
                SoundEngine::OutputBuses buses {};
                for (int b = 0; b < 3; ++b)
                    buses[(size_t) b] = { render.outputs[(size_t) b].getWritePointer (0, done),
                                          render.outputs[(size_t) b].getWritePointer (1, done) };
                render.engine->render (*kit, midi, buses, n, master.data());
            }

            const auto& paired = *renders[0].engine;
            const auto& single = *renders[1].engine;
            const auto& pairedSends = CellStripPairsTestAccess::sends (paired);
            const auto& singleSends = CellStripPairsTestAccess::sends (single);
            for (int ch = 0; ch < 8; ++ch)
            {
                // The send buses are reused each block, so they are compared block by block, over
                // the n samples just rendered.
                ASSERT_EQ (std::memcmp (pairedSends.getReadPointer (ch), singleSends.getReadPointer (ch), sizeof (float) * (size_t) n), 0)
                    << "send channel " << ch << " at " << done;
                sendsSounded = sendsSounded || pairedSends.getMagnitude (ch, 0, n) > 0.01f;
            }

            for (int c = 0; c < numPairCells; ++c)
            {
                SCOPED_TRACE (testing::Message() << pairCells[c].what << " at " << done);
                const auto& a = CellStripPairsTestAccess::state (paired, c);
                const auto& b = CellStripPairsTestAccess::state (single, c);
                ASSERT_EQ (paired.getCellCompGrDb (c), single.getCellCompGrDb (c));
                ASSERT_EQ (a.compEnvelopeDb, b.compEnvelopeDb);
                ASSERT_EQ (a.lastEqGain, b.lastEqGain);
                // Filter, tone, crusher and DC memories are compared byte for byte, so even a
                // difference in a float's last bit fails.
                ASSERT_EQ (std::memcmp (a.eqState, b.eqState, sizeof (a.eqState)), 0);
                ASSERT_EQ (std::memcmp (a.toneState, b.toneState, sizeof (a.toneState)), 0);
                ASSERT_EQ (std::memcmp (a.crushHeld, b.crushHeld, sizeof (a.crushHeld)), 0);
                ASSERT_EQ (std::memcmp (a.dcLastOut, b.dcLastOut, sizeof (a.dcLastOut)), 0);
                ASSERT_EQ (a.crushCountdown, b.crushCountdown);
                // Counts cell-blocks with more than 1 dB of reduction, to show the compressors
                // actually acted.
                compressedCells += paired.getCellCompGrDb (c) > 1.0f ? 1 : 0;
            }
        }

        for (int b = 0; b < 3; ++b)
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto* x = renders[0].outputs[(size_t) b].getReadPointer (ch);
                const auto* y = renders[1].outputs[(size_t) b].getReadPointer (ch);
                EXPECT_EQ (std::memcmp (x, y, sizeof (float) * total), 0) << "output " << b << ", channel " << ch;
                // Every bus must carry signal, so the equality above cannot pass on silence.
                EXPECT_GT (renders[0].outputs[(size_t) b].getMagnitude (ch, 0, total), 0.01f) << "output " << b << " must sound";
            }
        EXPECT_TRUE (sendsSounded);
        EXPECT_GT (compressedCells, 0) << "the compressors must work to prove anything";
    }
}
