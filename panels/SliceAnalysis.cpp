/*
 * Finds where new sounds start in a sample and turns them into slice markers, or makes evenly
 * spaced markers and guesses bar count and tempo from a length. detectOnsets mixes the sample to
 * mono, takes windowed 1024-sample frames every 256 samples through RealSpectrum, and scores peaks
 * of the positive log spectral flux by how far they stand out and how much the level rises. Each
 * peak is moved back onto the actual attack by snapToTransient. pickOnsets then filters those
 * scored candidates by a sensitivity and spacing into positions from 0 to 1 of the sample length.
 */
#include "panels/SliceAnalysis.h"

#include <juce_core/juce_core.h>

#include <array>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
// Frames are 1024 samples, spaced 256 apart (75% overlap); numBins is 513, the non-negative
// frequencies of a real transform.
constexpr int fftOrder = 10;
constexpr int frameSize = 1 << fftOrder;
constexpr int hop = 256;
constexpr int numBins = frameSize / 2 + 1;

float clamp01 (double v) { return (float) juce::jlimit (0.0, 1.0, v); }

// Magnitudes of the unnormalised 1024-point real DFT, bins 0 to 512: a 512-point complex
// radix-2 transform of the even and odd samples, then the usual split into the real
// spectrum. Several times faster than the framework's generic fallback transform, which
// made the analysis of a long loop take a noticeable pause.
class RealSpectrum
{
    // One radix-2 stage over a group: b is multiplied by the twiddle, then a and b become a + t
    // and a - t in place. The restrict pointers require that the four halves never overlap.
    static void butterflies (float* __restrict ar, float* __restrict ai, float* __restrict br, float* __restrict bi,
                             const float* __restrict wr, const float* __restrict wi, int h) noexcept
    {
        for (int j = 0; j < h; ++j)
        {
            const float tr = br[j] * wr[j] - bi[j] * wi[j];
            const float ti = br[j] * wi[j] + bi[j] * wr[j];
            br[j] = ar[j] - tr;
            bi[j] = ai[j] - ti;
            ar[j] += tr;
            ai[j] += ti;
        }
    }

public:
    RealSpectrum()
    {
        // Reverses the low 9 bits of each index, because the complex transform has 512 points. For
        // example, 1 maps to 256 and 3 maps to 384.
        for (int n = 0; n < half; ++n)
        {
            int r = 0;
            for (int bit = 0; bit < fftOrder - 1; ++bit)
                r |= ((n >> bit) & 1) << (fftOrder - 2 - bit);
            reversed[(size_t) n] = r;
        }

        // Twiddles for stage sizes 1, 2, 4 … 256 are stored back to back, 511 values in all. The
        // stage of size h starts at offset h - 1.
        for (int h = 1; h < half; h *= 2)
            for (int j = 0; j < h; ++j)
            {
                const double angle = -juce::MathConstants<double>::pi * j / h;
                twiddleRe.push_back ((float) std::cos (angle));
                twiddleIm.push_back ((float) std::sin (angle));
            }

        // Post-processing factors e^(-2πik/1024) for k = 0 to 512, used to merge the even and odd
        // half spectra.
        for (int k = 0; k <= half; ++k)
        {
            const double angle = -2.0 * juce::MathConstants<double>::pi * k / frameSize;
            postRe[(size_t) k] = (float) std::cos (angle);
            postIm[(size_t) k] = (float) std::sin (angle);
        }
    }

    // x: 1024 samples; magnitudes: 513 values.
    void magnitudes (const float* x, float* out) noexcept
    {
        // Packs even samples as the real part and odd samples as the imaginary part, written in
        // bit-reversed order, so the stages below can run in place.
        for (int n = 0; n < half; ++n)
        {
            re[reversed[(size_t) n]] = x[2 * n];
            im[reversed[(size_t) n]] = x[2 * n + 1];
        }

        // The first two stages as one radix-4 pass: their twiddles are 1 and -i.
        for (int g = 0; g < half; g += 4)
        {
            const float r0 = re[g] + re[g + 1], i0 = im[g] + im[g + 1];
            const float r1 = re[g] - re[g + 1], i1 = im[g] - im[g + 1];
            const float r2 = re[g + 2] + re[g + 3], i2 = im[g + 2] + im[g + 3];
            const float r3 = re[g + 2] - re[g + 3], i3 = im[g + 2] - im[g + 3];
            re[g] = r0 + r2;     im[g] = i0 + i2;
            re[g + 2] = r0 - r2; im[g + 2] = i0 - i2;
            re[g + 1] = r1 + i3; im[g + 1] = i1 - r3;
            re[g + 3] = r1 - i3; im[g + 3] = i1 + r3;
        }

        // Offset 3 skips the twiddles of stages 1 and 2 (1 + 2 values), which the radix-4 pass
        // already applied.
        const float* wr = twiddleRe.data() + 3;
        const float* wi = twiddleIm.data() + 3;
        for (int h = 4; h < half; h *= 2)
        {
            for (int g = 0; g < half; g += 2 * h)
                butterflies (re + g, im + g, re + g + h, im + g + h, wr, wi, h);
            wr += h;
            wi += h;
        }

        // At bin 0 and bin 512 the even and odd spectra are both real, so X[0] = E + O and X[512]
        // = E - O.
        out[0] = std::abs (re[0] + im[0]);
        out[half] = std::abs (re[0] - im[0]);
        for (int k = 1; k < half; ++k)
        {
            // E[k] = (Z[k] + conj Z[512-k]) / 2 and O[k] = (Z[k] - conj Z[512-k]) / 2i, and X[k] =
            // E[k] + W^k·O[k].
            const float zr = re[k], zi = im[k], cr = re[half - k], ci = -im[half - k];
            const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
            const float orr = 0.5f * (zi - ci), oi = -0.5f * (zr - cr);
            const float xr = er + postRe[(size_t) k] * orr - postIm[(size_t) k] * oi;
            const float xi = ei + postRe[(size_t) k] * oi + postIm[(size_t) k] * orr;
            out[k] = std::sqrt (xr * xr + xi * xi);
        }
    }

private:
    static constexpr int half = frameSize / 2;
    std::array<int, half> reversed {};
    std::vector<float> twiddleRe, twiddleIm;
    std::array<float, half + 1> postRe {}, postIm {};
    // Working buffers reused on every call, so one instance must not be used from two threads at
    // once.
    alignas (32) float re[half] {};
    alignas (32) float im[half] {};
};
}

// Builds all the tables afresh on each call; detectOnsets keeps one instance for its whole loop
// instead.
void spectrumMagnitudes (const float* frame, float* magnitudes)
{
    RealSpectrum().magnitudes (frame, magnitudes);
}

// Averages all channels into one, so a stereo sample at full scale in both channels stays at full
// scale. Zero channels give an empty vector.
std::vector<float> mixToMono (const quib::SampleData& sample)
{
    const int channels = sample.audio.getNumChannels();
    const int length = sample.audio.getNumSamples();
    std::vector<float> mono ((size_t) std::max (length, 0), 0.0f);

    if (channels <= 0)
        return {};

    for (int ch = 0; ch < channels; ++ch)
    {
        const float* src = sample.audio.getReadPointer (ch);
        for (int i = 0; i < length; ++i)
            mono[(size_t) i] += src[i] / (float) channels;
    }

    return mono;
}

std::vector<float> makeHannWindow()
{
    std::vector<float> w ((size_t) frameSize);
    for (int i = 0; i < frameSize; ++i)
    {
        // A symmetric Hann window: the divisor 1023 makes the first and last samples exactly 0.
        const float angle = 2.0f * (float) i * juce::MathConstants<float>::pi / (float) (frameSize - 1);
        w[(size_t) i] = (float) (0.5 - 0.5 * (double) std::cos (angle));
    }
    return w;
}

// Returns a sample index at the start of the attack nearest a flux peak at position, or position
// unchanged when no clear rise is found. Works on 16-sample blocks from 1280 samples before
// position to 768 after.
double snapToTransient (const std::vector<float>& m, double position, double rate)
{
    const int n = (int) m.size();
    const int c = (int) position;
    const int s = std::max (c - 1280, 0);
    const int e = std::min (c + 768, n);

    if (e - s < 128)
        return position;

    // At least 4 blocks are required, and a trailing partial block is ignored.
    const int blocks = (e - s) / 16;
    if (blocks < 4)
        return position;

    std::vector<float> peak ((size_t) blocks, 0.0f);
    for (int b = 0; b < blocks; ++b)
        for (int t = s + 16 * b; t < s + 16 * b + 16; ++t)
            peak[(size_t) b] = std::max (peak[(size_t) b], std::abs (m[(size_t) t]));

    // The loudest block is searched for only from 512 samples before position onward. Strictly
    // greater keeps the earliest of equal peaks.
    const int from = juce::jlimit (0, blocks - 1, ((c - s) - 512) / 16);
    int i = from;
    for (int b = from + 1; b < blocks; ++b)
        if (peak[(size_t) b] > peak[(size_t) i])
            i = b;
    const float g = peak[(size_t) i];

    // L covers about 3 ms of blocks, and at least 2. At 44100 Hz, 44100 · 0.003 / 16 ≈ 8.3 rounds
    // to 8. env[b] is the largest peak over the next L blocks, so it rises up to L blocks before
    // the attack.
    const int L = std::max (2, juce::roundToInt (rate * 0.003 / 16.0));
    std::vector<float> env ((size_t) blocks, 0.0f);
    for (int b = 0; b < blocks; ++b)
        for (int t = b; t < std::min (b + L, blocks); ++t)
            env[(size_t) b] = std::max (env[(size_t) b], peak[(size_t) t]);

    // The floor is the lowest envelope over up to 51 blocks ending L blocks before the loudest
    // one, so the attack itself does not raise it.
    const int o = i > L ? i - L : 0;
    float floor = g;
    for (int b = std::max (o - 50, 0); b <= o; ++b)
        floor = std::min (floor, env[(size_t) b]);

    // A peak less than 5% above the floor is not treated as an attack.
    if (g <= 1.05f * floor)
        return position;

    // u is 12% of the way from floor to peak. The walk goes back to the first block whose
    // look-ahead envelope is above u, then finds the first sample louder than u.
    const float u = floor + 0.12f * (g - floor);
    int k = i;
    while (k > 0 && env[(size_t) k - 1] > u)
        --k;

    int a = s + 16 * k;
    for (int t = s + 16 * k; t < std::min (s + 16 * i + 16, n); ++t)
    {
        if (std::abs (m[(size_t) t]) > u)
        {
            a = t;
            break;
        }
    }

    // When the signal before the attack is not near silence, the cut moves 24 samples earlier,
    // then up to 48 more to a sign change. Otherwise it walks back at most 1.5 ms while the
    // previous sample is still above the quiet level.
    if (floor > 0.001f)
    {
        // Back to the zero crossing just before the attack, so the cut does not click.
        a = juce::jlimit (0, n - 1, a - 24);
        for (int step = 0; step < 48 && a > 0; ++step)
        {
            if ((m[(size_t) a - 1] < 0.0f) != (m[(size_t) a] < 0.0f))
                break;
            --a;
        }
    }
    else
    {
        const int steps = juce::roundToInt (rate * 0.0015);
        const float quiet = std::max (2.0f * floor, 0.0001f);
        for (int step = 0; step < steps && a > 0 && std::abs (m[(size_t) a - 1]) > quiet; ++step)
            --a;
    }

    return (double) a;
}

// Returns candidates sorted by detection frame, with score scaled so the best one is 1. Returns
// nothing for samples shorter than one frame or without any rise in the spectrum.
std::vector<OnsetCandidate> detectOnsets (const quib::SampleData& sample)
{
    const auto m = mixToMono (sample);
    const int n = (int) m.size();

    if (n < frameSize)
        return {};

    // Frame j is centred on sample j · 256, so n / 256 + 1 frames cover the whole sample. Frames
    // reaching past either end are zero-padded.
    const int frames = n / hop + 1;
    const int last = frames - 1;
    const auto window = makeHannWindow();

    auto spectrum = std::make_unique<RealSpectrum>();
    std::vector<float> frame ((size_t) frameSize, 0.0f), magnitude ((size_t) numBins, 0.0f);
    // Log magnitude plus one of the previous frame, kept as 1 + 100 |X| so that only the bins
    // that grew need a logarithm: log(a) - log(b) = log(a / b).
    std::vector<float> previous ((size_t) numBins, 1.0f);
    std::vector<float> flux ((size_t) frames, 0.0f);

    for (int j = 0; j < frames; ++j)
    {
        const int first = j * hop - frameSize / 2;
        if (first >= 0 && first + frameSize <= n)
        {
            const float* src = m.data() + first;
            for (int t = 0; t < frameSize; ++t)
                frame[(size_t) t] = src[t] * window[(size_t) t];
        }
        else
        {
            for (int t = 0; t < frameSize; ++t)
            {
                const int idx = first + t;
                frame[(size_t) t] = (idx >= 0 && idx < n) ? m[(size_t) idx] * window[(size_t) t] : 0.0f;
            }
        }

        spectrum->magnitudes (frame.data(), magnitude.data());

        float sum = 0.0f;
        // Bin 0 is skipped, so a DC offset adds no flux. The first frame is compared with a silent
        // spectrum, since previous starts at 1.
        for (int k = 1; k < numBins; ++k)
        {
            const float v = 1.0f + 100.0f * magnitude[(size_t) k];
            if (v > previous[(size_t) k])
                sum += std::log (v / previous[(size_t) k]);
            previous[(size_t) k] = v;
        }
        flux[(size_t) j] = sum;
    }

    const float largest = *std::max_element (flux.begin(), flux.end());
    // Also returns empty when the largest flux is NaN.
    if (! (largest > 0.0f))
        return {};

    for (auto& f : flux)
        f /= largest;

    // RMS level in dB over ±256 samples around each frame centre, floored at -100 dB for silence.
    std::vector<float> level ((size_t) frames, -100.0f);
    for (int j = 0; j < frames; ++j)
    {
        const int a = std::max (j * hop - hop, 0);
        const int b = std::min (j * hop + hop, n);
        double squares = 0.0;
        for (int t = a; t < b; ++t)
            squares += (double) m[(size_t) t] * (double) m[(size_t) t];
        const double rms = b > a ? std::sqrt (squares / (double) (b - a)) : 0.0;
        level[(size_t) j] = rms > 0.0 ? (float) std::max (20.0 * std::log10 (rms), -100.0) : -100.0f;
    }

    const double rate = sample.sampleRate;
    std::vector<OnsetCandidate> found;

    for (int j = 1; j < frames; ++j)
    {
        const float f = flux[(size_t) j];

        bool isPeak = true;
        // A peak must be strictly above the 3 frames before it and no lower than the 3 after it,
        // so on a plateau only its first frame counts.
        for (int i = std::max (j - 3, 0); i <= std::min (j + 3, last) && isPeak; ++i)
            if ((i < j && flux[(size_t) i] >= f) || (i > j && flux[(size_t) i] > f))
                isPeak = false;
        if (! isPeak)
            continue;

        // excess is how far the peak stands above the mean flux of the 21 frames around it.
        const int lo = std::max (j - 10, 0), hi = std::min (j + 10, last);
        double mean = 0.0;
        for (int i = lo; i <= hi; ++i)
            mean += flux[(size_t) i];
        mean /= (double) (hi - lo + 1);
        const float excess = (float) (f - mean);

        if (excess < 0.02f || f < 0.03f)
            continue;

        float floorLevel = level[(size_t) j - 1];
        for (int i = std::max (j - 4, 0); i < j; ++i)
            floorLevel = std::min (floorLevel, level[(size_t) i]);
        float peakLevel = level[(size_t) j];
        for (int i = j; i <= std::min (j + 3, last); ++i)
            peakLevel = std::max (peakLevel, level[(size_t) i]);

        // rise is the level gain in dB over 30, times a loudness factor that is 0 at -50 dB and 1
        // at 0 dB. A rise from -40 to -10 dB gives 1 · 0.8 = 0.8.
        const float rise = clamp01 ((peakLevel - floorLevel) / 30.0) * clamp01 ((peakLevel + 50.0) / 50.0);
        found.push_back ({ snapToTransient (m, (double) j * hop, rate), 0.0f, excess, rise });
    }

    std::vector<OnsetCandidate> kept;
    for (const auto& c : found)
    {
        // Candidates within 30 ms of the last kept one are merged into it, and the one with the
        // larger excess + rise stays.
        if (! kept.empty() && c.position - kept.back().position < 0.03 * rate)
        {
            if (c.excess + c.rise > kept.back().excess + kept.back().rise)
                kept.back() = c;
        }
        else
        {
            kept.push_back (c);
        }
    }

    float maxExcess = 0.0f, maxRise = 0.0f;
    for (const auto& c : kept)
    {
        maxExcess = std::max (maxExcess, c.excess);
        maxRise = std::max (maxRise, c.rise);
    }

    float maxScore = 0.0f;
    for (auto& c : kept)
    {
        // Score weighs normalised excess at 35% and normalised rise at 65%. The 1e-6 floors avoid
        // division by zero when all values are 0.
        c.score = 0.35f * c.excess / std::max (maxExcess, 1.0e-6f) + 0.65f * c.rise / std::max (maxRise, 1.0e-6f);
        maxScore = std::max (maxScore, c.score);
    }
    for (auto& c : kept)
        c.score /= std::max (maxScore, 1.0e-6f);

    return kept;
}

std::vector<float> pickOnsets (const std::vector<OnsetCandidate>& candidates, float sensitivity,
                               const quib::SampleData& sample)
{
    const double length = (double) sample.audio.getNumSamples();
    const double rate = sample.sampleRate;
    // Threshold = 0.95 · (1 - sensitivity)³. Sensitivity 1 keeps every candidate, 0.5 needs a
    // score of about 0.119, and 0 needs 0.95.
    const double threshold = std::pow (1.0 - juce::jlimit (0.0, 1.0, (double) sensitivity), 3.0) * 0.95;
    const double head = 0.015 * rate;
    const double spacing = 0.04 * rate;

    std::vector<OnsetCandidate> kept;
    for (const auto& c : candidates)
    {
        // Onsets in the first 15 ms or the last 30 ms are dropped, so no slice is left too short.
        if (c.score < threshold || c.position < head || c.position > length - 2.0 * head)
            continue;

        // Candidates closer than 40 ms to the last kept one replace it only when they score
        // higher.
        if (kept.empty() || c.position - kept.back().position >= spacing)
            kept.push_back (c);
        else if (c.score > kept.back().score)
            kept.back() = c;
    }

    std::vector<float> markers;
    if (length <= 0.0)
        return markers;
    for (const auto& c : kept)
        markers.push_back ((float) (c.position / length));
    return markers;
}

std::vector<float> equalDivisions (int bars, int slicesPerBar)
{
    // Both counts are raised to at least 1, multiplied in 64 bits so they cannot overflow, and
    // limited to 128 slices.
    const auto total = (juce::int64) std::max (bars, 1) * (juce::int64) std::max (slicesPerBar, 1);
    const int count = (int) juce::jlimit<juce::int64> (1, 128, total);

    std::vector<float> markers;
    // Only inner boundaries are returned: 2 bars of 4 give 7 markers from 1/8 to 7/8, and a count
    // of 1 gives none.
    for (int i = 1; i < count; ++i)
        markers.push_back ((float) i / (float) count);
    return markers;
}

double tempoFromBars (double seconds, int bars)
{
    // Counts 4 beats per bar: 2 bars over 4 seconds gives 2 · 4 · 60 / 4 = 120 BPM. A non-positive
    // length falls back to 120.
    return seconds > 0.0 ? bars * 4.0 * 60.0 / seconds : 120.0;
}

int guessBarCount (double seconds)
{
    if (seconds <= 0.0)
        return 1;

    int best = 1;
    double bestPenalty = 0.0;
    // Penalty is the distance from 120 BPM plus 100 per BPM outside 70–180. For 8 seconds, 4 bars
    // gives exactly 120 and wins; 2 bars gives 60 BPM and a penalty of 1060.
    for (int bars : { 1, 2, 4, 8, 16 })
    {
        const double bpm = bars * 4.0 * 60.0 / seconds;
        const double outside = bpm < 70.0 ? 70.0 - bpm : (bpm > 180.0 ? bpm - 180.0 : 0.0);
        const double penalty = std::abs (bpm - 120.0) + 100.0 * outside;
        // Strictly lower penalty is needed to switch, so ties keep the smaller bar count.
        if (bars == 1 || penalty < bestPenalty)
        {
            best = bars;
            bestPenalty = penalty;
        }
    }
    return best;
}
